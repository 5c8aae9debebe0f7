/*
 * Turns raw bytes into text fit for a log in a single pass. Each step takes one ASCII byte or one
 * whole UTF-8 sequence, and escapes a single byte where no valid sequence starts. Since it then
 * moves on by just that byte, good text after a damaged sequence is still recognised.
 */
#include "Printable.h"

namespace net {

namespace {

void Escape(std::string& out, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
}

// Length of the valid UTF-8 sequence at s[i], 0 when there is none
// (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t Utf8Length(std::string_view s, size_t i)
{
    const auto b = [&](size_t k) { return (unsigned char)s[k]; };
    const unsigned char c = b(i);
    size_t len;
    unsigned cp;
    // Lead bytes C0 and C1 could only start overlong forms, so the range begins at C2 and the
    // check after the loop needs no case for length 2.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    // C1 controls (U+0080..U+009F) are control characters too.
    if (cp >= 0x80 && cp <= 0x9F) return 0;
    return len;
}

}  // namespace

std::string PrintableText(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        const unsigned char c = (unsigned char)raw[i];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) Escape(out, c);
            else if (c == '\\') out += "\\\\";
            else out += char(c);
            ++i;
            continue;
        }
        const size_t len = Utf8Length(raw, i);
        // U+0085 arrives as C2 85: both bytes fail in turn, which gives "\xC2\x85".
        if (len == 0) {
            Escape(out, c);
            ++i;
        } else {
            out.append(raw.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace net
