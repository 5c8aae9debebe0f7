/*
 * Reads JSON by recursive descent over UTF-16 text and builds TJSONVariant values from it.
 * GetNextJSON picks the kind of value by its first character and hands over to the string, number,
 * array or object reader; the last two call GetNextJSON again for their entries. They share
 * FIndex, the 1-based position of the next unread character: FText[FIndex - 1] is that character,
 * and FIndex above FLength means the end. Init has to run first, since it sets the text and clears
 * depth and error. A failed value is not rewound, and FError keeps the first reason until the next
 * Init.
 */
#include "JSONParser.h"

#include <clocale>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Position of the first '"', '\\' or NUL in p[0..n), n when there is none;
// eight units at a time where the processor allows.
qsizetype FindStringSpecial(const char16_t* p, qsizetype n)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi16('"');
    const __m128i backslash = _mm_set1_epi16('\\');
    const __m128i zero = _mm_setzero_si128();
    // The bound keeps each unaligned load inside the text; up to seven units left over go to the
    // plain loop below.
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)), _mm_cmpeq_epi16(v, zero));
        const int mask = _mm_movemask_epi8(hit);
        // The mask holds two bits per 16-bit unit, hence the halving: a first hit in unit 3 sets
        // bits 6 and 7, ctz gives 6, and 6 / 2 is 3.
        if (mask) return i + __builtin_ctz(unsigned(mask)) / 2;
    }
#endif
    for (; i < n; ++i)
        if (p[i] == u'"' || p[i] == u'\\' || p[i] == 0) return i;
    return n;
}

bool IsNumberChar(char16_t c)
{
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' || c == u'E';
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// A whole 64-bit integer: optional "-", digits, no overflow.
bool ParseInt64(const char16_t* p, qsizetype n, qint64& out)
{
    qsizetype i = 0;
    const bool negative = n > 0 && p[0] == u'-';
    if (negative) i = 1;
    // Neither an empty piece nor a lone "-" is a number.
    if (i == n) return false;
    // Accumulate negatively: the range of qint64 reaches one further below zero.
    qint64 v = 0;
    for (; i < n; ++i) {
        if (!IsDigit(p[i])) return false;
        const int d = p[i] - u'0';
        // Tests v * 10 - d before computing it, because signed overflow is undefined. With v =
        // -922337203685477580 the digit 8 still fits and gives the minimum; for 9 the bound
        // becomes -922337203685477579, so the digit is refused.
        if (v < (std::numeric_limits<qint64>::min() + d) / 10) return false;
        v = v * 10 - d;
    }
    if (!negative) {
        // 9223372036854775808 without a sign has no positive qint64. The false sends GetNextNumber
        // on to ParseFloat, which takes the same text as a double.
        if (v == std::numeric_limits<qint64>::min()) return false;
        v = -v;
    }
    out = v;
    return true;
}

// A float with "." and an optional exponent: [-]digits[.digits][(e|E)[+|-]digits],
// at least one digit before the exponent. Values beyond the double range fail.
bool ParseFloat(const char16_t* p, qsizetype n, double& out)
{
    qsizetype i = 0;
    if (i < n && p[i] == u'-') ++i;
    qsizetype digits = 0;
    while (i < n && IsDigit(p[i])) ++i, ++digits;
    if (i < n && p[i] == u'.') {
        ++i;
        while (i < n && IsDigit(p[i])) ++i, ++digits;
    }
    // Digits before and after the point count together, so "5." and "-.5" pass while "-." does
    // not.
    if (digits == 0) return false;
    if (i < n && (p[i] == u'e' || p[i] == u'E')) {
        ++i;
        if (i < n && (p[i] == u'+' || p[i] == u'-')) ++i;
        qsizetype expDigits = 0;
        while (i < n && IsDigit(p[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    // Anything left over, as in "1.2.3", makes the whole piece malformed.
    if (i != n) return false;
    // The checked piece is plain ASCII; strtod_l in the C locale reads it
    // whatever the program's locale says about the decimal separator.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // QByteArray keeps a NUL behind its n bytes, which strtod_l needs to find the end.
    QByteArray bytes(n, Qt::Uninitialized);
    for (qsizetype k = 0; k < n; ++k) bytes[k] = char(p[k]);
    const double v = strtod_l(bytes.constData(), nullptr, cLocale);
    // An overflow such as 1e999 comes back as infinity and is refused; an underflow such as 1e-999
    // is finite and passes.
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
}

}  // namespace

void TJSONParser::Init(const QString& aJSON, qsizetype aIndex, qsizetype maxLength)
{
    FJSON = aJSON;
    // Points into the buffer held by FJSON, not into the caller's string, so FJSON must stay
    // unchanged while reading goes on.
    FText = reinterpret_cast<const char16_t*>(FJSON.constData());
    FLength = FJSON.size();
    FIndex = aIndex < 1 ? 1 : aIndex;
    FDepth = 0;
    FError.clear();
    if (maxLength >= 0 && FLength > maxLength) {
        FError = QStringLiteral("JSON text of %1 characters is longer than the limit of %2").arg(FLength).arg(maxLength);
        // FIndex beyond a zero FLength looks like the end of the text to every reader, so none of
        // them touches the refused text.
        FIndex = FLength + 1;
        FLength = 0;
    }
}

bool TJSONParser::Fail(const QString& why)
{
    // The first reason wins. After an over-long text GetNextJSON also reports an early end, and
    // that must not replace the message about the limit.
    if (FError.isEmpty()) FError = why;
    return false;
}

char16_t TJSONParser::GetNextChar()
{
    // A NUL inside the text gives 0 as well; the difference is that FIndex moves on then, while at
    // the end it stays.
    if (FIndex > FLength) return 0;
    return FText[FIndex++ - 1];
}

char16_t TJSONParser::GetNextNonWhiteChar()
{
    while (FIndex <= FLength) {
        const char16_t c = FText[FIndex++ - 1];
        // NUL counts as a blank here, so a result of 0 can only mean the end of the text.
        if (c > 32) return c;
    }
    return 0;
}

// Blanks are consumed even when the answer is false, but a character that does not match stays
// unread for the next call.
bool TJSONParser::CheckNextNonWhiteChar(char16_t c)
{
    while (FIndex <= FLength && FText[FIndex - 1] <= 32) ++FIndex;
    if (FIndex <= FLength && FText[FIndex - 1] == c) {
        ++FIndex;
        return true;
    }
    return false;
}

bool TJSONParser::GetNextString(QString& str)
{
    // A plain string (no escape, no NUL) is taken in one piece.
    const char16_t* start = FText + FIndex - 1;
    const qsizetype end = FindStringSpecial(start, FLength - FIndex + 1);
    // The first test is true when nothing was found, and it must come first so that start[end] is
    // not read past the text. FIndex has not moved yet, so the slower reader starts the string
    // afresh.
    if (end > FLength - FIndex || start[end] != u'"') return GetNextStringUnEscape(str);
    str = QString(reinterpret_cast<const QChar*>(start), end);
    // Steps over the text and its closing quote: for ab" at FIndex 2, end is 2 and FIndex becomes
    // 5.
    FIndex += end + 1;
    return true;
}

bool TJSONParser::GetNextStringUnEscape(QString& str)
{
    str.clear();
    qsizetype start = FIndex;  // first character of the current plain run
    while (FIndex <= FLength) {
        FIndex += FindStringSpecial(FText + FIndex - 1, FLength - FIndex + 1);
        if (FIndex > FLength) break;
        const char16_t c = FText[FIndex - 1];
        if (c == u'"') {
            // Plain runs are copied whole, from start up to but not including the quote or
            // backslash at FIndex.
            str.append(QStringView(FText + start - 1, FIndex - start));
            ++FIndex;
            return true;
        }
        if (c == 0) return Fail(QStringLiteral("NUL character in a JSON string at position %1").arg(FIndex));
        if (c != u'\\') {
            ++FIndex;
            continue;
        }
        str.append(QStringView(FText + start - 1, FIndex - start));
        ++FIndex;
        if (FIndex > FLength) break;
        const char16_t e = FText[FIndex++ - 1];
        switch (e) {
        case u'b':
            str += QChar(8);
            break;
        case u't':
            str += QChar(9);
            break;
        case u'n':
            str += QChar(10);
            break;
        case u'f':
            str += QChar(12);
            break;
        case u'r':
            str += QChar(13);
            break;
        case u'u': {
            // Exactly four hex digits, one UTF-16 unit (a lone surrogate is kept:
            // it stands for a byte of a name that is not UTF-8).
            int unit = 0;
            for (int k = 0; k < 4; ++k) {
                // FIndex stays on the first hex digit until all four are checked, so FIndex - 2 in
                // the messages is the position of the backslash. The length test comes before the
                // read because the text may end within the escape.
                const int d = FIndex + k <= FLength ? HexDigit(FText[FIndex + k - 1]) : -1;
                if (d < 0)
                    return Fail(QStringLiteral("malformed \\u escape in a JSON string at position %1").arg(FIndex - 2));
                unit = unit * 16 + d;
            }
            if (unit == 0) return Fail(QStringLiteral("\\u0000 in a JSON string at position %1").arg(FIndex - 2));
            FIndex += 4;
            str += QChar(char16_t(unit));
            break;
        }
        default:
            if (e == 0) return Fail(QStringLiteral("NUL character in a JSON string at position %1").arg(FIndex - 1));
            str += QChar(e);  // any other escaped character stands for itself
            break;
        }
        // The next plain run begins after the whole escape; otherwise its characters would be
        // copied again.
        start = FIndex;
    }
    return Fail(QStringLiteral("JSON string without its closing quote"));
}

// Takes the longest run of number characters first and judges it as a whole, so "1-2" is one
// malformed number and not 1 followed by a rest.
TJSONParserKind TJSONParser::GetNextNumber(TJSONVariant& value)
{
    const qsizetype begin = FIndex - 1;  // the first character was read
    while (FIndex <= FLength && IsNumberChar(FText[FIndex - 1])) ++FIndex;
    const char16_t* p = FText + begin - 1;
    const qsizetype n = FIndex - begin;
    qint64 i = 0;
    // Integers are tried first to keep all 64 bits exact, which a double cannot do above 2^53.
    // "1.0" fails here and becomes a float.
    if (ParseInt64(p, n, i)) {
        value = TJSONVariant(i);
        return kInteger;
    }
    double d = 0;
    if (ParseFloat(p, n, d)) {
        value = TJSONVariant(d);
        return kFloat;
    }
    Fail(QStringLiteral("malformed JSON number at position %1").arg(begin));
    return kNone;
}

bool TJSONParser::EnterNesting()
{
    // Counts open containers and so bounds the recursion: the 33rd level fails. The container
    // readers count down only on success; after a failure Init has to reset the depth.
    if (++FDepth > KJSONMaxDepth)
        return Fail(QStringLiteral("JSON nested deeper than %1 levels").arg(KJSONMaxDepth));
    return true;
}

TJSONParserKind TJSONParser::GetNextJSON(TJSONVariant& value)
{
    const char16_t c = GetNextNonWhiteChar();
    // Compares the rest of a word whose first letter was read, and moves FIndex only on a full
    // match, so the error position still names that first letter. What follows the word is not
    // looked at: in "truex" the x is left for the caller.
    auto word = [&](const char16_t* rest, int n) {
        if (FIndex + n - 1 > FLength) return false;
        for (int k = 0; k < n; ++k)
            if (FText[FIndex + k - 1] != rest[k]) return false;
        FIndex += n;
        return true;
    };
    switch (c) {
    case u'"':
        // The type is set only after the text is complete, so a failed string leaves the value
        // empty.
        value.Clear();
        if (!GetNextString(value.FString)) return kNone;
        value.FType = varString;
        return kString;
    case u'-':
    case u'0':
    case u'1':
    case u'2':
    case u'3':
    case u'4':
    case u'5':
    case u'6':
    case u'7':
    case u'8':
    case u'9':
        return GetNextNumber(value);
    case u't':
        if (!word(u"rue", 3)) break;
        value = TJSONVariant(true);
        return kTrue;
    case u'f':
        if (!word(u"alse", 4)) break;
        value = TJSONVariant(false);
        return kFalse;
    case u'n':
        if (!word(u"ull", 3)) break;
        value = TJSONVariant::Null();
        return kNull;
    case u'[': {
        // Built in a local document and moved into value only when complete; a failure drops the
        // partial one.
        TJSONVariantData data;
        if (!ParseJSONArray(data)) return kNone;
        value = TJSONVariant(std::move(data));
        return kArray;
    }
    case u'{': {
        TJSONVariantData data;
        if (!ParseJSONObject(data)) return kNone;
        value = TJSONVariant(std::move(data));
        return kObject;
    }
    default:
        break;
    }
    Fail(c ? QStringLiteral("unexpected character in JSON text at position %1").arg(FIndex - 1)
           : QStringLiteral("JSON text ends where a value should follow"));
    return kNone;
}

// What was read stays consumed on a mismatch too, and a differing name sets no error.
bool TJSONParser::CheckNextIdent(const QString& expected)
{
    if (GetNextNonWhiteChar() != u'"') return false;
    QString name;
    if (!GetNextString(name)) return false;
    return name.compare(expected, Qt::CaseInsensitive) == 0 && CheckNextNonWhiteChar(u':');
}

// FIndex moves only on success. For id:5 at FIndex 1 the scan stops at i = 3, the name is "id" and
// FIndex becomes 4, past the separator. "$" is accepted only as the first character.
bool TJSONParser::GetNextAlphaPropName(QString& fieldName)
{
    const char16_t first = FIndex <= FLength ? FText[FIndex - 1] : 0;
    if (!((first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z') || first == u'_' || first == u'$'))
        return false;
    qsizetype i = FIndex + 1;
    for (; i <= FLength; ++i) {
        const char16_t c = FText[i - 1];
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'))
            break;
    }
    if (i > FLength || (FText[i - 1] != u':' && FText[i - 1] != u'=')) return false;
    fieldName = FJSON.mid(FIndex - 1, i - FIndex);
    FIndex = i + 1;
    return true;
}

bool TJSONParser::ParseJSONObject(TJSONVariantData& data)
{
    data.Init();
    data.FKind = jvObject;
    if (!EnterNesting()) return false;
    char16_t c = GetNextNonWhiteChar();
    if (c != u'}') {
        for (;;) {
            QString name;
            if (c == u'"') {
                if (!GetNextString(name)) return false;
                if (!CheckNextNonWhiteChar(u':'))
                    return Fail(QStringLiteral("JSON member name without \":\" at position %1").arg(FIndex));
            } else {
                if (c == 0) return Fail(QStringLiteral("JSON object without its closing \"}\""));
                // Gives back the first character, which GetNextAlphaPropName has to see itself.
                --FIndex;
                if (!GetNextAlphaPropName(name))
                    return Fail(QStringLiteral("malformed JSON member name at position %1").arg(FIndex));
            }
            // Checked before the entry is added, so exactly KJSONMaxItems members still pass.
            if (data.FValues.size() >= size_t(KJSONMaxItems))
                return Fail(QStringLiteral("JSON object with more than %1 members").arg(KJSONMaxItems));
            data.Grow();
            data.FValues.emplace_back();
            if (GetNextJSON(data.FValues.back()) == kNone) return false;
            // The name follows only after its value was read, which keeps FNames and FValues
            // paired whenever the loop goes on.
            data.FNames.push_back(std::move(name));
            c = GetNextNonWhiteChar();
            if (c == u'}') break;
            if (c != u',')
                return Fail(QStringLiteral("JSON object expects \",\" or \"}\" at position %1").arg(FIndex - 1));
            // A "}" straight after a comma is not taken as the end: it goes to the name reader and
            // fails, so {"a":1,} is refused.
            c = GetNextNonWhiteChar();
        }
    }
    data.Trim();
    --FDepth;
    return true;
}

bool TJSONParser::ParseJSONArray(TJSONVariantData& data)
{
    data.Init();
    data.FKind = jvArray;
    if (!EnterNesting()) return false;
    // Only "[]" ends here; any other character stays unread, as GetNextJSON needs it to choose the
    // kind of the first item.
    if (!CheckNextNonWhiteChar(u']')) {
        for (;;) {
            if (data.FValues.size() >= size_t(KJSONMaxItems))
                return Fail(QStringLiteral("JSON array with more than %1 items").arg(KJSONMaxItems));
            data.Grow();
            data.FValues.emplace_back();
            // Parsed in place in the new last item. A "]" after a comma arrives here as an
            // unexpected character, so [1,] fails.
            if (GetNextJSON(data.FValues.back()) == kNone) return false;
            const char16_t c = GetNextNonWhiteChar();
            if (c == u']') break;
            if (c != u',')
                return Fail(QStringLiteral("JSON array expects \",\" or \"]\" at position %1").arg(FIndex - 1));
        }
    }
    data.Trim();
    --FDepth;
    return true;
}
