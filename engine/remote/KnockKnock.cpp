/*
 * Turns the stored proxy and port-knock settings into the plain forms the network layer takes.
 * Passwords stay scrambled in the fields and are unscrambled only while a proxy description is
 * built, tested or asked for. Proxy() cannot report an unreadable password, so AssignSetup tests
 * the one it needs first. It fills a local setup that replaces the caller's only when each step
 * has succeeded.
 */
#include "KnockKnock.h"

#include "Cipher.h"
#include "ScrambledSetting.h"

namespace {

// Unlike the getters, this tells an unreadable password from an empty one: an empty stored value
// succeeds with empty plain text and is not decoded at all.
bool Unscramble(const QString& stored, QString& plain)
{
    bool ok = true;
    plain = stored.isEmpty() ? QString() : DecodePassword(stored, ScramblerKey(), &ok);
    return ok;
}

}  // namespace

TConnectionProxy::TConnectionProxy() = default;

TConnectionProxy::~TConnectionProxy() = default;

QString TConnectionProxy::GetDecSocksPassword() const
{
    return UnscrambledSetting(SocksPassword);
}

bool TConnectionProxy::SetEncSocksPassword(const QString& plain, QString* error)
{
    return ScrambleSetting(plain, SocksPassword, error);
}

QString TConnectionProxy::GetDecWebTunnelPassword() const
{
    return UnscrambledSetting(WebTunnelPassword);
}

bool TConnectionProxy::SetEncWebTunnelPassword(const QString& plain, QString* error)
{
    return ScrambleSetting(plain, WebTunnelPassword, error);
}

TConnectionKnock::TConnectionKnock(QObject* owner) : FKnockKnock(new TdmKnockKnock(owner))
{
    FKnockKnock->setObjectName(QStringLiteral("KnockKnock"));
}

TdmKnockKnock::TdmKnockKnock(QObject* parent) : TPersistent(parent) {}

net::TProxySettings TConnectionProxy::Proxy() const
{
    net::TProxySettings p;
    if (UseSocks) {
        p.Kind = SocksVersion == 0 ? net::TProxyKind::Socks4 : net::TProxyKind::Socks5;
        p.Host = SocksHost.trimmed().toStdString();
        p.Port = SocksPort;
        p.User = SocksUserCode.toStdString();
        // SOCKS 4 has no password login, so the setting counts only with SOCKS 5. With
        // SocksVersion 0 and SocksAuthentication 1 the user code is still passed on, but no
        // password.
        p.SocksLogin = SocksAuthentication == 1 && p.Kind == net::TProxyKind::Socks5;
        if (p.SocksLogin) p.Password = GetDecSocksPassword().toStdString();
        p.RemoteResolve = SocksUseResolveAddres;
        p.ProxyIPv6 = SocksUseIPv6;
    } else if (UseWebTunneling) {
        p.Kind = net::TProxyKind::HttpConnect;
        p.Host = WebTunnelAddress.trimmed().toStdString();
        p.Port = WebTunnelPort;
        switch (WebTunnelAuthentication) {
        case 1: p.TunnelAuth = net::TTunnelAuth::Basic; break;
        case 2: p.TunnelAuth = net::TTunnelAuth::Digest; break;
        case 3: p.TunnelAuth = net::TTunnelAuth::Ntlm; break;
        default: p.TunnelAuth = net::TTunnelAuth::None; break;
        }
        if (p.TunnelAuth != net::TTunnelAuth::None) {
            p.User = WebTunnelUserId.toStdString();
            p.Password = GetDecWebTunnelPassword().toStdString();
        }
        for (int i = 0; i < FHeaders->Count(); ++i) p.TunnelHeaders.push_back((*FHeaders)[i].toStdString());
    }
    return p;
}

bool TdmKnockKnock::AssignSetup(TPortKnock& knock) const
{
    TPortKnock k;
    if (!net::ParseKnockSequence(BeforeConnectRules.toStdString(), k.BeforeConnect)) return false;
    if (!net::ParseKnockSequence(AfterDisconnectRules.toStdString(), k.AfterDisconnect)) return false;
    QString plain;
    if (UseSocks && SocksAuthentication == 1 && !Unscramble(SocksPassword, plain)) return false;
    // SOCKS wins when both are on, as in Proxy(), so the tunnel's password matters only without
    // it. It is tested whatever WebTunnelAuthentication says.
    if (!UseSocks && UseWebTunneling && !Unscramble(WebTunnelPassword, plain)) return false;
    k.Address = Address.trimmed().toStdString();
    k.UseIPv6 = UseIPv6;
    k.Proxy = Proxy();
    // PerKnockMs is not among the stored settings, so the caller's value is carried over before
    // the whole component is replaced.
    k.PerKnockMs = knock.PerKnockMs;
    knock = std::move(k);
    return true;
}
