// The SFTP module's way to the server: knocks (to the knock host, over the
// knock's own IP version and proxy, and again after the session), and the
// proxy it takes when both SOCKS and the web tunnel are on. Real sshd,
// knockd, dante and tinyproxy on loopback.

#include "support_SftpPeer.h"

#include "Address.h"
#include "NetError.h"
#include "PeerScript.h"
#include "SftpModule.h"
#include "Socket.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

// A module that logs in with the test user's key at 127.0.0.1:port, whose
// host key the store holds under that port.
void Configure(TDmSFTP& m, const TSftpPeer& peer, int port, const QString& store)
{
    m.Address = QStringLiteral("127.0.0.1");
    m.Port = port;
    m.Username = peer.User();
    m.PrivateKey = peer.ClientKey();
    m.AuthTypes = 0;
    m.SocketTimeout = 20000;
    m.CommandTimeout = 20000;
    QString line = peer.KnownHostsLine();
    line.replace(QStringLiteral("]:%1 ").arg(peer.Port()), QStringLiteral("]:%1 ").arg(port));
    TSftpPeer::WriteKnownHosts(store, {line});
    SetSftpKnownHostsFile(store);
}

// A port that counts the TCP knocks it gets.
class TKnockPort {
public:
    explicit TKnockPort(const char* ip)
    {
        net::TAddress a;
        net::TAddress::FromIp(ip, 0, a);
        FListener.Listen(a, 0, 0);
    }
    int Port() const { return FListener.LocalAddress().Port(); }
    // Whether a knock came within ms.
    bool Knocked(int ms)
    {
        net::TAddress peer;
        bool timedOut = false;
        return FListener.Accept(net::TDeadline::After(ms), peer, timedOut, nullptr, 100).Valid();
    }

private:
    net::TSocket FListener;
};

// Whether the guarded port relays to the server: its greeting comes at once.
bool Open(int port)
{
    net::TAddress a;
    net::TAddress::FromIp("127.0.0.1", port, a);
    net::TSocket s;
    try {
        s.Connect({a}, nullptr, net::TDeadline::After(3000));
        char b[8];
        return s.WaitReadable(1000) && s.Recv(b, 4) > 0;
    } catch (const net::ENetError&) {
        return false;
    }
}

class SftpKnock : public TSftpPeerTest {};

}  // namespace

// The knocks go to the knock host (the server's own when empty), over IPv6
// when the knock says so whatever the session uses; the after-disconnect
// sequence follows the session's end, not before.
TEST_F(SftpKnock, KnocksGoToTheKnockHostBeforeAndAfterTheSession)
{
    struct {
        const char* Address;
        bool UseIPv6;
        const char* ListenOn;
    } cases[] = {{"", false, "127.0.0.1"}, {"127.0.0.2", false, "127.0.0.2"}, {"::1", true, "::1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ListenOn);
        TKnockPort before(c.ListenOn), after(c.ListenOn);
        TDmSFTP m;
        Configure(m, peer, peer.Port(), store);
        m.UsePortKnock = true;
        m.KnockKnock()->Address = QLatin1String(c.Address);
        m.KnockKnock()->UseIPv6 = c.UseIPv6;
        m.KnockKnock()->BeforeConnectRules = QString::number(before.Port());
        m.KnockKnock()->AfterDisconnectRules = QString::number(after.Port()) + QStringLiteral(":tcp");
        QString error;
        ASSERT_TRUE(m.CheckSFTPConnected(error)) << error.toStdString();
        EXPECT_TRUE(before.Knocked(3000));
        EXPECT_FALSE(after.Knocked(200)) << "the session is still open";
        m.DisconnectSFTP();
        EXPECT_TRUE(after.Knocked(3000));
        EXPECT_FALSE(before.Knocked(200));
    }
}

// knockd guards the server's port: the open sequence (TCP, UDP, TCP) sent
// through a SOCKS 5 proxy opens it, the close sequence after the session
// shuts it again. The gate holds a connection that comes before knockd has
// acted on the last knock.
TEST_F(SftpKnock, KnocksThroughSocksOpenTheGuardedServerAndCloseItAfterwards)
{
    TPeerScript knockd(QStringLiteral("knockd_peer.py"), {QStringLiteral("--target"), QString::number(peer.Port()), QStringLiteral("--hold")});
    ASSERT_TRUE(knockd.Started()) << knockd.Error().toStdString();
    TPeerScript proxy(QStringLiteral("proxy_peer.py"), {QStringLiteral("--kind"), QStringLiteral("socks")});
    ASSERT_TRUE(proxy.Started()) << proxy.Error().toStdString();
    ASSERT_FALSE(Open(knockd.Port()));

    TDmSFTP m;
    Configure(m, peer, knockd.Port(), store);
    m.UsePortKnock = true;
    TdmKnockKnock& k = *m.KnockKnock();
    k.BeforeConnectRules = knockd.ReadyValue(QStringLiteral("open"));
    k.AfterDisconnectRules = knockd.ReadyValue(QStringLiteral("close"));
    ASSERT_TRUE(k.BeforeConnectRules.contains(QStringLiteral(":udp")));
    k.UseSocks = true;
    k.SocksHost = QStringLiteral("127.0.0.1");
    k.SocksPort = proxy.Port();
    QString error;
    ASSERT_TRUE(m.CheckSFTPConnected(error)) << error.toStdString();
    EXPECT_FALSE(m.Client.List(QStringLiteral(".")).empty());
    m.DisconnectSFTP();
    const net::TDeadline d = net::TDeadline::After(10000);
    bool closed = false;
    while (!d.Expired() && !(closed = !Open(knockd.Port()))) {
    }
    EXPECT_TRUE(closed);
}

// With both SOCKS and the web tunnel on, the session takes the tunnel: the
// SOCKS settings name a port that never answers.
TEST_F(SftpKnock, BothProxiesOnTakesTheWebTunnel)
{
    TPeerScript proxy(QStringLiteral("proxy_peer.py"), {QStringLiteral("--kind"), QStringLiteral("http")});
    ASSERT_TRUE(proxy.Started()) << proxy.Error().toStdString();
    TKnockPort nothing("127.0.0.1");
    TDmSFTP m;
    Configure(m, peer, peer.Port(), store);
    m.UseSocks = true;
    m.SocksHost = QStringLiteral("127.0.0.1");
    m.SocksPort = nothing.Port();
    m.UseWebTunneling = true;
    m.WebTunnelAddress = QStringLiteral("127.0.0.1");
    m.WebTunnelPort = proxy.Port();
    QString error;
    EXPECT_TRUE(m.CheckSFTPConnected(error)) << error.toStdString();
    EXPECT_FALSE(nothing.Knocked(200)) << "the SOCKS settings were used";
    m.DisconnectSFTP();
}
