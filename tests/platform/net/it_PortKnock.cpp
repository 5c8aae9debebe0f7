// Port knocking against knockd on the loopback interface: the guarded port
// opens only after the right sequence and closes after the close sequence.
#include "NetError.h"
#include "PeerScript.h"
#include "PortKnock.h"
#include "support_EchoTarget.h"

#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace net;

namespace {

bool Reachable(int port)
{
    TSocket s;
    TAddress a;
    TAddress::FromIp("127.0.0.1", port, a);
    try {
        s.Connect({a}, nullptr, TDeadline::After(5000));
        return ReadSome(s, 6, 5000) == "hello\n";
    } catch (const ENetError&) {
        return false;
    }
}

// The guard opens a little after knockd saw the sequence: wait for it with a deadline.
bool ReachableWithin(int port, int ms)
{
    const TDeadline d = TDeadline::After(ms);
    while (!d.Expired())
        if (Reachable(port)) return true;
    return false;
}

std::vector<TKnock> Parse(const QString& text)
{
    std::vector<TKnock> k;
    EXPECT_TRUE(ParseKnockSequence(text.toStdString(), k)) << text.toStdString();
    return k;
}

TEST(PortKnockKnockd, SequenceOpensThePortAndTheCloseSequenceShutsIt)
{
    TEchoTarget target;
    TPeerScript knockd(QStringLiteral("knockd_peer.py"), {QStringLiteral("--target"), QString::number(target.Port())});
    ASSERT_TRUE(knockd.Started()) << knockd.Error().toStdString();
    const int guarded = knockd.Port();
    EXPECT_FALSE(Reachable(guarded));

    SendKnocks(Parse(knockd.ReadyValue(QStringLiteral("open"))), "127.0.0.1", false, {}, 500,
               TDeadline::After(10000));
    EXPECT_TRUE(ReachableWithin(guarded, 10000));

    SendKnocks(Parse(knockd.ReadyValue(QStringLiteral("close"))), "127.0.0.1", false, {}, 500,
               TDeadline::After(10000));
    const TDeadline d = TDeadline::After(10000);
    bool closed = false;
    while (!d.Expired() && !(closed = !Reachable(guarded))) {
    }
    EXPECT_TRUE(closed);
}

TEST(PortKnockKnockd, SequenceOutOfOrderKeepsThePortShut)
{
    TEchoTarget target;
    TPeerScript knockd(QStringLiteral("knockd_peer.py"), {QStringLiteral("--target"), QString::number(target.Port())});
    ASSERT_TRUE(knockd.Started()) << knockd.Error().toStdString();
    std::vector<TKnock> seq = Parse(knockd.ReadyValue(QStringLiteral("open")));
    std::swap(seq.front(), seq.back());
    SendKnocks(seq, "127.0.0.1", false, {}, 500, TDeadline::After(10000));
    // Then the right one: only this one may open it, so the wrong one left it shut until now.
    EXPECT_FALSE(Reachable(knockd.Port()));
}

TEST(PortKnockParse, ItemsAndProtocols)
{
    std::vector<TKnock> k;
    ASSERT_TRUE(ParseKnockSequence("7000, 8000:udp ,9000:TCP", k));
    EXPECT_EQ(k, (std::vector<TKnock>{{7000, false}, {8000, true}, {9000, false}}));
    ASSERT_TRUE(ParseKnockSequence("", k));
    EXPECT_TRUE(k.empty());
    for (const char* bad : {"80:icmp", "x", "7000,,8000", "70000", "0", "7000:", "12a:udp", "7000,"}) {
        std::string error;
        EXPECT_FALSE(ParseKnockSequence(bad, k, &error)) << bad;
        EXPECT_TRUE(k.empty()) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// A loopback datagram port that tells where its one datagram came from.
class TUdpSink {
public:
    TUdpSink()
    {
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(FFd, reinterpret_cast<sockaddr*>(&a), len);
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
    }
    ~TUdpSink() { ::close(FFd); }
    int Port() const { return FPort; }
    // The sender's address of the next datagram; empty when none came in time.
    std::string From(int ms)
    {
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return {};
        char b[16];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (::recvfrom(FFd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&a), &len) != 1) return "size";
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        return text;
    }

private:
    int FFd = -1;
    int FPort = 0;
};

// A UDP knock with a proxy set: a SOCKS 5 proxy relays it (it arrives from
// the proxy's outgoing address), SOCKS 4 and a web tunnel cannot carry it,
// so it goes straight; a TCP knock of the same sequence still goes through.
TEST(PortKnockProxy, UdpKnocksGoThroughSocks5AndStraightPastStreamProxies)
{
    struct {
        const char* Kind;
        TProxyKind Proxy;
        bool RemoteResolve;
        const char* From;
    } cases[] = {{"socks", TProxyKind::Socks5, false, "127.0.0.2"},
                 {"socks", TProxyKind::Socks5, true, "127.0.0.2"},
                 {"socks", TProxyKind::Socks4, false, "127.0.0.1"},
                 {"http", TProxyKind::HttpConnect, false, "127.0.0.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Kind) + " " + std::to_string(int(c.Proxy)) + (c.RemoteResolve ? " remote" : ""));
        TPeerScript proxy(QStringLiteral("proxy_peer.py"), {QStringLiteral("--kind"), QLatin1String(c.Kind),
                                                            QStringLiteral("--external"), QStringLiteral("127.0.0.2")});
        ASSERT_TRUE(proxy.Started()) << proxy.Error().toStdString();
        TProxySettings p;
        p.Kind = c.Proxy;
        p.Host = "127.0.0.1";
        p.Port = proxy.Port();
        p.RemoteResolve = c.RemoteResolve;
        TUdpSink sink;
        TEchoTarget tcp;
        ASSERT_NO_THROW(SendKnocks({{sink.Port(), true}, {tcp.Port(), false}}, c.RemoteResolve ? "localhost" : "127.0.0.1",
                                   false, p, 2000, TDeadline::After(10000)));
        EXPECT_EQ(sink.From(5000), c.From);
        const TDeadline d = TDeadline::After(5000);
        while (tcp.Accepted() == 0 && !d.Expired()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(tcp.Accepted(), 1);
    }
}

}  // namespace
