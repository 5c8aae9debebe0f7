/*
 * Checks a schedule's search for its next fire time. A table of cases feeds each result of
 * NextFireFrom back in as the next starting stamp, so one case walks a chain of fire times until
 * its list ends or a null stamp comes. Separate tests cover the counting of missed fires, the
 * refusal of bad settings and data that cannot be met. The daylight-saving tests switch the
 * process to a zone with clock changes and drive a schedule by UTC moments turned into local
 * stamps, because the schedule itself reckons in wall-clock time.
 */
#include "ScheduleRecurrence.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cstdlib>
#include <ctime>

namespace {

// Milliseconds in an hour and in a minute. Times of day are given as milliseconds since midnight,
// so 9 * H is 32400000, or 09:00.
constexpr uint32_t H = 3600000, M = 60000;

TTimeStamp S(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return MakeStamp(y, mo, d, h, mi, s, ms);
}

// Stamps are compared as text so that a failure prints readable dates. Null is caught first and
// gets a word of its own, which no real stamp can match.
std::string Text(const TTimeStamp& s)
{
    return IsNullStamp(s) ? std::string("null") : StampToText(s).toStdString();
}

// One row of the table: Setup is run on a newly created schedule, so rows share no trigger counts
// or settings.
struct TCase {
    const char* Name;
    std::function<void(IJclSchedule&)> Setup;
    TTimeStamp From;
    std::vector<TTimeStamp> Expected;  // successive NextFireFrom(previous); null ends
};

// The recurring type has to be set first, because the accessor for a kind's settings throws while
// another kind is selected. With everyWeekDay true the interval argument is ignored.
void Daily(IJclSchedule& s, TTimeStamp start, bool everyWeekDay, uint32_t interval = 1)
{
    s.SetRecurringType(srkDaily);
    s.SetStartDate(start);
    if (everyWeekDay)
        s.Daily().SetEveryWeekDay(true);
    else
        s.Daily().SetInterval(interval);
}

// An interval of 0 means a single fire per day, at the start time, instead of a grid of slots.
void OncePerDay(IJclSchedule& s, uint32_t at)
{
    s.DayFrequency().SetStartTime(at);
    s.DayFrequency().SetInterval(0);
}

class ScheduleTable : public ::testing::TestWithParam<TCase> {};

TEST_P(ScheduleTable, GivesTheNextFireTimes)
{
    const TCase& c = GetParam();
    IJclSchedulePtr s = CreateSchedule();
    c.Setup(*s);
    TTimeStamp from = c.From;
    // ASSERT ends the case at the first mismatch, since the later steps start from this result and
    // would fail for the same reason.
    for (size_t i = 0; i < c.Expected.size(); ++i) {
        const TTimeStamp next = s->NextFireFrom(from, false);
        ASSERT_EQ(Text(next), Text(c.Expected[i])) << c.Name << ", step " << i;
        // A null stamp is the end of the chain and must not be used as a starting point for
        // another search.
        if (IsNullStamp(next)) break;
        from = next;
    }
}

const TTimeStamp Null = NullStamp();

INSTANTIATE_TEST_SUITE_P(
    Recurrence, ScheduleTable,
    ::testing::Values(
        TCase{"one-shot in the past",
              [](IJclSchedule& s) { s.SetStartDate(S(2024, 3, 1, 10)); },
              S(2024, 3, 2, 9),
              {Null}},
        TCase{"one-shot later today fires once",
              [](IJclSchedule& s) { s.SetStartDate(S(2024, 3, 1, 10)); },
              S(2024, 3, 1, 9),
              {S(2024, 3, 1, 10), Null}},
        TCase{"weekdays 08:00-17:00 every 30 min from Saturday",
              [](IJclSchedule& s) {
                  // 8 June 2024 is a Saturday, so the search skips to Monday the 10th and begins
                  // at the first slot of that day, not at the 10:00 it was asked from. The second
                  // step then adds 30 minutes.
                  Daily(s, S(2024, 1, 1, 8), true);
                  s.DayFrequency().SetStartTime(8 * H);
                  s.DayFrequency().SetEndTime(17 * H);
                  s.DayFrequency().SetInterval(30 * M);
              },
              S(2024, 6, 8, 10),  // Saturday
              {S(2024, 6, 10, 8), S(2024, 6, 10, 8, 30)}},
        TCase{"weekdays: last slot of Friday then Monday",
              [](IJclSchedule& s) {
                  Daily(s, S(2024, 1, 1), true);
                  // The slots run 08:00, 08:30 and so on to 17:00. From 16:45 the next is 17:00,
                  // which shows that the end time itself is still a slot; after it Friday is used
                  // up and the weekend is skipped.
                  s.DayFrequency().SetStartTime(8 * H);
                  s.DayFrequency().SetEndTime(17 * H);
                  s.DayFrequency().SetInterval(30 * M);
              },
              S(2024, 6, 7, 16, 45),
              {S(2024, 6, 7, 17), S(2024, 6, 10, 8)}},
        TCase{"interval 0 gives once a day; from the fire time itself the next day",
              [](IJclSchedule& s) {
                  // The search looks strictly after its starting stamp. If a fire time could
                  // return itself, the chain in the table would never move on.
                  Daily(s, S(2024, 1, 1), false, 1);
                  OncePerDay(s, 9 * H);
              },
              S(2024, 5, 5, 9),
              {S(2024, 5, 6, 9), S(2024, 5, 7, 9)}},
        TCase{"every 3 days counted from the start date",
              [](IJclSchedule& s) {
                  // The days that count are 1 January plus multiples of 3: the 1st, 4th, 7th.
                  // Starting on the 2nd gives the 4th, not the 5th, so the rhythm hangs on the
                  // start date and not on the stamp searched from.
                  Daily(s, S(2024, 1, 1), false, 3);
                  OncePerDay(s, 6 * H);
              },
              S(2024, 1, 2, 12),
              {S(2024, 1, 4, 6), S(2024, 1, 7, 6)}},
        TCase{"monthly day 31 falls on month ends",
              [](IJclSchedule& s) {
                  s.SetRecurringType(srkMonthly);
                  s.SetStartDate(S(2024, 1, 1));
                  // A day beyond the month's length is cut to its last day: 29 in February 2024
                  // and 30 in April. The cut is made afresh for each month, so March and May
                  // return to 31. January is already spent because 13:00 is past its 12:00 slot.
                  s.Monthly().SetDay(31);
                  OncePerDay(s, 12 * H);
              },
              S(2024, 1, 31, 13),
              {S(2024, 2, 29, 12), S(2024, 3, 31, 12), S(2024, 4, 30, 12), S(2024, 5, 31, 12)}},
        TCase{"monthly 3rd weekday, month starting on a Wednesday",
              [](IJclSchedule& s) {
                  s.SetRecurringType(srkMonthly);
                  s.SetStartDate(S(2024, 1, 1));
                  s.Monthly().SetIndexKind(sikWeekDay);
                  // Counts only Monday to Friday within the month: Wednesday the 1st is the first,
                  // Thursday the 2nd the second, Friday the 3rd the third.
                  s.Monthly().SetIndexValue(3);
                  OncePerDay(s, 9 * H);
              },
              S(2024, 5, 1),  // 1 May 2024 is a Wednesday
              {S(2024, 5, 3, 9)}},
        TCase{"monthly 2nd weekday, month starting on a Thursday",
              [](IJclSchedule& s) {
                  s.SetRecurringType(srkMonthly);
                  s.SetStartDate(S(2024, 1, 1));
                  s.Monthly().SetIndexKind(sikWeekDay);
                  // Thursday 1 February is the first weekday and Friday the 2nd the second, so the
                  // answer falls just before a weekend.
                  s.Monthly().SetIndexValue(2);
                  OncePerDay(s, 9 * H);
              },
              S(2024, 2, 1),  // Thursday
              {S(2024, 2, 2, 9)}},
        TCase{"monthly last Friday",
              [](IJclSchedule& s) {
                  s.SetRecurringType(srkMonthly);
                  s.SetStartDate(S(2024, 1, 1));
                  s.Monthly().SetIndexKind(sikFriday);
                  // A negative index counts back from the month's end. February 2024 ends on a
                  // Thursday, which puts its last Friday on the 23rd; in March it is the 29th.
                  s.Monthly().SetIndexValue(-1);
                  OncePerDay(s, 9 * H);
              },
              S(2024, 2, 1),
              {S(2024, 2, 23, 9), S(2024, 3, 29, 9)}},
        TCase{"monthly interval 12 from December fires every December",
              [](IJclSchedule& s) {
                  s.SetRecurringType(srkMonthly);
                  s.SetStartDate(S(2023, 12, 1));
                  s.Monthly().SetDay(5);
                  // Months are counted from the start month. December 2023 plus 12 is December
                  // 2024, so January to November are passed over. December is the edge case, being
                  // the month where the year number changes.
                  s.Monthly().SetInterval(12);
                  OncePerDay(s, 9 * H);
              },
              S(2024, 1, 10),
              {S(2024, 12, 5, 9), S(2025, 12, 5, 9)}},
        TCase{"yearly 15 March from 10 January",
              [](IJclSchedule& s) {
                  s.SetRecurringType(srkYearly);
                  s.SetStartDate(S(2024, 1, 1));
                  // On 10 January the month of March still lies ahead in the same year, so the
                  // answer must be 2025 and not a year later.
                  s.Yearly().SetMonth(3);
                  s.Yearly().SetDay(15);
                  OncePerDay(s, 9 * H);
              },
              S(2025, 1, 10),
              {S(2025, 3, 15, 9), S(2026, 3, 15, 9)}},
        TCase{"yearly 29 February in a common year takes the 28th",
              [](IJclSchedule& s) {
                  s.SetRecurringType(srkYearly);
                  s.SetStartDate(S(2024, 1, 1));
                  s.Yearly().SetMonth(2);
                  // As with the monthly day 31, the day is cut to the month's length in each year:
                  // 28 in 2025, 2026 and 2027, then 29 again in the leap year 2028.
                  s.Yearly().SetDay(29);
                  OncePerDay(s, 0);
              },
              S(2024, 3, 1),
              {S(2025, 2, 28), S(2026, 2, 28), S(2027, 2, 28), S(2028, 2, 29)}},
        TCase{"weekly Mon+Fri every 2 weeks from a Wednesday",
              [](IJclSchedule& s) {
                  s.SetRecurringType(srkWeekly);
                  s.SetStartDate(S(2024, 5, 1));  // Wednesday
                  s.Weekly().SetDaysOfWeek(WeekDayBit(swdMonday) | WeekDayBit(swdFriday));
                  // The two-week rhythm runs in blocks of seven days from the start date, not in
                  // calendar weeks. That is why Monday 6 May still belongs to the first block. 31
                  // May lies in block 4, which runs from 29 May to 4 June.
                  s.Weekly().SetInterval(2);
                  OncePerDay(s, 9 * H);
              },
              S(2024, 5, 1),
              // Block 0: 1-7 May; block 1 (8-14) off; block 2: 15-21 May.
              {S(2024, 5, 3, 9), S(2024, 5, 6, 9), S(2024, 5, 17, 9), S(2024, 5, 20, 9), S(2024, 5, 31, 9)}},
        TCase{"weekly search from inside an off block takes the next block's first day",
              [](IJclSchedule& s) {
                  s.SetRecurringType(srkWeekly);
                  s.SetStartDate(S(2024, 5, 1));
                  s.Weekly().SetDaysOfWeek(WeekDayBit(swdMonday) | WeekDayBit(swdFriday));
                  // Monday 13 May is a chosen weekday but lies in the off block of 8 to 14 May, so
                  // it must be passed over in favour of Friday the 17th.
                  s.Weekly().SetInterval(2);
                  OncePerDay(s, 9 * H);
              },
              S(2024, 5, 11, 12),  // Saturday of the off block
              {S(2024, 5, 17, 9)}},
        TCase{"trigger count 3 ends after three",
              [](IJclSchedule& s) {
                  Daily(s, S(2024, 1, 1), false, 1);
                  OncePerDay(s, 9 * H);
                  s.SetEndType(sekTriggerCount);
                  // Each fire time handed out uses up one of the three, so the fourth search gives
                  // null although the daily pattern has no end of its own.
                  s.SetEndCount(3);
              },
              S(2024, 1, 1),
              {S(2024, 1, 1, 9), S(2024, 1, 2, 9), S(2024, 1, 3, 9), Null}},
        TCase{"end date allows a fire time equal to it",
              [](IJclSchedule& s) {
                  Daily(s, S(2024, 1, 1), false, 1);
                  OncePerDay(s, 9 * H);
                  s.SetEndType(sekDate);
                  // The limit is compared with the time of day included: 2 January 09:00 equals it
                  // and is given, while 3 January 09:00 is past it and gives null.
                  s.SetEndDate(S(2024, 1, 2, 9));
              },
              S(2024, 1, 1, 10),
              {S(2024, 1, 2, 9), Null}},
        TCase{"DST spring-forward day keeps its wall-clock grid",
              [](IJclSchedule& s) {
                  Daily(s, S(2024, 1, 1), false, 1);
                  // In Central Europe the clock jumps from 02:00 to 03:00 on this day, yet 02:00
                  // is still returned. The search does plain arithmetic on local stamps, and
                  // handling the missing hour is left to whoever compares the stamp with the
                  // clock.
                  s.DayFrequency().SetStartTime(0);
                  s.DayFrequency().SetInterval(H);
              },
              S(2024, 3, 31, 1, 30),
              {S(2024, 3, 31, 2), S(2024, 3, 31, 3)}}));

// With the second argument true, fire times that lie before the starting stamp are counted as
// well. From 10 January the daily fires since the 1st have already used up the limit of 3, hence
// null. From 2 January 08:00 one was missed and the returned one is the second, so TriggerCount is
// 2.
TEST(ScheduleRecurrence, CountMissedCountsTowardsTheEnd)
{
    IJclSchedulePtr s = CreateSchedule();
    Daily(*s, S(2024, 1, 1), false, 1);
    OncePerDay(*s, 9 * H);
    s->SetEndType(sekTriggerCount);
    s->SetEndCount(3);
    s->ClearRunState();
    EXPECT_TRUE(IsNullStamp(s->NextFireFrom(S(2024, 1, 10), true)));
    // Resets the count left by the first search; without it the second would not begin from zero.
    s->ClearRunState();
    EXPECT_EQ(Text(s->NextFireFrom(S(2024, 1, 2, 8), true)), Text(S(2024, 1, 2, 9)));
    EXPECT_EQ(s->TriggerCount(), 2);
}

// With a slot each millisecond, the 8766 days from 2000 to 2024 hold about 757 billion slots.
// Missed fires therefore have to be reckoned by arithmetic: stepping through them would not finish
// in useful time, and the number does not fit 32 bits.
TEST(ScheduleRecurrence, CountMissedOverYearsOfMillisecondsStaysBounded)
{
    IJclSchedulePtr s = CreateSchedule();
    Daily(*s, S(2000, 1, 1), false, 1);
    s->DayFrequency().SetInterval(1);
    s->ClearRunState();
    const TTimeStamp next = s->NextFireFrom(S(2024, 1, 1, 12), true);
    EXPECT_EQ(Text(next), Text(S(2024, 1, 1, 12, 0, 0, 1)));
}

TEST(ScheduleRecurrence, SettersRejectBadValuesAndKeepTheOldOne)
{
    IJclSchedulePtr s = CreateSchedule();
    s->SetRecurringType(srkMonthly);
    // Choosing an index kind makes the plain day number unavailable, so SetDay throws here even
    // for the valid day 3.
    s->Monthly().SetIndexKind(sikWeekDay);
    EXPECT_THROW(s->Monthly().SetDay(3), EJclScheduleError);
    EXPECT_THROW(s->Monthly().SetIndexValue(0), EJclScheduleError);
    EXPECT_EQ(s->Monthly().IndexValue(), 1);
    // Back to a plain day number: now reading the index throws instead, and SetDay(32) fails for
    // its range and not for the kind.
    s->Monthly().SetIndexKind(sikNone);
    EXPECT_THROW(s->Monthly().IndexValue(), EJclScheduleError);
    EXPECT_THROW(s->Monthly().SetDay(32), EJclScheduleError);
    EXPECT_THROW(s->Monthly().SetInterval(0), EJclScheduleError);
    // The cast wraps -5 to 4294967291, so the interval needs an upper limit besides the check for
    // 0.
    EXPECT_THROW(s->Monthly().SetInterval(uint32_t(-5)), EJclScheduleError);
    EXPECT_EQ(s->Monthly().Interval(), 1u);

    s->SetRecurringType(srkWeekly);
    try {
        s->Weekly().SetDaysOfWeek(0);
        // Reached only if nothing was thrown. The try block is used in place of EXPECT_THROW
        // because the message text is checked too.
        FAIL();
    } catch (const EJclScheduleError& e) {
        EXPECT_EQ(e.Message(), "At least one day of the week should be specified");
    }
    EXPECT_EQ(s->Weekly().DaysOfWeek(), WeekDayBit(swdMonday));
    s->SetRecurringType(srkDaily);
    EXPECT_THROW(s->Weekly(), EJclScheduleError);
    EXPECT_THROW(s->Daily().SetInterval(0), EJclScheduleError);

    s->DayFrequency().SetStartTime(10 * H);
    try {
        s->DayFrequency().SetEndTime(9 * H);
        FAIL();
    } catch (const EJclScheduleError& e) {
        EXPECT_EQ(e.Message(), "End time can not be before start time");
    }
    // The refused 09:00 leaves the default end in place, the last millisecond of the day. An
    // interval of a full day is refused too, as it must be shorter than the day it divides.
    EXPECT_EQ(s->DayFrequency().EndTime(), uint32_t(MSecsPerDayInt - 1));
    EXPECT_THROW(s->DayFrequency().SetInterval(uint32_t(MSecsPerDayInt)), EJclScheduleError);
}

// These setters accept the values without throwing, so IsValid and NextFireFrom have to cope with
// them. The search answers null in both counting modes.
TEST(ScheduleRecurrence, ImpossibleDataIsInvalidAndYieldsNothing)
{
    IJclSchedulePtr s = CreateSchedule();
    s->SetRecurringType(srkDaily);
    s->SetStartDate(TTimeStamp{-5, 0});
    QString reason;
    EXPECT_FALSE(s->IsValid(&reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(IsNullStamp(s->NextFireFrom(S(2024, 1, 1), false)));
    EXPECT_TRUE(IsNullStamp(s->NextFireFrom(S(2024, 1, 1), true)));
    s->SetRecurringType(TScheduleRecurringKind(9));
    // The start date is made valid again so that the unknown kind alone is what makes the schedule
    // invalid.
    s->SetStartDate(S(2024, 1, 1));
    EXPECT_FALSE(s->IsValid());
    EXPECT_TRUE(IsNullStamp(s->NextFireFrom(S(2024, 1, 1), false)));
}

// Local stamps of real moments in a zone with daylight saving.
class ScheduleDst : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the zone file the C library would fall back to UTC, which has no clock changes,
        // and the expected times would be wrong.
        if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")))
            GTEST_SKIP() << "zone data for Europe/Berlin is not installed";
        const char* old = getenv("TZ");
        // The value is copied because the pointer from getenv may not survive the setenv below.
        // FHadTz keeps an unset variable apart from an empty one.
        FOldTz = old ? old : "";
        FHadTz = old != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        // Makes the C library take up the new TZ value; changing the variable alone need not
        // affect conversions.
        tzset();
    }
    void TearDown() override
    {
        if (FHadTz)
            setenv("TZ", FOldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Runs a poller over real moments: each minute from begin to end, the
    // event fires when local now reaches its due stamp and then asks for the
    // next fire time from now. Returns the local stamps at which it fired.
    static std::vector<TTimeStamp> Simulate(IJclSchedule& s, int64_t beginUtcMs, int64_t endUtcMs)
    {
        std::vector<TTimeStamp> fired;
        TTimeStamp due = s.NextFireFrom(LocalStampOf(beginUtcMs), false);
        for (int64_t t = beginUtcMs; t <= endUtcMs && !IsNullStamp(due); t += 60000) {
            const TTimeStamp now = LocalStampOf(t);
            // The test is "reached or passed", because a due stamp inside the skipped hour never
            // equals local time. With 02:30 due, the clock goes from 01:59 to 03:00 and the event
            // fires there.
            if (now >= due) {
                fired.push_back(now);
                // Searching from now and not from the old due stamp drops the slots that were
                // jumped over, so they are not fired one after another.
                due = s.NextFireFrom(now, false);
            }
        }
        return fired;
    }
    std::string FOldTz;
    bool FHadTz = false;
};

// Gives milliseconds since the epoch. timegm reads the fields as UTC whatever TZ says, where
// mktime would apply the test's zone.
int64_t Utc(int y, int mo, int d, int h, int mi)
{
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    return int64_t(timegm(&t)) * 1000;
}

TEST_F(ScheduleDst, SkippedTimeFiresOnceAtTheNextValidMoment)
{
    // 31 March 2024: 02:00 CET becomes 03:00 CEST (01:00 UTC).
    IJclSchedulePtr s = CreateSchedule();
    Daily(*s, S(2024, 1, 1), false, 1);
    OncePerDay(*s, 2 * H + 30 * M);
    // The window opens at 13:00 CET on 30 March, after that day's 02:30, and closes after the fire
    // on 1 April, so exactly two fires are due.
    const auto fired = Simulate(*s, Utc(2024, 3, 30, 12, 0), Utc(2024, 4, 1, 12, 0));
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(Text(fired[0]), Text(S(2024, 3, 31, 3)));     // 02:30 does not exist: 03:00 CEST
    EXPECT_EQ(Text(fired[1]), Text(S(2024, 4, 1, 2, 30)));  // the day after as usual
}

TEST_F(ScheduleDst, QuarterHourGridAcrossSpringForwardFiresOnceForTheGap)
{
    IJclSchedulePtr s = CreateSchedule();
    Daily(*s, S(2024, 1, 1), false, 1);
    s->DayFrequency().SetInterval(15 * M);
    // After 01:45 the due stamp is 02:00, which is passed at 03:00 CEST. The next search starts
    // from 03:00 and gives 03:15, so 02:15, 02:30 and 02:45 bring no fires of their own.
    const auto fired = Simulate(*s, Utc(2024, 3, 31, 0, 20), Utc(2024, 3, 31, 1, 30));
    // 01:30, 01:45 CET, then one fire at 03:00 CEST for the lost hour, then 03:15, 03:30.
    std::vector<std::string> texts;
    for (const auto& f : fired) texts.push_back(Text(f));
    EXPECT_EQ(texts, (std::vector<std::string>{Text(S(2024, 3, 31, 1, 30)), Text(S(2024, 3, 31, 1, 45)),
                                               Text(S(2024, 3, 31, 3)), Text(S(2024, 3, 31, 3, 15)),
                                               Text(S(2024, 3, 31, 3, 30))}));
}

TEST_F(ScheduleDst, RepeatedAutumnHourFiresOnce)
{
    // 27 October 2024: 03:00 CEST becomes 02:00 CET (01:00 UTC); 02:30 occurs twice.
    IJclSchedulePtr s = CreateSchedule();
    Daily(*s, S(2024, 1, 1), false, 1);
    OncePerDay(*s, 2 * H + 30 * M);
    // The first 02:30 fires at 00:30 UTC and moves the due stamp to 28 October. When the clock
    // shows 02:30 again an hour later, that is still before the due stamp.
    const auto fired = Simulate(*s, Utc(2024, 10, 26, 12, 0), Utc(2024, 10, 28, 12, 0));
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(Text(fired[0]), Text(S(2024, 10, 27, 2, 30)));
    EXPECT_EQ(Text(fired[1]), Text(S(2024, 10, 28, 2, 30)));
}

// One minute of real time takes the stamp from 01:59 to 03:00 in spring. In autumn two moments an
// hour apart give the same stamp, so a local stamp does not identify a single moment.
TEST_F(ScheduleDst, LocalStampsFollowTheZone)
{
    EXPECT_EQ(Text(LocalStampOf(Utc(2024, 3, 31, 0, 59))), Text(S(2024, 3, 31, 1, 59)));
    EXPECT_EQ(Text(LocalStampOf(Utc(2024, 3, 31, 1, 0))), Text(S(2024, 3, 31, 3, 0)));
    EXPECT_EQ(Text(LocalStampOf(Utc(2024, 10, 27, 0, 30))), Text(S(2024, 10, 27, 2, 30)));
    EXPECT_EQ(Text(LocalStampOf(Utc(2024, 10, 27, 1, 30))), Text(S(2024, 10, 27, 2, 30)));
}

TEST(ScheduleStamps, DatesAndWeekdays)
{
    // Day numbers count from 1 January of year 1 as day 1, a Monday; weekdays run from Monday as
    // 1. The result 0 for 29 February 2023 lies below the first valid day and so marks an
    // impossible date.
    EXPECT_EQ(StampDateOf(2000, 1, 1), 730120);
    EXPECT_EQ(StampDateOf(1, 1, 1), 1);
    EXPECT_EQ(StampWeekDay(1), 1);                        // Monday
    EXPECT_EQ(StampWeekDay(StampDateOf(2024, 5, 1)), 3);  // Wednesday
    EXPECT_EQ(StampDateOf(2023, 2, 29), 0);
}

}  // namespace
