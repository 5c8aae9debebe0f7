// The service running HTTP rules against apache on loopback: files named by
// the links of a page (setup method 1) and by a configured list (method 2)
// arrive whole; files of a folder are delivered by POST, web form and PUT
// to the CGI script that keeps them.

#include "AppStorage.h"
#include "Config.h"
#include "PeerScript.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace {

// The bytes follow from i and the position alone, so a test can rebuild what it expects instead of
// keeping it. Without k / 4099 the pattern would repeat every 256 bytes and a lost or doubled
// block could go unnoticed: for i = 1, byte 3 is 100 while byte 4099, which would otherwise equal
// it, is 101.
QByteArray Content(int i, int size)
{
    QByteArray data(size, '\0');
    for (int k = 0; k < size; ++k) data[k] = static_cast<char>((k * 31 + i * 7 + k / 4099) & 0xff);
    return data;
}

class ServiceHttp : public ::testing::Test {
protected:
    // Missing programs are tested before the peer, so a machine without them skips the test
    // instead of failing it. The two folder paths are values the peer reports, so they are read
    // only once it is known to have started.
    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service program is not built";
        if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable()) GTEST_SKIP() << "apache2 is not installed";
        ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
        pages = peer.ReadyValue(QStringLiteral("pages"));
        posted = peer.ReadyValue(QStringLiteral("posted"));
        state = MakeStateFolder(t);
        QDir().mkpath(local);
    }

    // Writes the settings both directions share; the caller adds those of its HTTP and folder
    // modules. The returned reference belongs to the configuration held in the caller's pointer,
    // so it must not be used after config.reset(), which each test calls before Run starts the
    // service on the same state folder.
    TJvCustomAppStorage& Begin(std::unique_ptr<TDmConfig>& config, const QString& source, const QString& dest)
    {
        config = OpenConfig(state);
        TJvCustomAppStorage& s = config->AppDBStore();
        TStringList ids;
        ids.Add(QStringLiteral("5"));
        s.WriteStringList("Quillorex\\RuleIDList", ids);
        s.WriteInteger("Quillorex\\Options\\CyclusTime", 200);
        TRuleOptions o;
        o.SetDisplayName("HTTP");
        o.SetSource(source);
        o.Destinations()->Add(dest);
        // A folder source gets 0, and the delivery test then waits for the folder to become empty;
        // an HTTP source gets 1.
        o.SetDestRuleFunction(source.startsWith(QLatin1String("[HTTP]")) ? 1 : 0);
        o.SetScanTimeFunction(0);
        o.SetActive(true);
        s.WritePersistent(QStringLiteral("Quillorex\\RuleID5\\DmRuleOptions"), &o);
        // Logs() reads the files this produces, and the list test waits for a name to turn up in
        // them.
        s.WriteBoolean(QStringLiteral("Quillorex\\RuleID5\\HotLogger\\Logging"), true);
        return s;
    }

    void Put(const QString& name, const QByteArray& data) const
    {
        QFile f(pages + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(data), data.size());
    }

    // Runs the service until done holds or the wait gives up. The outcome is kept in ok and
    // asserted only after the service has exited, so a failure message carries its output and logs
    // up to the end.
    void Run(const std::function<bool()>& done)
    {
        TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
        TServiceProcess srv(state, notify.Path());
        ASSERT_TRUE(srv.Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
        const bool ok = WaitFor(done);
        srv.Signal(SIGTERM);
        ASSERT_TRUE(srv.WaitForExit());
        ASSERT_TRUE(ok) << srv.Output().toStdString() << Logs();
    }

    // Only the last 5000 characters of each log are kept. The list test searches this text too, so
    // a name it waits for must lie within that tail.
    std::string Logs() const
    {
        QString out;
        QDirIterator it(state, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.endsWith(QLatin1String(".log"), Qt::CaseInsensitive))
                out += file + QLatin1Char('\n') + QString::fromUtf8(ReadAll(file)).right(5000);
        }
        return out.toStdString();
    }

    // A folder that doesn't exist counts as 0, the same as an empty one, and hidden files are not
    // counted.
    int FileCount(const QString& folder, const QString& pattern = QStringLiteral("*")) const
    {
        return int(QDir(folder).entryList({pattern}, QDir::Files).size());
    }

    // Must stay declared before local, whose initializer calls t.File().
    TTempDir t;
    TPeerScript peer{QStringLiteral("apache_peer.py"), {QStringLiteral("--auth"), QStringLiteral("none")}};
    QString state, pages, posted;
    const QString local = t.File(QStringLiteral("local"));
};

}  // namespace

// Method 1: the links of the page; one to another server is not followed.
TEST_F(ServiceHttp, FetchesTheFilesALinkPageNames)
{
    Put(QStringLiteral("a.dat"), Content(1, 150000));
    Put(QStringLiteral("b.dat"), Content(2, 3000));
    // The first link is relative to the page and the second starts at the server's root; both lead
    // into the pages folder. The third differs in host and port.
    Put(QStringLiteral("index.html"), "<a href=\"a.dat\">a</a>\n<a href=\"/pages/b.dat\">b</a>\n"
                                      "<a href=\"http://127.0.0.2:1/c.dat\">c</a>\n");
    std::unique_ptr<TDmConfig> config;
    TJvCustomAppStorage& s = Begin(config, QStringLiteral("[HTTP]127.0.0.1"), QStringLiteral("ID1[WIN]") + local);
    const QString m = QStringLiteral("Quillorex\\RuleID5\\DmHTTPGet\\");
    s.WriteString(m + "Address", "127.0.0.1");
    s.WriteInteger(m + "Port", peer.Port());
    s.WriteString(m + "Path", "/pages/index.html");
    // The stored number is one below the method's: 0 here for method 1, 1 in the next test for
    // method 2.
    s.WriteInteger(m + "GetId", 0);
    s.WriteString(QStringLiteral("Quillorex\\RuleID5\\DmWINPutID1\\Path"), local);
    config.reset();
    Run([&] { return FileCount(local) == 2; });
    EXPECT_EQ(ReadAll(local + QStringLiteral("/a.dat")), Content(1, 150000));
    EXPECT_EQ(ReadAll(local + QStringLiteral("/b.dat")), Content(2, 3000));
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/c.dat")));
}

// Method 2: a configured list; a missing file is not handed over.
TEST_F(ServiceHttp, FetchesTheFilesOfAList)
{
    Put(QStringLiteral("x.dat"), Content(3, 5000));
    std::unique_ptr<TDmConfig> config;
    TJvCustomAppStorage& s = Begin(config, QStringLiteral("[HTTP]127.0.0.1"), QStringLiteral("ID1[WIN]") + local);
    const QString m = QStringLiteral("Quillorex\\RuleID5\\DmHTTPGet\\");
    const QString base = QStringLiteral("http://127.0.0.1:%1/pages/").arg(peer.Port());
    s.WriteInteger(m + "GetId", 1);
    s.WriteString(m + "ListURLs", base + "x.dat," + base + "gone.dat");
    s.WriteString(QStringLiteral("Quillorex\\RuleID5\\DmWINPutID1\\Path"), local);
    config.reset();
    // The count alone could be reached before the second address was tried, so the wait also needs
    // its name in a log.
    Run([&] { return FileCount(local) == 1 && Logs().find("gone.dat") != std::string::npos; });
    EXPECT_EQ(ReadAll(local + QStringLiteral("/x.dat")), Content(3, 5000));
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/gone.dat")));
}

// One way of sending, with the text each .meta file must begin with. Types 0 and 1 both expect
// POST and are told apart by the body.
struct TRequestCase {
    int RequestType;
    const char* Method;
};

// The parameter is added here rather than in ServiceHttp, so the fetch tests stay unparameterized
// and run once.
class ServiceHttpDelivery : public ServiceHttp, public ::testing::WithParamInterface<TRequestCase> {};

TEST_P(ServiceHttpDelivery, DeliversEachFile)
{
    const TRequestCase c = GetParam();
    for (int i = 0; i < 3; ++i) t.Write(QStringLiteral("local/d%1.dat").arg(i), Content(i, 100000 + i));
    std::unique_ptr<TDmConfig> config;
    TJvCustomAppStorage& s =
        Begin(config, QStringLiteral("[WIN]") + local, QStringLiteral("ID1[HTTP]127.0.0.1"));
    const QString m = QStringLiteral("Quillorex\\RuleID5\\DmHTTPPutID1\\");
    s.WriteString(QStringLiteral("Quillorex\\RuleID5\\DmWINGet\\Path"), local);
    s.WriteString(m + "BaseUrl", QStringLiteral("http://127.0.0.1:%1/cgi-bin/keep.cgi").arg(peer.Port()));
    s.WriteInteger(m + "RequestType", c.RequestType);
    s.WriteInteger(m + "ContentType", 1);
    s.WriteString(m + "WebFrmFileField", "upload");
    config.reset();
    // Both halves are needed: the folder has been emptied and three separate bodies were kept, one
    // for each file.
    Run([&] { return FileCount(local) == 0 && FileCount(posted, QStringLiteral("*.body")) == 3; });
    QList<QByteArray> bodies;
    for (const QString& f : QDir(posted).entryList({QStringLiteral("*.body")}, QDir::Files, QDir::Name))
        bodies << ReadAll(posted + QLatin1Char('/') + f);
    for (const QString& f : QDir(posted).entryList({QStringLiteral("*.meta")}, QDir::Files, QDir::Name))
        EXPECT_TRUE(ReadAll(posted + QLatin1Char('/') + f).startsWith(c.Method)) << f.toStdString();
    for (int i = 0; i < 3; ++i) {
        const QByteArray want = Content(i, 100000 + i);
        // Bodies are matched by content, not by position, so the order of arrival doesn't matter.
        // A web form wraps the file in other text, so type 1 looks for the bytes and the file
        // name, such as d1.dat, inside the body; the other types must match byte for byte.
        const bool found = std::any_of(bodies.begin(), bodies.end(), [&](const QByteArray& b) {
            return c.RequestType == 1 ? b.contains(want) && b.contains("filename=\"d" + QByteArray::number(i) + ".dat\"")
                                      : b == want;
        });
        EXPECT_TRUE(found) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, ServiceHttpDelivery,
                         ::testing::Values(TRequestCase{0, "POST"}, TRequestCase{1, "POST"}, TRequestCase{2, "PUT"}),
                         [](const ::testing::TestParamInfo<TRequestCase>& i) {
                             // Named by type because Method would give POST twice, and test names
                             // within a suite must be unique.
                             return std::string(i.param.RequestType == 0   ? "Post"
                                                : i.param.RequestType == 1 ? "WebForm"
                                                                           : "Put");
                         });
