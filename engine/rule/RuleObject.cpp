/*
 * Controls one rule at run time: it starts, holds, enables and stops the rule's source and
 * destination threads, queues work until a cycle has ended and sends log lines to the loggers.
 * State changes are made on the main thread or posted to it, while the workers read atomic copies
 * of the options. With an unsorted hand-over, a file registered by the source asks the destination
 * thread for a pass, and the source waits when too many are pending. Stopping has a fixed order:
 * both threads are asked to end, then joined, and only then are sessions closed or modules freed.
 */
#include "RuleObject.h"

#include "GlobalDebug.h"
#include "GlobalKinds.h"

#include "ChangeNotifyModule.h"
#include "DeliveredFiles.h"
#include "EventOptions.h"
#include "LogDatabaseQueue.h"
#include "LogHotLogger.h"
#include "LogHub.h"
#include "LogRunTime.h"
#include "RuleList.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QThread>
#include <QTimer>

TRuleEnv& RuleEnv()
{
    // Built on the first call, which C++ makes thread-safe for a local static, so callers on
    // different threads share one instance.
    static TRuleEnv env;
    return env;
}

// ---------------------------------------------------------------- tables

TSourceProcedures& TSourceProcedures::Global()
{
    static TSourceProcedures table;
    return table;
}

TRuleModuleRegistry& TRuleModuleRegistry::Global()
{
    static TRuleModuleRegistry registry;
    return registry;
}

namespace {
// The fallback stage for rules without their own. It is atomic because the setter and the rules'
// threads may reach it at the same time.
std::atomic<IDestinationStage*> GDestinationStage{nullptr};
}

void TDmRule::SetGlobalDestinationStage(IDestinationStage* stage)
{
    GDestinationStage.store(stage);
}

IDestinationStage* TDmRule::DestinationStage() const
{
    // Loaded once into a local, so the test and the returned pointer agree even if another thread
    // changes the stage in between. The result is null when neither stage is set.
    IDestinationStage* own = FDestinationStage.load();
    return own ? own : GDestinationStage.load();
}

// ---------------------------------------------------------------- life

TDmRule::TDmRule(int ruleId, QObject* parent)
    : QObject(parent),
      RuleID(ruleId),
      RuleExt(QStringLiteral(".") + QString::number(ruleId)),
      RuleIdPath(QStringLiteral("Quillorex\\RuleID") + QString::number(ruleId) + QStringLiteral("\\"))
{
    {
        TLockedList list(RuleSrcFiles);
        // File names are case-sensitive here: "A.txt" and "a.txt" are two files
        // and must be two entries.
        list->SetCaseSensitive(true);
        list->SetOwnsObjects(true);
    }
    // Made before the modules and the thread callbacks, because UpdateLogging reads the options
    // without a null check.
    DmRuleOptions = new TRuleOptions(this);
    const QString temp = RuleEnv().TempFolder.isEmpty() ? QDir::tempPath() : RuleEnv().TempFolder;
    // A new rule starts with a folder below the temporary one as its source: with TempFolder
    // "/tmp" and BaseName "CorventaX" the text is FolderKindTag() followed by "/tmp/CorventaX/".
    DmRuleOptions->SetSource(FolderKindTag() + QDir(temp).filePath(RuleEnv().BaseName) +
                             QStringLiteral("/"));
    CreateModule(true, QStringLiteral("DmDelete"), QStringLiteral("TDmDelete"), QString(), QString());

    tmrMRScan = new QTimer(this);
    // One hour, as a placeholder: the timer is not started here, and SetScanTimerEnabled puts in
    // the rule's own scan time before it starts it.
    tmrMRScan->setInterval(3600000);
    connect(tmrMRScan, &QTimer::timeout, this, &TDmRule::tmrMRScanTimer);

    auto priorityLog = [this](const QString& text) {
        UpdateLogging(0, 1, QStringLiteral("[SRCTHREAD]"), text);
    };
    SourceThread.OnPriorityLog = priorityLog;
    DestinationThread.OnPriorityLog = priorityLog;
    // Objects replaced during a run are freed on the main thread after it.
    auto runEnded = [this] {
        // The list is only looked at here, under the slot lock; the freeing is queued to the main
        // thread. Without an application object there is no event loop to deliver the call, so
        // none is posted.
        bool any = false;
        {
            std::lock_guard lock(FSlotLock);
            any = !FRetired.empty();
        }
        if (any && QCoreApplication::instance())
            QMetaObject::invokeMethod(this, [this] { FreeRetiredModules(); }, Qt::QueuedConnection);
    };
    SourceThread.OnRunEnded = runEnded;
    DestinationThread.OnRunEnded = runEnded;
}

TDmRule::~TDmRule()
{
    // Set before the threads are stopped, so that a timer, a script or another thread asking for a
    // start from here on is refused.
    FDestroying.store(true);
    // Threads first: nothing they use is freed while they run.
    StopThreads();
    SetDeliveredFiles(*this, nullptr);
    if (tmrMRScan) tmrMRScan->stop();
    FreeAllModules();
    SetExtraLogger(nullptr);
}

void TDmRule::StopThreads()
{
    // Both threads are asked to end before either is joined, so they wind down side by side and
    // the wait is about as long as the slower one. A worker must not call this, as it would wait
    // for itself.
    SourceThread.Terminate();
    DestinationThread.Terminate();
    SourceThread.StopAndJoin();
    DestinationThread.StopAndJoin();
}

// Runs work at once on the main thread, otherwise queues it. A caller on another thread must not
// count on it being done at return, and it is dropped if the rule is destroyed first, since the
// rule is the call's context object.
void TDmRule::RunOnMainThread(std::function<void()> work)
{
    if (OnMainThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

QString TDmRule::DisplayName() const
{
    return DmRuleOptions->DisplayName();
}

bool TDmRule::UseDebug() const
{
    return DmRuleOptions->UseDebug();
}

QString TDmRule::SourceString() const
{
    return DmRuleOptions->Source();
}

void TDmRule::ResetCounter()
{
    if (!RuleReadingSettings.load()) MRFilesCounter.store(0);
}

void TDmRule::ResetRTlog()
{
    if (RuleReadingSettings.load()) return;
    // The cast gives null for an empty slot or another type, so a rule without this logger skips
    // the clearing but still raises the update mark below.
    if (auto* rtl = qobject_cast<TRunTimeLogger*>(Slot(QStringLiteral("RunTimeLogger")))) rtl->ClearLog();
    RunTimeLoggerUpd.store(true);
}

bool TDmRule::OnMainThread() const
{
    // Without an application object any thread counts as the main one, because a queued call would
    // have no event loop to run it.
    return !QCoreApplication::instance() || QThread::currentThread() == thread();
}

void TDmRule::SyncStateFromOptions()
{
    // The start methods test these atomic copies instead of the options, so a worker can ask for a
    // start without touching the options' own Active and HoldState.
    FActive.store(DmRuleOptions->Active());
    FHold.store(DmRuleOptions->HoldState());
}

void TDmRule::Retire()
{
    FDestroying.store(true);
    StopThreads();
}

void TDmRule::SetHoldState(bool hold)
{
    if (!OnMainThread()) {
        QMetaObject::invokeMethod(
            this, [this, hold] { SetHoldState(hold); }, Qt::QueuedConnection);
        return;
    }
    DmRuleOptions->SetHoldState(hold);
    FHold.store(hold);
    // Only the source is told to stop. The destination thread may finish its run, but FHold makes
    // both start methods refuse a new one. Releasing the hold starts nothing by itself.
    if (hold) SourceThread.Terminate();
    RuleChangeNotifyFollowState(*this);
}

void TDmRule::EnableMovingRule(bool enable)
{
    if (!OnMainThread()) {
        QMetaObject::invokeMethod(
            this, [this, enable] { EnableMovingRule(enable); }, Qt::QueuedConnection);
        return;
    }
    if (!BeginEnableMovingRule(enable)) return;
    // When there is an application object, a call from a worker was already posted above, so a
    // worker gets here only without one. It must not join itself, and the source sessions stay
    // open because its own cycle may still use them.
    if (SourceThread.IsCurrentThread() || DestinationThread.IsCurrentThread()) {
        // Called from the rule's own cycle (script, event): the threads were
        // only asked to stop; the cycle ends by itself.
        FinishRuleState(enable);
        return;
    }
    // Stop and wait: the sessions and claims are still in use by a running
    // cycle until its threads have ended.
    SourceThread.StopAndJoin();
    DestinationThread.StopAndJoin();
    FinishEnableMovingRule(enable);
}

bool TDmRule::BeginEnableMovingRule(bool enable)
{
    // False also means that the caller must not run the finishing half. Disabling stays possible
    // while a dialog is open; only enabling is refused then.
    if (RuleReadingSettings.load() || DmRuleOptions->Active() == enable) return false;
    if (enable && Editing()) {
        UpdateLogging(0, 1, QStringLiteral("[RULE]"), QStringLiteral("Enable refused: a setup dialog is open"));
        return false;
    }
    // The state changes before the threads are told to end. When disabling, a start that checks
    // FActive from here on is refused and cannot replace the run being stopped.
    DmRuleOptions->SetActive(enable);
    FActive.store(enable);
    SourceThread.Terminate();
    // From the rule's own cycle only the source is told: its delivery ends
    // the cycle in order.
    if (!SourceThread.IsCurrentThread() && !DestinationThread.IsCurrentThread()) DestinationThread.Terminate();
    return true;
}

void TDmRule::FinishEnableMovingRule(bool enable)
{
    struct TSrc {
        const char* Slot;
        const char* Tag;
    };
    for (TSrc src : {TSrc{"DmFTPGet", "[FTPGET]"}, TSrc{"DmSFTPGet", "[SFTPGET]"}}) {
        auto* session = SlotAs<IRuleSession>(QString::fromLatin1(src.Slot));
        const QString tag = QString::fromLatin1(src.Tag);
        // A slot may be empty or its session idle; both are skipped, so the request is logged only
        // for a connection that is really closed.
        if (session && session->SessionActive()) {
            UpdateLogging(0, 2, tag, QStringLiteral("Disconnect on user request"));
            const QString text = session->DisconnectSession(DisplayName() + " " + tag + " ", UseDebug());
            if (!text.isEmpty()) UpdateLogging(0, 2, tag, text);
        }
    }
    FinishRuleState(enable);
}

void TDmRule::FinishRuleState(bool enable)
{
    // Read now and copied into the work, which may run later on the main thread when a worker
    // calls this.
    const bool useSchedule = DmRuleOptions->UseScheduledEvents();
    RunOnMainThread([this, enable, useSchedule] {
        if (useSchedule && RuleEnv().Scanning.load()) {
            if (auto* schedule = SlotAs<IRuleTrigger>(QStringLiteral("MRScheduledEvents"))) {
                if (enable)
                    schedule->StartAll();
                else
                    schedule->StopAll();
            }
        }
        RuleChangeNotifyFollowState(*this);
    });
    // Enabling leaves the claims, the recount and the order id alone. From EnableMovingRule's
    // normal path this runs after both threads were joined, so no cycle still relies on the
    // claims.
    if (!enable) {
        if (auto* lbi = SlotAs<IRuleLoadBalancing>(QStringLiteral("DmLBI"))) lbi->ResetRecount();
        IRuleLockedFiles* locked = FLockedFiles.load();
        if (locked && locked->ExclLocked()) locked->ReleaseAll(*this);
        RulePrefOrderId.store(0);
    }
}

void TDmRule::ApplyThreadPriority()
{
    const int priority = DmRuleOptions->Priority();
    SourceThread.SetPriority(priority);
    DestinationThread.SetPriority(priority);
}

void TDmRule::RunAfterCycle(std::function<void()> work)
{
    bool first = false;
    {
        std::lock_guard lock(FAfterCycleLock);
        FAfterCycle.push_back(std::move(work));
        // The mark is set under the same lock as the push. The first caller reads false and starts
        // the wait; a second one reads true and only adds its work, so there is one wait however
        // many calls come in.
        first = !FAfterCyclePending.exchange(true);
    }
    // Otherwise a wait for the cycle's end is already on its way.
    if (first) RunAfterCycleWork();
}

void TDmRule::RunAfterCycleWork()
{
    if (ThreadsRunning()) {
        // The cycle ends in its own time; look again without holding the
        // main thread, whose timers keep running.
        QTimer::singleShot(50, this, [this] { RunAfterCycleWork(); });
        return;
    }
    // Pending until the last work ran: no cycle starts in between, and work
    // queued by work runs in this round.
    for (;;) {
        // The batch is swapped out and run without the lock, so work may call RunAfterCycle itself
        // without a deadlock; what it adds is taken in the next turn of the loop.
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(FAfterCycleLock);
            due.swap(FAfterCycle);
            if (due.empty()) {
                // Cleared under the lock that showed the list empty. Otherwise work added in
                // between would see the mark still set, start no wait and be left behind.
                FAfterCyclePending.store(false);
                return;
            }
        }
        // Lets AfterCyclePending answer false to the work itself, while StartSourceThread goes on
        // refusing because FAfterCyclePending is still set.
        FInAfterCycle.store(true);
        for (auto& work : due) {
            // A failing work item must not end the loop: the rest would be lost and the pending
            // mark would stay set, blocking later source starts.
            try {
                work();
            } catch (...) {
            }
        }
        FInAfterCycle.store(false);
    }
}

bool TDmRule::StartSourceThread()
{
    // On other threads the copies from the last sync or state change are used as they are.
    if (OnMainThread()) SyncStateFromOptions();
    if (FDestroying.load() || Editing() || !RuleInitialised.load() || !FActive.load() || FHold.load() ||
        FAfterCyclePending.load() || SourceThread.Running())
        return false;
    // Last, as it may take the run lock.
    if (!RuleEnv().CycleAllowed()) return false;
    // Tested first so that a rule without change notification posts nothing. The slot is looked up
    // again inside the work, as the module may be gone by the time the main thread gets to it.
    if (SlotAs<IRuleChangeNotify>(QStringLiteral("DmChangeNotify")))
        RunOnMainThread([this] {
            if (auto* n = SlotAs<IRuleChangeNotify>(QStringLiteral("DmChangeNotify"))) n->ChangeServed();
        });
    ApplyThreadPriority();
    const bool started =
        SourceThread.Execute([this] { SourceThreadExecute(); }, [this] { SourceThreadFinishAll(); },
                             [this](const QString& m, const QString& c) { SourceThreadException(m, c); });
    if (started) UpdateLogging(0, 10, QStringLiteral("[SRCTHREAD]"), QStringLiteral("Start Source Thread"));
    return started;
}

bool TDmRule::StartDestinationThread()
{
    if (OnMainThread()) SyncStateFromOptions();
    // Unlike the source start, this tests neither waiting after-cycle work nor the host's gate, so
    // a source cycle already under way can still get its files delivered.
    if (FDestroying.load() || Editing() || !RuleInitialised.load() || !FActive.load() || FHold.load() ||
        DestinationThread.Running())
        return false;
    ApplyThreadPriority();
    const bool started = DestinationThread.Execute(
        [this] { DestinationThreadExecute(); }, [this] { DestinationThreadFinishAll(); },
        [this](const QString& m, const QString& c) { DestinationThreadException(m, c); });
    if (started)
        UpdateLogging(0, 10, QStringLiteral("[DSTTHREAD]"), QStringLiteral("Start Destination Thread"));
    return started;
}

void TDmRule::RuleInfoStartDSTThread()
{
    // A sorted hand-over neither asks for a pass per file nor counts or waits here.
    if (DmRuleOptions->RuleInfoSort() != 0) return;
    // Set before the start or wake, so the thread finds the request when it looks. A refused start
    // usually means that the thread is running already, hence the wake.
    ReqDestinationThread.store(true);
    if (!StartDestinationThread()) DestinationThread.Wake();
    const int limit = FHandOverLimit.load();
    // The count includes this file: with a limit of 2000, the 2000th pending file passes and the
    // 2001st waits. With a limit of 0 files are still counted but the source does not wait.
    if (FHandOverPending.fetch_add(1) + 1 > limit && limit > 0) WaitForHandOverRoom();
}

int TDmRule::GetRuleFileInfoId(const QString& pathAndName, TStringList& lockedList)
{
    // The returned index holds only while the caller keeps the list locked. A new record belongs
    // to the list, which was set to own its objects.
    const int index = lockedList.IndexOf(pathAndName);
    if (index >= 0 && lockedList.Objects(index)) {
        UpdateLogging(0, 1, QStringLiteral("[SRCTHREAD]"),
                      QStringLiteral("Updating RuleFileInfo: ") + pathAndName);
        return index;
    }
    // An entry that lost its record is never reused: the destination thread
    // removes it at the end of its pass.
    return lockedList.AddObject(pathAndName, new TRuleFileInfo);
}

bool TDmRule::CheckRuleIdRunning(const QString& ruleIds) const
{
    const QStringList items = ruleIds.split(QLatin1Char(';'));
    const auto rules = TRuleList::Global().Snapshot();
    // In "12; abc; -1; 7" only 12 and 7 are looked up: blanks, non-numbers and -1 are skipped. The
    // match is on the text, so "07" does not find a rule listed as "7".
    for (const QString& raw : items) {
        const QString item = raw.trimmed();
        if (item.isEmpty()) continue;
        bool ok = false;
        const int id = item.toInt(&ok);
        if (!ok || id == -1) continue;
        for (const auto& entry : rules)
            if (entry.first.compare(item, Qt::CaseInsensitive) == 0 && entry.second->SourceThread.Running())
                return true;
    }
    return false;
}

void TDmRule::SetScanTimerEnabled(bool enabled)
{
    const int interval = DmRuleOptions->ScanTime();
    RunOnMainThread([this, enabled, interval] {
        tmrMRScan->stop();
        if (enabled) {
            // A scan time of 0 or less becomes 1 ms, since a QTimer with interval 0 fires on every
            // pass of the event loop.
            tmrMRScan->setInterval(interval > 0 ? interval : 1);
            tmrMRScan->start();
        }
    });
}

void TDmRule::tmrMRScanTimer()
{
    // The option is tested at each tick, so a change takes effect even while the timer runs. A
    // tick during a running cycle does nothing, as the start is refused.
    if (DmRuleOptions->ScanTimeFunction() == 1) StartSourceThread();
}

void TDmRule::MRScheduledEventsStartEvent()
{
    if (DmRuleOptions->UseScheduledEvents()) StartSourceThread();
}

TRuleCycleCounts TDmRule::LastCycleCounts() const
{
    // Copied as a whole under the lock, so the counts and sizes come from the same cycle.
    std::lock_guard lock(FCountsLock);
    return FLastCounts;
}

// ---------------------------------------------------------------- logging

void TDmRule::SetExtraLogger(IRuleLogger* logger)
{
    FExtraLogger.store(logger);
}

QString TThreadSafeString::Value() const
{
    std::lock_guard lock(FLock);
    // The first read after SetFileValue completes the text and keeps it; later reads return it
    // unchanged. Head "a.txt" and size 1234 give "a.txt, Size 1234, UTC Time " and the time.
    if (FPending) {
        const QLocale locale = QLocale::system();
        FValue += QStringLiteral(", Size ") + QString::number(FFileSize) + QStringLiteral(", UTC Time ") +
                  locale.toString(FFileTime, locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
                                                 locale.timeFormat(QLocale::LongFormat));
        FPending = false;
    }
    return FValue;
}

namespace {
QString WithProgress(const QString& info, const QString& progress)
{
    // The progress first: a long path must not push it out of a narrow field.
    if (progress.isEmpty()) return info;
    // Progress "45%" and info "C:\a.txt" give "45% | C:\a.txt"; with no info the progress stands
    // alone.
    return info.isEmpty() ? progress : progress + QStringLiteral(" | ") + info;
}
}  // namespace

QString TDmRule::SourceInfoLine() const
{
    return WithProgress(SourceInfo.Value(), SourceRuleProgress.Text());
}

QString TDmRule::DestinationInfoLine() const
{
    QString progress = DestinationRuleProgress.Text();
    // The bytes of the transfer under way are passed in so that the total can count them; without
    // one, 0 is passed. The line then reads progress, "; ", total, " | " and the info.
    const QString total = DestinationRun.Text(progress.isEmpty() ? 0 : DestinationRuleProgress.DoneBytes());
    if (!total.isEmpty()) progress = progress.isEmpty() ? total : progress + QStringLiteral("; ") + total;
    return WithProgress(DestinationInfo.Value(), progress);
}

namespace {
// Slot names of the rule's three loggers, looked up for every log line.
const QString& HotLoggerSlot()
{
    // Built once, so looking up a logger creates no new string per line.
    static const QString name = QStringLiteral("HotLogger");
    return name;
}
const QString& RunTimeLoggerSlot()
{
    static const QString name = QStringLiteral("RunTimeLogger");
    return name;
}
const QString& DatabaseLoggerSlot()
{
    static const QString name = QStringLiteral("DatabaseLogger");
    return name;
}
}  // namespace

bool TDmRule::IsLogging(int level) const
{
    // The debug trace takes every line, whatever the loggers' levels.
    if (FExtraLogger.load() || (DmRuleOptions && DmRuleOptions->UseDebug())) return true;
    // Held over all three lookups so that no logger is freed between finding it and reading its
    // level. A logger at level 2 takes lines of level 1 and 2, but not 10.
    std::lock_guard lock(FSlotLock);
    if (auto* log = qobject_cast<THotLogger*>(Slot(HotLoggerSlot()));
        log && log->Logging() && log->Level() >= level)
        return true;
    if (auto* log = qobject_cast<TRunTimeLogger*>(Slot(RunTimeLoggerSlot())); log && log->Level() >= level)
        return true;
    if (auto* log = qobject_cast<TDatabaseLogger*>(Slot(DatabaseLoggerSlot()));
        log && log->Logging() && log->Level() >= level)
        return true;
    return false;
}

void TDmRule::UpdateLogging(int options, int level, const QString& tag, const QString& text)
{
    try {
        // The slot lock keeps the loggers alive for the call; they are freed
        // only on the main thread after the rule's threads have ended.
        std::lock_guard lock(FSlotLock);
        // Holds bare pointers to the loggers and to members of this rule, so it must not outlive
        // the lock.
        TLogTargets targets;
        targets.HotLogger = qobject_cast<THotLogger*>(Slot(HotLoggerSlot()));
        targets.RunTimeLogger = qobject_cast<TRunTimeLogger*>(Slot(RunTimeLoggerSlot()));
        targets.DatabaseLogger = qobject_cast<TDatabaseLogger*>(Slot(DatabaseLoggerSlot()));
        targets.RunTimeLoggerUpd = &RunTimeLoggerUpd;
        targets.DisplayName = DmRuleOptions->DisplayName();
        targets.RuleID = RuleID;
        targets.HostName = RuleEnv().HostName;
        targets.UseDebug = DmRuleOptions->UseDebug();
        targets.DebugLine = &DebugLog;
        if (targets.UseDebug || targets.HotLogger || targets.RunTimeLogger || targets.DatabaseLogger)
            HubUpdateLogging(targets, options, level, tag, text);
    } catch (...) {
        // Logging never raises.
    }
    // Called after the slot lock is released, so a slow host view does not hold up slot access. It
    // gets lines of every level, even when the rule has no logger of its own.
    if (IRuleLogger* extra = FExtraLogger.load()) {
        QString line = text;
        // The pair goes first, so "a\r\nb" becomes "a b"; replacing single characters first would
        // leave two spaces. The other loggers get the text with its line breaks.
        line.replace(QLatin1String("\r\n"), QLatin1String(" "));
        line.replace(QLatin1Char('\r'), QLatin1Char(' '));
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        try {
            extra->RuleLog(options, level, tag, line);
        } catch (...) {
        }
    }
}
