// The service running POP3 and IMAP4 rules against dovecot on loopback in
// every TLS mode: the table of test messages (tests/peers/mail_table.py)
// arrives byte-exact, the messages go from the server only once delivered,
// another client's \Deleted mail stays, a session that must be encrypted
// never logs in plain, and a kill in the middle of a move or a power cut of
// the destination's disk loses nothing.

#include "AppStorage.h"
#include "Config.h"
#include "MailboxModules.h"
#include "PeerScript.h"
#include "PowerFs.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <csignal>

#include <sys/stat.h>

namespace {

struct TExpected {
    QString Name;
    QByteArray Sha256;  // empty: only that it arrives
};

struct TMode {
    bool Imap;
    int SSLMode;
};

std::string ModeName(const TMode& m)
{
    static const char* modes[] = {"Plain", "ImplicitTls", "StartTls", "RequiredStartTls"};
    return std::string(m.Imap ? "Imap4" : "Pop3") + modes[m.SSLMode];
}

quint64 InodeOf(const QString& file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

QByteArray Sha256Of(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

class ServiceMailbox : public ::testing::TestWithParam<TMode> {
protected:
    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service program is not built";
        if (!QFileInfo(QStringLiteral("/usr/sbin/dovecot")).isExecutable()) GTEST_SKIP() << "dovecot is not installed";
        state = MakeStateFolder(t);
        QDir().mkpath(local);
    }

    void StartPeer(const QStringList& args = {})
    {
        peer = std::make_unique<TPeerScript>(QStringLiteral("dovecot_peer.py"), args);
        ASSERT_TRUE(peer->Started()) << peer->Error().toStdString();
        maildir = peer->ReadyValue(QStringLiteral("maildir"));
    }

    // Fills the mailbox with the table; what must arrive comes back.
    std::vector<TExpected> FillTable(const QStringList& args = {})
    {
        // The table's script in the form of a peer: it writes the mailbox and the list, then waits.
        TPeerScript table(QStringLiteral("mail_table.py"), QStringList{maildir} + args);
        EXPECT_TRUE(table.Started()) << table.Error().toStdString();
        const QJsonObject o =
            QJsonDocument::fromJson(ReadAll(table.ReadyValue(QStringLiteral("table")))).object();
        messages = o.value(QStringLiteral("messages")).toInt();
        foreign = o.value(QStringLiteral("foreign")).toString();
        std::vector<TExpected> out;
        for (const QJsonValue& v : o.value(QStringLiteral("files")).toArray()) {
            const QJsonObject f = v.toObject();
            out.push_back({f.value(QStringLiteral("name")).toString(), f.value(QStringLiteral("sha256")).toString().toLatin1()});
        }
        return out;
    }

    // Messages left in the mailbox (the foreign one not counted).
    int MessagesLeft() const
    {
        int n = 0;
        for (const char* sub : {"/new", "/cur"})
            for (const QString& f : QDir(maildir + QLatin1String(sub)).entryList(QDir::Files))
                if (!f.contains(QLatin1String("foreign"))) ++n;
        return n;
    }

    // Every file whole in folder (the rule's local folder where empty).
    bool Arrived(const std::vector<TExpected>& expected, const QString& folder = QString()) const
    {
        for (const TExpected& e : expected) {
            const QString path = (folder.isEmpty() ? local : folder) + QLatin1Char('/') + e.Name;
            if (!QFileInfo::exists(path)) return false;
            if (!e.Sha256.isEmpty() && Sha256Of(path) != e.Sha256) return false;
        }
        return true;
    }

    std::string Missing(const std::vector<TExpected>& expected) const
    {
        std::string out;
        for (const TExpected& e : expected) {
            const QString path = local + QLatin1Char('/') + e.Name;
            if (!QFileInfo::exists(path)) out += "missing " + e.Name.toStdString() + "\n";
            else if (!e.Sha256.isEmpty() && Sha256Of(path) != e.Sha256) out += "differs " + e.Name.toStdString() + "\n";
        }
        out += "present:";
        for (const QString& f : QDir(local).entryList(QDir::Files)) out += " [" + f.toStdString() + "]";
        return out;
    }

    void WriteRule(const TMode& mode, int function = 0, const QString& destination = QString())
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        TStringList ids;
        ids.Add(QStringLiteral("7"));
        ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
        ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
        TRuleOptions o;
        o.SetDisplayName("From the mailbox");
        o.SetSource((mode.Imap ? QStringLiteral("[IMAP4]") : QStringLiteral("[POP3]")) + QStringLiteral("127.0.0.1"));
        o.Destinations()->Add(QStringLiteral("ID1[WIN]") + local);
        o.SetDestRuleFunction(function);
        o.SetScanTimeFunction(0);
        o.SetUseErrorCheck(true);
        o.SetActive(true);
        const QString root = QStringLiteral("Quillorex\\RuleID7\\");
        ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
        const QString module = root + (mode.Imap ? QStringLiteral("DmIMAP4\\") : QStringLiteral("DmPOP3\\"));
        TDmIMAP4 scrambler;
        ASSERT_TRUE(scrambler.SetEncUserPassword(QStringLiteral("secret word")));
        const QString portKey = mode.SSLMode == 1 ? (mode.Imap ? QStringLiteral("imaps") : QStringLiteral("pop3s"))
                                                  : (mode.Imap ? QStringLiteral("port") : QStringLiteral("pop3"));
        ASSERT_TRUE(s.WriteString(module + "Address", "127.0.0.1"));
        ASSERT_TRUE(s.WriteInteger(module + "Port", peer->ReadyValue(portKey).toInt()));
        ASSERT_TRUE(s.WriteString(module + "Username", "mailer"));
        ASSERT_TRUE(s.WriteString(module + "Password", scrambler.Password));
        ASSERT_TRUE(s.WriteInteger(module + "SSLMode", mode.SSLMode));
        ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", destination.isEmpty() ? local : destination));
    }

    std::unique_ptr<TServiceProcess> Service(const QString& notifyPath)
    {
        auto srv = std::make_unique<TServiceProcess>(state, notifyPath);
        // The peer's self-signed certificate is the one trusted root.
        QProcessEnvironment env = srv->Process.processEnvironment();
        env.insert(QStringLiteral("SSL_CERT_FILE"), peer->ReadyValue(QStringLiteral("cert")));
        srv->Process.setProcessEnvironment(env);
        return srv;
    }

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

    // Files at the destination whose delivery is final: the mailbox source's
    // journal (beside its download folder) holds a "delivered" line of each.
    QStringList Finished() const
    {
        QSet<QString> final;
        QDirIterator it(state, {QStringLiteral("*msgs")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            for (const QByteArray& line : ReadAll(it.next()).split('\n'))
                if (line.startsWith("D\t"))
                    final.insert(QFileInfo(QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(2))))
                                     .fileName());
        QStringList out;
        for (const QString& f : QDir(local).entryList(QDir::Files))
            if (final.contains(f)) out << f;
        return out;
    }

    TTempDir t;
    std::unique_ptr<TPeerScript> peer;
    QString state, maildir, foreign;
    int messages = 0;
    const QString local = t.File(QStringLiteral("local"));
};

}  // namespace

TEST_P(ServiceMailbox, TheTableArrivesByteExactAndDeliveredMessagesGo)
{
    const TMode mode = GetParam();
    StartPeer();
    const std::vector<TExpected> expected =
        FillTable(mode.Imap ? QStringList{QStringLiteral("--foreign-deleted")} : QStringList{});
    ASSERT_GT(messages, 0);
    WriteRule(mode);
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    auto srv = Service(notify.Path());
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    const bool done = WaitFor([&] { return MessagesLeft() == 0 && Arrived(expected); }, std::chrono::seconds(120));
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(done) << "left " << MessagesLeft() << "\n" << Missing(expected) << "\n" << Logs();
    if (mode.Imap) EXPECT_TRUE(QFileInfo::exists(foreign)) << "another client's deleted mail went with ours";
    // Nothing but the table: no part twice, no file of the foreign message.
    EXPECT_EQ(QDir(local).entryList(QDir::Files).size(), expected.size()) << Missing(expected);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ServiceMailbox,
                         ::testing::Values(TMode{false, 0}, TMode{false, 1}, TMode{false, 2}, TMode{false, 3},
                                           TMode{true, 0}, TMode{true, 1}, TMode{true, 2}, TMode{true, 3}),
                         [](const ::testing::TestParamInfo<TMode>& i) { return ModeName(i.param); });

class ServiceMailboxNoTls : public ServiceMailbox {};

// A server without STARTTLS: modes 2 and 3 fail before any login and the
// messages stay; the rule reports the failure.
TEST_P(ServiceMailboxNoTls, RequiredTlsNeverLogsInPlain)
{
    const TMode mode = GetParam();
    StartPeer({QStringLiteral("--no-tls")});
    FillTable({QStringLiteral("--only"), QStringLiteral("nested")});
    WriteRule(mode);
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    auto srv = Service(notify.Path());
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    // The server saw sessions come and go before any login.
    const QByteArray login = mode.Imap ? "imap-login: Info: Disconnected" : "pop3-login: Info: Disconnected";
    auto log = [&] { return ReadAll(peer->Work() + QStringLiteral("/dovecot.log")); };
    const bool tried = WaitFor([&] { return log().count(login) >= 2; });
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    EXPECT_TRUE(tried) << log().toStdString();
    EXPECT_EQ(MessagesLeft(), 1);
    EXPECT_TRUE(QDir(local).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(log().contains("Login: user=<mailer>")) << log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Both, ServiceMailboxNoTls,
                         ::testing::Values(TMode{false, 2}, TMode{true, 2}, TMode{false, 3}, TMode{true, 3}),
                         [](const ::testing::TestParamInfo<TMode>& i) { return ModeName(i.param); });

class ServiceMailboxKept : public ServiceMailbox {};

// Messages that are not (or not all) delivered stay on the server: one
// whose delivery fails, and one from which the options save nothing.
TEST_P(ServiceMailboxKept, UndeliveredMessagesStay)
{
    const TMode mode = GetParam();
    StartPeer();
    const QString plainOnly = maildir + QStringLiteral("/new/1.plain");
    QFile f(plainOnly);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("From: a@example.org\r\nSubject: text only\r\nDate: Tue, 05 Mar 2024 14:07:09 +0000\r\n\r\nno parts\r\n");
    f.close();
    struct TCase {
        const char* What;
        bool DestinationFails;
    } cases[] = {{"nothing to save", false}, {"the delivery fails", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.DestinationFails) FillTable({QStringLiteral("--only"), QStringLiteral("nested")});
        const int before = MessagesLeft();
        // A regular file where the destination's folder should be.
        t.Write(QStringLiteral("blocker"), "x");
        WriteRule(mode, 0, c.DestinationFails ? t.File(QStringLiteral("blocker")) + QStringLiteral("/sub") : QString());
        const QByteArray done = mode.Imap ? "imap(mailer)" : "pop3(mailer)";
        auto sessions = [&] { return ReadAll(peer->Work() + QStringLiteral("/dovecot.log")).count(done + QByteArray("<")) ; };
        const int seen = int(sessions());
        TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
        auto srv = Service(notify.Path());
        ASSERT_TRUE(srv->Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
        // Three sessions: the messages had their chances.
        const bool ran = WaitFor([&] { return sessions() >= seen + 3; });
        srv->Signal(SIGTERM);
        ASSERT_TRUE(srv->WaitForExit());
        EXPECT_TRUE(ran);
        QString temp;
        QDirIterator it(state + QStringLiteral("/Temp"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) temp += it.next() + QLatin1Char(' ');
        EXPECT_EQ(MessagesLeft(), before) << "waiting downloads: " << temp.toStdString() << srv->Output().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Both, ServiceMailboxKept, ::testing::Values(TMode{false, 0}, TMode{true, 0}),
                         [](const ::testing::TestParamInfo<TMode>& i) { return ModeName(i.param); });

class ServiceMailboxKill : public ServiceMailbox {};

// Killed in the middle of a move: right after the kill every file at the
// destination is whole, and a message gone from the mailbox has its files
// there; after a restart all of them are delivered and the mailbox is empty.
TEST_P(ServiceMailboxKill, KillDuringMoveLosesNothing)
{
    const TMode mode = GetParam();
    StartPeer();
    const int count = 6;
    std::vector<TExpected> expected;
    for (int i = 0; i < count; ++i)
        expected = FillTable({QStringLiteral("--big"), QStringLiteral("4194304"), QStringLiteral("--only"), QStringLiteral("sizes")});
    ASSERT_EQ(expected.size(), 2u);
    auto wholeOrAbsent = [&] {
        for (const TExpected& e : expected) {
            const QString path = local + QLatin1Char('/') + e.Name;
            if (QFileInfo::exists(path)) EXPECT_EQ(Sha256Of(path), e.Sha256) << e.Name.toStdString();
        }
        // A copy delivered again after the restart may come under a free name ("big_1.bin").
        static const QRegularExpression again(QStringLiteral("_[0-9]+(?=\\.[a-z]+$)"));
        for (QString f : QDir(local).entryList(QDir::Files)) {
            const QString path = local + QLatin1Char('/') + f;
            f.remove(again);
            const auto e = std::find_if(expected.begin(), expected.end(), [&](const TExpected& x) { return x.Name == f; });
            EXPECT_TRUE(e != expected.end()) << "a stray file " << f.toStdString();
            if (e != expected.end()) EXPECT_EQ(Sha256Of(path), e->Sha256) << f.toStdString();
        }
    };
    WriteRule(mode);
    {
        TNotifySocket notify(t.File(QStringLiteral("notify1.sock")));
        auto srv = Service(notify.Path());
        ASSERT_TRUE(srv->Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
        ASSERT_TRUE(WaitFor([&] { return !QDir(local).entryList(QDir::Files).isEmpty(); })) << Logs();
        srv->Signal(SIGKILL);
        ASSERT_TRUE(srv->WaitForExit());
    }
    wholeOrAbsent();
    if (MessagesLeft() < count) EXPECT_TRUE(Arrived(expected)) << "a message went before its files were delivered";

    TNotifySocket notify(t.File(QStringLiteral("notify2.sock")));
    auto srv = Service(notify.Path());
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    const bool done = WaitFor([&] { return MessagesLeft() == 0; }, std::chrono::seconds(120));
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(done) << Logs();
    EXPECT_TRUE(Arrived(expected)) << Missing(expected);
    wholeOrAbsent();
}

// Killed right after the first file of a move was delivered: the messages
// whose files were delivered (or saved) before the kill are not fetched
// again after the restart; they go, and every file arrives once.
TEST_P(ServiceMailboxKill, MessagesDeliveredBeforeAKillAreNotFetchedAgain)
{
    const TMode mode = GetParam();
    StartPeer();
    const int count = 10;
    const std::vector<TExpected> expected = FillTable({QStringLiteral("--series"), QString::number(count),
                                                       QStringLiteral("--big"), QStringLiteral("2097152")});
    ASSERT_EQ(expected.size(), size_t(count));
    WriteRule(mode);
    {
        TNotifySocket notify(t.File(QStringLiteral("notify1.sock")));
        auto srv = Service(notify.Path());
        ASSERT_TRUE(srv->Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
        // Killed once the delivery of a file is final (the source's journal tells it).
        ASSERT_TRUE(WaitFor([&] { return !Finished().isEmpty(); })) << Logs();
        srv->Signal(SIGKILL);
        ASSERT_TRUE(srv->WaitForExit());
    }
    ASSERT_GT(MessagesLeft(), 0) << "the first run ended before the kill";
    QHash<QString, quint64> before;
    for (const QString& f : Finished()) before.insert(f, InodeOf(local + QLatin1Char('/') + f));
    ASSERT_FALSE(before.isEmpty());

    TNotifySocket notify(t.File(QStringLiteral("notify2.sock")));
    auto srv = Service(notify.Path());
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    const bool done =
        WaitFor([&] { return MessagesLeft() == 0 && Arrived(expected); }, std::chrono::seconds(120));
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(done) << Missing(expected) << Logs();
    // Nothing came twice: no second copy under a free name.
    QStringList names = QDir(local).entryList(QDir::Files);
    names.sort();
    QStringList wanted;
    for (const TExpected& e : expected) wanted << e.Name;
    wanted.sort();
    EXPECT_EQ(names, wanted);
    // What was delivered before the kill stays as it was: not delivered again over itself.
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(InodeOf(local + QLatin1Char('/') + it.key()), it.value())
            << it.key().toStdString() << " came again";
}

INSTANTIATE_TEST_SUITE_P(Both, ServiceMailboxKill, ::testing::Values(TMode{false, 0}, TMode{true, 0}),
                         [](const ::testing::TestParamInfo<TMode>& i) { return ModeName(i.param); });

class ServiceMailboxPowerCut : public ServiceMailbox {};

// A move into a folder that loses its power once the first message is gone
// from the mailbox: the files of every message gone are on the disk, so
// that after the cut and a restart every file is whole in the folder and
// the mailbox empty; none of them under a second name.
TEST_P(ServiceMailboxPowerCut, MessageGoesOnlyOnceItsFilesAreOnTheDisk)
{
    const TMode mode = GetParam();
    TTempDir work;
    TPowerFs fs(work.Path());
    if (!MountForTest(fs)) return;
    const QString archive = fs.File(QStringLiteral("archive"));
    ASSERT_TRUE(MakeFolderDurably(archive));
    StartPeer();
    const int count = 6;
    const std::vector<TExpected> expected = FillTable({QStringLiteral("--series"), QString::number(count),
                                                       QStringLiteral("--big"), QStringLiteral("1048576")});
    ASSERT_EQ(expected.size(), size_t(count));
    WriteRule(mode, 0, archive);
    QString why;
    int gone = 0;
    {
        TNotifySocket notify(t.File(QStringLiteral("notify1.sock")));
        auto srv = Service(notify.Path());
        ASSERT_TRUE(srv->Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
        ASSERT_TRUE(WaitFor([&] { return MessagesLeft() < count; })) << Logs();
        ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Drop, 61, why)) << why.toStdString();
        gone = count - MessagesLeft();
        srv->Signal(SIGKILL);
        ASSERT_TRUE(srv->WaitForExit());
    }
    ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
    int whole = 0;
    for (const TExpected& e : expected)
        if (Sha256Of(archive + QLatin1Char('/') + e.Name) == e.Sha256) ++whole;
    EXPECT_GE(whole, gone) << "a message went before its file was on the disk\n" << Logs();

    TNotifySocket notify(t.File(QStringLiteral("notify2.sock")));
    auto srv = Service(notify.Path());
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    const bool done =
        WaitFor([&] { return MessagesLeft() == 0 && Arrived(expected, archive); }, std::chrono::seconds(120));
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(done) << "left " << MessagesLeft() << "\n" << Logs();
    QStringList names = QDir(archive).entryList(QDir::Files), wanted;
    for (const TExpected& e : expected) wanted << e.Name;
    names.sort();
    wanted.sort();
    EXPECT_EQ(names, wanted);
}

INSTANTIATE_TEST_SUITE_P(Both, ServiceMailboxPowerCut, ::testing::Values(TMode{false, 0}, TMode{true, 0}),
                         [](const ::testing::TestParamInfo<TMode>& i) { return ModeName(i.param); });
