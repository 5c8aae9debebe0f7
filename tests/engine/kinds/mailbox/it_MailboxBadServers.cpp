// The clients against a server that misbehaves (tests/peers/bad_mail_peer.py):
// each failure ends the session with an error, no half message counts as
// received, memory stays bounded, and a failed POP3 session never sends
// the QUIT that would commit its deletions.

#include "Imap4Client.h"
#include "PeerScript.h"
#include "Pop3Client.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Scenario is both the argument given to the peer script and the choice of client, and the test
// instance takes its name from it as well. Error is looked for anywhere in the exception text, so
// it needs to be only the telling fragment, such as "timed out".
struct TCase {
    const char* Scenario;
    const char* Error;  // a part of the error text
};

// Each parameter starts its own peer process, so the scenarios share no server state and can run
// alone or in any order.
class BadMailServer : public ::testing::TestWithParam<TCase> {};

TEST_P(BadMailServer, FailsTheSessionAndTakesNothingHalf)
{
    const TCase c = GetParam();
    TPeerScript peer(QStringLiteral("bad_mail_peer.py"), {QString::fromLatin1(c.Scenario)});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    size_t got = 0;
    std::string error;
    bool connected = true;
    // rfind with start position 0 can match only at the very beginning, which makes it a prefix
    // test: "pop3-cut" runs the POP3 client, "imap-flood" falls through to the IMAP4 branch.
    if (std::string(c.Scenario).rfind("pop3", 0) == 0) {
        net::TPop3Client::TSettings s;
        s.Host = "127.0.0.1";
        s.Port = peer.Port();
        s.User = "u";
        s.Password = "p";
        // The inject scenario needs a session that starts in plain text and then upgrades, since
        // its error concerns what arrives before the handshake. The other scenarios stay in mode
        // 0, without TLS.
        s.TlsMode = std::string(c.Scenario) == "pop3-inject" ? 2 : 0;
        s.TimeoutMs = 2000;
        net::TPop3Client client(s);
        try {
            client.Connect();
            ASSERT_EQ(client.MessageCount(), 1);
            client.Retrieve(1, [&](const char*, size_t n) { got += n; });
            // Reached only if Retrieve returned normally. ADD_FAILURE does not leave the test, so
            // the checks at the end still run, now with an empty error text.
            ADD_FAILURE() << "the message counted as received";
        } catch (const net::EMailProtocolError& e) {
            error = e.what();
        }
        // Read here because the client is destroyed at the end of this block. The flag starts as
        // true, so a value that was not taken from the client could not pass the final check.
        connected = client.Connected();
    } else {
        net::TImap4Client::TSettings s;
        s.Host = "127.0.0.1";
        s.Port = peer.Port();
        s.User = "u";
        s.Password = "p";
        s.TlsMode = std::string(c.Scenario) == "imap-inject" ? 3 : 0;
        s.TimeoutMs = 2000;
        net::TImap4Client client(s);
        try {
            client.Connect();
            client.Select("INBOX");
            const auto uids = client.UidSearch("");
            ASSERT_EQ(uids.size(), 1u);
            client.UidFetch(uids[0], [&](const char*, size_t n) { got += n; });
            ADD_FAILURE() << "the message counted as received";
        } catch (const net::EMailProtocolError& e) {
            error = e.what();
        }
        connected = client.Connected();
    }
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    EXPECT_FALSE(connected);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, BadMailServer,
    ::testing::Values(TCase{"pop3-cut", "closed"}, TCase{"pop3-stall", "timed out"},
                      TCase{"pop3-flood", "line too long"}, TCase{"pop3-inject", "before the TLS handshake"},
                      TCase{"imap-literal", "literal too long"}, TCase{"imap-flood", "line too long"},
                      TCase{"imap-inject", "before the TLS handshake"}),
    [](const ::testing::TestParamInfo<TCase>& i) {
        // Google Test allows no hyphen in a parameter name, so "pop3-cut" becomes "pop3_cut".
        std::string n = i.param.Scenario;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

// A session that failed after a DELE ends without QUIT: the server never
// commits that deletion.
TEST(Pop3Client, AFailedSessionNeverQuits)
{
    TPeerScript peer(QStringLiteral("bad_mail_peer.py"), {QStringLiteral("pop3-failquit")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    net::TPop3Client::TSettings s;
    s.Host = "127.0.0.1";
    s.Port = peer.Port();
    s.User = "u";
    s.Password = "p";
    s.TimeoutMs = 5000;
    net::TPop3Client client(s);
    client.Connect();
    EXPECT_THROW(client.Delete(1), net::EMailProtocolError);
    EXPECT_FALSE(client.Healthy());
    // Called on purpose on the unhealthy session: Quit has to notice the earlier failure by itself
    // and send nothing.
    client.Quit();
    // The peer's own log shows what really went over the wire. DELE 1 must be in it, or the
    // absence of QUIT would prove nothing about a pending deletion.
    const QByteArray commands = ReadAll(peer.Work() + QStringLiteral("/commands.log"));
    EXPECT_TRUE(commands.contains("DELE 1")) << commands.toStdString();
    EXPECT_FALSE(commands.contains("QUIT")) << commands.toStdString();
}

}  // namespace
