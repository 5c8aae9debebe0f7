#pragma once

// Scheduled events: a list of named events per scheduler, each with its own
// recurrence. One polling thread for the whole process marks due events and
// hands them to the scheduler's own (main) thread, where the start handler
// runs and the event works out its next fire time.

#include "RuleTrigger.h"
#include "ScheduleRecurrence.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class TJvCustomAppStorage;
class TJvScheduledEvents;

enum TScheduledEventState {
    sesNotInitialized = 0,
    sesWaiting = 1,
    sesTriggered = 2,
    sesExecuting = 3,
    sesPaused = 4,
    sesEnded = 5
};

struct TSystemTime {
    uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0, wHour = 0, wMinute = 0, wSecond = 0,
             wMilliseconds = 0;
};

// What an event hands to the storage and takes back.
struct TScheduledEventStateInfo {
    TScheduleRecurringKind ARecurringType = srkOneShot;
    TTimeStamp AStartDate;
    TScheduleEndKind AEndType = sekNone;
    TTimeStamp AEndDate{0, 0};
    int32_t AEndCount = 0;
    TTimeStamp ALastTriggered{0, 0};
    struct {
        uint32_t ADayFrequencyStartTime = 0, ADayFrequencyEndTime = 0, ADayFrequencyInterval = 0;
    } DayFrequence;
    struct {
        bool ADayEveryWeekDay = false;
        uint32_t ADayInterval = 0;
    } Daily;
    struct {
        uint32_t AWeekInterval = 0;
        TScheduleWeekDays AWeekDaysOfWeek = 0;
    } Weekly;
    struct {
        TScheduleIndexKind AMonthIndexKind = sikNone;
        int32_t AMonthIndexValue = 0;
        uint32_t AMonthDay = 0, AMonthInterval = 0;
    } Monthly;
    struct {
        TScheduleIndexKind AYearIndexKind = sikNone;
        int32_t AYearIndexValue = 0;
        uint32_t AYearDay = 0, AYearMonth = 0, AYearInterval = 0;
    } Yearly;
};

class TJvEventCollectionItem {
public:
    using TScheduledEventExecute = std::function<void(TJvEventCollectionItem& event, bool isSnoozeEvent)>;

    explicit TJvEventCollectionItem(TJvScheduledEvents* owner);
    virtual ~TJvEventCollectionItem();
    TJvEventCollectionItem(const TJvEventCollectionItem&) = delete;
    TJvEventCollectionItem& operator=(const TJvEventCollectionItem&) = delete;

    QString Name() const { return FName; }
    void SetName(const QString& value);
    bool Changed() const { return FChanged; }
    bool CountMissedEvents = false;
    // Shared with every copy of the event (and the editor).
    IJclSchedulePtr Schedule;
    TScheduledEventExecute OnExecute;

    // Copies name, CountMissedEvents, the recurrence reference and OnExecute.
    virtual void Assign(const TJvEventCollectionItem& source);
    virtual QString GetDisplayName() const { return FName; }

    TScheduledEventState State() const { return TScheduledEventState(FState.load()); }
    TTimeStamp ScheduleFire() const;
    TTimeStamp SnoozeFire() const;
    TTimeStamp ReqTriggerTime() const { return FReqTriggerTime; }
    TTimeStamp ActualTriggerTime() const { return FActualTriggerTime; }
    TSystemTime LastSnoozeInterval() const { return FLastSnoozeInterval; }
    TTimeStamp DueTime() const;

    void Start();
    void Stop();
    void Pause();
    virtual void RunDueEvent();
    virtual void LoadState(const TTimeStamp& triggerStamp, int32_t triggerCount, int32_t dayCount,
                           const TTimeStamp& snoozeStamp, const TSystemTime& lastSnoozeInterval,
                           const TScheduledEventStateInfo& eventInfo);
    virtual void SaveState(TTimeStamp& triggerStamp, int32_t& triggerCount, int32_t& dayCount,
                           TTimeStamp& snoozeStamp, TSystemTime& lastSnoozeInterval,
                           TScheduledEventStateInfo& eventInfo) const;

private:
    friend class TJvScheduledEvents;
    friend class TScheduleThread;
    // Lock held. A waiting event tells the poller its due time.
    void SetState(TScheduledEventState state);
    TTimeStamp DueTimeLocked() const;

    TJvScheduledEvents* FOwner;
    QString FName;
    bool FChanged = false;
    std::atomic<int> FState{sesNotInitialized};
    // Fire times are read by the poller: written under the poller's lock.
    TTimeStamp FScheduleFire;
    TTimeStamp FSnoozeFire;
    TSystemTime FLastSnoozeInterval;
    TTimeStamp FReqTriggerTime;
    TTimeStamp FActualTriggerTime;
};

// One stored event group that could not be applied: kept as its texts so
// that a later save writes it back instead of losing it.
struct TUnreadEventGroup {
    QString Error;
    std::vector<std::pair<QString, QString>> Values;  // key below the group, stored text
};

class TJvScheduledEvents : public QObject, public IRuleTrigger {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TJvEventCollectionItem& event)>;
    using TLogSink = std::function<void(const QString& line)>;

    explicit TJvScheduledEvents(QObject* parent = nullptr, bool autoSave = false);
    ~TJvScheduledEvents() override;

    // --- the event list (owner's thread)
    int Count() const;
    TJvEventCollectionItem* Event(int index) const;
    TJvEventCollectionItem* Add();
    TJvEventCollectionItem* Insert(int index);
    // Copies source into the event at index.
    void SetItem(int index, const TJvEventCollectionItem& source);
    void Delete(int index);
    void Clear();
    // Copies every event of source.
    void AssignEvents(const TJvScheduledEvents& source);

    TJvCustomAppStorage* AppStorage() const { return FAppStorage; }
    void SetAppStorage(TJvCustomAppStorage* storage) { FAppStorage = storage; }
    QString AppStoragePath() const { return FAppStoragePath; }
    void SetAppStoragePath(const QString& path) { FAppStoragePath = path; }
    bool AutoSave() const { return FAutoSave; }

    TNotifyEvent OnStartEvent;
    TNotifyEvent OnEndEvent;
    // Errors of handlers and of loading; each line names the event.
    void SetLogSink(TLogSink sink) { FLogSink = std::move(sink); }

    void StartAll() override;
    void StopAll() override;
    void PauseAll();

    void SaveEventStates();
    // False when a stored group could not be applied (it is logged, kept
    // for the next save, and the rest is still loaded).
    bool LoadEventStates(bool clearBefore = true);
    const std::vector<TUnreadEventGroup>& UnreadGroups() const { return FUnreadGroups; }

    // Due events waiting for the hand-over (tests).
    int QueuedCount() const;
    // The system clock was changed: restart what was running or paused.
    void HandleClockChange();

private:
    friend class TScheduleThread;
    friend class TJvEventCollectionItem;
    // Poller side, lock held.
    void QueueDueEvent(TJvEventCollectionItem* event);
    void PurgeQueue(TJvEventCollectionItem* event);
    // Owner side.
    void HandleQueue();
    void Log(const QString& line) const;
    void RemoveAt(int index);

    std::vector<std::unique_ptr<TJvEventCollectionItem>> FEvents;
    std::deque<TJvEventCollectionItem*> FQueue;
    bool FPending = false;
    TJvEventCollectionItem* FRunning = nullptr;
    bool FRunningRemoved = false;
    TJvCustomAppStorage* FAppStorage = nullptr;
    QString FAppStoragePath;
    bool FAutoSave = false;
    bool FDestroying = false;
    TLogSink FLogSink;
    std::vector<TUnreadEventGroup> FUnreadGroups;
};

// The process's polling thread. It sleeps until the earliest due time of the
// waiting events (none waiting: until woken); an event that starts waiting
// with an earlier due time wakes it, as do a change of the system clock and
// the end.
class TScheduleThread {
public:
    static TScheduleThread& Instance();
    // Stops the thread (end of the process; tests).
    static void Shutdown();

    void AddEventComponent(TJvScheduledEvents* events);
    void RemoveEventComponent(TJvScheduledEvents* events);
    std::recursive_mutex& Mutex() { return FLock; }
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }
    // One polling pass: queues the due events and works out when the next
    // one is due. Public so that tests drive passes with their own clock.
    void PollPass();
    // When false (tests), the thread does not poll; passes run only when called.
    void SetPolling(bool polling);
    // Lock held: an event is waiting for due (a wake-up when it is earlier
    // than the one the thread sleeps for).
    void Arm(const TTimeStamp& due);
    // Where errors of the polling thread are logged (default: qWarning).
    static void SetLogSink(std::function<void(const QString&)> sink);
    // Passes run so far (tests, to wait for one).
    uint64_t Passes() const { return FPasses.load(); }

    ~TScheduleThread();

private:
    TScheduleThread();
    void Execute();
    void Wake();
    void ArmClockWatch();
    void ClockChanged();
    void Log(const QString& line);

    std::recursive_mutex FLock;
    // In registration order (the key), looked up by scheduler: registering and
    // unregistering never walk the list.
    std::map<uint64_t, TJvScheduledEvents*> FComponents;
    std::unordered_map<TJvScheduledEvents*, uint64_t> FOrder;
    uint64_t FNextOrder = 0;
    // Due time the thread sleeps for (null: none), and the pass's sleep in ms (-1: until woken).
    TTimeStamp FWakeAt;
    int FSleepMs = -1;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FEnded{false};
    std::atomic<bool> FPolling{true};
    std::atomic<uint64_t> FPasses{0};
    int FClockFd = -1;
    int FWakeFd = -1;
    std::thread FThread;
};
