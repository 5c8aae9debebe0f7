// Events that reach other rules: the trigger (with its wait) and the
// scan-timer reset, on the rule threads as the engine calls them.

#include "RuleList.h"
#include "UnitTypesRuleOptions.h"
#include "support_DmEvent.h"

#include <gtest/gtest.h>

#include <QTimer>

namespace {

// A run on one of the rule's threads that lasts until the thread is told to stop.
void HoldThread(TRuleThread& thread, std::atomic<bool>* release = nullptr)
{
    thread.Execute(
        [&thread, release] {
            while (!thread.Terminated() && !(release && release->load()))
                thread.Sleep(std::chrono::milliseconds(20));
        },
        [] {}, [](const QString&, const QString&) {});
}

std::unique_ptr<TDmEvent> TriggerEvent(TDmRule& rule, int target, bool wait)
{
    auto e = std::make_unique<TDmEvent>(&rule);
    e->SetUseRuleTrigger(true);
    e->SetRuleTriggerId(target);
    e->SetRuleTriggerWait(wait);
    return e;
}

class DmEventRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        A.AddToList();
        B.AddToList();
    }
    TEventRule A{1};
    TEventRule B{2};
};

// No target, an unknown one, or the rule itself: nothing is started.
TEST_F(DmEventRules, TriggerIdsThatNameNoOtherRuleStartNothing)
{
    struct TRow {
        int Id;
        const char* Line;  // expected line, or none
    } rows[] = {{0, nullptr}, {99, nullptr}, {1, " Trigger RuleId 1 refused: it is this rule"}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Id);
        auto e = TriggerEvent(*A, row.Id, true);
        HoldThread(A->DestinationThread);  // the own rule is running while it waits
        Fire(*e, *A, true, 1);
        A->DestinationThread.StopAndJoin();
        if (row.Line) EXPECT_EQ(A.Log.Count(QString::fromLatin1(row.Line)), 1);
        EXPECT_EQ(A.Log.Count(QStringLiteral(" Trigger RuleId %1").arg(row.Id)), row.Line ? 1 : 0);
        EXPECT_EQ(A.Log.Count(QStringLiteral("waiting")), 0);
    }
}

// A ready target is started by the trigger.
TEST_F(DmEventRules, TriggerStartsTheTargetsCycle)
{
    TTempDir dir;
    RuleEnv().TempFolder = dir.File(QStringLiteral("tmp"));
    TSourceProcedures procedures;
    std::atomic<int> runs{0};
    procedures.Register(QStringLiteral("[WIN]"), [&runs](TDmRule&) { runs.fetch_add(1); });
    B->SetSourceProcedures(&procedures);
    B->DmRuleOptions->SetSource(QStringLiteral("[WIN]") + dir.Path() + QStringLiteral("/"));
    B->DmRuleOptions->SetActive(true);
    B->SyncStateFromOptions();
    B->RuleInitialised = true;
    auto e = TriggerEvent(*A, 2, false);
    Fire(*e, *A, true, 1);
    EXPECT_EQ(A.Log.Count(QStringLiteral(" Trigger RuleId 2")), 1);
    ASSERT_TRUE(WaitFor([&] { return runs.load() == 1; }));
    B->SourceThread.WaitFor(std::chrono::seconds(30));
}

// The wait for a running target ends when either thread of the waiting rule
// is told to stop; then the target is not started.
TEST_F(DmEventRules, TriggerWaitEndsWhenTheCallerIsStopped)
{
    std::atomic<bool> release{false};
    HoldThread(B->SourceThread, &release);
    HoldThread(A->SourceThread);
    auto e = TriggerEvent(*A, 2, true);
    std::atomic<bool> done{false};
    A->DestinationThread.Execute(
        [&] {
            Fire(*e, *A, true, 1);
            done = true;
        },
        [] {}, [](const QString&, const QString&) {});
    ASSERT_TRUE(WaitFor([&] { return A.Log.Has(QStringLiteral(" RuleId 2 still running, waiting..")); }));
    A->SourceThread.Terminate();  // the rule is held: its source thread is told to stop
    const bool ended = WaitFor([&] { return done.load(); }, std::chrono::seconds(30));
    release = true;
    A->DestinationThread.WaitFor(std::chrono::seconds(60));
    EXPECT_TRUE(ended);
    EXPECT_EQ(A.Log.Count(QStringLiteral(" Trigger RuleId 2")), 0);
}

// Two rules that trigger each other with a wait do not wait for each other
// for ever: the second sees the first waits for it and goes on.
TEST_F(DmEventRules, RulesWaitingForEachOtherDoNotHang)
{
    auto ea = TriggerEvent(*A, 2, true);
    auto eb = TriggerEvent(*B, 1, true);
    std::atomic<int> done{0};
    B->SourceThread.Execute(
        [&] {
            while (!A.Log.Has(QStringLiteral(" RuleId 2 still running, waiting..")) &&
                   !B->SourceThread.Terminated())
                B->SourceThread.Sleep(std::chrono::milliseconds(10));
            Fire(*eb, *B, true, 1);
            done.fetch_add(1);
        },
        [] {}, [](const QString&, const QString&) {});
    A->SourceThread.Execute(
        [&] {
            Fire(*ea, *A, true, 1);
            done.fetch_add(1);
        },
        [] {}, [](const QString&, const QString&) {});
    const bool ended = WaitFor([&] { return done.load() == 2; }, std::chrono::seconds(30));
    A->SourceThread.StopAndJoin();
    B->SourceThread.StopAndJoin();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(B.Log.Has(QStringLiteral(" RuleId 1 waits for this rule, not waiting")));
    EXPECT_EQ(B.Log.Count(QStringLiteral(" Trigger RuleId 1")), 1);
    EXPECT_EQ(A.Log.Count(QStringLiteral(" Trigger RuleId 2")), 1);
}

// A target that leaves the rule list while it is waited for: the wait ends
// with it, the start is refused, nothing breaks.
TEST_F(DmEventRules, TargetRemovedWhileWaitedFor)
{
    auto* gone = new TDmRule(5);
    ASSERT_TRUE(TRuleList::Global().Add(gone));
    HoldThread(gone->SourceThread);
    auto e = TriggerEvent(*A, 5, true);
    std::atomic<bool> done{false};
    A->SourceThread.Execute(
        [&] {
            Fire(*e, *A, true, 1);
            done = true;
        },
        [] {}, [](const QString&, const QString&) {});
    ASSERT_TRUE(WaitFor([&] { return A.Log.Has(QStringLiteral(" RuleId 5 still running, waiting..")); }));
    EXPECT_TRUE(TRuleList::Global().Remove(QStringLiteral("5")));
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(30)));
    A->SourceThread.StopAndJoin();
    EXPECT_EQ(A.Log.Count(QStringLiteral(" Trigger RuleId 5")), 1);
    EXPECT_FALSE(TRuleList::Global().Find(QStringLiteral("5")));
}

// The reset restarts another rule's running scan timer on the main thread,
// which owns it, and says so there; a stopped timer is reported.
TEST_F(DmEventRules, ResetRestartsTheTargetsTimerOnTheMainThread)
{
    B->DmRuleOptions->SetScanTime(600000);
    TDmEvent e(&*A);
    e.SetUseResetRuleScanTimer(true);
    e.SetResetRuleScanTimerId(2);
    auto fireOnRuleThread = [&] {
        A->SourceThread.Execute([&] { Fire(e, *A, true, 1); }, [] {}, [](const QString&, const QString&) {});
        A->SourceThread.WaitFor(std::chrono::seconds(30));
    };
    fireOnRuleThread();
    ASSERT_TRUE(WaitFor([&] {
        return A.Log.Has(QStringLiteral(" Error Reset Rule Scan Timer of RuleId 2, timer not enabled"));
    }));

    B->SetScanTimerEnabled(true);
    ASSERT_TRUE(B->tmrMRScan->isActive());
    fireOnRuleThread();
    ASSERT_TRUE(
        WaitFor([&] { return A.Log.CountExact(QStringLiteral(" Reset Rule Scan Timer of RuleId 2")) == 1; }));
    EXPECT_TRUE(B->tmrMRScan->isActive());
    for (const TLogLine& l : A.Log.Lines())
        if (l.Text.contains(QStringLiteral("Reset Rule Scan Timer")))
            EXPECT_TRUE(l.MainThread) << l.Text.toStdString();
}

}  // namespace
