// The service running Drive rules against the fake Drive service on
// loopback, in plain HTTP and in HTTPS with the fake's certificate trusted
// through SSL_CERT_FILE: a tree moved from the Drive while tokens expire
// every few seconds and rate limits strike (trashed items, online
// documents and unusable titles stay, two files of one title both arrive),
// a tree moved to it (an existing file replaced in place), a revoked grant
// that moves nothing, and a kill in the middle of a move that loses
// nothing. No token or secret appears in any log of a run.

#include "AppStorage.h"
#include "Config.h"
#include "DrivePeer.h"
#include "support_RemoteRoad.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdlib>

namespace {

// Runs the service program against a fake Drive peer and checks the contents on both sides
// afterwards, and in most tests the service's logs or stored IDs too. The fixture starts the peer
// with a token life of four seconds and creates the state and local folders; WriteRule then stores
// one rule, in one direction or the other. Files and faults are set up before the service starts,
// since the rule may run as soon as it is up. The Drive side is seeded and read through the peer,
// the local side straight from disk.
QByteArray Content(int i, int size)
{
    QByteArray data(size, '\0');
    // The value depends on file number and position, so swapped files differ: byte 0 of file 2 is
    // 10, byte 1 is 39. The k / 3001 term breaks up the 256-byte cycle.
    for (int k = 0; k < size; ++k) data[k] = static_cast<char>((k * 29 + i * 5 + k / 3001) & 0xff);
    return data;
}

using cxroad::Tree;

QStringList Keys(const std::map<QString, QByteArray>& files)
{
    QStringList out;
    // The map has one entry per path, so two files of one title count as a single key here; an
    // absent key means that both are gone.
    for (const auto& [k, v] : files) out << k;
    out.sort();
    return out;
}

QStringList Sorted(QStringList names)
{
    names.sort();
    return names;
}

class ServiceDrive : public ::testing::TestWithParam<bool> {
protected:
    bool Tls() const { return GetParam(); }

    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable())
            GTEST_SKIP() << "the service program is not built";
        QStringList args{QStringLiteral("--token-life"), QStringLiteral("4")};
        if (Tls()) args << QStringLiteral("--tls");
        peer = std::make_unique<TDrivePeer>(args);
        ASSERT_TRUE(peer->Started()) << peer->Error().toStdString();
        // The test's own control requests trust the fake too.
        if (Tls()) ::setenv("SSL_CERT_FILE", QFile::encodeName(peer->Cert()).constData(), 1);
        state = MakeStateFolder(t);
        QDir().mkpath(local);
    }

    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    // fetch: the Drive moved into the local folder; else the local folder
    // moved to the Drive. Sub-folders come along both ways.
    void WriteRule(bool fetch)
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        const QString where = QStringLiteral("[DRIVE]@") + peer->RootUrl();
        const QString folder = QStringLiteral("[WIN]") + local;
        // The rule number 5 must match RuleID5 in root, otherwise the settings written below would
        // belong to another rule.
        ASSERT_NO_FATAL_FAILURE(WriteOnlyRule(s, 5, fetch ? "From the Drive" : "To the Drive",
                                              fetch ? where : folder, fetch ? folder : where));
        const QString root = QStringLiteral("Quillorex\\RuleID5\\");
        ASSERT_TRUE(s.WriteBoolean(root + "HotLogger\\Logging", true));
        // Every line, so that the token check sees all the module writes.
        ASSERT_TRUE(s.WriteInteger(root + "HotLogger\\Level", 10));
        ASSERT_TRUE(s.WriteBoolean(root + "DmDF\\IncSub", true));
        // The account goes under the source module or under destination ID1, depending on the
        // direction; the local path below goes to the opposite side.
        const QString module = fetch ? root + "DmDriveGet\\" : root + "DmDrivePutID1\\";
        ASSERT_NO_FATAL_FAILURE(cxroad::WriteDriveAccount(s, module, peer->RootUrl(), Tls()));
        ASSERT_TRUE(s.WriteBoolean(module + "UseCtrlInfo", true));
        if (fetch) {
            ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", local));
        } else {
            ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", local));
            ASSERT_TRUE(s.WriteBoolean(module + "UseTempExt", true));
        }
    }

    std::unique_ptr<TServiceProcess> Service(TNotifySocket& notify)
    {
        auto srv = std::make_unique<TServiceProcess>(state, notify.Path());
        if (Tls()) {
            // Has to be done before Start(), because the child gets the environment that QProcess
            // holds at that moment.
            QProcessEnvironment env = srv->Process.processEnvironment();
            env.insert(QStringLiteral("SSL_CERT_FILE"), peer->Cert());
            srv->Process.setProcessEnvironment(env);
        }
        return srv;
    }

    // Gives the .log files uncut, since a cut could hide a token from ExpectNoSecretInLogs. Logs()
    // keeps just the last 12000 characters for failure messages.
    QString AllLogs() const
    {
        QString out;
        QDirIterator it(state, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.endsWith(QLatin1String(".log"), Qt::CaseInsensitive))
                out += file + QLatin1Char('\n') + QString::fromUtf8(ReadAll(file));
        }
        return out;
    }
    std::string Logs() const { return AllLogs().right(12000).toStdString(); }

    // No access token, refresh token or client secret in any log.
    void ExpectNoSecretInLogs(const QString& output)
    {
        // Call this after the service has stopped, so that the logs are complete and the peer's
        // list includes the tokens renewed during the run.
        const QString all = AllLogs() + output;
        // Without this guard, and the one on the token list, the search would pass with nothing to
        // search or no token to look for.
        ASSERT_FALSE(all.isEmpty());
        QStringList secrets = peer->Tokens();
        EXPECT_FALSE(secrets.isEmpty());
        secrets << QString::fromLatin1(TDrivePeer::kClientSecret)
                << QString::fromLatin1(TDrivePeer::kRefreshToken);
        for (const QString& s : secrets)
            EXPECT_FALSE(all.contains(s)) << "secret in a log: " << s.toStdString();
    }

    TTempDir t;
    std::unique_ptr<TDrivePeer> peer;
    QString state;
    const QString local = t.File(QStringLiteral("local"));
};

}  // namespace

TEST_P(ServiceDrive, MovesATreeFromTheDrive)
{
    WriteRule(true);
    const QStringList names{QStringLiteral("r0.dat"), QStringLiteral("r1.dat"), QStringLiteral("sub/r2.dat"),
                            QStringLiteral("sub/deeper/r3.dat")};
    // names[i] pairs with Content(i, 100000 + i), so the files differ in size as well: r1.dat has
    // 100001 bytes.
    for (int i = 0; i < names.size(); ++i) peer->Put(names[i], Content(i, 100000 + i));
    // Two files of one title, and what must stay where it is.
    peer->Put(QStringLiteral("sub/dup.txt"), "first");
    // A Drive folder may hold two files of one name, a local folder can't; one of them is
    // therefore expected as dup_1.txt.
    peer->Put(QStringLiteral("sub/dup.txt"), "second");
    peer->Put(QStringLiteral("old.dat"), "in the trash", {{QStringLiteral("trashed"), true}});
    peer->Put(QStringLiteral("Notes"), "",
              {{QStringLiteral("mimeType"), QStringLiteral("application/vnd.google-apps.document")}});
    // The name property overrides the seeded path and gives a title that would lead out of the
    // local folder. The file is expected to stay in the Drive.
    peer->Put(QStringLiteral("x"), "hostile", {{QStringLiteral("name"), QStringLiteral("../escape.txt")}});
    // Rate limits and server errors along the way.
    peer->Fault({{QStringLiteral("kind"), QStringLiteral("rate429")},
                 {QStringLiteral("count"), 2},
                 {QStringLiteral("after"), 3}});
    // The after values 3, 6 and 9 differ so that the three faults are spread over the run instead
    // of striking together.
    peer->Fault({{QStringLiteral("kind"), QStringLiteral("rate403")},
                 {QStringLiteral("count"), 2},
                 {QStringLiteral("after"), 6}});
    peer->Fault({{QStringLiteral("kind"), QStringLiteral("e503")},
                 {QStringLiteral("count"), 1},
                 {QStringLiteral("after"), 9}});
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    auto srv = Service(notify);
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    const QStringList expected =
        Sorted(names + QStringList{QStringLiteral("sub/dup.txt"), QStringLiteral("sub/dup_1.txt")});
    // The trashed old.dat isn't listed here; its log line, checked below, shows that it was seen
    // and skipped.
    const QStringList stays{QStringLiteral("Notes"), QStringLiteral("../escape.txt")};
    const bool moved =
        WaitFor([&] { return Tree(local) == expected && Keys(peer->Files()) == Sorted(stays); });
    // Tokens live four seconds: the run outlives several of them.
    const bool renewed = WaitFor([&] { return peer->Tokens().size() >= 3; });
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(moved) << srv->Output().toStdString() << Logs() << Tree(local).join(' ').toStdString()
                       << " | " << Keys(peer->Files()).join(' ').toStdString();
    // Three tokens mean at least two renewals. The wait for them comes before SIGTERM, since a
    // stopped service asks for no more.
    EXPECT_TRUE(renewed);
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(ReadAll(local + QLatin1Char('/') + names[i]), Content(i, 100000 + i)) << i;
    // Which of the two gets the plain name isn't fixed, so the contents are compared as a sorted
    // pair.
    QStringList dups{QString::fromLatin1(ReadAll(local + "/sub/dup.txt")),
                     QString::fromLatin1(ReadAll(local + "/sub/dup_1.txt"))};
    EXPECT_EQ(Sorted(dups), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    const QString logs = AllLogs();
    // These texts are matched letter for letter: a changed wording in the service must be changed
    // here too.
    EXPECT_TRUE(logs.contains(QLatin1String("Skip Trashed Oject, Name: old.dat")));
    EXPECT_TRUE(logs.contains(QLatin1String("Skip Google Document Oject, Name: Notes")));
    EXPECT_TRUE(logs.contains(QLatin1String("Title not usable as a local name")));
    ExpectNoSecretInLogs(srv->Output());
}

TEST_P(ServiceDrive, MovesATreeToTheDrive)
{
    WriteRule(false);
    const QStringList names{QStringLiteral("u0.dat"), QStringLiteral("u1.dat"), QStringLiteral("sub/u2.dat"),
                            QStringLiteral("sub/deeper/u3.dat")};
    for (int i = 0; i < names.size(); ++i)
        t.Write(QStringLiteral("local/") + names[i], Content(i, 200000 + i));
    // An older file of one name gets the new content in place.
    const QString existing = peer->Put(QStringLiteral("u0.dat"), "old");
    peer->Fault({{QStringLiteral("kind"), QStringLiteral("rate429")},
                 {QStringLiteral("count"), 2},
                 {QStringLiteral("after"), 2}});
    // Limited to uploads, so the error hits a transfer of content, and the file arrives only if
    // the service tries again.
    peer->Fault({{QStringLiteral("kind"), QStringLiteral("e503")},
                 {QStringLiteral("count"), 1},
                 {QStringLiteral("op"), QStringLiteral("upload")}});
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    auto srv = Service(notify);
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    // u0.dat is in the Drive from the start, so the names alone prove nothing about it; the
    // emptied local folder and the content check below do.
    const bool moved = WaitFor([&] { return Tree(local).isEmpty() && Keys(peer->Files()) == Sorted(names); });
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(moved) << srv->Output().toStdString() << Logs() << Tree(local).join(' ').toStdString()
                       << " | " << Keys(peer->Files()).join(' ').toStdString();
    const auto files = peer->Files();
    for (int i = 0; i < names.size(); ++i) EXPECT_EQ(files.at(names[i]), Content(i, 200000 + i)) << i;
    // Starts as false, so a listing without u0.dat fails too. Replacing the old file by a newly
    // created one would give the right content but another ID.
    bool sameId = false;
    for (const QJsonValue& v : peer->Tree())
        if (v.toObject().value(QStringLiteral("path")).toString() == QLatin1String("u0.dat"))
            sameId = v.toObject().value(QStringLiteral("id")).toString() == existing;
    EXPECT_TRUE(sameId) << "the existing file keeps its ID";
    ExpectNoSecretInLogs(srv->Output());
}

TEST_P(ServiceDrive, RevokedGrantMovesNothing)
{
    WriteRule(true);
    peer->Put(QStringLiteral("keep.dat"), "stays");
    peer->Fault({{QStringLiteral("kind"), QStringLiteral("revoke")}});
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    auto srv = Service(notify);
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    // Waiting for this line shows that the rule ran and was refused; without it, the checks below
    // would also pass for a service that did nothing.
    const bool refused = WaitFor(
        [&] { return AllLogs().contains(QLatin1String("Connect Error, Start Authorization failed")); });
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    EXPECT_TRUE(refused) << Logs();
    EXPECT_TRUE(Tree(local).isEmpty());
    EXPECT_EQ(Keys(peer->Files()), QStringList{QStringLiteral("keep.dat")});
}

// Killed while moving from the Drive: right after the kill each file is
// whole in the Drive or in the folder; after a restart every file arrives
// whole and the Drive's files are gone.
TEST_P(ServiceDrive, KillDuringFetchLosesNothing)
{
    WriteRule(true);
    const int count = 10, size = 3 * 1024 * 1024;
    for (int i = 0; i < count; ++i) peer->Put(QStringLiteral("big%1.bin").arg(i), Content(i, size));
    {
        TNotifySocket notify(t.File(QStringLiteral("notify1.sock")));
        auto srv = Service(notify);
        ASSERT_TRUE(srv->Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
        // Either sign means that the move is under way. Waiting for all files would leave the kill
        // nothing to interrupt.
        ASSERT_TRUE(WaitFor([&] { return !Tree(local).isEmpty() || int(peer->Files().size()) < count; }));
        srv->Signal(SIGKILL);
        ASSERT_TRUE(srv->WaitForExit());
    }
    // One snapshot serves the whole loop: the service is dead, so it can't change the Drive in the
    // meantime.
    auto files = peer->Files();
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("big%1.bin").arg(i);
        // Both are true for a file copied but not yet removed from the Drive; neither would mean
        // it was lost. A partial file under another local name doesn't count as arrived.
        const bool there = files.count(name) > 0, here = QFileInfo::exists(local + "/" + name);
        EXPECT_TRUE(there || here) << name.toStdString();
        if (there) {
            EXPECT_EQ(files.at(name), Content(i, size)) << name.toStdString();
        }
        if (here) {
            EXPECT_EQ(ReadAll(local + "/" + name), Content(i, size)) << name.toStdString();
        }
    }
    TNotifySocket notify(t.File(QStringLiteral("notify2.sock")));
    // Uses the state and local folders as the killed run left them, so this start has to recover
    // from them.
    auto srv = Service(notify);
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    // A size of exactly 10 also rules out leftovers: one partial file under another name would
    // make it 11.
    const bool done = WaitFor([&] { return peer->Files().empty() && Tree(local).size() == count; });
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(done) << srv->Output().toStdString() << Logs() << Tree(local).join(' ').toStdString();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(ReadAll(QStringLiteral("%1/big%2.bin").arg(local).arg(i)), Content(i, size)) << i;
}

// The name function makes the test names end in Plain and Tls instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ServiceDrive, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Tls" : "Plain"; });
