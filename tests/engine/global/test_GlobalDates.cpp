/*
 * Pins down how date values, counted in days with the time of day as the fraction, convert from
 * Unix seconds, travel through a file's time stamps, and shift from UTC to local time. The tests
 * share no state, but the zone test changes the TZ variable of the whole process and puts it back
 * at its end.
 */
#include "GlobalDates.h"
#include "TestSupport.h"

#include <QFile>

#include <cmath>

#include <gtest/gtest.h>

TEST(GlobalDates, UnixTime)
{
    // Day 25569 is 1 January 1970. Half a day before it, -43200 / 86400 = -0.5, gives 25568.5, so
    // negative seconds must keep their fraction.
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(86400), 25570.0);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(-43200), 25568.5);
}

TEST(GlobalDates, FileTimesRoundTrip)
{
    TTempDir dir;
    const QString f = dir.Write("f", "x");
    const TDateTime t = EncodeDateTime(2021, 7, 15, 10, 20, 30, 0);
    ASSERT_TRUE(SetFileLastWriteTime(f, t));
    // The tolerance of 1e-8 days is a little under one millisecond.
    EXPECT_NEAR(GetFileLastWriteTime(f), t, 1e-8);
    const TDateTime utc = GetFileLastWriteTimeUtc(f);
    EXPECT_NEAR(UtcToLocalDateTime(utc), t, 1e-8);
    EXPECT_TRUE(SetFileLastAccessTime(f, t));
    EXPECT_TRUE(SetFileCreationTime(f, t));
    EXPECT_FALSE(SetFileLastWriteTime(dir.File("missing"), t));
    EXPECT_FALSE(SetFileCreationTime(dir.File("missing"), t));
    // A missing file reads as now.
    EXPECT_NEAR(GetFileLastWriteTime(dir.File("missing")), Now(), 1.0 / 1440);
    EXPECT_TRUE(std::isnan(UtcToLocalDateTime(NAN)));
}

TEST(GlobalDates, UtcToLocalFollowsTheZoneOfThatDate)
{
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // The C library picks up a changed TZ reliably only after tzset, hence the second call once
    // the old value is back.
    tzset();
    // Berlin is one hour ahead of UTC in January and two in July, so using today's offset for both
    // dates would fail one of these checks.
    EXPECT_NEAR(UtcToLocalDateTime(EncodeDateTime(2024, 1, 15, 12, 0, 0, 0)),
                EncodeDateTime(2024, 1, 15, 13, 0, 0, 0), 1e-8);
    EXPECT_NEAR(UtcToLocalDateTime(EncodeDateTime(2024, 7, 15, 12, 0, 0, 0)),
                EncodeDateTime(2024, 7, 15, 14, 0, 0, 0), 1e-8);
    if (oldTz.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}
