// Port knocking against knockd on the loopback interface: the guarded port
// opens only after the right sequence and closes after the close sequence.
#include "NetError.h"
#include "PeerScript.h"
#include "PortKnock.h"
#include "support_EchoTarget.h"

#include <gtest/gtest.h>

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

TEST(PortKnockParse, UdpKnockRefusesToBypassAProxy)
{
    TProxySettings p;
    p.Kind = TProxyKind::Socks5;
    p.Host = "127.0.0.1";
    p.Port = 1;
    EXPECT_THROW(SendKnocks({{7000, true}}, "127.0.0.1", false, p, 200, TDeadline::After(2000)), ENetError);
}

}  // namespace
