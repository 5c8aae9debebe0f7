#pragma once

// Recurrence of a scheduled event: when a schedule starts, how it repeats,
// at which times of day it fires and when it ends, plus a small run state.
// Everything works on local wall-clock time stamps; the next fire time is a
// pure function of the settings, the run state and the moment asked about.

#include "RtlTypes.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Local time stamp: Time in ms since midnight, Date in days with 1 January
// of year 1 as day 1 (proleptic Gregorian; 1 January 2000 is day 730,120).
struct TTimeStamp {
    int32_t Time = -1;
    int32_t Date = 0;
};

constexpr int32_t MSecsPerDayInt = 86400000;

inline TTimeStamp NullStamp()
{
    return TTimeStamp{-1, 0};
}
inline bool IsNullStamp(const TTimeStamp& s)
{
    return s.Date == 0 && s.Time == -1;
}
inline int CompareStamps(const TTimeStamp& a, const TTimeStamp& b)
{
    if (a.Date != b.Date) return a.Date < b.Date ? -1 : 1;
    if (a.Time != b.Time) return a.Time < b.Time ? -1 : 1;
    return 0;
}
inline bool operator==(const TTimeStamp& a, const TTimeStamp& b)
{
    return CompareStamps(a, b) == 0;
}
inline bool operator!=(const TTimeStamp& a, const TTimeStamp& b)
{
    return CompareStamps(a, b) != 0;
}
inline bool operator<(const TTimeStamp& a, const TTimeStamp& b)
{
    return CompareStamps(a, b) < 0;
}
inline bool operator<=(const TTimeStamp& a, const TTimeStamp& b)
{
    return CompareStamps(a, b) <= 0;
}
inline bool operator>(const TTimeStamp& a, const TTimeStamp& b)
{
    return CompareStamps(a, b) > 0;
}
inline bool operator>=(const TTimeStamp& a, const TTimeStamp& b)
{
    return CompareStamps(a, b) >= 0;
}

// Calendar helpers on stamp dates. Years 1 to 9999.
int32_t StampDateOf(int year, int month, int day);  // 0 when invalid
bool DecodeStampDate(int32_t date, int& year, int& month, int& day);
int DaysInMonth(int year, int month);
// 1 Monday .. 7 Sunday.
int StampWeekDay(int32_t date);
TTimeStamp MakeStamp(int year, int month, int day, int hour = 0, int min = 0, int sec = 0, int msec = 0);
// "yyyy/mm/dd hh:nn:ss.zzz", for logs and the stream form.
QString StampToText(const TTimeStamp& s);

// Local wall-clock stamp of a moment (ms since the epoch), in the process's
// time zone (TZ). A moment in a repeated autumn hour maps to the same stamps
// twice; a stamp skipped by a spring-forward change never occurs.
TTimeStamp LocalStampOf(int64_t epochMs);

// The clock of the schedules: local now as a stamp. Tests install their own;
// an empty function restores the system clock.
using TScheduleClock = std::function<TTimeStamp()>;
void SetScheduleClock(TScheduleClock clock);
TTimeStamp ScheduleNow();

class EJclScheduleError : public Exception {
public:
    using Exception::Exception;
};

enum TScheduleRecurringKind { srkOneShot = 0, srkDaily = 1, srkWeekly = 2, srkMonthly = 3, srkYearly = 4 };
enum TScheduleEndKind { sekNone = 0, sekDate = 1, sekTriggerCount = 2, sekDayCount = 3 };
enum TScheduleWeekDay {
    swdMonday = 0,
    swdTuesday,
    swdWednesday,
    swdThursday,
    swdFriday,
    swdSaturday,
    swdSunday
};
using TScheduleWeekDays = uint8_t;  // bit n for TScheduleWeekDay n
inline constexpr TScheduleWeekDays WeekDayBit(TScheduleWeekDay d)
{
    return TScheduleWeekDays(1u << d);
}
enum TScheduleIndexKind {
    sikNone = 0,
    sikDay,
    sikWeekDay,
    sikWeekendDay,
    sikMonday,
    sikTuesday,
    sikWednesday,
    sikThursday,
    sikFriday,
    sikSaturday,
    sikSunday
};

class IJclScheduleDayFrequency {
public:
    virtual ~IJclScheduleDayFrequency() = default;
    virtual uint32_t StartTime() const = 0;
    virtual void SetStartTime(uint32_t value) = 0;
    virtual uint32_t EndTime() const = 0;
    virtual void SetEndTime(uint32_t value) = 0;
    virtual uint32_t Interval() const = 0;
    virtual void SetInterval(uint32_t value) = 0;
};

class IJclDailySchedule {
public:
    virtual ~IJclDailySchedule() = default;
    virtual bool EveryWeekDay() const = 0;
    virtual void SetEveryWeekDay(bool value) = 0;
    virtual uint32_t Interval() const = 0;
    virtual void SetInterval(uint32_t value) = 0;
};

class IJclWeeklySchedule {
public:
    virtual ~IJclWeeklySchedule() = default;
    virtual TScheduleWeekDays DaysOfWeek() const = 0;
    virtual void SetDaysOfWeek(TScheduleWeekDays value) = 0;
    virtual uint32_t Interval() const = 0;
    virtual void SetInterval(uint32_t value) = 0;
};

class IJclMonthlySchedule {
public:
    virtual ~IJclMonthlySchedule() = default;
    virtual TScheduleIndexKind IndexKind() const = 0;
    virtual void SetIndexKind(TScheduleIndexKind value) = 0;
    virtual int32_t IndexValue() const = 0;
    virtual void SetIndexValue(int32_t value) = 0;
    virtual uint32_t Day() const = 0;
    virtual void SetDay(uint32_t value) = 0;
    virtual uint32_t Interval() const = 0;
    virtual void SetInterval(uint32_t value) = 0;
};

class IJclYearlySchedule : public IJclMonthlySchedule {
public:
    virtual uint32_t Month() const = 0;
    virtual void SetMonth(uint32_t value) = 0;
};

// The recurrence. The parts of another recurring kind than the current one
// are not accessible (EJclScheduleError); set RecurringType first.
class IJclSchedule {
public:
    virtual ~IJclSchedule() = default;

    virtual TTimeStamp StartDate() const = 0;
    virtual void SetStartDate(const TTimeStamp& value) = 0;
    virtual TScheduleRecurringKind RecurringType() const = 0;
    virtual void SetRecurringType(TScheduleRecurringKind value) = 0;
    virtual TScheduleEndKind EndType() const = 0;
    virtual void SetEndType(TScheduleEndKind value) = 0;
    virtual TTimeStamp EndDate() const = 0;
    virtual void SetEndDate(const TTimeStamp& value) = 0;
    virtual int32_t EndCount() const = 0;
    virtual void SetEndCount(int32_t value) = 0;

    virtual int32_t TriggerCount() const = 0;
    virtual int32_t DayCount() const = 0;
    virtual TTimeStamp LastTriggered() const = 0;
    virtual void ClearRunState() = 0;
    virtual void RestoreRunState(const TTimeStamp& lastTriggered, int32_t triggerCount, int32_t dayCount) = 0;

    virtual IJclScheduleDayFrequency& DayFrequency() = 0;
    virtual IJclDailySchedule& Daily() = 0;
    virtual IJclWeeklySchedule& Weekly() = 0;
    virtual IJclMonthlySchedule& Monthly() = 0;
    virtual IJclYearlySchedule& Yearly() = 0;

    // Next fire time after from, or null when the schedule has ended; advances the run state.
    virtual TTimeStamp NextFireFrom(const TTimeStamp& from, bool countMissed = false) = 0;
    virtual TTimeStamp NextFireFromNow(bool countMissed = false) = 0;
    virtual TTimeStamp NextFireAfterLast(bool countMissed = false) = 0;

    // False, with the reason, when the settings cannot yield fire times
    // (stamps out of range, a zero interval that slipped past the setters).
    // Such a schedule yields no fire time at all.
    virtual bool IsValid(QString* reason = nullptr) const = 0;
};

using IJclSchedulePtr = std::shared_ptr<IJclSchedule>;

// A new recurrence: one-shot from now (cut to whole seconds), no end.
IJclSchedulePtr CreateSchedule();
