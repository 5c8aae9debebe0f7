// The socket layer on loopback: errors keep their FTP-level codes and every
// wait ends at its deadline.
#include "Address.h"
#include "NetError.h"
#include "Socket.h"
#include "Tls.h"

#include <gtest/gtest.h>

#include <chrono>

#include <unistd.h>

using namespace net;

namespace {

// Port 0 lets the system pick a free port, which the tests read back through LocalAddress(), so
// runs side by side do not collide.
TAddress Loopback(int port = 0)
{
    TAddress a;
    TAddress::FromIp("127.0.0.1", port, a);
    return a;
}

TEST(NetSocket, RefusedConnectionGives10061)
{
    // Listening and closing again yields a port number that was free a moment ago, so the connect
    // meets a refusal and not a silent wait.
    TSocket l;
    l.Listen(Loopback(), 0, 0);
    const int port = l.LocalAddress().Port();
    l.Close();  // nobody listens there now
    TSocket s;
    try {
        s.Connect({Loopback(port)}, nullptr, TDeadline::After(5000));
        FAIL() << "connected";
    } catch (const ENetError& e) {
        EXPECT_EQ(e.Code(), kErrConnectionRefused);
    }
}

TEST(NetSocket, SilentPeerReadTimesOutWith10060)
{
    TSocket l;
    l.Listen(Loopback(), 0, 0);
    TSocket s;
    ASSERT_TRUE(s.Connect({l.LocalAddress()}, nullptr, TDeadline::After(5000)));
    TAddress peer;
    bool timedOut = false;
    // The accepted socket is kept open and silent to the end of the test. Were it closed, the read
    // would see the end of the stream instead of running into its deadline.
    TSocket server = l.Accept(TDeadline::After(5000), peer, timedOut);
    ASSERT_TRUE(server.Valid());
    TStream stream(std::move(s));
    char buf[16];
    const auto t0 = std::chrono::steady_clock::now();
    try {
        stream.Read(buf, sizeof buf, TDeadline::After(300));
        FAIL() << "read returned";
    } catch (const ENetError& e) {
        EXPECT_EQ(e.Code(), kErrTimedOut);
    }
    // The read has 300 ms; the bound of 10 seconds is loose so that a slow machine does not fail
    // the test.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(NetSocket, WritingToAClosedPeerRaisesInsteadOfSigpipe)
{
    TSocket l;
    l.Listen(Loopback(), 0, 0);
    TSocket s;
    ASSERT_TRUE(s.Connect({l.LocalAddress()}, nullptr, TDeadline::After(5000)));
    TAddress peer;
    bool timedOut = false;
    TSocket server = l.Accept(TDeadline::After(5000), peer, timedOut);
    server.Close();
    TStream stream(std::move(s));
    // The first writes may succeed, because the kernel buffers them before the peer's reset comes
    // back. Up to 1000 blocks of 65536 bytes give the error time to show.
    std::string block(1 << 16, 'x');
    EXPECT_THROW(
        {
            for (int i = 0; i < 1000; ++i) stream.WriteAll(block.data(), block.size(), TDeadline::After(5000));
        },
        ENetError);
}

// A connection waiting to be accepted is taken even when the watched socket
// has news at the same moment and its watch would end the wait: an FTP
// server may send a whole file and its final reply before the client looks.
TEST(NetSocket, AReadySocketStandsWhenTheWatchedOneHasNews)
{
    TSocket l;
    l.Listen(Loopback(), 0, 0);
    TSocket client;
    ASSERT_TRUE(client.Connect({Loopback(l.LocalAddress().Port())}, nullptr, TDeadline::After(5000)));
    int news[2];
    ASSERT_EQ(::pipe(news), 0);
    // Nobody reads this byte, so the pipe stays readable through both Accept calls.
    ASSERT_EQ(::write(news[1], "x", 1), 1);
    int asked = 0;
    // Returning true tells the wait to end, so a valid socket from the first Accept means that the
    // waiting connection took precedence.
    const TWatch watch{news[0], [&] {
                           ++asked;
                           return true;
                       }};
    TAddress peer;
    bool timedOut = false;
    TSocket server = l.Accept(TDeadline::After(5000), peer, timedOut, &watch);
    EXPECT_TRUE(server.Valid()) << "the watch's news won over the waiting connection";
    EXPECT_FALSE(timedOut);
    // With nothing to accept the news ends the wait.
    TSocket none = l.Accept(TDeadline::After(5000), peer, timedOut, &watch);
    EXPECT_FALSE(none.Valid());
    // At least one, not exactly one: the first Accept is free to ask the watch or not.
    EXPECT_GE(asked, 1);
    ::close(news[0]);
    ::close(news[1]);
}

TEST(NetResolve, NamesAndNumbers)
{
    EXPECT_EQ(Resolve("127.0.0.1", 21, false, TDeadline::After(5000)).front().Ip(), "127.0.0.1");
    EXPECT_FALSE(Resolve("localhost", 21, false, TDeadline::After(10000)).empty());
    try {
        Resolve("no-such-host.invalid", 21, false, TDeadline::After(10000));
        FAIL() << "resolved";
    } catch (const ENetError& e) {
        // The "invalid" top-level domain is reserved and never resolves, but how the failure looks
        // depends on the machine's resolver, so three codes are accepted.
        EXPECT_TRUE(e.Code() == kErrHostNotFound || e.Code() == kErrTryAgain || e.Code() == kErrTimedOut) << e.Code();
    }
}

TEST(NetAddress, LoopbackLinkLocalAndSameHost)
{
    TAddress a, b, c, m;
    ASSERT_TRUE(TAddress::FromIp("127.0.0.5", 1, a));
    ASSERT_TRUE(TAddress::FromIp("169.254.3.4", 1, b));
    ASSERT_TRUE(TAddress::FromIp("fe80::1", 1, c));
    // An IPv4 address in its IPv6-mapped form must count as the same host as the plain one; the
    // ports 1 and 2 differ to show that they play no part.
    ASSERT_TRUE(TAddress::FromIp("::ffff:127.0.0.5", 2, m));
    EXPECT_TRUE(a.IsLoopback());
    EXPECT_TRUE(b.IsLinkLocal());
    EXPECT_TRUE(c.IsLinkLocal());
    EXPECT_TRUE(a.SameHost(m));
    EXPECT_FALSE(a.SameHost(b));
}

TEST(NetError, ErrnoMapsToSocketCodes)
{
    // The numbers are written out instead of the kErr names, so a changed constant would be
    // noticed here.
    EXPECT_EQ(ErrorCodeFromErrno(ETIMEDOUT), 10060);
    EXPECT_EQ(ErrorCodeFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(ErrorCodeFromErrno(ECONNRESET), 10054);
}

}  // namespace
