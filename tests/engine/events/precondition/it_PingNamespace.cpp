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

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
        // A host name in a ping list is skipped, not pinged.
        EXPECT_EQ(lines.Count("Check Ping Result: OK"), 2);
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

namespace {

quint16 Sum(const unsigned char* p, size_t n)
{
    quint32 s = 0;
    for (size_t i = 0; i + 1 < n; i += 2) s += quint32(p[i] << 8 | p[i + 1]);
    if (n & 1) s += quint32(p[n - 1] << 8);
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return quint16(~s);
}

void PutSum(std::vector<unsigned char>& icmp)
{
    icmp[2] = icmp[3] = 0;
    const quint16 s = Sum(icmp.data(), icmp.size());
    icmp[2] = static_cast<unsigned char>(s >> 8);
    icmp[3] = static_cast<unsigned char>(s);
}

// Another process on the machine, as root: it sees each echo request to
// 127.0.0.1 on its own raw socket and answers it as told, while the
// kernel itself ignores echoes. Made on a thread inside the namespace.
class TForger {
public:
    enum class TMode { Unreachable, ForeignReplies, ReplyWithOptions };
    // The socket is open before the first ping goes out.
    explicit TForger(TMode mode)
        : FMode(mode), FFd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)), FThread([this] { Loop(); })
    {
        EXPECT_GE(FFd, 0);
    }
    ~TForger()
    {
        FStop = true;
        FThread.join();
        if (FFd >= 0) ::close(FFd);
    }
    std::atomic<int> Answered{0};

private:
    void SendIcmp(std::vector<unsigned char> icmp, const char* from)
    {
        PutSum(icmp);
        const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &a.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::sendto(fd, icmp.data(), icmp.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::close(fd);
    }

    // An echo reply behind an IP header that carries options.
    void SendWithOptions(std::vector<unsigned char> icmp)
    {
        PutSum(icmp);
        std::vector<unsigned char> packet(24, 0);
        packet[0] = 0x46;
        packet[8] = 64;
        packet[9] = IPPROTO_ICMP;
        ::inet_pton(AF_INET, "127.0.0.1", &packet[12]);
        ::inet_pton(AF_INET, "127.0.0.1", &packet[16]);
        packet[20] = packet[21] = packet[22] = 1;  // NOP NOP NOP EOL
        packet.insert(packet.end(), icmp.begin(), icmp.end());
        const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::close(fd);
    }

    void Loop()
    {
        const int fd = FFd;
        if (fd < 0) return;
        while (!FStop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            unsigned char buf[2048];
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got < 28) continue;
            const size_t ihl = size_t(buf[0] & 0x0F) * 4;
            if (size_t(got) < ihl + 8 || buf[ihl] != 8) continue;  // echo requests only
            const std::vector<unsigned char> request(buf, buf + got);
            std::vector<unsigned char> reply(buf + ihl, buf + got);
            reply[0] = 0;
            switch (FMode) {
            case TMode::Unreachable: {
                std::vector<unsigned char> error = {3, 1, 0, 0, 0, 0, 0, 0};
                error.insert(error.end(), request.begin(), request.begin() + long(ihl) + 8);
                SendIcmp(error, "127.0.0.1");
                break;
            }
            case TMode::ForeignReplies: {
                std::vector<unsigned char> otherSequence = reply, otherIdent = reply;
                otherSequence[7] ^= 1;
                otherIdent[5] ^= 1;
                SendIcmp(otherSequence, "127.0.0.1");
                SendIcmp(otherIdent, "127.0.0.1");
                SendIcmp(reply, "127.0.0.2");
                break;
            }
            case TMode::ReplyWithOptions: SendWithOptions(reply); break;
            }
            ++Answered;
        }
    }

    TMode FMode;
    int FFd;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

}  // namespace

// Errors come back as errors: on a raw socket as a packet, on a datagram
// socket only through its error queue.
TEST(PingNamespace, UnreachableReportedOnBothSocketKinds)
{
    TPrivateNet net({"--ping-group", kOpenRange, "--ignore-echo"});
    NAMESPACE_OR_SKIP(net);
    net.Run([] {
        TForger forger(TForger::TMode::Unreachable);
        for (const TIcmpSocketKind kind : {TIcmpSocketKind::Datagram, TIcmpSocketKind::Raw}) {
            int status = -1;
            EXPECT_EQ(SendIcmpEcho(Ip("127.0.0.1"), 20000, kind, status), kPingNoAnswer) << int(kind);
            EXPECT_EQ(IcmpStatusName(status), "IP_DEST_HOST_UNREACHABLE") << int(kind);
        }
    });
}

// Replies to others (another sequence, another identifier, another source)
// are not ours: the ping waits on to its deadline.
TEST(PingNamespace, OtherRepliesAreIgnored)
{
    TPrivateNet net({"--ping-group", kOpenRange, "--ignore-echo"});
    NAMESPACE_OR_SKIP(net);
    net.Run([] {
        TForger forger(TForger::TMode::ForeignReplies);
        for (const TIcmpSocketKind kind : {TIcmpSocketKind::Datagram, TIcmpSocketKind::Raw}) {
            const int before = forger.Answered.load();
            int status = -1;
            EXPECT_EQ(SendIcmpEcho(Ip("127.0.0.1"), 5000, kind, status), kPingNoAnswer) << int(kind);
            EXPECT_EQ(IcmpStatusName(status), "IP_REQ_TIMED_OUT") << int(kind);
            EXPECT_GT(forger.Answered.load(), before) << "the forged replies came too late to show anything";
        }
    });
}

// A reply whose IP header carries options is found behind them.
TEST(PingNamespace, ReplyBehindIpOptions)
{
    TPrivateNet net({"--ping-group", kOpenRange, "--ignore-echo"});
    NAMESPACE_OR_SKIP(net);
    net.Run([] {
        TForger forger(TForger::TMode::ReplyWithOptions);
        for (const TIcmpSocketKind kind : {TIcmpSocketKind::Datagram, TIcmpSocketKind::Raw}) {
            int status = -1;
            EXPECT_GE(SendIcmpEcho(Ip("127.0.0.1"), 20000, kind, status, 32), 0) << int(kind);
            EXPECT_EQ(IcmpStatusName(status), "OK") << int(kind);
        }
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
