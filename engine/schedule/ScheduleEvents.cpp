/*
 * Marks events that are due and runs them on their scheduler's own thread. The poller thread
 * sleeps in poll until the earliest due time; PollPass then turns waiting events into triggered
 * ones, queues them and posts HandleQueue, which runs the handlers and RunDueEvent. That works out
 * the next fire time and sets the event waiting again, and SetState passes the new due time back
 * to the poller through Arm. One recursive lock, owned by TScheduleThread, guards the event lists,
 * queues and fire times; it is released while handlers run. A fire time has to be stored before
 * its event is set waiting.
 */
#include "ScheduleEvents.h"

#include "GlobalProgramLog.h"

#include <QMetaObject>
#include <QtDebug>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>

namespace {

std::mutex& ThreadInstanceLock()
{
    static std::mutex lock;
    return lock;
}
// Returns a reference to the pointer so that Instance and Shutdown can replace it; callers hold
// ThreadInstanceLock.
TScheduleThread*& ThreadInstance()
{
    static TScheduleThread* instance = nullptr;
    return instance;
}
std::mutex& PollerSinkLock()
{
    static std::mutex lock;
    return lock;
}
std::function<void(const QString&)>& PollerSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}

// Rethrows the stored exception to get its type back. The order of the handlers decides which text
// wins; an object of neither class gets a fixed text.
QString ErrorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Runs work and reports what escapes; true when nothing did.
template <class F>
bool Guarded(F&& work, QString& error)
{
    try {
        work();
        return true;
    } catch (...) {
        error = ErrorText(std::current_exception());
        return false;
    }
}

// Epoch milliseconds of a local stamp (the time zone's rules applied, so a
// daylight-saving change between two stamps is counted right).
int64_t LocalEpochMs(const TTimeStamp& s)
{
    int year = 0, month = 0, day = 0;
    // A date that cannot be decoded counts as the epoch itself, 0.
    if (!DecodeStampDate(s.Date, year, month, day)) return 0;
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // Time is in milliseconds since midnight: 45296789 gives 12 hours, 34 minutes and 56 seconds,
    // and the remaining 789 are added back after mktime, which knows whole seconds only.
    t.tm_hour = s.Time / 3600000;
    t.tm_min = s.Time / 60000 % 60;
    t.tm_sec = s.Time / 1000 % 60;
    // A negative value lets mktime decide whether daylight-saving time applies to this stamp.
    t.tm_isdst = -1;
    return int64_t(mktime(&t)) * 1000 + s.Time % 1000;
}

// How long the poller may sleep from now until due (not yet reached).
int SleepUntil(const TTimeStamp& now, const TTimeStamp& due)
{
    // Looked at again at least hourly: a new time zone is noticed then.
    constexpr int64_t kLongest = 3600000;
    // Due in 2.5 seconds gives 2500; due tomorrow is cut to 3600000, which also keeps the value
    // within an int.
    const int64_t ms = LocalEpochMs(due) - LocalEpochMs(now);
    // A due time in a skipped or repeated hour: looked at again shortly.
    if (ms <= 0) return 1000;
    return int(std::min(ms, kLongest));
}

}  // namespace

// ---------------------------------------------------------------- event

TJvEventCollectionItem::TJvEventCollectionItem(TJvScheduledEvents* owner)
    : Schedule(CreateSchedule()),
      FOwner(owner),
      FScheduleFire(NullStamp()),
      FSnoozeFire(NullStamp()),
      FReqTriggerTime(NullStamp()),
      FActualTriggerTime(NullStamp())
{
}

TJvEventCollectionItem::~TJvEventCollectionItem() = default;

// Setting the name it already has leaves FChanged alone, so the flag stands for a real difference.
void TJvEventCollectionItem::SetName(const QString& value)
{
    if (value == FName) return;
    FName = value;
    FChanged = true;
}

// State and fire times are not copied, so a copy does not run until it is started itself. The
// recurrence object is shared, not duplicated.
void TJvEventCollectionItem::Assign(const TJvEventCollectionItem& source)
{
    SetName(source.FName);
    CountMissedEvents = source.CountMissedEvents;
    Schedule = source.Schedule;
    OnExecute = source.OnExecute;
}

// A stamp consists of a date and a time, so it is read under the lock to avoid seeing one half of
// an update.
TTimeStamp TJvEventCollectionItem::ScheduleFire() const
{
    std::lock_guard lock(TScheduleThread::Instance().Mutex());
    return FScheduleFire;
}

TTimeStamp TJvEventCollectionItem::SnoozeFire() const
{
    std::lock_guard lock(TScheduleThread::Instance().Mutex());
    return FSnoozeFire;
}

// FState is atomic so that State() can be read without the lock. Going to sesWaiting reads the
// fire times at once to arm the poller, so they must be stored first.
void TJvEventCollectionItem::SetState(TScheduledEventState state)
{
    FState.store(int(state));
    if (state == sesWaiting) TScheduleThread::Instance().Arm(DueTimeLocked());
}

// The earlier of the two fire times, a null one being ignored: schedule 10:00 and snooze 09:50
// give 09:50. Null comes back only when both are null.
TTimeStamp TJvEventCollectionItem::DueTimeLocked() const
{
    if (IsNullStamp(FSnoozeFire)) return FScheduleFire;
    if (!IsNullStamp(FScheduleFire) && FScheduleFire < FSnoozeFire) return FScheduleFire;
    return FSnoozeFire;
}

TTimeStamp TJvEventCollectionItem::DueTime() const
{
    std::lock_guard lock(TScheduleThread::Instance().Mutex());
    return DueTimeLocked();
}

// Starts or resumes the event. A triggered or executing event is left alone, since RunDueEvent
// settles its next state. Resuming from sesPaused skips ClearRunState, so the recurrence goes on
// from where it was; from the other states it begins anew.
void TJvEventCollectionItem::Start()
{
    const TScheduledEventState state = State();
    if (state == sesTriggered || state == sesExecuting) return;
    if (state != sesPaused) {
        {
            // Taken out of sesWaiting first, so a polling pass skips the event while its
            // recurrence is being reset and its fire time is still the old one.
            std::lock_guard lock(TScheduleThread::Instance().Mutex());
            SetState(sesNotInitialized);
        }
        Schedule->ClearRunState();
    }
    // Computed outside the lock: the recurrence is the owner's alone. A
    // schedule whose settings cannot yield a fire time simply ends.
    const TTimeStamp next = Schedule->NextFireFromNow(CountMissedEvents);
    std::lock_guard lock(TScheduleThread::Instance().Mutex());
    FScheduleFire = next;
    // A snooze time alone is enough to keep the event waiting; it ends only when both times are
    // null.
    SetState(IsNullStamp(DueTimeLocked()) ? sesEnded : sesWaiting);
}

// State and queue change under one lock, so no polling pass can queue the event in between. If it
// is executing, RunDueEvent later finds the changed state and does not set it waiting again.
void TJvEventCollectionItem::Stop()
{
    std::lock_guard lock(TScheduleThread::Instance().Mutex());
    if (State() != sesNotInitialized) SetState(sesNotInitialized);
    // A hand-over still queued for it must not start the rule.
    if (FOwner) FOwner->PurgeQueue(this);
}

// Only a waiting event can be paused; one already triggered still runs. The fire time stays
// stored, but Start works out a new one.
void TJvEventCollectionItem::Pause()
{
    std::lock_guard lock(TScheduleThread::Instance().Mutex());
    if (State() == sesWaiting) SetState(sesPaused);
}

// Runs one hand-over: decides between snooze and regular fire, works out the next fire time, calls
// OnExecute and sets the event waiting or ended. An exception is passed on only after the state
// has been settled.
void TJvEventCollectionItem::RunDueEvent()
{
    // OnStartEvent runs just before this and may have stopped the event.
    if (State() != sesTriggered) return;
    const TTimeStamp now = ScheduleNow();
    bool snooze;
    {
        std::lock_guard lock(TScheduleThread::Instance().Mutex());
        FActualTriggerTime = now;
        snooze = !IsNullStamp(FSnoozeFire) && FSnoozeFire <= now;
        // When both times are due, the regular fire wins and the snooze is dropped: at 10:05 with
        // schedule 10:00 and snooze 09:58, OnExecute is called once, with isSnoozeEvent false.
        if (snooze && !IsNullStamp(FScheduleFire) && FScheduleFire <= now) {
            FSnoozeFire = NullStamp();
            snooze = false;
        }
        SetState(sesExecuting);
        // Read before the next fire time replaces the old one, and after a dropped snooze is
        // cleared, so it holds the time this run was asked for.
        FReqTriggerTime = DueTimeLocked();
    }
    std::exception_ptr error;
    try {
        // A snooze run leaves the regular fire time as it is; a regular run moves it on before
        // OnExecute, so the handler already sees the next one.
        if (!snooze) {
            const TTimeStamp next = Schedule->NextFireFromNow(CountMissedEvents);
            std::lock_guard lock(TScheduleThread::Instance().Mutex());
            FScheduleFire = next;
        }
        {
            std::lock_guard lock(TScheduleThread::Instance().Mutex());
            FSnoozeFire = NullStamp();
        }
        if (OnExecute) OnExecute(*this, snooze);
    } catch (...) {
        error = std::current_exception();
        // A recurrence that failed leaves no fire time: never re-fire at once.
        std::lock_guard lock(TScheduleThread::Instance().Mutex());
        // If NextFireFromNow threw, the old time is still stored and not later than now; waiting
        // for it would trigger the event again on the next pass. If OnExecute threw, a later fire
        // time is already stored and is kept.
        if (!IsNullStamp(FScheduleFire) && FScheduleFire <= now) FScheduleFire = NullStamp();
    }
    {
        std::lock_guard lock(TScheduleThread::Instance().Mutex());
        // The state may have been changed by OnExecute (stopped, removed).
        if (State() == sesExecuting) SetState(IsNullStamp(DueTimeLocked()) ? sesEnded : sesWaiting);
    }
    // HandleQueue catches this and logs it with the event's name.
    if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------- scheduler

TJvScheduledEvents::TJvScheduledEvents(QObject* parent, bool autoSave) : QObject(parent), FAutoSave(autoSave)
{
    setObjectName(QStringLiteral("MRScheduledEvents"));
    if (FAutoSave) {
        LoadEventStates(true);
        for (auto& event : FEvents)
            if (event->State() == sesNotInitialized) event->Start();
    }
    TScheduleThread::Instance().AddEventComponent(this);
}

// Unregisters first: that call waits for the lock, so a pass in progress has ended and no later
// one can queue events here. The states are saved while the events still exist.
TJvScheduledEvents::~TJvScheduledEvents()
{
    FDestroying = true;
    TScheduleThread::Instance().RemoveEventComponent(this);
    if (FAutoSave) SaveEventStates();
    std::lock_guard lock(TScheduleThread::Instance().Mutex());
    FQueue.clear();
    for (auto& event : FEvents) event->SetState(sesNotInitialized);
    FEvents.clear();
}

int TJvScheduledEvents::Count() const
{
    return int(FEvents.size());
}

TJvEventCollectionItem* TJvScheduledEvents::Event(int index) const
{
    return index >= 0 && index < Count() ? FEvents[size_t(index)].get() : nullptr;
}

TJvEventCollectionItem* TJvScheduledEvents::Add()
{
    return Insert(Count());
}

// The index is clamped: -1 inserts at the front, 99 in a list of three appends. The returned
// pointer stays valid when the list grows, because the list holds pointers to the events.
TJvEventCollectionItem* TJvScheduledEvents::Insert(int index)
{
    std::lock_guard lock(TScheduleThread::Instance().Mutex());
    if (index < 0) index = 0;
    if (index > Count()) index = Count();
    auto event = std::make_unique<TJvEventCollectionItem>(this);
    TJvEventCollectionItem* result = event.get();
    FEvents.insert(FEvents.begin() + index, std::move(event));
    return result;
}

void TJvScheduledEvents::SetItem(int index, const TJvEventCollectionItem& source)
{
    if (TJvEventCollectionItem* event = Event(index)) event->Assign(source);
}

// Takes the event out of the list and the queue under the lock, so the poller can no longer reach
// it. An event whose handlers are running, as when a handler removes it, is not freed here:
// FRunningRemoved hands that to HandleQueue.
void TJvScheduledEvents::RemoveAt(int index)
{
    std::unique_ptr<TJvEventCollectionItem> removed;
    {
        std::lock_guard lock(TScheduleThread::Instance().Mutex());
        if (index < 0 || index >= Count()) return;
        removed = std::move(FEvents[size_t(index)]);
        FEvents.erase(FEvents.begin() + index);
        // Any state but sesExecuting keeps RunDueEvent from setting the removed event waiting
        // again.
        removed->SetState(sesEnded);
        PurgeQueue(removed.get());
        if (removed.get() == FRunning) FRunningRemoved = true;
    }
    if (removed.get() == FRunning) {
        // Its hand-over is under way: freed once the handlers returned.
        removed.release();
    }
}

void TJvScheduledEvents::Delete(int index)
{
    RemoveAt(index);
}

void TJvScheduledEvents::Clear()
{
    while (Count() > 0) RemoveAt(Count() - 1);
}

void TJvScheduledEvents::AssignEvents(const TJvScheduledEvents& source)
{
    // The stored groups source could not read come along: a save from the
    // copy writes them back instead of dropping them.
    if (&source == this) return;
    // The copies added below are new events in sesNotInitialized; they need StartAll or Start
    // before they fire.
    Clear();
    for (int i = 0; i < source.Count(); ++i) Add()->Assign(*source.Event(i));
    FUnreadGroups = source.FUnreadGroups;
}

// An ended event stays ended here, although calling Start on it directly would begin it anew.
void TJvScheduledEvents::StartAll()
{
    for (int i = 0; i < Count(); ++i) {
        TJvEventCollectionItem* event = Event(i);
        const TScheduledEventState state = event->State();
        if (state == sesNotInitialized || state == sesPaused) event->Start();
    }
}

// The lock is held over the whole loop so that no pass runs between two events; it is recursive,
// so Stop can take it again.
void TJvScheduledEvents::StopAll()
{
    std::lock_guard lock(TScheduleThread::Instance().Mutex());
    for (auto& event : FEvents) event->Stop();
    FQueue.clear();
}

void TJvScheduledEvents::PauseAll()
{
    for (auto& event : FEvents) event->Pause();
}

int TJvScheduledEvents::QueuedCount() const
{
    std::lock_guard lock(TScheduleThread::Instance().Mutex());
    return int(FQueue.size());
}

// One posted call serves the whole queue: three events due in one pass make three entries but a
// single HandleQueue call. The posted call runs in the thread this scheduler belongs to.
void TJvScheduledEvents::QueueDueEvent(TJvEventCollectionItem* event)
{
    FQueue.push_back(event);
    if (FPending) return;
    FPending = true;
    QMetaObject::invokeMethod(
        this, [this] { HandleQueue(); }, Qt::QueuedConnection);
}

void TJvScheduledEvents::PurgeQueue(TJvEventCollectionItem* event)
{
    for (auto it = FQueue.begin(); it != FQueue.end();) it = *it == event ? FQueue.erase(it) : it + 1;
}

// What the sink throws is swallowed, since this is called while another error is being reported.
void TJvScheduledEvents::Log(const QString& line) const
{
    if (FLogSink) {
        try {
            FLogSink(line);
        } catch (...) {
        }
    } else {
        ProgramLogLine(line);
    }
}

// Empties the queue on the scheduler's thread. The lock is given up around the handlers, so the
// poller and other schedulers go on while a rule runs, and taken again before the queue is looked
// at.
void TJvScheduledEvents::HandleQueue()
{
    std::unique_lock lock(TScheduleThread::Instance().Mutex());
    while (!FQueue.empty()) {
        TJvEventCollectionItem* event = FQueue.front();
        FQueue.pop_front();
        // Stopped (or restarted) since it was queued: the rule must not start.
        if (event->State() != sesTriggered) continue;
        // Tells RemoveAt that this event is in use and must outlive its removal from the list.
        FRunning = event;
        FRunningRemoved = false;
        lock.unlock();
        const QString name = event->Name();
        // Each step is guarded on its own: an exception in OnStartEvent is logged and RunDueEvent
        // still follows. Once a handler has removed the event, the remaining steps are skipped.
        auto step = [&](const char* what, const std::function<void()>& work) {
            QString error;
            if (!FRunningRemoved && !Guarded(work, error))
                Log(QStringLiteral("Scheduled event \"") + name + QStringLiteral("\" ") +
                    QLatin1String(what) + QStringLiteral(" Exception: ") + error);
        };
        step("OnStartEvent", [&] {
            if (OnStartEvent) OnStartEvent(*event);
        });
        step("RunDueEvent", [&] { event->RunDueEvent(); });
        step("OnEndEvent", [&] {
            if (OnEndEvent) OnEndEvent(*event);
        });
        lock.lock();
        FRunning = nullptr;
        // RemoveAt gave up ownership of the event, so it is freed here, after its last use.
        if (FRunningRemoved) {
            delete event;
            FRunningRemoved = false;
        }
    }
    // Stays set until the queue is empty, so a handler that runs a nested event loop does not get
    // a second HandleQueue inside it. It is cleared under the lock that found the queue empty, so
    // the next queued event posts a new call.
    FPending = false;
}

// Waiting events are not touched: their due times are compared with the new clock on the next
// pass. The others are collected first, because Stop changes the state they are picked by. After
// Stop, Start no longer returns early for a triggered event, and a paused one begins anew.
void TJvScheduledEvents::HandleClockChange()
{
    std::lock_guard lock(TScheduleThread::Instance().Mutex());
    std::vector<TJvEventCollectionItem*> restart;
    for (auto& event : FEvents) {
        const TScheduledEventState state = event->State();
        if (state == sesTriggered || state == sesExecuting || state == sesPaused)
            restart.push_back(event.get());
    }
    for (TJvEventCollectionItem* event : restart) event->Stop();
    for (TJvEventCollectionItem* event : restart) {
        QString error;
        // Guarded one by one, so an event that fails to start does not hold back those after it.
        if (!Guarded([event] { event->Start(); }, error))
            Log(QStringLiteral("Scheduled event \"") + event->Name() + QStringLiteral("\" Exception: ") +
                error);
    }
}

// ---------------------------------------------------------------- polling thread

TScheduleThread& TScheduleThread::Instance()
{
    std::lock_guard lock(ThreadInstanceLock());
    if (!ThreadInstance()) {
        // The statics the thread uses exist before the exit handler is
        // registered, so they are destroyed only after the thread has ended.
        ScheduleNow();
        PollerSink();
        PollerSinkLock();
        ThreadInstance() = new TScheduleThread;
        std::atexit([] { TScheduleThread::Shutdown(); });
    }
    return *ThreadInstance();
}

// The pointer is taken out under the lock but deleted after its release, because the destructor
// waits for the thread to end. A second call finds null and does nothing; a later Instance()
// creates a new object.
void TScheduleThread::Shutdown()
{
    TScheduleThread* instance;
    {
        std::lock_guard lock(ThreadInstanceLock());
        instance = ThreadInstance();
        ThreadInstance() = nullptr;
    }
    delete instance;
}

// The sink is kept outside the instance and so outlasts Shutdown. An empty one brings back
// ProgramLogLine.
void TScheduleThread::SetLogSink(std::function<void(const QString&)> sink)
{
    std::lock_guard lock(PollerSinkLock());
    PollerSink() = std::move(sink);
}

// Only the descriptors are made here; the thread starts with the first registered scheduler. A
// descriptor that could not be created stays negative, and Execute manages without it.
TScheduleThread::TScheduleThread()
{
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FClockFd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    ArmClockWatch();
}

TScheduleThread::~TScheduleThread()
{
    // Set before the wake-up, so the woken thread finds it in its loop condition. The descriptors
    // are closed only after the join, since the thread polls them until then.
    FTerminated.store(true);
    if (FWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(FWakeFd, &one, sizeof one);
    }
    if (FThread.joinable()) FThread.join();
    {
        std::lock_guard lock(FLock);
        FComponents.clear();
        FOrder.clear();
    }
    if (FClockFd >= 0) close(FClockFd);
    if (FWakeFd >= 0) close(FWakeFd);
}

void TScheduleThread::Log(const QString& line)
{
    // The sink is copied and called without the lock, so it may call SetLogSink itself without a
    // deadlock.
    std::function<void(const QString&)> sink;
    {
        std::lock_guard lock(PollerSinkLock());
        sink = PollerSink();
    }
    try {
        if (sink)
            sink(line);
        else
            ProgramLogLine(line);
    } catch (...) {
    }
}

void TScheduleThread::ArmClockWatch()
{
    if (FClockFd < 0) return;
    // A far-away absolute expiry whose only purpose is to be cancelled when
    // the realtime clock is set.
    struct itimerspec farAway {};
    farAway.it_value.tv_sec = time_t(0x7FFFFFFF);
    // With this flag, setting the clock makes a read of the descriptor fail with ECANCELED, which
    // Execute looks for. If arming fails, the descriptor is given up and clock changes are no
    // longer watched.
    if (timerfd_settime(FClockFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &farAway, nullptr) != 0) {
        close(FClockFd);
        FClockFd = -1;
    }
}

void TScheduleThread::AddEventComponent(TJvScheduledEvents* events)
{
    {
        std::lock_guard lock(FLock);
        const uint64_t order = FNextOrder;
        // Registering a scheduler twice has no effect; it keeps its first place.
        if (!FOrder.emplace(events, order).second) return;
        ++FNextOrder;
        FComponents.emplace(order, events);
    }
    if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
}

// Waits for a running pass through the lock, so once this returns no pass uses the scheduler. One
// that is not registered is ignored.
void TScheduleThread::RemoveEventComponent(TJvScheduledEvents* events)
{
    std::lock_guard lock(FLock);
    const auto it = FOrder.find(events);
    if (it == FOrder.end()) return;
    FComponents.erase(it->second);
    FOrder.erase(it);
}

void TScheduleThread::SetPolling(bool polling)
{
    FPolling.store(polling);
    if (polling) Wake();
}

// Adds to the eventfd counter, which stays readable until Execute reads it. A wake-up sent before
// the thread reaches poll is therefore not lost, and several of them count as one.
void TScheduleThread::Wake()
{
    if (FWakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(FWakeFd, &one, sizeof one);
}

void TScheduleThread::Arm(const TTimeStamp& due)
{
    if (IsNullStamp(due)) return;
    // While the thread sleeps until 10:00, an event due 09:30 wakes it; one due 10:30 does not, as
    // the pass at 10:00 will find it.
    if (!IsNullStamp(FWakeAt) && !(due < FWakeAt)) return;
    FWakeAt = due;
    Wake();
}

// Holds the lock for the whole pass and compares every event with the same current time. Triggered
// events do not count for the next due time; they call Arm when they wait again.
void TScheduleThread::PollPass()
{
    std::lock_guard lock(FLock);
    const TTimeStamp now = ScheduleNow();
    TTimeStamp next = NullStamp();
    // Last registered first, each scheduler's events in list order.
    for (auto it = FComponents.rbegin(); it != FComponents.rend() && !FTerminated.load(); ++it) {
        TJvScheduledEvents* component = it->second;
        for (auto& event : component->FEvents) {
            if (FTerminated.load()) break;
            try {
                if (event->State() != sesWaiting) continue;
                const TTimeStamp due = event->DueTimeLocked();
                if (IsNullStamp(due)) continue;
                if (now >= due) {
                    // Leaving sesWaiting makes later passes skip the event, so it is queued once
                    // for each fire.
                    event->SetState(sesTriggered);
                    component->QueueDueEvent(event.get());
                } else if (IsNullStamp(next) || due < next) {
                    next = due;
                }
            } catch (...) {
                Log(QStringLiteral("TScheduleThread Exception: ") + ErrorText(std::current_exception()) +
                    QStringLiteral(", Event: ") + event->Name());
            }
        }
    }
    // Stored under the same lock Arm uses, so an event armed after this pass is compared with the
    // time the thread will really sleep for.
    FWakeAt = next;
    FSleepMs = IsNullStamp(next) ? -1 : SleepUntil(now, next);
    ++FPasses;
}

// Only posts the restart, because it has to run on each scheduler's own thread. Schedulers without
// events are left out.
void TScheduleThread::ClockChanged()
{
    std::lock_guard lock(FLock);
    for (const auto& entry : FComponents) {
        TJvScheduledEvents* component = entry.second;
        if (component->FEvents.empty()) continue;
        QMetaObject::invokeMethod(
            component, [component] { component->HandleClockChange(); }, Qt::QueuedConnection);
    }
}

// Polls, sleeps, and starts over whenever the time is up or a descriptor is readable. The sleep is
// worked out afresh each round, so an early wake-up costs one extra pass and nothing else.
void TScheduleThread::Execute()
{
    while (!FTerminated.load()) {
        int sleepMs = -1;  // nothing waiting, or not polling: until woken
        if (FPolling.load()) {
            try {
                PollPass();
                std::lock_guard lock(FLock);
                sleepMs = FSleepMs;
            } catch (...) {
                // One bad pass never ends the polling: no schedule would fire again.
                Log(QStringLiteral("TScheduleThread Exception: ") + ErrorText(std::current_exception()));
                sleepMs = 1000;
            }
        }
        if (FWakeFd < 0 && sleepMs < 0) sleepMs = 1000;  // no way to be woken: look again now and then
        // poll skips an entry with a negative descriptor, so a missing eventfd needs no case of
        // its own here.
        struct pollfd fds[2] = {{FWakeFd, POLLIN, 0}, {FClockFd, POLLIN, 0}};
        const int n = poll(fds, FClockFd >= 0 ? 2 : 1, sleepMs);
        // A timeout and an interrupted call are treated alike: the next round looks at the events
        // again.
        if (n <= 0) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t value;
            // Resets the counter; without this, poll would return at once in every later round.
            [[maybe_unused]] ssize_t r = read(FWakeFd, &value, sizeof value);
        }
        if (FClockFd >= 0 && (fds[1].revents & POLLIN)) {
            uint64_t expirations;
            if (read(FClockFd, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
                // The cancelled timer is armed again before the schedulers are told, so the next
                // clock change is noticed even if telling them fails.
                ArmClockWatch();
                try {
                    ClockChanged();
                } catch (...) {
                    Log(QStringLiteral("TScheduleThread Exception: ") + ErrorText(std::current_exception()));
                }
            }
        }
    }
    FEnded.store(true);
}
