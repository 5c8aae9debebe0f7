// The mail module's proxy and port-knock settings against real peers: SOCKS
// (dante) and HTTP CONNECT (tinyproxy) proxies in front of the SMTP server,
// and knockd guarding its port.

#include "Address.h"
#include "DmSMTP.h"
#include "MailPeer.h"
#include "PeerScript.h"
#include "Socket.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>

namespace {

// Fills the module's own settings and turns the common setup off, as it would otherwise take
// precedence when present. The caller must still run AssignSMTPSetup, which carries address and
// port to the client; the spool folder is set on the client directly.
void Configure(TDmSMTP& m, int port, const QString& spool)
{
    m.UseCommonSetup = false;
    m.Address = QStringLiteral("127.0.0.1");
    m.Port = port;
    m.EHLODomain = QStringLiteral("client.test");
    m.ElSMTP.SpoolFolder = spool;
    m.MailData()->From = QStringLiteral("robot@corventax.test");
    m.MailData()->Too = QStringLiteral("desk@x.test");
    m.MailData()->Subject = QStringLiteral("%SFN");
    m.MailData()->Attachment = true;
    // A mail whose file can't be attached then counts as failed instead of going out without it.
    m.RequireAttachment = true;
}

// The shown name is the part of the path after the last slash, and the size is read from disk, so
// the file must exist before the call.
bool Send(TDmSMTP& m, const QString& path, QString& info)
{
    return m.SendSMTPMsg(QStringLiteral("Test "), true, QStringLiteral("Rule"), m.MailData(),
                         path.section(QLatin1Char('/'), -1), QString(), QString(), QString(), QString(),
                         QFile(path).size(), QDateTime::currentDateTime(), path, path, QString(), 0, nullptr,
                         QString(), info);
}

// One proxy case. Socks goes into SocksVersion as it stands, 1 for SOCKS5 and 0 for SOCKS4. Login
// turns on proxy authentication and the second half of the test with a wrong password.
struct TCase {
    const char* Name;
    const char* PeerKind;
    int Socks;  // -1: web tunnel
    bool Login;
};

class MailProxy : public testing::TestWithParam<TCase> {};

}  // namespace

TEST_P(MailProxy, TheSessionGoesThroughTheProxy)
{
    const TCase& pc = GetParam();
    TMailPeer server;
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TPeerScript proxy(QStringLiteral("proxy_peer.py"),
                      {QStringLiteral("--kind"), QLatin1String(pc.PeerKind)});
    ASSERT_TRUE(proxy.Started()) << proxy.Error().toStdString();
    TTempDir t;
    TDmSMTP m;
    Configure(m, server.Port(), t.Path());
    if (pc.Socks >= 0) {
        m.UseSocks = true;
        m.SocksHost = QStringLiteral("127.0.0.1");
        m.SocksPort = proxy.Port();
        m.SocksVersion = pc.Socks;
        m.SocksAuthentication = pc.Login ? 1 : 0;
        // Set in the cases without login too; SocksAuthentication is what differs between them.
        m.SocksUserCode = QStringLiteral("cxproxy");
        ASSERT_TRUE(m.SetEncSocksPassword(QStringLiteral("pr0xy-pass")));
    } else {
        m.UseWebTunneling = true;
        m.WebTunnelAddress = QStringLiteral("127.0.0.1");
        m.WebTunnelPort = proxy.Port();
        m.WebTunnelAuthentication = pc.Login ? 1 : 0;
        m.WebTunnelUserId = QStringLiteral("cxproxy");
        ASSERT_TRUE(m.SetEncWebTunnelPassword(QStringLiteral("pr0xy-pass")));
    }
    // Brings the proxy settings to the client, so it has to follow them and be repeated after a
    // change.
    ASSERT_TRUE(m.AssignSMTPSetup());
    const QByteArray data = TestBytes(40000, 4);
    const QString path = t.Write("via-proxy.bin", data);
    QString info;
    ASSERT_TRUE(Send(m, path, info)) << info.toStdString();
    const auto mails = server.Parsed();
    ASSERT_EQ(mails.size(), 1);
    // Compared as hex, since the peer reports attachment bytes that way in its JSON.
    EXPECT_EQ(mails[0].value("attachments").toArray().at(0).toObject().value("hex").toString().toLatin1(),
              data.toHex());

    // A wrong proxy password fails the mail with the proxy's answer, never its text.
    if (pc.Login) {
        if (pc.Socks >= 0)
            ASSERT_TRUE(m.SetEncSocksPassword(QStringLiteral("wrong")));
        else
            ASSERT_TRUE(m.SetEncWebTunnelPassword(QStringLiteral("wrong")));
        // Without this second call the client would go on with the password from the first send.
        ASSERT_TRUE(m.AssignSMTPSetup());
        EXPECT_FALSE(Send(m, path, info));
        EXPECT_FALSE(info.isEmpty());
        EXPECT_FALSE(info.contains(QStringLiteral("wrong"))) << info.toStdString();
        // Still the one envelope of the first mail: the refused session never got as far as the
        // server.
        EXPECT_EQ(server.Envelopes().size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MailProxy,
                         testing::Values(TCase{"Socks5", "socks", 1, false},
                                         TCase{"Socks5Login", "socks-login", 1, true},
                                         TCase{"Socks4", "socks", 0, false},
                                         TCase{"HttpConnect", "http", -1, false},
                                         TCase{"HttpConnectBasic", "http-login", -1, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

namespace {

// Tells whether the SMTP server answers behind the guarded port. A successful connect is not
// enough, because the guard accepts even when closed, so one byte of the greeting must arrive.
// Time running out, a closed connection and a network error all give false.
bool Reachable(int port)
{
    net::TAddress a;
    net::TAddress::FromIp("127.0.0.1", port, a);
    net::TSocket s;
    try {
        s.Connect({a}, nullptr, net::TDeadline::After(3000));
        char b;
        // The guard relays: a closed guard resets, an open one brings the greeting.
        return s.WaitReadable(5000) && s.Recv(&b, 1) == 1;
    } catch (const net::ENetError&) {
        return false;
    }
}

}  // namespace

TEST(MailPortKnock, SendsOnlyAfterTheKnockAndClosesThePortAfterwards)
{
    TMailPeer server;
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TPeerScript knockd(QStringLiteral("knockd_peer.py"),
                       {QStringLiteral("--target"), QString::number(server.Port())});
    ASSERT_TRUE(knockd.Started()) << knockd.Error().toStdString();
    TTempDir t;
    const QString path = t.Write("knocked.txt", "behind the knock");

    {
        // Without knocking the guarded port stays shut.
        TDmSMTP m;
        // The module talks to the guard's port, not to the server's own, here and below.
        Configure(m, knockd.Port(), t.Path());
        ASSERT_TRUE(m.AssignSMTPSetup());
        QString info;
        EXPECT_FALSE(Send(m, path, info));
    }

    TDmSMTP m;
    Configure(m, knockd.Port(), t.Path());
    m.UsePortKnock = true;
    // The peer supplies both knock rules once it is ready, so they fit the ports it listens on.
    m.KnockKnock()->BeforeConnectRules = knockd.ReadyValue(QStringLiteral("open"));
    m.KnockKnock()->AfterDisconnectRules = knockd.ReadyValue(QStringLiteral("close"));
    ASSERT_TRUE(m.AssignSMTPSetup());
    ASSERT_TRUE(bool(m.ElSMTP.OnPortKnock));
    // knockd runs its command a moment after the last knock: wait for the
    // port's state with a deadline before going on.
    auto knock = m.ElSMTP.OnPortKnock;
    // before is true for the knock ahead of the connection and false for the one after it. The
    // wanted state is therefore equal to before: wait until reachable after opening, until
    // unreachable after closing.
    m.ElSMTP.OnPortKnock = [&](bool before, const std::string& host, const net::TDeadline& d) {
        knock(before, host, d);
        const net::TDeadline until = net::TDeadline::After(10000);
        // The body is empty because Reachable itself does the waiting. After ten seconds the loop
        // gives up without an error, and the checks below show the failure.
        while (!until.Expired() && Reachable(knockd.Port()) != before) {
        }
    };
    QString info;
    ASSERT_TRUE(Send(m, path, info)) << info.toStdString();
    // The closing knock runs inside Send, so the port must be shut again by the time Send has
    // returned.
    EXPECT_FALSE(Reachable(knockd.Port()));
    // The probes also connect to the server, but they send no mail and so don't add to this count.
    ASSERT_EQ(server.Parsed().size(), 1);
}
