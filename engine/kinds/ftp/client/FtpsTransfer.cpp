#include "FtpsClient.h"

#include "NetError.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace {

constexpr size_t kMaxListingLine = 64 * 1024;

// Milliseconds of a monotonic clock, cut to 32 bits: intervals are taken as
// unsigned differences, so the wrap does no harm.
uint32_t TickMs()
{
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

}  // namespace

// After a data connection failed, the server still answers the command
// (426, or the 226 it sent before the data stalled); that reply is read so
// the next command does not take it for its own. When it does not come in
// time the session is out of step for good and is closed.
void TElSimpleFTPSClient::DrainFinalReply()
{
    try {
        ReadTransferReply();
    } catch (const EElFTPSError& e) {
        DropOutOfStep(e);
    }
}

// A data command whose data connection could not be made still has its
// replies coming (its 150 perhaps, then 425 or 426, or nothing while the
// server waits for us): ABOR stops a server that still waits and the NOOP
// after it marks where those replies end.
void TElSimpleFTPSClient::ResyncAfterDataFailure()
{
    try {
        AbortTransfer();
    } catch (const EElFTPSError& e) {
        DropOutOfStep(e);
    }
}

// With a data connection the server has seen it end and sends its final
// reply; without one (an active-mode connection that never came) it may
// still be waiting for it.
void TElSimpleFTPSClient::RecoverFromDataFailure()
{
    const bool connected = FData != nullptr;
    CloseDataChannel();
    if (connected)
        DrainFinalReply();
    else
        ResyncAfterDataFailure();
}

void TElSimpleFTPSClient::DropOutOfStep(const EElFTPSError& e)
{
    Log(1, QStringLiteral("The server's replies cannot be brought in step again (%1); the session is closed")
               .arg(e.Message()));
    Close(true);
}

// A keep-alive NOOP during a transfer is sent without waiting for its
// answer: the server may answer it at once or only after the transfer.
void TElSimpleFTPSClient::KeepAlive(uint32_t& last)
{
    if (TransferKeepAliveInterval <= 0) return;
    const uint32_t now = TickMs();
    if (now - last <= uint32_t(TransferKeepAliveInterval)) return;
    SendLine(QStringLiteral("NOOP"));
    ++FPendingNoops;
    last = now;
}

// The transfer's final reply, with the answers of the NOOPs sent during
// it: while some are outstanding a 200 is one of theirs; the first other
// code is the transfer's. What is left of them is read after it.
int TElSimpleFTPSClient::ReadTransferReply()
{
    int code;
    for (;;) {
        code = ReadReply();
        if (FPendingNoops > 0 && code == 200) {
            --FPendingNoops;
            continue;
        }
        break;
    }
    const QString final = FLastReply;
    while (FPendingNoops > 0) {
        --FPendingNoops;
        ReadReply();
    }
    FLastReply = final;
    return code;
}

void TElSimpleFTPSClient::FinishDataCommand(TTransferEnd end)
{
    bool closedByTls = false;
    if (FData) {
        if (FData->Encrypted() && FData->EndedUnclean())
            Log(1, QStringLiteral("The data connection ended without TLS close"));
        closedByTls = FData->Encrypted() && !FData->EndedUnclean();
        try {
            FData->CloseGraceful(DataDeadline());
        } catch (const net::ENetError&) {
        }
        FData.reset();
    }
    int code;
    try {
        code = ReadTransferReply();
    } catch (const EElFTPSUnacceptedReplyError&) {
        throw;
    } catch (const EElFTPSError& e) {
        // The control connection failed (not a garbled reply) after the
        // server ended the data with TLS's close: the data came whole, the
        // server did not confirm it, and the session is gone.
        if (end == TTransferEnd::Listing || end == TTransferEnd::Upload || !closedByTls || e.ErrorCode() == 0)
            throw;
        Close(true);
        throw EElFTPSError(QStringLiteral("Server stopped responding on control channel (transfer succeeded)"),
                           kFtpsControlLostAfterTransfer);
    }
    if (code == 226 || code == 250) return;
    // Every announced byte arrived: the download stands whatever the final
    // reply says (servers that close their side first answer 426).
    if (end == TTransferEnd::CompleteDownload) {
        Log(2, QStringLiteral("The server ended the complete download with: ") + FLastReply.trimmed());
        return;
    }
    throw EElFTPSUnacceptedReplyError(code);
}

void TElSimpleFTPSClient::ListCommand(const QString& command, QStringList& lines)
{
    PrepareDataConnection(false);
    SendCmdInternal(command, {125, 150}, {}, true);
    try {
        if (!PassiveMode) AcceptActiveDataChannel();
        if (!FData) throw EElFTPSError(QStringLiteral("Can't establish data connection"));
        std::string pending;
        std::string buf(size_t(FTPBufferSize()), '\0');
        auto emit = [&](std::string line) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const QString text = DecodeRemoteText(QByteArray::fromStdString(line));
            if (OnTextDataLineAsString) OnTextDataLineAsString(text);
            lines.append(text);
        };
        for (;;) {
            const size_t n = ReadDataBlock(buf.data(), buf.size());
            if (n == 0) break;
            pending.append(buf.data(), n);
            size_t start = 0, lf;
            while ((lf = pending.find('\n', start)) != std::string::npos) {
                emit(pending.substr(start, lf - start));
                start = lf + 1;
            }
            pending.erase(0, start);
            if (pending.size() > kMaxListingLine)
                throw EElFTPSError(QStringLiteral("The size of internal buffer has been exceeded"));
        }
        if (!pending.empty()) emit(pending);  // a last line without its line end
    } catch (const EElFTPSUnacceptedReplyError&) {
        CloseDataChannel();  // the refusal was the final reply
        throw;
    } catch (const EElFTPSError&) {
        RecoverFromDataFailure();
        throw;
    }
    FinishDataCommand(TTransferEnd::Listing);
}

void TElSimpleFTPSClient::GetNameList(QStringList& lines, const QString& parameters)
{
    ListCommand(parameters.isEmpty() ? QStringLiteral("NLST") : QStringLiteral("NLST ") + parameters, lines);
}

void TElSimpleFTPSClient::GetFileList(QStringList& lines, const QString& parameters)
{
    ListCommand(parameters.isEmpty() ? QStringLiteral("LIST") : QStringLiteral("LIST ") + parameters, lines);
}

bool TElSimpleFTPSClient::Progress(qint64 total, qint64 current)
{
    bool cancel = false;
    if (OnProgress) OnProgress(total, current, cancel);
    return !cancel;
}

void TElSimpleFTPSClient::AbortTransfer()
{
    try {
        SendLine(QStringLiteral("ABOR"));
    } catch (const EElFTPSError&) {
    }
    // A TLS close, not a bare one: servers drop a session whose connection
    // ended without it, and the next data connection could not resume.
    if (FData) {
        try {
            FData->CloseGraceful(net::TDeadline::After(1000));
        } catch (const net::ENetError&) {
        }
    }
    FData.reset();
    FListener.Close();
    // ABOR is answered by one or two replies (426 then 226, or 225/226);
    // a NOOP after it marks where they end, after the answers of the
    // keep-alive NOOPs still outstanding.
    SendLine(QStringLiteral("NOOP"));
    int noops = FPendingNoops + 1;
    FPendingNoops = 0;
    for (int i = 0; i < 6 + 2 * noops; ++i)
        if (ReadReply() == 200 && --noops == 0) return;
    throw EElFTPSError(QStringLiteral("Invalid server reply"));
}

void TElSimpleFTPSClient::Receive(const QString& fileName, const std::function<void(const char*, size_t)>& sink,
                                  qint64 startPos, qint64 expectedSize)
{
    const bool binary = TransferType == TSBFTPTransferType::ttBinary;
    PrepareDataConnection(binary);
    // Not given, the length is asked now, in the type of the transfer: with
    // it a download that got every byte stands whatever its final reply.
    // In ASCII type the bytes that arrive are not the file's, so it tells
    // nothing there.
    if (expectedSize < 0 && binary && ExtSIZESupported && UseSIZECmd) {
        const qint64 size = SizeCommand(fileName);
        if (size > 0) expectedSize = size;
    }
    if (startPos > 0) SendCmd(QStringLiteral("REST ") + QString::number(startPos), {350});
    SendCmdInternal(QStringLiteral("RETR ") + QuoteParameter(fileName), {125, 150}, {}, true);
    qint64 received = 0;
    const qint64 total = expectedSize >= 0 ? expectedSize - std::max<qint64>(startPos, 0) : 0;
    try {
        if (!PassiveMode) AcceptActiveDataChannel();
        if (!FData) throw EElFTPSError(QStringLiteral("Can't establish data connection"));
        std::string buf(DataBlockSize(), '\0');
        uint32_t last = TickMs();
        for (;;) {
            const size_t n = ReadDataBlock(buf.data(), buf.size());
            if (n == 0) break;
            received += qint64(n);
            if (expectedSize >= 0 && received > total)
                throw EElFTPSError(QStringLiteral("The server sent more data than the file's size (%1 bytes)")
                                       .arg(expectedSize));
            sink(buf.data(), n);
            if (!Progress(total, received)) {
                AbortTransfer();
                throw EElFTPSError(QStringLiteral("Synchronous operation has been cancelled"), kFtpsCancelled);
            }
            KeepAlive(last);
        }
    } catch (const EElFTPSUnacceptedReplyError&) {
        CloseDataChannel();  // the refusal was the final reply
        throw;
    } catch (const EElFTPSError& e) {
        if (e.ErrorCode() == kFtpsCancelled) throw;
        RecoverFromDataFailure();
        throw;
    }
    FinishDataCommand(expectedSize >= 0 && received == total ? TTransferEnd::CompleteDownload
                                                              : TTransferEnd::Download);
}

void TElSimpleFTPSClient::Send(const QString& fileName, const std::function<size_t(char*, size_t)>& source, bool append,
                               qint64 restartFrom, qint64 total)
{
    if (restartFrom > 0) SendCmd(QStringLiteral("REST ") + QString::number(restartFrom), {350});
    PrepareDataConnection(TransferType == TSBFTPTransferType::ttBinary);
    if ((Options & foPreallocateStorage) && total > 0) Allocate(total);
    const QString cmd = fileName.isEmpty() ? QStringLiteral("STOU")
                        : append           ? QStringLiteral("APPE ") + QuoteParameter(fileName)
                                           : QStringLiteral("STOR ") + QuoteParameter(fileName);
    SendCmdInternal(cmd, {125, 150}, {}, true);
    qint64 sent = 0;
    try {
        if (!PassiveMode) AcceptActiveDataChannel();
        if (!FData) throw EElFTPSError(QStringLiteral("Can't establish data connection"));
        std::string buf(size_t(FTPBufferSize()), '\0');
        uint32_t last = TickMs();
        for (;;) {
            const size_t n = source(buf.data(), buf.size());
            if (n == 0) break;
            WriteDataBlock(buf.data(), n);
            sent += qint64(n);
            if (!Progress(total, sent)) {
                AbortTransfer();
                throw EElFTPSError(QStringLiteral("Synchronous operation has been cancelled"), kFtpsCancelled);
            }
            KeepAlive(last);
        }
        FinishModeZStream();
    } catch (const EElFTPSUnacceptedReplyError&) {
        CloseDataChannel();  // the refusal was the final reply
        throw;
    } catch (const EElFTPSError& e) {
        if (e.ErrorCode() == kFtpsCancelled) throw;
        RecoverFromDataFailure();
        throw;
    }
    FinishDataCommand(TTransferEnd::Upload);
}

void TElSimpleFTPSClient::ReceiveRange(const QString& fileName, const std::function<void(const char*, size_t)>& sink,
                                       qint64 start, qint64 length)
{
    if (length <= 0) return;
    PrepareDataConnection(true);
    // With RANG the server ends the data after the range and confirms it;
    // with REST the rest of the file is not wanted and the transfer is aborted.
    const bool rang = ExtRANGSupported;
    if (rang)
        SendCmd(QStringLiteral("RANG %1 %2").arg(start).arg(start + length - 1), {350});
    else if (start > 0)
        SendCmd(QStringLiteral("REST ") + QString::number(start), {350});
    SendCmdInternal(QStringLiteral("RETR ") + QuoteParameter(fileName), {125, 150}, {}, true);
    qint64 got = 0;
    try {
        if (!PassiveMode) AcceptActiveDataChannel();
        if (!FData) throw EElFTPSError(QStringLiteral("Can't establish data connection"));
        std::string buf(DataBlockSize(), '\0');
        uint32_t last = TickMs();
        while (got < length) {
            const size_t n = ReadDataBlock(buf.data(), size_t(std::min<qint64>(qint64(buf.size()), length - got)));
            if (n == 0) break;
            sink(buf.data(), n);
            got += qint64(n);
            if (!Progress(length, got)) {
                AbortTransfer();
                throw EElFTPSError(QStringLiteral("Synchronous operation has been cancelled"), kFtpsCancelled);
            }
            KeepAlive(last);
        }
        if (got < length)
            throw EElFTPSError(QStringLiteral("The data ended %1 bytes before the end of the range").arg(length - got));
        if (!rang) {
            AbortTransfer();
            return;
        }
        // Some servers honour the start of a range but not its end (proftpd
        // under TLS): what follows is not wanted, the range is complete.
        char extra;
        if (ReadDataBlock(&extra, 1) != 0) {
            Log(3, QStringLiteral("The server sends past the end of the range; the rest is aborted"));
            AbortTransfer();
            return;
        }
    } catch (const EElFTPSUnacceptedReplyError&) {
        CloseDataChannel();  // the refusal was the final reply
        throw;
    } catch (const EElFTPSError& e) {
        if (e.ErrorCode() == kFtpsCancelled) throw;
        RecoverFromDataFailure();
        throw;
    }
    FinishDataCommand(TTransferEnd::Download);
}
