// The FTP block of the destination stage against real servers on loopback
// (proftpd; pyftpdlib for a server that never renames over a file and one
// whose SIZE is short): an existing file is replaced only once the new one
// is whole, an append never goes through a temporary name and a retry
// continues where the server's file ends, and a delivery whose size the
// server does not confirm keeps its source.
#include "DestStage.h"
#include "FTPPut.h"
#include "Kinds.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitFTP.h"
#include "UnitTypesRuleOptions.h"
#include "support_Destinations.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

class FtpDeliveryRig {
public:
    explicit FtpDeliveryRig(const QStringList& server = {QStringLiteral("proftpd_peer.py")})
        : Server(server.first(), server.mid(1))
    {
        RuleEnv().TempFolder = Temp.File(QStringLiteral("tmp"));
        Src = Temp.File(QStringLiteral("src")) + QLatin1Char('/');
        QDir().mkpath(Src);
        Home = Server.Work() + QStringLiteral("/home/");
        Stage.SetWaitFunction([](TDmRule&, int) {});
        RegisterBuiltInKindBlocks(Stage);
        Rule = std::make_unique<TDmRule>(3);
        Rule->SetExtraLogger(&Log);
        TRuleOptions& o = *Rule->DmRuleOptions;
        o.SetSource(QStringLiteral("[WIN]") + Src);
        o.SetDisplayName(QStringLiteral("Put3"));
        o.SetDestRuleFunction(0);
        auto* m = new TdmFTP;
        m->Port = Server.Port();
        m->Username = QStringLiteral("cx");
        m->SetEncUserPassword(QStringLiteral("secret"));
        m->Directory = QStringLiteral("/");
        m->SubDir = false;
        m->ConnectTimeout = 15000;
        m->TransferTimeOut = 15000;
        m->DirectionId = 2;
        QString error;
        m->ConfigureClient(error);
        o.Destinations()->AddObject(QStringLiteral("ID1[FTP]127.0.0.1"), m);
    }
    TdmFTP& Module() const { return *dynamic_cast<TdmFTP*>(Rule->DmRuleOptions->Destinations()->Objects(0)); }
    void Local(const QString& name, const QByteArray& data) const
    {
        QFile f(Src + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    void Remote(const QString& name, const QByteArray& data) const
    {
        QFile f(Home + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        f.close();
        ::chown(QFile::encodeName(Home + name).constData(), 65534, 65534);
    }
    bool Deliver(const QString& name) { return Stage.DeliverToDestinations(*Rule, RequestForFile(Src, name, 0)); }
    QStringList RemoteNames() const { return QDir(Home).entryList(QDir::Files | QDir::Hidden); }

    TTempDir Temp;
    TPeerScript Server;
    QString Src, Home;
    TLogCollector Log;
    TDestStage Stage;
    std::unique_ptr<TDmRule> Rule;
};

const QStringList kProftpd{QStringLiteral("proftpd_peer.py")};
const QStringList kKeepsTargets{QStringLiteral("pyftpd_peer.py"), QStringLiteral("--fault"), QStringLiteral("rnto-keep")};

class FtpTempName : public testing::TestWithParam<QStringList> {};

// The old file is there until the new one takes its name, and nothing of
// the way there is left on the server.
TEST_P(FtpTempName, ReplacesAnExistingFileOnlyWhenTheNewOneIsWhole)
{
    FtpDeliveryRig rig(GetParam());
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    const QByteArray data = TestBytes(400000, 5);
    rig.Local(QStringLiteral("a.dat"), data);
    rig.Remote(QStringLiteral("a.dat"), "the old file");
    rig.Module().UseTempExt = true;
    ASSERT_TRUE(rig.Deliver(QStringLiteral("a.dat"))) << rig.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(rig.Home + QStringLiteral("a.dat")), data);
    EXPECT_EQ(rig.RemoteNames(), QStringList{QStringLiteral("a.dat")});
    EXPECT_FALSE(QFile::exists(rig.Src + QStringLiteral("a.dat")));
}

// A completion that fails leaves the old file under its name.
TEST_P(FtpTempName, FailedCompletionKeepsTheOldFile)
{
    FtpDeliveryRig rig(GetParam());
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    rig.Remote(QStringLiteral("a.dat"), "the old file");
    TdmFTP& m = rig.Module();
    QString error;
    ASSERT_TRUE(m.CheckConnected(QString(), false, true, error)) << error.toStdString();
    // The temporary file is not there: its rename cannot succeed.
    EXPECT_ANY_THROW(FtpRenameIn(m, QString(), false, m.RootPath, QStringLiteral("a.dat.tmp"), QStringLiteral("a.dat")));
    EXPECT_EQ(ReadAll(rig.Home + QStringLiteral("a.dat")), "the old file");
    EXPECT_EQ(rig.RemoteNames(), QStringList{QStringLiteral("a.dat")});
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpTempName, testing::Values(kProftpd, kKeepsTargets),
                         [](const testing::TestParamInfo<QStringList>& i) {
                             return std::string(i.param.size() > 1 ? "KeepsTargets" : "RenamesOver");
                         });

// With Append the data go to the end of the file itself, temporary name or not.
TEST(FtpAppend, AppendsInPlaceEvenWithTempExt)
{
    FtpDeliveryRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    rig.Local(QStringLiteral("a.log"), "tail");
    rig.Remote(QStringLiteral("a.log"), "head-");
    rig.Module().Append = true;
    rig.Module().UseTempExt = true;
    ASSERT_TRUE(rig.Deliver(QStringLiteral("a.log"))) << rig.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(rig.Home + QStringLiteral("a.log")), "head-tail");
    EXPECT_EQ(rig.RemoteNames(), QStringList{QStringLiteral("a.log")});
}

// An attempt broken off in the middle: the retry sends what the server's
// file does not have yet, so the file holds the data exactly once.
TEST(FtpAppend, RetryContinuesWhereTheServerFileEnds)
{
    FtpDeliveryRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    const QByteArray data = TestBytes(2 * 1024 * 1024, 9);
    rig.Local(QStringLiteral("a.log"), data);
    rig.Remote(QStringLiteral("a.log"), "head-");
    TdmFTP& m = rig.Module();
    m.Append = true;
    m.Retries = 1;
    int percentSeen = 0;
    bool broken = false;
    m.OnRuleProgress = [&](int, qint64 percent) { percentSeen = int(percent); };
    m.IsTerminated = [&](int) {
        if (broken || percentSeen < 40) return false;
        broken = true;
        return true;
    };
    ASSERT_TRUE(rig.Deliver(QStringLiteral("a.log"))) << rig.Log.Text().toStdString();
    EXPECT_TRUE(broken);
    EXPECT_EQ(ReadAll(rig.Home + QStringLiteral("a.log")), QByteArray("head-") + data);
}

// The server's size after the rename is what the delivery rests on: a
// short one fails it and the moved source stays.
TEST(FtpFinalSize, ShortSizeOnTheServerKeepsTheSource)
{
    FtpDeliveryRig rig({QStringLiteral("pyftpd_peer.py"), QStringLiteral("--fault"), QStringLiteral("size-short")});
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    rig.Local(QStringLiteral("a.dat"), TestBytes(10000, 1));
    rig.Module().UseTempExt = true;
    EXPECT_FALSE(rig.Deliver(QStringLiteral("a.dat")));
    EXPECT_TRUE(QFile::exists(rig.Src + QStringLiteral("a.dat"))) << rig.Log.Text().toStdString();
    EXPECT_TRUE(rig.Log.Contains(QStringLiteral("differs from the expected"))) << rig.Log.Text().toStdString();
}

// The commands the client sends, from now on.
QStringList& RecordCommands(TdmFTP& m)
{
    static thread_local QStringList sent;
    sent.clear();
    auto before = m.ElFTPS.OnControlSendAsString;
    m.ElFTPS.OnControlSendAsString = [before](const QString& line) {
        sent << line.section(QLatin1Char(' '), 0, 0);
        if (before) before(line);
    };
    return sent;
}

TDeliveryRequest InSubFolder(const QString& src, const QString& sub, const QString& name)
{
    TDeliveryRequest r = RequestForFile(src + sub, name, 0);
    r.ReadPath = src;
    return r;
}

// Files that follow one another into one folder each send only what the
// upload needs (PASV, STOR and the SIZE that confirms it); the session's
// probe and the folder's CWD come once.
TEST(FtpRoundTrips, FilesIntoOneFolderAreNeitherProbedNorSentAFolderChangeEach)
{
    FtpDeliveryRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    for (const char* n : {"a.dat", "b.dat", "c.dat"}) rig.Local(QString::fromLatin1(n), TestBytes(70000, 2));
    ASSERT_TRUE(rig.Deliver(QStringLiteral("a.dat"))) << rig.Log.Text().toStdString();
    const QStringList& sent = RecordCommands(rig.Module());
    ASSERT_TRUE(rig.Deliver(QStringLiteral("b.dat"))) << rig.Log.Text().toStdString();
    ASSERT_TRUE(rig.Deliver(QStringLiteral("c.dat"))) << rig.Log.Text().toStdString();
    EXPECT_EQ(sent.count(QStringLiteral("STOR")), 2) << sent.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(sent.count(QStringLiteral("SIZE")), 2) << sent.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(sent.contains(QStringLiteral("NOOP"))) << sent.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(sent.contains(QStringLiteral("CWD"))) << sent.join(QLatin1Char(' ')).toStdString();
    for (const char* n : {"a.dat", "b.dat", "c.dat"})
        EXPECT_EQ(ReadAll(rig.Home + QString::fromLatin1(n)), TestBytes(70000, 2)) << n;
}

// What the next file takes on trust is looked at again when its upload
// fails: a session that died is opened anew, a sub-folder removed on the
// server is made again, and the file is delivered in that same call.
TEST(FtpRoundTrips, ASessionOrFolderThatWentIsLookedForAgain)
{
    for (const bool sessionDies : {true, false}) {
        SCOPED_TRACE(sessionDies ? "the session died" : "the folder was removed");
        FtpDeliveryRig rig;
        ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
        rig.Module().SubDir = true;
        ASSERT_TRUE(QDir().mkpath(rig.Src + QStringLiteral("s1")));
        for (const char* n : {"s1/a.dat", "s1/b.dat"}) rig.Local(QString::fromLatin1(n), TestBytes(5000, 3));
        ASSERT_TRUE(rig.Stage.DeliverToDestinations(*rig.Rule, InSubFolder(rig.Src, QStringLiteral("s1/"), QStringLiteral("a.dat"))))
            << rig.Log.Text().toStdString();
        ASSERT_EQ(ReadAll(rig.Home + QStringLiteral("s1/a.dat")), TestBytes(5000, 3));
        if (sessionDies)
            rig.Module().ElFTPS.Interrupt();
        else
            ASSERT_TRUE(QDir(rig.Home + QStringLiteral("s1")).removeRecursively());
        EXPECT_TRUE(rig.Stage.DeliverToDestinations(*rig.Rule, InSubFolder(rig.Src, QStringLiteral("s1/"), QStringLiteral("b.dat"))))
            << rig.Log.Text().toStdString();
        EXPECT_EQ(ReadAll(rig.Home + QStringLiteral("s1/b.dat")), TestBytes(5000, 3)) << rig.Log.Text().toStdString();
        EXPECT_FALSE(QFile::exists(rig.Src + QStringLiteral("s1/b.dat")));
    }
}

}  // namespace
