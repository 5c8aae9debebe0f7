/*
 * Prepares text for an SMTP session and reads what comes back: message bytes, addresses, EHLO
 * replies and header blocks. A block cut off by ReadHeaderBlock suits both RemoveBccField and
 * ParseHeaderFields, which share one line splitter, and a field value found there can go on to
 * ParseAddressList. Only the DATA encoder keeps state between calls: Feed runs as often as needed,
 * then Finish once. The other functions work from their arguments alone, apart from the device
 * whose position ReadHeaderBlock moves.
 */
#include "SmtpData.h"

#include "SmtpTypes.h"

#include <QIODevice>

void TSMTPDataEncoder::Feed(const char* data, size_t size, std::string& out)
{
    // An estimate that leaves room for some added dots and CRs; a message with many short lines
    // just makes the string grow further.
    out.reserve(out.size() + size + size / 32 + 8);
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        // A CR is held back until the next byte shows whether an LF belongs to it, even when that
        // byte comes in a later call. CR LF gives one line end, while CR CR LF gives two.
        if (FPendingCR) {
            FPendingCR = false;
            out.append("\r\n", 2);
            FAtLineStart = true;
            FWroteAny = true;
            if (c == '\n') continue;
        }
        if (c == '\r') {
            FPendingCR = true;
            continue;
        }
        if (c == '\n') {
            out.append("\r\n", 2);
            FAtLineStart = true;
            FWroteAny = true;
            continue;
        }
        // The flag starts out true, so a dot as the very first byte is doubled as well: "a\n.b"
        // becomes "a\r\n..b".
        if (FAtLineStart && c == '.') out.push_back('.');
        out.push_back(c);
        FAtLineStart = false;
        FWroteAny = true;
    }
}

void TSMTPDataEncoder::Finish(std::string& out)
{
    // A CR as the last byte of the message has no follower to settle it, so it is written as a
    // line end here.
    if (FPendingCR) {
        FPendingCR = false;
        out.append("\r\n", 2);
        FAtLineStart = true;
        FWroteAny = true;
    }
    // After "hi\r\n" only the dot line is added, after "hi" a line end goes first. An empty
    // message also takes the longer form, because FWroteAny is still false.
    if (FWroteAny && FAtLineStart)
        out.append(".\r\n", 3);
    else
        out.append("\r\n.\r\n", 5);
    // Back to the starting state, so the same encoder can take another message.
    FAtLineStart = true;
    FWroteAny = false;
}

QByteArray SMTPXText(const QString& address)
{
    static const char* hex = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : address.toUtf8()) {
        const auto b = uchar(ch);
        // Printable ASCII passes except "+", which starts an escape, and "=". "a+b" becomes
        // "a+2Bb", and a two-byte UTF-8 letter becomes two escapes. The unsigned byte keeps the
        // table index between 0 and 15.
        if (b >= '!' && b <= '~' && b != '+' && b != '=') {
            out += char(b);
        } else {
            out += '+';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

TSMTPExtensions ParseEhloReply(const QString& reply)
{
    TSMTPExtensions ext;
    QStringList lines = reply.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    for (int i = 1; i < lines.size(); ++i) {
        // Drops the three-digit code and the separator after it; trimming also removes the CR left
        // by the split at LF.
        const QString item = lines[i].mid(4).trimmed();
        if (item.startsWith(QLatin1String("SIZE "), Qt::CaseInsensitive)) {
            ext.Size = true;
            bool ok = false;
            const long long n = item.mid(5).trimmed().toLongLong(&ok);
            // A limit of 0, a negative one or an unreadable one is stored as 0, while Size stays
            // true.
            ext.MaxMessageSize = ok && n > 0 ? n : 0;
        } else if (item.compare(QLatin1String("BINARYMIME"), Qt::CaseInsensitive) == 0) {
            ext.Binary = true;
        } else if (item.compare(QLatin1String("CHUNKING"), Qt::CaseInsensitive) == 0) {
            ext.Chunking = true;
        } else if (item.compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0) {
            ext.DSN = true;
        } else if (item.compare(QLatin1String("STARTTLS"), Qt::CaseInsensitive) == 0) {
            ext.StartTLS = true;
        } else if (item.compare(QLatin1String("ENHANCEDSTATUSCODES"), Qt::CaseInsensitive) == 0) {
            ext.StatusCodes = true;
        } else if (item.compare(QLatin1String("8BITMIME"), Qt::CaseInsensitive) == 0) {
            ext.EightBitMime = true;
        } else if (item.compare(QLatin1String("SMTPUTF8"), Qt::CaseInsensitive) == 0) {
            ext.SMTPUTF8 = true;
        } else if (item.startsWith(QLatin1String("AUTH "), Qt::CaseInsensitive)) {
            const QStringList names = item.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            static const char* const kSasl[] = {"DIGEST-MD5", "CRAM-MD5",  "NTLM",
                                                "GSSAPI",     "ANONYMOUS", "XOAUTH2"};
            for (int k = 1; k < names.size(); ++k) {
                // Upper case makes both the comparison and the duplicate check below independent
                // of the server's spelling. "AUTH plain cram-md5" sets AuthPlain and SASL and
                // lists CRAM-MD5; a name that is not in the table is passed over.
                const QString name = names[k].toUpper();
                if (name == QLatin1String("PLAIN")) {
                    ext.AuthPlain = true;
                } else if (name == QLatin1String("LOGIN")) {
                    ext.AuthLogin = true;
                } else {
                    for (const char* s : kSasl)
                        if (name == QLatin1String(s)) {
                            ext.SASL = true;
                            if (!ext.SASLMechanisms.contains(name)) ext.SASLMechanisms << name;
                        }
                }
            }
        }
    }
    return ext;
}

QByteArray ReadHeaderBlock(QIODevice& device)
{
    const qint64 start = device.pos();
    QByteArray block;
    for (;;) {
        const QByteArray line = device.readLine();
        // No line end means the data ran out before an empty line was seen. The position goes back
        // so that the caller can read the same bytes again as something other than a header.
        if (line.isEmpty() || !line.endsWith('\n')) {
            if (!device.seek(start)) throw EElMIMEError(QStringLiteral("Invalid MIME header"));
            return QByteArray();
        }
        block += line;
        // The empty line is part of the block, so the device now stands at the first byte of the
        // body.
        if (line == "\r\n" || line == "\n") return block;
    }
}

namespace {

QList<QByteArray> SplitLines(const QByteArray& block)
{
    // Each element keeps its line end.
    QList<QByteArray> lines;
    qsizetype from = 0;
    while (from < block.size()) {
        qsizetype lf = block.indexOf('\n', from);
        // A last line without LF runs to the end of the block: "a\nb" gives "a\n" and "b".
        if (lf < 0) lf = block.size() - 1;
        lines << block.mid(from, lf - from + 1);
        from = lf + 1;
    }
    return lines;
}

QByteArray Chomp(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    return line;
}

}  // namespace

QByteArray RemoveBccField(const QByteArray& block, qint64& removed)
{
    removed = 0;
    const QList<QByteArray> lines = SplitLines(block);
    QByteArray out;
    bool found = false, inBcc = false;
    for (const QByteArray& raw : lines) {
        const QByteArray line = Chomp(raw);
        if (inBcc) {
            // An empty line never continues a field, so the line that closes the header is kept
            // even right after Bcc.
            if (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
                removed += raw.size();
                continue;
            }
            inBcc = false;
        }
        if (!found && !line.isEmpty() && line.left(4).toLower() == "bcc:") {
            found = inBcc = true;
            // Counts the raw bytes with their own line ends, since the output may have longer
            // ones. "Bcc: a@x\n b@y\n" counts 9 + 5 = 14.
            removed += raw.size();
            continue;
        }
        out += line;
        out += "\r\n";
    }
    return out;
}

bool ParseHeaderFields(const QByteArray& block, QList<QPair<QString, QString>>& fields)
{
    fields.clear();
    for (const QByteArray& raw : SplitLines(block)) {
        const QByteArray line = Chomp(raw);
        if (line.isEmpty()) break;
        if (line[0] == ' ' || line[0] == '\t') {
            if (fields.isEmpty()) return false;
            // Only the line break goes; the blank that starts the continuation stays as the
            // separator between the two parts.
            fields.last().second += QString::fromUtf8(line);
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Refuses both a line without a colon (-1) and one with an empty name (0). On false,
        // fields still holds what was read before the bad line.
        if (colon <= 0) return false;
        const QByteArray name = line.left(colon).trimmed();
        for (const char c : name)
            if (uchar(c) <= 32 || uchar(c) > 126) return false;
        fields.append({QString::fromLatin1(name), QString::fromUtf8(line.mid(colon + 1))});
    }
    return true;
}

namespace {

// One mailbox of an address list item: the angle address, else the item
// itself without comments and blanks.
QString Mailbox(const QString& item)
{
    QString plain;
    int depth = 0;
    bool quoted = false;
    int angleFrom = -1;
    for (int i = 0; i < item.size(); ++i) {
        const QChar c = item[i];
        if (quoted) {
            // The escaped pair is taken whole, so an escaped quote does not end the quoted string.
            if (c == QLatin1Char('\\') && i + 1 < item.size()) {
                plain += c;
                plain += item[++i];
                continue;
            }
            if (c == QLatin1Char('"')) quoted = false;
            plain += c;
            continue;
        }
        if (depth > 0) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')'))
                --depth;
            continue;
        }
        if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            plain += c;
        } else if (c == QLatin1Char('<')) {
            angleFrom = i + 1;
        } else if (c == QLatin1Char('>') && angleFrom >= 0) {
            // The display name gathered so far is dropped: "Ann <ann@x>" gives "ann@x". Anything
            // after the bracket is ignored.
            return item.mid(angleFrom, i - angleFrom).trimmed();
        } else if (!c.isSpace()) {
            plain += c;
        }
    }
    return plain;
}

}  // namespace

QStringList ParseAddressList(const QString& value)
{
    QStringList plain, grouped;
    QString item;
    bool quoted = false, inGroup = false;
    int depth = 0, angle = 0;
    auto flush = [&] {
        const QString box = Mailbox(item);
        // Empty items, as from ",,", "<>" or the gap after a group's ";", add nothing.
        if (!box.isEmpty()) (inGroup ? grouped : plain) << box;
        item.clear();
    };
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (quoted) {
            item += c;
            if (c == QLatin1Char('\\') && i + 1 < value.size())
                item += value[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            continue;
        }
        if (depth > 0) {
            item += c;
            if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')'))
                --depth;
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('(')) {
            depth = 1;
        } else if (c == QLatin1Char('<')) {
            ++angle;
        } else if (c == QLatin1Char('>')) {
            if (angle > 0) --angle;
        } else if (angle == 0 && c == QLatin1Char(',')) {
            // Commas inside quotes, comments or angle brackets do not get here, so "Doe, J" in
            // quotes stays one item.
            flush();
            continue;
        } else if (angle == 0 && c == QLatin1Char(':') && !inGroup) {
            item.clear();  // the group's display name
            inGroup = true;
            continue;
        } else if (angle == 0 && c == QLatin1Char(';') && inGroup) {
            flush();
            inGroup = false;
            continue;
        }
        item += c;
    }
    flush();
    // "Team: a@x, b@x;, c@x" comes out as c@x, a@x, b@x.
    return plain + grouped;
}

// Index 7 gives the set of TLS 1.1 and 1.2; an index outside 0 to 7 gives 0, which names no
// version.
TSBVersions SMTPVersionsForIndex(int index)
{
    switch (index) {
        case 0:
            return sbSSL2;
        case 1:
            return sbSSL2 | sbSSL3;
        case 2:
            return sbSSL3;
        case 3:
            return sbTLS1;
        case 4:
            return sbSSL2 | sbSSL3 | sbTLS1;
        case 5:
            return sbTLS11;
        case 6:
            return sbTLS12;
        case 7:
            return sbTLS11 | sbTLS12;
        default:
            return 0;
    }
}
