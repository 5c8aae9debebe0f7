// The rule list and its status pass on a real configuration database: rows
// are signalled only when their code changes, a rule that is not ready does
// not hold up the others, and the selected rule fills the panel and status bar.

#include "AppStorage.h"
#include "Config.h"
#include "LogRunTime.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "TfrmSource.h"
#include "UnitTypesRuleOptions.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QAction>
#include <QLabel>
#include <QListView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>

// Runs the status pass by hand on three stored rules and compares the code each rule carries
// (RuleStatus) with the code its row shows (the model's Code). SetUp starts the program, switches
// scanning off, stops the status timer and runs one pass, so a test begins with known codes and
// later changes come from its own steps. A test then changes a rule directly, calls
// tmrStatusUpdTimer and looks at the rule, the model, the panel or the status bar. Rule 2 sits in
// the group "Sales", the other two in the default group.
class RuleListStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(box);
        // The fields are id, name, group, source and destination; both folders are the one made
        // above.
        StoreRules(rig.Data(), {{1, "One", "", box, box}, {2, "Two", "Sales", box, box}, {3, "Three", "", box, box}});
        ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
        // Scanning off: no cycle changes a code behind the test's back.
        rig.Main()->mniCommonScanningClick();
        rig.Main()->show();
        rig.Main()->tmrStatusUpd->stop();
        // Gives the rows their first codes; without this pass the first one in a test would signal
        // changes the test did not make.
        rig.Main()->tmrStatusUpdTimer();
    }
    void TearDown() override { ASSERT_TRUE(rig.Stop()); }
    std::shared_ptr<TDmRule> Rule(const char* id) { return TRuleList::Global().Find(id); }
    TRuleListModel* Model() { return rig.Main()->RuleModel; }

    TDesktopRig rig;
    // Needs rig.Temp, so it is declared after rig.
    const QString box = rig.Temp.File("box");
};

TEST_F(RuleListStatus, OnlyChangedRowsAreSignalled)
{
    for (const char* id : {"1", "2", "3"}) EXPECT_EQ(Model()->Code(id), 1) << id;
    // The spy is set up after the pass in SetUp, so it counts from a settled list.
    QSignalSpy changed(Model(), &QAbstractItemModel::dataChanged);
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_EQ(changed.count(), 0) << "a tick with nothing changed signals nothing";

    Rule("3")->DmRuleOptions->SetActive(false);
    rig.Main()->tmrStatusUpdTimer();
    ASSERT_EQ(changed.count(), 1);
    // The first argument of dataChanged is the top left index of the changed range, here the row
    // of rule 3.
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), Model()->IndexOfRule("3"));
    EXPECT_EQ(Model()->Code("3"), 4);
    EXPECT_EQ(Rule("3")->RuleStatus.load(), 4);

    // A function the status table does not know keeps the code it had.
    Rule("3")->DmRuleOptions->SetDestRuleFunction(7);
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_EQ(Model()->Code("3"), 4);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(RuleListStatus, AnUninitialisedRuleIsMarkedAndTheRulesAfterItGoOn)
{
    // Clears just the ready flag; the rule stays in the list, so the pass still meets it between
    // rules 1 and 3.
    Rule("2")->RuleInitialised.store(false);
    Rule("3")->DmRuleOptions->SetActive(false);
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_EQ(Rule("3")->RuleStatus.load(), 4) << "the rule after the one not ready gets its code";
    EXPECT_EQ(Model()->Code("3"), 4);
    EXPECT_TRUE(Model()->Uninitialised("2"));
    const QModelIndex two = Model()->IndexOfRule("2");
    EXPECT_TRUE(two.data(Qt::ToolTipRole).toString().contains("not initialised"));
    // 1 is the code from the pass in SetUp.
    EXPECT_EQ(Rule("2")->RuleStatus.load(), 1) << "no new code for it";
}

TEST_F(RuleListStatus, MinimisedKeepsCodesCurrentAndRestoringBringsThePicturesUp)
{
    rig.Main()->showMinimized();
    // The window state may change with a delay, so the pass must wait until the window really is
    // minimised.
    ASSERT_TRUE(WaitFor([&] { return rig.Main()->isMinimized(); }, std::chrono::seconds(30)));
    Rule("1")->DmRuleOptions->SetActive(false);
    rig.Main()->tmrStatusUpdTimer();
    // The pass still works out the rule's own code; just the row is left behind, at 1.
    EXPECT_EQ(Rule("1")->RuleStatus.load(), 4);
    EXPECT_EQ(Model()->Code("1"), 1) << "the row is not touched while minimised";
    rig.Main()->showNormal();
    // The test runs no pass after restoring: the row has to catch up with the rule's 4 by itself.
    ASSERT_TRUE(WaitFor([&] { return Model()->Code("1") == 4; }, std::chrono::seconds(30)));
}

TEST_F(RuleListStatus, SelectedRuleFillsThePanelWithClampedProgressAndCounter)
{
    rig.Main()->SelectRule("2");
    auto two = Rule("2");
    // Values beyond the bar's range are pulled to its nearest end: 150 becomes 100 and -5 becomes
    // 0, while 42 passes unchanged.
    const struct {
        qint64 Given, Shown;
    } cases[] = {{150, 100}, {-5, 0}, {42, 42}};
    for (const auto& c : cases) {
        two->SourceRuleProgress.store(c.Given);
        two->DestinationRuleProgress.store(c.Given);
        rig.Main()->tmrStatusUpdTimer();
        EXPECT_EQ(rig.Main()->pbrSource->value(), c.Shown) << c.Given;
        EXPECT_EQ(rig.Main()->pbrDestination->value(), c.Shown) << c.Given;
        // The pass corrects the rule's own value as well as the bar, so the next reader gets the
        // clamped number.
        EXPECT_EQ(two->SourceRuleProgress.load(), c.Shown) << "written back";
    }
    two->MRFilesCounter.store(42);
    two->SourceInfo.SetValue("Scanning /box");
    two->UpdateLogging(0, 1, "[WINGET]", "File copied to \"/box/a\"");
    rig.Main()->tmrStatusUpdTimer();
    // The counter is padded with zeros to ten digits after a leading space.
    EXPECT_EQ(rig.Main()->sttsCounter->text(), " 0000000042");
    EXPECT_EQ(rig.Main()->sttsRule->text(), " Two, ID2");
    EXPECT_EQ(rig.Main()->frmSource->edtSourceInfo->text(), "Scanning /box");
    EXPECT_TRUE(rig.Main()->frmSource->mmRunTimeLog->toPlainText().contains("File copied to"));
    EXPECT_TRUE(rig.Main()->frmSource->mmRunTimeLog->isReadOnly());
}

// A transfer that reports its bytes: the bar moves and the panel's line
// reads in human sizes; its end leaves the stage's own text.
TEST_F(RuleListStatus, ATransferUnderWayShowsItsSizesBesideTheInfoText)
{
    rig.Main()->SelectRule("2");
    auto two = Rule("2");
    two->DestinationInfo.SetValue("[WINPUT] Copy /box/big.iso to /out/big.iso");
    // 1536 times 2^20 bytes is 1.5 times 2^30, shown as "1.50 GB"; half of it is 768 times 2^20,
    // shown as "768.0 MB". The qint64 comes before the shift because the result is 1610612736 and
    // its double would no longer fit in 32 bits.
    const qint64 size = qint64(1536) << 20;
    two->DestinationRuleProgress.Bytes(0, size);
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_EQ(rig.Main()->pbrDestination->value(), 0);
    EXPECT_EQ(rig.Main()->frmSource->edtDestinationInfo->text(),
              "0 B of 1.50 GB | [WINPUT] Copy /box/big.iso to /out/big.iso");
    two->DestinationRuleProgress.Bytes(size / 2, size);
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_EQ(rig.Main()->pbrDestination->value(), 50);
    // The sizes stand at the front of a line that may be longer than the field; a cursor at the
    // end would scroll them out of view.
    EXPECT_EQ(rig.Main()->frmSource->edtDestinationInfo->cursorPosition(), 0) << "its start in sight";
    EXPECT_TRUE(rig.Main()->frmSource->edtDestinationInfo->text().startsWith("768.0 MB of 1.50 GB"))
        << rig.Main()->frmSource->edtDestinationInfo->text().toStdString();
    // A plain store ends the byte report, so the sizes vanish from the line while the info text
    // set earlier stays.
    two->DestinationRuleProgress.store(0);
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_EQ(rig.Main()->frmSource->edtDestinationInfo->text(), "[WINPUT] Copy /box/big.iso to /out/big.iso");
}

TEST_F(RuleListStatus, DisplayNameIsCleanedAndStoredAndIconViewShowsTheSameRules)
{
    rig.Main()->SelectRule("1");
    auto one = Rule("1");
    // The name can be edited while the rule is inactive; the resulting code 4 is used again in the
    // icon view below.
    one->DmRuleOptions->SetActive(false);
    const struct {
        // Three kinds of cleaning: semicolons turn into commas, 120 characters are cut to 100, and
        // control characters such as the tab are dropped.
        QString Typed, Stored;
    } cases[] = {{"In;box;", "In,box,"},
                 {QString(120, 'x'), QString(100, 'x')},
                 {QStringLiteral("tab\there\x01"), "tabhere"}};
    for (const auto& c : cases) {
        rig.Main()->edtMovingRuleShortname->setText(c.Typed);
        // The change handler brings up the save button; the right button's handler then cleans the
        // name and stores it.
        rig.Main()->edtMovingRuleShortnameChange();
        EXPECT_TRUE(rig.Main()->SaveShortname->isVisible());
        rig.Main()->edtMovingRuleShortnameRightButtonClick();
        EXPECT_EQ(one->DisplayName(), c.Stored);
        EXPECT_EQ(Model()->Caption("1"), c.Stored);
        // Read into a fresh object, so the name compared comes from the database and not from the
        // rule in memory.
        TRuleOptions stored;
        ASSERT_TRUE(rig.Main()->Config()->AppDBStore().ReadPersistent("Quillorex\\RuleID1\\DmRuleOptions", &stored));
        EXPECT_EQ(stored.DisplayName(), c.Stored);
    }
    // Enter in the field saves a typed name as the save button does (the
    // field is editable once the inactive rule is shown again).
    rig.Main()->ShowSelectedRule();
    ASSERT_FALSE(rig.Main()->edtMovingRuleShortname->isReadOnly());
    rig.Main()->edtMovingRuleShortname->setText("Typed then Enter");
    rig.Main()->edtMovingRuleShortnameChange();
    QTest::keyClick(rig.Main()->edtMovingRuleShortname, Qt::Key_Return);
    EXPECT_EQ(one->DisplayName(), "Typed then Enter");
    EXPECT_FALSE(rig.Main()->SaveShortname->isVisible());

    rig.Main()->mniIconViewStyle->setChecked(true);
    // setChecked does not emit triggered, so the click handler is called by hand after it.
    rig.Main()->mniIconViewStyleClick();
    EXPECT_TRUE(rig.Main()->lstbxMovingRule->isHidden());
    EXPECT_FALSE(rig.Main()->lstbxMovingRuleIcons->isHidden());
    QAbstractItemModel* icons = rig.Main()->lstbxMovingRuleIcons->model();
    // One top-level row for each rule: the groups get no rows of their own here, unlike in the
    // tree.
    ASSERT_EQ(icons->rowCount(), 3);
    rig.Main()->tmrStatusUpdTimer();
    // The first icon is rule 1, made inactive above.
    EXPECT_EQ(icons->index(0, 0).data(TRuleListModel::StatusCodeRole).toInt(), 4);
    rig.Main()->lstbxMovingRuleIcons->setCurrentIndex(icons->index(2, 0));
    // Compared with the id the row itself carries, so the check does not depend on which rule
    // comes third.
    EXPECT_EQ(rig.Main()->SelectedRuleId(), icons->index(2, 0).data(TRuleListModel::RuleIdRole).toString());
    EXPECT_TRUE(rig.Main()->Config()->AppDBStore().ReadBoolean("Quillorex\\Options\\IconViewStyle"));
}
