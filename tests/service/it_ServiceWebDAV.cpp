// The service running WebDAV rules against apache's mod_dav on loopback, in
// plain HTTP and in HTTPS with the server's certificate trusted through
// SSL_CERT_FILE: a tree moved from the DAV folder and one moved to it, a
// server whose certificate names another host refused, and a kill in the
// middle of a move that loses nothing.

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

// Runs the real service with one WebDAV rule against a local apache started by a peer script, and
// checks names and bytes on both sides of the move. The fixture's Start launches the server and
// notes its folder, WriteRule stores a rule built from the server's current address, Put places
// files straight into the served folder, and Service prepares the process without starting it.
// That order matters, since address, folder and certificate all come from the running peer. The
// tests then wait for a state of the two folders or of the logs, stop the service and compare
// contents.
QByteArray Content(int i, int size)
{
    QByteArray data(size, '\0');
    // k * 31 alone repeats every 256 bytes; k / 4099 shifts the pattern by one after each 4099
    // bytes, so a lost or doubled block shows up. i * 7 sets the files apart: byte 0 is 0 for file
    // 0 and 7 for file 1, and byte 4099 of file 1 is 101.
    for (int k = 0; k < size; ++k) data[k] = static_cast<char>((k * 31 + i * 7 + k / 4099) & 0xff);
    return data;
}

using cxroad::Tree;

// Puts the expected names in sorted order for the comparison with Tree, where order counts.
QStringList Sorted(QStringList names)
{
    names.sort();
    return names;
}

// The parameter chooses plain HTTP (false) or HTTPS (true) for server, address, account and
// service environment alike.
class ServiceWebDAV : public ::testing::TestWithParam<bool> {
protected:
    bool Tls() const { return GetParam(); }

    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service program is not built";
        if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable()) GTEST_SKIP() << "apache2 is not installed";
        // If an assertion in Start fails, it leaves only Start, but googletest then does not run
        // the test body.
        Start(QString());
        state = MakeStateFolder(t);
        QDir().mkpath(local);
    }

    // May be called again to replace the server: peer and dav then belong to the new one. A rule,
    // file or service prepared before that would still refer to the old one.
    void Start(const QString& certName)
    {
        QStringList args{QStringLiteral("--auth"), QStringLiteral("digest")};
        if (Tls()) args << QStringLiteral("--tls");
        if (!certName.isEmpty()) args << QStringLiteral("--cert-name") << certName;
        peer = std::make_unique<TPeerScript>(QStringLiteral("apache_peer.py"), args);
        ASSERT_TRUE(peer->Started()) << peer->Error().toStdString();
        dav = peer->ReadyValue(QStringLiteral("dav"));
    }

    QString Url() const
    {
        return QStringLiteral("%1://127.0.0.1:%2/dav/").arg(Tls() ? "https" : "http").arg(peer->Port());
    }

    // fetch: the WebDAV source moved into the local folder; else the local
    // folder moved to the DAV folder. Sub-folders come along both ways.
    void WriteRule(bool fetch)
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        const QString folder = QStringLiteral("[WIN]") + local, server = QStringLiteral("[WebDAV]") + Url();
        // The helper's own fatal assertions would return only from the helper; the wrapper ends
        // WriteRule as well.
        ASSERT_NO_FATAL_FAILURE(WriteOnlyRule(s, 5, fetch ? "From the server" : "To the server",
                                              fetch ? server : folder, fetch ? folder : server));
        const QString root = QStringLiteral("Quillorex\\RuleID5\\");
        ASSERT_TRUE(s.WriteBoolean(root + "HotLogger\\Logging", true));
        ASSERT_TRUE(s.WriteBoolean(root + "DmDF\\IncSub", true));
        // The server's account goes under the module of the side it is on: the Get module as
        // source, the Put module of destination ID1 as target. The local path goes to the opposite
        // WIN module.
        const QString module = fetch ? root + "DmWebDAVGet\\" : root + "DmWebDAVPutID1\\";
        ASSERT_NO_FATAL_FAILURE(cxroad::WriteWebDAVAccount(s, module, Url(), Tls(), true));
        if (fetch) {
            ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", local));
        } else {
            ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", local));
            ASSERT_TRUE(s.WriteBoolean(module + "UseTempExt", true));
        }
    }

    // A file in the DAV folder, owned (with its folders) by the server's user.
    void Put(const QString& relative, const QByteArray& data) const
    {
        QString at = dav;
        const QStringList levels = relative.split(QLatin1Char('/'));
        // Stops before the last part, which is the file: sub/deeper/r3.dat makes sub, then
        // sub/deeper. Going level by level lets each folder change its owner too.
        for (int i = 0; i + 1 < levels.size(); ++i) {
            at += QLatin1Char('/') + levels[i];
            QDir().mkpath(at);
            // Only root can give files away. Without this the server's user could not remove a
            // file from a folder that root made, and a move from the server would never finish.
            if (::getuid() == 0) {
                ASSERT_EQ(::chown(QFile::encodeName(at).constData(), 65534, 65534), 0);
            }
        }
        const QString path = dav + QLatin1Char('/') + relative;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(data), data.size());
        // Closing writes out what QFile still buffers, so the file is complete before a service
        // can fetch it.
        f.close();
        if (::getuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
    }

    std::unique_ptr<TServiceProcess> Service(const QString& notifyName, TNotifySocket& notify)
    {
        auto srv = std::make_unique<TServiceProcess>(state, notify.Path());
        // OpenSSL takes its trusted certificates from the file named in SSL_CERT_FILE, so the
        // peer's own certificate passes the check without a change to the system's store. It must
        // be set before the caller starts the process.
        if (Tls()) {
            QProcessEnvironment env = srv->Process.processEnvironment();
            env.insert(QStringLiteral("SSL_CERT_FILE"), peer->ReadyValue(QStringLiteral("cert")));
            srv->Process.setProcessEnvironment(env);
        }
        (void)notifyName;
        return srv;
    }

    // Reads the last 6000 characters of each log. Besides failure messages, WrongHostIsRefused
    // polls this for the refusal, so the text has to be within that tail.
    std::string Logs() const
    {
        QString out;
        QDirIterator it(state, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.endsWith(QLatin1String(".log"), Qt::CaseInsensitive))
                out += file + QLatin1Char('\n') + QString::fromUtf8(ReadAll(file)).right(6000);
        }
        return out.toStdString();
    }

    // Members are destroyed in reverse order: the server ends before its test's temporary folder
    // goes. local is built from t and so must follow it.
    TTempDir t;
    std::unique_ptr<TPeerScript> peer;
    QString state, dav;
    const QString local = t.File(QStringLiteral("local"));
};

}  // namespace

TEST_P(ServiceWebDAV, MovesATreeFromTheServer)
{
    WriteRule(true);
    const QStringList names{QStringLiteral("r0.dat"), QStringLiteral("r1.dat"), QStringLiteral("sub/r2.dat"),
                            QStringLiteral("sub/deeper/r3.dat")};
    for (int i = 0; i < names.size(); ++i) Put(names[i], Content(i, 100000 + i));
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    auto srv = Service(QString(), notify);
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    // A move is complete only when both hold: the names have arrived and the source is empty. The
    // result is asserted after the stop, so a failed run still ends the service first.
    const bool moved = WaitFor([&] { return Tree(dav).isEmpty() && Tree(local) == Sorted(names); });
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(moved) << srv->Output().toStdString() << Logs() << Tree(local).join(' ').toStdString() << " | "
                       << Tree(dav).join(' ').toStdString();
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(ReadAll(local + QLatin1Char('/') + names[i]), Content(i, 100000 + i)) << i;
}

TEST_P(ServiceWebDAV, MovesATreeToTheServer)
{
    WriteRule(false);
    const QStringList names{QStringLiteral("u0.dat"), QStringLiteral("u1.dat"), QStringLiteral("sub/u2.dat"),
                            QStringLiteral("sub/deeper/u3.dat")};
    for (int i = 0; i < names.size(); ++i) t.Write(QStringLiteral("local/") + names[i], Content(i, 200000 + i));
    // An older file of one name is replaced whole.
    Put(QStringLiteral("u0.dat"), "old");
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    auto srv = Service(QString(), notify);
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    // u0.dat is on the server from the beginning, so its name proves nothing; the empty local
    // folder and the byte comparison below show that it was replaced.
    const bool moved = WaitFor([&] { return Tree(local).isEmpty() && Tree(dav) == Sorted(names); });
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(moved) << srv->Output().toStdString() << Logs() << Tree(local).join(' ').toStdString() << " | "
                       << Tree(dav).join(' ').toStdString();
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(ReadAll(dav + QLatin1Char('/') + names[i]), Content(i, 200000 + i)) << i;
}

// Killed while moving from the server: right after the kill each file is
// whole on the server or in the folder; after a restart every file arrives
// whole and the server's files are gone.
TEST_P(ServiceWebDAV, KillDuringFetchLosesNothing)
{
    WriteRule(true);
    // Ten files of 3 MiB keep the move going long enough for the kill to land inside it.
    const int count = 10, size = 3 * 1024 * 1024;
    for (int i = 0; i < count; ++i) Put(QStringLiteral("big%1.bin").arg(i), Content(i, size));
    {
        TNotifySocket notify(t.File(QStringLiteral("notify1.sock")));
        auto srv = Service(QString(), notify);
        ASSERT_TRUE(srv->Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
        // The first sign of progress on either side, whichever is seen first, triggers the kill.
        ASSERT_TRUE(WaitFor([&] { return !Tree(local).isEmpty() || Tree(dav).size() < count; }));
        // SIGKILL cannot be caught, so the service gets no chance to tidy up.
        srv->Signal(SIGKILL);
        ASSERT_TRUE(srv->WaitForExit());
    }
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("big%1.bin").arg(i);
        // Both may be true, when the kill falls between a file's arrival and its removal from the
        // server. Each copy present under the final name must then be whole.
        const bool there = QFileInfo::exists(dav + "/" + name), here = QFileInfo::exists(local + "/" + name);
        EXPECT_TRUE(there || here) << name.toStdString();
        if (there) {
            EXPECT_EQ(ReadAll(dav + "/" + name), Content(i, size)) << name.toStdString();
        }
        if (here) {
            EXPECT_EQ(ReadAll(local + "/" + name), Content(i, size)) << name.toStdString();
        }
    }
    TNotifySocket notify(t.File(QStringLiteral("notify2.sock")));
    auto srv = Service(QString(), notify);
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    // The exact count also fails if an additional file that Tree lists is left over from the
    // killed run.
    const bool done = WaitFor([&] { return Tree(dav).isEmpty() && Tree(local).size() == count; });
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(done) << srv->Output().toStdString() << Logs();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(ReadAll(QStringLiteral("%1/big%2.bin").arg(local).arg(i)), Content(i, size)) << i;
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ServiceWebDAV, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Tls" : "Plain"; });

// A suite of its own, so that its test can be instantiated for HTTPS alone; the tests of
// ServiceWebDAV are not repeated for it.
class ServiceWebDAVCertificate : public ServiceWebDAV {};

// The certificate is trusted but names another host: nothing is fetched.
TEST_P(ServiceWebDAVCertificate, WrongHostIsRefused)
{
    // Replaces the server SetUp started, and comes first because the rule's address and the
    // service's certificate file are taken from the current peer.
    Start(QStringLiteral("other.invalid"));
    WriteRule(true);
    Put(QStringLiteral("keep.dat"), Content(1, 1000));
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    auto srv = Service(QString(), notify);
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    // Waits for the logged error, since an empty local folder is also what a service that has not
    // tried yet would show.
    const bool refused = WaitFor([&] { return Logs().find("WebDAV List Objects Exception Error") != std::string::npos; });
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    EXPECT_TRUE(refused) << Logs();
    EXPECT_NE(Logs().find("127.0.0.1"), std::string::npos);
    EXPECT_TRUE(Tree(local).isEmpty());
    EXPECT_EQ(ReadAll(dav + QStringLiteral("/keep.dat")), Content(1, 1000));
}

INSTANTIATE_TEST_SUITE_P(Tls, ServiceWebDAVCertificate, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Tls"; });
