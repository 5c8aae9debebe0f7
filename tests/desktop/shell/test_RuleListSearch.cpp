// Finding rules by the beginning of their display name, and sorting the
// rules by display name or id, on a real configuration database.

#include "AppStorage.h"
#include "Config.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

// Reads the ids from a snapshot of the global rule list rather than from the model, so a test can
// tell the order of the rules themselves from the order of the rows shown.
QStringList GlobalOrder()
{
    QStringList ids;
    for (const auto& e : TRuleList::Global().Snapshot()) ids << e.first;
    return ids;
}

}  // namespace

class RuleListSearch : public ::testing::Test {
protected:
    // Called by the test body instead of SetUp because each test brings its own rules. Source and
    // destination are overwritten with one existing folder, so the rules passed in need only id,
    // name and, where wanted, a group.
    void Start(const std::vector<TStoredRule>& rules)
    {
        QDir().mkpath(box);
        std::vector<TStoredRule> stored = rules;
        for (TStoredRule& r : stored) r.From = r.To = box;
        StoreRules(rig.Data(), stored, 3600000);
        ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
        rig.Main()->show();
        // No timed status pass may run between the steps of a test.
        rig.Main()->tmrStatusUpd->stop();
    }
    void TearDown() override { ASSERT_TRUE(rig.Stop()); }
    QStringList Selected() { return rig.Main()->SelectedRuleIds(); }

    TDesktopRig rig;
    // Initialised from rig.Temp, so it has to stay declared after rig.
    const QString box = rig.Temp.File("box");
};

TEST_F(RuleListSearch, TypingSelectsTheFirstMatchAndTheDownArrowWalksTheOthersAndWraps)
{
    // Shown order: the default group (1, 2, 4), then "Sales" (3, 5).
    Start({{1, "Alpha"}, {2, "abacus"}, {3, "ABBA", "Sales"}, {4, "Beta"}, {5, "zeta ab", "Sales"}});
    ASSERT_EQ(rig.Main()->RuleModel->AllRuleIds(), QStringList({"1", "2", "4", "3", "5"}));
    QLineEdit* find = rig.Main()->edtFindRule;
    // The selection is put behind the expected match: a search going on from "4" would reach "3"
    // (ABBA) first, one from the top finds "2" (abacus).
    rig.Main()->SelectRule("4");
    QTest::keyClicks(find, "aB");
    EXPECT_EQ(Selected(), QStringList({"2"})) << "letter case aside, from the top, not from the selection";
    EXPECT_EQ(rig.Main()->SelectedRuleId(), "2");
    // The zero-based position in the order shown: in 1, 2, 4, 3, 5 rule 2 stands at 1 and rule 3
    // at 3.
    EXPECT_EQ(rig.Main()->FoundItemId(), 1);

    struct Step {
        QString selected;
        int found;
    };
    // "zeta ab" contains "ab" but does not begin with it.
    for (const Step& s : {Step{"3", 3}, Step{"2", 1}, Step{"3", 3}}) {
        // From "2" the key goes to "3", wraps to "2", then reaches "3" again.
        QTest::keyClick(find, Qt::Key_Down);
        EXPECT_EQ(Selected(), QStringList({s.selected}));
        EXPECT_EQ(rig.Main()->FoundItemId(), s.found);
    }
    EXPECT_EQ(find->text(), "aB") << "the down arrow does not reach the text";

    QTest::keyClicks(find, "x");
    EXPECT_TRUE(Selected().isEmpty()) << "no match: nothing selected";
    // 0 is also the position of the first rule, so the empty selection above is what tells "no
    // match" apart.
    EXPECT_EQ(rig.Main()->FoundItemId(), 0);

    // A match in a collapsed group is selected and shown.
    find->clear();
    rig.Main()->CollapseAllGroups(true);
    QTest::keyClicks(find, "zeta");
    EXPECT_EQ(Selected(), QStringList({"5"}));
    EXPECT_TRUE(rig.Main()->lstbxMovingRule->isExpanded(rig.Main()->RuleModel->IndexOfRule("5").parent()));
}

TEST_F(RuleListSearch, SortMovingRulesOrdersTheListAndTheRulesAndStoresTheFlag)
{
    Start({{1, "charlie"}, {2, "Alpha"}, {3, "bravo"}});
    ASSERT_FALSE(rig.Main()->mniSorted->isChecked());
    ASSERT_EQ(GlobalOrder(), QStringList({"1", "2", "3"}));

    rig.Main()->mniSorted->trigger();
    EXPECT_TRUE(rig.Main()->mniSorted->isChecked());
    EXPECT_EQ(rig.Main()->RuleModel->AllRuleIds(), QStringList({"2", "3", "1"}));
    EXPECT_EQ(GlobalOrder(), QStringList({"2", "3", "1"}));
    // A second configuration on the same data reads what was really stored. The defaults given
    // (false here, true at the end) are the opposite of what is expected, so a missing value fails
    // too.
    auto config = OpenDesktopConfig(rig.Data());
    EXPECT_TRUE(config->AppDBStore().ReadBoolean("Quillorex\\Options\\Sorted", false));

    // A rule added while sorted takes its place by name in the global list.
    ASSERT_TRUE(rig.Main()->AddNewRule(true));
    ASSERT_EQ(TRuleList::Global().Find("4")->DisplayName(), "RuleID 4");
    EXPECT_EQ(GlobalOrder(), QStringList({"2", "3", "1", "4"}));

    rig.Main()->mniSorted->trigger();
    EXPECT_FALSE(rig.Main()->mniSorted->isChecked());
    EXPECT_EQ(GlobalOrder(), QStringList({"1", "2", "3", "4"})) << "back to id order";
    // Just the first three rows are compared; the place of the added rule 4 is left open.
    EXPECT_EQ(rig.Main()->RuleModel->AllRuleIds().mid(0, 3), QStringList({"2", "3", "1"}))
        << "the list keeps the order it has";
    EXPECT_FALSE(config->AppDBStore().ReadBoolean("Quillorex\\Options\\Sorted", true));
}
