// The module's settings as the holder stores and reads them, and its start
// and stop results with their trace lines.

#include "DmHTTPSrv.h"

#include "AppStorage.h"
#include "Cipher.h"
#include "Config.h"
#include "GlobalDebug.h"
#include "GlobalProgram.h"
#include "GlobalText.h"
#include "TestSupport.h"

#include <QMutex>

#include <gtest/gtest.h>

namespace {

// Checks one server object's settings and its start and stop. Values set through its setters go
// into a temporary SQLite store and are read back into a second object, and InitServer, OpenServer
// and CloseServer run in and out of order while their trace lines are caught. TTrace installs a
// debug sink for as long as it lives and gathers the lines that Has searches. It is declared
// before the server, so it outlives it.
struct TTrace {
    TTrace()
    {
        // The lambda holds this, so the object must stay where it is while the sink is installed.
        // The lock lets lines come from other threads while Has searches.
        SetDebugSink([this](const QString& line) {
            QMutexLocker lock(&Lock);
            Lines << line;
        });
    }
    // The empty sink goes in first, so no later line reaches the destroyed list.
    ~TTrace() { SetDebugSink({}); }
    bool Has(const QString& part) const
    {
        QMutexLocker lock(&Lock);
        for (const QString& l : Lines)
            if (l.contains(part)) return true;
        return false;
    }
    mutable QMutex Lock;
    QStringList Lines;
};

struct TStore {
    TStore()
    {
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(Config.OpenDBConfig(QString(), false, Temp.File(QStringLiteral("CorventaX.sqlite"))));
    }
    TJvCustomAppStorage& S() { return Config.AppDBStore(); }
    // Declared before Config, so it is built first and destroyed last: the folder outlives the
    // configuration whose database lies in it.
    TTempDir Temp;
    TDmConfig Config;
};

const QString KPath = QStringLiteral("Quillorex\\DmHTTPSrv");

}  // namespace

TEST(DmHTTPSrvSettings, DefaultsAndARoundTripThroughTheStore)
{
    // Comes before the server is made, because the default root path is this folder plus /www/.
    SetDataFolder(QStringLiteral("/var/lib/CorventaX"));
    TDmHTTPSrv srv;
    EXPECT_EQ(srv.Address(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(srv.Port(), 8080);
    EXPECT_EQ(srv.MaxCon(), 64);
    EXPECT_EQ(srv.RootPath(), QStringLiteral("/var/lib/CorventaX/www/"));
    EXPECT_FALSE(srv.UseRootPath());
    EXPECT_FALSE(srv.UseDebug());
    EXPECT_EQ(srv.Head()->CommaText(), DefaultHttpHead());
    EXPECT_EQ(srv.BodyBottom()->CommaText(), DefaultHttpBodyBottom());
    EXPECT_EQ(srv.BodyTop()->Count(), 3);

    TStore store;
    srv.SetAddress(QStringLiteral("0.0.0.0"));
    srv.SetPort(8181);
    srv.SetMaxCon(10);
    srv.SetUsername(QStringLiteral("admin"));
    ASSERT_TRUE(srv.SetEncUserPassword(QStringLiteral("s3cret")));
    // One pointer: read again while empty, the list would be refilled.
    TStringList* bottom = srv.BodyBottom();
    bottom->Clear();
    bottom->Add(QStringLiteral("<p>one</p>"));
    bottom->Add(QStringLiteral("<p>two</p>"));
    ASSERT_TRUE(store.S().WritePersistent(KPath, &srv));
    // Lists as count and items; the password only in its scrambled form.
    EXPECT_EQ(store.S().ReadInteger(KPath + QStringLiteral("\\BodyBottom\\Count")), 2);
    EXPECT_NE(store.S().ReadString(KPath + QStringLiteral("\\Password")), QStringLiteral("s3cret"));

    // A second object starts from the defaults, so each value found in it must have come from the
    // store.
    TDmHTTPSrv back;
    ASSERT_TRUE(store.S().ReadPersistent(KPath, &back));
    EXPECT_EQ(back.Address(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(back.Port(), 8181);
    EXPECT_EQ(back.MaxCon(), 10);
    EXPECT_EQ(back.GetDecUserPassword(), QStringLiteral("s3cret"));
    EXPECT_EQ(back.BodyBottom()->ToQStringList(), QStringList({"<p>one</p>", "<p>two</p>"}));
    // The data folder is global; it is emptied again so that later tests in this process do not
    // inherit it.
    SetDataFolder(QString());
}

TEST(DmHTTPSrvSettings, EmptyTemplatesAreRefilledWhenRead)
{
    TStore store;
    // A count of 0 is how a stored empty list looks.
    ASSERT_TRUE(store.S().WriteInteger(KPath + QStringLiteral("\\Head\\Count"), 0));
    ASSERT_TRUE(store.S().WriteInteger(KPath + QStringLiteral("\\BodyTop\\Count"), 0));
    TDmHTTPSrv srv;
    ASSERT_TRUE(store.S().ReadPersistent(KPath, &srv));
    EXPECT_EQ(srv.Head()->CommaText(), DefaultHttpHead());
    EXPECT_EQ(srv.BodyTop()->CommaText(), DefaultHttpBodyTop(ProgramBaseName()));
}

TEST(DmHTTPSrvSettings, StartAndStopReportTheirResult)
{
    TTrace trace;
    TDmHTTPSrv srv;
    srv.SetUseDebug(true);
    srv.SetPort(0);
    EXPECT_FALSE(srv.OpenServer()) << "not initialised";
    EXPECT_TRUE(trace.Has(QStringLiteral("HTTPSrv, Open Server exception ")));

    srv.SetAddress(QStringLiteral("no-such-address"));
    // A bad address passes InitServer; it only shows when OpenServer tries to listen on it.
    ASSERT_TRUE(srv.InitServer());
    EXPECT_TRUE(trace.Has(QStringLiteral("HTTPSrv, Init HTTP Server")));
    EXPECT_FALSE(srv.OpenServer());
    EXPECT_FALSE(srv.Active());

    // Ports end at 65535, and this is caught by InitServer, before any attempt to listen. Port 0
    // passes, as it asks the system for a free port.
    srv.SetPort(70000);
    EXPECT_FALSE(srv.InitServer());
    EXPECT_TRUE(trace.Has(QStringLiteral("HTTPSrv, Init Server exception port out of range")));

    // The same object must recover from the failed calls once its settings are good.
    srv.SetPort(0);
    srv.SetAddress(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(srv.InitServer());
    ASSERT_TRUE(srv.OpenServer());
    EXPECT_TRUE(srv.Active());
    EXPECT_TRUE(trace.Has(QStringLiteral("HTTPSrv, no web user is set")));
    EXPECT_FALSE(trace.Has(QStringLiteral("without TLS"))) << "loopback";
    EXPECT_TRUE(srv.CloseServer());
    EXPECT_FALSE(srv.Active());
    EXPECT_TRUE(trace.Has(QStringLiteral("HTTPSrv, Close Server")));
}

TEST(DmHTTPSrvSettings, BeyondLoopbackEachStartWarnsThatPasswordsTravelInClear)
{
    TTrace trace;
    TDmHTTPSrv srv;
    srv.SetAddress(QStringLiteral("0.0.0.0"));
    srv.SetPort(0);
    srv.SetUsername(QStringLiteral("admin"));
    ASSERT_TRUE(srv.SetEncUserPassword(QStringLiteral("pw")));
    ASSERT_TRUE(srv.InitServer());
    ASSERT_TRUE(srv.OpenServer());
    // UseDebug is still false here, so the warning is expected without it. ListeningPort gives the
    // port really in use, not the 0 that was set, and is read while the server is open.
    EXPECT_TRUE(trace.Has(QStringLiteral("HTTPSrv, serving on 0.0.0.0 port %1 without TLS").arg(srv.ListeningPort())));
    EXPECT_FALSE(trace.Has(QStringLiteral("no web user")));
    EXPECT_TRUE(srv.CloseServer());
}
