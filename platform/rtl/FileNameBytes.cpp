/*
 * Turns file-name bytes into a QString and back without losing the bytes that are not UTF-8.
 * NameFromBytes walks the input, asks ValidSequence for the next character and stores a byte it
 * rejects as one lone low surrogate; NameToBytes turns that surrogate back into the byte. The two
 * depend on each other: the decoder must refuse encoded surrogates, or real text and an escape
 * would look alike on the way back. AbsoluteName passes the current folder through the same
 * decoder.
 */
#include "FileNameBytes.h"

#include <climits>

#include <unistd.h>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

inline bool IsCont(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at p (1..4), 0 when it is not valid.
int ValidSequence(const unsigned char* p, qsizetype left, char32_t& cp)
{
    // Needs at least one byte at p. When 0 is returned cp may already hold the rejected value, so
    // use it only after a non-zero length.
    const unsigned char c = p[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // Lead bytes 0xC0 and 0xC1 could only begin overlong ASCII, so the range starts at 0xC2.
    // Testing left before p[1] keeps a sequence cut short by the end of the name from being read
    // past it.
    if (c >= 0xC2 && c <= 0xDF && left >= 2 && IsCont(p[1])) {
        cp = char32_t(c & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && left >= 3 && IsCont(p[1]) && IsCont(p[2])) {
        cp = char32_t(c & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        // Overlong forms and encoded surrogates are not valid UTF-8.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && left >= 4 && IsCont(p[1]) && IsCont(p[2]) && IsCont(p[3])) {
        cp = char32_t(c & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
             (p[3] & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

}  // namespace

void NameFromBytes(const char* bytes, qsizetype size, QString& out)
{
    out.resize(size);  // never more UTF-16 units than bytes
    QChar* dst = out.data();
    qsizetype n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            dst[n++] = QChar(char16_t(c));
            ++i;
            continue;
        }
        char32_t cp = 0;
        const int len = ValidSequence(p + i, size - i, cp);
        if (len == 0) {
            // A lone byte 0xE9 becomes U+DCE9. Only this one byte is consumed, so a valid sequence
            // starting right after it is still recognised.
            dst[n++] = QChar(char16_t(kEscapeBase + c));
            ++i;
        } else if (cp >= 0x10000) {
            dst[n++] = QChar(QChar::highSurrogate(cp));
            dst[n++] = QChar(QChar::lowSurrogate(cp));
            i += len;
        } else {
            dst[n++] = QChar(char16_t(cp));
            i += len;
        }
    }
    out.truncate(n);
}

QString NameFromBytes(const QByteArray& bytes)
{
    QString out;
    NameFromBytes(bytes.constData(), bytes.size(), out);
    return out;
}

QByteArray NameToBytes(const QString& name)
{
    QByteArray out;
    // A unit on its own gives at most three bytes, and a surrogate pair gives four for two units.
    out.reserve(name.size() * 3);
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = name.at(i).unicode();
        if (u < 0x80) {
            out.append(char(u));
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            // U+DCE9 minus 0xDC00 gives back the byte 0xE9.
            out.append(char(u - kEscapeBase));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n &&
                   QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            const char32_t cp = QChar::surrogateToUcs4(u, name.at(i + 1).unicode());
            out.append(char(0xF0 | (cp >> 18)));
            out.append(char(0x80 | ((cp >> 12) & 0x3F)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
            // The low half is already written; visited again, it could be mistaken for an escaped
            // byte.
            ++i;
        } else if (u < 0x800) {
            out.append(char(0xC0 | (u >> 6)));
            out.append(char(0x80 | (u & 0x3F)));
        } else {
            // Other lone surrogates cannot come from a file name; written as UTF-8 would.
            out.append(char(0xE0 | (u >> 12)));
            out.append(char(0x80 | ((u >> 6) & 0x3F)));
            out.append(char(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

bool HasEscapedBytes(const QString& name)
{
    for (QChar c : name)
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) return true;
    return false;
}

QString EscapedName(const QString& name)
{
    if (!HasEscapedBytes(name)) return name;
    QString out;
    out.reserve(name.size() + 8);
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u >= 0xDC80 && u <= 0xDCFF)
            out += QStringLiteral("\\x") + QString::number(u - kEscapeBase, 16).toUpper();
        else
            out += c;
    }
    return out;
}

QString AbsoluteName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/'))) return name;
    char buffer[PATH_MAX];
    // Without a current folder path the name comes back still relative, so callers can't count on
    // a leading "/".
    if (!::getcwd(buffer, sizeof buffer)) return name;
    QString cwd = NameFromBytes(QByteArray(buffer));
    if (!cwd.endsWith(QLatin1Char('/'))) cwd += QLatin1Char('/');
    return cwd + name;
}
