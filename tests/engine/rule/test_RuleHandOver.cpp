// Back-pressure of the hand-over list: a source that scans faster than the
// destination thread delivers waits instead of queueing the whole tree.

#include "UnitTypesRuleOptions.h"
#include "support_RuleTest.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr int kLimit = 20;
constexpr int kFiles = 3 * kLimit;

// Entries that still hold a record waiting for delivery.
int WaitingRecords(TDmRule& rule)
{
    TLockedList list(rule.RuleSrcFiles);
    int n = 0;
    for (int i = 0; i < list->Count(); ++i) {
        auto* info = dynamic_cast<TRuleFileInfo*>(list->Objects(i));
        if (info && info->FileStatus == TRuleFileInfo::StatusTodo) ++n;
    }
    return n;
}

// A rule with kFiles files, a limit of kLimit and a destination that holds
// the first file until released; the largest list seen from both threads.
struct THandOverRig {
    explicit THandOverRig(int sortOrder = 0) : T(1, sortOrder)
    {
        T.Rule->SetHandOverLimit(kLimit);
        for (int i = 0; i < kFiles; ++i)
            T.Source->Files.push_back({QString("f%1").arg(i, 3, 10, QChar('0')), QByteArray(8, 'x'), {}});
        T.Destination->BlockName = "f000";
        T.Source->AfterRegister = [this](TDmRule& rule, int) { Sample(rule); };
        T.Destination->OnDeliver = [this](TDmRule& rule, const TDeliveryRequest&) { Sample(rule); };
    }
    void Sample(TDmRule& rule)
    {
        const int records = WaitingRecords(rule);
        const int entries = rule.RuleSrcFiles.Count();
        std::lock_guard lock(Lock);
        MaxRecords = std::max(MaxRecords, records);
        MaxEntries = std::max(MaxEntries, entries);
    }
    // The source holds kLimit + 1 files and is waiting for room.
    bool SourceParked() { return T.Destination->Blocked.load() && WaitingRecords(*T.Rule) > kLimit; }

    TTestRule T;
    std::mutex Lock;
    int MaxRecords = 0;
    int MaxEntries = 0;
};

}  // namespace

TEST(RuleHandOver, SlowDestinationKeepsTheListSmallAndEveryFileIsDelivered)
{
    THandOverRig rig;
    ASSERT_TRUE(rig.T.Rule->StartSourceThread());
    ASSERT_TRUE(WaitFor([&] { return rig.SourceParked(); }));
    rig.T.Destination->Release();
    ASSERT_TRUE(rig.T.Rule->SourceThread.WaitFor(std::chrono::seconds(60)));

    EXPECT_EQ(rig.T.Destination->Delivered().size(), kFiles);
    const TRuleCycleCounts c = rig.T.Rule->LastCycleCounts();
    EXPECT_EQ(c.Done, kFiles);
    EXPECT_EQ(c.Todo + c.Redo + c.None, 0);
    // One file over the limit starts the wait; finished entries are dropped
    // at the end of each pass, so the list itself stays near twice that.
    EXPECT_LE(rig.MaxRecords, kLimit + 1);
    EXPECT_LE(rig.MaxEntries, 2 * (kLimit + 1));
    EXPECT_EQ(rig.T.Rule->RuleSrcFiles.Count(), 0);
}

TEST(RuleHandOver, StopWhileTheSourceWaitsEndsTheCycle)
{
    THandOverRig rig;
    ASSERT_TRUE(rig.T.Rule->StartSourceThread());
    ASSERT_TRUE(WaitFor([&] { return rig.SourceParked(); }));
    // Only the source is told to stop; it ends the destination itself.
    rig.T.Rule->SourceThread.Terminate();
    ASSERT_TRUE(rig.T.Rule->SourceThread.WaitFor(std::chrono::seconds(60)));
    EXPECT_FALSE(rig.T.Rule->DestinationThread.Running());

    const TRuleCycleCounts c = rig.T.Rule->LastCycleCounts();
    EXPECT_EQ(c.Redo, 1);  // the interrupted delivery
    EXPECT_EQ(c.Todo, kLimit);
    // Nothing past the wait was registered.
    EXPECT_EQ(rig.T.Rule->RuleSrcFiles.Count(), kLimit);
}

TEST(RuleHandOver, DestinationThreadThatEndsOrIsRefusedNeverHoldsTheSource)
{
    struct TCase {
        const char* Name;
        bool RefuseRestart;
        int Delivered, Todo;
    };
    const TCase cases[] = {
        // The next registration starts a new destination run.
        {"restarted", false, kFiles - 1, 0},
        // No destination run at all: the source lists everything.
        {"refused", true, 0, kFiles - 1},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        THandOverRig rig;
        ASSERT_TRUE(rig.T.Rule->StartSourceThread());
        ASSERT_TRUE(WaitFor([&] { return rig.SourceParked(); }));
        if (tc.RefuseRestart) rig.T.Rule->RuleInitialised = false;
        rig.T.Rule->DestinationThread.Terminate();
        ASSERT_TRUE(rig.T.Rule->SourceThread.WaitFor(std::chrono::seconds(60)));

        EXPECT_EQ(rig.T.Destination->Delivered().size(), tc.Delivered);
        const TRuleCycleCounts c = rig.T.Rule->LastCycleCounts();
        EXPECT_EQ(c.Redo, 1);
        EXPECT_EQ(c.Todo, tc.Todo);
        EXPECT_EQ(c.Done, tc.Delivered);
    }
}

TEST(RuleHandOver, SortedRuleSeesEveryFileBeforeDelivering)
{
    THandOverRig rig(1);
    rig.T.Destination->BlockName.clear();
    ASSERT_TRUE(rig.T.RunCycle());
    EXPECT_EQ(rig.T.Destination->Delivered().size(), kFiles);
    // The whole listing waited in the list: no limit applies.
    EXPECT_EQ(rig.MaxRecords, kFiles);
}
