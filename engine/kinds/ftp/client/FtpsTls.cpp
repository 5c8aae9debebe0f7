/*
 * Moves the FTP control connection into TLS and back to plain text. For implicit TLS the handshake
 * starts at once and a failure is returned as false; for explicit TLS an AUTH command must be
 * accepted first and failures are thrown. Both paths check the certificate before FState becomes
 * fsEncrypted. CCC later takes the same connection back to fsPlain.
 */
#include "FtpsClient.h"

#include "NetError.h"

namespace {

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

// The handshake and its certificate check have one deadline together.
bool TElSimpleFTPSClient::NegotiateImplicitTLS()
{
    try {
        // FTls is dereferenced here and not created, so the context must exist before this call;
        // EstablishSSLSession makes its own when there is none.
        FControl->StartTls(*FTls, TlsHost().toStdString(), nullptr, ControlDeadline());
    } catch (const net::ENetError& e) {
        Log(1, QStringLiteral("TLS handshake failed: ") + Text(e.what()));
        FState = TSBFTPSSLState::fsPlain;
        return false;
    }
    CheckCertificate(*FControl, false);
    FState = TSBFTPSSLState::fsEncrypted;
    return true;
}

void TElSimpleFTPSClient::EstablishSSLSession()
{
    if (!FTls) MakeTlsContext();
    static const char* const kArgs[] = {"TLS", "SSL", "TLS-P", "TLS-C"};
    bool accepted = false;
    if (AuthCmd != TSBFTPAuthCmd::acAuto) {
        try {
            // acAuto is 0 and has no entry in kArgs, hence the minus one: acAuthTLSP is 3 and
            // picks index 2, "TLS-P".
            SendCmd(QStringLiteral("AUTH ") + QLatin1String(kArgs[int(AuthCmd) - 1]), {234, 334});
            accepted = true;
        } catch (const EElFTPSError&) {
        }
    } else {
        for (const char* arg : kArgs) {
            try {
                SendCmd(QStringLiteral("AUTH ") + QLatin1String(arg), {234, 334});
                accepted = true;
                break;
            } catch (const EElFTPSUnacceptedReplyError& e) {
                // A 5xx such as 504 refuses only this argument, so the next one is tried; a lower
                // code such as 421 ends the attempts.
                if (e.ErrorCode() < 500) break;
            }
        }
    }
    if (!accepted) throw EElFTPSError(QStringLiteral("Error occured while enabling SSL/TLS on command channel"));
    if (!FReplies.Empty())
        // Bytes after the 234 would be read as TLS: a server that sends them is not to be trusted.
        throw EElFTPSError(QStringLiteral("Error occured while enabling SSL/TLS on command channel"));
    try {
        FControl->StartTls(*FTls, TlsHost().toStdString(), nullptr, DataDeadline());
    } catch (const net::ENetError& e) {
        FState = TSBFTPSSLState::fsPlain;
        Log(1, QStringLiteral("TLS handshake failed: ") + Text(e.what()));
        // A time-out gets its own message, so callers can tell a slow server from a failed
        // handshake.
        if (e.Code() == net::kErrTimedOut)
            throw EElFTPSError(QStringLiteral("Timeout occured while enabling SSL/TLS on command channel"),
                               net::kErrTimedOut);
        throw EElFTPSError(QStringLiteral("Error occured while enabling SSL/TLS on command channel"), e.Code());
    }
    CheckCertificate(*FControl, false);
    FState = TSBFTPSSLState::fsEncrypted;
}

// TLS ends only after the server agreed with 200; the close waits no
// longer than the control connection's time-out.
void TElSimpleFTPSClient::ClearCommandChannel(bool gracefulSSLClosure)
{
    if (!FControl || !FControl->Encrypted()) return;
    // The empty list leaves the judgement of the code to the next line.
    const int code = SendCmd(QStringLiteral("CCC"), {});
    if (code != 200) throw EElFTPSUnacceptedReplyError(code);
    FState = TSBFTPSSLState::fsPlain;
    // The server has already agreed to plain text, so a failed close is logged and not raised.
    try {
        if (gracefulSSLClosure) {
            FControl->StopTls(ControlDeadline());
        } else {
            FControl->StopTls(net::TDeadline::After(1));
        }
    } catch (const net::ENetError& e) {
        Log(1, QStringLiteral("TLS close after CCC: ") + Text(e.what()));
    }
    FReplies.DropOneTlsAlert();
    if (gracefulSSLClosure && (Options & foCCCSiteWorkaround)) SendCmd(QStringLiteral("NOOP"), {});
}
