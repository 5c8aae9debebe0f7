// The rule information window on a real configuration: it round-trips the
// rule's text and report switch through the store, follows the selection,
// reaches the report, and never outlives or writes for a deleted rule.

#include "AppStorage.h"
#include "Config.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "StringList.h"
#include "TfrmMRInfo.h"
#include "TfrmSource.h"
#include "UnitTypesRuleOptions.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>

namespace {

// A closed window goes away through a deferred delete, which ordinary event processing outside a
// running loop may leave queued. Each poll therefore delivers those events explicitly and then
// looks at the QPointer, which turns null when the window is destroyed. The result is false if
// that does not happen while WaitFor is waiting.
bool Gone(const QPointer<TfrmMRInfo>& window)
{
    return WaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    });
}

// Each of the two rules carries its own line of information, so the text in the window tells which
// rule it shows. Rule 1 is active and rule 2 is not. The report switch is left at its default,
// which the first test finds ticked.
class RuleInfo : public ::testing::Test {
protected:
    TDesktopRig Rig;
    void SetUp() override
    {
        const QString box = Rig.Temp.File("box");
        QDir().mkpath(box);
        StoreRules(Rig.Data(),
                   {{1, "Invoices to archive", "", box, box}, {2, "Scans to share", "", box, box}}, 3600000);
        auto config = OpenDesktopConfig(Rig.Data());
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        for (int id : {1, 2}) {
            const QString key = QStringLiteral("Quillorex\\RuleID%1\\DmRuleOptions").arg(id);
            TRuleOptions o;
            // The options are read, changed and written back whole, so what StoreRules put there
            // is kept.
            ASSERT_TRUE(s.ReadPersistent(key, &o));
            o.Information()->Add(QStringLiteral("Rule %1 feeds the ledger").arg(id));
            o.SetActive(id == 1);  // a running rule's information is edited too
            ASSERT_TRUE(s.WritePersistent(key, &o));
        }
        ASSERT_TRUE(Rig.Start()) << Rig.Error.toStdString();
        Rig.Main()->SelectRule("1");
    }
    // Returns the window already open if there is one. It can be null, so callers assert it.
    TfrmMRInfo* Open()
    {
        Rig.Main()->mniRuleInfo->trigger();
        return Rig.Main()->RuleInfoWindow();
    }
    // A new object is filled from the store, independent of the running rule. A failed read is
    // reported but still gives a valid object, so callers can dereference it.
    std::unique_ptr<TRuleOptions> Stored(int id)
    {
        auto o = std::make_unique<TRuleOptions>();
        EXPECT_TRUE(Rig.Main()->Config()->AppDBStore().ReadPersistent(
            QStringLiteral("Quillorex\\RuleID%1\\DmRuleOptions").arg(id), o.get()));
        return o;
    }
    // This is the text the viewer currently holds, without markup, so it shows whether the report
    // was refreshed and not only what could be generated.
    QString Report() { return Rig.Main()->frmSource->HtmlViewerRuleSetup->toPlainText(); }
};

TEST_F(RuleInfo, SaveStoresTextAndSwitchAndTheReportFollowsOnClose)
{
    TfrmMRInfo* window = Open();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), " CorventaX Quillorex: 'Invoices to archive' Info");
    EXPECT_EQ(window->MemoInfo->toPlainText(), "Rule 1 feeds the ledger");
    EXPECT_TRUE(window->mniShowInfoInReport->isChecked());
    EXPECT_FALSE(Rig.Main()->SelectedRule()->Editing()) << "the window keeps no edit mark";
    Rig.Main()->mniRuleInfo->trigger();
    EXPECT_EQ(Rig.Main()->RuleInfoWindow(), window) << "one window";

    // Saved unticked, answered No: stored, the window stays.
    window->MemoInfo->setPlainText("Checked by Ann\n\nAsk Bob first");
    // Flips the tick from on to off; nothing is stored until Save.
    window->mniShowInfoInReport->trigger();
    Rig.Questions.Answers = {{"Saved Successfully. Close Rule Info?", qbNo}};
    window->btnSave->click();
    EXPECT_EQ(Rig.Questions.Asked, QStringList({"Saved Successfully. Close Rule Info?"}));
    EXPECT_TRUE(window->isVisible());
    auto stored = Stored(1);
    EXPECT_EQ(stored->Information()->ToQStringList(), QStringList({"Checked by Ann", "", "Ask Bob first"}));
    EXPECT_FALSE(stored->AddInfoToReport());
    EXPECT_TRUE(stored->Active()) << "the rest of the options as they were";
    auto rule = Rig.Main()->SelectedRule();
    EXPECT_EQ(rule->DmRuleOptions->Information()->ToQStringList(), stored->Information()->ToQStringList());

    // The raw pointer dangles once the window is deleted, so its end is watched through a
    // QPointer.
    QPointer<TfrmMRInfo> guard(window);
    window->btnClose->click();
    ASSERT_TRUE(Gone(guard));
    EXPECT_FALSE(Report().contains("Checked by Ann"));

    // Ticked again and saved with Yes: the window closes, the report shows the text.
    window = Open();
    ASSERT_TRUE(window);
    // The new window takes its tick from the saved options, not from the default.
    EXPECT_FALSE(window->mniShowInfoInReport->isChecked());
    window->mniShowInfoInReport->trigger();
    Rig.Questions.Answers = {{"Saved Successfully", qbYes}};
    // Pointed at the new window before the click, because answering Yes closes it.
    guard = window;
    window->btnSave->click();
    ASSERT_TRUE(Gone(guard));
    EXPECT_TRUE(Stored(1)->AddInfoToReport());
    EXPECT_TRUE(Report().contains("Ask Bob first"));
}

TEST_F(RuleInfo, TheWindowFollowsTheSelectionAndDropsWhatWasNotSaved)
{
    TfrmMRInfo* window = Open();
    ASSERT_TRUE(window);
    window->MemoInfo->setPlainText("typed, never saved");
    Rig.Main()->SelectRule("2");
    // It is the same window object, now showing the other rule.
    EXPECT_EQ(window->RuleId(), 2);
    EXPECT_EQ(window->MemoInfo->toPlainText(), "Rule 2 feeds the ledger");
    EXPECT_EQ(window->windowTitle(), " CorventaX Quillorex: 'Scans to share' Info");
    Rig.Main()->SelectRule("1");
    EXPECT_EQ(window->MemoInfo->toPlainText(), "Rule 1 feeds the ledger");
    // The typed text was in the window when the selection changed, so this shows that switching
    // rules does not save it.
    EXPECT_EQ(Stored(1)->Information()->ToQStringList(), QStringList({"Rule 1 feeds the ledger"}));
}

TEST_F(RuleInfo, LongTextsAndControlCodesRoundTrip)
{
    QStringList lines;
    // Each line mixes a tab, control codes and characters that are special in HTML.
    for (int i = 0; i < 10000; ++i) lines << QStringLiteral("line %1\t\x01\x1b[31m<b>&").arg(i);
    TfrmMRInfo* window = Open();
    ASSERT_TRUE(window);
    window->MemoInfo->setPlainText(lines.join('\n'));
    Rig.Questions.Answers = {{"Saved Successfully", qbNo}};
    // The handler is called directly because its result tells whether the save succeeded.
    ASSERT_TRUE(window->btnSaveClick());
    EXPECT_EQ(Stored(1)->Information()->ToQStringList(), lines);
    // Going to the other rule and back makes the window load the text again; otherwise the
    // comparison would only see what the editor was given.
    Rig.Main()->SelectRule("2");
    Rig.Main()->SelectRule("1");
    EXPECT_EQ(window->MemoInfo->toPlainText(), lines.join('\n'));
    const QString html = Rig.Main()->frmSource->RuleReportHtml(*Rig.Main()->SelectedRule());
    EXPECT_FALSE(html.contains(QChar(0x1b))) << "control codes never reach the report raw";
    // The tag must arrive escaped, or text typed by a user would act as markup in the report.
    EXPECT_FALSE(html.contains("<b>&"));
}

TEST_F(RuleInfo, ADeletedRuleClosesItsWindowAndIsNeverWritten)
{
    Rig.Main()->SelectRule("2");
    TfrmMRInfo* window = Open();
    ASSERT_TRUE(window);
    QPointer<TfrmMRInfo> guard(window);
    ASSERT_TRUE(Rig.Main()->DeleteRule("2", false));
    ASSERT_TRUE(Gone(guard));
    // The window was open on this rule, and its closing must not write the options back after the
    // delete.
    EXPECT_FALSE(
        Rig.Main()->Config()->AppDBStore().ValueStored("Quillorex\\RuleID2\\DmRuleOptions\\DisplayName"));

    // A rule that leaves the list under an open window (by another road) is not written.
    window = Open();
    ASSERT_TRUE(window);
    // With rule 2 deleted, the window has to open on the one rule left.
    ASSERT_EQ(window->RuleId(), 1);
    // Holding the rule keeps the object alive after it leaves the list. The refusal to save must
    // then come from the list no longer knowing the rule, not from an expired object.
    std::shared_ptr<TDmRule> held = TRuleList::Global().Find("1");
    ASSERT_TRUE(TRuleList::Global().Remove("1"));
    window->MemoInfo->setPlainText("too late");
    Rig.Questions.Asked.clear();
    guard = window;
    EXPECT_FALSE(window->btnSaveClick());
    // One message is expected, and it must be something other than the report of success.
    EXPECT_EQ(Rig.Questions.Asked.size(), 1);
    EXPECT_FALSE(Rig.Questions.Asked.value(0).contains("Saved Successfully"));
    // Remove only takes the rule out of the list. Its stored options are still there to read, with
    // the old text.
    EXPECT_EQ(Stored(1)->Information()->ToQStringList(), QStringList({"Rule 1 feeds the ledger"}));
    EXPECT_TRUE(Gone(guard));
    held.reset();
}

}  // namespace
