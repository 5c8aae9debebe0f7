/*
 * Checks the date and size limits of the file filters and the reading of a directory entry, by
 * calling the functions directly with plain values. The date cases pass in a fixed clock, so their
 * results do not depend on when the tests run. Small wrappers switch on one limit and leave the
 * other off, which ties each result to a single rule. The time zone case changes the environment
 * of the whole process and puts it back at its end. The last case stamps a real file and reads it
 * back, also through a link.
 */
#include "GlobalFiltersEntry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>

#include <sys/stat.h>
#include <utime.h>

namespace {

// Fixed clock for every date test: 2026-03-10 14:30:00 local.
// (Built at first use: the date helpers' own statics may not exist before main.)
const QDateTime& FixedNow()
{
    static const QDateTime now(QDate(2026, 3, 10), QTime(14, 30, 0));
    return now;
}
TDateTime FixedNowDT()
{
    return QDateTimeToDateTime(FixedNow());
}

// Switches on only the older limit, with no absolute date. In these tests ref 0 counts back from
// the current time, 1 from the start of the day, and 2 uses the absolute date.
bool OlderThan(int minutes, int hours, int days, int ref, TDateTime fileDate, bool utc = false)
{
    return FileDateFilterMatches(true, 0, minutes, hours, days, false, 0, 0, 0, 0, ref, fileDate, utc,
                                 FixedNow());
}
// The mirror of OlderThan: the same parts go into the younger limit and the older one stays off.
bool YoungerThan(int minutes, int hours, int days, int ref, TDateTime fileDate)
{
    return FileDateFilterMatches(false, 0, 0, 0, 0, true, 0, minutes, hours, days, ref, fileDate, false,
                                 FixedNow());
}

}  // namespace

TEST(FileDateFilter, RelativeLimitsAgainstAnInjectedClock)
{
    const TDateTime oneSecondAgo = IncSecond(FixedNowDT(), -1);
    EXPECT_TRUE(
        FileDateFilterMatches(false, 0, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, false, FixedNow()));  // both off
    // With all parts 0 the limit is the clock itself, so a file one second old already counts as
    // older.
    EXPECT_TRUE(OlderThan(0, 0, 0, 0, oneSecondAgo));
    EXPECT_FALSE(OlderThan(0, 0, 0, 1, oneSecondAgo));  // relative to the day: only files before today
    EXPECT_TRUE(OlderThan(0, 0, 0, 1, IncSecond(DateOf(FixedNowDT()), -1)));
    EXPECT_FALSE(OlderThan(30, 0, 0, 0, IncMinute(FixedNowDT(), -29)));
    EXPECT_TRUE(OlderThan(30, 0, 0, 0, IncMinute(FixedNowDT(), -31)));
    // The parts add up: 1 day and 1 hour make 1500 minutes. A file 1501 minutes old passes and one
    // 1499 minutes old does not.
    EXPECT_TRUE(OlderThan(0, 1, 1, 0, IncMinute(FixedNowDT(), -(25 * 60 + 1))));
    EXPECT_FALSE(OlderThan(0, 1, 1, 0, IncMinute(FixedNowDT(), -(25 * 60 - 1))));
    EXPECT_TRUE(YoungerThan(0, 2, 0, 0, IncMinute(FixedNowDT(), -119)));
    EXPECT_FALSE(YoungerThan(0, 2, 0, 0, IncMinute(FixedNowDT(), -121)));
    // The limit is 14:30 and the file has exactly that time, so it is not younger. Counted from
    // midnight it would have passed.
    EXPECT_FALSE(YoungerThan(0, 0, 0, 5, FixedNowDT()));  // unknown reference counts from the date and time
    // Both limits: a window between 2 and 1 hours ago.
    const auto window = [](TDateTime d) {
        // The clock is 14:30, so the window lies between 12:30 and 13:30. The three files below
        // are from 13:00, 14:00 and 12:00, and only the first falls inside.
        return FileDateFilterMatches(true, 0, 0, 1, 0, true, 0, 0, 2, 0, 0, d, false, FixedNow());
    };
    EXPECT_TRUE(window(IncMinute(FixedNowDT(), -90)));
    EXPECT_FALSE(window(IncMinute(FixedNowDT(), -30)));
    EXPECT_FALSE(window(IncMinute(FixedNowDT(), -150)));
}

TEST(FileDateFilter, AbsoluteLimitsExcludeTheirOwnDay)
{
    const TDateTime march10 = EncodeDate(2026, 3, 10);
    const auto older = [&](TDateTime d) {
        return FileDateFilterMatches(true, march10, 0, 0, 0, false, 0, 0, 0, 0, 2, d, false, FixedNow());
    };
    const auto younger = [&](TDateTime d) {
        return FileDateFilterMatches(false, 0, 0, 0, 0, true, march10, 0, 0, 0, 2, d, false, FixedNow());
    };
    // The named day belongs to neither side: older ends with the last second of 9 March, and
    // younger begins at midnight of 11 March.
    EXPECT_TRUE(older(EncodeDateTime(2026, 3, 9, 23, 59, 59, 0)));
    EXPECT_FALSE(older(EncodeDateTime(2026, 3, 10, 0, 0, 1, 0)));
    EXPECT_FALSE(younger(EncodeDateTime(2026, 3, 10, 23, 0, 0, 0)));
    EXPECT_TRUE(younger(EncodeDate(2026, 3, 11)));
    // The folder test has no absolute dates: reference 2 counts from now.
    EXPECT_TRUE(DirDateFilterMatches(true, 0, 0, 0, false, 0, 0, 0, 2, IncSecond(FixedNowDT(), -1), false,
                                     FixedNow()));
}

TEST(FileDateFilter, UtcSwitchMovesOnlyTheReference)
{
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "UTC+3");  // local time is three hours behind UTC
    // The C library takes up a changed TZ here; the same call is needed again after the old value
    // is put back, or later tests in this process would run three hours off.
    tzset();
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());
    const TDateTime utcNow = GetUtcNow(now);
    EXPECT_DOUBLE_EQ(utcNow, EncodeDateTime(2026, 3, 10, 12, 0, 0, 0));
    EXPECT_DOUBLE_EQ(GetUtcDate(now), EncodeDate(2026, 3, 10));
    // A file stamped 11:00 (a UTC time, as FTP lists it): one hour old in UTC,
    // two hours in the future against local time.
    const TDateTime stamp = EncodeDateTime(2026, 3, 10, 11, 0, 0, 0);
    // In UTC the limit is 12:00 less 30 minutes, 11:30, and 11:00 is older. In local time it is
    // 09:00 less 30 minutes, 08:30, and 11:00 is not.
    EXPECT_TRUE(FileDateFilterMatches(true, 0, 30, 0, 0, false, 0, 0, 0, 0, 0, stamp, true, now));
    EXPECT_FALSE(FileDateFilterMatches(true, 0, 30, 0, 0, false, 0, 0, 0, 0, 0, stamp, false, now));
    if (oldTz.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

TEST(FileSizeFilter, LimitsInThreePartsAndTheirEdges)
{
    const auto larger = [](int mb, int kb, int b, qint64 size) {
        return FileSizeFilterMatches("", false, true, mb, kb, b, false, 0, 0, 0, size);
    };
    const auto smaller = [](int mb, int kb, int b, qint64 size) {
        return FileSizeFilterMatches("", false, false, 0, 0, 0, true, mb, kb, b, size);
    };
    // A larger limit with all parts 0 stays active and means more than 0 bytes, unlike the smaller
    // limit below.
    EXPECT_TRUE(larger(0, 0, 0, 1));
    EXPECT_FALSE(larger(0, 0, 0, 0));
    EXPECT_TRUE(smaller(0, 0, 0, 1 << 30));  // all parts 0: ignored
    // The parts sum to 2097152 + 3072 + 4 = 2100228 bytes. A file of exactly this size is neither
    // larger nor smaller.
    const qint64 limit = 2 * 1048576 + 3 * 1024 + 4;
    EXPECT_FALSE(larger(2, 3, 4, limit));
    EXPECT_FALSE(smaller(2, 3, 4, limit));
    EXPECT_TRUE(larger(2, 3, 4, limit + 1));
    EXPECT_TRUE(smaller(2, 3, 4, limit - 1));
    // Computed in 64 bits: 4000 MB is beyond 32 bits.
    EXPECT_TRUE(larger(4000, 0, 0, qint64(4000) * 1048576 + 1));
    // This is the telling check: 4194304000 wrapped to a signed 32-bit value would be negative,
    // and this size would then pass as larger.
    EXPECT_FALSE(larger(4000, 0, 0, qint64(4000) * 1048576 - 1));
    EXPECT_TRUE(DirSizeFilterMatches("", false, true, 0, 1, 0, true, 0, 2, 0, 1500));
}

TEST(FindData, TimesAndSizeOfAnEntryWithoutFollowingLinks)
{
    TTempDir dir;
    const QString file = dir.Write("a.bin", QByteArray(1234, 'x'));
    struct utimbuf times {};
    // The access time is set later than the write time, so the date types below give different
    // results and type 3 has a clear later one.
    times.actime = 1700000000;   // 2023-11-14 22:13:20 UTC
    times.modtime = 1600000000;  // 2020-09-13 12:26:40 UTC
    ASSERT_EQ(utime(QFile::encodeName(file).constData(), &times), 0);
    TFindData fd;
    ASSERT_TRUE(ReadFindData(file, fd));
    EXPECT_EQ(fd.Name, "a.bin");
    EXPECT_TRUE(fd.Regular);
    EXPECT_EQ(FindDataFileSize(fd), 1234);
    // Type 10 gives the write time in UTC, while type 0 gives the same moment in local time. An
    // unknown type such as 77 falls back to type 0.
    EXPECT_DOUBLE_EQ(FindDataDateTime(10, fd), EncodeDateTime(2020, 9, 13, 12, 26, 40, 0));
    EXPECT_DOUBLE_EQ(FindDataDateTime(0, fd),
                     QDateTimeToDateTime(QDateTime::fromSecsSinceEpoch(1600000000).toLocalTime()));
    EXPECT_DOUBLE_EQ(FindDataDateTime(1, fd),
                     QDateTimeToDateTime(QDateTime::fromSecsSinceEpoch(1700000000).toLocalTime()));
    EXPECT_DOUBLE_EQ(FindDataDateTime(3, fd), FindDataDateTime(1, fd));  // the later of access and write
    EXPECT_DOUBLE_EQ(FindDataDateTime(77, fd), FindDataDateTime(0, fd));

    const QString link = dir.File("link");
    ASSERT_EQ(symlink("a.bin", QFile::encodeName(link).constData()), 0);
    TFindData ld;
    ASSERT_TRUE(ReadFindData(link, ld));
    // The target is a regular file, so Regular would be true here if the link had been followed.
    EXPECT_TRUE(ld.SymLink);
    EXPECT_FALSE(ld.Regular);
    EXPECT_FALSE(ReadFindData(dir.File("missing"), ld));
}
