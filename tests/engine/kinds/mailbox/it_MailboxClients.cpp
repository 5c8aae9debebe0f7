// The POP3 and IMAP4 clients against dovecot on loopback, in every TLS mode.

#include "MailboxModules.h"
#include "SilentListener.h"
#include "TestSupport.h"
#include "support_Dovecot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

std::string Collect(const std::function<void(const net::TMailSink&)>& fetch)
{
    std::string out;
    fetch([&](const char* d, size_t n) { out.append(d, n); });
    return out;
}

class MailboxTls : public ::testing::TestWithParam<int> {};

TEST_P(MailboxTls, Pop3FetchesByteExactInEachMode)
{
    TDovecot peer;
    if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
    const QByteArray a = MailMessage(1, 300000), b = MailMessage(2, 10);
    peer.Put(a);
    peer.Put(b);
    net::TPop3Client c(peer.Pop3(GetParam()));
    c.Connect();
    EXPECT_EQ(c.Encrypted(), GetParam() != 0);
    ASSERT_EQ(c.MessageCount(), 2);
    const auto ids = c.UniqueIds();
    ASSERT_EQ(ids.size(), 2u);
    std::vector<std::string> got;
    for (unsigned n = 1; n <= 2; ++n)
        got.push_back(Collect([&](const net::TMailSink& s) { c.Retrieve(n, s); }));
    std::sort(got.begin(), got.end(),
              [](const std::string& x, const std::string& y) { return x.size() > y.size(); });
    EXPECT_TRUE(got[0] == a.toStdString()) << got[0].size() << " vs " << a.size();
    EXPECT_TRUE(got[1] == b.toStdString());
    c.Quit();
}

TEST_P(MailboxTls, Imap4FetchesByteExactInEachMode)
{
    TDovecot peer;
    if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
    const QByteArray a = MailMessage(3, 300000);
    peer.Put(a);
    net::TImap4Client c(peer.Imap4(GetParam()));
    c.Connect();
    EXPECT_EQ(c.Encrypted(), GetParam() != 0);
    const auto sel = c.Select("INBOX");
    EXPECT_NE(sel.UidValidity, 0u);
    const auto uids = c.UidSearch("");
    ASSERT_EQ(uids.size(), 1u);
    std::string got;
    ASSERT_TRUE(c.UidFetch(uids[0], [&](const char* d, size_t n) { got.append(d, n); }));
    EXPECT_TRUE(got == a.toStdString()) << got.size() << " vs " << a.size();
    // A UID the mailbox does not have: no message.
    EXPECT_FALSE(c.UidFetch(uids[0] + 1000, [](const char*, size_t) {}));
    c.Logout();
    EXPECT_FALSE(c.Connected());
}

std::string ModeName(const ::testing::TestParamInfo<int>& i)
{
    static const char* const names[] = {"Plain", "Implicit", "StartTls", "Required"};
    return names[i.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, MailboxTls, ::testing::Values(0, 1, 2, 3), ModeName);

// Deletions count only with QUIT: a dropped session deletes nothing.
TEST(Pop3Client, OnlyQuitCommitsDeletions)
{
    TDovecot peer;
    if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
    peer.Put(MailMessage(4, 100));
    {
        net::TPop3Client c(peer.Pop3(0));
        c.Connect();
        c.Delete(1);
        c.Abort();
    }
    net::TPop3Client c(peer.Pop3(0));
    c.Connect();
    ASSERT_EQ(c.MessageCount(), 1);
    c.Delete(1);
    c.Quit();
    EXPECT_TRUE(WaitFor([&] { return peer.Count() == 0; }));
}

// A cancel that comes before the connection exists (the listing dialog's
// Cancel racing its worker) still ends the session that follows, at once
// and not after the server's silence times out.
TEST(MailboxClients, AnInterruptBeforeConnectIsNotLost)
{
    TSilentListener silent;
    ASSERT_TRUE(silent.Listening());
    net::TImap4Client::TSettings s;
    s.Host = "127.0.0.1";
    s.Port = silent.Port();
    s.User = "mailer";
    s.Password = "pw";
    s.TimeoutMs = 3000;
    net::TImap4Client c(s);
    c.Interrupt();
    try {
        c.Connect();
        ADD_FAILURE() << "a silent server gave a session";
    } catch (const net::EMailProtocolError& e) {
        EXPECT_EQ(e.Code(), net::kErrInterrupted) << e.what();
    }
    EXPECT_FALSE(c.Connected());
}

// A server without STLS/STARTTLS (or a path that strips it): with TLS chosen,
// explicit or required, neither client logs in on the plain session; only
// the rule that chose no TLS does.
TEST(MailboxClients, ChosenTlsNeverLogsInOnAPlainSession)
{
    TDovecot peer({QStringLiteral("--no-tls")});
    if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
    struct TCase {
        int Mode;
        const char* Error;
    };
    for (const TCase c : {TCase{2, "no login on an unencrypted session"},
                          TCase{3, "Server cannot perform SSL negotiation"}}) {
        net::TPop3Client p(peer.Pop3(c.Mode));
        try {
            p.Connect();
            ADD_FAILURE() << "POP3 logged in, mode " << c.Mode;
        } catch (const net::EMailProtocolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
        }
        EXPECT_FALSE(p.Connected());
        net::TImap4Client i(peer.Imap4(c.Mode));
        try {
            i.Connect();
            ADD_FAILURE() << "IMAP4 logged in, mode " << c.Mode;
        } catch (const net::EMailProtocolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
        }
        EXPECT_FALSE(i.Connected());
    }
    net::TPop3Client plainPop3(peer.Pop3(0));
    plainPop3.Connect();
    EXPECT_EQ(plainPop3.MessageCount(), 0);
    plainPop3.Quit();
    net::TImap4Client plainImap4(peer.Imap4(0));
    plainImap4.Connect();
    EXPECT_FALSE(plainImap4.Encrypted());
    plainImap4.Logout();
    // dovecot's log process writes a moment after the session; the refused
    // sessions came first, so once the plain logins are there, theirs would be.
    EXPECT_TRUE(
        WaitFor([&] { return peer.Log().count("Login: user=<mailer>") >= 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(peer.Log().count("Login: user=<mailer>"), 2) << peer.Log().toStdString();
}

TEST(MailboxClients, AWrongPasswordFailsAndDisconnects)
{
    TDovecot peer;
    if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
    auto ps = peer.Pop3(0);
    ps.Password = "wrong";
    net::TPop3Client p(ps);
    EXPECT_THROW(p.Connect(), net::EMailProtocolError);
    EXPECT_FALSE(p.Connected());
    auto is = peer.Imap4(0);
    is.Password = "wrong";
    net::TImap4Client i(is);
    EXPECT_THROW(i.Connect(), net::EMailProtocolError);
    EXPECT_FALSE(i.Connected());
    // SASL logs in as well.
    auto ss = peer.Imap4(2);
    ss.Sasl = true;
    net::TImap4Client sasl(ss);
    sasl.Connect();
    EXPECT_TRUE(sasl.Connected());
}

// By UID: the message expunged is the one asked for, another client's
// \Deleted message stays; a move reaches a folder of a non-ASCII name.
TEST(Imap4Client, ExpungesAndMovesByUidOnly)
{
    TDovecot peer;
    if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
    peer.Put(MailMessage(5, 100));
    peer.Put(MailMessage(6, 100));
    peer.Put(MailMessage(7, 100), QString(), QStringLiteral("T"));  // marked \Deleted by someone else
    net::TImap4Client c(peer.Imap4(0));
    c.Connect();
    ASSERT_TRUE(c.Has("UIDPLUS"));
    c.Select("INBOX");
    const auto uids = c.UidSearch("");
    ASSERT_EQ(uids.size(), 2u) << "a \\Deleted message was found";
    c.UidStoreDeleted(uids[0], true);
    c.UidExpunge(uids[0]);
    c.UidMove(uids[1], "Ärchiv");
    c.Logout();
    EXPECT_EQ(peer.Count(), 1);  // the foreign one
    EXPECT_EQ(peer.Count(QStringLiteral("&AMQ-rchiv")), 1);
}

TEST(Imap4Client, SearchFindsTextAndNotOthers)
{
    TDovecot peer;
    if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
    peer.Put("Subject: invoice 7\r\n\r\nx\r\n");
    peer.Put("Subject: other\r\n\r\nnothing\r\n");
    peer.Put("Subject: Grüße\r\n\r\nGrüße body\r\n");
    net::TImap4Client c(peer.Imap4(0));
    c.Connect();
    c.Select("INBOX");
    EXPECT_EQ(c.UidSearch("invoice").size(), 1u);
    EXPECT_EQ(c.UidSearch("Grüße").size(), 1u);
    EXPECT_EQ(c.UidSearch("").size(), 3u);
    EXPECT_THROW(c.Select("No such box"), net::EMailRefused);
}

}  // namespace

// The stored download limit (KiB per second) holds a fetch to it: 300 KB
// at 100 KiB/s cannot take less than about three seconds.
TEST(Pop3Module, IncomingSpeedLimitHoldsTheFetch)
{
    TDovecot peer;
    if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
    const QByteArray a = MailMessage(9, 300000);
    peer.Put(a);
    TDmPOP3 m;
    m.Address = QStringLiteral("127.0.0.1");
    m.Port = peer.Pop3(0).Port;
    m.Username = QStringLiteral("mailer");
    ASSERT_TRUE(m.SetEncUserPassword(QStringLiteral("secret word")));
    m.IncomingSpeedLimit = 100;
    QString text;
    ASSERT_TRUE(m.AssignPOP3(text)) << text.toStdString();
    ASSERT_TRUE(m.ConnectPOP3(text)) << text.toStdString();
    const auto start = std::chrono::steady_clock::now();
    const std::string got = Collect([&](const net::TMailSink& s) { m.Client()->Retrieve(1, s); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(got == a.toStdString()) << got.size() << " vs " << a.size();
    EXPECT_GE(took, std::chrono::milliseconds(2500));
    m.DisconnectPOP3(text);
}

// Progress of a fetch runs from 0 to the size the server lists, never back.
TEST(Pop3Client, ProgressRunsToTheListedSize)
{
    TDovecot peer;
    if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
    const QByteArray a = MailMessage(4, 300000);
    peer.Put(a);
    net::TPop3Client c(peer.Pop3(0));
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    c.OnProgress = [&](uint64_t total, uint64_t current) { reports.emplace_back(total, current); };
    c.Connect();
    const std::string got = Collect([&](const net::TMailSink& s) { c.Retrieve(1, s); });
    EXPECT_TRUE(got == a.toStdString());
    ASSERT_GE(reports.size(), 3u);
    const uint64_t total = reports.front().first;
    EXPECT_EQ(total, c.MessageSize(1));
    EXPECT_GE(total, uint64_t(a.size()));
    EXPECT_EQ(reports.front().second, 0u);
    EXPECT_EQ(reports.back().second, total);
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].first, total);
        EXPECT_GE(reports[i].second, reports[i - 1].second);
    }
    c.Quit();
}

// A TLS mode outside the table leaves the module's TLS use as it was:
// none on a fresh module, the last one set otherwise.
TEST(Pop3Module, UnknownTlsModeKeepsTheOneInUse)
{
    TDovecot peer;
    if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
    qputenv("SSL_CERT_FILE", peer.Cert().toLocal8Bit());
    struct {
        std::vector<int> Modes;
        const char* Port;
        bool Encrypted;
    } cases[] = {{{5}, "pop3", false}, {{1, 5}, "pop3s", true}, {{3, -1}, "pop3", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Port);
        TDmPOP3 m;
        m.Address = QStringLiteral("127.0.0.1");
        m.Port = peer.Port(c.Port);
        m.Username = QStringLiteral("mailer");
        ASSERT_TRUE(m.SetEncUserPassword(QStringLiteral("secret word")));
        QString text;
        for (int mode : c.Modes) {
            m.SSLMode = mode;
            ASSERT_TRUE(m.AssignPOP3(text)) << mode << text.toStdString();
        }
        ASSERT_TRUE(m.ConnectPOP3(text)) << text.toStdString();
        EXPECT_EQ(m.Client()->Encrypted(), c.Encrypted);
        m.DisconnectPOP3(text);
    }
    qunsetenv("SSL_CERT_FILE");
}

// SASL takes the first mechanism of its order that the server offers:
// CRAM before LOGIN before PLAIN, ANONYMOUS last.
TEST(Imap4Client, SaslTakesTheMechanismsInTheirOrder)
{
    struct {
        const char* Offered;
        const char* Used;
    } cases[] = {{"plain login cram-md5", "CRAM-MD5"}, {"plain login", "LOGIN"}, {"plain", "PLAIN"},
                 {"anonymous", "ANONYMOUS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Offered);
        TDovecot peer({QStringLiteral("--mechanisms"), QLatin1String(c.Offered)});
        if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
        net::TImap4Client::TSettings s = peer.Imap4(0);
        s.Sasl = true;
        net::TImap4Client client(s);
        std::string trace;
        client.OnTrace = [&](const std::string& line) { trace += line + "\n"; };
        ASSERT_NO_THROW(client.Connect()) << trace;
        EXPECT_NE(trace.find(std::string(" AUTHENTICATE ") + c.Used + "\n"), std::string::npos) << trace;
        EXPECT_EQ(client.Select("INBOX").UidValidity == 0, false);
        client.Logout();
    }
}

// The module's status lines name each step of the session; with a TLS
// mode the steps are the TLS handler's ("SSL " in front), which also tells
// each step of its handshake. The commands stay status texts.
TEST(Imap4Module, StatusLinesNameTheSessionSteps)
{
    TDovecot peer;
    if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
    qputenv("SSL_CERT_FILE", peer.Cert().toLocal8Bit());
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        TDmIMAP4 m;
        m.Address = QStringLiteral("127.0.0.1");
        m.Port = peer.Imap4(mode).Port;
        m.SSLMode = mode;
        m.SSLVersions = 5;
        m.Username = QStringLiteral("mailer");
        ASSERT_TRUE(m.SetEncUserPassword(QStringLiteral("secret word")));
        QString text;
        ASSERT_TRUE(m.AssignIMAP4(text)) << text.toStdString();
        ASSERT_TRUE(m.ConnectIMAP4(text)) << text.toStdString();
        m.DisconnectIMAP4(text);
        const QString all = m.CtrlInfo.GetText().split(QStringLiteral("\r\n")).join('\n');
        const QString handler = mode > 0 ? QStringLiteral("SSL ") : QString();
        for (const char* step : {"Status Resolving, ", "Status Connecting, ", "Status Connected, ",
                                 "Status Disconnecting, ", "Status Disconnected, "})
            EXPECT_TRUE(all.contains(QStringLiteral("\n") + handler + QLatin1String(step)) ||
                        all.startsWith(handler + QLatin1String(step)))
                << step << "\n" << all.toStdString();
        EXPECT_TRUE(all.contains(QStringLiteral("\nStatus Text, "))) << all.toStdString();
        EXPECT_LT(all.indexOf(handler + QStringLiteral("Status Connected, ")), all.indexOf("Status Text, "));
        EXPECT_EQ(all.contains(QStringLiteral("SSL Status Info, SSL status: \"")), mode > 0) << all.toStdString();
        EXPECT_EQ(all.contains(QStringLiteral("SSL Status Connected, ")), mode > 0) << all.toStdString();
    }
    qunsetenv("SSL_CERT_FILE");
}

// RFC 2289's published one-time passwords, in hexadecimal and in six words
// where the RFC gives them, and the challenge answers: OTP's, and S/Key's
// (MD4 with the seed as the server gave it).
TEST(Imap4Client, OneTimePasswordsOfThePublishedVectors)
{
    struct {
        const char* Algorithm;
        int Count;
        const char* Seed;
        const char* Pass;
        const char* Hex;
        const char* Words;
    } cases[] = {
        {"md4", 0, "TeSt", "This is a test.", "D1854218EBBB0B51", "ROME MUG FRED SCAN LIVE LACE"},
        {"md4", 1, "TeSt", "This is a test.", "63473EF01CD0B444", "CARD SAD MINI RYE COL KIN"},
        {"md4", 99, "TeSt", "This is a test.", "C5E612776E6C237A", "NOTE OUT IBIS SINK NAVE MODE"},
        {"md5", 0, "TeSt", "This is a test.", "9E876134D90499DD", "INCH SEA ANNE LONG AHEM TOUR"},
        {"md5", 1, "TeSt", "This is a test.", "7965E05436F5029F", "EASE OIL FUM CURE AWRY AVIS"},
        {"md5", 99, "TeSt", "This is a test.", "50FE1962C4965880", "BAIL TUFT BITS GANG CHEF THY"},
        {"md5", 0, "alpha1", "AbCdEfGhIjK", "87066DD9644BF206", ""},
        {"sha1", 0, "TeSt", "This is a test.", "BB9E6AE1979D8FF4", ""},
        {"sha1", 1, "TeSt", "This is a test.", "63D936639734385B", ""},
        {"sha1", 99, "TeSt", "This is a test.", "87FEC7768B73CCF9", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Algorithm << " " << c.Count);
        EXPECT_EQ(net::OtpHex(c.Algorithm, c.Count, c.Seed, c.Pass), c.Hex);
        if (*c.Words) {
            EXPECT_EQ(net::OtpSixWords(c.Hex), c.Words);
        }
    }
    EXPECT_EQ(net::OtpHexResponse("otp-md5 99 TeSt ext", "This is a test."), "hex:50FE1962C4965880");
    EXPECT_EQ(net::OtpHexResponse("otp-sha512 9 x ext", "p"), "");
    EXPECT_EQ(net::OtpHexResponse("garbage", "p"), "");
    EXPECT_EQ(net::SKeyResponse("99 test", "This is a test."), "NOTE OUT IBIS SINK NAVE MODE");
    EXPECT_NE(net::SKeyResponse("99 TeSt", "This is a test."), "NOTE OUT IBIS SINK NAVE MODE");
    EXPECT_EQ(net::SKeyResponse("99", "p"), "");
    EXPECT_EQ(net::SKeyResponse("x test", "p"), "");
    EXPECT_EQ(net::OtpSixWords("D1854218EBBB0B5"), "");
}

// A certificate the client refuses ends the handshake with the client's
// alert: POP3 tells it as its error line whatever UseCtrlInfo says; IMAP4
// tells it as a status line of its TLS handler.
TEST(MailboxModules, RefusedCertificateIsToldAsTheClientsAlert)
{
    TDovecot peer;
    if (!peer.Started()) GTEST_SKIP() << peer.Error().toStdString();
    qputenv("SSL_CERT_FILE", "/nonexistent/cx-no-roots.pem");
    struct {
        bool Imap;
        int Mode;
        const char* Port;
    } cases[] = {{false, 1, "pop3s"}, {false, 2, "pop3"}, {true, 1, "imaps"}, {true, 2, "port"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.Imap ? "IMAP4 " : "POP3 ") << c.Mode);
        QString text, info;
        QStringList logged;
        const auto log = [&](int level, const QString& line) {
            if (level == 1) logged << line;
        };
        const auto fill = [&](auto& m) {
            m.OnLog = log;
            m.Address = QStringLiteral("127.0.0.1");
            m.Port = peer.Port(c.Port);
            m.SSLMode = c.Mode;
            m.Username = QStringLiteral("mailer");
            return m.SetEncUserPassword(QStringLiteral("secret word"));
        };
        bool connected = true;
        if (c.Imap) {
            TDmIMAP4 m;
            ASSERT_TRUE(fill(m));
            m.SSLVersions = 5;
            ASSERT_TRUE(m.AssignIMAP4(text)) << text.toStdString();
            connected = m.ConnectIMAP4(text);
            info = m.CtrlInfo.GetText();
        } else {
            TDmPOP3 m;
            ASSERT_TRUE(fill(m));
            ASSERT_TRUE(m.AssignPOP3(text)) << text.toStdString();
            connected = m.ConnectPOP3(text);
            info = m.CtrlInfo.GetText();
        }
        EXPECT_FALSE(connected);
        EXPECT_TRUE(text.contains(QStringLiteral("Server certificate rejected"))) << text.toStdString();
        const QString line = QStringLiteral("Errorcode: 48, Fatal: -1, Remote: 0");
        EXPECT_EQ(info.contains(line), !c.Imap) << info.toStdString();
        EXPECT_EQ(logged.contains(line), !c.Imap) << logged.join('\n').toStdString();
        EXPECT_EQ(info.contains(QStringLiteral("SSL Status Info, SSL alert: write fatal unknown CA")), c.Imap)
            << info.toStdString();
    }
    qunsetenv("SSL_CERT_FILE");
}
