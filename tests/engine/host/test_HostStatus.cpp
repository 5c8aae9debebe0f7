// The status pass both hosts run: a rule not initialised keeps its code and
// the rules after it still get theirs (the service's IPC reads these codes).

#include "HostRules.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>

TEST(HostStatus, ARuleNotInitialisedDoesNotFreezeTheRulesAfterIt)
{
    for (int id : {1, 2, 3}) {
        auto* r = new TDmRule(id);
        r->DmRuleOptions->SetActive(id != 3);
        r->RuleInitialised.store(id != 2);
        ASSERT_TRUE(TRuleList::Global().Add(r));
    }
    QStringList seen;
    HostUpdateRuleStatus(true, [&](const QString& id, TDmRule&, bool initialised) {
        seen << id + (initialised ? "" : "!");
    });
    EXPECT_EQ(seen, QStringList({"1", "2!", "3"}));
    EXPECT_EQ(TRuleList::Global().Find("1")->RuleStatus.load(), 10) << "copy, scanning";
    EXPECT_EQ(TRuleList::Global().Find("2")->RuleStatus.load(), 0) << "keeps its code";
    EXPECT_EQ(TRuleList::Global().Find("3")->RuleStatus.load(), 11) << "inactive copy";
    HostUpdateRuleStatus(false);
    EXPECT_EQ(TRuleList::Global().Find("1")->RuleStatus.load(), 1);
    TRuleList::Global().Clear();
}
