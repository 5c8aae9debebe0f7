/*
 * Sends one mail over an open SMTP session. The overloads of Send differ in how they obtain the
 * envelope and the message text; they end in the one taking sender, recipients and a device, which
 * checks its input and calls Transaction. Transaction issues MAIL FROM and RCPT TO, then passes
 * the text as dot-stuffed DATA or, in binary mode, through SendChunks as BDAT. Outgoing text
 * gathers in FSendBuffer, which WriteData empties. A flag for being inside message data decides
 * whether a failure is answered with RSET or by closing the session.
 */
#include "SmtpClient.h"

#include "SimpleMime.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QRandomGenerator>

#include <unistd.h>

namespace {

// Works on UTF-16 units: a character beyond the basic plane is two surrogates, both above 0x7F, so
// it counts as non-ASCII too.
bool IsAscii(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() > 0x7F) return false;
    return true;
}

QString Printable(const QString& s)
{
    QString out;
    for (QChar c : s) out += (c.unicode() < 0x20 || c.unicode() == 0x7F) ? QLatin1Char('?') : c;
    return out;
}

}  // namespace

// An address goes into MAIL FROM or RCPT TO between "<" and ">": a line
// break would end the command and start one of the sender's choosing, an
// angle bracket would end the address early.
void TElSMTPClient::CheckAddress(const QString& address) const
{
    // An empty address passes this loop. The caller rejects empty recipients itself, while an
    // empty sender is legal SMTP and yields "<>".
    for (QChar c : address) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw EElSMTPError(
                QStringLiteral("Address refused, it contains a line break or another control character: ") +
                Printable(address));
        if (c == QLatin1Char('<') || c == QLatin1Char('>'))
            throw EElSMTPError(QStringLiteral("Address refused, it contains an angle bracket: ") +
                               Printable(address));
    }
    // Transaction relies on this test: it adds SMTPUTF8 for a non-ASCII address without looking at
    // FExt again.
    if (!IsAscii(address) && !FExt.SMTPUTF8)
        throw EElSMTPError(
            QStringLiteral("Address refused, it is not ASCII and the server does not take UTF-8 "
                           "addresses (no SMTPUTF8): ") +
            Printable(address));
}

QString TElSMTPClient::EnvelopeId(const QStringList& RcptTo) const
{
    static const char* kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString id;
    // The table holds 26 + 26 + 10 = 62 characters, and bounded(62) gives 0 to 61, so the index
    // stays inside it.
    for (int i = 0; i < 16; ++i) id += QLatin1Char(kChars[QRandomGenerator::system()->bounded(62)]);
    // The handler gets the random value as a default and may replace it.
    if (OnDSNEnvIDGenerate) OnDSNEnvIDGenerate(RcptTo, id);
    return id;
}

void TElSMTPClient::Progress(qint64 total, qint64 current)
{
    if (!OnProgress) return;
    bool cancel = false;
    OnProgress(total, current, cancel);
    if (cancel) {
        // The session is closed before the throw, since a cancel can come in the middle of the
        // data. Transaction recognises kSMTPErrCancelled and returns without an error.
        Close(true);
        throw EElSMTPError(QStringLiteral("The transfer was cancelled"), kSMTPErrCancelled);
    }
}

// Collects bytes until FSendBufferSize is reached, then writes the whole buffer. With a size of
// 4096, a first 3000 bytes wait and a second 3000 send all 6000. A size of zero or less counts as
// 1, so nothing waits; force sends whatever is there.
void TElSMTPClient::WriteData(const std::string& bytes, bool force)
{
    FSendBuffer += bytes;
    if (FSendBuffer.empty() || (!force && FSendBuffer.size() < size_t(std::max(FSendBufferSize, 1)))) return;
    try {
        FStream->WriteAll(FSendBuffer.data(), FSendBuffer.size(), Deadline());
    } catch (const net::ENetError& e) {
        // Network errors become EElSSLCmdClientError because that is the type Transaction catches
        // to clean up the session.
        if (e.Code() == net::kErrTimedOut)
            throw EElSSLCmdClientError(QStringLiteral("Timeout occurred"), e.Code());
        throw EElSSLCmdClientError(QStringLiteral("Connection lost: ") + QString::fromStdString(e.what()),
                                   e.Code());
    }
    FSendBuffer.clear();
}

void TElSMTPClient::Send(const QString& MailFrom, const QStringList& RcptTo, const QStringList& lines)
{
    QByteArray data;
    // The last line gets its CRLF as well, so the text ends on a complete line.
    for (const QString& l : lines) data += l.toUtf8() + "\r\n";
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    Send(MailFrom, RcptTo, buffer);
}

// Takes the envelope from the message's own header. The device has to be seekable: the header is
// read once here and again when the message is sent.
void TElSMTPClient::Send(QIODevice& message)
{
    const qint64 start = message.pos();
    const QByteArray block = ReadHeaderBlock(message);
    if (!message.seek(start)) throw EElMIMEError(QStringLiteral("Invalid MIME header"));
    QList<QPair<QString, QString>> fields;
    if (!ParseHeaderFields(block, fields))
        throw EElSMTPError(QStringLiteral("Failed to parse message header"));
    auto addresses = [&](const char* name) {
        QStringList out;
        for (const auto& f : fields)
            if (f.first.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                out += ParseAddressList(f.second);
        return out;
    };
    QStringList from = addresses("Sender");
    bool hasSender = false;
    // Presence is tracked apart from the parsed addresses: a Sender field that yields no address
    // ends in "No message originator found" and does not fall back to From.
    for (const auto& f : fields)
        hasSender |= f.first.compare(QLatin1String("Sender"), Qt::CaseInsensitive) == 0;
    if (!hasSender) from = addresses("From");
    if (from.isEmpty()) throw EElSMTPError(QStringLiteral("No message originator found"));
    // Two addresses in From need a Sender field: "From: a, b" alone is refused, with "Sender: c"
    // the envelope sender is c.
    if (from.size() > 1) throw EElSMTPError(QStringLiteral("Multiple message originators found"));
    // Bcc addresses join the envelope here; whether the field itself stays in the text depends on
    // RemoveBCC in Transaction.
    const QStringList rcpt = addresses("To") + addresses("Cc") + addresses("Bcc");
    if (rcpt.isEmpty()) throw EElSMTPError(QStringLiteral("No message recipients found"));
    Send(from.first(), rcpt, message);
}

void TElSMTPClient::Send(const TElSimpleMIMEMessage& message)
{
    // Tested here as well as in the final Send, so that no spool file is written without a
    // connection.
    if (!FStream) throw EElSSLCmdClientError(QStringLiteral("Connection not present"));
    const QString from = message.EnvelopeFrom();
    const QStringList rcpt = message.EnvelopeRecipients();
    if (rcpt.isEmpty()) throw EElSMTPError(QStringLiteral("No message recipients found"));
    // Written to an unnamed file, then sent from it: the size is known
    // before MAIL FROM and no message is ever held in memory whole.
    const int fd = message.Spool(SpoolFolder);
    QFile spool;
    // Once open succeeds, the QFile owns the descriptor and closes it on leaving the method; after
    // a failure it is still ours to close.
    if (!spool.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EElMIMEError(QStringLiteral("The composed message cannot be read: ") + spool.errorString());
    }
    Send(from, rcpt, spool);
}

// The checks run before the first command, so a bad address leaves the session untouched and needs
// no RSET.
void TElSMTPClient::Send(const QString& MailFrom, const QStringList& RcptTo, QIODevice& message)
{
    if (!FStream) throw EElSSLCmdClientError(QStringLiteral("Connection not present"));
    if (RcptTo.isEmpty()) throw EElSMTPError(QStringLiteral("No message recipients found"));
    CheckAddress(MailFrom);
    for (const QString& r : RcptTo) {
        if (r.trimmed().isEmpty()) throw EElSMTPError(QStringLiteral("Address refused, it is empty"));
        CheckAddress(r);
    }
    if (!message.isOpen() || !message.isReadable())
        throw EElMIMEError(QStringLiteral("The message cannot be read"));
    Transaction(MailFrom, RcptTo, message);
}

void TElSMTPClient::Transaction(const QString& MailFrom, const QStringList& RcptTo, QIODevice& message)
{
    // True while the server reads message text instead of commands. The handlers below choose
    // between RSET and Close by it.
    bool inData = false;
    try {
        // A failed write leaves its bytes in the buffer; they must not lead the next mail.
        FSendBuffer.clear();
        // A sequential device has no total size, so what is available now stands in for it, both
        // for SIZE and for the progress total.
        qint64 size = message.isSequential() ? message.bytesAvailable() : message.size() - message.pos();
        QByteArray header;
        if (RemoveBCC) {
            qint64 removed = 0;
            // Reading the header moves the device on to the body, so the shortened header is kept
            // and sent first. With 5000 bytes and 40 removed, the size becomes 4960.
            header = RemoveBccField(ReadHeaderBlock(message), removed);
            size -= removed;
        }
        bool utf8 = !IsAscii(MailFrom);
        for (const QString& r : RcptTo) utf8 |= !IsAscii(r);

        // BDAT sends the message as it is, in counted chunks: no dot-stuffing
        // and no line ends to mend.
        const bool binary = AllowBinaryMode && FExt.Binary && FExt.Chunking;
        QString mail = QStringLiteral("MAIL FROM: <") + MailFrom + QLatin1Char('>');
        if (binary)
            mail += QStringLiteral(" BODY=BINARYMIME");
        else if (FExt.Size)
            mail += QStringLiteral(" SIZE=") + QString::number(size);
        // BODY can be given once, so 8BITMIME is left out when BINARYMIME was chosen.
        if (!binary && FExt.EightBitMime) mail += QStringLiteral(" BODY=8BITMIME");
        if (utf8) mail += QStringLiteral(" SMTPUTF8");
        if (FExt.DSN) {
            QString ret;
            switch (DSNReturnType) {
                case TSBSMTPDSNReturnType::srtFull:
                    ret = QStringLiteral("FULL");
                    break;
                case TSBSMTPDSNReturnType::srtHeaders:
                    ret = QStringLiteral("HDRS");
                    break;
                default:
                    throw EElSMTPError(QStringLiteral("Invalid parameter"));
            }
            mail += QStringLiteral(" RET=") + ret + QStringLiteral(" ENVID=") + EnvelopeId(RcptTo);
        }
        SendCommand(mail, {250});

        for (const QString& r : RcptTo) {
            QString rcpt = QStringLiteral("RCPT TO: <") + r + QLatin1Char('>');
            if (FExt.DSN) {
                // A fresh copy for each recipient: what the handler changes for one does not carry
                // over to the next.
                TSBSMTPDSNOptions options = DSNOptions;
                if (OnDSNOptions) OnDSNOptions(r, options);
                QStringList notify;
                if (options & sdnSuccess) notify << QStringLiteral("SUCCESS");
                if (options & sdnFailure) notify << QStringLiteral("FAILURE");
                if (options & sdnDelay) notify << QStringLiteral("DELAY");
                // NEVER cannot be combined with other values. Options of 5 (sdnSuccess and
                // sdnDelay) give "NOTIFY=SUCCESS,DELAY"; options of 0 give NEVER and no ORCPT.
                if (notify.isEmpty())
                    rcpt += QStringLiteral(" NOTIFY=NEVER");
                else
                    rcpt += QStringLiteral(" NOTIFY=") + notify.join(QLatin1Char(',')) +
                            QStringLiteral(" ORCPT=rfc822;") + QString::fromLatin1(SMTPXText(r));
            }
            // 251 is an acceptance too: the user is not local and the server will forward.
            SendCommand(rcpt, {250, 251});
        }
        if (binary) {
            // inData goes in by reference, so the handlers below also know when a failure fell
            // inside a chunk.
            SendChunks(header, size, message, inData);
            return;
        }
        SendCommand(QStringLiteral("DATA"), {354});
        inData = true;

        TSMTPDataEncoder encoder;
        std::string out;
        qint64 done = 0;
        if (RemoveBCC) {
            Progress(size, 0);
            // The header goes through the encoder too: a line "." in it
            // would end the data.
            encoder.Feed(header.constData(), size_t(header.size()), out);
            WriteData(out, false);
            out.clear();
            done += header.size();
        }
        Progress(size, done);
        std::vector<char> chunk(static_cast<size_t>(FBinaryChunkSize));
        for (;;) {
            const qint64 n = message.read(chunk.data(), qint64(chunk.size()));
            if (n < 0)
                throw EElMIMEError(QStringLiteral("The message cannot be read: ") + message.errorString());
            // A read of 0 ends a file at once, but on a sequential device it may mean that nothing
            // has arrived yet; the loop then waits up to Timeout() for more.
            if (n == 0 &&
                (message.atEnd() || !message.isSequential() || !message.waitForReadyRead(Timeout())))
                break;
            encoder.Feed(chunk.data(), size_t(n), out);
            WriteData(out, false);
            out.clear();
            done += n;
            Progress(size, done);
        }
        encoder.Finish(out);
        // Forced, or the tail could stay in FSendBuffer while the server waits for the end of the
        // data.
        WriteData(out, true);
        // Cleared before the reply is read: the server takes commands again, so a refusal is
        // followed by RSET and the session can go on.
        inData = false;
        const int code = ReadReply();
        if (code != 250) throw EElSSLCmdClientError(QStringLiteral("Unaccepted server reply"), code);
    } catch (const EElSSLCmdClientError& e) {
        // The caller asked for the end: the session is closed (no QUIT) and
        // nothing is reported; Active() tells that nothing was delivered.
        if (e.ErrorCode() == kSMTPErrCancelled) return;
        if (inData || !FStream) {
            // Mid-data the server still takes every byte as message text:
            // an RSET now would become part of the mail. The session is over.
            Close(true);
            throw;
        }
        // RSET gets a reply of its own; the caller should find the one that explains the failure.
        const QString kept = FLastReply;
        SendCommand(QStringLiteral("RSET"), {250});
        FLastReply = kept;
        throw;
    } catch (const EElMIMEError&) {
        if (inData) Close(true);
        throw;
    }
}

// Each chunk is answered before the next goes: a refused chunk leaves the
// session in step (RSET follows), a cut inside one does not.
void TElSMTPClient::SendChunks(const QByteArray& header, qint64 size, QIODevice& message, bool& inChunk)
{
    qint64 done = 0;
    // Command line and data go out in one forced write. The count covers the data alone, and
    // inChunk is true just during that write, so a refusal read afterwards leads to RSET.
    auto chunk = [&](const char* data, size_t n, bool last) {
        std::string out = "BDAT " + std::to_string(n) + (last ? " LAST" : "") + "\r\n";
        if (OnControlSendAsString) OnControlSendAsString(QString::fromLatin1(out.data(), int(out.size()) - 2));
        inChunk = true;
        out.append(data, n);
        WriteData(out, true);
        inChunk = false;
        const int code = ReadReply();
        if (code != 250) throw EElSSLCmdClientError(QStringLiteral("Unaccepted server reply"), code);
        done += qint64(n);
        Progress(size, done);
    };
    // Fills the piece up to FBinaryChunkSize over several reads if needed. An empty result
    // therefore means the input has ended, which the choice of LAST below depends on.
    auto readPiece = [&](std::vector<char>& piece) {
        piece.resize(static_cast<size_t>(FBinaryChunkSize));
        qint64 got = 0;
        while (got < qint64(piece.size())) {
            const qint64 n = message.read(piece.data() + got, qint64(piece.size()) - got);
            if (n < 0) throw EElMIMEError(QStringLiteral("The message cannot be read: ") + message.errorString());
            if (n == 0 && (message.atEnd() || !message.isSequential() || !message.waitForReadyRead(Timeout())))
                break;
            got += n;
        }
        piece.resize(size_t(got));
    };
    std::vector<char> piece, next;
    // Read before the header goes out, because an empty body makes the header's final chunk the
    // LAST one.
    readPiece(piece);
    if (RemoveBCC) {
        Progress(size, 0);
        for (qsizetype at = 0; at < header.size(); at += FBinaryChunkSize) {
            const size_t n = size_t(std::min<qsizetype>(FBinaryChunkSize, header.size() - at));
            // With a chunk size of 1000, a header of 1500 bytes and no body, this sends "BDAT
            // 1000", then "BDAT 500 LAST".
            const bool last = piece.empty() && at + qsizetype(n) >= header.size();
            chunk(header.constData() + at, n, last);
        }
        if (piece.empty() && !header.isEmpty()) return;
    }
    Progress(size, done);
    // One piece is read ahead: the chunk after which nothing follows is LAST.
    for (;;) {
        // With a chunk size of 1000, a body of 2000 bytes goes as 1000 and 1000 LAST, with no
        // empty chunk behind. An empty message still sends "BDAT 0 LAST", which completes the
        // transaction.
        readPiece(next);
        const bool last = next.empty();
        chunk(piece.data(), piece.size(), last);
        if (last) return;
        piece.swap(next);
    }
}
