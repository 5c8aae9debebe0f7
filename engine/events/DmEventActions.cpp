// The actions that reach beyond the module: the popup (main thread), other
// rules (trigger, scan-timer reset) and the sound.

#include "DmEvent.h"
#include "DmEventCall.h"
#include "ProcessStop.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "RulePopup.h"
#include "SoundPlayer.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <map>
#include <set>

namespace {
const QString kTag = QStringLiteral("[EVENTS]");
constexpr auto kPopupWait = std::chrono::seconds(5);
constexpr auto kTriggerPass = std::chrono::milliseconds(1000);

bool OnRuleThread(TDmRule& rule)
{
    // Without an application object no event loop would deliver a queued call, so the work then
    // counts as being on the right thread and runs directly.
    return !QCoreApplication::instance() || QThread::currentThread() == rule.thread();
}

// Work for the thread that owns the rule's timer and popup; at once when
// called there.
void RunOnRuleThread(TDmRule& rule, std::function<void()> work)
{
    // The queued branch returns before the work has run, so the work must own whatever it
    // captures. Qt drops the queued call if the rule object is destroyed first.
    if (OnRuleThread(rule))
        work();
    else
        QMetaObject::invokeMethod(&rule, std::move(work), Qt::QueuedConnection);
}

// Who waits for whom (rule ids): a trigger does not wait for a rule that
// waits, directly or through others, for its own rule.
std::mutex gWaitLock;
// Pairs of waiting rule and awaited rule. A multiset, because both threads of a rule may wait for
// the same target at once, and each removes just its own entry.
std::multiset<std::pair<int, int>> gWaits;

// Follows the waits from one rule to the next; the caller must hold gWaitLock. With 2 waiting for
// 3 and 3 waiting for 1, WaitsFor(2, 1) visits 2, 3, 1 and returns true.
bool WaitsFor(int from, int target)
{
    std::set<int> seen;
    std::vector<int> todo{from};
    while (!todo.empty()) {
        const int r = todo.back();
        todo.pop_back();
        if (r == target) return true;
        // A rule already visited is skipped, so a ring of waits cannot loop forever.
        if (!seen.insert(r).second) continue;
        // Pairs sort by their first number, so the smallest possible second number finds the first
        // wait of r, and the loop ends where another rule's waits begin.
        for (auto it = gWaits.lower_bound({r, INT_MIN}); it != gWaits.end() && it->first == r; ++it)
            todo.push_back(it->second);
    }
    return false;
}
}  // namespace

// ------------------------------------------------------------------ caller stop

struct TEventCallerStop::TState {
    std::mutex Lock;
    std::condition_variable Cond;
    bool Stop = false;
    TProcessStop Process;
    void Fire()
    {
        {
            // The lock covers only the flag. It is released before the process is stopped and
            // waiters are woken, so they can take it at once.
            std::lock_guard g(Lock);
            Stop = true;
        }
        Process.Stop();
        Cond.notify_all();
    }
};

TEventCallerStop::TEventCallerStop(TDmRule& rule) : FRule(rule), FState(std::make_shared<TState>())
{
    // The hooks hold the state weakly: one that fires after the state is gone does nothing.
    std::weak_ptr<TState> weak = FState;
    auto hook = [weak] {
        if (auto s = weak.lock()) s->Fire();
    };
    // Both threads are hooked because either may be the one running the event.
    FSourceHook = rule.SourceThread.AddCancelHook(hook);
    FDestinationHook = rule.DestinationThread.AddCancelHook(hook);
}

TEventCallerStop::~TEventCallerStop()
{
    FRule.SourceThread.RemoveCancelHook(FSourceHook);
    FRule.DestinationThread.RemoveCancelHook(FDestinationHook);
}

bool TEventCallerStop::Stopped() const
{
    {
        std::lock_guard g(FState->Lock);
        if (FState->Stop) return true;
    }
    // A request made before the hooks were in place.
    auto told = [](const TRuleThread& t) { return t.Running() && t.Terminated(); };
    return told(FRule.SourceThread) || told(FRule.DestinationThread);
}

bool TEventCallerStop::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // A fixed deadline on the steady clock: repeated wake-ups do not lengthen the wait, and
    // changes of the system time do not matter.
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(FState->Lock);
    // The condition is evaluated here with the lock held, so it must not call Notify or Stopped,
    // which take the same lock.
    while (!done() && !FState->Stop) {
        // Stopped takes this lock itself, and a std::mutex cannot be locked twice by one thread.
        lock.unlock();
        if (Stopped()) return done();
        lock.lock();
        if (FState->Cond.wait_until(lock, until) == std::cv_status::timeout) break;
    }
    lock.unlock();
    // Asked once more, so work that finished just as the time ran out or a stop came still counts
    // as done.
    return done();
}

void TEventCallerStop::Notify()
{
    {
        std::lock_guard g(FState->Lock);
    }
    FState->Cond.notify_all();
}

std::function<void()> TEventCallerStop::Notifier() const
{
    // Holds the state by shared pointer, so the function can still be called after the stop object
    // itself is gone.
    return [state = FState] {
        {
            std::lock_guard g(state->Lock);
        }
        state->Cond.notify_all();
    };
}

const TProcessStop& TEventCallerStop::ProcessStop() const
{
    // Passes on a stop that was requested before the hooks existed, which Fire never saw.
    if (Stopped()) FState->Process.Stop();
    return FState->Process;
}

// ------------------------------------------------------------------ popup

void TDmEvent::DoPopup(TCall& call)
{
    TDmRule& rule = call.Rule;
    // The service has no desktop to show it on.
    if (RulePersistenceEnv().Service) {
        rule.UpdateLogging(0, 1, kTag, QStringLiteral(" Popup not shown: the service has no desktop"));
        return;
    }
    if (!RulePopupPresenter()) return;
    TRulePopup popup;
    // The macros are expanded in the title only; directory and file name below are shown as they
    // are, even if they look like a macro.
    popup.Title = call.Expand(FPopupInfo + QLatin1Char('\n') + call.Word);
    popup.Text =
        QStringLiteral("Directory: \n") + call.ReadSubPath + QStringLiteral("\nFilename: \n") + call.FileName;
    popup.Error = !call.Success;
    popup.GradientStart = call.Success ? 0x99CCFF : 0xF10C1D;
    popup.GradientEnd = 0xFFFFFF;
    bool closeFirst = false;
    {
        // Testing and setting the flags is one step, so the rule's two threads cannot both claim
        // the screen for an error popup. Closing and showing happen later, outside the lock.
        std::lock_guard lock(rule.MSNPopupLock);
        // An error popup still on screen keeps every later one back.
        if (rule.MSNErrorPopup.load()) return;
        if (rule.MSNPopupActive.load()) {
            rule.MSNPopupActive.store(false);
            closeFirst = true;
        }
        if (popup.Error) rule.MSNErrorPopup.store(true);
    }
    // On the rule's own thread the popup is shown directly. Queuing and waiting here would block
    // the very thread that has to run the job.
    if (OnRuleThread(rule)) {
        if (closeFirst) rule.CloseMSNPopups();
        rule.ShowMyMSNPopup(popup);
        return;
    }
    TEventCallerStop stop(rule);
    // The job may run after the caller gave up waiting: it holds what it needs.
    auto shown = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        &rule,
        [&rule, popup, closeFirst, shown, notify = stop.Notifier()] {
            if (closeFirst) rule.CloseMSNPopups();
            rule.ShowMyMSNPopup(popup);
            // Set before notifying, so that the woken caller finds its condition true.
            shown->store(true);
            notify();
        },
        Qt::QueuedConnection);
    // After a timeout the job stays queued and the popup may still appear later. A stop of the
    // caller ends the wait without a log line.
    if (!stop.WaitFor([&] { return shown->load(); }, kPopupWait) && !stop.Stopped())
        rule.UpdateLogging(0, 1, kTag, QStringLiteral(" Popup not shown within 5 s, going on"));
}

// ------------------------------------------------------------------ other rules

void TDmEvent::DoRuleTrigger(TCall& call)
{
    TDmRule& rule = call.Rule;
    const int id = FRuleTriggerId;
    if (id == 0) return;
    // A rule waiting for its own source thread to end would wait for itself.
    if (id == rule.RuleID) {
        rule.UpdateLogging(0, 1, kTag,
                           QStringLiteral(" Trigger RuleId ") + QString::number(id) +
                               QStringLiteral(" refused: it is this rule"));
        return;
    }
    // Held while it is used: the rule stays alive even if it leaves the list meanwhile.
    const std::shared_ptr<TDmRule> target = TRuleList::Global().Find(QString::number(id));
    if (!target) return;
    if (FRuleTriggerWait && target->SourceThread.Running()) {
        TEventCallerStop stop(rule);
        bool waiting = false;
        {
            // Test and entry share one lock, so two rules that trigger each other cannot both
            // start waiting. If rule 1 has entered {1, 2}, rule 2 finds that 1 waits for 2 and
            // goes on without waiting.
            std::lock_guard g(gWaitLock);
            if (WaitsFor(id, rule.RuleID)) {
                rule.UpdateLogging(0, 1, kTag,
                                   QStringLiteral(" RuleId ") + QString::number(id) +
                                       QStringLiteral(" waits for this rule, not waiting"));
            } else {
                gWaits.insert({rule.RuleID, id});
                waiting = true;
            }
        }
        if (waiting) {
            while (target->SourceThread.Running() && !stop.Stopped()) {
                rule.UpdateLogging(0, 1, kTag,
                                   QStringLiteral(" RuleId ") + QString::number(id) +
                                       QStringLiteral(" still running, waiting.."));
                // The condition is never true, so this is a pause of one second that a stop cuts
                // short. The target is then looked at again.
                stop.WaitFor([] { return false; }, kTriggerPass);
            }
            std::lock_guard g(gWaitLock);
            // Erasing through the iterator removes one entry. Erasing by value would also remove
            // an equal wait of the rule's other thread.
            gWaits.erase(gWaits.find({rule.RuleID, id}));
        }
        // A caller told to stop does not start the other rule any more.
        if (stop.Stopped()) return;
    }
    rule.UpdateLogging(0, 1, kTag, QStringLiteral(" Trigger RuleId ") + QString::number(id));
    target->StartSourceThread();
}

void TDmEvent::DoResetScanTimer(TCall& call)
{
    TDmRule& rule = call.Rule;
    const int id = FResetRuleScanTimerId;
    if (id == 0) return;
    std::shared_ptr<TDmRule> target = TRuleList::Global().Find(QString::number(id));
    if (!target) return;
    // The timer belongs to the main thread: the restart and its line are done there.
    RunOnRuleThread(rule, [&rule, target, id] {
        try {
            QTimer* timer = target->tmrMRScan;
            // Stopping and starting begins a full interval anew. An inactive timer is left off, so
            // a reset never switches scanning on.
            if (timer && timer->isActive()) {
                timer->stop();
                timer->start();
                rule.UpdateLogging(0, 1, kTag,
                                   QStringLiteral(" Reset Rule Scan Timer of RuleId ") + QString::number(id));
            } else {
                rule.UpdateLogging(0, 1, kTag,
                                   QStringLiteral(" Error Reset Rule Scan Timer of RuleId ") +
                                       QString::number(id) + QStringLiteral(", timer not enabled"));
            }
        } catch (...) {
        }
    });
}

// ------------------------------------------------------------------ sound

void TDmEvent::DoSound(TCall& call)
{
    if (FSoundInfo.trimmed().isEmpty()) return;
    TEventCallerStop stop(call.Rule);
    QString error;
    // The stop object outlives the call, so a stop of either rule thread reaches the player
    // through it.
    const TSoundResult result = PlayWaveFile(FSoundInfo, &stop.ProcessStop(), &error);
    // Other results, such as a sound ended by a stop, leave no log line.
    if (result == TSoundResult::Failed || result == TSoundResult::NoFile)
        call.Rule.UpdateLogging(0, 3, kTag, QStringLiteral(" Sound not played: ") + error);
}
