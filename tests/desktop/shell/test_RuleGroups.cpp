// Rule groups through the popup's actions and the group dialog (opened, not
// run in a loop of its own), on a real configuration database.

#include "AppStorage.h"
#include "Config.h"
#include "GroupDialog.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>

// Two rules without a group and one in "Sales" are stored, and the desktop is started on them.
// Each test triggers a popup action, fills in the dialog that the main window then holds, and
// clicks one of its buttons. Because the dialog does not block, the action returns at once and the
// test goes on with the open window; a null GroupDialog() means it has closed. Results are checked
// in the list model, which shows the rules, and in the store, which must agree. A rule with an
// empty group name appears under "Default Group".
class RuleGroups : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(box);
        StoreRules(rig.Data(), {{1, "One", "", box, box}, {2, "Two", "", box, box}, {3, "Three", "Sales", box, box}},
                   3600000);
        ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
        rig.Main()->show();
    }
    void TearDown() override { ASSERT_TRUE(rig.Stop()); }
    TRuleListModel* Model() { return rig.Main()->RuleModel; }
    QString GroupOf(const char* id) { return Model()->GroupHeaderById(Model()->GroupOfRule(id)); }
    // Reads into a fresh options object, so the name comes from the store and not from the running
    // rule.
    QString StoredGroupOf(int id)
    {
        TRuleOptions o;
        rig.Main()->Config()->AppDBStore().ReadPersistent(QStringLiteral("Quillorex\\RuleID%1\\DmRuleOptions").arg(id), &o);
        return o.GroupName();
    }
    // Walks the model and not the view, so a group whose row is hidden is listed too.
    QStringList Headers()
    {
        QStringList h;
        for (int r = 0; r < Model()->GroupCount(); ++r) h << Model()->GroupHeaderById(Model()->GroupIdAt(r));
        return h;
    }
    // The rules are selected one by one, then the first becomes current with NoUpdate, which moves
    // the current row without touching the selection. The list must not be empty, because its
    // first entry is taken.
    void Select(const QStringList& ids)
    {
        rig.Main()->lstbxMovingRule->clearSelection();
        for (const QString& id : ids)
            rig.Main()->lstbxMovingRule->selectionModel()->select(Model()->IndexOfRule(id), QItemSelectionModel::Select);
        rig.Main()->lstbxMovingRule->selectionModel()->setCurrentIndex(Model()->IndexOfRule(ids.first()),
                                                                      QItemSelectionModel::NoUpdate);
    }
    // A fatal assertion cannot be used in a function that returns a value, so this may return null
    // after reporting the failure. Callers therefore assert the pointer before using it.
    TfrmMRGroup* Dialog()
    {
        TfrmMRGroup* d = rig.Main()->GroupDialog();
        EXPECT_TRUE(d && d->isVisible());
        return d;
    }

    TDesktopRig rig;
    const QString box = rig.Temp.File("box");
};

TEST_F(RuleGroups, AddWithNextThenSaveMakesEachNameOnceAndStoresTheList)
{
    rig.Main()->lstbxMovingRule->clearSelection();
    rig.Main()->mniSortGroups->setChecked(true);
    rig.Main()->AddMRGroup1->trigger();
    // Only two of the five names add a group. "sales" matches the existing "Sales", the blanks are
    // ignored and "Default Group" is already there, so two groups become four.
    const struct {
        const char* Name;
        bool Next;
    } rounds[] = {{"Orders", true}, {"sales", true}, {"   ", true}, {"Default Group", true}, {"Archive", false}};
    for (const auto& r : rounds) {
        // Fetched again each round, so the loop does not depend on Next keeping the same window.
        TfrmMRGroup* d = Dialog();
        ASSERT_TRUE(d);
        d->edtGroupName->setText(r.Name);
        if (r.Next) {
            d->btnNext->click();
            if (QString(r.Name).trimmed().isEmpty()) {
                EXPECT_TRUE(d->isVisible()) << "Next does nothing on blanks";
                continue;
            }
        } else {
            d->btnSave->click();
        }
    }
    EXPECT_EQ(rig.Main()->GroupDialog(), nullptr);
    EXPECT_EQ(Headers(), QStringList({"Archive", "Default Group", "Orders", "Sales"})) << "sorted, sales not twice";
    TStringList stored;
    // The stored list must hold the same names in the same order as the model.
    rig.Main()->Config()->AppDBStore().ReadStringList("Quillorex\\Options\\GroupHeaderList", stored);
    EXPECT_EQ(stored.ToQStringList(), QStringList({"Archive", "Default Group", "Orders", "Sales"}));
}

TEST_F(RuleGroups, TitleBarCloseMeansCloseAndNothingChanges)
{
    rig.Main()->lstbxMovingRule->clearSelection();
    rig.Main()->AddMRGroup1->trigger();
    TfrmMRGroup* d = Dialog();
    ASSERT_TRUE(d);
    d->edtGroupName->setText("Ghost");
    d->close();
    EXPECT_EQ(rig.Main()->GroupDialog(), nullptr);
    // The typed name was left in the field, but closing must not take it over; -1 means no such
    // group.
    EXPECT_EQ(Model()->GroupIndexByHeader("Ghost"), -1);
}

TEST_F(RuleGroups, SetRenameRemoveAndDrop)
{
    // Set Group: two selected rules into a new group, made once.
    Select({"1", "2"});
    rig.Main()->SetMRGroup1->trigger();
    TfrmMRGroup* d = Dialog();
    ASSERT_TRUE(d);
    // In this mode a group is picked from the existing ones, so the name field is off.
    EXPECT_FALSE(d->edtGroupName->isEnabled());
    d->SelectGroup("Sales");
    d->btnSave->click();
    EXPECT_EQ(GroupOf("1"), "Sales");
    EXPECT_EQ(GroupOf("2"), "Sales");
    // Rule 2 is selected but not current, so this shows that the action writes the whole
    // selection.
    EXPECT_EQ(StoredGroupOf(2), "Sales");

    // Rename: every rule of the group in any letter case follows.
    TRuleList::Global().Find("3")->DmRuleOptions->SetGroupName("SALES");
    Select({"3"});
    rig.Main()->RenMRGroup1->trigger();
    d = Dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->edtGroupName->text(), "Sales");
    d->edtGroupName->setText("Orders");
    d->btnSave->click();
    EXPECT_EQ(GroupOf("1"), "Orders");
    EXPECT_EQ(StoredGroupOf(3), "Orders");

    // Renaming onto an existing name (in another case) changes nothing.
    Select({"3"});
    rig.Main()->RenMRGroup1->trigger();
    d = Dialog();
    ASSERT_TRUE(d);
    // Differs from the existing group only in case. Rule 3 stays in "Orders", so the two groups
    // are not merged.
    d->edtGroupName->setText("default group");
    d->btnSave->click();
    EXPECT_EQ(GroupOf("3"), "Orders");

    // Drop: rules 1 and 2 dragged onto rule 3 of another group.
    rig.Main()->RuleModel->SetRuleGroup("3", Model()->GroupIdByHeader("Default Group"));
    // The caller owns the object that mimeData returns, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(Model()->mimeData({Model()->IndexOfRule("1"), Model()->IndexOfRule("2")}));
    EXPECT_FALSE(Model()->canDropMimeData(data.get(), Qt::MoveAction, 0, 0, Model()->IndexOfRule("3")))
        << "between items: nothing";
    // Row -1 means a drop on the item itself, where row 0 above meant a place between its
    // children. Dropping on a rule stands for dropping into that rule's group.
    Model()->dropMimeData(data.get(), Qt::MoveAction, -1, 0, Model()->IndexOfRule("3"));
    EXPECT_EQ(GroupOf("1"), "Default Group");
    EXPECT_EQ(StoredGroupOf(1), "Default Group");

    // Remove: the rules go to the default group; the empty group is not shown.
    rig.Main()->WriteRuleGroup({"2"}, Model()->GroupIdByHeader("Orders"));
    Select({"2"});
    rig.Questions.Answers = {{"remove Group", qbYes}};
    rig.Main()->DelMRGroup1->trigger();
    EXPECT_EQ(GroupOf("2"), "Default Group");
    // Removing empties the group but keeps it in the model; only its row in the view is hidden.
    const int orders = Model()->GroupIndexByHeader("Orders");
    ASSERT_GE(orders, 0) << "the group stays, empty";
    EXPECT_TRUE(rig.Main()->lstbxMovingRule->isRowHidden(orders, {}));
    // "Default Group" is never removed or renamed.
    rig.Questions.Asked.clear();
    // Rule 2 is still selected and now belongs to "Default Group", so both actions aim at that
    // group. Neither may ask a question or open the dialog.
    rig.Main()->DelMRGroup1->trigger();
    rig.Main()->RenMRGroup1->trigger();
    EXPECT_TRUE(rig.Questions.Asked.isEmpty());
    EXPECT_EQ(rig.Main()->GroupDialog(), nullptr);
}

TEST_F(RuleGroups, CollapseAndSortOrderOfCreationWithMoreThanTenGroups)
{
    // Eleven names are needed to tell creation order from text order, which would put G10 and G11
    // before G2.
    for (int i = 1; i <= 11; ++i) Model()->AddGroup(QStringLiteral("G%1").arg(i));
    rig.Main()->mniSortGroups->setChecked(true);
    // setChecked changes the mark without emitting triggered, so the click handler is called by
    // hand. Sorting first and then switching it off shows that the creation order can be restored
    // after the rows were rearranged.
    rig.Main()->mniSortGroupsClick();
    rig.Main()->mniSortGroups->setChecked(false);
    rig.Main()->mniSortGroupsClick();
    QStringList expected = {"Default Group", "Sales"};
    for (int i = 1; i <= 11; ++i) expected << QStringLiteral("G%1").arg(i);
    EXPECT_EQ(Headers(), expected) << "creation order: G10 after G9";
    EXPECT_TRUE(rig.Main()->mniCollapseAllGroups->isEnabled());
    rig.Main()->mniCollapseAllGroups->setChecked(true);
    rig.Main()->mniCollapseAllGroupsClick();
    // "Sales" holds rule 3, so it is a group that could be open.
    EXPECT_FALSE(rig.Main()->lstbxMovingRule->isExpanded(Model()->GroupIndex(Model()->GroupIdByHeader("Sales"))));
    EXPECT_TRUE(rig.Main()->Config()->AppDBStore().ReadBoolean("Quillorex\\Options\\RuleGrpCollapse"));
}
