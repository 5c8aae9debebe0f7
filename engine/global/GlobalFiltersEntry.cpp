/*
 * Reads the metadata of one directory entry and tests dates and sizes against a filter's limits.
 * Entry times stay in UTC milliseconds until FindDataDateTime turns them into a TDateTime, in
 * local time or UTC. The date tests compare such values directly, so the file date must be on the
 * same clock that UseUTC selects for the reference. All limits are strict: a value equal to its
 * limit passes neither the older or smaller test nor the younger or larger one.
 */
#include "GlobalFiltersEntry.h"

#include "GlobalDebug.h"

#include <QFile>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The nanoseconds count forward even before 1970: half a second before the epoch is -1 s plus
// 500000000 ns, giving -500.
qint64 Ms(const struct statx_timestamp& t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool FillFromStatx(const struct statx& st, TFindData& data)
{
    data.Directory = S_ISDIR(st.stx_mode);
    data.SymLink = S_ISLNK(st.stx_mode);
    data.Regular = S_ISREG(st.stx_mode);
    // Judges the mode bits alone, not whether this process may write: 0444 is read-only, 0464 is
    // not, because the group may write.
    data.ReadOnly = (st.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    data.Size = qint64(st.stx_size);
    data.LastWriteTime = Ms(st.stx_mtime);
    data.LastAccessTime = Ms(st.stx_atime);
    // The mask tells whether the file system supplied a birth time; without this check a missing
    // one would read as 1970.
    data.CreationTime = (st.stx_mask & STATX_BTIME) ? Ms(st.stx_btime) : data.LastWriteTime;
    return true;
}

TDateTime FromUtcMs(qint64 ms)
{
    // Encoding the UTC calendar fields keeps the zone offset out: 0 ms gives midnight of
    // 1970-01-01 in every time zone.
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    const QDate d = utc.date();
    const QTime t = utc.time();
    return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

TDateTime FromLocalMs(qint64 ms)
{
    return QDateTimeToDateTime(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime());
}

QDateTime CurrentOr(const QDateTime& now)
{
    return now.isValid() ? now : QDateTime::currentDateTime();
}

TDateTime LocalNow(const QDateTime& now)
{
    return QDateTimeToDateTime(CurrentOr(now).toLocalTime());
}

// Reference minus the given parts, each applied only when not 0.
TDateTime Limit(TDateTime reference, int minutes, int hours, int days)
{
    TDateTime result = reference;
    if (minutes != 0) result -= minutes / MinsPerDay;
    // A TDateTime counts days, so 6 hours take off 0.25; the divisor 24.0 keeps the fraction that
    // an integer division would drop. A negative part moves the limit later.
    if (hours != 0) result -= hours / 24.0;
    if (days != 0) result -= days;  // 24 hours each
    return result;
}

qint64 WholeDay(TDateTime value)
{
    return qint64(value);  // truncated toward zero
}

qint64 SizeLimit(int mb, int kb, int b)
{
    // Widening comes before multiplying, since 2048 MB is already 2147483648 bytes, one more than
    // an int holds.
    return qint64(mb) * 1048576 + qint64(kb) * 1024 + qint64(b);
}

bool SizeMatches(const QString& prefix, bool debug, const QString& first, bool larger, int largerMB,
                 int largerKB, int largerB, bool smaller, int smallerMB, int smallerKB, int smallerB,
                 qint64 size)
{
    DebugLog(debug, prefix + first + QString::number(size));
    bool result = true;
    // With all parts 0 this test still applies and turns away empty files.
    if (larger) {
        const qint64 l = SizeLimit(largerMB, largerKB, largerB);
        DebugLog(debug, prefix + QStringLiteral(", LargerCheckSize ") + QString::number(l));
        result = size > l;
    }
    // A smaller limit of 0 counts as switched off, since no size lies below 0 and every file would
    // fail.
    if (result && smaller && !(smallerMB == 0 && smallerKB == 0 && smallerB == 0)) {
        const qint64 s = SizeLimit(smallerMB, smallerKB, smallerB);
        DebugLog(debug, prefix + QStringLiteral(", SmalllerCheckSize ") + QString::number(s));
        result = size < s;
    }
    return result;
}

}  // namespace

bool ReadFindDataAt(int dirFd, const QByteArray& name, TFindData& data)
{
    struct statx st {};
    // AT_NO_AUTOMOUNT keeps a mere look at an entry from mounting it. On failure data is left
    // untouched.
    if (statx(dirFd, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME,
              &st) != 0)
        return false;
    // The name may also be a path, of which the last part is kept; it must not end in "/", or Name
    // comes out empty.
    const int slash = name.lastIndexOf('/');
    data.Name = QFile::decodeName(slash >= 0 ? name.mid(slash + 1) : name);
    return FillFromStatx(st, data);
}

bool ReadFindData(const QString& path, TFindData& data)
{
    if (path.isEmpty()) return false;
    return ReadFindDataAt(AT_FDCWD, QFile::encodeName(path), data);
}

TDateTime FindDataDateTime(int DateType, const TFindData& FindData)
{
    qint64 ms = FindData.LastWriteTime;
    switch (DateType) {
        case 1:
            ms = FindData.LastAccessTime;
            break;
        case 2:
            ms = FindData.CreationTime;
            break;
        case 3:
            // The more recent use of the two.
            ms = std::max(FindData.LastAccessTime, FindData.LastWriteTime);
            break;
        case 10:
            // Returns at once so that the value escapes the local conversion below.
            return FromUtcMs(FindData.LastWriteTime);
        default:
            break;
    }
    return FromLocalMs(ms);
}

qint64 FindDataFileSize(const TFindData& FindData)
{
    return FindData.Size;
}

TDateTime GetUtcNow(const QDateTime& now)
{
    return FromUtcMs(CurrentOr(now).toMSecsSinceEpoch());
}

TDateTime GetUtcDate(const QDateTime& now)
{
    // The day is cut in UTC, not locally: 01:30 at two hours ahead of UTC is 23:30 of the previous
    // day, so that previous day is returned.
    return DateOf(GetUtcNow(now));
}

bool FileDateFilterMatches(bool Older, TDateTime OlderAbs, int OlderMinutes, int OlderHours, int OlderDays,
                           bool Younger, TDateTime YoungerAbs, int YoungerMinutes, int YoungerHours,
                           int YoungerDays, int DateRef, TDateTime FileDate, bool UseUTC,
                           const QDateTime& now)
{
    if (!Older && !Younger) return true;
    // Whole days are compared, so a file dated on the limit's own day passes neither test. The
    // minute, hour and day parts, UseUTC and now play no part here.
    if (DateRef == 2) {
        bool result = true;
        if (Older) result = WholeDay(OlderAbs) > WholeDay(FileDate);
        if (Younger && result) result = WholeDay(FileDate) > WholeDay(YoungerAbs);
        return result;
    }
    TDateTime reference;
    // At 15:00 with OlderDays 1, reference 0 asks for files from before 15:00 yesterday, reference
    // 1 for files from before midnight at the start of yesterday.
    if (DateRef == 1)
        reference = UseUTC ? GetUtcDate(now) : DateOf(LocalNow(now));
    else
        reference = UseUTC ? GetUtcNow(now) : LocalNow(now);
    bool result = true;
    if (Older) result = FileDate < Limit(reference, OlderMinutes, OlderHours, OlderDays);
    // With both sides on the file must lie between the limits: older than 1 day and younger than 3
    // accepts an age of 2 days.
    if (Younger && result) result = FileDate > Limit(reference, YoungerMinutes, YoungerHours, YoungerDays);
    return result;
}

// The absolute dates handed on as 0 are never read, because the reference passed along is 0 or 1.
bool DirDateFilterMatches(bool Older, int OlderMinutes, int OlderHours, int OlderDays, bool Younger,
                          int YoungerMinutes, int YoungerHours, int YoungerDays, int DateRef,
                          TDateTime FolderDate, bool UseUTC, const QDateTime& now)
{
    // No absolute dates for folders: reference 2 counts from the date and time.
    return FileDateFilterMatches(Older, 0, OlderMinutes, OlderHours, OlderDays, Younger, 0, YoungerMinutes,
                                 YoungerHours, YoungerDays, DateRef == 1 ? 1 : 0, FolderDate, UseUTC, now);
}

bool FileSizeFilterMatches(const QString& Prefix, bool Debug, bool Larger, int LargerMB, int LargerKB,
                           int LargerB, bool Smaller, int SmallerMB, int SmallerKB, int SmallerB,
                           qint64 FileSize)
{
    return SizeMatches(Prefix, Debug, QStringLiteral(", FileSize "), Larger, LargerMB, LargerKB, LargerB,
                       Smaller, SmallerMB, SmallerKB, SmallerB, FileSize);
}

// Follows the same rules as the file test, with a different label in the log; the caller supplies
// the folder's total.
bool DirSizeFilterMatches(const QString& Prefix, bool Debug, bool Larger, int LargerMB, int LargerKB,
                          int LargerB, bool Smaller, int SmallerMB, int SmallerKB, int SmallerB,
                          qint64 FolderSize)
{
    return SizeMatches(Prefix, Debug, QStringLiteral(", DirSize "), Larger, LargerMB, LargerKB, LargerB,
                       Smaller, SmallerMB, SmallerKB, SmallerB, FolderSize);
}
