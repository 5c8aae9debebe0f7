// The status pass both hosts run: a rule not initialised keeps its code and
// the rules after it still get theirs (the service's IPC reads these codes).

#include "HostRules.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

TEST(HostStatus, ARuleNotInitialisedDoesNotFreezeTheRulesAfterIt)
{
    // Rule 1 is active and initialised, rule 2 is active but not initialised, and rule 3 is
    // initialised but inactive. The uninitialised one sits in the middle so that a pass stopping
    // there would miss rule 3.
    for (int id : {1, 2, 3}) {
        auto* r = new TDmRule(id);
        r->DmRuleOptions->SetActive(id != 3);
        r->RuleInitialised.store(id != 2);
        ASSERT_TRUE(TRuleList::Global().Add(r));
    }
    QStringList seen;
    // The callback also runs for the uninitialised rule, with false as its last argument, which
    // gives "2!" in the list.
    HostUpdateRuleStatus(true, [&](const QString& id, TDmRule&, bool initialised) {
        seen << id + (initialised ? "" : "!");
    });
    EXPECT_EQ(seen, QStringList({"1", "2!", "3"}));
    EXPECT_EQ(TRuleList::Global().Find("1")->RuleStatus.load(), 10) << "copy, scanning";
    EXPECT_EQ(TRuleList::Global().Find("2")->RuleStatus.load(), 0) << "keeps its code";
    EXPECT_EQ(TRuleList::Global().Find("3")->RuleStatus.load(), 11) << "inactive copy";
    HostUpdateRuleStatus(false);
    EXPECT_EQ(TRuleList::Global().Find("1")->RuleStatus.load(), 1);
    // The list is global to the process, and the next test adds a rule with id 1 again.
    TRuleList::Global().Clear();
}

// A pass that finds nothing changed reads no rule; each input of the code,
// changed after the codes settled, must still be seen by the very next pass.
TEST(HostStatus, EveryChangedInputIsSeenByTheNextPass)
{
    struct TCase {
        const char* Input;
        std::function<void(TDmRule&)> Change;
        bool Scanning;  // of the pass after the change
        int Code;       // after it
    };
    std::atomic<bool> release{false};
    // Keeps the source thread running until release is set. The flag is reset first, and the work
    // looks at nothing else, so a request to terminate does not end it and the state in between
    // can be observed.
    auto block = [&](TDmRule& r) {
        release.store(false);
        ASSERT_TRUE(r.SourceThread.Execute([&] {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }, {}, {}));
    };
    // Each case starts from an active, initialised rule with code 10 and changes one thing. The
    // last one changes no input but overwrites the code itself, which the pass must put back to
    // 10.
    const TCase cases[] = {
        {"Active", [](TDmRule& r) { r.DmRuleOptions->SetActive(false); }, true, 11},
        {"DestRuleFunction", [](TDmRule& r) { r.DmRuleOptions->SetDestRuleFunction(0); }, true, 3},
        {"HoldState", [](TDmRule& r) { r.DmRuleOptions->SetHoldState(true); }, true, 6},
        {"RuleError", [](TDmRule& r) { r.RuleError.store(true); }, true, 7},
        {"scanning", [](TDmRule&) {}, false, 1},
        {"source thread running (then told to end, then ended)", block, true, 5},
        {"a code written elsewhere", [](TDmRule& r) { r.RuleStatus.store(2); }, true, 10},
    };
    for (const TCase& c : cases) {
        auto* r = new TDmRule(1);
        r->DmRuleOptions->SetActive(true);
        r->RuleInitialised.store(true);
        ASSERT_TRUE(TRuleList::Global().Add(r));
        // The first pass sets the code and the second finds nothing changed, so the change below
        // meets a settled state.
        HostUpdateRuleStatus(true);
        HostUpdateRuleStatus(true);
        ASSERT_EQ(r->RuleStatus.load(), 10) << c.Input;
        c.Change(*r);
        HostUpdateRuleStatus(c.Scanning);
        EXPECT_EQ(r->RuleStatus.load(), c.Code) << c.Input;
        // Entered by the blocking case alone: its code goes from 5 while running to 4 once told to
        // end, then back to 10 after the thread has finished.
        if (r->SourceThread.Running()) {
            r->SourceThread.Terminate();
            HostUpdateRuleStatus(true);
            EXPECT_EQ(r->RuleStatus.load(), 4) << c.Input << ": running, told to end";
            release.store(true);
            ASSERT_TRUE(r->SourceThread.WaitFor(std::chrono::seconds(30)));
            HostUpdateRuleStatus(true);
            EXPECT_EQ(r->RuleStatus.load(), 10) << c.Input << ": ended";
        }
        TRuleList::Global().Clear();
    }

    // Made ready, and joining the list, after a pass.
    auto* late = new TDmRule(2);
    late->DmRuleOptions->SetActive(true);
    // Runs before the rule joins, so the next pass has to notice the new member by itself.
    HostUpdateRuleStatus(true);
    ASSERT_TRUE(TRuleList::Global().Add(late));
    HostUpdateRuleStatus(true);
    EXPECT_EQ(late->RuleStatus.load(), 0) << "not initialised: keeps its code";
    late->RuleInitialised.store(true);
    HostUpdateRuleStatus(true);
    EXPECT_EQ(late->RuleStatus.load(), 10) << "initialised";
    auto* added = new TDmRule(3);
    added->DmRuleOptions->SetActive(true);
    // Ready before it joins, unlike the rule above, so joining the list is the one change the next
    // pass can react to.
    added->RuleInitialised.store(true);
    HostUpdateRuleStatus(true);
    ASSERT_TRUE(TRuleList::Global().Add(added));
    HostUpdateRuleStatus(true);
    EXPECT_EQ(added->RuleStatus.load(), 10) << "added ready";
    TRuleList::Global().Clear();
}
