/*
 * Runs the FTP commands that move data over a second connection: listings, downloads into a sink
 * and uploads from a source. Each one prepares that connection, sends its command expecting 125 or
 * 150, accepts the server's connection in active mode, then moves blocks until a count of zero.
 * Success ends in FinishDataCommand, which closes the data connection and checks the final reply;
 * an error closes it and drains that reply instead, so commands and replies stay paired on the
 * control connection.
 */
#include "FtpsClient.h"

#include "NetError.h"

#include <string>

namespace {

// Bounds only the tail still waiting for its line feed, not the whole listing; without it a server
// that never sends one could grow the buffer without end.
constexpr size_t kMaxListingLine = 64 * 1024;

}  // namespace

// After a data connection failed, the server still answers the command
// (426, or the 226 it sent before the data stalled); that reply is read so
// the next command does not take it for its own.
static void DrainFinalReply(TElSimpleFTPSClient& c)
{
    // An error here is swallowed so that the caller's rethrow still reports the failure that came
    // first.
    try {
        c.ReadReply();
    } catch (const EElFTPSError&) {
    }
}

void TElSimpleFTPSClient::FinishDataCommand()
{
    if (FData) {
        if (FData->Encrypted() && FData->EndedUnclean())
            Log(1, QStringLiteral("The data connection ended without TLS close"));
        // The close comes before the reply is read: in stream mode it marks the end of an upload,
        // and the server answers only after it. A network error in closing is dropped because the
        // reply code decides the outcome.
        try {
            FData->CloseGraceful(DataDeadline());
        } catch (const net::ENetError&) {
        }
        FData.reset();
    }
    const int code = ReadReply();
    if (code != 226 && code != 250) throw EElFTPSUnacceptedReplyError(code);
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
        // Decodes whole lines rather than blocks, so a multi-byte character split between two
        // reads is joined again first. One trailing CR is dropped, which lets CRLF and bare LF
        // listings give the same text.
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
            // A block "a\r\nb" emits "a", moves start to 3 and leaves "b" in pending, where the
            // next block continues it.
            while ((lf = pending.find('\n', start)) != std::string::npos) {
                emit(pending.substr(start, lf - start));
                start = lf + 1;
            }
            pending.erase(0, start);
            if (pending.size() > kMaxListingLine)
                throw EElFTPSError(QStringLiteral("The size of internal buffer has been exceeded"));
        }
        if (!pending.empty()) emit(pending);  // a last line without its line end
    } catch (const EElFTPSError&) {
        CloseDataChannel();
        DrainFinalReply(*this);
        throw;
    }
    FinishDataCommand();
}

void TElSimpleFTPSClient::GetNameList(QStringList& lines, const QString& parameters)
{
    ListCommand(parameters.isEmpty() ? QStringLiteral("NLST") : QStringLiteral("NLST ") + parameters, lines);
}

void TElSimpleFTPSClient::GetFileList(QStringList& lines, const QString& parameters)
{
    ListCommand(parameters.isEmpty() ? QStringLiteral("LIST") : QStringLiteral("LIST ") + parameters, lines);
}

void TElSimpleFTPSClient::Receive(const QString& fileName, const std::function<void(const char*, size_t)>& sink)
{
    PrepareDataConnection(TransferType == TSBFTPTransferType::ttBinary);
    SendCmdInternal(QStringLiteral("RETR ") + QuoteParameter(fileName), {125, 150}, {}, true);
    try {
        if (!PassiveMode) AcceptActiveDataChannel();
        if (!FData) throw EElFTPSError(QStringLiteral("Can't establish data connection"));
        std::string buf(size_t(FTPBufferSize()), '\0');
        for (;;) {
            const size_t n = ReadDataBlock(buf.data(), buf.size());
            if (n == 0) break;
            sink(buf.data(), n);
        }
    } catch (...) {
        CloseDataChannel();
        DrainFinalReply(*this);
        throw;
    }
    FinishDataCommand();
}

void TElSimpleFTPSClient::Send(const QString& fileName, const std::function<size_t(char*, size_t)>& source)
{
    PrepareDataConnection(TransferType == TSBFTPTransferType::ttBinary);
    SendCmdInternal(QStringLiteral("STOR ") + QuoteParameter(fileName), {125, 150}, {}, true);
    try {
        if (!PassiveMode) AcceptActiveDataChannel();
        if (!FData) throw EElFTPSError(QStringLiteral("Can't establish data connection"));
        std::string buf(size_t(FTPBufferSize()), '\0');
        for (;;) {
            const size_t n = source(buf.data(), buf.size());
            // The source ends the upload by returning 0, so it must not do so while it merely
            // waits for data.
            if (n == 0) break;
            WriteDataBlock(buf.data(), n);
        }
    } catch (...) {
        CloseDataChannel();
        DrainFinalReply(*this);
        throw;
    }
    FinishDataCommand();
}
