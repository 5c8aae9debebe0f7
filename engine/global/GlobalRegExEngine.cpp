/*
 * Compiles a pattern with PCRE2 and replaces its first or all matches in a QString. Compile must
 * succeed before Replace; it stores the compiled code and the group count, which Replace needs to
 * read group numbers. For each match Replace copies the text before it, adds what
 * ComputeReplacement builds from the replacement string, and finally appends the rest. PCRE2 is
 * used in its 16-bit form, so its offsets are QString indexes without conversion.
 */
#include "GlobalRegExEngine.h"

// Has to stand before the include: pcre2.h requires it to choose the code unit width.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <memory>

namespace {

// Lets unique_ptr free the match data on every way out of Replace.
struct TMatchDataFree {
    void operator()(pcre2_match_data_16* md) const { pcre2_match_data_free_16(md); }
};

QString PcreMessage(int code)
{
    PCRE2_UCHAR16 buffer[256];
    const int n = pcre2_get_error_message_16(code, buffer, 256);
    // A negative length means PCRE2 has no complete text for the code; the number is then shown
    // instead.
    if (n < 0) return QStringLiteral("regular expression error %1").arg(code);
    return QString(reinterpret_cast<const QChar*>(buffer), n);
}

// Lowers everything after the first character: "hELLO wORLD" becomes "Hello world".
QString FirstCap(const QString& s)
{
    if (s.isEmpty()) return s;
    return s.left(1).toUpper() + s.mid(1).toLower();
}

// Any character that is no letter or digit starts a new word: "o'neil 3rd" becomes "O'Neil 3rd",
// as the digit already used up the start.
QString InitialCaps(const QString& s)
{
    QString out = s.toLower();
    bool start = true;
    for (QChar& c : out) {
        if (c.isLetterOrNumber()) {
            if (start) c = c.toUpper();
            start = false;
        } else {
            start = true;
        }
    }
    return out;
}

// One successful match: the subject and the offsets of every group.
struct TMatch {
    const QString* Subject;
    const PCRE2_SIZE* Ovector;
    int Count;  // pairs set by the match: highest matched group + 1
    const pcre2_code_16* Code;

    QString Group(int n) const
    {
        // A group that is unknown or took no part in the match gives an empty string, so a
        // reference to it simply vanishes from the output.
        if (n < 0 || n >= Count || Ovector[2 * n] == PCRE2_UNSET) return QString();
        return Subject->mid(int(Ovector[2 * n]), int(Ovector[2 * n + 1] - Ovector[2 * n]));
    }
    int NameToNumber(const QString& name) const
    {
        // An unknown name gives a negative code, which Group turns into an empty string.
        return pcre2_substring_number_from_name_16(Code, reinterpret_cast<PCRE2_SPTR16>(name.utf16()));
    }
};

// Reads a group number at pos: one digit, or two when the pattern has that
// many groups. Returns -1 when there is no digit.
int ReadGroupNumber(const QString& r, int& pos, int groups)
{
    // isDigit also accepts digits of other scripts; the second test limits it to 0 to 9. pos moves
    // only when a digit was read.
    if (pos >= r.size() || !r[pos].isDigit() || r[pos].unicode() > '9') return -1;
    int n = r[pos].unicode() - '0';
    ++pos;
    if (pos < r.size() && r[pos].unicode() >= '0' && r[pos].unicode() <= '9') {
        const int two = n * 10 + (r[pos].unicode() - '0');
        // With 12 groups "12" is group 12; with 5 it is group 1, and the "2" stays as ordinary
        // text.
        if (two <= groups) {
            n = two;
            ++pos;
        }
    }
    return n;
}

// Inside the switches "continue" goes on with the outer loop after a complete reference, while
// "break" falls through to the literal copy at the end.
QString ComputeReplacement(const QString& r, const TMatch& m, int groups)
{
    QString out;
    const QString& s = *m.Subject;
    const int start = int(m.Ovector[0]), end = int(m.Ovector[1]);
    int i = 0;
    while (i < r.size()) {
        const QChar c = r[i];
        // A "$" or "\" as the last character has nothing to introduce and is copied as it is.
        if ((c != QLatin1Char('$') && c != QLatin1Char('\\')) || i + 1 >= r.size()) {
            out += c;
            ++i;
            continue;
        }
        const QChar next = r[i + 1];
        int pos = i + 1;
        const int n = ReadGroupNumber(r, pos, groups);
        if (n >= 0) {
            out += m.Group(n);
            i = pos;
            continue;
        }
        if (next == QLatin1Char('{')) {
            const int close = r.indexOf(QLatin1Char('}'), i + 2);
            // Empty or unclosed braces are not a reference and are copied literally. The lead
            // character is not tested, so "${1}" and "\{1}" mean the same.
            if (close > i + 2) {
                const QString ref = r.mid(i + 2, close - i - 2);
                bool numeric = false;
                const int num = ref.toInt(&numeric);
                out += m.Group(numeric ? num : m.NameToNumber(ref));
                i = close + 1;
                continue;
            }
        }
        if (c == QLatin1Char('$')) {
            switch (next.unicode()) {
                case '&':
                    out += m.Group(0);
                    i += 2;
                    continue;
                case '`':
                    out += s.left(start);
                    i += 2;
                    continue;
                case '\'':
                    out += s.mid(end);
                    i += 2;
                    continue;
                case '_':
                    out += s;
                    i += 2;
                    continue;
                case '+':
                    // The highest group that matched; without one, -1 gives an empty string rather
                    // than the whole match.
                    out += m.Group(m.Count - 1 > 0 ? m.Count - 1 : -1);
                    i += 2;
                    continue;
                case '$':
                    out += QLatin1Char('$');
                    i += 2;
                    continue;
                default:
                    break;
            }
        } else {
            switch (next.unicode()) {
                case '$':
                    out += QLatin1Char('$');
                    i += 2;
                    continue;
                case '\\':
                    out += QLatin1Char('\\');
                    i += 2;
                    continue;
                case 'g':
                    if (i + 2 < r.size() && r[i + 2] == QLatin1Char('<')) {
                        const int close = r.indexOf(QLatin1Char('>'), i + 3);
                        if (close > i + 3) {
                            out += m.Group(m.NameToNumber(r.mid(i + 3, close - i - 3)));
                            i = close + 1;
                            continue;
                        }
                    }
                    break;
                // A case letter needs a group number: "\U1" gives group 1 in capitals, while the
                // "\U" in "\Users" stays literal.
                case 'U':
                case 'L':
                case 'F':
                case 'I': {
                    int p = i + 2;
                    const int g = ReadGroupNumber(r, p, groups);
                    if (g >= 0) {
                        const QString v = m.Group(g);
                        switch (next.unicode()) {
                            case 'U':
                                out += v.toUpper();
                                break;
                            case 'L':
                                out += v.toLower();
                                break;
                            case 'F':
                                out += FirstCap(v);
                                break;
                            default:
                                out += InitialCaps(v);
                                break;
                        }
                        i = p;
                        continue;
                    }
                    break;
                }
                default:
                    break;
            }
        }
        // Only the lead character is copied; the next one is read in its own right. With group 1
        // holding "ab", "$\1" gives "$ab".
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

TRegExPattern::~TRegExPattern()
{
    if (FCode) pcre2_code_free_16(static_cast<pcre2_code_16*>(FCode));
}

bool TRegExPattern::Compile(const QString& pattern, const TOptions& options, QString& errorText)
{
    // The old code is freed and cleared first, so after a failed Compile the object holds no
    // pattern and Replace reports that.
    if (FCode) pcre2_code_free_16(static_cast<pcre2_code_16*>(FCode));
    FCode = nullptr;
    // UTF mode treats a surrogate pair as one character. The second flag lets a subject with lone
    // surrogates be searched instead of failing; the pattern itself must still be valid.
    uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (options.CaseInsensitive) flags |= PCRE2_CASELESS;
    if (options.Extended) flags |= PCRE2_EXTENDED;
    // Anchors to where a search starts, not just to the start of the text: replacing all "a" in
    // "aaba" changes the first two and stops at "b".
    if (options.Anchored) flags |= PCRE2_ANCHORED;
    if (options.Ungreedy) flags |= PCRE2_UNGREEDY;
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    pcre2_code_16* code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.utf16()),
                                           size_t(pattern.size()), flags, &err, &errOffset, nullptr);
    if (!code) {
        errorText = PcreMessage(err) + QStringLiteral(" at offset ") + QString::number(qulonglong(errOffset));
        return false;
    }
    uint32_t groups = 0;
    pcre2_pattern_info_16(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    FGroups = int(groups);
    FCode = code;
    return true;
}

// Test the return value before matched: when a later search fails, matched may already be true
// while result still holds the unchanged text.
bool TRegExPattern::Replace(const QString& text, const QString& replacement, bool all, QString& result,
                            bool& matched, QString& errorText) const
{
    matched = false;
    result = text;
    auto code = static_cast<const pcre2_code_16*>(FCode);
    if (!code) {
        errorText = QStringLiteral("pattern not compiled");
        return false;
    }
    std::unique_ptr<pcre2_match_data_16, TMatchDataFree> md(
        pcre2_match_data_create_from_pattern_16(code, nullptr));
    if (!md) {
        errorText = QStringLiteral("out of memory");
        return false;
    }
    const auto subject = reinterpret_cast<PCRE2_SPTR16>(text.utf16());
    const PCRE2_SIZE length = size_t(text.size());
    QString out;
    PCRE2_SIZE offset = 0;  // where the next search starts
    PCRE2_SIZE copied = 0;  // text before this is in out
    uint32_t extra = 0;
    // The end position is included, so that an empty match can be found there, also in an empty
    // text.
    while (offset <= length) {
        const int rc = pcre2_match_16(code, subject, length, offset, extra, md.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) {
            // A failed normal search ends the loop; a failed retry after an empty match only means
            // moving on, unless the end is reached.
            if (extra == 0 || offset >= length) break;
            // An empty match stood here: step over one character (a whole
            // surrogate pair) and search normally again.
            offset += (text[int(offset)].isHighSurrogate() && offset + 1 < length) ? 2 : 1;
            extra = 0;
            continue;
        }
        if (rc < 0) {
            errorText = PcreMessage(rc);
            return false;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer_16(md.get());
        matched = true;
        // The match data was sized for this pattern, so rc is normally the pair count; the branch
        // for 0 uses the full capacity.
        const TMatch m{&text, ov, rc == 0 ? int(pcre2_get_ovector_count_16(md.get())) : rc, code};
        out += text.mid(int(copied), int(ov[0] - copied));
        out += ComputeReplacement(replacement, m, FGroups);
        copied = ov[1];
        if (!all) break;
        offset = ov[1];
        // After an empty match the same place is tried once more for a non-empty one, or the loop
        // would never advance. Replacing all "x*" in "ab" with "-" finds empty matches at 0, 1 and
        // 2 and gives "-a-b-".
        extra = ov[0] == ov[1] ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    }
    // Adds the text after the last match: replacing only the first "-" in "a-b-c" with "+" leaves
    // copied at 2, and "a+" plus "b-c" gives "a+b-c".
    if (matched) result = out + text.mid(int(copied));
    return true;
}
