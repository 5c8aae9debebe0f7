#pragma once

#include "SslTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

class QIODevice;

// Turns message bytes into the DATA form: every line end (CR LF, a bare LF
// or a bare CR) becomes CR LF, then a line that begins with "." gets one
// more "." in front. Normalising first is what keeps a bare LF "." LF in the
// message from ending the data early at a server that takes LF as a line
// end. Chunk borders do not matter: the state runs across calls.
class TSMTPDataEncoder {
public:
    void Feed(const char* data, size_t size, std::string& out);
    // The end of the data: the last line is ended, then "." CR LF.
    void Finish(std::string& out);

private:
    bool FAtLineStart = true;
    bool FPendingCR = false;
    bool FWroteAny = false;
};

// RFC 3461 xtext of an address, taken as its UTF-8 bytes.
QByteArray SMTPXText(const QString& address);

// What an EHLO reply announced.
struct TSMTPExtensions {
    bool Size = false, Binary = false, Chunking = false, DSN = false, StartTLS = false, StatusCodes = false;
    bool EightBitMime = false, SMTPUTF8 = false, AuthPlain = false, AuthLogin = false, SASL = false;
    long long MaxMessageSize = 0;
    QStringList SASLMechanisms;  // others than PLAIN and LOGIN, in the order announced
};
TSMTPExtensions ParseEhloReply(const QString& reply);

// The header block at the device's position: the bytes up to and with the
// first empty line (CR LF or a bare LF). Empty, with the position back where
// it was, when the device ends first; EElMIMEError when it cannot seek.
QByteArray ReadHeaderBlock(QIODevice& device);

// The header block without its first "Bcc:" field (with its folded lines),
// every line ended by CR LF; removed: the bytes the field took in the block.
QByteArray RemoveBccField(const QByteArray& block, qint64& removed);

// The addresses of one header field's value (RFC 5322 address list): plain
// addresses first, then the members of each group, in order.
QStringList ParseAddressList(const QString& value);

// Unfolded header fields of a header block (name, value); false when a line
// is neither a field nor a folded continuation.
bool ParseHeaderFields(const QByteArray& block, QList<QPair<QString, QString>>& fields);

// The TLS versions that a stored mail setting "SSLVersions" names (the index
// keeps its stored meaning; SSL 2 and 3 in it are refused when TLS starts).
TSBVersions SMTPVersionsForIndex(int index);
