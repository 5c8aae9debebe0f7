// Enabling and disabling a whole group, and the rule's "Enable Info Status"
// switch in the rule list's popup, on a real configuration database.

#include "AppStorage.h"
#include "Config.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QTimer>
#include <QItemSelectionModel>
#include <QTreeView>

// Three rules are stored, two in one group spelled "Sales" and "sales" and one without a group,
// and the desktop is started on them. The tests set a selection, trigger the main window's actions
// and then compare two views of each rule: the running one in the global list and the one read
// from a configuration opened afresh. Setup ends with nothing selected, and the tests build their
// selection from there. Answers and recorded questions live in the rig and carry over from step to
// step until a test resets them.
class RuleGroupCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(box);
        StoreRules(rig.Data(),
                   {{1, "One", "Sales", box, box}, {2, "Two", "sales", box, box}, {3, "Three", "", box, box}},
                   3600000);
        ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
        rig.Main()->show();
        // Stopped so that none of its ticks falls between the steps of a test.
        rig.Main()->tmrStatusUpd->stop();
        // The first test needs an empty selection to get its "No Moving Rule Selected" message.
        rig.Main()->lstbxMovingRule->clearSelection();
    }
    void TearDown() override { ASSERT_TRUE(rig.Stop()); }
    std::shared_ptr<TDmRule> Rule(const char* id) { return TRuleList::Global().Find(id); }
    bool Active(const char* id) { return Rule(id)->DmRuleOptions->Active(); }
    // A second configuration on the same data shows what was written, not what the running rule
    // holds. A missing value reads as false, so only a true result proves that something is
    // stored.
    bool StoredActive(const char* id)
    {
        auto config = OpenDesktopConfig(rig.Data());
        return config->AppDBStore().ReadBoolean(QStringLiteral("Quillorex\\RuleID%1\\DmRuleOptions\\Active").arg(id),
                                                false);
    }
    // Select without Clear adds the rule to the selection and leaves the current row where it was.
    void Also(const char* id)
    {
        rig.Main()->lstbxMovingRule->selectionModel()->select(rig.Main()->RuleModel->IndexOfRule(id),
                                                               QItemSelectionModel::Select);
    }

    TDesktopRig rig;
    // Must stay declared after rig, because its initial value is taken from it.
    const QString box = rig.Temp.File("box");
};

TEST_F(RuleGroupCommands, DisableAndEnableGroupAskFirstAndActOnEveryRuleOfTheSelectedRulesGroup)
{
    // Nothing selected: the reason, nothing changed.
    rig.Main()->mniDisableGroup->trigger();
    ASSERT_EQ(rig.Questions.Asked, QStringList({"No Moving Rule Selected"}));
    EXPECT_TRUE(Active("1") && Active("2") && Active("3"));

    rig.Main()->SelectRule("2");
    rig.Questions.Asked.clear();
    rig.Main()->mniDisableGroup->trigger();  // No is the default
    // The selected rule spells its group "sales", yet the question shows "Sales", the spelling of
    // the group's heading.
    ASSERT_EQ(rig.Questions.Asked, QStringList({"Are you sure you want to disable all rules in group: \"Sales\""}));
    EXPECT_TRUE(Active("1") && Active("2") && Active("3"));

    // The answer is matched by a part of the question. "in group" occurs in the disable and the
    // enable question alike, so this entry also serves the enable step below.
    rig.Questions.Answers = {{"in group", qbYes}};
    rig.Main()->mniDisableGroup->trigger();
    EXPECT_FALSE(Active("1"));
    EXPECT_FALSE(Active("2"));
    EXPECT_TRUE(Active("3")) << "a rule of another group";
    EXPECT_FALSE(StoredActive("1"));
    EXPECT_FALSE(StoredActive("2"));
    EXPECT_TRUE(StoredActive("3"));

    // The group of the selected (current) rule, not of every selected rule.
    Also("3");
    rig.Questions.Asked.clear();
    rig.Main()->mniEnableGroup->trigger();
    ASSERT_EQ(rig.Questions.Asked, QStringList({"Are you sure you want to enable all rules in group: \"Sales\""}));
    EXPECT_TRUE(Active("1") && Active("2"));
    EXPECT_TRUE(StoredActive("1") && StoredActive("2"));
}

TEST_F(RuleGroupCommands, EnableInfoStatusShowsTheRulesSwitchOnlyForOneInactiveRuleAndStoresIt)
{
    QAction* info = rig.Main()->mniErrorStatusChk;
    rig.Main()->SelectRule("3");
    // The popup's handler is called directly to refresh the action without showing a menu. It has
    // to run again after each change of rule or selection, since the action does not follow by
    // itself.
    rig.Main()->pmnMovingRulePopup();
    EXPECT_TRUE(info->isChecked()) << "a new rule checks for errors";
    EXPECT_FALSE(info->isEnabled()) << "an active rule is not edited";

    rig.Main()->SetRuleActive(false, Rule("3"));
    rig.Main()->pmnMovingRulePopup();
    ASSERT_TRUE(info->isEnabled());
    info->trigger();
    EXPECT_FALSE(Rule("3")->DmRuleOptions->UseErrorCheck());
    auto config = OpenDesktopConfig(rig.Data());
    // The fallback is true, so reading false proves that the switch was really stored.
    EXPECT_FALSE(config->AppDBStore().ReadBoolean("Quillorex\\RuleID3\\DmRuleOptions\\UseErrorCheck", true));
    rig.Main()->pmnMovingRulePopup();
    EXPECT_FALSE(info->isChecked()) << "the popup shows the rule's state";

    // While the rule is being shown its switch is not written.
    Rule("3")->RuleReadingSettings.store(true);
    info->trigger();
    Rule("3")->RuleReadingSettings.store(false);
    EXPECT_FALSE(Rule("3")->DmRuleOptions->UseErrorCheck());

    // Two rules: unchecked and off.
    Also("1");
    rig.Main()->pmnMovingRulePopup();
    // The blocked trigger left the action ticked, so the popup must clear it here.
    EXPECT_FALSE(info->isChecked());
    EXPECT_FALSE(info->isEnabled());
    // Set explicitly, so the tick expected at the end can only come from this rule's own state.
    Rule("1")->DmRuleOptions->SetUseErrorCheck(true);
    rig.Main()->lstbxMovingRule->clearSelection();
    rig.Main()->SelectRule("1");
    rig.Main()->pmnMovingRulePopup();
    EXPECT_TRUE(info->isChecked());
}
