/*
 * Turns a rule's stored FTP settings into a configured FTPS client and links that client back to
 * the rule. The constructor installs the handlers once; they read the module's fields when they
 * fire, so the certificate check, log and progress follow the current values. Both ConfigureClient
 * forms go through CopySettings, which closes an open session, unscrambles the passwords and
 * gathers unusable settings into one error. Connecting and disconnecting go through session
 * helpers that work on ElFTPS and RootPath. A setting that CopySettings copies therefore reaches
 * the client only with another ConfigureClient, which ends the client's session.
 */
#include "UnitFTP.h"

#include "Cipher.h"
#include "Crypto.h"
#include "FtpSession.h"
#include "UnitTypesSmall.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <exception>

namespace {

// An empty stored value counts as a password that was not set: plain becomes empty and the result
// is true without calling the decoder. False therefore means that a value is there but cannot be
// decoded.
bool Unscramble(const QString& stored, QString& plain)
{
    bool ok = true;
    plain = stored.isEmpty() ? QString() : DecodePassword(stored, ScramblerKey(), &ok);
    return ok;
}

// Drops the success flag for the getters. Code that must tell a failed decoding from an empty
// password calls Unscramble itself, as CopySettings does.
QString Plain(const QString& stored)
{
    QString p;
    Unscramble(stored, p);
    return p;
}

bool Scramble(const QString& plain, QString& stored, QString* error)
{
    bool ok = true;
    // The result goes into a local first, because the setters pass the module's live field as
    // stored: a failed encoding must leave the old password in place.
    const QString s = EncodePassword(plain, ScramblerKey(), &ok, error);
    if (ok) stored = s;
    return ok;
}

}  // namespace

TFtpTlsChoice FtpTlsVersions(int sslVersions)
{
    // Versions starts at 0, so a value refused with an Error allows no version: 2 gives an error
    // and 0, 4 gives TLS 1.0 alone with a warning, 6 gives TLS 1.2 alone without one.
    TFtpTlsChoice c;
    switch (sslVersions) {
    // The two "automatic" choices once named SSL 2 to TLS 1.0 and TLS 1.0
    // to 1.2; both now mean the versions that are still safe.
    case 0:
    case 7:
    case 6: c.Versions = sbTLS12; break;
    case 1:
    case 2:
    case 3: c.Error = QStringLiteral("SSL 2 and SSL 3: protocol no longer supported, choose a TLS version"); break;
    case 4:
        c.Versions = sbTLS1;
        c.Warning = QStringLiteral("TLS 1.0 chosen: an insecure protocol version, offered only because it was chosen");
        break;
    case 5:
        c.Versions = sbTLS11;
        c.Warning = QStringLiteral("TLS 1.1 chosen: an insecure protocol version, offered only because it was chosen");
        break;
    default: c.Error = QStringLiteral("SSLVersions %1 allows no TLS version").arg(sslVersions); break;
    }
    return c;
}

QStringList NormalisedFingerprints(const QString& text)
{
    QStringList out;
    static const QRegularExpression sep(QStringLiteral("[\\s,;]+"));
    // A run of separators counts as one. "ab:cd, ef:01" becomes ABCD and EF01; an empty text gives
    // an empty list, which pins nothing.
    for (QString item : text.split(sep, Qt::SkipEmptyParts)) {
        item.remove(QLatin1Char(':'));
        out << item.toUpper();
    }
    return out;
}

bool FtpCertificateAccepted(int verifyMode, TSBCertificateValidity validity, const QString& sha256,
                            const QStringList& pinned)
{
    // A verified certificate passes before the mode is looked at, so pins add to normal
    // verification and do not narrow it.
    if (validity == TSBCertificateValidity::cvOk) return true;
    // Bit 1 (or no bit): nothing but a certificate that verifies.
    if ((verifyMode & 1) || !(verifyMode & 2)) return false;
    // Mode 2 gets this far, while 0, 1 and 3 have returned, since bit 1 wins over bit 2. A pin
    // excuses only the self-signed state: a certificate with another validity is refused even when
    // its fingerprint is listed.
    if (validity != TSBCertificateValidity::cvSelfSigned || sha256.isEmpty()) return false;
    // Brought into the form NormalisedFingerprints gives, because the comparison below is exact;
    // pinned must come from that function.
    const QString own = sha256.toUpper().remove(QLatin1Char(':'));
    for (const QString& p : pinned)
        if (p == own) return true;
    return false;
}

TdmFTP::TdmFTP(QObject* parent)
    : TDmRemoteFileDelivery(parent), TConnectionKnock(this)
{
    FStayConnected = false;
    ElFTPS.OnControlSendAsString = [this](const QString& line) {
        // Whatever carries a password is never kept or logged as it was sent.
        const QString shown = line.toUpper().contains(QLatin1String("PASS")) ? QStringLiteral("PASS ***") : line;
        // Both outputs must be given shown, not line. The control info is fed every time, the log
        // only with UseCtrlInfo.
        AddCtrlInfo(shown, false);
        if (UseCtrlInfo) Log(1, QStringLiteral("Ctrl Snd: ") + ServerText(shown));
    };
    ElFTPS.OnControlReceiveAsString = [this](const QString& text) {
        // One call may bring a reply of several lines; each is recorded by itself and blank ones
        // are dropped.
        for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts)) {
            AddCtrlInfo(line, false);
            if (UseCtrlInfo) Log(1, QStringLiteral("Ctrl Rec: ") + ServerText(line));
        }
    };
    ElFTPS.OnLog = [this](int level, const QString& text) {
        // The client's own notes (TLS failures, refused names) are errors or detail.
        if (level <= 1) {
            AddCtrlInfo(text, false);
            Log(1, text);
        }
    };
    ElFTPS.OnCertificateValidate = [this](TSBCertificateValidity v, const net::TCertCheck& check) {
        return OnCertificate(v, check);
    };
    ElFTPS.OnSSLError = [this](int code, bool fatal, bool remote) {
        AddTlsAlert(QStringLiteral("SSL "), code, fatal, remote, true);
    };
    ElFTPS.OnProgress = [this](qint64 total, qint64 current, bool& cancel) {
        // An exception from a progress hook is logged and ends here, so a failing display does not
        // break off the transfer.
        try {
            // A total of 0 gives 0 percent instead of a division by zero. 512 of 2048 bytes give
            // 51200 / 2048 = 25.
            const qint64 percent = total > 0 ? current * 100 / total : 0;
            if ((DirectionId == 1 || DirectionId == 2) && OnRuleProgress) OnRuleProgress(DirectionId, percent);
            if ((DirectionId == 1 || DirectionId == 2) && OnRuleBytes) OnRuleBytes(DirectionId, current, total);
        } catch (const std::exception& e) {
            Log(1, QStringLiteral("On Progress Exception: ") + QString::fromUtf8(e.what()));
        }
        // Set on each call and outside the try, so a stop request is still seen after a progress
        // hook has thrown. Without the IsTerminated hook the transfer goes on.
        cancel = (DirectionId == 1 || DirectionId == 2) && IsTerminated && IsTerminated(DirectionId);
    };
}

TdmFTP::~TdmFTP()
{
    QString error;
    // Runs in the destructor body, while ElFTPS and the fields its handlers read still exist. The
    // error text is dropped, as there is no caller to take it.
    DisconnectFTP(QString(), false, ElFTPS, error, RootPath);
}

void TdmFTP::Log(int level, const QString& text) const
{
    if (OnLog) OnLog(level, text);
}

bool TdmFTP::OnCertificate(TSBCertificateValidity validity, const net::TCertCheck& check)
{
    // An exception during the check counts as a refusal. The pins are parsed on each call, so a
    // changed PinnedFingerprints applies to the next certificate.
    try {
        const bool ok = FtpCertificateAccepted(VerifyMode, validity, QString::fromStdString(check.Sha256),
                                               NormalisedFingerprints(PinnedFingerprints));
        if (!ok)
            Log(1, QStringLiteral("Server certificate refused (VerifyMode %1): %2, SHA-256 %3")
                       .arg(VerifyMode)
                       .arg(ServerText(QString::fromStdString(check.Subject)), QString::fromStdString(check.Sha256)));
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

QString TdmFTP::GetDecUserPassword() const { return Plain(Password); }
QString TdmFTP::GetDecCertFilePassword() const { return Plain(CertFilePassword); }
QString TdmFTP::GetDecProxyPassword() const { return Plain(ProxyPassword); }
bool TdmFTP::SetEncUserPassword(const QString& plain, QString* error) { return Scramble(plain, Password, error); }
bool TdmFTP::SetEncCertFilePassword(const QString& plain, QString* error)
{
    return Scramble(plain, CertFilePassword, error);
}
bool TdmFTP::SetEncProxyPassword(const QString& plain, QString* error) { return Scramble(plain, ProxyPassword, error); }

bool TdmFTP::ConfigureClient(QString& error)
{
    return CopySettings(ElFTPS, FPortKnock, error);
}

bool TdmFTP::ConfigureClient(TElSimpleFTPSClient& client, QString& error) const
{
    // Stands in for FPortKnock, so the module's own knock is not touched. The callback set in the
    // client holds its own reference, which keeps the new knock alive after this returns.
    std::shared_ptr<TPortKnock> knock;
    return CopySettings(client, knock, error);
}

bool TdmFTP::CopySettings(TElSimpleFTPSClient& c, std::shared_ptr<TPortKnock>& portKnock, QString& error) const
{
    error.clear();
    // Gathered instead of returned at the first one, so that a single error names all of them.
    QStringList problems;
    if (c.Active()) {
        try {
            // A failure to close is only logged, and the settings are copied all the same.
            c.Close(false);
        } catch (const std::exception& e) {
            Log(1, QStringLiteral("InitFTP Exception ") + QString::fromUtf8(e.what()).trimmed());
        }
    }
    c.SetAddress(Address);
    c.Port = Port;
    c.Username = Username;
    auto secret = [&](const QString& stored, const char* what) {
        QString p;
        if (!Unscramble(stored, p)) problems << QStringLiteral("%1 does not unscramble").arg(QLatin1String(what));
        return p;
    };
    c.Password = secret(Password, "Password");
    c.AccountInfo = AccountInfo;
    c.SetFTPBufferSize(BufferSize);
    c.SetSocketTimeout(ConnectTimeout);
    c.TransferTimeout = TransferTimeOut;
    c.ListenTimeout = ListenTimeOut;
    c.PassiveMode = PassiveMode;
    c.UseIPv6 = UseIpv6;
    c.UseSSL = SSLMode == 1 || SSLMode == 2;
    c.SSLMode = SSLMode == 1 ? TSBSSLMode::smImplicit : TSBSSLMode::smExplicit;
    const TFtpTlsChoice tls = FtpTlsVersions(SSLVersions);
    c.Versions = tls.Versions;
    // SSLVersions matters only with TLS on: a value of 2 with SSLMode 0 gives neither error nor
    // warning.
    if (c.UseSSL) {
        if (!tls.Error.isEmpty()) problems << tls.Error;
        if (!tls.Warning.isEmpty()) Log(1, tls.Warning);
    }
    c.UseSSLSessionResumption = SSLUseSessionResumption;
    c.EncryptDataChannel = EncryptDataChannel;
    c.TransferType = ASCIIMode ? TSBFTPTransferType::ttASCII : TSBFTPTransferType::ttBinary;
    c.ModeZ = Compressor;
    c.TransferKeepAliveInterval = TransferKeepAlivePeriod > 0 ? TransferKeepAlivePeriod * 1000 : 0;
    // Widened to 64 bits before multiplying: 3000000 gives 3072000000, more than a 32-bit int
    // holds. Zero and negative values become 0.
    c.IncomingSpeedLimit = IncomingSpeedLimit > 0 ? qint64(IncomingSpeedLimit) * 1024 : 0;
    c.OutgoingSpeedLimit = OutgoingSpeedLimit > 0 ? qint64(OutgoingSpeedLimit) * 1024 : 0;
    c.UseSIZECmd = UseSizeCmd;
    c.UseFEATCmd = UseFeatCmd;
    c.AdjustPasvAddress = UseAdjustPasvAddress;
    c.VirtualHostName = VirtualHostname;
    // Client certificate: PEM (certificate and key) or PKCS#12 with the
    // certificate password; other kinds are refused rather than ignored, so
    // a server that wants the certificate says why.
    c.ClientCertFile.clear();
    // Emptied on each call, so a certificate from an earlier configuration does not stay when
    // CertFile is now empty or faulty.
    c.ClientKeyFile.clear();
    c.ClientCertPassword.clear();
    if (!CertFile.trimmed().isEmpty()) {
        const QString file = CertFile.trimmed();
        const QString password = secret(CertFilePassword, "CertFilePassword");
        int code = 0;
        // The file is tried with its password first, and the client gets both only when there is
        // no fault. A loader code of 35 is reported as 0023, a longer one in full.
        const std::string fault = net::ClientCertificateFault(QFile::encodeName(file).toStdString(),
                                                              password.toStdString(), nullptr, &code);
        if (code == net::kCertUnreadable) {
            problems << QStringLiteral("InitFTP, Load Certificate Exception Error ") + QString::fromStdString(fault);
        } else if (!fault.empty()) {
            // The loader's code in at least four hexadecimal digits, then why.
            problems << QStringLiteral("InitFTP, Failed to load certificate, PFX error ") +
                            QString::number(uint(code), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
                            QStringLiteral(": ") + QString::fromStdString(fault);
        } else {
            c.ClientCertFile = file;
            c.ClientCertPassword = password;
            Log(10, QStringLiteral("InitFTP, Certificate loaded OK"));
        }
    }
    switch (ProxyType) {
    case 1: c.ProxySettings.ProxyType = TSBFTPProxyType::ptUserSite; break;
    case 2: c.ProxySettings.ProxyType = TSBFTPProxyType::ptSite; break;
    case 3: c.ProxySettings.ProxyType = TSBFTPProxyType::ptOpen; break;
    case 4: c.ProxySettings.ProxyType = TSBFTPProxyType::ptUserPass; break;
    case 5: c.ProxySettings.ProxyType = TSBFTPProxyType::ptTransparent; break;
    default: c.ProxySettings.ProxyType = TSBFTPProxyType::ptNone; break;
    }
    c.ProxySettings.Host = ProxyHost;
    c.ProxySettings.Port = ProxyPort;
    c.ProxySettings.Username = ProxyUsername;
    // Checked whatever ProxyType is, while the SOCKS and tunnel passwords below are checked only
    // when they are in use.
    c.ProxySettings.Password = secret(ProxyPassword, "ProxyPassword");
    // SOCKS or the web tunnel (the tunnel wins when both are on).
    TdmKnockKnock proxy;
    proxy.UseWebTunneling = UseWebTunneling;
    proxy.UseSocks = UseSocks && !UseWebTunneling;
    proxy.SocksHost = SocksHost;
    proxy.SocksPort = SocksPort;
    proxy.SocksVersion = SocksVersion;
    proxy.SocksAuthentication = SocksAuthentication;
    proxy.SocksUserCode = SocksUserCode;
    proxy.SocksPassword = SocksPassword;
    proxy.SocksUseResolveAddres = SocksUseResolveAddres;
    proxy.SocksUseIPv6 = SocksUseIPv6;
    proxy.WebTunnelAddress = WebTunnelAddress;
    proxy.WebTunnelPort = WebTunnelPort;
    proxy.WebTunnelAuthentication = WebTunnelAuthentication;
    proxy.WebTunnelUserId = WebTunnelUserId;
    proxy.WebTunnelPassword = WebTunnelPassword;
    proxy.WebTunnelRequestHeaders()->Assign(*FHeaders);
    // Called only to note a password that does not unscramble; the result is not used, as the
    // proxy object was given the stored, scrambled text.
    if (proxy.UseSocks && SocksAuthentication == 1) secret(SocksPassword, "SocksPassword");
    if (proxy.UseWebTunneling && WebTunnelAuthentication != 0) secret(WebTunnelPassword, "WebTunnelPassword");
    // Must come after the last proxy field is set, since the client's proxy is taken from the
    // object here.
    c.NetProxy = proxy.Proxy();
    c.UseProxySettingsForDataChannel = UseProxySettingsForDataChannel;
    if (UsePortKnock) {
        // Filled as a new object, so a setup that fails does not disturb the knock already held in
        // portKnock.
        auto knock = std::make_shared<TPortKnock>();
        if (FKnockKnock->AssignSetup(*knock)) {
            portKnock = knock;
        } else {
            Log(1, QStringLiteral("InitFTP, port knock settings not usable, the previous ones stay"));
        }
        if (portKnock) {
            // The callback owns a share of the knock, so replacing or resetting portKnock later
            // cannot leave it with a dangling pointer.
            std::shared_ptr<TPortKnock> k = portKnock;
            c.OnPortKnock = [k](bool before, const std::string& server, const net::TDeadline& deadline) {
                if (before)
                    k->KnockBefore(server, deadline);
                else
                    k->KnockAfter(server, deadline);
            };
        }
    } else {
        portKnock.reset();
        c.OnPortKnock = nullptr;
    }
    if (problems.isEmpty()) return true;
    error = problems.join(QStringLiteral("; "));
    Log(1, error);
    // A setting that cannot be used leaves no secure connection possible
    // instead of one with weaker settings.
    if (c.UseSSL && !tls.Error.isEmpty()) c.Versions = 0;
    return false;
}

bool TdmFTP::CheckConnected(const QString& stepText, bool debug, bool reconnect, QString& errorText)
{
    // A destination makes its configured folder when it is missing.
    return CheckFTPSConnected(stepText, debug, ElFTPS, reconnect, errorText, Directory, RootPath, &LoginPath,
                              DirectionId == 2);
}

QString TdmFTP::DisconnectSession(const QString& stepText, bool debug)
{
    QString error;
    DisconnectFTP(stepText, debug, ElFTPS, error, RootPath);
    return error;
}

void TdmFTP::DoConnect()
{
    QString error;
    // Turns the false result into the exception this interface uses, with a fixed text when no
    // reason was given.
    if (!CheckConnected(QString(), false, true, error)) throw EElFTPSError(error.isEmpty() ? QStringLiteral("Not connected") : error);
}

bool TdmFTP::DoDisconnect()
{
    QString error;
    DisconnectFTP(QString(), false, ElFTPS, error, RootPath);
    // Failure is reported by exception only; the return value is true whenever there is one.
    if (!error.isEmpty()) throw EElFTPSError(error);
    return true;
}
