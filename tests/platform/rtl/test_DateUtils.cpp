/*
 * Checks date arithmetic, formatting and conversion on TDateTime, a count of days from 1899-12-30
 * with the time of day as the fraction. Most expected values are built with the Encode functions,
 * whose own results are pinned to plain numbers in one test. Formatting takes its separators,
 * names and default patterns from a TFormatSettings, so the tests pass fixed settings or a named
 * locale and do not depend on the machine.
 */
#include "DateUtils.h"

#include <gtest/gtest.h>

namespace {
struct FormatCase {
    const char* format;
    const char* expected;
};

// The separators differ from the characters used in the patterns, so a result shows that "/" and
// ":" in a format are placeholders: "hh:nn" gives "14-07" and "dd/mm/yyyy" gives "05.03.2024".
TFormatSettings Fixed()
{
    TFormatSettings fs = TFormatSettings::Invariant();
    fs.DateSeparator = u'.';
    fs.TimeSeparator = u'-';
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    fs.LongDateFormat = QStringLiteral("dddd d mmmm yyyy");
    fs.ShortTimeFormat = QStringLiteral("hh:nn");
    fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
    return fs;
}
}  // namespace

TEST(DateUtils, FormatDateTimePatterns)
{
    // Tuesday 2024-03-05 14:07:09.045
    const TDateTime dt = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
    // "ddddd" and "dddddd" expand to the short and long date formats, "t" and "tt" to the short
    // and long time formats. An empty format acts like "c". Quoted text is copied without its
    // quotes and is not read as a pattern.
    const FormatCase cases[] = {
        {"d", "5"},
        {"dd", "05"},
        {"ddd", "Tue"},
        {"dddd", "Tuesday"},
        {"ddddd", "05.03.2024"},
        {"dddddd", "Tuesday 5 March 2024"},
        {"m", "3"},
        {"mm", "03"},
        {"mmm", "Mar"},
        {"mmmm", "March"},
        {"yy", "24"},
        {"yyyy", "2024"},
        {"y", "24"},
        {"h", "14"},
        {"hh", "14"},
        {"n", "7"},
        {"nn", "07"},
        {"s", "9"},
        {"ss", "09"},
        {"z", "45"},
        {"zzz", "045"},
        {"hh:mm", "14-07"},        // m after an hour means minutes
        {"hh 'x' mm", "14 x 07"},  // also across literal text
        {"mm hh", "03 14"},
        {"h am/pm", "2 pm"},
        {"h AM/PM", "2 PM"},
        {"hh a/p", "02 p"},
        {"h ampm", "2 PM"},
        {"t", "14-07"},
        {"tt", "14-07-09"},
        {"c", "05.03.2024 14-07-09"},
        {"", "05.03.2024 14-07-09"},
        {"yyyy/mm/dd", "2024.03.05"},
        {"'yyyy' yyyy", "yyyy 2024"},
        {"\"d/m\"d", "d/m5"},
        {"'unterminated", "unterminated"},
        {"yyyymmdd_hhnnss", "20240305_140709"},
        {"#-", "#-"},
    };
    const TFormatSettings fs = Fixed();
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(QString::fromLatin1(c.format), dt, fs), QString::fromLatin1(c.expected))
            << c.format;
}

TEST(DateUtils, TwelveHourClockEdges)
{
    const TFormatSettings fs = TFormatSettings::Invariant();
    // Hours 0 and 12 both print as 12, and only the marker tells them apart. A marker inside
    // quotes is plain text and leaves the 24-hour clock on, so 15 stays 15.
    EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeTime(0, 5, 0, 0), fs), "12:05 am");
    EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeTime(12, 0, 0, 0), fs), "12:00 pm");
    EXPECT_EQ(FormatDateTime("hh 'am/pm'", EncodeTime(15, 0, 0, 0), fs), "15 am/pm");
}

TEST(DateUtils, MidnightOmitsTimeInC)
{
    // The fraction is zero here, so "c" writes the date alone.
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5), Fixed()), "05.03.2024");
}

TEST(DateUtils, SerialNumbersMatchTheStoredForm)
{
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDate(2024, 1, 1), 45292.0);
    // Before day zero the fraction still counts forward within the day but carries the sign of the
    // whole number: 06:00 on the day before is -1 - 0.25 = -1.25, not -0.75.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    int y, m, d, h, n, s, z;
    DecodeDate(-1.25, y, m, d);
    DecodeTime(-1.25, h, n, s, z);
    EXPECT_EQ(QString("%1-%2-%3 %4").arg(y).arg(m).arg(d).arg(h), "1899-12-29 6");
    DecodeDate(EncodeDate(1, 1, 1), y, m, d);
    EXPECT_EQ(y, 1);
    TDateTime r;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, r));
    EXPECT_FALSE(TryEncodeDate(10000, 1, 1, r));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, r));
}

TEST(DateUtils, QDateTimeRoundTrip)
{
    const QDateTime q(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::LocalTime);
    const TDateTime dt = QDateTimeToDateTime(q);
    EXPECT_EQ(DateTimeToQDateTime(dt), q);
    EXPECT_DOUBLE_EQ(DateOf(dt), EncodeDate(2024, 2, 29));
    // A date before 1899-12-30 with a time of day has a negative number with a fraction, so this
    // round trip covers the sign rule in both directions.
    const QDateTime old(QDate(1850, 6, 1), QTime(18, 0), Qt::LocalTime);
    EXPECT_EQ(DateTimeToQDateTime(QDateTimeToDateTime(old)), old);
    EXPECT_FALSE(DateTimeToQDateTime(1e12).isValid());
}

TEST(DateUtils, StepsKeepTheDayOrClampIt)
{
    struct StepCase {
        TDateTime (*step)(TDateTime, qint64);
        TDateTime from;
        qint64 count;
        TDateTime expected;
    };
    // A day missing from the target month is clamped to its last day: January 31 plus one month is
    // February 29 in 2024. One minute before day zero must be 23:59 on December 29; simply
    // subtracting 1/1440 from 0.0 would give a small negative fraction, which reads as 00:01 on
    // December 30.
    const StepCase cases[] = {
        {IncMonth, EncodeDate(2024, 1, 31), 1, EncodeDate(2024, 2, 29)},
        {IncMonth, EncodeDate(2024, 3, 31), -1, EncodeDate(2024, 2, 29)},
        {IncYear, EncodeDate(2024, 2, 29), -1, EncodeDate(2023, 2, 28)},
        {IncDay, EncodeDate(2024, 3, 1), -1, EncodeDate(2024, 2, 29)},
        {IncMinute, EncodeDateTime(2024, 12, 31, 23, 59, 0, 0), 1, EncodeDate(2025, 1, 1)},
        {IncMinute, EncodeDate(1899, 12, 30), -1, EncodeDateTime(1899, 12, 29, 23, 59, 0, 0)},
        {IncDay, EncodeDate(9999, 12, 31), 1, EncodeDate(9999, 12, 31)},  // out of range: unchanged
        {IncYear, EncodeDate(2024, 5, 5), 100000, EncodeDate(2024, 5, 5)},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.step(c.from, c.count), c.expected) << c.from;
    // The preset 7 must survive, as a failed step leaves the output alone.
    TDateTime r = 7;
    EXPECT_FALSE(TryIncMonth(EncodeDate(9999, 12, 1), 1, r));
    EXPECT_EQ(r, 7);
}

TEST(DateUtils, IsoWeekAndDayOfWeek)
{
    int wy = 0;
    // ISO weeks belong to the year that holds their Thursday, so early January can fall in week 53
    // of the year before and late December in week 1 of the next.
    EXPECT_EQ(WeekOfTheYear(EncodeDate(2021, 1, 3), &wy), 53);
    EXPECT_EQ(wy, 2020);
    EXPECT_EQ(WeekOfTheYear(EncodeDate(2024, 2, 12), &wy), 7);
    EXPECT_EQ(WeekOfTheYear(EncodeDate(2024, 12, 30), &wy), 1);
    EXPECT_EQ(wy, 2025);
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 3)), 1);  // Sunday
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 9)), 7);
}

TEST(DateUtils, InvalidValuesFailToFormat)
{
    // Starts non-empty, so the check below proves that a failure clears it.
    QString text = "x";
    EXPECT_FALSE(TryFormatDateTime("yyyy", std::nan(""), TFormatSettings::Invariant(), text));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(TryFormatDateTime("yyyy", 1e9, TFormatSettings::Invariant(), text));
}

TEST(DateUtils, LocaleSettingsAreTranslated)
{
    const TFormatSettings de = TFormatSettings::FromLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(de.DateSeparator, u'.');
    // The month list counts from zero, so index 2 is March.
    EXPECT_EQ(de.LongMonthNames.value(2), "März");
    const TDateTime dt = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    EXPECT_EQ(FormatDateTime(de.ShortDateFormat, dt, de), "05.03.24");
    EXPECT_EQ(FormatDateTime("tt", dt, de), "14:07:09");
    const TFormatSettings us = TFormatSettings::FromLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(FormatDateTime("ddddd", dt, us), "3/5/24");
}
