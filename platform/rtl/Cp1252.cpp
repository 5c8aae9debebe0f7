/*
 * Converts between code page 1252 bytes and UTF-16 text. The string functions work one byte to one
 * code unit through the two single-character functions, which share one table for 0x80..0x9F, so
 * both directions agree.
 */
#include "Cp1252.h"

namespace {
// 0x80..0x9F; every other byte is its Latin-1 code point.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}  // namespace

char16_t Cp1252ToChar(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
    return char16_t(byte);
}

bool Cp1252FromChar(char16_t ch, unsigned char& byte)
{
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
        byte = static_cast<unsigned char>(ch);
        return true;
    }
    // Reverse search of the table: U+20AC is found at slot 0 and gives 0x80, while U+0080 stands
    // in no slot and fails.
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == ch) {
            byte = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

QString Cp1252ToString(const QByteArray& bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        d[i] = QChar(Cp1252ToChar(static_cast<unsigned char>(bytes[i])));
    return out;
}

QByteArray Cp1252FromString(const QString& text, bool* ok, int* badIndex)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    bool good = true;
    int firstBad = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        unsigned char b = 0;
        if (!Cp1252FromChar(text[i].unicode(), b)) {
            // A surrogate pair is two units and so becomes two question marks.
            b = '?';
            // Later failures leave the index alone, so it names the first one; it stays -1 when
            // everything fits.
            if (good) firstBad = int(i);
            good = false;
        }
        out[i] = char(b);
    }
    if (ok) *ok = good;
    if (badIndex) *badIndex = firstBad;
    return out;
}

bool Cp1252CanEncode(const QString& text)
{
    unsigned char b = 0;
    for (QChar c : text)
        if (!Cp1252FromChar(c.unicode(), b)) return false;
    return true;
}
