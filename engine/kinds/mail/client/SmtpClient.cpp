#include "SmtpClient.h"

#include "Address.h"
#include "NetError.h"

#include <QSysInfo>

namespace {

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

bool Accepted(int code, const TElSMTPClient::TCodes& accept)
{
    for (int c : accept)
        if (c == code) return true;
    return false;
}

// Every line of an SMTP reply carries the code, then "-" or, on the last, " ".
bool WellFormed(const std::string& text, int code)
{
    const std::string prefix = std::to_string(code);
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos) lf = text.size();
        size_t len = lf - at;
        if (len > 0 && text[at + len - 1] == '\r') --len;
        if (len < 3 || text.compare(at, 3, prefix) != 0) return false;
        const bool last = lf + 1 >= text.size();
        if (len > 3 && text[at + 3] != (last ? ' ' : '-')) return false;
        if (len == 3 && !last) return false;
        at = lf + 1;
    }
    return true;
}

}  // namespace

TElSMTPClient::TElSMTPClient() = default;

TElSMTPClient::~TElSMTPClient()
{
    if (FStream) FStream->Abort();
}

void TElSMTPClient::SetSendBufferSize(int v)
{
    if (v < 0) return;
    FSendBufferSize = v;
    if (FStream) {
        FSendBuffer.clear();
        FSendBuffer.reserve(size_t(v));
    }
}

void TElSMTPClient::MakeTlsContext()
{
    net::TTlsSettings s;
    if (Versions & sbTLS12) {
        s.MinVersion = 0x0303;  // TLS 1.2 and newer
        s.MaxVersion = 0;
    } else if (Versions & sbTLS11) {
        s.MinVersion = (Versions & sbTLS1) ? 0x0301 : 0x0302;
        s.MaxVersion = 0x0302;
    } else if (Versions & sbTLS1) {
        s.MinVersion = s.MaxVersion = 0x0301;
    } else if (Versions & (sbSSL2 | sbSSL3)) {
        throw EElSMTPError(
            QStringLiteral("SSL 2 and SSL 3 are not offered any more (insecure); choose a TLS version"));
    } else {
        throw EElSMTPError(QStringLiteral("No TLS version is allowed by the settings"));
    }
    s.CaFile = CAFile.toStdString();
    try {
        FTls = std::make_unique<net::TTlsContext>(s);
        net::WatchTlsAlerts(FTls->Raw(), &OnError);
    } catch (const net::ENetError& e) {
        throw EElSMTPError(Text(e.what()), e.Code());
    }
}

// The handshake and the certificate check; a failure ends the connection,
// which can carry nothing after a broken handshake.
void TElSMTPClient::Handshake()
{
    const auto rejected = [this](net::TCertCheck check) {
        Close(true);
        return EElSMTPError(QStringLiteral("Server certificate rejected: ") + Text(check.Reason) + QStringLiteral(" (") +
                                Text(check.Subject) + QStringLiteral(")"),
                            net::kErrTls);
    };
    // Without a check of its own the client refuses a certificate in the
    // handshake, so the server hears why.
    FStream->SetRefuseUnverified(!OnCertificateValidate);
    try {
        FStream->StartTls(*FTls, Address.trimmed().toStdString(), nullptr, Deadline());
    } catch (const net::ENetError& e) {
        if (FStream->RefusedInHandshake()) throw rejected(FStream->RefusedCertificate());
        const int code = e.Code() == net::kErrTimedOut ? kSMTPErrTlsTimeout : e.Code();
        if (code == kSMTPErrTlsTimeout && OnError) OnError(code, true, false);
        if (OnControlReceiveAsString) OnControlReceiveAsString(QStringLiteral("TLS: ") + Text(e.what()));
        Close(true);
        throw EElSMTPError(QStringLiteral("Server cannot perform SSL negotiation"), code);
    }
    const net::TCertCheck check = FStream->CertificateCheck();
    const bool ok =
        OnCertificateValidate ? OnCertificateValidate(check) : check.Verdict == net::TCertVerdict::Ok;
    if (!ok) throw rejected(check);
    FState = TSBSMTPState::ssEncrypted;
}

void TElSMTPClient::Open()
{
    if (FStream) Close(true);
    FLastReply.clear();
    FState = TSBSMTPState::ssPlain;
    FReplies.Clear();
    FEhloOk = false;
    FExt = TSMTPExtensions();
    const QString host = Address.trimmed();
    if (host.isEmpty()) throw EElSMTPError(QStringLiteral("No server address given"));
    if (UseSSL) MakeTlsContext();
    const net::TDeadline deadline = Deadline();
    try {
        FKnocked = false;
        if (OnPortKnock) OnPortKnock(true, host.toStdString(), deadline);
        net::TSocket s = net::ConnectThrough(NetProxy, host.toStdString(), Port, true, deadline);
        FKnocked = bool(OnPortKnock);  // only a session that was opened closes with a knock
        FStream = std::make_unique<net::TStream>(std::move(s));
    } catch (const net::ENetError& e) {
        throw EElSSLCmdClientError(
            QStringLiteral("Connection to %1:%2 failed: %3").arg(host).arg(Port).arg(Text(e.what())),
            e.Code());
    }
    if (UseSSL && SSLMode == TSBSSLMode::smImplicit) Handshake();
    FSendBuffer.clear();
    FSendBuffer.reserve(size_t(FSendBufferSize));

    const int code = ReadReply();
    if (code != 220) throw EElSMTPError(QStringLiteral("Invalid server reply"), code);
    Ehlo();
    if (UseSSL && SSLMode == TSBSSLMode::smExplicit) {
        if (!FEhloOk || FExt.StartTLS)
            EstablishSSLSession();
        else if (RequireTLS)
            throw EElSMTPError(QStringLiteral("Server cannot perform SSL negotiation"));
    }
}

void TElSMTPClient::EstablishSSLSession()
{
    if (!FStream) throw EElSSLCmdClientError(QStringLiteral("Connection not present"));
    if (!FTls) MakeTlsContext();
    const int code = SendCommandCode(QStringLiteral("STARTTLS"), {220, 500, 502, 454, 501, 503});
    if (code == 500 && !RequireTLS) {
        FState = TSBSMTPState::ssPlain;
        return;
    }
    // Any other refusal: a handshake the server does not expect would only
    // wait for the time-out.
    if (code != 220) throw EElSMTPError(QStringLiteral("Server cannot perform SSL negotiation"), code);
    // Bytes behind the 220 were sent before TLS, by whoever sits on the
    // line: taken as replies of the encrypted session they would be forged.
    char probe[256];
    long extra = -1;
    try {
        extra = FStream->TryRead(probe, sizeof probe);
    } catch (const net::ENetError&) {
    }
    if (!FReplies.Empty() || extra > 0) {
        Close(true);
        throw EElSMTPError(QStringLiteral("The server sent data behind its STARTTLS reply; TLS not started"));
    }
    FReplies.Clear();
    Handshake();
    if (FEhloOk) Ehlo();
}

QString TElSMTPClient::EhloName() const
{
    QString name = Domain.trimmed();
    if (name.isEmpty()) name = QSysInfo::machineHostName();
    if (name.isEmpty() && FStream) {
        const net::TAddress local = FStream->Socket().LocalAddress();
        name = QStringLiteral("[") + (local.IsV6() ? QStringLiteral("IPv6:") : QString()) + Text(local.Ip()) +
               QStringLiteral("]");
    }
    return name;
}

void TElSMTPClient::Ehlo()
{
    FExt = TSMTPExtensions();
    const QString name = EhloName();
    for (QChar c : name)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            throw EElSMTPError(QStringLiteral("The EHLO name may hold only visible ASCII characters: ") +
                               name);
    int code = SendCommandCode(QStringLiteral("EHLO ") + name, {250, 500, 502, 504, 550});
    if (code == 250) {
        FEhloOk = true;
        FExt = ParseEhloReply(FLastReply);
        return;
    }
    if (code == 504 || code == 550) throw EElSMTPError(QStringLiteral("Unaccepted domain name"), code);
    FEhloOk = false;
    code = SendCommandCode(QStringLiteral("HELO ") + name, {250, 500, 502, 504, 550});
    if (code == 250) return;
    if (code == 504 || code == 550) throw EElSMTPError(QStringLiteral("Unaccepted domain name"), code);
    throw EElSSLCmdClientError(QStringLiteral("Invalid server reply"), code);
}

void TElSMTPClient::Close(bool silent)
{
    if (!silent && FStream) {
        try {
            SendCommand(QStringLiteral("QUIT"), {221});
        } catch (const EElSSLCmdClientError&) {
            silent = true;
        }
    }
    FSendBuffer.clear();
    FSendBuffer.shrink_to_fit();
    if (FStream) {
        if (silent)
            FStream->Abort();
        else
            FStream->CloseGraceful(net::TDeadline::After(std::min(Timeout(), 2000)));
        FStream.reset();
    }
    FState = TSBSMTPState::ssPlain;
    FReplies.Clear();
    if (FKnocked && OnPortKnock) {
        FKnocked = false;
        try {
            OnPortKnock(false, Address.trimmed().toStdString(), net::TDeadline::After(Timeout()));
        } catch (const net::ENetError& e) {
            if (OnControlReceiveAsString)
                OnControlReceiveAsString(QStringLiteral("Port knock after disconnect failed: ") + Text(e.what()));
        }
    }
}

void TElSMTPClient::Interrupt()
{
    if (FStream) FStream->Socket().ShutdownBoth();
}

// --- command and reply ---

void TElSMTPClient::WriteLine(const QString& command, const QString& traceText)
{
    if (!FStream) throw EElSSLCmdClientError(QStringLiteral("Connection not present"));
    for (QChar c : command)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw EElSMTPError(
                QStringLiteral("Command refused: it contains a line break or another control character"));
    if (OnControlSendAsString) OnControlSendAsString(traceText.isEmpty() ? command : traceText);
    QByteArray bytes = command.toUtf8();
    bytes.append("\r\n", 2);
    try {
        FStream->WriteAll(bytes.constData(), size_t(bytes.size()), Deadline());
    } catch (const net::ENetError& e) {
        if (e.Code() == net::kErrTimedOut)
            throw EElSSLCmdClientError(QStringLiteral("Timeout occurred"), e.Code());
        throw EElSSLCmdClientError(QStringLiteral("Connection lost: ") + Text(e.what()), e.Code());
    }
}

void TElSMTPClient::FillBuffer()
{
    char buf[16384];
    size_t n;
    try {
        n = FStream->Read(buf, sizeof buf, Deadline());
    } catch (const net::ENetError& e) {
        if (e.Code() == net::kErrTimedOut)
            throw EElSSLCmdClientError(QStringLiteral("Timeout occurred"), e.Code());
        throw EElSSLCmdClientError(QStringLiteral("Connection lost: ") + Text(e.what()), e.Code());
    }
    if (n == 0)
        throw EElSSLCmdClientError(QStringLiteral("Connection closed by the server"), net::kErrShutdown);
    FReplies.Append(buf, n);
}

int TElSMTPClient::ReadReply()
{
    if (!FStream) throw EElSSLCmdClientError(QStringLiteral("Connection not present"));
    net::TReply reply;
    for (;;) {
        try {
            if (FReplies.Extract(reply)) break;
        } catch (const net::EReplyError&) {
            throw EElSSLCmdClientError(QStringLiteral("Invalid server reply"));
        }
        FillBuffer();
    }
    if (!WellFormed(reply.Text, reply.Code))
        throw EElSSLCmdClientError(QStringLiteral("Invalid server reply"));
    FLastReply = QString::fromUtf8(reply.Text);
    if (OnControlReceiveAsString) OnControlReceiveAsString(FLastReply.trimmed());
    return reply.Code;
}

int TElSMTPClient::SendCommandCode(const QString& command, const TCodes& accept, const QString& traceText)
{
    WriteLine(command, traceText);
    const int code = ReadReply();
    if (!Accepted(code, accept))
        throw EElSSLCmdClientError(QStringLiteral("Unaccepted server reply for command %1")
                                       .arg(traceText.isEmpty() ? command : traceText),
                                   code);
    return code;
}

void TElSMTPClient::SendCommand(const QString& command, const TCodes& accept, const QString& traceText)
{
    SendCommandCode(command, accept, traceText);
}
