// FTP sessions through real SOCKS 5 (dante, with and without login) and
// HTTP CONNECT (tinyproxy) proxies, and after a port knock at knockd, with
// proftpd as the server; the proxy and knock settings come from the stored
// knock object with its scrambled passwords.
#include "FtpsClient.h"
#include "KnockKnock.h"
#include "PeerScript.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

namespace {

// Sets up a plain FTP session with the login the test server expects. Call it before Open, and
// change single settings only after it, since it overwrites the timeouts and the address.
void Configure(TElSimpleFTPSClient& c, int port)
{
    c.SetAddress(QStringLiteral("127.0.0.1"));
    c.Port = port;
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = false;
    // In passive mode the client opens the data connection as well as the control one, so both can
    // be sent through a proxy. In active mode the server would connect back instead.
    c.PassiveMode = true;
    c.SetSocketTimeout(15000);
    c.TransferTimeout = 15000;
}

// Runs one whole session from Open to Close, so the proxy, knock and log handlers must already be
// set on the client. The name list is compared for equality, so a.bin has to be the only file in
// the server's home.
void ListAndFetch(TElSimpleFTPSClient& c, const QByteArray& expected)
{
    c.Open();
    c.Login();
    QStringList names;
    c.GetNameList(names);
    EXPECT_EQ(names, QStringList{QStringLiteral("a.bin")});
    QByteArray got;
    c.Receive(QStringLiteral("a.bin"), [&](const char* p, size_t n) { got.append(p, qsizetype(n)); });
    EXPECT_EQ(got, expected);
    c.Close(false);
}

struct TCase {
    const char* Name;
    const char* PeerKind;
    // Goes unchanged into SocksVersion, 1 in the Socks5 cases and 0 in the Socks4 one. A negative
    // value selects the web tunnel branch instead.
    int Socks;  // -1 web tunnel
    bool Login;
};

class FtpsNetProxy : public testing::TestWithParam<TCase> {};

TEST_P(FtpsNetProxy, ControlAndPassiveDataGoThroughTheProxy)
{
    const TCase& pc = GetParam();
    TFtpPeer server(TFtpPeer::TKind::Proftpd, QStringLiteral("none"));
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    const QByteArray data = TestBytes(300000, 7);
    server.PutFile(QStringLiteral("a.bin"), data);
    TPeerScript proxy(QStringLiteral("proxy_peer.py"), {QStringLiteral("--kind"), QLatin1String(pc.PeerKind)});
    ASSERT_TRUE(proxy.Started()) << proxy.Error().toStdString();

    TdmKnockKnock k;
    if (pc.Socks >= 0) {
        k.UseSocks = true;
        k.SocksHost = QStringLiteral("127.0.0.1");
        k.SocksPort = proxy.Port();
        k.SocksVersion = pc.Socks;
        k.SocksAuthentication = pc.Login ? 1 : 0;
        k.SocksUserCode = QStringLiteral("cxproxy");
        ASSERT_TRUE(k.SetEncSocksPassword(QStringLiteral("pr0xy-pass")));
        // The setter takes the plain password, but the field must hold something else, because the
        // field is what gets stored.
        EXPECT_NE(k.SocksPassword, QStringLiteral("pr0xy-pass"));
    } else {
        k.UseWebTunneling = true;
        k.WebTunnelAddress = QStringLiteral("127.0.0.1");
        k.WebTunnelPort = proxy.Port();
        k.WebTunnelAuthentication = pc.Login ? 1 : 0;
        k.WebTunnelUserId = QStringLiteral("cxproxy");
        ASSERT_TRUE(k.SetEncWebTunnelPassword(QStringLiteral("pr0xy-pass")));
    }
    TElSimpleFTPSClient c;
    Configure(c, server.Port());
    // Proxy() is taken once all fields of k are filled in, and before ListAndFetch opens the
    // connection.
    c.NetProxy = k.Proxy();
    QStringList log;
    c.OnLog = [&](int, const QString& s) { log << s; };
    ListAndFetch(c, data);
    // The log covers the whole session, including the proxy login, so a password written at any
    // step would show up here.
    EXPECT_FALSE(log.join(QLatin1Char('\n')).contains(QLatin1String("pr0xy-pass")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FtpsNetProxy,
                         testing::Values(TCase{"Socks5", "socks", 1, false},
                                         TCase{"Socks5Login", "socks-login", 1, true},
                                         TCase{"Socks4", "socks", 0, false},
                                         TCase{"HttpConnect", "http", -1, false},
                                         TCase{"HttpConnectBasic", "http-login", -1, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Tells whether the FTP server answers behind the port. A successful connect is not enough, as the
// guard itself may accept; one received byte is. An FTP server speaks first, so nothing has to be
// sent. A time-out, an end of stream or a network error all count as not reachable.
bool Reachable(int port)
{
    net::TAddress a;
    net::TAddress::FromIp("127.0.0.1", port, a);
    net::TSocket s;
    try {
        s.Connect({a}, nullptr, net::TDeadline::After(3000));
        char b;
        // The guard relays: a closed guard resets, an open one brings the banner.
        return s.WaitReadable(5000) && s.Recv(&b, 1) == 1;
    } catch (const net::ENetError&) {
        return false;
    }
}

TEST(FtpsPortKnock, ConnectsOnlyAfterTheKnockAndClosesThePortAfterwards)
{
    TFtpPeer server(TFtpPeer::TKind::Proftpd, QStringLiteral("none"));
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    const QByteArray data = TestBytes(5000, 3);
    server.PutFile(QStringLiteral("a.bin"), data);
    TPeerScript knockd(QStringLiteral("knockd_peer.py"), {QStringLiteral("--target"), QString::number(server.Port())});
    ASSERT_TRUE(knockd.Started()) << knockd.Error().toStdString();

    // Without the knock the guarded port is shut.
    {
        TElSimpleFTPSClient c;
        Configure(c, knockd.Port());
        // Replaces the 15 seconds from Configure, so it has to follow that call; the failure
        // expected here then does not hold up the test.
        c.SetSocketTimeout(3000);
        EXPECT_THROW(c.Open(), EElFTPSError);
    }

    TdmKnockKnock k;
    // Both sequences come from the running peer, so the test and knockd cannot disagree about the
    // ports.
    k.BeforeConnectRules = knockd.ReadyValue(QStringLiteral("open"));
    k.AfterDisconnectRules = knockd.ReadyValue(QStringLiteral("close"));
    // Declared before the client because the handler below keeps a reference to it and runs on
    // disconnect too; the client is destroyed first.
    TPortKnock knock;
    ASSERT_TRUE(k.AssignSetup(knock));
    TElSimpleFTPSClient c;
    // Passive data goes straight to proftpd: only the control port is guarded.
    Configure(c, knockd.Port());
    c.OnPortKnock = [&](bool before, const std::string& host, const net::TDeadline& d) {
        if (before) knock.KnockBefore(host, d);
        else knock.KnockAfter(host, d);
        // knockd runs its command a moment after the last knock: wait for
        // the port's state with a deadline before going on.
        const net::TDeadline until = net::TDeadline::After(10000);
        // Before connecting this waits until the port opens, after disconnecting until it shuts.
        // If ten seconds pass without that, the handler just returns, and the connect or the final
        // check reports it.
        while (!until.Expired() && Reachable(knockd.Port()) != before) {
        }
    };
    ListAndFetch(c, data);
    EXPECT_FALSE(Reachable(knockd.Port()));
}

TEST(FtpsPortKnock, InvalidSequenceIsRefusedByAssignSetup)
{
    TdmKnockKnock k;
    TPortKnock knock;
    // One known entry, so that a refused rule that cleared or partly filled the list would be
    // noticed.
    knock.BeforeConnect = {{1234, false}};
    // An unknown protocol, a port that is no number, and an empty entry after a trailing comma.
    for (const char* bad : {"80:icmp", "7000,x", "7000:udp,"}) {
        k.BeforeConnectRules = QString::fromLatin1(bad);
        EXPECT_FALSE(k.AssignSetup(knock)) << bad;
        EXPECT_EQ(knock.BeforeConnect.size(), 1u) << bad;  // left as it was
    }
    // An entry without a suffix means TCP, and the suffix is read without regard to case. The flag
    // in the expected list is true for UDP.
    k.BeforeConnectRules = QStringLiteral("7000,8000:udp,9000:TCP");
    // Numbers outside the known choices do not make AssignSetup fail: version 2 is taken as SOCKS
    // 5, and tunnel authentication 4 as none.
    k.SocksVersion = 2;
    k.UseSocks = true;
    k.WebTunnelAuthentication = 4;
    ASSERT_TRUE(k.AssignSetup(knock));
    EXPECT_EQ(knock.BeforeConnect, (std::vector<net::TKnock>{{7000, false}, {8000, true}, {9000, false}}));
    EXPECT_EQ(knock.Proxy.Kind, net::TProxyKind::Socks5);
    k.UseSocks = false;
    k.UseWebTunneling = true;
    EXPECT_EQ(k.Proxy().TunnelAuth, net::TTunnelAuth::None);
}

}  // namespace
