// Stored form of a scheduler's events: "Count" and one group "Event N" per
// event below the scheduler's storage path, through the application storage.

#include "AppStorage.h"
#include "ScheduleEvents.h"

#include <algorithm>

namespace {

// The position in this table is the bit number in AWeekDaysOfWeek: swdMonday is bit 0, swdSunday
// bit 6. Saving and loading both index it by d, so a changed order or spelling gives stored
// schedules other days.
const char* const kWeekDayNames[7] = {"swdMonday", "swdTuesday",  "swdWednesday", "swdThursday",
                                      "swdFriday", "swdSaturday", "swdSunday"};

// Every key of a group, in the order written.
QStringList GroupKeys()
{
    // LoadEventStates copies the texts of an unreadable group by this list. A key that
    // SaveEventStates writes but that is absent here would not be carried along, so both must
    // change together. "MothIndexKind" is the spelling used in storage, and reader and writer
    // depend on it.
    QStringList keys = {"Eventname",
                        "Stamp.Date",
                        "Stamp.Time",
                        "TriggerCount",
                        "DayCount",
                        "Snooze.Date",
                        "Snooze.Time",
                        "SnoozeInterval.wYear",
                        "SnoozeInterval.wMonth",
                        "SnoozeInterval.wDay",
                        "SnoozeInterval.wHour",
                        "SnoozeInterval.wMinute",
                        "SnoozeInterval.wSecond",
                        "SnoozeInterval.wMilliseconds",
                        "RecurringType",
                        "StartDate_time",
                        "StartDate_date",
                        "EndType",
                        "EndDate_time",
                        "EndDate_date",
                        "EndCount",
                        "LastTriggered_time",
                        "LastTriggered_date",
                        "DayFrequencyStartTime",
                        "DayFrequencyEndTime",
                        "DayFrequencyInterval",
                        "DayEveryWeekDay",
                        "DayInterval",
                        "WeekInterval"};
    // The day keys lie one level deeper than the rest, as in "WeekDaysOfWeek\swdMonday".
    for (const char* day : kWeekDayNames) keys << QStringLiteral("WeekDaysOfWeek\\") + QLatin1String(day);
    keys << QStringList{"MothIndexKind",  "MonthIndexValue", "MonthDay",  "MonthInterval", "YearIndexKind",
                        "YearIndexValue", "YearDay",         "YearMonth", "YearInterval"};
    return keys;
}

// The result ends in a backslash so that a key can be appended directly: list path "Jobs" and
// index 2 give "Jobs\Event 2\". Code that needs the group itself as a path passes the result
// through NormalisePath first.
QString GroupPath(const QString& listPath, int index)
{
    return listPath + QStringLiteral("\\Event ") + QString::number(index) + QStringLiteral("\\");
}

// The indexes of the groups stored below the list, ascending, found with one
// query: the stored count is outside input and is never walked as such.
QList<int> StoredGroups(TJvCustomAppStorage& storage, const QString& listPath)
{
    // Takes the indexes from the names of the child sections, so the work is bounded by what
    // really exists and a gap in the numbering does no harm.
    QList<int> out;
    const QString prefix = QStringLiteral("event ");
    for (const QString& child : storage.StoredChildSections(listPath)) {
        // The prefix is compared without regard to case, and a section named just "Event " with no
        // number after it is passed over.
        if (child.size() <= prefix.size() || child.left(prefix.size()).toLower() != prefix) continue;
        const QString digits = child.mid(prefix.size());
        bool ok = false;
        const int index = digits.toInt(&ok, 10);
        // The number must turn back into the same text. "Event 07" parses as 7, but GroupPath
        // would then address "Event 7", a different group. The contains test keeps an index single
        // when two names differ only in case.
        if (ok && index >= 0 && QString::number(index) == digits && !out.contains(index)) out << index;
    }
    // Callers rely on this order: LoadEventStates takes the last element as the highest index.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Copies the schedule and the run state into plain values that SaveEventStates can write. Only the
// part of info that belongs to the recurring type is filled; the other parts keep the defaults of
// a fresh info.
void TJvEventCollectionItem::SaveState(TTimeStamp& triggerStamp, int32_t& triggerCount, int32_t& dayCount,
                                       TTimeStamp& snoozeStamp, TSystemTime& lastSnoozeInterval,
                                       TScheduledEventStateInfo& info) const
{
    IJclSchedule& s = *Schedule;
    // Clears whatever the caller's structure held, since the branches below leave many fields
    // untouched.
    info = TScheduledEventStateInfo();
    info.AEndType = s.EndType();
    info.AEndDate = s.EndDate();
    info.AEndCount = s.EndCount();
    info.ALastTriggered = s.LastTriggered();
    info.AStartDate = s.StartDate();
    info.ARecurringType = s.RecurringType();
    if (info.ARecurringType != srkOneShot) {
        info.DayFrequence.ADayFrequencyStartTime = s.DayFrequency().StartTime();
        info.DayFrequence.ADayFrequencyEndTime = s.DayFrequency().EndTime();
        info.DayFrequence.ADayFrequencyInterval = s.DayFrequency().Interval();
        switch (info.ARecurringType) {
            case srkDaily:
                info.Daily.ADayInterval = s.Daily().Interval();
                info.Daily.ADayEveryWeekDay = s.Daily().EveryWeekDay();
                break;
            case srkWeekly:
                info.Weekly.AWeekInterval = s.Weekly().Interval();
                info.Weekly.AWeekDaysOfWeek = s.Weekly().DaysOfWeek();
                break;
            case srkMonthly: {
                IJclMonthlySchedule& m = s.Monthly();
                info.Monthly.AMonthIndexKind = m.IndexKind();
                // The index value is asked for only when an index kind is set. Otherwise the
                // default is stored, and LoadState goes by the day instead.
                if (m.IndexKind() != sikNone) info.Monthly.AMonthIndexValue = m.IndexValue();
                info.Monthly.AMonthDay = m.Day();
                info.Monthly.AMonthInterval = m.Interval();
                break;
            }
            case srkYearly: {
                IJclYearlySchedule& y = s.Yearly();
                info.Yearly.AYearIndexKind = y.IndexKind();
                if (y.IndexKind() != sikNone) info.Yearly.AYearIndexValue = y.IndexValue();
                info.Yearly.AYearDay = y.Day();
                info.Yearly.AYearInterval = y.Interval();
                info.Yearly.AYearMonth = y.Month();
                break;
            }
            default:
                break;
        }
    }
    triggerStamp = ScheduleFire();
    triggerCount = s.TriggerCount();
    dayCount = s.DayCount();
    snoozeStamp = SnoozeFire();
    lastSnoozeInterval = FLastSnoozeInterval;
}

// Rebuilds the schedule through its setters, in the order type, start, end, day frequency, then
// the part for the recurring type. A setter or the default case may throw halfway and leave the
// item partly set, which is why LoadEventStates removes the event again.
void TJvEventCollectionItem::LoadState(const TTimeStamp& triggerStamp, int32_t triggerCount, int32_t dayCount,
                                       const TTimeStamp& snoozeStamp, const TSystemTime& lastSnoozeInterval,
                                       const TScheduledEventStateInfo& info)
{
    IJclSchedule& s = *Schedule;
    s.SetRecurringType(info.ARecurringType);
    s.SetStartDate(info.AStartDate);
    s.SetEndType(info.AEndType);
    if (info.ARecurringType != srkOneShot) {
        // Only the end value that the end type calls for is applied. An end date stored beside
        // sekDayCount, for example, is ignored.
        if (info.AEndType == sekDate) s.SetEndDate(info.AEndDate);
        if (info.AEndType == sekTriggerCount || info.AEndType == sekDayCount) s.SetEndCount(info.AEndCount);
        IJclScheduleDayFrequency& f = s.DayFrequency();
        f.SetStartTime(info.DayFrequence.ADayFrequencyStartTime);
        f.SetEndTime(info.DayFrequence.ADayFrequencyEndTime);
        f.SetInterval(info.DayFrequence.ADayFrequencyInterval);
        switch (info.ARecurringType) {
            case srkDaily:
                s.Daily().SetEveryWeekDay(info.Daily.ADayEveryWeekDay);
                // The interval counts only when the event is not tied to every week day, so a
                // stored interval of 0 is harmless while that flag is set.
                if (!info.Daily.ADayEveryWeekDay) s.Daily().SetInterval(info.Daily.ADayInterval);
                break;
            case srkWeekly:
                s.Weekly().SetDaysOfWeek(info.Weekly.AWeekDaysOfWeek);
                s.Weekly().SetInterval(info.Weekly.AWeekInterval);
                break;
            case srkMonthly: {
                IJclMonthlySchedule& m = s.Monthly();
                m.SetIndexKind(info.Monthly.AMonthIndexKind);
                // Either the index value or the day is set, never both: the index kind decides
                // which of the two stored numbers has a meaning.
                if (info.Monthly.AMonthIndexKind != sikNone)
                    m.SetIndexValue(info.Monthly.AMonthIndexValue);
                else
                    m.SetDay(info.Monthly.AMonthDay);
                m.SetInterval(info.Monthly.AMonthInterval);
                break;
            }
            case srkYearly: {
                IJclYearlySchedule& y = s.Yearly();
                y.SetIndexKind(info.Yearly.AYearIndexKind);
                if (info.Yearly.AYearIndexKind != sikNone)
                    y.SetIndexValue(info.Yearly.AYearIndexValue);
                else
                    y.SetDay(info.Yearly.AYearDay);
                y.SetMonth(info.Yearly.AYearMonth);
                y.SetInterval(info.Yearly.AYearInterval);
                break;
            }
            default:
                // The kind comes from a stored integer cast without a check, so any number can
                // arrive here. Throwing turns it into an unread group instead of an event with
                // half a schedule.
                throw EJclScheduleError(QStringLiteral("Unknown recurring type ") +
                                        QString::number(int(info.ARecurringType)));
        }
    } else {
        // Replaces the end type set above: a one-shot ends on the date it starts, whatever end was
        // stored.
        s.SetEndType(sekDate);
        s.SetEndDate(info.AStartDate);
        IJclScheduleDayFrequency& f = s.DayFrequency();
        // Guards the cast: a negative time such as -1 would become 4294967295 as an unsigned
        // value.
        if (info.AStartDate.Time >= 0) f.SetStartTime(uint32_t(info.AStartDate.Time));
        // A one-shot never uses its day frequency: an end time stored below
        // the start time must not make the event unloadable.
        if (info.AEndDate.Time >= 0 && uint32_t(info.AEndDate.Time) >= f.StartTime())
            f.SetEndTime(uint32_t(info.AEndDate.Time));
        f.SetInterval(1);
    }
    // Follows the setters, so that the counters and the stamp are restored onto a schedule whose
    // definition is complete.
    s.RestoreRunState(triggerStamp, triggerCount, dayCount);
    // Held to the end of the method, so that a thread taking the same mutex sees the two fire
    // stamps and the snooze interval change together.
    std::lock_guard lock(TScheduleThread::Instance().Mutex());
    FScheduleFire = triggerStamp;
    FSnoozeFire = snoozeStamp;
    FLastSnoozeInterval = lastSnoozeInterval;
    // The day of the week has no key in a group, so it is put to a fixed value here instead of
    // keeping what the caller passed.
    FLastSnoozeInterval.wDayOfWeek = 0;
}

// Writes the live events as groups 0 upwards, appends the unread groups, deletes what is left of a
// longer earlier list and stores the count. With three events, one unread group and old groups 0
// to 5, it writes 0 to 3, deletes 4 and 5 and stores 4. Without a storage it does nothing.
void TJvScheduledEvents::SaveEventStates()
{
    TJvCustomAppStorage* storage = FAppStorage;
    if (!storage) return;
    const QString p = FAppStoragePath;
    TJvCustomAppStorage::TUpdate update(*storage);
    // Taken before the first write, so the list holds just the groups of the earlier state.
    const QList<int> oldGroups = StoredGroups(*storage, p);
    int index = 0;
    for (auto& event : FEvents) {
        TTimeStamp stamp, snooze;
        int32_t triggerCount = 0, dayCount = 0;
        TSystemTime snoozeInterval;
        TScheduledEventStateInfo info;
        event->SaveState(stamp, triggerCount, dayCount, snooze, snoozeInterval, info);
        // The index runs on through both loops, which closes gaps: an event loaded from group 5
        // may be saved as group 1.
        const QString g = GroupPath(p, index++);
        auto wi = [&](const char* key, qint64 value) {
            // Unsigned values above 2147483647 are stored as negative numbers: 4294967295 is
            // written as -1, and the cast to uint32_t at load restores it.
            storage->WriteInteger(g + QLatin1String(key), int(value));
        };
        auto wb = [&](const QString& key, bool value) { storage->WriteBoolean(g + key, value); };
        storage->WriteString(g + QStringLiteral("Eventname"), event->Name());
        wi("Stamp.Date", stamp.Date);
        wi("Stamp.Time", stamp.Time);
        wi("TriggerCount", triggerCount);
        wi("DayCount", dayCount);
        wi("Snooze.Date", snooze.Date);
        wi("Snooze.Time", snooze.Time);
        wi("SnoozeInterval.wYear", snoozeInterval.wYear);
        wi("SnoozeInterval.wMonth", snoozeInterval.wMonth);
        wi("SnoozeInterval.wDay", snoozeInterval.wDay);
        wi("SnoozeInterval.wHour", snoozeInterval.wHour);
        wi("SnoozeInterval.wMinute", snoozeInterval.wMinute);
        wi("SnoozeInterval.wSecond", snoozeInterval.wSecond);
        wi("SnoozeInterval.wMilliseconds", snoozeInterval.wMilliseconds);
        wi("RecurringType", info.ARecurringType);
        wi("StartDate_time", info.AStartDate.Time);
        wi("StartDate_date", info.AStartDate.Date);
        wi("EndType", info.AEndType);
        wi("EndDate_time", info.AEndDate.Time);
        wi("EndDate_date", info.AEndDate.Date);
        wi("EndCount", info.AEndCount);
        wi("LastTriggered_time", info.ALastTriggered.Time);
        wi("LastTriggered_date", info.ALastTriggered.Date);
        wi("DayFrequencyStartTime", info.DayFrequence.ADayFrequencyStartTime);
        wi("DayFrequencyEndTime", info.DayFrequence.ADayFrequencyEndTime);
        wi("DayFrequencyInterval", info.DayFrequence.ADayFrequencyInterval);
        wb(QStringLiteral("DayEveryWeekDay"), info.Daily.ADayEveryWeekDay);
        wi("DayInterval", info.Daily.ADayInterval);
        wi("WeekInterval", info.Weekly.AWeekInterval);
        // Each day becomes its own boolean. A mask of 5 (binary 101) stores true for swdMonday and
        // swdWednesday and false for the other five.
        for (int d = 0; d < 7; ++d)
            wb(QStringLiteral("WeekDaysOfWeek\\") + QLatin1String(kWeekDayNames[d]),
               (info.Weekly.AWeekDaysOfWeek >> d) & 1);
        wi("MothIndexKind", info.Monthly.AMonthIndexKind);
        wi("MonthIndexValue", info.Monthly.AMonthIndexValue);
        wi("MonthDay", info.Monthly.AMonthDay);
        wi("MonthInterval", info.Monthly.AMonthInterval);
        wi("YearIndexKind", info.Yearly.AYearIndexKind);
        wi("YearIndexValue", info.Yearly.AYearIndexValue);
        wi("YearDay", info.Yearly.AYearDay);
        wi("YearMonth", info.Yearly.AYearMonth);
        wi("YearInterval", info.Yearly.AYearInterval);
    }
    // Groups that could not be read at load are written back as they were.
    for (const TUnreadEventGroup& group : FUnreadGroups) {
        const QString g = GroupPath(p, index++);
        // The values were read as text and go back as text, so a number that could not be
        // interpreted survives unchanged.
        for (const auto& [key, value] : group.Values) storage->WriteString(g + key, value);
    }
    // Groups below index were overwritten above; only those past the new end are stale. Left in
    // place, they would come back as events once the count grew over them.
    for (int i : oldGroups)
        if (i >= index) storage->DeleteSubTree(TJvCustomAppStorage::NormalisePath(GroupPath(p, i)));
    // The count includes the unread groups. LoadEventStates ignores every group at or above it, so
    // a smaller number would hide the last ones.
    storage->WriteInteger(p + QStringLiteral("\\Count"), index);
    update.Commit();
}

// Returns false only when a group raised an exception. A missing storage or path is an empty list
// and counts as success. Without clearBefore, the loaded events are added to those already
// present.
bool TJvScheduledEvents::LoadEventStates(bool clearBefore)
{
    if (clearBefore) {
        Clear();
        // The unread groups must go together with the events: their originals are read again
        // below, and keeping both would make the next save write them twice.
        FUnreadGroups.clear();
    }
    TJvCustomAppStorage* storage = FAppStorage;
    if (!storage) return true;
    const QString p = FAppStoragePath;
    if (!storage->PathExists(p)) return true;
    bool allRead = true;
    TJvCustomAppStorage::TUpdate update(*storage, false);
    const int count = storage->ReadInteger(p + QStringLiteral("\\Count"), 0);
    QList<int> groups = StoredGroups(*storage, p);
    while (!groups.isEmpty() && groups.last() >= count) groups.removeLast();
    // One more than the highest index left after the cut. With groups 0, 1 and 4, a count of 5
    // passes without a message although two numbers are missing, while a count of 1000 is logged
    // and still reads just those three groups.
    const int found = groups.isEmpty() ? 0 : groups.last() + 1;
    if (count > found)
        Log(QStringLiteral("Scheduled events: the stored count %1 is damaged, %2 groups read")
                .arg(count)
                .arg(groups.size()));
    const QStringList keys = GroupKeys();
    for (int i : groups) {
        const QString g = GroupPath(p, i);
        const QString name = storage->ReadString(g + QStringLiteral("Eventname"));
        // A group without a name is neither loaded nor kept as unread, and it does not change the
        // result.
        if (name.isEmpty()) continue;
        // An absent key reads as 0, so a group lacking some keys still yields a complete info.
        auto ri = [&](const char* key) { return storage->ReadInteger(g + QLatin1String(key), 0); };
        // The parameters come date first, while the structure is filled time first.
        auto stamp = [&](const char* date, const char* time) { return TTimeStamp{ri(time), ri(date)}; };
        TJvEventCollectionItem* event = nullptr;
        try {
            TScheduledEventStateInfo info;
            info.ARecurringType = TScheduleRecurringKind(ri("RecurringType"));
            info.AStartDate = stamp("StartDate_date", "StartDate_time");
            info.AEndType = TScheduleEndKind(ri("EndType"));
            info.AEndDate = stamp("EndDate_date", "EndDate_time");
            info.AEndCount = ri("EndCount");
            info.ALastTriggered = stamp("LastTriggered_date", "LastTriggered_time");
            info.DayFrequence.ADayFrequencyStartTime = uint32_t(ri("DayFrequencyStartTime"));
            info.DayFrequence.ADayFrequencyEndTime = uint32_t(ri("DayFrequencyEndTime"));
            info.DayFrequence.ADayFrequencyInterval = uint32_t(ri("DayFrequencyInterval"));
            // Absent means true here, unlike the other flags, so that LoadState does not apply a
            // DayInterval that would then probably read as 0 too.
            info.Daily.ADayEveryWeekDay = storage->ReadBoolean(g + QStringLiteral("DayEveryWeekDay"), true);
            info.Daily.ADayInterval = uint32_t(ri("DayInterval"));
            info.Weekly.AWeekInterval = uint32_t(ri("WeekInterval"));
            // Reverses the loop in SaveEventStates: true for swdMonday and swdWednesday gives 1 |
            // 4 = 5.
            for (int d = 0; d < 7; ++d)
                if (storage->ReadBoolean(
                        g + QStringLiteral("WeekDaysOfWeek\\") + QLatin1String(kWeekDayNames[d]), false))
                    info.Weekly.AWeekDaysOfWeek |= TScheduleWeekDays(1u << d);
            info.Monthly.AMonthIndexKind = TScheduleIndexKind(ri("MothIndexKind"));
            info.Monthly.AMonthIndexValue = ri("MonthIndexValue");
            info.Monthly.AMonthDay = uint32_t(ri("MonthDay"));
            info.Monthly.AMonthInterval = uint32_t(ri("MonthInterval"));
            info.Yearly.AYearIndexKind = TScheduleIndexKind(ri("YearIndexKind"));
            info.Yearly.AYearIndexValue = ri("YearIndexValue");
            info.Yearly.AYearDay = uint32_t(ri("YearDay"));
            info.Yearly.AYearMonth = uint32_t(ri("YearMonth"));
            info.Yearly.AYearInterval = uint32_t(ri("YearInterval"));
            TSystemTime snoozeInterval;
            snoozeInterval.wYear = uint16_t(ri("SnoozeInterval.wYear"));
            snoozeInterval.wMonth = uint16_t(ri("SnoozeInterval.wMonth"));
            snoozeInterval.wDay = uint16_t(ri("SnoozeInterval.wDay"));
            snoozeInterval.wHour = uint16_t(ri("SnoozeInterval.wHour"));
            snoozeInterval.wMinute = uint16_t(ri("SnoozeInterval.wMinute"));
            snoozeInterval.wSecond = uint16_t(ri("SnoozeInterval.wSecond"));
            snoozeInterval.wMilliseconds = uint16_t(ri("SnoozeInterval.wMilliseconds"));

            // Added only after the info is complete, so an exception while reading it leaves event
            // null and the list unchanged.
            event = Add();
            event->SetName(name);
            event->LoadState(stamp("Stamp.Date", "Stamp.Time"), ri("TriggerCount"), ri("DayCount"),
                             stamp("Snooze.Date", "Snooze.Time"), snoozeInterval, info);
            QString reason;
            // An event with an invalid schedule stays in the list and is saved again like the
            // others; the only reaction is the log line.
            if (!event->Schedule->IsValid(&reason))
                Log(QStringLiteral("Scheduled event \"") + name +
                    QStringLiteral("\" is invalid and never fires: ") + reason);
        } catch (const Exception& e) {
            // One bad group neither ends the load nor is lost: its texts are
            // kept and written back by the next save.
            allRead = false;
            // Relies on Add having put the event at the end, with nothing added since. The pointer
            // must not be used after this.
            if (event) RemoveAt(Count() - 1);
            TUnreadEventGroup group;
            group.Error = e.Message();
            // Only keys that exist are copied. Writing the absent ones as empty texts would
            // replace the defaults that the next load applies to them.
            for (const QString& key : keys)
                if (storage->ValueStored(g + key))
                    group.Values.emplace_back(key, storage->ReadString(g + key));
            FUnreadGroups.push_back(std::move(group));
            Log(QStringLiteral("Scheduled event \"") + name + QStringLiteral("\" not loaded: ") +
                e.Message());
        }
    }
    return allRead;
}
