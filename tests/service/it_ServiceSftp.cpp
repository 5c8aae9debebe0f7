// The service running SFTP rules against a real sshd on loopback: files
// fetched from the server and files delivered to it, files moved by a
// rename on the server, a server whose host key is not in the data folder's
// store refused, and a kill in the middle of a run that loses nothing.

#include "AppStorage.h"
#include "Config.h"
#include "PeerScript.h"
#include "support_RemoteRoad.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <vector>

#include <sys/stat.h>

namespace {

QByteArray Content(int i, int size)
{
    QByteArray data(size, '\0');
    for (int k = 0; k < size; ++k) data[k] = static_cast<char>((k * 31 + i * 7 + k / 4099) & 0xff);
    return data;
}

class ServiceSftp : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service program is not built";
        if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable()) GTEST_SKIP() << "sshd is not installed";
        ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
        state = MakeStateFolder(t);
        QDir().mkpath(local);
        remote = peer.ReadyValue(QStringLiteral("root"));
    }

    // The data folder's store admits the server's key (as the setup form would).
    void AdmitServer() { cxroad::AdmitSftpServer(peer, state); }

    // fetch: SFTP source moved into the local folder; else the local folder
    // moved to the SFTP server. With serverMove both ends are folders of
    // the server (remote/in to remote/out), the destination allowed to move
    // by a rename there.
    void WriteRule(bool fetch, bool serverMove = false)
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        const QString folder = QStringLiteral("[WIN]") + local, server = QStringLiteral("[SFTP]127.0.0.1");
        ASSERT_NO_FATAL_FAILURE(WriteOnlyRule(s, 5, fetch ? "From the server" : "To the server",
                                              fetch ? server : folder, fetch && !serverMove ? folder : server));
        const QString root = QStringLiteral("Quillorex\\RuleID5\\");
        // The rule's own log file, in the data folder's Log folder.
        ASSERT_TRUE(s.WriteBoolean(root + "HotLogger\\Logging", true));
        const QString module = fetch ? root + "DmSFTPGet\\" : root + "DmSFTPPutID1\\";
        ASSERT_NO_FATAL_FAILURE(
            cxroad::WriteSftpAccount(s, module, peer, serverMove ? remote + QStringLiteral("/in") : remote));
        ASSERT_TRUE(s.WriteBoolean(module + "StayConnected", true));
        if (serverMove) {
            const QString put = root + "DmSFTPPutID1\\";
            ASSERT_NO_FATAL_FAILURE(cxroad::WriteSftpAccount(s, put, peer, remote + QStringLiteral("/out")));
            ASSERT_TRUE(s.WriteBoolean(put + "StayConnected", true));
            ASSERT_TRUE(s.WriteBoolean(put + "SubDir", false));
            ASSERT_TRUE(s.WriteBoolean(put + "UseMoveFile", true));
        } else if (fetch) {
            ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", local));
        } else {
            ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", local));
            ASSERT_TRUE(s.WriteBoolean(module + "UseTempExt", true));
            ASSERT_TRUE(s.WriteBoolean(module + "SubDir", false));
        }
    }

    static void Put(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(data), data.size());
    }

    // What the rules wrote to their log files so far.
    std::string RuleLogs() const
    {
        QByteArray all;
        for (const QString& name : QDir(state + QStringLiteral("/Log")).entryList(QDir::Files))
            if (name.contains(QLatin1String("RuleId"))) all += ReadAll(state + QStringLiteral("/Log/") + name);
        return all.right(8000).toStdString();
    }

    static int FileCount(const QString& folder) { return int(QDir(folder).entryList(QDir::Files).size()); }
    static std::string Tree(const QString& folder)
    {
        QStringList out;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        return out.join(QLatin1Char('\n')).toStdString();
    }

    TTempDir t;
    TPeerScript peer{QStringLiteral("sshd_peer.py"), {}};
    QString state;
    QString remote;
    const QString local = t.File(QStringLiteral("local"));
};

}  // namespace

TEST_F(ServiceSftp, FetchesAndMovesFilesFromTheServer)
{
    AdmitServer();
    WriteRule(true);
    for (int i = 0; i < 6; ++i) Put(remote + QStringLiteral("/r%1.dat").arg(i), Content(i, 100000 + i));
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool moved = WaitFor([&] { return FileCount(remote) == 0 && FileCount(local) == 6; });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(moved) << srv.Output().toStdString() << Tree(local) << "\nREMOTE " << remote.toStdString() << " " << Tree(remote) << " count " << FileCount(remote) << " " << FileCount(local);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ReadAll(QStringLiteral("%1/r%2.dat").arg(local).arg(i)), Content(i, 100000 + i)) << i;
}

TEST_F(ServiceSftp, DeliversAndMovesFilesToTheServer)
{
    AdmitServer();
    WriteRule(false);
    for (int i = 0; i < 6; ++i) t.Write(QStringLiteral("local/u%1.dat").arg(i), Content(i, 200000 + i));
    // An older file of one name is replaced whole.
    Put(remote + QStringLiteral("/u0.dat"), "old");
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool moved = WaitFor([&] { return FileCount(local) == 0 && FileCount(remote) == 6; });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(moved) << srv.Output().toStdString();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ReadAll(QStringLiteral("%1/u%2.dat").arg(remote).arg(i)), Content(i, 200000 + i)) << i;
}

// Source and destination on one server with one login, the destination
// allowed to move natively: each file is renamed into the destination
// folder on the server (the same file, never fetched and sent again).
TEST_F(ServiceSftp, MovesOnTheServerByARename)
{
    AdmitServer();
    ASSERT_TRUE(QDir().mkpath(remote + QStringLiteral("/in")));
    ASSERT_TRUE(QDir().mkpath(remote + QStringLiteral("/out")));
    WriteRule(true, true);
    const int count = 5;
    std::vector<ino_t> inodes;
    for (int i = 0; i < count; ++i) {
        const QString path = remote + QStringLiteral("/in/m%1.dat").arg(i);
        Put(path, Content(i, 70000 + i));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        inodes.push_back(st.st_ino);
    }
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const QString in = remote + QStringLiteral("/in"), out = remote + QStringLiteral("/out");
    const bool moved = WaitFor([&] { return FileCount(in) == 0 && FileCount(out) == count; });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(moved) << srv.Output().toStdString() << RuleLogs() << "\nout:\n" << Tree(out);
    for (int i = 0; i < count; ++i) {
        const QString path = out + QStringLiteral("/m%1.dat").arg(i);
        EXPECT_EQ(ReadAll(path), Content(i, 70000 + i)) << i;
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_ino, inodes[size_t(i)]) << "m" << i << ".dat was sent again, not renamed";
    }
    EXPECT_NE(RuleLogs().find("Renamed "), std::string::npos) << RuleLogs();
    // Nothing went through the download folder.
    EXPECT_EQ(Tree(state + QStringLiteral("/Temp")).find("m0.dat"), std::string::npos);
}

// Nothing admitted: the service refuses the server and leaves every file.
TEST_F(ServiceSftp, UnknownHostKeyIsRefused)
{
    WriteRule(true);
    Put(remote + QStringLiteral("/keep.dat"), Content(1, 1000));
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // The refusal reaches the rule's log file in the data folder.
    const bool refused = WaitFor([&] { return RuleLogs().find("unknown host key") != std::string::npos; });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_TRUE(refused) << srv.Output().toStdString() << RuleLogs();
    EXPECT_EQ(FileCount(local), 0);
    EXPECT_EQ(ReadAll(remote + QStringLiteral("/keep.dat")), Content(1, 1000));
    EXPECT_FALSE(QFileInfo::exists(state + QStringLiteral("/known_hosts")));
}

// Killed while fetching: after a restart every file arrives whole, none is
// lost, and a server file goes only after its delivery.
TEST_F(ServiceSftp, KillDuringFetchLosesNothing)
{
    AdmitServer();
    WriteRule(true);
    const int count = 10, size = 4 * 1024 * 1024;
    for (int i = 0; i < count; ++i) Put(remote + QStringLiteral("/big%1.bin").arg(i), Content(i, size));
    {
        TNotifySocket notify(t.File(QStringLiteral("notify1.sock")));
        TServiceProcess srv(state, notify.Path());
        ASSERT_TRUE(srv.Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
        ASSERT_TRUE(WaitFor([&] { return FileCount(local) > 0 || FileCount(remote) < count; }));
        srv.Signal(SIGKILL);
        ASSERT_TRUE(srv.WaitForExit());
    }
    // Right after the kill: each file whole on the server or in the folder.
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("big%1.bin").arg(i);
        const bool there = QFileInfo::exists(remote + "/" + name), here = QFileInfo::exists(local + "/" + name);
        EXPECT_TRUE(there || here) << name.toStdString();
        if (there) EXPECT_EQ(ReadAll(remote + "/" + name), Content(i, size)) << name.toStdString();
        if (here) EXPECT_EQ(ReadAll(local + "/" + name), Content(i, size)) << name.toStdString();
    }
    TNotifySocket notify(t.File(QStringLiteral("notify2.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool done = WaitFor([&] { return FileCount(remote) == 0 && FileCount(local) == count; });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(done) << srv.Output().toStdString() << RuleLogs() << "\nlocal:\n" << Tree(local) << "\nremote:\n"
                      << Tree(remote) << "\ntemp:\n" << Tree(state + QStringLiteral("/Temp"));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(ReadAll(QStringLiteral("%1/big%2.bin").arg(local).arg(i)), Content(i, size)) << i;
}
