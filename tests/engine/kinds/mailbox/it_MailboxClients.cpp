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
