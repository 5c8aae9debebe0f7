// The rule panel on a rule loaded by the engine's loader: what the status
// tick shows, the function's buttons, copy and clear, the report's links
// and dropped files.

#include "LogRunTime.h"
#include "RuleObject.h"
#include "TfrmSelectSource.h"
#include "TfrmSource.h"
#include "ThreadStringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QDialog>
#include <gtest/gtest.h>

namespace {

// The base is built first, so Context and Rule exist before the panels. Panel is declared last and
// therefore destroyed first, while the SourcePanel it was given still exists. The rule starts
// disabled unless a test passes its own setup.
struct TPanelRig : TEditorRig {
    explicit TPanelRig(const TEditorRuleSetup& setup = {.Active = false}) : TEditorRig(setup)
    {
        // The context has to be set before ShowRule, which takes the selected rule from it.
        Panel.SetEditor(&Context, &SourcePanel);
        Panel.resize(600, 300);
        Panel.ShowRule();
    }
    // The slot is dereferenced unchecked, so this needs a rule whose logger module has been
    // created.
    TRunTimeLogger& Log() { return *Rule->SlotAs<TRunTimeLogger>("RunTimeLogger"); }
    TfrmSelectSource SourcePanel{Context};
    TfrmSource Panel;
};

}  // namespace

TEST(RulePanel, TheReportIsRebuiltWhenTheRuleMarksIt)
{
    TPanelRig rig;
    const QString shown = rig.Panel.HtmlViewerRuleSetup->toPlainText();
    EXPECT_TRUE(shown.contains("Rule Setup Report:")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(rig.Rule->DisplayName()));
    // The marker text shows whether a tick rebuilt the report: it survives a tick without the mark
    // and is replaced after one with it.
    rig.Panel.HtmlViewerRuleSetup->setHtml("stale");
    rig.Panel.StatusTick();
    EXPECT_EQ(rig.Panel.HtmlViewerRuleSetup->toPlainText(), "stale") << "rebuilt without a mark";
    rig.Rule->RuleUpdateHtml.store(true);
    rig.Panel.StatusTick();
    // The tick also takes the mark back, so one mark gives one rebuild and not one at every tick.
    EXPECT_FALSE(rig.Rule->RuleUpdateHtml.load());
    EXPECT_TRUE(rig.Panel.HtmlViewerRuleSetup->toPlainText().contains(rig.Rule->DisplayName()));
}

TEST(RulePanel, RuleFunctionTwoHasNoDestinations)
{
    TPanelRig rig;
    // The same panel goes through all four values, so the step from 2 to 3 also shows that the
    // destination controls are switched on again.
    for (int f : {0, 1, 2, 3}) {
        rig.Panel.SetupRuleFunction(f);
        EXPECT_EQ(rig.Panel.btnDestination->isEnabled(), f != 2) << f;
        EXPECT_EQ(rig.Panel.img2Destination->isEnabled(), f != 2) << f;
    }
}

TEST(RulePanel, CopyAsksOnlyWithTextAndNoSelection)
{
    TPanelRig rig;
    // Blanks alone count as an empty log.
    rig.Panel.mmRunTimeLog->setPlainText("   ");
    rig.Panel.btnRTLogCopy->click();
    EXPECT_TRUE(rig.Prompt.Asked.isEmpty()) << "an empty log asks nothing";
    rig.Panel.mmRunTimeLog->setPlainText("first\nsecond");
    // A known clipboard text makes it visible that answering No copies nothing.
    QApplication::clipboard()->setText("before");
    rig.Panel.btnRTLogCopy->click();  // No is the default
    EXPECT_TRUE(rig.Prompt.WasAsked("No Text Selected. Select All?"));
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    // With Yes the whole log is selected and copied, line break included.
    rig.Prompt.Answers = {{"Select All?", qbYes}};
    rig.Panel.btnRTLogCopy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "first\nsecond");
}

TEST(RulePanel, ClearEmptiesTheRulesLog)
{
    TPanelRig rig;
    rig.Log().AddLine("a line");
    // The flag is cleared after the line is added, so finding it set later can only come from the
    // clear button. The button must empty the rule's own list as well as raise the flag that the
    // log has changed.
    rig.Rule->RunTimeLoggerUpd.store(false);
    rig.Panel.btnRTlogClear->click();
    EXPECT_EQ(rig.Log().LogList()->Count(), 0);
    EXPECT_TRUE(rig.Rule->RunTimeLoggerUpd.load());
}

TEST(RulePanel, OnlyTheReportsOwnLinksAct)
{
    TPanelRig rig;
    // Three links that must do nothing: a destination number that leads nowhere here, a web
    // address and a file address. They are dropped without a message, and neither address is
    // handed on to be opened.
    rig.Panel.HtmlViewerRuleSetupHotSpotClick("OpenDestination7");
    rig.Panel.HtmlViewerRuleSetupHotSpotClick("http://example.test/");
    rig.Panel.HtmlViewerRuleSetupHotSpotClick("file:///etc");
    EXPECT_TRUE(rig.Prompt.Opened.isEmpty());
    EXPECT_TRUE(rig.Prompt.Asked.isEmpty());
    rig.Panel.HtmlViewerRuleSetupHotSpotClick("OpenDestination0");
    ASSERT_EQ(rig.Prompt.Opened.size(), 1);
    EXPECT_EQ(rig.Prompt.Opened[0].toLocalFile(), rig.Out);
    // Link names are matched without regard to case, so this opens the source just as "OpenSource"
    // would.
    rig.Panel.HtmlViewerRuleSetupHotSpotClick("OPENSOURCE");
    ASSERT_EQ(rig.Prompt.Opened.size(), 2);
    EXPECT_EQ(rig.Prompt.Opened[1].toLocalFile(), rig.In);
    rig.Panel.HtmlViewerRuleSetupHotSpotClick("Source");
    EXPECT_TRUE(rig.SourcePanel.isVisible());
    EXPECT_EQ(rig.SourcePanel.edtSource->text(), rig.Rule->DmRuleOptions->Source());
    QString opened;
    // The filter link opens a modal dialog. The hook notes its title and rejects it, so that the
    // click handler can return.
    rig.Prompt.OnModal = [&](QDialog& d) {
        opened = d.windowTitle();
        d.reject();
    };
    rig.Panel.HtmlViewerRuleSetupHotSpotClick("SourceFileFilter");
    EXPECT_EQ(opened, " File Filter Setup");
}

TEST(RulePanel, DroppedFilesGoToTheRuleOthersGiveALine)
{
    TPanelRig rig;
    const QString file = rig.Temp.File("drop.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Starting on another tab makes it visible that a drop brings the panel back to the first one.
    rig.Panel.pclSource->setCurrentIndex(2);
    // The first list holds local paths, the second addresses that are not local. Each of the three
    // entries gets its own line in the memo, but only the real file reaches the rule, so the count
    // below is 1.
    rig.Panel.JvDragDropDrop({file, rig.In}, {"ftp://host/file.txt"});
    const QString memo = rig.Panel.mmDragDrop->toPlainText();
    EXPECT_TRUE(memo.startsWith(TfrmSource::DropHeader()));
    EXPECT_TRUE(memo.contains("ftp://host/file.txt is not a local file"));
    EXPECT_TRUE(memo.contains(file + " dropped"));
    EXPECT_TRUE(memo.contains(rig.In + " does not exist"));
    EXPECT_EQ(rig.Panel.pclSource->currentIndex(), 0);
    // The list is read through a TLockedList, which stays in scope until the test ends. It is
    // taken only after the drop, which adds to the same list.
    TLockedList list(rig.Rule->RuleSrcFiles);
    EXPECT_EQ(list->Count(), 1);
}

TEST(RulePanel, WithoutARuleThePanelIsOffAndItsHandlersDoNothing)
{
    TPanelRig rig;
    rig.Context.SelectedRule.reset();
    // The panel learns of the missing rule only through this call, which disables it.
    rig.Panel.ShowRule();
    EXPECT_FALSE(rig.Panel.isEnabled());
    rig.Panel.StatusTick();
    rig.Panel.UpdateHtmlViewer();
    // The handlers are called directly because click() on a button in a disabled panel does
    // nothing, and the test would then pass without running them. Each must find out for itself
    // that no rule is selected.
    rig.Panel.btnRTlogClearClick();
    rig.Panel.btnSourceClick();
    rig.Panel.pclSourceChange(1);
    // The same link opens the source folder when a rule is selected; here nothing may be opened or
    // asked.
    rig.Panel.HtmlViewerRuleSetupHotSpotClick("OpenSource");
    rig.Panel.JvDragDropDrop({rig.In});
    rig.Panel.NotAvailable("Scan Setup");
    EXPECT_TRUE(rig.Prompt.Asked.isEmpty());
    EXPECT_TRUE(rig.Prompt.Opened.isEmpty());
    EXPECT_FALSE(rig.SourcePanel.isVisible());
}
