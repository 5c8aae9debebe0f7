/*
 * Computes when a scheduled event fires next, counting dates as whole days from year 1 and times
 * as milliseconds since midnight. A search takes a moment, finds the next time in the day's firing
 * window, then moves the date on to one that fits the recurring kind, and finally applies the end
 * condition. A found fire time is written to the run state (last time, trigger count, day count),
 * which later searches and end conditions read, so asking is not a neutral query. Throughout, date
 * 0 means "no such date". The replaceable clock is guarded by a mutex, but a schedule takes no
 * lock for its own state, so callers must serialise calls on one schedule.
 */
#include "ScheduleRecurrence.h"

#include <QDate>

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <mutex>

namespace {

constexpr qint64 kJulianOfDayZero = 1721425;  // Julian day of the day before 1 January of year 1
// Computed at start-up by StampDateOf, which therefore must not itself depend on kMaxDate.
const int32_t kMaxDate = StampDateOf(9999, 12, 31);

// Intervals travel as 32-bit integers through the storage: a value with the
// top bit set was a negative number there.
bool IntervalOutOfRange(uint32_t value)
{
    return value == 0 || value > 0x7FFFFFFFu;
}

// A function-local static is built on first use, so the lock and the clock below also work when
// called during static initialisation.
std::mutex& ClockLock()
{
    static std::mutex lock;
    return lock;
}
// Callers hold ClockLock while they read or replace the returned function.
TScheduleClock& ClockFunction()
{
    static TScheduleClock clock;
    return clock;
}

}  // namespace

int32_t StampDateOf(int year, int month, int day)
{
    // QDate also accepts years outside 1 to 9999, so the range is checked before it is asked.
    if (year < 1 || year > 9999) return 0;
    const QDate d(year, month, day);
    if (!d.isValid()) return 0;
    return int32_t(d.toJulianDay() - kJulianOfDayZero);
}

bool DecodeStampDate(int32_t date, int& year, int& month, int& day)
{
    // On failure the outputs stay untouched; callers that go on regardless must preset them.
    if (date < 1 || date > kMaxDate) return false;
    const QDate d = QDate::fromJulianDay(qint64(date) + kJulianOfDayZero);
    year = d.year();
    month = d.month();
    day = d.day();
    return true;
}

int DaysInMonth(int year, int month)
{
    // QDate reports 0 days for an invalid month.
    return QDate(year, month, 1).daysInMonth();
}

// Works because day 1 is a Monday. Example: day 730120 gives 730119 % 7 = 5, so 6, Saturday. C++
// remainders keep the sign of the dividend, hence the correction for dates below 1.
int StampWeekDay(int32_t date)
{
    int r = (date - 1) % 7;
    if (r < 0) r += 7;
    return r + 1;
}

// The time parts are summed unchecked, and an invalid calendar date shows only as Date 0.
TTimeStamp MakeStamp(int year, int month, int day, int hour, int min, int sec, int msec)
{
    return TTimeStamp{hour * 3600000 + min * 60000 + sec * 1000 + msec, StampDateOf(year, month, day)};
}

QString StampToText(const TTimeStamp& s)
{
    int y = 0, m = 0, d = 0;
    // A date outside the calendar prints as 0000/00/00 and a negative time as midnight, so a null
    // stamp still gives text of the usual shape.
    if (!DecodeStampDate(s.Date, y, m, d)) y = m = d = 0;
    const int t = s.Time < 0 ? 0 : s.Time;
    return QString::asprintf("%.4d/%.2d/%.2d %.2d:%.2d:%.2d.%.3d", y, m, d, t / 3600000, t / 60000 % 60,
                             t / 1000 % 60, t % 1000);
}

TTimeStamp LocalStampOf(int64_t epochMs)
{
    int64_t secs = epochMs / 1000;
    int64_t ms = epochMs % 1000;
    // Division truncates toward zero, so moments before the epoch need a borrow: -1 ms splits into
    // 0 s and -1 ms, and becomes -1 s and 999 ms.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const time_t t = time_t(secs);
    struct tm local {};
    // A moment the C library cannot convert yields the null stamp.
    if (!localtime_r(&t, &local)) return NullStamp();
    return TTimeStamp{local.tm_hour * 3600000 + local.tm_min * 60000 + local.tm_sec * 1000 + int(ms),
                      StampDateOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)};
}

void SetScheduleClock(TScheduleClock clock)
{
    std::lock_guard lock(ClockLock());
    ClockFunction() = std::move(clock);
}

TTimeStamp ScheduleNow()
{
    {
        std::lock_guard lock(ClockLock());
        // The installed clock runs with the lock held. It must not call ScheduleNow or
        // SetScheduleClock, since the mutex is not recursive.
        if (ClockFunction()) return ClockFunction()();
    }
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return LocalStampOf(int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

// ---------------------------------------------------------------- the object

namespace {

class TJclSchedule;

// Firing window within a day: times run from FStart in steps of FInterval up to and including
// FEnd. The setters keep FStart <= FEnd < one day and FInterval at least 1, which the search
// relies on when it divides by the interval.
class TDayFrequency : public IJclScheduleDayFrequency {
public:
    uint32_t StartTime() const override { return FStart; }
    void SetStartTime(uint32_t value) override
    {
        if (value == FStart) return;
        if (value >= uint32_t(MSecsPerDayInt))
            throw EJclScheduleError(QStringLiteral("Invalid time specification"));
        FStart = value;
        // A start moved past the end drags the end along, leaving one fire time a day. To move a
        // window earlier, set the start first: SetEndTime rejects an end before the current start.
        if (FEnd < FStart) FEnd = FStart;
    }
    uint32_t EndTime() const override { return FEnd; }
    void SetEndTime(uint32_t value) override
    {
        if (value == FEnd) return;
        if (value < FStart) throw EJclScheduleError(QStringLiteral("End time can not be before start time"));
        if (value >= uint32_t(MSecsPerDayInt))
            throw EJclScheduleError(QStringLiteral("Invalid time specification"));
        FEnd = value;
    }
    uint32_t Interval() const override { return FInterval; }
    void SetInterval(uint32_t value) override
    {
        if (value == FInterval) return;
        if (value >= uint32_t(MSecsPerDayInt))
            throw EJclScheduleError(QStringLiteral("Invalid time specification"));
        // Zero means once a day: the window shrinks to its start, and the stored interval of 1
        // keeps the divisor non-zero. Set this after the start and end, because widening the
        // window later would make it fire every millisecond.
        if (value == 0) {
            FEnd = FStart;
            FInterval = 1;
        } else {
            FInterval = value;
        }
    }

    uint32_t FStart = 0;
    uint32_t FEnd = uint32_t(MSecsPerDayInt - 1);
    uint32_t FInterval = 500;
};

// Either Monday to Friday or every FInterval days. Interval reads as 0 in weekday mode, yet the
// stored number survives and returns when that mode is switched off.
class TDaily : public IJclDailySchedule {
public:
    bool EveryWeekDay() const override { return FEveryWeekDay; }
    void SetEveryWeekDay(bool value) override { FEveryWeekDay = value; }
    uint32_t Interval() const override { return FEveryWeekDay ? 0 : FInterval; }
    void SetInterval(uint32_t value) override
    {
        if (IntervalOutOfRange(value))
            throw EJclScheduleError(QStringLiteral("Interval should be larger than 0"));
        // Giving an interval leaves weekday mode, so the last of the two setters called decides.
        FEveryWeekDay = false;
        FInterval = value;
    }
    bool FEveryWeekDay = true;
    uint32_t FInterval = 1;
};

class TWeekly : public IJclWeeklySchedule {
public:
    TScheduleWeekDays DaysOfWeek() const override { return FDays; }
    void SetDaysOfWeek(TScheduleWeekDays value) override
    {
        // Bits above Sunday are dropped before the empty check, so 0x80 alone is rejected as no
        // day at all.
        value &= 0x7F;
        if (value == 0)
            throw EJclScheduleError(QStringLiteral("At least one day of the week should be specified"));
        FDays = value;
    }
    uint32_t Interval() const override { return FInterval; }
    void SetInterval(uint32_t value) override
    {
        if (IntervalOutOfRange(value))
            throw EJclScheduleError(QStringLiteral("Interval should be larger than 0"));
        FInterval = value;
    }
    TScheduleWeekDays FDays = WeekDayBit(swdMonday);
    uint32_t FInterval = 1;
};

// One class serves both the monthly and the yearly part, as the yearly interface extends the
// monthly one. FDay counts only with sikNone and FIndexValue only with the other kinds, so the
// index kind must be set before either value.
class TMonthly : public IJclYearlySchedule {
public:
    explicit TMonthly(bool yearly) : FYearly(yearly) {}
    TScheduleIndexKind IndexKind() const override { return FIndexKind; }
    void SetIndexKind(TScheduleIndexKind value) override { FIndexKind = value; }
    int32_t IndexValue() const override
    {
        if (FIndexKind == sikNone)
            throw EJclScheduleError(
                QStringLiteral("Property IndexValue not supported for current IndexKind"));
        return FIndexValue;
    }
    void SetIndexValue(int32_t value) override
    {
        if (FIndexKind == sikNone)
            throw EJclScheduleError(
                QStringLiteral("Property IndexValue not supported for current IndexKind"));
        if (value == 0) throw EJclScheduleError(QStringLiteral("IndexValue can not be 0"));
        // Positive values count from the start of the month and negative ones from its end, -1
        // being the last.
        FIndexValue = value;
    }
    uint32_t Day() const override { return FDay; }
    void SetDay(uint32_t value) override
    {
        if (FIndexKind != sikNone)
            throw EJclScheduleError(QStringLiteral("Property Day not supported for current IndexKind"));
        if (value < 1 || value > 31)
            throw EJclScheduleError(QStringLiteral("Day values should fall in the range 1 .. 31"));
        FDay = value;
    }
    uint32_t Interval() const override { return FInterval; }
    void SetInterval(uint32_t value) override
    {
        if (IntervalOutOfRange(value))
            throw EJclScheduleError(QStringLiteral("Interval should be larger than 0"));
        FInterval = value;
    }
    uint32_t Month() const override { return FMonth; }
    void SetMonth(uint32_t value) override
    {
        if (value < 1 || value > 12)
            throw EJclScheduleError(QStringLiteral("Month values should fall in the range 1 .. 12"));
        FMonth = value;
    }

    // Day of month (y, m) by the index kind.
    int DayOfMonth(int y, int m) const
    {
        const int dim = DaysInMonth(y, m);
        const int v = FIndexValue;
        switch (FIndexKind) {
            case sikNone:
                // Short months clamp instead of being skipped: day 31 falls on 30 April.
                return int(FDay) > dim ? dim : int(FDay);
            case sikDay:
                if (v == -1) return dim;
                if (v >= 1) return v > dim ? dim : v;
                // In a 30-day month -3 gives 30 - 3 + 1 = 28, while -31 reaches past the start and
                // gives 1.
                return -v > dim ? 1 : dim + v + 1;
            default:
                break;
        }
        // Counted days: the matching days of the month in order.
        int days[31];
        int n = 0;
        const int32_t first = StampDateOf(y, m, 1);
        for (int d = 1; d <= dim; ++d) {
            const int wd = StampWeekDay(first + d - 1);  // 1 Monday .. 7 Sunday
            // Relies on sikMonday to sikSunday being consecutive in the enum: sikWednesday maps to
            // 3, as StampWeekDay numbers it.
            bool match = false;
            if (FIndexKind == sikWeekDay)
                match = wd <= 5;
            else if (FIndexKind == sikWeekendDay)
                match = wd >= 6;
            else
                match = wd == int(FIndexKind) - int(sikMonday) + 1;
            if (match) days[n++] = d;
        }
        if (n == 0) return 1;
        // January 2000 has Mondays on 3, 10, 17, 24 and 31: value 2 gives 10 and -1 gives days[4]
        // = 31. A count beyond the matches settles on the last or first one, so a fifth Monday in
        // a month with four is the fourth.
        if (v >= 1) return v > n ? days[n - 1] : days[v - 1];
        return -v > n ? days[0] : days[n + v];
    }

    bool FYearly;
    TScheduleIndexKind FIndexKind = sikNone;
    int32_t FIndexValue = 1;
    uint32_t FDay = 1;
    uint32_t FInterval = 1;
    uint32_t FMonth = 1;
};

// Holds the settings of all recurring kinds at once; FKind decides which part is reachable and
// used. Changing the kind keeps the other parts' values. The plain setters here store unchecked,
// and IsValid judges the result at each search.
class TJclSchedule : public IJclSchedule {
public:
    TJclSchedule()
    {
        const TTimeStamp now = ScheduleNow();
        FStartDate = TTimeStamp{now.Time - now.Time % 1000, now.Date};
    }

    TTimeStamp StartDate() const override { return FStartDate; }
    void SetStartDate(const TTimeStamp& value) override { FStartDate = value; }
    TScheduleRecurringKind RecurringType() const override { return FKind; }
    void SetRecurringType(TScheduleRecurringKind value) override { FKind = value; }
    TScheduleEndKind EndType() const override { return FEndType; }
    void SetEndType(TScheduleEndKind value) override { FEndType = value; }
    TTimeStamp EndDate() const override { return FEndDate; }
    void SetEndDate(const TTimeStamp& value) override { FEndDate = value; }
    int32_t EndCount() const override { return FEndCount; }
    void SetEndCount(int32_t value) override { FEndCount = value; }

    int32_t TriggerCount() const override { return FTriggerCount; }
    int32_t DayCount() const override { return FDayCount; }
    TTimeStamp LastTriggered() const override { return FLastTriggered; }
    void ClearRunState() override
    {
        // With the trigger count back at 0, a one-shot schedule can fire again.
        FLastTriggered = NullStamp();
        FTriggerCount = 0;
        FDayCount = 0;
    }
    void RestoreRunState(const TTimeStamp& lastTriggered, int32_t triggerCount, int32_t dayCount) override
    {
        FLastTriggered = lastTriggered;
        FTriggerCount = triggerCount;
        FDayCount = dayCount;
    }

    // Open for each recurring kind, although a one-shot search does not read it. This and the part
    // accessors below return references into the schedule, valid only while it lives.
    IJclScheduleDayFrequency& DayFrequency() override { return FFreq; }
    IJclDailySchedule& Daily() override
    {
        Require(srkDaily);
        return FDaily;
    }
    IJclWeeklySchedule& Weekly() override
    {
        Require(srkWeekly);
        return FWeekly;
    }
    IJclMonthlySchedule& Monthly() override
    {
        Require(srkMonthly);
        return FMonthly;
    }
    IJclYearlySchedule& Yearly() override
    {
        Require(srkYearly);
        return FYearly;
    }

    TTimeStamp NextFireFrom(const TTimeStamp& from, bool countMissed = false) override;
    TTimeStamp NextFireFromNow(bool countMissed) override { return NextFireFrom(ScheduleNow(), countMissed); }
    TTimeStamp NextFireAfterLast(bool countMissed) override
    {
        // Here countMissed changes nothing: the stepping search also begins at FLastTriggered, and
        // its first result is never before that.
        return NextFireFrom(FLastTriggered, countMissed);
    }
    bool IsValid(QString* reason = nullptr) const override;

private:
    void Require(TScheduleRecurringKind kind) const
    {
        if (FKind != kind)
            throw EJclScheduleError(
                QStringLiteral("Schedule part not available for the current recurring type"));
    }
    // Date moves; 0 when the result leaves the calendar.
    int32_t Settle(int32_t date) const;
    int32_t Advance(int32_t date) const;
    int32_t SettleWeekly(int32_t date) const;
    int32_t SettleMonthly(int32_t date, const TMonthly& part, bool yearly) const;
    TTimeStamp FindNextFire(TTimeStamp from);

    TTimeStamp FStartDate;
    TScheduleRecurringKind FKind = srkOneShot;
    TScheduleEndKind FEndType = sekNone;
    // This stamp lies before every valid date, so sekDate without an end date set yields no fire
    // time.
    TTimeStamp FEndDate{0, 0};
    int32_t FEndCount = 0;
    int32_t FTriggerCount = 0;
    int32_t FDayCount = 0;
    // Not equal to NullStamp, whose time is -1, but the search tests only for date 0, so both mean
    // "not fired yet".
    TTimeStamp FLastTriggered{0, 0};
    TDayFrequency FFreq;
    TDaily FDaily;
    TWeekly FWeekly;
    TMonthly FMonthly{false};
    TMonthly FYearly{true};
};

// Brings a 64-bit sum back to a stamp date, with 0 for anything outside the calendar. Callers add
// in 64 bits, so a huge interval cannot wrap round.
int32_t Clip(qint64 date)
{
    return date < 1 || date > kMaxDate ? 0 : int32_t(date);
}

bool TJclSchedule::IsValid(QString* reason) const
{
    auto fail = [reason](const char* text) {
        if (reason) *reason = QString::fromLatin1(text);
        return false;
    };
    if (FStartDate.Date < 1 || FStartDate.Date > kMaxDate) return fail("Start date out of range");
    if (FStartDate.Time < 0 || FStartDate.Time >= MSecsPerDayInt) return fail("Start time out of range");
    if (FKind < srkOneShot || FKind > srkYearly) return fail("Unknown recurring type");
    // A one-shot uses only its start stamp, so the remaining parts may hold anything.
    if (FKind == srkOneShot) return true;
    // The search divides by this interval and by those checked below, so zeros must be stopped
    // here.
    if (FFreq.FInterval == 0 || FFreq.FStart > FFreq.FEnd || FFreq.FEnd >= uint32_t(MSecsPerDayInt))
        return fail("Invalid day frequency");
    switch (FKind) {
        case srkDaily:
            if (!FDaily.FEveryWeekDay && IntervalOutOfRange(FDaily.FInterval))
                return fail("Invalid daily interval");
            break;
        case srkWeekly:
            if ((FWeekly.FDays & 0x7F) == 0) return fail("No day of the week");
            if (IntervalOutOfRange(FWeekly.FInterval)) return fail("Invalid weekly interval");
            break;
        case srkMonthly:
        case srkYearly: {
            const TMonthly& p = FKind == srkMonthly ? FMonthly : FYearly;
            if (IntervalOutOfRange(p.FInterval)) return fail("Invalid interval");
            if (p.FIndexKind < sikNone || p.FIndexKind > sikSunday) return fail("Unknown index kind");
            if (p.FIndexKind != sikNone && p.FIndexValue == 0) return fail("Index value 0");
            if (p.FIndexKind == sikNone && (p.FDay < 1 || p.FDay > 31)) return fail("Day out of range");
            if (FKind == srkYearly && (p.FMonth < 1 || p.FMonth > 12)) return fail("Month out of range");
            break;
        }
        default:
            break;
    }
    return true;
}

// First date on or after the given one that is in the day set and in an active block. Blocks are
// seven days counted from the start date, not calendar weeks. Example: start Saturday 730120,
// Mondays, interval 2, asked for 730123: block 0 has no Monday left, block 1 is off, so block 2
// begins at 730134 and gives Monday 730136.
int32_t TJclSchedule::SettleWeekly(int32_t date) const
{
    const int32_t start = FStartDate.Date;
    const qint64 interval = FWeekly.FInterval;
    auto inSet = [this](qint64 d) { return (FWeekly.FDays >> (StampWeekDay(int32_t(d)) - 1)) & 1; };
    auto blockOf = [start](qint64 d) { return (d - start) / 7; };
    // Division truncates toward zero, so days just before the start would otherwise fall into
    // block 0 too.
    qint64 d = date < start ? start : date;
    // At most two jumps: a day of the set lies within every block of seven days.
    for (int guard = 0; guard < 4; ++guard) {
        const qint64 w = blockOf(d) % interval;
        if (w != 0) {
            // Inside an "off" block: the next active block begins the search afresh.
            d = start + (blockOf(d) + (interval - w)) * 7;
            if (d > kMaxDate) return 0;
        }
        // Walk day by day, but no further than this block, as the one after it may be off.
        const qint64 block = blockOf(d);
        while (!inSet(d) && blockOf(d) == block) ++d;
        if (d > kMaxDate) return 0;
        if (inSet(d) && blockOf(d) == block) return int32_t(d);
        // Left the block without a match: the next block decides.
    }
    return 0;
}

// First matching date on or after the given one. It rounds up to an active month or year, then
// tries that period's day. Example: monthly, start in January 2024, interval 3, asked in February:
// month number 24289 is 1 past the start, so 2 are added and April is tried.
int32_t TJclSchedule::SettleMonthly(int32_t date, const TMonthly& part, bool yearly) const
{
    int y = 0, m = 0, d = 0, y0 = 0, m0 = 0, d0 = 0;
    if (!DecodeStampDate(date, y, m, d) || !DecodeStampDate(FStartDate.Date, y0, m0, d0)) return 0;
    const qint64 interval = part.FInterval;
    // Months counted from year 0, so moves carry whole years.
    qint64 months;
    const qint64 startMonths = yearly ? qint64(y0) * 12 : qint64(y0) * 12 + (m0 - 1);
    if (yearly) {
        months = qint64(y) * 12;
        // Expects a date not before the start, which FindNextFire ensures; a negative remainder
        // would move too far.
        const qint64 k = (y - y0) % interval;
        if (k != 0) months += (interval - k) * 12;
    } else {
        months = qint64(y) * 12 + (m - 1);
        const qint64 k = (months - startMonths) % interval;
        if (k != 0) months += interval - k;
    }
    const qint64 step = yearly ? interval * 12 : interval;
    // The first try can fall earlier in the same period than the date asked about; one step
    // further is always later, so two passes are enough.
    for (int guard = 0; guard < 3; ++guard) {
        const qint64 yy = months / 12;
        const int mm = yearly ? int(part.FMonth) : int(months % 12) + 1;
        // Tested while still 64 bits wide, as a large interval could give a year that does not fit
        // an int.
        if (yy > 9999) return 0;
        const int32_t candidate = StampDateOf(int(yy), mm, part.DayOfMonth(int(yy), mm));
        if (candidate == 0) return 0;
        if (candidate >= date) return candidate;
        months += step;
    }
    return 0;
}

// First date on or after the given one that fits the recurring kind, or 0 when there is none.
int32_t TJclSchedule::Settle(int32_t date) const
{
    switch (FKind) {
        case srkDaily:
            if (FDaily.FEveryWeekDay) {
                const int wd = StampWeekDay(date);
                // Saturday moves two days and Sunday one, both to Monday.
                return Clip(qint64(date) + (wd == 6 ? 2 : wd == 7 ? 1 : 0));
            } else {
                const qint64 interval = FDaily.FInterval;
                // Intervals count from the start date: with start 100 and interval 3, date 104
                // leaves remainder 1 and moves to 106.
                qint64 r = (qint64(date) - FStartDate.Date) % interval;
                if (r < 0) r += interval;
                return Clip(r == 0 ? qint64(date) : qint64(date) + interval - r);
            }
        case srkWeekly:
            return SettleWeekly(date);
        case srkMonthly:
            return SettleMonthly(date, FMonthly, false);
        case srkYearly:
            return SettleMonthly(date, FYearly, true);
        default:
            return 0;
    }
}

// First fitting date strictly after the given one. If the date itself does not fit, Settle has
// already moved past it.
int32_t TJclSchedule::Advance(int32_t date) const
{
    const int32_t settled = Settle(date);
    if (settled != date) return settled;
    // The date is known to fit here, so the next one is exactly an interval away.
    if (FKind == srkDaily && !FDaily.FEveryWeekDay) return Clip(qint64(date) + FDaily.FInterval);
    const int32_t next = Clip(qint64(date) + 1);
    return next == 0 ? 0 : Settle(next);
}

// Single step of the search, and the place where found fire times enter the run state. For a
// recurring kind the result is strictly later than from, so feeding each result back in walks
// through the fire times.
TTimeStamp TJclSchedule::FindNextFire(TTimeStamp from)
{
    if (!IsValid()) return NullStamp();
    // One millisecond before the start, so that a fire time exactly at the start is still found.
    if (from.Date == 0 || from.Date < FStartDate.Date)
        from = TTimeStamp{FStartDate.Time - 1, FStartDate.Date};
    TTimeStamp candidate = NullStamp();
    if (FKind == srkOneShot) {
        if (FTriggerCount == 0) candidate = FStartDate;
    } else {
        // Next time of the day frequency on from's date.
        const qint64 start = FFreq.FStart, interval = FFreq.FInterval;
        qint64 t;
        if (from.Time < start) {
            t = start;
        } else {
            // Times lie on a grid counted from the window's start. With start 08:00, hourly, and
            // from 09:30, the remainder is 30 minutes and t becomes 10:00; exactly on 09:00 the
            // remainder is 0 and a full hour is added.
            const qint64 r = (qint64(from.Time) - start) % interval;
            t = qint64(from.Time) + interval - r;
        }
        // Nothing is left in today's window, so the next fitting date begins at the window's
        // start.
        if (t < 0 || t > qint64(FFreq.FEnd)) {
            const int32_t date = Advance(from.Date);
            if (date != 0) candidate = TTimeStamp{int32_t(start), date};
        } else {
            const int32_t date = Settle(from.Date);
            // t belongs to from's own date; if that date does not fit, the later one starts its
            // window afresh.
            if (date != 0) candidate = TTimeStamp{date > from.Date ? int32_t(start) : int32_t(t), date};
        }
    }
    // Drops a one-shot whose start already lies before from.
    if (!IsNullStamp(candidate) && candidate < from) candidate = NullStamp();
    if (IsNullStamp(candidate)) return candidate;
    // The end date itself still fires. A day count lets the last counted day run out and stops
    // only at a change of date. These tests come before the counters move, so a refused candidate
    // leaves the run state as it was.
    if ((FEndType == sekDate && candidate > FEndDate) ||
        (FEndType == sekDayCount && FDayCount == FEndCount && candidate.Date != from.Date) ||
        (FEndType == sekTriggerCount && FTriggerCount == FEndCount))
        return NullStamp();
    ++FTriggerCount;
    // A day is counted when the fire time leaves from's date; the second test counts the first
    // day, where both dates can be equal.
    if (candidate.Date != from.Date || FDayCount == 0) ++FDayCount;
    FLastTriggered = candidate;
    return candidate;
}

// Without countMissed, one search from the given moment. With it, the search steps on from the
// last fire time and counts each one: hourly, last 08:00, from 11:30 passes 09:00, 10:00 and 11:00
// and returns 12:00, adding 4 triggers instead of 1. Missed times can thus use up an end count.
// This way a fire time equal to from is returned as well.
TTimeStamp TJclSchedule::NextFireFrom(const TTimeStamp& from, bool countMissed)
{
    if (!countMissed) return FindNextFire(from);
    // Every missed fire time passes through the run state. A schedule that
    // fires every few milliseconds over years of missed time would take
    // billions of steps: past a bound the rest is skipped in one search.
    constexpr int kMaxMissedSteps = 1000000;
    TTimeStamp s = FLastTriggered;
    for (int steps = 0; steps < kMaxMissedSteps; ++steps) {
        s = FindNextFire(s);
        if (IsNullStamp(s) || s >= from) return s;
    }
    // Jumps straight to from; fire times skipped here are not counted.
    s = FindNextFire(from);
    return s;
}

}  // namespace

IJclSchedulePtr CreateSchedule()
{
    // The constructor reads ScheduleNow, so a replacement clock must be installed before this call
    // to affect the default start.
    return std::make_shared<TJclSchedule>();
}
