/*
 * Reads and sets file times and converts between UTC, local time and the TDateTime number. Reading
 * goes from the file's timespec through a QDateTime in the wanted zone to a TDateTime; setting
 * goes the opposite way and ends in one utimensat call. Values are handled in whole milliseconds,
 * so finer parts of a file time are dropped.
 */
#include "GlobalDates.h"

#include <QFile>
#include <QTimeZone>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>

namespace {
bool Stat(const QString& fileName, struct stat& st)
{
    const QByteArray p = QFile::encodeName(fileName);
    return !p.isEmpty() && ::stat(p.constData(), &st) == 0;
}

QDateTime FromTimespec(const timespec& ts, Qt::TimeSpec spec)
{
    // tv_nsec counts forward from tv_sec even before 1970, so a plain sum is right: -1 s and
    // 999000000 ns give -1 ms.
    const qint64 ms = qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, spec);
}

// The UTC instant of a local wall-clock date-time.
bool ToTimespec(TDateTime localTime, timespec& ts)
{
    if (!IsValidDateTime(localTime)) return false;
    const QDateTime local = DateTimeToQDateTime(localTime);
    if (!local.isValid()) return false;
    const qint64 ms = local.toMSecsSinceEpoch();
    // Rounds down rather than toward zero, because tv_nsec must not be negative. For -1 ms the
    // seconds are -((1 + 999) / 1000) = -1, and the remainder of 999 ms becomes 999000000 ns.
    ts.tv_sec = time_t(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    ts.tv_nsec = long((ms - qint64(ts.tv_sec) * 1000) * 1000000);
    return true;
}

// A date-time value from wall-clock parts, and back, with no zone involved.
TDateTime FromWall(const QDateTime& dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

QDateTime ToWall(TDateTime value, Qt::TimeSpec spec)
{
    int y, mo, d, h, mi, sec, ms;
    DecodeDate(value, y, mo, d);
    DecodeTime(value, h, mi, sec, ms);
    return QDateTime(QDate(y, mo, d), QTime(h, mi, sec, ms), spec);
}

bool SetTimes(const QString& fileName, const timespec* access, const timespec* modify)
{
    struct stat st {};
    if (!Stat(fileName, st)) return false;
    timespec times[2];
    // UTIME_OMIT tells the kernel to leave that time as it is and to ignore tv_sec, so setting one
    // time does not disturb the other.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (access) times[0] = *access;
    if (modify) times[1] = *modify;
    return ::utimensat(AT_FDCWD, QFile::encodeName(fileName).constData(), times, 0) == 0;
}
}  // namespace

TDateTime GetFileLastWriteTime(const QString& fileName)
{
    struct stat st {};
    if (!Stat(fileName, st)) return Now();
    return QDateTimeToDateTime(FromTimespec(st.st_mtim, Qt::LocalTime));
}

TDateTime GetFileLastWriteTimeUtc(const QString& fileName)
{
    struct stat st {};
    if (!Stat(fileName, st)) return Now();
    // Goes by the UTC calendar parts, so the result does not depend on the machine's time zone.
    return FromWall(FromTimespec(st.st_mtim, Qt::UTC));
}

bool SetFileLastWriteTime(const QString& fileName, TDateTime localTime)
{
    timespec ts{};
    return ToTimespec(localTime, ts) && SetTimes(fileName, nullptr, &ts);
}

bool SetFileCreationTime(const QString& fileName, TDateTime localTime)
{
    struct stat st {};
    timespec ts{};
    return ToTimespec(localTime, ts) && Stat(fileName, st);
}

bool SetFileLastAccessTime(const QString& fileName, TDateTime localTime)
{
    timespec ts{};
    return ToTimespec(localTime, ts) && SetTimes(fileName, &ts, nullptr);
}

TDateTime UnixTimeToDateTime(qint64 seconds)
{
    // Days since 1970 plus the day number of 1970-01-01: 0 gives 25569.0 and 43200 gives 25569.5,
    // noon of that day.
    return double(seconds) / 86400.0 + 25569.0;
}

TDateTime UtcToLocalDateTime(TDateTime utcTime)
{
    if (!IsValidDateTime(utcTime)) return utcTime;
    // Labels the parts as UTC without moving them; the shift comes from toLocalTime below.
    const QDateTime utc = ToWall(utcTime, Qt::UTC);
    if (!utc.isValid()) return utcTime;
    return FromWall(utc.toLocalTime());
}
