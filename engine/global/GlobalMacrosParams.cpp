/*
 * Cuts the parameter out of a macro token and applies it as a character range, a line range or a
 * date pattern. GetMacroParam feeds the three; ParseRange turns "b-e" into two numbers, and the
 * range functions pick their form by comparing these and testing for zero. FormatMacroDate moves
 * the date by its bracketed modifiers first, then fills in the week number and formats last,
 * because the week has to be that of the moved date.
 */
#include "GlobalMacrosParams.h"

#include <QRegularExpression>
#include <limits>

namespace {

// Blanks are trimmed again after each colon, so a mix such as "1-3: :" is peeled completely.
QString TrimColons(QString s, bool atEnd)
{
    s = s.trimmed();
    while (!s.isEmpty() && (atEnd ? s.endsWith(u':') : s.startsWith(u':'))) {
        s = atEnd ? s.chopped(1) : s.mid(1);
        s = s.trimmed();
    }
    return s;
}

// Text that is no number, or too large for an int, becomes 0, which the range functions treat as a
// special bound.
int ToIntDef(const QString& s)
{
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    return ok ? v : 0;
}

// A dash is needed with something on both sides; "3", "-3" and "3-" leave both bounds at 0, which
// matches no range form.
void ParseRange(const QString& param, qint64& b, qint64& e)
{
    b = e = 0;
    const int dash = param.indexOf(u'-');
    if (dash <= 0 || dash == param.size() - 1) return;
    b = ToIntDef(param.left(dash));
    e = ToIntDef(param.mid(dash + 1));
}

// Copy of count characters from position index (from 1), clamped to the text.
QString CopyRange(const QString& s, qint64 index, qint64 count)
{
    const qint64 len = s.size();
    if (index < 1) index = 1;
    if (count <= 0 || index > len) return {};
    if (count > len - index + 1) count = len - index + 1;
    return s.mid(int(index - 1), int(count));
}

// Several modifiers work from left to right, each on the date the previous one left. For
// "[IncDay+1]mmddyyyy" the group is ten characters and the key seven, so the number is the two
// characters "+1" and the pattern left over is "mmddyyyy".
bool ApplyModifiers(QString& pattern, TDateTime& dt)
{
    int from = 0;
    while (true) {
        const int open = pattern.indexOf(u'[', from);
        const int close = pattern.indexOf(u']', from);
        if (open < 0 || close < 0) break;
        // A stray closing bracket is stepped over, so a later group is still found.
        if (close < open) {
            from = close + 1;
            continue;
        }
        const QString group = pattern.mid(open, close - open + 1);
        const QString lower = group.toLower();
        static const struct {
            const char* key;
            bool (*step)(TDateTime, qint64, TDateTime&);
        } steps[] = {{"[incminute", TryIncMinute},
                     {"[incday", TryIncDay},
                     {"[incmonth", TryIncMonth},
                     {"[incyear", TryIncYear}};
        bool matched = false;
        for (const auto& s : steps) {
            const QLatin1String key(s.key);
            if (!lower.contains(key)) continue;
            const int at = lower.indexOf(key);
            const QString num = group.mid(at + key.size(), group.size() - 1 - at - key.size());
            bool ok = false;
            const qint64 n = num.trimmed().toLongLong(&ok);
            TDateTime moved;
            // With an unreadable number or a failed step the date stays put, yet the group is
            // still removed below and does not show up in the text.
            if (ok && s.step(dt, n, moved)) dt = moved;
            matched = true;
            break;
        }
        if (matched) {
            pattern.remove(open, group.size());
            // The removal moved the following text to this position, so the search goes on from
            // here, not after the old bracket.
            from = open;
        } else {
            from = close + 1;
        }
    }
    return true;
}

// Week specifiers become the ISO week number before the date is formatted:
// "ww" padded to two digits, a single "w" as it is, in any letter case and
// also inside quoted text. The year specifiers keep the calendar year.
QString ApplyWeeks(const QString& pattern, TDateTime dt)
{
    if (!pattern.contains(u'w', Qt::CaseInsensitive)) return pattern;
    const QString week = QString::number(WeekOfTheYear(dt));
    QString out = pattern;
    // The pair has to go before the single letter, otherwise "ww" in week 7 would become "77"
    // instead of "07".
    out.replace(QStringLiteral("ww"), PadLeftChar(week, u'0', 2), Qt::CaseInsensitive);
    out.replace(QStringLiteral("w"), week, Qt::CaseInsensitive);
    return out;
}

}  // namespace

QString GetMacroParam(const QString& token)
{
    const QString t = TrimColons(token, true);
    // The code and its colon take five characters: "%SFN:1-3:" loses its last colon and leaves
    // "1-3" from the sixth on.
    const QString rest = t.size() > 5 ? t.mid(5) : QString();
    return TrimColons(rest, false);
}

// On "abcdef", "2-4" gives "bcd" and "0-2" the last two characters, "ef". With the larger number
// first, "3-2" starts at character 2 and drops the last three, giving "bc". Without a matching
// form value is untouched.
bool ApplyMacroCharRange(QString& value, const QString& token)
{
    qint64 b, e;
    ParseRange(GetMacroParam(token), b, e);
    const qint64 len = value.size();
    if (e >= b && b != 0 && e != 0) {
        value = CopyRange(value, b, e - b + 1);
        return true;
    }
    if (e >= b && b == 0 && e != 0) {
        value = e >= len ? value : value.right(int(e));
        return true;
    }
    if (e < b && b != 0 && e != 0) {
        const qint64 count = len - b - e + 1;
        value = count < 1 ? CopyRange(value, e, len) : CopyRange(value, e, count);
        return true;
    }
    // "1-0" keeps the first folder part: "music/rock" gives "music". Text without a separator, or
    // starting with one, stays whole.
    if (b == 1 && e == 0) {
        int sep = -1;
        for (int i = 0; i < value.size() && sep < 0; ++i)
            if (value[i] == u'/' || value[i] == u'\\') sep = i;
        if (sep > 0) value = value.left(sep);
        return true;
    }
    return false;
}

// With lines A, B, C: "2-3" gives B, C; "0-2" gives C, B, counted back from the end; "3-1" gives
// C, B, A; "2-0" gives the last two in file order, B, C.
bool ApplyMacroLineRange(QString& value, const QString& token)
{
    qint64 b, e;
    ParseRange(GetMacroParam(token), b, e);
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = value.split(breaks);
    // A final line break makes split return an empty extra element, which must not count as a
    // line.
    if (value.endsWith(u'\n') || value.endsWith(u'\r')) lines.removeLast();
    const qint64 n = lines.size();
    if (n == 0 || value.isEmpty()) return false;
    // Clamping comes before the form is chosen, so on three lines "9-5" turns into "3-3" and gives
    // the last line.
    b = qMin(b, n);
    e = qMin(e, n);
    QStringList picked;
    if (e >= b && b > 0 && e > 0) {
        for (qint64 i = b; i <= e; ++i) picked << lines[int(i - 1)];
    } else if (e >= b && b == 0 && e > 0) {
        for (qint64 i = n; i > n - e; --i) picked << lines[int(i - 1)];
    } else if (e < b && b > 0 && e > 0) {
        for (qint64 i = b; i >= e; --i) picked << lines[int(i - 1)];
    } else if (e < b && b > 0 && e == 0) {
        for (qint64 i = n - b + 1; i <= n; ++i) picked << lines[int(i - 1)];
    } else {
        return false;
    }
    if (!picked.isEmpty()) {
        QString joined;
        for (const QString& l : picked) joined += l + QStringLiteral("\r\n");
        value = joined;
    }
    return true;
}

bool FormatMacroDate(const QString& token, TDateTime dateTime, QString& text)
{
    return FormatMacroDate(token, dateTime, TFormatSettings::Default(), text);
}

bool FormatMacroDate(const QString& token, TDateTime dateTime, const TFormatSettings& settings, QString& text)
{
    text.clear();
    QString pattern = GetMacroParam(token);
    // Checked before anything else, so a pattern with a colon, such as "hh:nn", is refused.
    for (const QChar c : pattern)
        if (c == u'"' || c == u'*' || c == u':' || c == u'<' || c == u'>' || c == u'?' || c == u'|')
            return false;
    if (pattern.isEmpty()) return TryFormatDateTime(settings.ShortDateFormat, dateTime, settings, text);
    if (!IsValidDateTime(dateTime)) return false;
    ApplyModifiers(pattern, dateTime);
    pattern = ApplyWeeks(pattern, dateTime);
    return TryFormatDateTime(pattern, dateTime, settings, text);
}

QString PadLeftChar(const QString& text, QChar ch, int length)
{
    return text.size() >= length ? text : QString(length - text.size(), ch) + text;
}
