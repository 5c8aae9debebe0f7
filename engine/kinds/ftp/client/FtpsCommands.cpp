/*
 * Sends commands over the FTP control connection and turns the answers into reply codes or
 * exceptions. A command goes through SendCmd to SendCmdInternal, which writes the line with
 * SendLine and waits in ReadReply until ExtractReply finds a complete reply in the bytes
 * FillControlBuffer has collected. FLastReply holds the text of the latest reply, so code that
 * needs more than the number must read it before the next command. Commands that open a data
 * connection also pass through here, because their replies can arrive while that connection is
 * still being made.
 */
#include "FtpsClient.h"

#include "NetError.h"

namespace {

// Drops the three digits and the separator after them, then the trailing line ends: "257 /a"
// followed by CR LF becomes "/a".
QString AfterCode(const QString& reply)
{
    QString s = reply.mid(4);
    while (s.endsWith(QLatin1Char('\n')) || s.endsWith(QLatin1Char('\r'))) s.chop(1);
    return s;
}

}  // namespace

bool TElSimpleFTPSClient::IsAcceptedCode(int code, const TCodes& set)
{
    // An empty set, or one whose first entry is 999, accepts any code. A 999 further back has no
    // such effect.
    if (set.empty() || set.front() == 999) return true;
    for (int c : set)
        if (c == code) return true;
    return false;
}

QString TElSimpleFTPSClient::QuoteParameter(const QString& s) const
{
    switch (QuoteParameters) {
    case TSBParamQuoteMode::pqmNone: return s;
    case TSBParamQuoteMode::pqmWithSpace:
        // A name without a space or tab goes out bare; one that has either falls through to the
        // quoting case.
        if (!s.contains(QLatin1Char(' ')) && !s.contains(QLatin1Char('\t'))) return s;
        [[fallthrough]];
    case TSBParamQuoteMode::pqmAll: return QuoteParamChar + s + QuoteParamChar;
    }
    return s;
}

// A command line never carries CR, LF or NUL: from a name they would end the
// command early and start another one of the peer's choosing.
void TElSimpleFTPSClient::SendLine(const QString& command)
{
    for (QChar c : command)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            throw EElFTPSError(QStringLiteral("Command refused: it contains a line break or NUL character"));
    QByteArray bytes = EncodeRemoteText(command);
    // The same holds for the bytes a charset made of it.
    if (bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0'))
        throw EElFTPSError(QStringLiteral("Command refused: in the server's character set it contains a line break "
                                          "or NUL character"));
    // The callback runs after both checks and before the bytes are written, so it sees the command
    // even if the write then fails. The password is masked here; the line sent still carries it.
    if (OnControlSendAsString) {
        if (command.startsWith(QLatin1String("PASS "), Qt::CaseInsensitive))
            OnControlSendAsString(QStringLiteral("PASS ***"));
        else
            OnControlSendAsString(command);
    }
    bytes.append("\r\n", 2);
    SendRaw(true, bytes.constData(), size_t(bytes.size()));
}

// Adds one read's worth of bytes to FReplies, which may hold part of a reply or several. A
// non-blocking call returns quietly when nothing is waiting; a blocking one waits up to
// ControlDeadline.
void TElSimpleFTPSClient::FillControlBuffer(bool nonBlocking)
{
    std::string buf(TFtpsRate::Chunk(IncomingSpeedLimit, size_t(std::min(FBufferSize, 65536))), '\0');
    long n;
    try {
        if (nonBlocking) {
            n = FControl->TryRead(buf.data(), buf.size());
            if (n < 0) return;
        } else {
            n = long(FControl->Read(buf.data(), buf.size(), ControlDeadline()));
        }
        FControlInRate.Took(IncomingSpeedLimit, size_t(std::max(n, 0L)));
    } catch (const net::ENetError& e) {
        throw EElFTPSError(QStringLiteral("Control channel transfer error"), e.Code());
    }
    // Zero bytes means the server closed the connection, unlike the negative result of TryRead
    // above, which only means nothing has come yet.
    if (n == 0) throw EElFTPSError(QStringLiteral("Control channel transfer error"), net::kErrShutdown);
    TotalBytesReceived += n;
    FReplies.Append(buf.data(), size_t(n));
}

// Returns false while FReplies holds no complete reply, so callers read more and try again. On
// success it replaces FLastReply and reports the text once; a reply that is held for later is not
// reported again.
bool TElSimpleFTPSClient::ExtractReply()
{
    net::TReply reply;
    try {
        if (!FReplies.Extract(reply)) return false;
    } catch (const net::EReplyError& e) {
        throw EElFTPSError(QString::fromStdString(e.what()));
    }
    FLastReply = DecodeRemoteText(QByteArray::fromStdString(reply.Text));
    if (OnControlReceiveAsString) OnControlReceiveAsString(FLastReply);
    return true;
}

int TElSimpleFTPSClient::ReadReply()
{
    // Replies put aside by WatchControl came before anything still in FReplies, so they must be
    // handed out first to keep the server's order.
    if (!FHeldReplies.empty()) {
        FLastReply = FHeldReplies.front();
        FHeldReplies.pop_front();
    } else {
        while (!ExtractReply()) FillControlBuffer(false);
    }
    // Three digits and a separator are the least that counts as a reply: "226 Done" gives 226,
    // while "226" alone or "abc text" is refused.
    if (FLastReply.size() < 4) throw EElFTPSError(QStringLiteral("Invalid server reply"));
    bool ok = false;
    const int code = FLastReply.left(3).toInt(&ok);
    if (!ok || code <= 0) throw EElFTPSError(QStringLiteral("Invalid server reply"));
    return code;
}

int TElSimpleFTPSClient::SendCmd(const QString& command, const TCodes& accept)
{
    return SendCmdInternal(command, accept, {}, false);
}

int TElSimpleFTPSClient::SendCmd(const QString& command, const TCodes& accept, const TCodes& intermediate)
{
    return SendCmdInternal(command, accept, intermediate, false);
}

// Sends one command and returns its final code. With a non-empty intermediate set that does not
// start with 999, a reply from that set must come before the one checked against accept. Only a
// passive data command takes the second half; in active mode the data connection is not accepted
// here.
int TElSimpleFTPSClient::SendCmdInternal(const QString& command, const TCodes& accept, const TCodes& intermediate,
                                         bool opensDataChannel)
{
    if (!FActive || !FControl) throw EElFTPSError(QStringLiteral("FTPS Connection not present"));
    SendLine(command);
    try {
        int code;
        if (!PassiveMode || !opensDataChannel) {
            if (!intermediate.empty() && intermediate.front() != 999) {
                code = ReadReply();
                if (!IsAcceptedCode(code, intermediate)) throw EElFTPSUnacceptedReplyError(code);
            }
            code = ReadReply();
            if (!IsAcceptedCode(code, accept)) throw EElFTPSUnacceptedReplyError(code);
            return code;
        }
        // The passive connection is made after the command was sent, since a server may answer
        // only once it sees the connection. A result of -1 means no reply came meanwhile, so it is
        // read further down.
        code = ConnectPassiveDataChannel(accept);
        if (code != -1 && !IsAcceptedCode(code, accept)) throw EElFTPSUnacceptedReplyError(code);
        if (FAsyncFinal) throw EElFTPSUnacceptedReplyError(FAsyncFinal);
        if (UseSSL && EncryptDataChannel) {
            const bool secured = OpenSecureDataChannel();
            // The first reply may have come during the TLS handshake. WatchControl has already
            // consumed it, so it must be taken from FAsyncReply; ReadReply would wait for another
            // one.
            if (code == -1 && FAsyncReply) code = FAsyncReply;
            if (!secured) throw EElFTPSUnacceptedReplyError(FAsyncFinal ? FAsyncFinal : FAsyncReply);
        }
        if (code == -1) code = ReadReply();
        if (!intermediate.empty() && intermediate.front() != 999) {
            if (!IsAcceptedCode(code, intermediate)) throw EElFTPSUnacceptedReplyError(code);
            code = ReadReply();
        }
        if (!IsAcceptedCode(code, accept)) throw EElFTPSUnacceptedReplyError(code);
        return code;
    } catch (const EElFTPSUnacceptedReplyError&) {
        // The server has answered with a refusal, so only the data connection is dropped and the
        // control connection is not resynchronised.
        if (opensDataChannel) CloseDataChannel();
        throw;
    } catch (const EElFTPSError&) {
        // The data connection failed (not the server's answer): the
        // command's replies are still on their way.
        if (opensDataChannel) {
            CloseDataChannel();
            ResyncAfterDataFailure();
        }
        throw;
    } catch (...) {
        if (opensDataChannel) CloseDataChannel();
        throw;
    }
}

// These wrappers return only when the code is in their list; any other code raises
// EElFTPSUnacceptedReplyError.
void TElSimpleFTPSClient::Abort() { SendCmd(QStringLiteral("ABOR"), {225, 226}); }
void TElSimpleFTPSClient::Acct(const QString& info) { SendCmd(QStringLiteral("ACCT ") + info, {230, 202}); }
void TElSimpleFTPSClient::Allocate(long long size)
{
    SendCmd(QStringLiteral("ALLO ") + QString::number(size), {200, 220});
}
void TElSimpleFTPSClient::CDUp() { SendCmd(QStringLiteral("CDUP"), {200, 250}); }
void TElSimpleFTPSClient::Cwd(const QString& path) { SendCmd(QStringLiteral("CWD ") + QuoteParameter(path), {250, 230, 200}); }
void TElSimpleFTPSClient::Delete(const QString& name) { SendCmd(QStringLiteral("DELE ") + QuoteParameter(name), {200, 250}); }
void TElSimpleFTPSClient::MakeDir(const QString& path) { SendCmd(QStringLiteral("MKD ") + QuoteParameter(path), {257, 250}); }
void TElSimpleFTPSClient::MountStruct(const QString& path)
{
    SendCmd(QStringLiteral("SMNT ") + QuoteParameter(path), {202, 250});
}
void TElSimpleFTPSClient::NOOP() { SendCmd(QStringLiteral("NOOP"), {200, 220}); }

// 257 "name" text: the name is quoted, a doubled quote inside stands for one.
static QString QuotedName(const QString& reply)
{
    QString s = AfterCode(reply);
    const int first = s.indexOf(QLatin1Char('"'));
    if (first < 0) return s;
    QString name;
    for (int i = first + 1; i < s.size(); ++i) {
        // A doubled quote adds one quote and skips its partner, a single one ends the name: 257
        // "/a""b" created yields /a"b. A reply with no quote at all is returned whole, without its
        // code.
        if (s[i] == QLatin1Char('"')) {
            if (i + 1 < s.size() && s[i + 1] == QLatin1Char('"')) {
                name += QLatin1Char('"');
                ++i;
                continue;
            }
            return name;
        }
        name += s[i];
    }
    return name;
}

QString TElSimpleFTPSClient::GetCurrentDir()
{
    SendCmd(QStringLiteral("PWD"), {257, 230});
    return QuotedName(FLastReply);
}

QString TElSimpleFTPSClient::GetServerSystem()
{
    try {
        SendCmd(QStringLiteral("SYST"), {215});
    } catch (const EElFTPSError&) {
    }
    return QuotedName(FLastReply);
}

// Tests a path by changing into it, then returns to the saved directory. Codes 500, 501 and 550
// count as "no"; any other unlisted code throws.
bool TElSimpleFTPSClient::DirectoryExists(const QString& path)
{
    const QString saved = GetCurrentDir();
    const int code = SendCmd(QStringLiteral("CWD ") + QuoteParameter(path), {250, 500, 501, 550});
    Cwd(saved);
    return code == 250;
}
