/*
 * Manages the life of the control connection and what each session needs around it: text
 * conversion for remote names, the TLS context, certificate checks and resumable sessions. Open
 * wipes the state of the previous session, prepares TLS, knocks if asked to, connects and, in
 * implicit mode, negotiates TLS before the client counts as active. Close undoes this in order,
 * from the data channel through QUIT to the closing knock. Interrupt only wakes a blocked thread
 * and leaves the cleanup to it.
 */
#include "FtpsClient.h"

#include "FtpsModeZ.h"
#include "NetError.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

TElSimpleFTPSClient::TElSimpleFTPSClient() = default;

TElSimpleFTPSClient::~TElSimpleFTPSClient()
{
    // QUIT and the closing knock are sent by Close, not here, so a caller that wants them has to
    // call it first.
    CloseDataChannel();
}

void TElSimpleFTPSClient::Log(int level, const QString& text) const
{
    // The handler is optional, and calling an empty std::function would throw.
    if (OnLog) OnLog(level, text);
}

void TElSimpleFTPSClient::SetRemoteCharset(const QString& name)
{
    const QString n = name.trimmed();
    // The two UTF-8 spellings skip the probe because EncodeRemoteText converts them with toUtf8.
    // Any other name is tried now, so an unknown one is refused here and the previous charset
    // stays in force. An empty name is valid and leaves the choice to what the server announced.
    if (!n.isEmpty() && n.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) != 0 &&
        n.compare(QLatin1String("utf8"), Qt::CaseInsensitive) != 0) {
        QStringEncoder probe(n.toLatin1().constData());
        if (!probe.isValid()) throw EElFTPSError(QStringLiteral("Unknown character set: ") + n);
    }
    FRemoteCharset = n;
}

// Without a charset, names travel as single bytes; a character that one
// byte cannot carry is refused rather than cut to its low byte, unless the
// server announced UTF-8.
QByteArray TElSimpleFTPSClient::EncodeRemoteText(const QString& text) const
{
    // "UTF-8" and "utf8" both pass this test, while "UTF-16" has no 8 and goes through the encoder
    // below.
    const bool utf8 = FRemoteCharset.isEmpty() ? ExtOPTSUTF8Supported
                                               : FRemoteCharset.startsWith(QLatin1String("utf"), Qt::CaseInsensitive) &&
                                                     FRemoteCharset.contains(QLatin1Char('8'));
    if (utf8) return text.toUtf8();
    if (FRemoteCharset.isEmpty()) {
        // "é" (U+00E9) fits in one byte and passes; "€" (U+20AC) does not and throws.
        for (QChar c : text)
            if (c.unicode() > 0xFF)
                throw EElFTPSError(QStringLiteral("The name cannot be sent in the server's character set "
                                                  "(the server announced no UTF-8): ") + text);
        return text.toLatin1();
    }
    QStringEncoder enc(FRemoteCharset.toLatin1().constData());
    QByteArray out = enc.encode(text);
    // The error state is known only after encode has run; without this check a replacement
    // character could address a different file.
    if (enc.hasError())
        throw EElFTPSError(QStringLiteral("The name cannot be sent in the character set ") + FRemoteCharset +
                           QStringLiteral(": ") + text);
    return out;
}

QString TElSimpleFTPSClient::DecodeRemoteText(const QByteArray& bytes) const
{
    // Decoding does not refuse input as encoding does: Latin-1 gives every byte a character, so a
    // name from the server stays visible even if the charset is unusable.
    if (FRemoteCharset.isEmpty()) return ExtOPTSUTF8Supported ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
    QStringDecoder dec(FRemoteCharset.toLatin1().constData());
    return dec.isValid() ? QString(dec.decode(bytes)) : QString::fromLatin1(bytes);
}

bool TElSimpleFTPSClient::UsingIPv6() const
{
    // False also when there is no valid control socket, so it does not by itself mean IPv4.
    return FControl && FControl->Socket().Valid() && FControl->Socket().PeerAddress().IsV6();
}

QString TElSimpleFTPSClient::RemoteIP() const
{
    if (!FControl || !FControl->Socket().Valid()) return QString();
    return Text(FControl->Socket().PeerAddress().Ip());
}

QString TElSimpleFTPSClient::Version() const
{
    return FControl ? Text(FControl->ProtocolVersion()) : QString();
}

QString TElSimpleFTPSClient::CipherSuite() const
{
    return FControl ? Text(FControl->CipherName()) : QString();
}

QString TElSimpleFTPSClient::TlsHost() const
{
    // Has to make the same choice as viaProxy in Open, so that the TLS name belongs to the host
    // that was dialled.
    if (ProxySettings.ProxyType != TSBFTPProxyType::ptNone && !ProxySettings.Host.trimmed().isEmpty())
        return ProxySettings.Host.trimmed();
    return FAddress;
}

void TElSimpleFTPSClient::MakeTlsContext()
{
    net::TTlsSettings s;
    // The highest TLS flag set decides the branch. The default of TLS 1.0, 1.1 and 1.2 together
    // therefore gives a minimum of 1.2, and the lower flags have no effect.
    if (Versions & sbTLS12) {
        s.MinVersion = 0x0303;  // "automatic": TLS 1.2 and newer
        // Servers that require the data connections to resume the control
        // session (proftpd, vsftpd) hand out TLS 1.3 tickets for one use
        // each and send none on a connection that only carried an upload
        // (it would arrive after our close_notify and be dropped), so the
        // transfer after an upload could not resume. A TLS 1.2 session
        // resumes any number of times.
        s.MaxVersion = UseSSLSessionResumption ? 0x0303 : 0;
    } else if (Versions & sbTLS11) {
        // TLS 1.1 alone gives the range 0x0302 to 0x0302; with TLS 1.0 also set the minimum drops
        // to 0x0301.
        s.MinVersion = (Versions & sbTLS1) ? 0x0301 : 0x0302;
        s.MaxVersion = 0x0302;
    } else if (Versions & sbTLS1) {
        s.MinVersion = s.MaxVersion = 0x0301;
    } else if (Versions & (sbSSL2 | sbSSL3)) {
        throw EElFTPSError(QStringLiteral("SSL 2 and SSL 3 are not offered any more (insecure); choose a TLS version"));
    } else {
        throw EElFTPSError(QStringLiteral("No TLS version is allowed by the settings"));
    }
    s.CaFile = CAFile.toStdString();
    s.CertFile = ClientCertFile.toStdString();
    s.KeyFile = ClientKeyFile.toStdString();
    s.CertPassword = ClientCertPassword.toStdString();
    try {
        FTls = std::make_unique<net::TTlsContext>(s);
        net::WatchTlsAlerts(FTls->Raw(), &OnSSLError);
    } catch (const net::ENetError& e) {
        throw EElFTPSError(Text(e.what()), e.Code());
    }
}

void TElSimpleFTPSClient::CheckCertificate(const net::TStream& stream, bool dataChannel)
{
    const net::TCertCheck check = stream.CertificateCheck();
    // Starts as invalid, so a verdict that the switch does not name is refused by the default rule
    // below.
    TSBCertificateValidity validity = TSBCertificateValidity::cvInvalid;
    switch (check.Verdict) {
    case net::TCertVerdict::Ok: validity = TSBCertificateValidity::cvOk; break;
    case net::TCertVerdict::SelfSigned: validity = TSBCertificateValidity::cvSelfSigned; break;
    case net::TCertVerdict::Invalid: validity = TSBCertificateValidity::cvInvalid; break;
    case net::TCertVerdict::Missing: validity = TSBCertificateValidity::cvChainUnvalidated; break;
    }
    bool ok;
    // A handler has the final word: once one is set, AllowSelfSignedCertificate is not consulted.
    if (OnCertificateValidate) {
        ok = OnCertificateValidate(validity, check);
    } else {
        ok = validity == TSBCertificateValidity::cvOk ||
             (validity == TSBCertificateValidity::cvSelfSigned && AllowSelfSignedCertificate);
    }
    const QString what = dataChannel ? QStringLiteral("data connection") : QStringLiteral("control connection");
    if (!ok)
        throw EElFTPSError(QStringLiteral("Server certificate rejected on the ") + what + QStringLiteral(": ") +
                               Text(check.Reason) + QStringLiteral(" (") + Text(check.Subject) + QStringLiteral(")"),
                           net::kErrTls);
    if (validity != TSBCertificateValidity::cvOk)
        Log(1, QStringLiteral("Server certificate accepted on the %1 although it does not verify: %2 (%3, SHA-256 %4)")
                   .arg(what, Text(check.Reason), Text(check.Subject), Text(check.Sha256)));
    const std::string der = stream.PeerCertificateDer();
    // The control connection's certificate becomes the reference for the data connections of the
    // session. A different one is rejected even if the check above accepted it, which ties the
    // data to the same server.
    if (!dataChannel) {
        FControlCertDer = der;
    } else if (!FControlCertDer.empty() && der != FControlCertDer) {
        throw EElFTPSError(QStringLiteral("The data connection's certificate differs from the control connection's"),
                           net::kErrTls);
    }
}

void TElSimpleFTPSClient::KeepSession(const net::TTlsSession& s)
{
    FSessions.push_back(s);
    // At most eight are kept: the ninth pushes out the oldest, at the front, which is the
    // likeliest to have expired.
    if (FSessions.size() > 8) FSessions.erase(FSessions.begin());
}

void TElSimpleFTPSClient::Open()
{
    // Replies, feature flags and sessions learnt from one server must not leak into the next
    // connection, so everything is reset before anything can fail.
    FFTPState = TSBFTPState::fsDisconnected;
    FLastReply.clear();
    FState = TSBFTPSSLState::fsPlain;
    FReplies.Clear();
    FPendingNoops = 0;
    FModeZOn = false;
    FZ.reset();
    FAsyncReply = 0;
    FAsyncFirst = false;
    FAsyncFinal = 0;
    FHeldReplies.clear();
    FAsyncCodes.clear();
    FControlCertDer.clear();
    FSessions.clear();
    FImageType = false;
    ExtMLSTSupported = ExtMDTMSupported = ExtMFMTSupported = ExtSIZESupported = ExtRESTSupported = false;
    ExtXCRCSupported = ExtXMD5Supported = ExtXSHA1Supported = ExtOPTSUTF8Supported = ExtHOSTSupported = false;
    ModeZSupported = false;
    ExtRANGSupported = false;
    ExtHASHAlgorithms.clear();
    CloseDataChannel();
    FControl.reset();
    FActive = false;
    // Raised before connecting, so a failed attempt uses up a number too; compare numbers for
    // equality rather than reading them as a count of successes.
    ++FSessionNumber;

    const bool viaProxy = ProxySettings.ProxyType != TSBFTPProxyType::ptNone && !ProxySettings.Host.trimmed().isEmpty();
    const QString host = viaProxy ? ProxySettings.Host.trimmed() : FAddress;
    const int port = viaProxy ? ProxySettings.Port : Port;
    // Done before the knock and the connect, so unusable TLS settings throw without touching the
    // network.
    if (UseSSL) MakeTlsContext();
    // The knock and the connect share this one deadline: with 60000 ms, a knock that takes 5
    // seconds leaves 55 for connecting.
    const net::TDeadline deadline = ControlDeadline();
    try {
        FKnocked = false;
        if (OnPortKnock) OnPortKnock(true, FAddress.toStdString(), deadline);
        net::TSocket s = net::ConnectThrough(NetProxy, host.toStdString(), port, UseIPv6, deadline);
        FKnocked = bool(OnPortKnock);  // only a session that was opened closes with a knock
        FControl = std::make_unique<net::TStream>(std::move(s));
        // Set before any TLS handshake on this stream, so that no session handed out during it is
        // missed. Capturing this is sound because the client owns the stream.
        FControl->SetSessionSink([this](const net::TTlsSession& session) { KeepSession(session); });
    } catch (const net::ENetError& e) {
        Log(1, QStringLiteral("Connection to %1:%2 failed: %3").arg(host).arg(port).arg(Text(e.what())));
        throw EElFTPSError(QStringLiteral("Connection failed"), e.Code());
    }
    // In implicit mode TLS comes before the first FTP reply; explicit mode stays in plain text at
    // this point. After a failure FKnocked remains set, so a later Close still sends the closing
    // knock.
    if (UseSSL && SSLMode == TSBSSLMode::smImplicit && !NegotiateImplicitTLS()) {
        FControl.reset();
        throw EElFTPSError(QStringLiteral("Server cannot perform SSL/TLS negotiation"));
    }
    FActive = true;
    FFTPState = TSBFTPState::fsConnected;
    TotalBytesSent = TotalBytesReceived = TotalDataBytesSent = TotalDataBytesReceived = 0;
}

void TElSimpleFTPSClient::Close(bool silent)
{
    CloseDataChannel();
    if (!silent && FActive) {
        try {
            // The empty list accepts any reply code, since the session ends either way. If sending
            // or reading fails, the connection is aborted below instead of getting 500 ms for a
            // graceful end.
            SendCmd(QStringLiteral("QUIT"), {});
        } catch (const EElFTPSError&) {
            silent = true;
        }
    }
    if (FControl) {
        if (silent)
            FControl->Abort();
        else
            FControl->CloseGraceful(net::TDeadline::After(500));
        FControl.reset();
    }
    FListener.Close();
    FActive = false;
    if (FKnocked && OnPortKnock) {
        // Cleared before the call, so a second Close does not knock again even if this one throws.
        FKnocked = false;
        try {
            // A socket time-out of 0 is allowed by its setter but would leave the knock no time,
            // hence the 10 seconds.
            OnPortKnock(false, FAddress.toStdString(), net::TDeadline::After(FSocketTimeout > 0 ? FSocketTimeout : 10000));
        } catch (const net::ENetError& e) {
            Log(1, QStringLiteral("Port knock after disconnect failed: %1").arg(Text(e.what())));
        }
    }
}

// May come from another thread: the sockets are shut down, not freed, so
// that the thread inside a wait wakes with an error and cleans up itself.
void TElSimpleFTPSClient::Interrupt()
{
    // FActive and the stream pointers stay unchanged, so Close is still needed afterwards.
    if (FData) FData->Socket().ShutdownBoth();
    FListener.ShutdownBoth();
    if (FControl) FControl->Socket().ShutdownBoth();
}
