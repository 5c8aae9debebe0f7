/*
 * Turns the stored settings of the two mailbox modules into protocol clients and opens and closes
 * their sessions. An Assign method drops the old client, decodes the secrets and builds a new
 * client without connecting; the reason of a failure stays in FInitError. The Connect and
 * Disconnect methods go through the connector base to DoConnect and DoDisconnect, and DoConnect
 * assigns by itself when nothing was assigned yet. The client works on values copied during
 * Assign, so a changed setting such as the host or password takes effect only after another
 * Assign.
 */
#include "MailboxModules.h"

#include "Cipher.h"

#include <algorithm>

namespace {

// An empty stored value means no password and succeeds without decoding; false is left for a value
// that doesn't decode.
bool Unscramble(const QString& stored, QString& plain)
{
    bool ok = true;
    plain = stored.isEmpty() ? QString() : DecodePassword(stored, ScramblerKey(), &ok);
    return ok;
}

QString Plain(const QString& stored)
{
    QString p;
    return Unscramble(stored, p) ? p : QString();
}

bool Scramble(const QString& plain, QString& stored, QString* error)
{
    bool ok = true;
    const QString s = EncodePassword(plain, ScramblerKey(), &ok, error);
    if (ok) stored = s;
    return ok;
}

// The proxy of the POP3 settings: SOCKS before the web tunnel when both are on.
bool ProxyOf(const TDmPOP3& m, net::TProxySettings& p, QString& error)
{
    // Starts from defaults, so with both switches off the caller gets settings without a proxy,
    // and nothing of an earlier one remains.
    p = net::TProxySettings();
    QString password;
    if (m.UseSocks) {
        p.Kind = m.SocksVersion == 0 ? net::TProxyKind::Socks4 : net::TProxyKind::Socks5;
        p.Host = m.SocksHost.trimmed().toStdString();
        p.Port = m.SocksPort;
        p.User = m.SocksUserCode.toStdString();
        // SOCKS4 has no password login, so the stored authentication choice counts only for
        // version 5, and a bad SOCKS password can't fail a SOCKS4 setup.
        p.SocksLogin = m.SocksAuthentication == 1 && p.Kind == net::TProxyKind::Socks5;
        if (p.SocksLogin) {
            if (!Unscramble(m.SocksPassword, password)) {
                error = QStringLiteral("The SOCKS password cannot be read");
                return false;
            }
            p.Password = password.toStdString();
        }
        p.RemoteResolve = m.SocksUseResolveAddres;
        p.ProxyIPv6 = m.SocksUseIPv6;
    } else if (m.UseWebTunneling) {
        p.Kind = net::TProxyKind::HttpConnect;
        p.Host = m.WebTunnelAddress.trimmed().toStdString();
        p.Port = m.WebTunnelPort;
        switch (m.WebTunnelAuthentication) {
            case 1: p.TunnelAuth = net::TTunnelAuth::Basic; break;
            case 2: p.TunnelAuth = net::TTunnelAuth::Digest; break;
            case 3: p.TunnelAuth = net::TTunnelAuth::Ntlm; break;
            default: p.TunnelAuth = net::TTunnelAuth::None; break;
        }
        // The tunnel password is decoded only when a login method is chosen; with an unknown
        // method number a damaged password does no harm.
        if (p.TunnelAuth != net::TTunnelAuth::None) {
            if (!Unscramble(m.WebTunnelPassword, password)) {
                error = QStringLiteral("The web tunnel password cannot be read");
                return false;
            }
            p.User = m.WebTunnelUserId.toStdString();
            p.Password = password.toStdString();
        }
        for (const QString& h : m.WebTunnelRequestHeaders()->ToQStringList()) p.TunnelHeaders.push_back(h.toStdString());
    }
    return true;
}

}  // namespace

// The parameter is unnamed because the stored index no longer has a say. 0x0303 is the protocol
// number of TLS 1.2.
net::TTlsSettings MailboxTlsSettings(int)
{
    net::TTlsSettings s;
    s.MinVersion = 0x0303;
    s.MaxVersion = 0;
    return s;
}

// --- POP3 ---

TDmPOP3::TDmPOP3(QObject* parent) : TPersistent(parent), TMailServerLogin(110, 3), TConnectionKnock(this)
{
    setObjectName(QStringLiteral("DmPOP3"));
}

TDmPOP3::~TDmPOP3()
{
    // The disconnect has to happen in this destructor: once a base destructor runs, the
    // DoDisconnect override and FClient are gone.
    QString ignored;
    DisconnectPOP3(ignored);
}

// Clears the old client, knock sequence and error first, so a failure leaves no client that could
// connect with outdated settings. The client is built last, after the steps that can fail.
bool TDmPOP3::AssignPOP3(QString& error)
{
    error.clear();
    FClient.reset();
    FPortKnock.reset();
    FInitError.clear();
    auto fail = [this, &error](const QString& text) {
        // The text goes to the caller and into FInitError, which DoConnect reports later.
        FInitError = error = text;
        return false;
    };
    // Another value leaves the TLS use as it was (none, before any).
    if (SSLMode >= 0 && SSLMode <= 3) FTlsModeInUse = SSLMode;
    net::TPop3Client::TSettings s;
    s.Host = Address.trimmed().toStdString();
    s.Port = Port;
    s.User = Username.toStdString();
    QString password;
    if (!Unscramble(Password, password)) return fail(QStringLiteral("The password cannot be read"));
    s.Password = password.toStdString();
    s.TlsMode = FTlsModeInUse;
    s.Tls = MailboxTlsSettings(SSLVersions);
    s.TimeoutMs = SocketTimeout > 0 ? SocketTimeout : 60000;
    // Stored in KiB per second.
    s.InBytesPerSecond = int64_t(std::max(0, IncomingSpeedLimit)) * 1024;
    s.OutBytesPerSecond = int64_t(std::max(0, OutgoingSpeedLimit)) * 1024;
    s.AllowIPv6 = UseIPv6;
    QString proxyError;
    if (!ProxyOf(*this, s.Proxy, proxyError)) return fail(proxyError);
    if (UsePortKnock) {
        auto knock = std::make_unique<TPortKnock>();
        // The sequence is checked on a local object and moved into the member only when valid, so
        // FPortKnock is either empty or usable.
        if (!FKnockKnock->AssignSetup(*knock)) return fail(QStringLiteral("The port knock settings are invalid"));
        FPortKnock = std::move(knock);
    }
    FClient = std::make_unique<net::TPop3Client>(s);
    // Capturing this is sound because the module owns the client, which therefore can't outlive
    // it.
    FClient->OnTrace = [this](const std::string& line) {
        AddCtrlInfo(QString::fromStdString(line), UseCtrlInfo);
    };
    // Errors of the TLS layer are told whatever UseCtrlInfo says.
    FClient->SetTlsAlerts([this](int code, bool fatal, bool remote) { AddTlsAlert(QString(), code, fatal, remote, true); });
    return true;
}

// Reports failure by throwing. Without a client it runs AssignPOP3 once; if an earlier assignment
// failed, that error is thrown again without another try, until AssignPOP3 is called anew.
void TDmPOP3::DoConnect()
{
    if (!FClient) {
        QString error;
        if (FInitError.isEmpty() && !AssignPOP3(error)) throw std::runtime_error(error.toStdString());
        if (!FInitError.isEmpty()) throw std::runtime_error(FInitError.toStdString());
    }
    if (FClient->Connected()) return;
    // The knock comes right before the connect, since it is meant to open the port, and is skipped
    // when a session already stands.
    if (FPortKnock) FPortKnock->KnockBefore(Address.trimmed().toStdString(), net::TDeadline::After(60000));
    FClient->Connect();
}

bool TDmPOP3::DoDisconnect()
{
    // Reset first, so a disconnect without an open session can't pass on the answer of an earlier
    // QUIT.
    QuitTaken = false;
    if (FClient && FClient->Connected()) {
        QuitTaken = FClient->Quit();
        // The closing knock follows the QUIT, as it may shut the port the session runs on; it is
        // sent whether or not QUIT was accepted.
        if (FPortKnock) FPortKnock->KnockAfter(Address.trimmed().toStdString(), net::TDeadline::After(60000));
    }
    return !FClient || !FClient->Connected();
}

// Cleans up a failed attempt through DisconnectPOP3. If that fails too, its text replaces the
// connect error and keeps its own prefix, so the result never carries both.
bool TDmPOP3::ConnectPOP3(QString& ResultStr)
{
    if (Connect(ResultStr) && FClient && FClient->Connected()) return true;
    QString text;
    if (!DisconnectPOP3(text) && !text.isEmpty()) ResultStr = text;
    // A failure always says what went wrong.
    if (ResultStr.isEmpty()) ResultStr = QStringLiteral("ConnectPOP3 Exception: the connection failed");
    else if (!ResultStr.startsWith(QLatin1String("DisconnectPop3"))) ResultStr = QStringLiteral("ConnectPOP3 Exception: ") + ResultStr;
    return false;
}

bool TDmPOP3::DisconnectPOP3(QString& ResultStr)
{
    const bool ok = Disconnect(ResultStr);
    if (!ResultStr.isEmpty()) ResultStr = QStringLiteral("DisconnectPop3 Exception: ") + ResultStr;
    return ok;
}

// --- IMAP4 ---

QString IMAP4StatusPrefix(net::TImap4Client::TStatus status)
{
    using S = net::TImap4Client::TStatus;
    // Without a default branch a compiler can warn about a status that was added to the enum but
    // not here; the return below covers values outside it.
    switch (status) {
        case S::Resolving:
            return QStringLiteral("Status Resolving, ");
        case S::Connecting:
            return QStringLiteral("Status Connecting, ");
        case S::Connected:
            return QStringLiteral("Status Connected, ");
        case S::Disconnecting:
            return QStringLiteral("Status Disconnecting, ");
        case S::Disconnected:
            return QStringLiteral("Status Disconnected, ");
        case S::Text:
            return QStringLiteral("Status Text, ");
    }
    return QStringLiteral("Status, ");
}

// 143 is the standard port of IMAP4.
TDmIMAP4::TDmIMAP4(QObject* parent) : TPersistent(parent), TMailServerLogin(143, 3) { setObjectName(QStringLiteral("DmIMAP4")); }

TDmIMAP4::~TDmIMAP4()
{
    // As for POP3, the logout must come while the override and the client still exist.
    QString ignored;
    DisconnectIMAP4(ignored);
}

// Follows the same order as AssignPOP3: old client away, secrets decoded, new client last. There
// is no proxy or port knock here, and the timeout is fixed at 60 seconds.
bool TDmIMAP4::AssignIMAP4(QString& error)
{
    error.clear();
    FClient.reset();
    FInitError.clear();
    auto fail = [this, &error](const QString& text) {
        FInitError = error = text;
        return false;
    };
    // 0 and below: plain; 1..3 as the table; above 3 once attached TLS
    // without using it, which is a plain session.
    const int mode = SSLMode <= 0 || SSLMode > 3 ? 0 : SSLMode;
    net::TImap4Client::TSettings s;
    s.Host = Address.trimmed().toStdString();
    s.Port = Port;
    s.User = Username.toStdString();
    QString password;
    if (!Unscramble(Password, password)) return fail(QStringLiteral("The password cannot be read"));
    s.Password = password.toStdString();
    s.TlsMode = mode;
    s.Tls = MailboxTlsSettings(SSLVersions);
    s.Sasl = AuthType == 1;
    s.TimeoutMs = 60000;
    FClient = std::make_unique<net::TImap4Client>(s);
    FClient->OnTrace = [this](const std::string& line) {
        AddCtrlInfo(QStringLiteral("Status Text, ") + QString::fromStdString(line), UseCtrlInfo);
    };
    // With a TLS mode the session's steps come from the TLS handler.
    const QString handler = SSLMode > 0 ? QStringLiteral("SSL ") : QString();
    FClient->OnStatus = [this, handler](net::TImap4Client::TStatus status, const std::string& text) {
        AddCtrlInfo(handler + IMAP4StatusPrefix(status) + QString::fromStdString(text), UseCtrlInfo);
    };
    FClient->SetTlsInfo([this](const std::string& line) {
        AddCtrlInfo(QStringLiteral("SSL Status Info, ") + QString::fromStdString(line), UseCtrlInfo);
    });
    return true;
}

// Same contract as the POP3 version: assign on demand, throw a remembered error again, and do
// nothing when connected.
void TDmIMAP4::DoConnect()
{
    if (!FClient) {
        QString error;
        if (FInitError.isEmpty() && !AssignIMAP4(error)) throw std::runtime_error(error.toStdString());
        if (!FInitError.isEmpty()) throw std::runtime_error(FInitError.toStdString());
    }
    if (FClient->Connected()) return;
    FClient->Connect();
}

bool TDmIMAP4::DoDisconnect()
{
    if (FClient && FClient->Connected()) FClient->Logout();
    return !FClient || !FClient->Connected();
}

// After a failure the client is aborted instead of logged out, and the result has a reason even
// when the connector gave none.
bool TDmIMAP4::ConnectIMAP4(QString& ResultStr)
{
    if (Connect(ResultStr) && FClient && FClient->Connected()) return true;
    if (FClient) FClient->Abort();
    ResultStr = QStringLiteral("ConnectIMAP4 Exception: ") +
                (ResultStr.isEmpty() ? QStringLiteral("the connection failed") : ResultStr);
    return false;
}

bool TDmIMAP4::DisconnectIMAP4(QString& ResultStr) { return Disconnect(ResultStr); }
