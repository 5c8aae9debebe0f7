// The service running FTP rules against proftpd on loopback, in plain FTP
// and in explicit FTPS with the server's self-signed certificate pinned:
// files fetched from the server and files delivered to it, and kills in
// the middle of a run that lose nothing.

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
#include <unistd.h>

namespace {

QByteArray Content(int i, int size)
{
    QByteArray data(size, '\0');
    for (int k = 0; k < size; ++k) data[k] = static_cast<char>((k * 31 + i * 7 + k / 4099) & 0xff);
    return data;
}

class ServiceFtp : public ::testing::TestWithParam<bool> {
protected:
    bool Tls() const { return GetParam(); }

    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service program is not built";
        if (!QFileInfo(QStringLiteral("/usr/sbin/proftpd")).isExecutable()) GTEST_SKIP() << "proftpd is not installed";
        peer = std::make_unique<TPeerScript>(
            QStringLiteral("proftpd_peer.py"),
            QStringList{QStringLiteral("--tls"), Tls() ? QStringLiteral("explicit") : QStringLiteral("none")});
        ASSERT_TRUE(peer->Started()) << peer->Error().toStdString();
        state = MakeStateFolder(t);
        QDir().mkpath(local);
        remote = peer->Work() + QStringLiteral("/home");
    }

    // fetch: the FTP source moved into the local folder; else the local
    // folder moved to the FTP server.
    void WriteRule(bool fetch)
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        const QString folder = QStringLiteral("[WIN]") + local, server = QStringLiteral("[FTP]127.0.0.1");
        ASSERT_NO_FATAL_FAILURE(WriteOnlyRule(s, 5, fetch ? "From the server" : "To the server",
                                              fetch ? server : folder, fetch ? folder : server));
        const QString root = QStringLiteral("Quillorex\\RuleID5\\");
        const QString module = fetch ? root + "DmFTPGet\\" : root + "DmFTPPutID1\\";
        ASSERT_NO_FATAL_FAILURE(cxroad::WriteFtpAccount(s, module, *peer, Tls()));
        ASSERT_TRUE(s.WriteBoolean(module + "StayConnected", true));
        if (fetch) {
            ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", local));
        } else {
            ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", local));
            ASSERT_TRUE(s.WriteBoolean(module + "UseTempExt", true));
            ASSERT_TRUE(s.WriteBoolean(module + "SubDir", false));
        }
    }

    // A file on the server, owned by the server's user so it may remove it.
    void Put(const QString& name, const QByteArray& data) const
    {
        const QString path = remote + QLatin1Char('/') + name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(data), data.size());
        f.close();
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }

    static int FileCount(const QString& folder) { return int(QDir(folder).entryList(QDir::Files).size()); }

    // The rule's log files in the data folder, for a failure's message.
    std::string Logs() const
    {
        QString out;
        QDirIterator it(state, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.endsWith(QLatin1String(".log"), Qt::CaseInsensitive))
                out += file + QLatin1Char('\n') + QString::fromUtf8(ReadAll(file)).right(4000);
        }
        return out.toStdString();
    }

    TTempDir t;
    std::unique_ptr<TPeerScript> peer;
    QString state;
    QString remote;
    const QString local = t.File(QStringLiteral("local"));
};

}  // namespace

TEST_P(ServiceFtp, FetchesAndMovesFilesFromTheServer)
{
    WriteRule(true);
    for (int i = 0; i < 6; ++i) Put(QStringLiteral("r%1.dat").arg(i), Content(i, 100000 + i));
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool moved = WaitFor([&] { return FileCount(remote) == 0 && FileCount(local) == 6; });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(moved) << srv.Output().toStdString() << Logs();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ReadAll(QStringLiteral("%1/r%2.dat").arg(local).arg(i)), Content(i, 100000 + i)) << i;
    // The downloads waited in the data folder (never in a /tmp that may be memory).
    EXPECT_EQ(QDir(state + QStringLiteral("/Temp")).entryList({QStringLiteral("*.5")}, QDir::Dirs).size(), 1);
}

TEST_P(ServiceFtp, DeliversAndMovesFilesToTheServer)
{
    WriteRule(false);
    for (int i = 0; i < 6; ++i) t.Write(QStringLiteral("local/u%1.dat").arg(i), Content(i, 200000 + i));
    // An older file of one name is replaced whole.
    Put(QStringLiteral("u0.dat"), "old");
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool moved = WaitFor([&] { return FileCount(local) == 0 && FileCount(remote) == 6; });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(moved) << srv.Output().toStdString() << Logs();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ReadAll(QStringLiteral("%1/u%2.dat").arg(remote).arg(i)), Content(i, 200000 + i)) << i;
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ServiceFtp, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Tls" : "Plain"; });

class ServiceFtpKill : public ServiceFtp {};

// Killed while fetching: right after the kill each file is whole on the
// server or in the folder; after a restart every file arrives whole and
// the server's files are gone.
TEST_P(ServiceFtpKill, KillDuringFetchLosesNothing)
{
    WriteRule(true);
    const int count = 10, size = 3 * 1024 * 1024;
    for (int i = 0; i < count; ++i) Put(QStringLiteral("big%1.bin").arg(i), Content(i, size));
    {
        TNotifySocket notify(t.File(QStringLiteral("notify1.sock")));
        TServiceProcess srv(state, notify.Path());
        ASSERT_TRUE(srv.Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
        ASSERT_TRUE(WaitFor([&] { return FileCount(local) > 0 || FileCount(remote) < count; }));
        srv.Signal(SIGKILL);
        ASSERT_TRUE(srv.WaitForExit());
    }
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
    ASSERT_TRUE(done) << srv.Output().toStdString() << Logs();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(ReadAll(QStringLiteral("%1/big%2.bin").arg(local).arg(i)), Content(i, size)) << i;
}

// Killed while delivering: each file whole in the folder or on the server
// under its own name (never a part under the final name), and all of them
// on the server after a restart.
TEST_P(ServiceFtpKill, KillDuringDeliveryLosesNothing)
{
    WriteRule(false);
    const int count = 10, size = 3 * 1024 * 1024;
    for (int i = 0; i < count; ++i) t.Write(QStringLiteral("local/big%1.bin").arg(i), Content(i, size));
    {
        TNotifySocket notify(t.File(QStringLiteral("notify1.sock")));
        TServiceProcess srv(state, notify.Path());
        ASSERT_TRUE(srv.Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
        ASSERT_TRUE(WaitFor([&] { return !QDir(remote).entryList(QDir::Files).isEmpty(); }));
        srv.Signal(SIGKILL);
        ASSERT_TRUE(srv.WaitForExit());
    }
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
    const bool done = WaitFor([&] { return FileCount(local) == 0; });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(done) << srv.Output().toStdString() << Logs();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(ReadAll(QStringLiteral("%1/big%2.bin").arg(remote).arg(i)), Content(i, size)) << i;
}

INSTANTIATE_TEST_SUITE_P(Plain, ServiceFtpKill, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>&) { return std::string("Plain"); });
