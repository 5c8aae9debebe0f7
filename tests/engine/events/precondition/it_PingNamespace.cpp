// Pings against the kernel's own echo on loopback, in a private network
// namespace per case (tests/peers/netns_peer.py): raw sockets as root,
// datagram sockets where net.ipv4.ping_group_range admits the group, as
// root and as an unprivileged user, "not permitted" where nothing is
// allowed, and time-outs where the kernel ignores echo requests. iputils
// ping run in the same namespace says what the target really does.
#include "DmPrecondition.h"
#include "UnitPing.h"
#include "support_Precondition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

constexpr const char* kOpenRange = "0 2147483647";
constexpr uid_t kNobody = 65534;

net::TAddress Ip(const char* text)
{
    net::TAddress a;
    EXPECT_TRUE(net::TAddress::FromIp(text, 0, a)) << text;
    return a;
}

#define NAMESPACE_OR_SKIP(net)                                                                              \
    do {                                                                                                    \
        const QString problem = (net).Problem();                                                            \
        if (!problem.isEmpty() && (net).Refused())                                                          \
            GTEST_SKIP() << "no private network namespace here: " << problem.toStdString();                 \
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();                                            \
    } while (0)

bool InChild(const char* role)
{
    const char* v = std::getenv("CX_PING_CHILD");
    return v && QByteArray(v) == role;
}

}  // namespace

TEST(PingNamespace, RawSocketsAsRoot)
{
    TPrivateNet net({});
    NAMESPACE_OR_SKIP(net);
    EXPECT_EQ(net.Command({"ping", "-c1", "-W1", "127.0.0.1"}), 0);
    net.Run([] {
        for (const char* target : {"127.0.0.1", "127.0.0.9", "::1"}) {
            int status = -1;
            EXPECT_GE(SendIcmpEcho(Ip(target), 5000, TIcmpSocketKind::Raw, status, 32), 0) << target;
            EXPECT_EQ(IcmpStatusName(status), "OK") << target;
        }
        // Root's group is outside the default range: the datagram socket is refused ...
        int status = 0;
        EXPECT_EQ(PingHost("127.0.0.1", 1000, status), kPingFailed);
        EXPECT_EQ(IcmpStatusName(status), "ICMP_NOT_PERMITTED");
        // ... and the test falls back on the raw one.
        TDmPrecondition m;
        TLines lines;
        m.OnLog = [&](int, const QString& text) { lines.Add(text); };
        m.SetIncludePing("127.0.0.1; ::1");
        QString error;
        EXPECT_TRUE(m.CheckIncludePing(error)) << error.toStdString();
        EXPECT_EQ(lines.Count("Check Ping using Raw Socket Result: True"), 2);
    });
}

TEST(PingNamespace, DatagramSocketsWithThePingGroupRange)
{
    TPrivateNet net({"--ping-group", kOpenRange});
    NAMESPACE_OR_SKIP(net);
    net.Run([] {
        for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost", " 127.0.0.1 "}) {
            int status = -1;
            EXPECT_GE(PingHost(host, 1000, status), 0) << host;
            EXPECT_EQ(IcmpStatusName(status), "OK") << host;
            EXPECT_EQ(LastPingStatusName(), "OK") << host;
        }
        TDmPrecondition m;
        TLines lines;
        m.OnLog = [&](int, const QString& text) { lines.Add(text); };
        m.SetIncludePing("127.0.0.1;::1;localhost");
        QString error;
        EXPECT_TRUE(m.CheckIncludePing(error)) << error.toStdString();
        EXPECT_EQ(lines.Count("Check Ping Result: OK"), 3);
        // Every address answers, so the "must not answer" test stops the rule.
        m.SetIncludePingFail("127.0.0.1;::1");
        EXPECT_TRUE(m.CheckIncludePingFail(error));
        EXPECT_TRUE(error.isEmpty());
    });
}

TEST(PingNamespace, TimeOutWhenTheKernelIgnoresEchoes)
{
    TPrivateNet net({"--ping-group", kOpenRange, "--ignore-echo"});
    NAMESPACE_OR_SKIP(net);
    EXPECT_EQ(net.Command({"ping", "-c1", "-W1", "127.0.0.1"}), 1);
    net.Run([] {
        for (const char* target : {"127.0.0.1", "::1"}) {
            for (const TIcmpSocketKind kind : {TIcmpSocketKind::Datagram, TIcmpSocketKind::Raw}) {
                int status = -1;
                EXPECT_EQ(SendIcmpEcho(Ip(target), 300, kind, status), kPingNoAnswer) << target;
                EXPECT_EQ(IcmpStatusName(status), "IP_REQ_TIMED_OUT") << target;
            }
        }
        // A host that is down lets a "must not answer" rule run, and fails "must answer".
        TDmPrecondition m;
        m.SetIncludePing("127.0.0.1");
        m.SetIncludePingFail("127.0.0.1");
        QString error;
        EXPECT_FALSE(m.CheckIncludePing(error));
        EXPECT_FALSE(m.CheckIncludePingFail(error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    });
}

// The stop of the rule ends a ping's wait at once, not at its deadline.
TEST(PingNamespace, StopEndsTheWait)
{
    TPrivateNet net({"--ping-group", kOpenRange, "--ignore-echo"});
    NAMESPACE_OR_SKIP(net);
    net.Run([] {
        TProcessStop stop;
        std::thread stopper([&] { stop.Stop(); });
        int status = -1;
        EXPECT_EQ(SendIcmpEcho(Ip("127.0.0.1"), 60000, TIcmpSocketKind::Datagram, status, 0, &stop), kPingNoAnswer);
        stopper.join();
        EXPECT_EQ(IcmpStatusName(status), "WSAEINTR");
    });
}

TEST(PingNamespace, UnprivilegedUserWithThePingGroupRange)
{
    TPrivateNet net({"--ping-group", kOpenRange});
    NAMESPACE_OR_SKIP(net);
    QString output;
    const int code = net.RunTestAsUser("PingNamespaceChild.*", kNobody, {"CX_PING_CHILD=datagram"}, &output);
    ASSERT_GE(code, 0) << "setpriv or nsenter did not run: " << output.toStdString();
    EXPECT_TRUE(output.contains("CHILD-RAN datagram")) << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString();
}

TEST(PingNamespace, UnprivilegedUserWithoutAnyRightIsNotPermitted)
{
    TPrivateNet net({});
    NAMESPACE_OR_SKIP(net);
    QString output;
    const int code = net.RunTestAsUser("PingNamespaceChild.*", kNobody, {"CX_PING_CHILD=refused"}, &output);
    ASSERT_GE(code, 0) << "setpriv or nsenter did not run: " << output.toStdString();
    EXPECT_TRUE(output.contains("CHILD-RAN refused")) << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString();
}

// Run by the two tests above inside the namespace as uid 65534.
TEST(PingNamespaceChild, DatagramAnswers)
{
    if (!InChild("datagram")) GTEST_SKIP() << "runs inside PingNamespace.UnprivilegedUserWithThePingGroupRange";
    printf("CHILD-RAN datagram\n");
    ASSERT_NE(::geteuid(), 0u);
    for (const char* host : {"127.0.0.1", "::1"}) {
        int status = -1;
        EXPECT_GE(PingHost(host, 1000, status), 0) << host;
        EXPECT_EQ(IcmpStatusName(status), "OK") << host;
        EXPECT_EQ(SendIcmpEcho(Ip(host), 1000, TIcmpSocketKind::Raw, status), kPingFailed) << host;
        EXPECT_EQ(IcmpStatusName(status), "ICMP_NOT_PERMITTED") << host;
    }
    TDmPrecondition m;
    m.SetIncludePing("127.0.0.1;::1");
    QString error;
    EXPECT_TRUE(m.CheckIncludePing(error)) << error.toStdString();
}

TEST(PingNamespaceChild, NothingIsPermitted)
{
    if (!InChild("refused")) GTEST_SKIP() << "runs inside PingNamespace.UnprivilegedUserWithoutAnyRightIsNotPermitted";
    printf("CHILD-RAN refused\n");
    ASSERT_NE(::geteuid(), 0u);
    int status = -1;
    EXPECT_EQ(PingHost("127.0.0.1", 1000, status), kPingFailed);
    EXPECT_EQ(IcmpStatusName(status), "ICMP_NOT_PERMITTED");
    // Neither test may read that as a host that is down.
    TDmPrecondition m;
    m.SetIncludePing("127.0.0.1");
    m.SetIncludePingFail("::1");
    QString error, errorFail;
    EXPECT_FALSE(m.CheckIncludePing(error));
    EXPECT_FALSE(m.CheckIncludePingFail(errorFail));
    EXPECT_EQ(error, PingNotPermittedText());
    EXPECT_EQ(errorFail, PingNotPermittedText());
}
