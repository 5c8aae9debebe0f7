// The SFTP block of the destination stage against a real sshd on loopback:
// a delivery counts only once the server holds the whole file under its
// final name; a server that keeps it short fails it and the moved source
// stays.
#include "DestStage.h"
#include "Kinds.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "SftpFlusher.h"
#include "SftpModule.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "WINPut.h"
#include "support_Destinations.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

class SftpDeliveryRig {
public:
    explicit SftpDeliveryRig(const QStringList& peerArgs) : Server(QStringLiteral("sshd_peer.py"), peerArgs)
    {
        if (!Server.Started()) return;
        RuleEnv().TempFolder = Temp.File(QStringLiteral("tmp"));
        Src = Temp.File(QStringLiteral("src")) + QLatin1Char('/');
        QDir().mkpath(Src);
        Remote = Server.ReadyValue(QStringLiteral("root")) + QLatin1Char('/');
        QFile key(Server.ReadyValue(QStringLiteral("hostkey")));
        if (key.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> parts = key.readAll().trimmed().split(' ');
            QFile store(Temp.File(QStringLiteral("known_hosts")));
            if (parts.size() >= 2 && store.open(QIODevice::WriteOnly))
                store.write("[127.0.0.1]:" + QByteArray::number(Server.Port()) + ' ' + parts[0] + ' ' + parts[1] + '\n');
        }
        SetSftpKnownHostsFile(Temp.File(QStringLiteral("known_hosts")));
        Stage.SetWaitFunction([](TDmRule&, int) {});
        RegisterBuiltInKindBlocks(Stage);
        Rule = std::make_unique<TDmRule>(4);
        Rule->SetExtraLogger(&Log);
        TRuleOptions& o = *Rule->DmRuleOptions;
        o.SetSource(QStringLiteral("[WIN]") + Src);
        o.SetDisplayName(QStringLiteral("SftpPut4"));
        o.SetDestRuleFunction(0);
        auto* m = new TDmSFTP;
        m->Port = Server.Port();
        m->Username = Server.ReadyValue(QStringLiteral("user"));
        m->PrivateKey = Server.ReadyValue(QStringLiteral("key"));
        m->AuthTypes = 0;
        m->Directory = Remote;
        m->SubDir = false;
        m->DirectionId = 2;
        o.Destinations()->AddObject(QStringLiteral("ID1[SFTP]127.0.0.1"), m);
    }
    ~SftpDeliveryRig() { SetSftpKnownHostsFile(QString()); }
    TDmSFTP& Module() const { return *dynamic_cast<TDmSFTP*>(Rule->DmRuleOptions->Destinations()->Objects(0)); }
    void Local(const QString& name, const QByteArray& data) const
    {
        QFile f(Src + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    bool Deliver(const QString& name) { return Stage.DeliverToDestinations(*Rule, RequestForFile(Src, name, 0)); }

    TTempDir Temp;
    TPeerScript Server;
    QString Src, Remote;
    TLogCollector Log;
    TDestStage Stage;
    std::unique_ptr<TDmRule> Rule;
};

// With and without a temporary name: the size looked at is the one under
// the final name after the rename.
TEST(SftpFinalSize, FileKeptShortOnTheServerKeepsTheSource)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable()) GTEST_SKIP() << "sshd is not installed";
    for (const bool viaTemp : {false, true}) {
        SCOPED_TRACE(viaTemp ? "temporary name" : "direct");
        SftpDeliveryRig rig({QStringLiteral("--short-uploads")});
        ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
        const QByteArray data = TestBytes(100000, 2);
        rig.Local(QStringLiteral("a.dat"), data);
        rig.Module().UseTempExt = viaTemp;
        EXPECT_FALSE(rig.Deliver(QStringLiteral("a.dat"))) << rig.Log.Text().toStdString();
        EXPECT_EQ(ReadAll(rig.Src + QStringLiteral("a.dat")), data) << rig.Log.Text().toStdString();
        EXPECT_EQ(QFileInfo(rig.Remote + QStringLiteral("a.dat")).size(), data.size() - 1);
        EXPECT_TRUE(rig.Log.Contains(QStringLiteral("differs from the file's"))) << rig.Log.Text().toStdString();
    }
}

// The same rig against a server that keeps what it gets: the move is done.
TEST(SftpFinalSize, WholeFileOnTheServerCompletesTheMove)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable()) GTEST_SKIP() << "sshd is not installed";
    SftpDeliveryRig rig({});
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    const QByteArray data = TestBytes(100000, 3);
    rig.Local(QStringLiteral("a.dat"), data);
    rig.Module().UseTempExt = true;
    EXPECT_TRUE(rig.Deliver(QStringLiteral("a.dat"))) << rig.Log.Text().toStdString();
    EXPECT_FALSE(QFile::exists(rig.Src + QStringLiteral("a.dat")));
    EXPECT_EQ(ReadAll(rig.Remote + QStringLiteral("a.dat")), data);
}

// ASCIIMode sends text with the line ends the server says it keeps (CR
// LF here); a server that says none, or ASCIIMode off, gets the bytes.
TEST(SftpText, TextModeSendsTheServersLineEnds)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable()) GTEST_SKIP() << "sshd is not installed";
    const QByteArray local = "one\ntwo\nthree\n";
    struct {
        bool Crlf, Text;
        QByteArray Remote;
    } cases[] = {{true, true, "one\r\ntwo\r\nthree\r\n"}, {true, false, local}, {false, true, local}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "CR LF " << c.Crlf << " text " << c.Text);
        SftpDeliveryRig rig(c.Crlf ? QStringList{QStringLiteral("--newline-crlf")} : QStringList{});
        ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
        rig.Local(QStringLiteral("t.txt"), local);
        rig.Module().ASCIIMode = c.Text;
        EXPECT_TRUE(rig.Deliver(QStringLiteral("t.txt"))) << rig.Log.Text().toStdString();
        EXPECT_EQ(ReadAll(rig.Remote + QStringLiteral("t.txt")), c.Remote);
        EXPECT_FALSE(QFile::exists(rig.Src + QStringLiteral("t.txt")));
    }
}

// An upload is flushed on the server (fsync@openssh.com, which OpenSSH's
// server offers) before its handle is closed and before it takes its final
// name, with and without a temporary name: the server's own record of the
// requests it got shows the order.
TEST(SftpFlush, UploadIsFlushedOnTheServerBeforeItIsClosed)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable()) GTEST_SKIP() << "sshd is not installed";
    for (const bool viaTemp : {false, true}) {
        SCOPED_TRACE(viaTemp ? "temporary name" : "direct");
        SftpDeliveryRig rig({QStringLiteral("--record")});
        ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
        const QByteArray data = TestBytes(300000, 4);
        rig.Local(QStringLiteral("f.dat"), data);
        rig.Module().UseTempExt = viaTemp;
        ASSERT_TRUE(rig.Deliver(QStringLiteral("f.dat"))) << rig.Log.Text().toStdString();
        EXPECT_EQ(ReadAll(rig.Remote + QStringLiteral("f.dat")), data);
        const QString written = rig.Remote + (viaTemp ? QStringLiteral("f.dat.tmp") : QStringLiteral("f.dat"));
        const QStringList requests =
            QString::fromUtf8(ReadAll(rig.Server.ReadyValue(QStringLiteral("requests")))).split(QLatin1Char('\n'));
        const QString text = requests.join(QLatin1Char('\n'));
        const int flushed = requests.indexOf(QStringLiteral("fsync@openssh.com ") + written);
        const int closed = requests.indexOf(QStringLiteral("close ") + written);
        ASSERT_GE(flushed, 0) << text.toStdString();
        ASSERT_GE(closed, 0) << text.toStdString();
        EXPECT_LT(flushed, closed) << text.toStdString();
        if (viaTemp) {
            const int renamed = requests.indexOf(QStringLiteral("posix-rename@openssh.com ") + written +
                                                 QLatin1Char(' ') + rig.Remote + QStringLiteral("f.dat"));
            EXPECT_GT(renamed, closed) << text.toStdString();
        }
    }
}

// Moves whose sources wait for their batch: each file is opened again and
// flushed on the server (on a second session, while the next files go)
// after its upload was closed, and no source goes before the server has
// taken its file's flush, even when the flushes are slow.
TEST(SftpFlush, BatchedMovesAreFlushedBeforeTheirSourcesGo)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable()) GTEST_SKIP() << "sshd is not installed";
    SftpDeliveryRig rig({QStringLiteral("--record"), QStringLiteral("--slow-flush"), QStringLiteral("300")});
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    const QString log = rig.Server.ReadyValue(QStringLiteral("requests"));
    auto requests = [&] { return QString::fromUtf8(ReadAll(log)).split(QLatin1Char('\n')); };
    QStringList removedUnflushed;
    rig.Stage.SetSourceDeleteFunction([&](TDestCall&, const QString& fileName, QString& error) {
        const QString remote = rig.Remote + QFileInfo(fileName).fileName();
        if (!requests().contains(QStringLiteral("fsync@openssh.com ") + remote)) removedUnflushed << remote;
        if (QFile::remove(fileName)) return true;
        error = QStringLiteral("cannot remove ") + fileName;
        return false;
    });
    const QStringList names{QStringLiteral("b1.dat"), QStringLiteral("b2.dat"), QStringLiteral("b3.dat")};
    std::vector<TPendingSourceRemoval> batch;
    for (int i = 0; i < names.size(); ++i) {
        rig.Local(names[i], TestBytes(50000 + i, 5 + i));
        TPendingSourceRemoval pending;
        ASSERT_TRUE(rig.Stage.DeliverOrDefer(*rig.Rule, RequestForFile(rig.Src, names[i], 0), &pending))
            << rig.Log.Text().toStdString();
        ASSERT_TRUE(pending.Valid);
        batch.push_back(std::move(pending));
    }
    for (const QString& name : names) EXPECT_TRUE(QFile::exists(rig.Src + name));
    const std::vector<bool> done = rig.Stage.CommitSourceRemovals(*rig.Rule, batch);
    const QStringList after = requests();
    EXPECT_TRUE(removedUnflushed.isEmpty()) << removedUnflushed.join(QLatin1Char(' ')).toStdString();
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_TRUE(done[size_t(i)]) << rig.Log.Text().toStdString();
        EXPECT_FALSE(QFile::exists(rig.Src + names[i]));
        const int closed = after.indexOf(QStringLiteral("close ") + rig.Remote + names[i]);
        const int flushed = after.indexOf(QStringLiteral("fsync@openssh.com ") + rig.Remote + names[i]);
        ASSERT_GE(flushed, 0) << after.join(QLatin1Char('\n')).toStdString();
        EXPECT_GT(flushed, closed);
    }
}

// The second session takes only the host key the first one saw: shown
// another, it flushes nothing and hands every file back.
TEST(SftpFlush, SecondSessionRefusesAnotherHostKey)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable()) GTEST_SKIP() << "sshd is not installed";
    SftpDeliveryRig rig({QStringLiteral("--record")});
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    rig.Local(QStringLiteral("k.dat"), TestBytes(1000, 9));
    ASSERT_TRUE(rig.Deliver(QStringLiteral("k.dat"))) << rig.Log.Text().toStdString();
    const QString remote = rig.Remote + QStringLiteral("k.dat");
    const QString log = rig.Server.ReadyValue(QStringLiteral("requests"));
    ASSERT_TRUE(QFile::resize(log, 0));
    TSftpClient& first = rig.Module().Client;
    ASSERT_TRUE(first.Connected());
    for (const bool sameKey : {false, true}) {
        SCOPED_TRACE(sameKey ? "the key seen" : "another key");
        TSftpFlusher flusher(
            first.Options(),
            sameKey ? first.HostKeySha256() : QStringLiteral("SHA256:") + QString(43, QLatin1Char('A')));
        flusher.Add(remote);
        std::string error;
        const TSftpFlusher::TResult result = flusher.Wait(remote, error);
        const QString requests = QString::fromUtf8(ReadAll(log));
        if (sameKey) {
            EXPECT_EQ(result, TSftpFlusher::Flushed) << error;
            EXPECT_TRUE(requests.contains(QStringLiteral("fsync@openssh.com ") + remote))
                << requests.toStdString();
        } else {
            EXPECT_EQ(result, TSftpFlusher::Undone);
            EXPECT_TRUE(flusher.Down());
            EXPECT_NE(flusher.DownReason().find("host key"), std::string::npos) << flusher.DownReason();
            EXPECT_TRUE(requests.isEmpty()) << requests.toStdString();
        }
    }
}

// A source sub-folder met by the scan is made below the server's
// destination folder and below a folder destination's path, each through
// its sub-folder setup; a rename row that would climb out is refused and
// nothing is made outside.
TEST(SftpSubFolders, ScannedFolderIsMadeOnTheServerAndInTheFolder)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable()) GTEST_SKIP() << "sshd is not installed";
    SftpDeliveryRig rig({});
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    TDmSFTP& m = rig.Module();
    m.SubDir = true;
    m.DestDirSetup = QStringLiteral("%SFS");
    const QString folder = rig.Temp.File(QStringLiteral("dst"));
    auto* put = new TDmWINPut;
    put->SetPath(folder);
    put->SubDir = true;
    put->DestDirSetup = QStringLiteral("%SFS");
    rig.Rule->DmRuleOptions->Destinations()->AddObject(QStringLiteral("ID2[WIN]") + folder, put);
    ASSERT_TRUE(QDir().mkpath(rig.Src + QStringLiteral("a/empty")));
    rig.Stage.MakeSubFolder(*rig.Rule, rig.Src, rig.Src + QStringLiteral("a/empty/"));
    EXPECT_TRUE(QFileInfo(rig.Remote + QStringLiteral("a/empty")).isDir()) << rig.Log.Text().toStdString();
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/a/empty")).isDir()) << rig.Log.Text().toStdString();

    m.RegExDir = true;
    m.cdsRegexDir.Append(QStringLiteral("^a/"), QStringLiteral("../../"), QString());
    rig.Stage.MakeSubFolder(*rig.Rule, rig.Src, rig.Src + QStringLiteral("a/other/"));
    EXPECT_TRUE(rig.Log.Contains(QStringLiteral("Rename refused"))) << rig.Log.Text().toStdString();
    EXPECT_TRUE(QFileInfo(rig.Remote + QStringLiteral("a/other")).isDir());
    EXPECT_FALSE(QFileInfo::exists(rig.Remote + QStringLiteral("../../other")));
    EXPECT_FALSE(QFileInfo::exists(rig.Remote + QStringLiteral("../other")));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/a/other")).isDir());
}

}  // namespace

// The module's KeepAlivePeriod (seconds) reaches the session it opens.
TEST(SftpKeepAlive, ModulePeriodReachesTheSession)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable()) GTEST_SKIP() << "sshd is not installed";
    SftpDeliveryRig rig({});
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    rig.Module().KeepAlivePeriod = 30;
    rig.Local(QStringLiteral("k.dat"), TestBytes(100, 1));
    ASSERT_TRUE(rig.Deliver(QStringLiteral("k.dat"))) << rig.Log.Text().toStdString();
    EXPECT_EQ(rig.Module().Client.KeepAliveSeconds(), 30);
}
