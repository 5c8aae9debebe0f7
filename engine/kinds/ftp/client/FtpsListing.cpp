/*
 * Turns the text lines of an FTP directory listing into TElFTPFileInfo records and tests the names
 * in them. A LIST line runs through a chain of layout parsers: each returns false when the line
 * does not fit and fills the caller's record only on success, while an impossible date throws and
 * ends the chain. An MLSD line is split into its facts instead. The mask and name tests work on
 * plain strings, and no state is kept between calls.
 */
#include "FtpsListing.h"

#include "FtpsTypes.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

int MonthOf(const QString& s)
{
    const QString l = s.toLower();
    for (int i = 0; i < 12; ++i)
        if (l == QLatin1String(kMonths[i])) return i + 1;
    return 0;
}

// Text that is not a whole number gives 0; ParseUnix uses this to see that "12:30" is not a year.
int Number(const QString& s)
{
    bool ok = false;
    const int v = s.toInt(&ok);
    return ok ? v : 0;
}

// Splits at blanks and tabs into n-1 fields and the rest of the line.
bool SplitFields(const QString& line, int n, QStringList& out)
{
    out.clear();
    int i = 0;
    const int len = int(line.size());
    auto blank = [&](int k) { return line[k] == QLatin1Char(' ') || line[k] == QLatin1Char('\t'); };
    while (int(out.size()) < n - 1) {
        while (i < len && blank(i)) ++i;
        if (i >= len) return false;
        const int start = i;
        while (i < len && !blank(i)) ++i;
        out << line.mid(start, i - start);
    }
    while (i < len && blank(i)) ++i;
    if (i >= len) return false;
    // The last field keeps its inner blanks, so a file name such as "my file.txt" stays whole.
    out << line.mid(i);
    return true;
}

// ParseFileListEntry does not catch this, so a line with an impossible date is not tried against
// the remaining layouts.
[[noreturn]] void BadDate()
{
    throw EElFTPSError(QStringLiteral("Failed to parse file listing entry (invalid date)"));
}

QDate MakeDate(int y, int m, int d)
{
    const QDate date(y, m, d);
    if (!date.isValid()) BadDate();
    return date;
}

// Name, time or year, day, month and size sit at n - 1 down to n - 5, so the values of n differ
// only in how many columns stand before the size. No valid size there means the layout does not
// fit.
bool ParseUnix(const QString& line, int n, TElFTPFileInfo& info, const QDateTime& now)
{
    QStringList f;
    if (line.isEmpty() || !SplitFields(line, n, f)) return false;
    bool ok = false;
    const qint64 size = f[n - 5].toLongLong(&ok);
    if (!ok || size < 0) return false;
    TElFTPFileInfo e;
    e.EntryFormat = TSBFileEntryFormat::fefUnix;
    e.RawData = line;
    e.DateIsServerLocal = true;
    switch (line[0].toLatin1()) {
    case '-': e.FileType = TSBFileEntryType::fetFile; break;
    case 'd': e.FileType = TSBFileEntryType::fetDirectory; break;
    case 'l': e.FileType = TSBFileEntryType::fetSymlink; break;
    case 'b': case 'c': case 'p': case 's': e.FileType = TSBFileEntryType::fetSpecial; break;
    default: e.FileType = TSBFileEntryType::fetUnknown; break;
    }
    e.Size = size;
    const int month = MonthOf(f[n - 4]);
    if (!month) e.ParseNote = QStringLiteral("unknown month \"%1\"").arg(f[n - 4]);
    const int day = Number(f[n - 3]);
    const QString& yt = f[n - 2];
    int year = Number(yt), hour = 0, minute = 0;
    bool yearLess = false;
    // The column holds a year or a time: "2023" is the year at 00:00, while "12:30" gives 0, so
    // the current year is assumed and the time is read.
    if (year == 0) {
        yearLess = true;
        year = now.date().year();
        const int colon = int(yt.indexOf(QLatin1Char(':')));
        if (colon >= 0) {
            hour = Number(yt.left(colon));
            minute = Number(yt.mid(colon + 1));
        }
    }
    e.Name = f[n - 1];
    if (e.FileType == TSBFileEntryType::fetSymlink) {
        const int arrow = int(e.Name.indexOf(QLatin1String(" -> ")));
        // For "lib -> /usr/lib" the arrow is at 3, so the target starts at 7.
        if (arrow > 0) {
            e.LinkTarget = e.Name.mid(arrow + 4);
            e.Name = e.Name.left(arrow);
        }
    }
    if (month >= 1 && day >= 1) {
        if (hour > 23 || minute > 59) BadDate();
        QDate date;
        if (yearLess && month == 2 && day == 29 && !QDate::isLeapYear(year))
            date = QDate(year, 2, 28);
        else
            date = MakeDate(year, month, day);
        QDateTime dt(date, QTime(hour, minute), Qt::LocalTime);
        if (yearLess) {
            // A year-less date is within half a year of now: around the new
            // year "Dec 31" seen in January is last year's.
            auto moved = [&](int delta) {
                const int y = year + delta;
                // Worked out again from the listed day: with now in December 2023, "Feb 29" first
                // becomes 2023-02-28, then moves a year on to 2024-02-29.
                const int d = (month == 2 && day == 29 && !QDate::isLeapYear(y)) ? 28 : day;
                return QDateTime(QDate(y, month, d), QTime(hour, minute), Qt::LocalTime);
            };
            // With now at 2024-01-05, "Dec 31" first becomes 2024-12-31, 361 days ahead, and so
            // moves back to 2023-12-31.
            if (now.daysTo(dt) >= 183)
                dt = moved(-1);
            else if (dt.daysTo(now) >= 183)
                dt = moved(+1);
        }
        e.FileDate = dt;
    }
    info = e;
    return true;
}

bool ParseDos(const QString& line, TElFTPFileInfo& info)
{
    QStringList f;
    if (line.isEmpty() || !SplitFields(line, 4, f)) return false;
    const QStringList d = f[0].split(QRegularExpression(QStringLiteral("[-.]")));
    if (d.size() != 3) return false;
    const QStringList t = f[1].split(QLatin1Char(':'));
    if (t.size() != 2) return false;
    int a = Number(d[0]), b = Number(d[1]);
    const int c = Number(d[2]);
    int month = a, day = b;
    // Month comes first unless that number cannot be a month: "13-01-24" is read as 13 January.
    if (a > 12) std::swap(month, day);
    int year;
    if (d[2].size() == 4)
        year = c;  // a four-digit year is taken as it stands
    else if (d[2].size() <= 2)
        year = c < 50 ? 2000 + c : 1900 + c;
    else
        return false;
    if (!month || !day || !year || c < 0) return false;
    int hour = Number(t[0]);
    int minute;
    const QString& m = t[1];
    if (m.size() < 3) {
        minute = Number(m);
    } else {
        // A suffix follows the minutes: "01:30PM" becomes 13:30, "12:30PM" stays as it is and
        // "12:30AM" becomes 0:30.
        minute = Number(m.left(2));
        const QChar ap = m[2].toUpper();
        if (ap == QLatin1Char('P') && hour < 12) hour += 12;
        if (ap == QLatin1Char('A') && hour == 12) hour = 0;
    }
    if (hour > 23 || minute > 59 || hour < 0 || minute < 0) BadDate();
    TElFTPFileInfo e;
    e.EntryFormat = TSBFileEntryFormat::fefWindows;
    e.RawData = line;
    e.DateIsServerLocal = true;
    e.FileDate = QDateTime(MakeDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
    if (f[2].compare(QLatin1String("<dir>"), Qt::CaseInsensitive) == 0) {
        e.FileType = TSBFileEntryType::fetDirectory;
        e.Size = 0;
    } else {
        // Keeping only the digits drops group separators, so "1,234" is 1234. A column without
        // digits leaves an empty string, which fails to convert and rejects the line.
        QString digits;
        for (QChar ch : f[2])
            if (ch.isDigit()) digits += ch;
        bool ok = false;
        e.Size = digits.toLongLong(&ok);
        if (!ok) return false;
        e.FileType = TSBFileEntryType::fetFile;
    }
    e.Name = f[3];
    info = e;
    return true;
}

}  // namespace

void ParseFileListEntry(const QString& entry, TElFTPFileInfo& info)
{
    ParseFileListEntry(entry, info, QDateTime::currentDateTime());
}

void ParseFileListEntry(const QString& entry, TElFTPFileInfo& info, const QDateTime& now)
{
    QString line = entry;
    while (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char('\n'))) line.chop(1);
    // Order matters. With 8 columns tried first, a numeric group would be taken for the size of a
    // 9-column line. DOS goes before the narrower Unix layouts because "01-05-24 12:30PM 42 a b c
    // d" also has a number where 7 columns expect the size.
    if (ParseUnix(line, 9, info, now) || ParseDos(line, info) || ParseUnix(line, 8, info, now) ||
        ParseUnix(line, 7, info, now))
        return;
    // The summary line of a Unix listing is no error; it gives a blank record with only RawData
    // set.
    if (line.startsWith(QLatin1String("total"))) {
        info = TElFTPFileInfo();
        info.RawData = line;
        return;
    }
    throw EElFTPSError(QStringLiteral("Failed to parse file listing entry (unsupported listing format?)"));
}

QDateTime ParseMachineTime(const QString& v)
{
    if (v.size() < 14) return QDateTime();
    for (int i = 0; i < 14; ++i)
        if (!v[i].isDigit()) return QDateTime();
    const QDate date(v.mid(0, 4).toInt(), v.mid(4, 2).toInt(), v.mid(6, 2).toInt());
    int ms = 0;
    if (v.size() >= 15) {
        if (v[14] != QLatin1Char('.')) return QDateTime();
        const QString frac = v.mid(15, 3);
        bool ok = false;
        ms = frac.toInt(&ok);
        if (!ok) return QDateTime();
        // Scales a short fraction to milliseconds: ".5" is read as 5 and becomes 500.
        for (int i = int(frac.size()); i < 3; ++i) ms *= 10;
    }
    const QTime time(v.mid(8, 2).toInt(), v.mid(10, 2).toInt(), v.mid(12, 2).toInt(), ms);
    if (!date.isValid() || !time.isValid()) return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

// Sets fields one by one without resetting info: Name and FileType keep the caller's values when
// the line lacks them, and Path, LinkTarget and ParseNote are not touched.
void ParseMLSDEntry(const QString& entry, TElFTPFileInfo& info)
{
    QString line = entry;
    while (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char('\n'))) line.chop(1);
    info.EntryFormat = TSBFileEntryFormat::fefMLSD;
    info.RawData = line;
    info.DateIsServerLocal = false;
    const int blank = int(line.indexOf(QLatin1Char(' ')));
    const QString facts = blank >= 0 ? line.left(blank) : line;
    if (blank >= 0) info.Name = line.mid(blank + 1);
    QString type, size, modify;
    bool haveType = false;
    for (const QString& fact : facts.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int eq = int(fact.indexOf(QLatin1Char('=')));
        if (eq < 0) continue;
        const QString name = fact.left(eq).toLower();
        const QString value = fact.mid(eq + 1);
        if (name == QLatin1String("type")) {
            type = value.toLower();
            haveType = true;
        } else if (name == QLatin1String("size")) {
            size = value;
        } else if (name == QLatin1String("modify")) {
            modify = value;
        }
    }
    if (haveType) {
        if (type == QLatin1String("dir"))
            info.FileType = TSBFileEntryType::fetDirectory;
        else if (type == QLatin1String("pdir"))
            info.FileType = info.Name == QLatin1String("..") ? TSBFileEntryType::fetDirectory
                                                             : TSBFileEntryType::fetParentDirectory;
        else if (type == QLatin1String("cdir"))
            info.FileType = TSBFileEntryType::fetCurrentDirectory;
        else if (type == QLatin1String("file"))
            info.FileType = TSBFileEntryType::fetFile;
        else
            info.FileType = TSBFileEntryType::fetUnknown;  // OS.unix=slink and the like
    }
    bool ok = false;
    info.Size = size.toLongLong(&ok);
    if (!ok || info.Size < 0) info.Size = 0;
    info.FileDate = modify.isEmpty() ? QDateTime() : ParseMachineTime(modify);
}

bool FtpMaskMatches(const QString& mask, const QString& name, bool caseSensitive)
{
    const QString m = caseSensitive ? mask : mask.toUpper();
    const QString n = caseSensitive ? name : name.toUpper();
    // Iterative wildcard match with one back-track point for the last "*".
    int mi = 0, ni = 0, star = -1, mark = 0;
    const int ml = int(m.size()), nl = int(n.size());
    while (ni < nl) {
        if (mi < ml && (m[mi] == QLatin1Char('?') || (m[mi] != QLatin1Char('*') && m[mi] == n[ni]))) {
            ++mi;
            ++ni;
        } else if (mi < ml && m[mi] == QLatin1Char('*')) {
            star = mi++;
            mark = ni;
        } else if (star >= 0) {
            // After a mismatch the last star takes one character more. For "*ab" against "aab" it
            // takes the first "a", and "ab" then fits the rest.
            mi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    const QString rest = m.mid(mi);
    bool allStars = true;
    for (QChar c : rest)
        if (c != QLatin1Char('*')) allStars = false;
    if (allStars) return true;
    // DOS habit: "*.*" also matches "readme", and by the next test "*." matches it too, but not
    // "a.txt".
    if (rest == QLatin1String(".*")) return true;
    if (rest == QLatin1String(".") && !n.contains(QLatin1Char('.'))) return true;
    return false;
}

// The dot names are compared whole, so "..a" is not refused. A NUL would cut the name short as a C
// string.
bool IsUnsafeListedName(const QString& name)
{
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
           name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0));
}
