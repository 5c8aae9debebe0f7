// Text forms of single values: JSON strings, numbers, ISO 8601 date-times
// and the base64 form of byte arrays.

#include "JSON.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

constexpr char16_t KBase64Marker = 0xFFF0;

void AppendHex4(QString& out, char16_t unit)
{
    static const char16_t hex[] = u"0123456789ABCDEF";
    out += u'\\';
    out += u'u';
    out += QChar(hex[(unit >> 12) & 15]);
    out += QChar(hex[(unit >> 8) & 15]);
    out += QChar(hex[(unit >> 4) & 15]);
    out += QChar(hex[unit & 15]);
}

// Pads but does not cut: 7 gives "07", while a number of three digits would stay three digits
// long.
QString TwoDigits(int v)
{
    return QString::number(v).rightJustified(2, u'0');
}

}  // namespace

// Copies unescaped stretches in one go instead of character by character. For a"b the quote at
// index 1 first flushes "a", then writes its escape and sets run to 2; the tail after the loop
// adds "b".
void AppendJSONString(QString& out, const QString& text)
{
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    out += u'"';
    qsizetype run = 0;  // start of the characters not yet copied
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        // Everything that needs neither an escape nor a look at surrogates leaves here and simply
        // lengthens the current stretch.
        if (c >= 32 && c != u'"' && c != u'\\' && (c < 0xD800 || c > 0xDFFF)) continue;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            ++i;  // a valid pair goes out as it is
            continue;
        }
        out.append(QStringView(p + run, i - run));
        run = i + 1;
        switch (c) {
        case 8:
            out += QLatin1String("\\b");
            break;
        case 9:
            out += QLatin1String("\\t");
            break;
        case 10:
            out += QLatin1String("\\n");
            break;
        case 12:
            out += QLatin1String("\\f");
            break;
        case 13:
            out += QLatin1String("\\r");
            break;
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        default:
            // Other control characters, and lone surrogates (bytes of a file
            // name that is not UTF-8), which UTF-8 could not carry.
            AppendHex4(out, c);
            break;
        }
    }
    // Each escape sets run to at least 1, so 0 means nothing was escaped and the text can be added
    // whole.
    if (run == 0)
        out += text;
    else
        out.append(QStringView(p + run, n - run));
    out += u'"';
}

QString QuoteJSONString(const QString& text)
{
    QString out;
    AppendJSONString(out, text);
    return out;
}

// Rounding to 15 digits hides binary noise: 0.1 + 0.2 is written as "0.3". The number is split
// into its bare digits and a decimal exponent, and the layout below is built from these two alone.
QString FormatJSONFloat(double value)
{
    if (!std::isfinite(value)) return QStringLiteral("null");  // JSON has no word for these
    if (value == 0) return QStringLiteral("0");
    // 15 significant digits in scientific form, then laid out.
    char buf[64];
    // Precision 14 counts the digits after the point; with the one before it that makes 15.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    const std::string_view s(buf, res.ptr - buf);
    const bool negative = s[0] == '-';
    const size_t mantStart = negative ? 1 : 0;
    const size_t ePos = s.find('e');
    std::string digits;
    for (size_t i = mantStart; i < ePos; ++i)
        if (s[i] != '.') digits += s[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exponent = 0;
    // from_chars accepts a minus sign but no plus sign, so a "+" has to be stepped over.
    std::from_chars(s.data() + ePos + (s[ePos + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);

    std::string out = negative ? "-" : "";
    // Plain layout for exponents -5 to 14. 0.00012 has digits "12" and exponent -4, so three zeros
    // follow "0.". 1234.5 has digits "12345" and exponent 3, so the point goes after four digits.
    // 1e15 falls outside and becomes "1E15".
    if (exponent >= -5 && exponent < 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(size_t(-exponent - 1), '0');
            out += digits;
        } else {
            const size_t intLen = size_t(exponent) + 1;
            // The trailing zeros removed earlier are put back when they belong to the whole part:
            // 1500 has digits "15" and exponent 3, so two zeros are added.
            if (digits.size() <= intLen) {
                out += digits;
                out.append(intLen - digits.size(), '0');
            } else {
                out.append(digits, 0, intLen);
                out += '.';
                out.append(digits, intLen, std::string::npos);
            }
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'E';
        out += std::to_string(exponent);
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

void AppendJSONValue(QString& out, const TJSONVariant& value)
{
    // Booleans inside a variant are written as true and false, unlike Boolean properties of an
    // object, which the object writer puts out as 1 and 0.
    switch (value.VType()) {
    case JSONVariantType:
        value.Data().AppendJSON(out);
        break;
    case varBoolean:
        out += value.AsBoolean() ? QLatin1String("true") : QLatin1String("false");
        break;
    case varInt64:
        out += QString::number(value.AsInt64());
        break;
    case varDouble:
        out += FormatJSONFloat(value.AsDouble());
        break;
    case varDate:
        AppendJSONString(out, FormatIso8601DateTime(value.AsDouble()));
        break;
    case varString:
        AppendJSONString(out, value.AsString());
        break;
    default:
        out += QLatin1String("null");
        break;
    }
}

QString FormatJSONValue(const TJSONVariant& value)
{
    QString out;
    AppendJSONValue(out, value);
    return out;
}

QString FormatIso8601DateTime(TDateTime value)
{
    if (value == 0) return QString();
    if (!IsValidDateTime(value))
        throw EConvertError(QStringLiteral("date-time %1 is outside the years 1 to 9999").arg(FormatJSONFloat(value)));
    const TDateTime day = DateOf(value);
    const TDateTime time = TimeOf(value);
    QString date;
    // A value with only a time has no date part, so half past twelve without a day gives
    // "T12:30:00". A value with only a day stops after the date, without "T00:00:00".
    if (day != 0 || time == 0) {
        int y = 0, m = 0, d = 0;
        DecodeDate(value, y, m, d);
        date = QString::number(y).rightJustified(4, u'0') + u'-' + TwoDigits(m) + u'-' + TwoDigits(d);
    }
    if (time == 0) return date;
    int h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(value, h, n, s, ms);
    return date + u'T' + TwoDigits(h) + u':' + TwoDigits(n) + u':' + TwoDigits(s);
}

// The length alone picks the form: 9 for a time, 10 for a date, 19 for both. It is tested before
// any character is read, which keeps the fixed positions below within the text.
TDateTime ParseIso8601DateTime(const QString& text)
{
    const qsizetype n = text.size();
    auto num = [&](qsizetype pos, int len, int& out) {
        out = 0;
        for (int k = 0; k < len; ++k) {
            const QChar c = text[pos + k];
            if (c < u'0' || c > u'9') return false;
            out = out * 10 + (c.unicode() - u'0');
        }
        return true;
    };
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    auto time = [&](qsizetype pos) {
        return num(pos, 2, h) && text[pos + 2] == u':' && num(pos + 3, 2, mi) && text[pos + 5] == u':' &&
               num(pos + 6, 2, s) && h <= 23 && mi <= 59 && s <= 59;
    };
    if (n == 9) {
        if (text[0] != u'T' || !time(1)) return 0;
        return EncodeTime(h, mi, s, 0);
    }
    if (n != 10 && n != 19) return 0;
    const QChar sep = text[4];
    // This rough check turns malformed text into 0, while the calendar check further down throws.
    // So "2023-02-32" gives 0, but "2023-02-30" raises EConvertError.
    if ((sep != u'-' && sep != u'/') || text[7] != sep || !num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d) ||
        m < 1 || m > 12 || d < 1 || d > 31)
        return 0;
    if (n == 19 && ((text[10] != u'T' && text[10] != u' ') || !time(11))) return 0;
    TDateTime date = 0;
    if (!TryEncodeDate(y, m, d, date))
        throw EConvertError(QStringLiteral("\"%1\" is not a valid date").arg(text));
    if (n == 10) return date;
    return EncodeDateTime(y, m, d, h, mi, s, 0);
}

QString EncodeJSONBase64(const QByteArray& bytes)
{
    if (bytes.isEmpty()) return QString();
    return QChar(KBase64Marker) + QString::fromLatin1(bytes.toBase64());
}

// bytes is emptied first and set only on success, so a failed call leaves it empty. The marker
// alone is valid and stands for no bytes.
bool DecodeJSONBase64(const QString& text, QByteArray& bytes)
{
    // Digit values of the standard alphabet; 255 outside it.
    static const auto table = [] {
        // Built once, on the first call; the initialisation of a local static is thread-safe in
        // C++.
        std::array<quint8, 128> t{};
        t.fill(255);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[quint8(alphabet[i])] = quint8(i);
        return t;
    }();
    bytes.clear();
    if (text.isEmpty() || text[0].unicode() != KBase64Marker) return false;
    const qsizetype len = text.size() - 1;
    if (len % 4 != 0) return false;
    if (len == 0) return true;
    // Each group of four characters carries three bytes, less one for each "=" at the end: "TQ=="
    // gives 3 - 2 = 1 byte. len is at least 4 here, so looking at the last two characters stays in
    // range.
    qsizetype expected = len / 4 * 3;
    if (text[text.size() - 1] == u'=') --expected;
    if (text[text.size() - 2] == u'=') --expected;
    QByteArray out;
    out.reserve(expected);
    quint32 acc = 0;
    int bits = 0;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const quint8 v = c < 128 ? table[c] : 255;
        if (v == 255) break;  // the first character outside the alphabet ends the data
        // Only the lowest "bits" bits of acc are still pending; older ones drop off the top of the
        // unsigned value harmlessly. In a group of four, the second, third and fourth characters
        // each complete a byte, leaving 4, 2 and 0 bits over.
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    // Catches a foreign character or a misplaced "=" that ended the loop early, since fewer bytes
    // than computed have come out.
    if (out.size() != expected) return false;
    bytes = out;
    return true;
}
