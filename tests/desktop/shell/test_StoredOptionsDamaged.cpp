// Damaged values in the stored settings the rule list, the groups, the
// splitter, the user modes and the dialogs' places are read from: the window
// starts, falls back to the default of each and says nothing is wrong with
// the rest.

#include "AppStorage.h"
#include "Config.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "TfrmSource.h"
#include "UserMode.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QTimer>
#include <QListView>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeView>

#include <functional>

namespace {

// One kind of damage: raw texts for the two stores, written before the window starts, and a check
// run on the window once it is shown. The single test below walks through a table of these, giving
// each a new rig and the same three rules, so that damage from one case cannot reach the next.
// Adding a case means adding a table entry; the loop stays as it is.
struct TDamage {
    const char* what;
    std::vector<std::pair<const char*, const char*>> app;      // settings store path -> raw text
    std::vector<std::pair<const char*, const char*>> runTime;  // run-time store path -> raw text
    std::function<void(TfrmMain&)> check;
};

}  // namespace

TEST(StoredOptionsDamaged, EachDamagedValueFallsBackToItsDefault)
{
    const std::vector<TDamage> cases = {
        {"sort flags that are not Booleans",
         {{"Quillorex\\Options\\Sorted", "banana"}, {"Quillorex\\Options\\RuleGrpSort", "maybe"},
          {"Quillorex\\Options\\RuleGrpCollapse", "yes please"}},
         {},
         [](TfrmMain& m) {
             EXPECT_FALSE(m.mniSorted->isChecked());
             EXPECT_FALSE(m.mniSortGroups->isChecked());
             EXPECT_FALSE(m.mniCollapseAllGroups->isChecked());
             // Rules 1 and 3 have no group and rule 2 is in "Sales". With sorting off the default
             // group comes first, which gives 1, 3, 2.
             EXPECT_EQ(m.RuleModel->AllRuleIds(), QStringList({"1", "3", "2"})) << "groups in creation order";
             EXPECT_FALSE(m.RuleModel->GroupCollapsed(m.RuleModel->GroupIdByHeader("Sales")));
         }},
        {"icon view flag that is not a Boolean",
         {{"Quillorex\\Options\\IconViewStyle", ""}},
         {},
         [](TfrmMain& m) {
             // An empty text is no Boolean either, so the tree is shown and the icon list stays
             // hidden.
             EXPECT_FALSE(m.mniIconViewStyle->isChecked());
             EXPECT_TRUE(m.lstbxMovingRule->isVisible());
             EXPECT_FALSE(m.lstbxMovingRuleIcons->isVisible());
         }},
        {"left panel wider than any screen",
         {{"Quillorex\\Options\\SplitWidth", "99999"}},
         {},
         [](TfrmMain& m) {
             // A width of 99999 is not cut down to what would just fit; the panel ends at 220.
             EXPECT_EQ(m.pnlLeft->width(), 220);
             EXPECT_GT(m.pnlSource->width(), 300) << "the rule panel keeps its room";
         }},
        {"left panel width below zero and not a number",
         {{"Quillorex\\Options\\SplitWidth", "-40"}, {"Quillorex\\Options\\CyclusTime", "fast"}},
         {},
         [](TfrmMain& m) {
             // A negative width ends at 135 and not at the 220 of the case above, so the two kinds
             // of bad width have different results.
             EXPECT_EQ(m.pnlLeft->width(), 135);
             // "fast" cannot be read as a number, so the time becomes 5000.
             EXPECT_EQ(m.CyclusTime(), 5000);
         }},
        {"a rule's group name of blanks",
         {{"Quillorex\\RuleID2\\DmRuleOptions\\GroupName", "   "}},
         {},
         [](TfrmMain& m) {
             // The three blanks replace the stored "Sales", and a name of blanks alone is treated
             // like no name.
             EXPECT_EQ(m.RuleModel->GroupHeaderById(m.RuleModel->GroupOfRule("2")), "Default Group");
         }},
        {"a user mode that does not exist",
         {{"Quillorex\\DmUserMode\\Mode", "7"}, {"Quillorex\\DmUserMode\\TabSheets\\shtRuleReport", "0"}},
         {},
         [](TfrmMain& m) {
             ASSERT_TRUE(DmUserMode());
             // The unknown number is kept as it was read. The stored "0" would hide the report
             // page in the basic mode, but it has no effect in mode 7.
             EXPECT_EQ(DmUserMode()->Mode(), 7);
             EXPECT_TRUE(m.frmSource->pclSource->isTabVisible(1)) << "an unknown mode hides nothing";
         }},
        {"a user mode that is not a number, a visibility key that is not a Boolean",
         {{"Quillorex\\DmUserMode\\Mode", "basic"}, {"Quillorex\\DmUserMode\\TabSheets\\shtRuleReport", "banana"}},
         {},
         [](TfrmMain& m) {
             ASSERT_TRUE(DmUserMode());
             // Text in place of the number gives mode 0, the expert mode. Visibility keys count in
             // the basic mode, hence the switch to 1 before the damaged key is checked.
             EXPECT_EQ(DmUserMode()->Mode(), 0);
             m.SetUserMode(1);
             EXPECT_TRUE(m.frmSource->pclSource->isTabVisible(1)) << "a damaged key counts as shown";
         }},
        {"stored window and dialog places that are not geometry",
         {},
         {{"Quillorex\\frmMain\\Geometry", "%%%"}, {"Quillorex\\frmUserMode\\Geometry", "AAAAAAAA"}},
         [](TfrmMain& m) {
             EXPECT_EQ(m.size(), QSize(784, 542));
             // The dialog is opened here because its stored place only matters once it appears.
             m.mniUserModeClick();
             ASSERT_TRUE(m.UserModeDialog());
             EXPECT_EQ(m.UserModeDialog()->size(), QSize(420, 460));
             m.UserModeDialog()->close();
         }},
    };
    // The trace adds the case's description to a failure, since all cases share the same lines.
    for (const TDamage& c : cases) {
        SCOPED_TRACE(c.what);
        TDesktopRig rig;
        const QString box = rig.Temp.File("box");
        QDir().mkpath(box);
        StoreRules(rig.Data(), {{1, "one", "", box, box}, {2, "two", "Sales", box, box}, {3, "three", "", box, box}},
                   3600000);
        {
            // The damage is written after the rules, so it can replace values StoreRules has just
            // set, such as the group of rule 2. The block closes this config before the window
            // opens the same data.
            auto config = OpenDesktopConfig(rig.Data());
            // WriteString is used for Boolean and number entries too, as a typed write could not
            // store such texts.
            for (const auto& [path, text] : c.app) ASSERT_TRUE(config->AppDBStore().WriteString(path, text));
            for (const auto& [path, text] : c.runTime) ASSERT_TRUE(config->RunTimeDBStore().WriteString(path, text));
        }
        ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
        // The window has to be shown first, because isVisible is false for a child of a window
        // that is not.
        rig.Main()->show();
        // Whatever is damaged, all three rules have to load.
        EXPECT_EQ(TRuleList::Global().Count(), 3);
        c.check(*rig.Main());
        ASSERT_TRUE(rig.Stop());
    }
}
