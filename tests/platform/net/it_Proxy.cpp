// Connections through real proxies on loopback: dante (SOCKS 4, 4a, 5 with
// and without login) and tinyproxy (HTTP CONNECT with and without Basic).
#include "NetError.h"
#include "PeerScript.h"
#include "Proxy.h"
#include "support_EchoTarget.h"

#include <gtest/gtest.h>

using namespace net;

namespace {

const char* kUser = "cxproxy";
const char* kPassword = "pr0xy-pass";

// PeerKind picks the proxy that the peer script runs, Kind the protocol the client speaks to it,
// so the two have to fit together, as do Login and a "-login" peer. Name becomes the suffix of the
// test's name, so it must be unique in the suite and hold only letters, digits or underscores.
struct TCase {
    const char* Name;
    const char* PeerKind;
    TProxyKind Kind;
    bool Login;
    bool RemoteResolve;
    const char* TargetHost;
};

class ProxyThrough : public ::testing::TestWithParam<TCase> {};

// Reads just Kind, Login and RemoteResolve of the case, which is why the fault tests can pass
// empty strings for the rest. The login has its own switch for each protocol: Socks5 sets
// SocksLogin, HttpConnect sets TunnelAuth to Basic. A Socks4 case with Login would get the user
// and password but neither switch.
TProxySettings Settings(const TCase& c, int port)
{
    TProxySettings p;
    p.Kind = c.Kind;
    p.Host = "127.0.0.1";
    p.Port = port;
    p.RemoteResolve = c.RemoteResolve;
    if (c.Login) {
        p.User = kUser;
        p.Password = kPassword;
        p.SocksLogin = c.Kind == TProxyKind::Socks5;
        if (c.Kind == TProxyKind::HttpConnect) p.TunnelAuth = TTunnelAuth::Basic;
    }
    return p;
}

TEST_P(ProxyThrough, ReachesTheTargetAndCarriesBytesBothWays)
{
    const TCase& c = GetParam();
    TPeerScript peer(QStringLiteral("proxy_peer.py"), {QStringLiteral("--kind"), QString::fromLatin1(c.PeerKind)});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TEchoTarget target;
    // The proxy is reached at peer.Port(), while the target's host and port go into the request
    // made to it. The deadline of 20 seconds is for this call; the reads below have their own.
    TSocket s = ConnectThrough(Settings(c, peer.Port()), c.TargetHost, target.Port(), false, TDeadline::After(20000));
    // The greeting is the target's first bytes: nothing of it may be lost
    // to the proxy's reply.
    EXPECT_EQ(ReadSome(s, 6), "hello\n");
    // The target echoes these 6 bytes, so reading them back proves both directions. The greeting
    // had to be read first, or its bytes would come in front of the echo.
    WriteAll(s, "ping\r\n");
    EXPECT_EQ(ReadSome(s, 6), "ping\r\n");
}

// Socks5ByName is the one case that pairs RemoteResolve with a name, "localhost", so that the
// proxy is given a name to look up; the others hand over a numeric address.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ProxyThrough,
    ::testing::Values(TCase{"Socks4", "socks", TProxyKind::Socks4, false, false, "127.0.0.1"},
                      TCase{"Socks5", "socks", TProxyKind::Socks5, false, false, "127.0.0.1"},
                      TCase{"Socks5ByName", "socks", TProxyKind::Socks5, false, true, "localhost"},
                      TCase{"Socks5Login", "socks-login", TProxyKind::Socks5, true, false, "127.0.0.1"},
                      TCase{"HttpConnect", "http", TProxyKind::HttpConnect, false, false, "127.0.0.1"},
                      TCase{"HttpConnectBasic", "http-login", TProxyKind::HttpConnect, true, false, "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ProxyFaults, WrongSocks5PasswordIsAnAuthErrorThatDoesNotShowThePassword)
{
    TPeerScript peer(QStringLiteral("proxy_peer.py"), {QStringLiteral("--kind"), QStringLiteral("socks-login")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TEchoTarget target;
    // Start from a full login and then replace the password alone, so a refusal can only come from
    // the password.
    TProxySettings p = Settings({"", "", TProxyKind::Socks5, true, false, ""}, peer.Port());
    p.Password = "wrong-secret";
    try {
        ConnectThrough(p, "127.0.0.1", target.Port(), false, TDeadline::After(20000));
        FAIL() << "connected with a wrong password";
    } catch (const ENetError& e) {
        EXPECT_EQ(e.Code(), kErrProxyAuth) << e.what();
        EXPECT_EQ(std::string(e.what()).find("wrong-secret"), std::string::npos);
    }
    // The target counts the connections it accepts, so zero shows that the proxy did not dial it
    // for a client it had refused.
    EXPECT_EQ(target.Accepted(), 0);
}

TEST(ProxyFaults, Socks5WithoutLoginAtALoginProxyIsRefused)
{
    TPeerScript peer(QStringLiteral("proxy_peer.py"), {QStringLiteral("--kind"), QStringLiteral("socks-login")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TEchoTarget target;
    // Login is false here, so SocksLogin is left as the settings have it by default and no user or
    // password is filled in, though the peer asks for them.
    TProxySettings p = Settings({"", "", TProxyKind::Socks5, false, false, ""}, peer.Port());
    EXPECT_THROW(ConnectThrough(p, "127.0.0.1", target.Port(), false, TDeadline::After(20000)), ENetError);
    EXPECT_EQ(target.Accepted(), 0);
}

TEST(ProxyFaults, HttpProxyRefusalCarriesItsStatusLineAndNoPassword)
{
    TPeerScript peer(QStringLiteral("proxy_peer.py"), {QStringLiteral("--kind"), QStringLiteral("http-login")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TEchoTarget target;
    TProxySettings p = Settings({"", "", TProxyKind::HttpConnect, true, false, ""}, peer.Port());
    p.Password = "wrong-secret";
    try {
        ConnectThrough(p, "127.0.0.1", target.Port(), false, TDeadline::After(20000));
        FAIL() << "tunnel opened with a wrong password";
    } catch (const ENetError& e) {
        EXPECT_EQ(e.Code(), kErrProxyAuth) << e.what();
        // The message has to quote the proxy's status line; matching only "HTTP/1." leaves the
        // minor version open. The next check keeps the password out of the same text.
        EXPECT_NE(std::string(e.what()).find("HTTP/1."), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("wrong-secret"), std::string::npos);
    }
}

// The proxy's answer goes to whoever asked for it: the head of an opened
// tunnel (nothing of the target's bytes), the head and page of a refusal.
TEST(ProxyFaults, TheTunnelsAnswerIsHandedOnWithTheBodyOfARefusal)
{
    TPeerScript peer(QStringLiteral("proxy_peer.py"), {QStringLiteral("--kind"), QStringLiteral("http-login")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TEchoTarget target;
    TProxySettings p = Settings({"", "", TProxyKind::HttpConnect, true, false, ""}, peer.Port());
    int calls = 0;
    std::string headers, body;
    // The callback holds references to calls, headers and body, so these must outlive both
    // attempts below. A later answer overwrites the earlier one, so the opened tunnel is checked
    // before the refusal is provoked.
    p.OnTunnelReply = [&](const std::string& h, const std::string& b) {
        ++calls;
        headers = h;
        body = b;
    };
    {
        // The inner block ends this socket's life before the second attempt. Reading the greeting
        // here shows that the target's first bytes stayed in the stream rather than ending up in
        // the callback's body.
        TSocket s = ConnectThrough(p, "127.0.0.1", target.Port(), false, TDeadline::After(20000));
        EXPECT_EQ(ReadSome(s, 6), "hello\n");
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(headers.compare(0, 7, "HTTP/1."), 0) << headers;
    EXPECT_NE(headers.find(" 200"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("\r\n\r\n"), std::string::npos) << "the head without its empty line";
    EXPECT_TRUE(body.empty()) << body;

    p.Password = "wrong-secret";
    EXPECT_THROW(ConnectThrough(p, "127.0.0.1", target.Port(), false, TDeadline::After(20000)), ENetError);
    // The count went from 1 to 2: the refusal was handed to the callback once as well, although
    // ConnectThrough threw.
    EXPECT_EQ(calls, 2);
    // tinyproxy says 401 where others say 407.
    const std::string status = headers.substr(0, headers.find("\r\n"));
    // The spaces around the codes keep digits elsewhere in the line from matching, as a bare "401"
    // could.
    EXPECT_TRUE(status.find(" 401 ") != std::string::npos || status.find(" 407 ") != std::string::npos) << status;
    EXPECT_NE(body.find("<"), std::string::npos) << "the proxy's page: " << body;
}

TEST(ProxyFaults, HeaderWithALineBreakIsRefusedBeforeAnythingIsSent)
{
    TProxySettings p;
    p.Kind = TProxyKind::HttpConnect;
    p.Host = "127.0.0.1";
    TEchoTarget proxyStandIn;  // never gets a request line
    p.Port = proxyStandIn.Port();
    // The one string would become two header lines in the request, since the CRLF in its middle
    // ends the first.
    p.TunnelHeaders = {"X-A: 1\r\nX-Injected: 2"};
    try {
        ConnectThrough(p, "127.0.0.1", 1, false, TDeadline::After(5000));
        FAIL() << "sent";
    } catch (const ENetError& e) {
        EXPECT_EQ(e.Code(), kErrInvalidArgument) << e.what();
    }
}

}  // namespace
