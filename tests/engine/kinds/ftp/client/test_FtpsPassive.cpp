/*
 * Checks the text side of FTP data connections: reading the address and port a server offers in
 * its passive replies, and writing the argument the client sends when it offers its own. The two
 * reply parsers are run over tables of replies, where a row either names the expected result or
 * marks the reply as one that must be refused. No server or socket connection is needed, since the
 * functions are called on the client class itself.
 */
#include "FtpsClient.h"

#include <gtest/gtest.h>

namespace {

struct TPasv {
    const char* Reply;
    const char* Host;  // nullptr: "Invalid server reply"
    int Port;
};

class PasvReplies : public testing::TestWithParam<TPasv> {};

TEST_P(PasvReplies, Parse)
{
    const TPasv& c = GetParam();
    QString host;
    int port = 0;
    if (!c.Host) {
        // Caught by hand because the message is checked along with the type. FAIL() reports and
        // returns from the test, it does not throw, so the catch below cannot swallow it.
        try {
            TElSimpleFTPSClient::ParsePasvReply(QLatin1String(c.Reply), host, port);
            FAIL() << "accepted " << c.Reply;
        } catch (const EElFTPSUnacceptedReplyError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid server reply"));
        }
        return;
    }
    TElSimpleFTPSClient::ParsePasvReply(QLatin1String(c.Reply), host, port);
    EXPECT_EQ(host, QLatin1String(c.Host));
    EXPECT_EQ(port, c.Port);
}

// The port is the fifth number times 256 plus the sixth: 19 * 256 + 137 = 5001. Parentheses are
// optional. Refused are numbers above 255, fewer than six numbers, and 0,0, which would be port 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PasvReplies,
    testing::Values(TPasv{"227 Entering Passive Mode (192,168,1,5,19,137)", "192.168.1.5", 5001},
                    TPasv{"227 Entering Passive Mode 127,0,0,1,200,1", "127.0.0.1", 51201},
                    TPasv{"227 =10,0,0,2,0,21.", "10.0.0.2", 21},
                    TPasv{"227 Entering Passive Mode (127,0,0,1,300,7)", nullptr, 0},
                    TPasv{"227 Entering Passive Mode (127,0,0,256,1,7)", nullptr, 0},
                    TPasv{"227 Entering Passive Mode (127,0,0,1,0,0)", nullptr, 0},
                    TPasv{"227 Entering Passive Mode (127,0,0,1,1)", nullptr, 0},
                    TPasv{"227 Entering Passive Mode (127,0,0,1,1000,7)", nullptr, 0},
                    TPasv{"227 Entering Passive Mode", nullptr, 0}));

struct TEpsv {
    const char* Reply;
    int Port;  // 0: "Invalid server reply"
};

class EpsvReplies : public testing::TestWithParam<TEpsv> {};

TEST_P(EpsvReplies, Parse)
{
    const TEpsv& c = GetParam();
    int port = 0;
    // Zero can mark the refused rows because port 0 is itself refused, as the "|||0|" row shows.
    if (!c.Port) {
        EXPECT_THROW(TElSimpleFTPSClient::ParseEpsvReply(QLatin1String(c.Reply), port), EElFTPSUnacceptedReplyError);
        return;
    }
    TElSimpleFTPSClient::ParseEpsvReply(QLatin1String(c.Reply), port);
    EXPECT_EQ(port, c.Port);
}

// The character after the opening parenthesis is the delimiter, so "!!!21!" is as good as bars.
// Here the parentheses are required, and 70000 is refused as it exceeds 65535.
INSTANTIATE_TEST_SUITE_P(Table, EpsvReplies,
                         testing::Values(TEpsv{"229 Entering Extended Passive Mode (|||6446|)", 6446},
                                         TEpsv{"229 Entering Extended Passive Mode (|2|::1|6446|)", 6446},
                                         TEpsv{"229 Entering Extended Passive Mode (!!!21!)", 21},
                                         TEpsv{"229 Entering Extended Passive Mode |||6446|", 0},
                                         TEpsv{"229 (|||70000|)", 0}, TEpsv{"229 (|||0|)", 0},
                                         TEpsv{"229 (|||x|)", 0}, TEpsv{"229 (||)", 0}));

// IPv4 gives the comma form, with 5001 split into 19 and 137 (19 * 256 + 137). IPv6 gives the form
// with bars, where 2 is the address family. The port comes from the second argument; the addresses
// themselves are made with port 0.
TEST(PortArgument, Ipv4AndIpv6)
{
    net::TAddress v4, v6;
    ASSERT_TRUE(net::TAddress::FromIp("10.0.0.2", 0, v4));
    ASSERT_TRUE(net::TAddress::FromIp("::1", 0, v6));
    EXPECT_EQ(TElSimpleFTPSClient::PortArgument(v4, 5001), QStringLiteral("10,0,0,2,19,137"));
    EXPECT_EQ(TElSimpleFTPSClient::PortArgument(v6, 5001), QStringLiteral("|2|::1|5001|"));
}

}  // namespace
