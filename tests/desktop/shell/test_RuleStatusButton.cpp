// The selected rule's status button (picture, hint, click), its legend and
// the status bar's counter panel with its "Reset Counter", on a real
// configuration database.

#include "AppStorage.h"
#include "Config.h"
#include "Pictures.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

namespace {

// QIcon has no comparison, so both icons are drawn at one size and turned into one pixel format;
// equal images then mean equal pictures.
QImage Picture(const QIcon& icon)
{
    return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

// Two rules on a started desktop program, with the status timer stopped and scanning off. Tests
// either store a status code in a rule and refresh the button directly, or change the rule's
// options and let a status pass work out the code.
class RuleStatusButton : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(box);
        StoreRules(rig.Data(), {{1, "One", "", box, box}, {2, "Two", "", box, box}}, 3600000);
        ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
        rig.Main()->mniCommonScanningClick();  // scanning off: codes change only where the test changes them
        rig.Main()->show();
        rig.Main()->tmrStatusUpd->stop();
        // One pass by hand gives both rules their starting code before a test selects one.
        rig.Main()->tmrStatusUpdTimer();
    }
    void TearDown() override { ASSERT_TRUE(rig.Stop()); }
    std::shared_ptr<TDmRule> Rule(const char* id) { return TRuleList::Global().Find(id); }
    QToolButton* Button() { return rig.Main()->btnRuleStatus; }

    TDesktopRig rig;
    // Built from rig.Temp, so it must follow rig.
    const QString box = rig.Temp.File("box");
};

TEST_F(RuleStatusButton, ShowsTheCodesPictureAndHintAndCodesWithoutHintKeepTheLastOne)
{
    rig.Main()->SelectRule("1");
    struct Case {
        int code;
        const char* hint;  // expected after the code, the one before kept for 4, 9, 11 and unknown codes
    };
    // The order matters, as a code without a hint shows the one left by the row before: 4 comes
    // after 3 and keeps "(Move)", 11 comes after 10 and keeps "(Copy)", and 13 comes after 0 and
    // keeps "Rule Disabled". Moving a row changes what its neighbour must expect.
    const Case cases[] = {
        {1, "Rule Enabled & Scan Disabled"},
        {3, "Rule Enabled & Scan Enabled (Move)"},
        {4, "Rule Enabled & Scan Enabled (Move)"},
        {10, "Rule Enabled & Scan Enabled (Copy)"},
        {11, "Rule Enabled & Scan Enabled (Copy)"},
        {8, "Function Delete Files Selected"},
        {9, "Function Delete Files Selected"},
        {5, "Rule Running"},
        {6, "Rule Enabled & Hold"},
        {7, "Check RunTime Log"},
        {0, "Rule Disabled"},
        {13, "Rule Disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Stored straight into the rule: a status pass would replace it with the code worked out
        // from the options.
        Rule("1")->RuleStatus.store(c.code);
        rig.Main()->UpdateRuleStatusButton(false);
        EXPECT_EQ(Button()->toolTip(), c.hint);
        // RuleStatusMem holds the code last shown, which is how an unchanged code is noticed
        // below.
        EXPECT_EQ(Rule("1")->RuleStatusMem.load(), c.code);
        // 13 has no picture to compare with, so just codes below 12 are checked.
        if (c.code < 12) EXPECT_EQ(Picture(Button()->icon()), Picture(RuleStatusIcon(c.code)));
    }
    // The same code again writes nothing; force shows it again.
    Rule("1")->RuleStatus.store(6);
    rig.Main()->UpdateRuleStatusButton(false);
    // A marker text: if the unforced call wrote the hint again, the marker would be gone.
    Button()->setToolTip("stale");
    rig.Main()->UpdateRuleStatusButton(false);
    EXPECT_EQ(Button()->toolTip(), "stale");
    rig.Main()->UpdateRuleStatusButton(true);
    EXPECT_EQ(Button()->toolTip(), "Rule Enabled & Hold");
}

TEST_F(RuleStatusButton, FollowsTheSelectionAndTheStatusPassAndAClickTogglesTheRule)
{
    rig.Main()->SelectRule("2");
    EXPECT_EQ(Button()->toolTip(), "Rule Enabled & Scan Disabled") << "a selection shows the rule's code at once";

    // Hold turns the code from 1 into 6. One pass must both work out the 6 and show it; a button
    // refreshed before the code is stored would lag one pass behind.
    Rule("2")->DmRuleOptions->SetHoldState(true);
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_EQ(Button()->toolTip(), "Rule Enabled & Hold") << "the pass shows its own code, not the one before";
    EXPECT_EQ(Picture(Button()->icon()), Picture(RuleStatusIcon(6)));

    Button()->click();
    EXPECT_FALSE(Rule("2")->DmRuleOptions->Active());
    EXPECT_TRUE(Rule("1")->DmRuleOptions->Active()) << "only the selected rule";
    // No pass runs after the click, so the click itself has to bring up the picture for 4.
    EXPECT_EQ(Picture(Button()->icon()), Picture(RuleStatusIcon(4)));
    EXPECT_EQ(Button()->toolTip(), "Rule Enabled & Hold") << "4 leaves the hint";
    auto config = OpenDesktopConfig(rig.Data());
    // The default is true, so a value that was never stored fails the check.
    EXPECT_FALSE(config->AppDBStore().ReadBoolean("Quillorex\\RuleID2\\DmRuleOptions\\Active", true));
    Button()->click();
    EXPECT_TRUE(Rule("2")->DmRuleOptions->Active());

    // Its popup is the rule list's.
    bool shown = false;
    // Queued before the signal is emitted, because a menu that runs its own event loop would hold
    // the emit until it closes. The queued call notes that the menu is visible and closes it, so
    // the test goes on in either case.
    QTimer::singleShot(0, [&] {
        shown = rig.Main()->pmnMovingRule->isVisible();
        rig.Main()->pmnMovingRule->close();
    });
    Q_EMIT Button()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(WaitFor([&] { return shown; }));
}

TEST_F(RuleStatusButton, LegendNamesEveryStatusPictureOnceAndTheHelpMenuShowsItAtTheMouse)
{
    QMenu* legend = rig.Main()->pmnLegend;
    QStringList captions;
    QList<int> codes;
    for (QAction* a : legend->actions()) {
        // The heading "Icon Legend:" carries no data and is passed over like the separators; the
        // entries left are the ones with a status code.
        if (a->isSeparator() || !a->data().isValid()) continue;
        // In menu texts a literal ampersand is written twice, since a single one marks the
        // shortcut letter.
        captions << a->text().replace("&&", "&");
        codes << a->data().toInt();
        EXPECT_EQ(Picture(a->icon()), Picture(RuleStatusIcon(a->data().toInt()))) << a->text().toStdString();
    }
    ASSERT_GE(legend->actions().size(), 2);
    EXPECT_EQ(legend->actions().first()->text(), "Icon Legend:");
    EXPECT_TRUE(legend->actions()[1]->isSeparator());
    // Codes and captions run in step: 4 is "Rule Disabled (Move)", 11 "Rule Disabled (Copy)", 9
    // "Rule Disabled (Delete)" and so on to 8.
    EXPECT_EQ(codes, QList<int>({4, 11, 9, 6, 1, 3, 10, 5, 7, 8}));
    EXPECT_EQ(captions,
              QStringList({"Rule Disabled (Move)", "Rule Disabled (Copy)", "Rule Disabled (Delete)",
                           "Rule Enabled & Hold", "Rule Enabled & Scan Disabled",
                           "Rule Enabled & Scan Enabled (Move)", "Rule Enabled & Scan Enabled (Copy)",
                           "Rule Running", "Check RunTime Log", "Function Delete Files Selected"}));
    QAction* item = nullptr;
    for (QAction* top : rig.Main()->menuBar()->actions())
        if (top->menu() && top->text() == "Help")
            for (QAction* a : top->menu()->actions())
                if (a->text() == "Icon Legend") item = a;
    ASSERT_TRUE(item);
    QCursor::setPos(QPoint(300, 200));
    item->trigger();
    EXPECT_TRUE(WaitFor([&] { return legend->isVisible(); }));
    legend->close();
}

TEST_F(RuleStatusButton, StatusBarResetCounterResetsTheSelectedRuleOnlyAndTheTenDigitsFit)
{
    rig.Main()->SelectRule("2");
    Rule("1")->MRFilesCounter.store(7);
    // The largest unsigned 32-bit number has ten digits, the longest text the counter panel must
    // hold.
    Rule("2")->MRFilesCounter.store(4294967295u);
    rig.Main()->tmrStatusUpdTimer();
    QLabel* counter = rig.Main()->sttsCounter;
    EXPECT_EQ(counter->text(), " 4294967295");
    EXPECT_GE(counter->contentsRect().width(), counter->fontMetrics().horizontalAdvance(counter->text()))
        << "the panel clips the counter";

    rig.Main()->ResetCounter1->trigger();
    // Rule 1 keeps its 7, which shows that the reset goes by the selection.
    EXPECT_EQ(Rule("2")->MRFilesCounter.load(), 0u);
    EXPECT_EQ(Rule("1")->MRFilesCounter.load(), 7u);
    // The test runs a pass before it reads the label, which then shows the reset value.
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_EQ(counter->text(), " 0000000000");
    EXPECT_TRUE(rig.Main()->pmnStatusBar->actions().contains(rig.Main()->ResetCounter1));
    // With this policy the status bar emits a signal for a right click, from which a menu can be
    // opened.
    EXPECT_EQ(rig.Main()->statusBar()->contextMenuPolicy(), Qt::CustomContextMenu);
}
