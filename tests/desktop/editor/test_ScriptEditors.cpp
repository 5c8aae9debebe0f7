// The two script editors on a real configuration database and a loaded
// rule: the hooks' editor works on copies (Close changes nothing, Save
// stores switches and scripts in one go and only then gives the rule its
// switches and modules), the compile check before storing, the script
// destination setup, and the one test run both use: its own thread, Cancel
// and time limit, a copy of the variables, samples in a private folder.

#include "AppStorage.h"
#include "DmPSC.h"
#include "EventOptions.h"
#include "InfoWindow.h"
#include "RuleObject.h"
#include "ScriptEditPage.h"
#include "ScriptVars.h"
#include "SqlEditor.h"
#include "StringList.h"
#include "TfrmPscEditor.h"
#include "TfrmSelectDestination.h"
#include "TfrmZuraDoAddPSC.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QRadioButton>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Plays a user on the script dialogs through clicks and menu triggers, then compares the live
// rule, the stored rows and a rule loaded anew. A dialog opened for a rule hands itself to
// rig.Prompt.OnModal, so that handler has to be set before the call that opens it. PlayEditor and
// PlayPsc build such handlers, RunTest waits for a triggered test run to end, and Script and Hook
// read modules back. Tests without a rig build the dialog themselves and, where it needs them,
// hand it modules and options before it is shown.
const int kOnDestination = 4;

// Copies the lines out so that a whole script compares, and prints on failure, as one value.
QStringList Script(const TDmPSC& m)
{
    QStringList out;
    for (int i = 0; i < m.ScriptList()->Count(); ++i) out << m.ScriptList()->Get(i);
    return out;
}

// Null means that the rule has no such module in the slot, which the tests expect for a hook that
// is switched off.
TDmPSC* Hook(TDmRule& rule, const char* slot)
{
    return rule.SlotAs<TDmPSC>(QString::fromLatin1(slot));
}

// Plays the editor: shown (its first show fills it), play, then Save or Close.
std::function<void(QDialog&)> PlayEditor(std::function<void(TfrmPscEditor&)> play, bool save)
{
    // Both arguments are captured by value because the handler runs after PlayEditor has returned.
    // Whatever play itself captured by reference must still exist when the dialog opens.
    return [play, save](QDialog& d) {
        auto* e = qobject_cast<TfrmPscEditor*>(&d);
        // A failed ASSERT returns from this handler only: the dialog gets no click and the test
        // goes on after the call that opened it.
        ASSERT_TRUE(e);
        e->show();
        if (play) play(*e);
        (save ? e->btnSave : e->btnClose)->click();
    };
}

// Expects the run to be started already: without one it returns false at once, so a trigger that
// did nothing fails the caller's ASSERT_TRUE. It also returns false when the run has not ended
// within 30 seconds.
bool RunTest(TScriptEditPage& page, std::function<void()> whileRunning = {})
{
    if (!page.TestRun->Running()) return false;
    // Called once, before the wait, on the calling thread; this is where a test cancels the run.
    if (whileRunning) whileRunning();
    return WaitFor([&] {
        // The test blocks the GUI thread here, so events queued for the dialog are delivered only
        // because each poll handles them.
        QCoreApplication::processEvents();
        return !page.TestRun->Running();
    }, std::chrono::seconds(30));
}

TEST(ScriptHookEditor, SaveStoresSwitchesAndScriptsAndGivesTheRuleOnlyThen)
{
    TEditorRig rig({1, "Invoices", {}, false});
    TDmRule& rule = *rig.Rule;
    // Set on the live rule before the editor opens, so the check after Save shows that taking over
    // the switches does not reset the variables.
    rule.DmPSCOptions()->DmPSCVar()->SetVarStringA("set by a running script");
    const QStringList onDestination = {"begin", "  psExitCode := 1;", "end."};
    const QStringList onScan = {"begin", "  psVSB := 'x';", "end."};
    rig.Prompt.OnModal = PlayEditor(
        [&](TfrmPscEditor& e) {
            EXPECT_EQ(e.windowTitle(), " Pascal Script Editor - Selected Setup: On Rule Begin (On Scan)");
            EXPECT_EQ(e.mmPSCScript->toPlainText().split('\n'), DmPSCTemplateScript()) << "a hook without a script";
            // The order of rows matters: text goes into row 4, then into row 0, then row 4 is
            // selected again. Only a dialog that puts the memo's text away on each change of row
            // shows the first text again.
            e.lbxPSC->setCurrentRow(kOnDestination);
            // The tick and the text are independent: row 0 gets a script below but no tick, so its
            // text is stored while its switch stays off.
            e.lbxPSC->item(kOnDestination)->setCheckState(Qt::Checked);
            e.mmPSCScript->setPlainText(onDestination.join('\n'));
            e.lbxPSC->setCurrentRow(0);
            e.mmPSCScript->setPlainText(onScan.join('\n'));
            e.lbxPSC->setCurrentRow(kOnDestination);
            EXPECT_EQ(e.mmPSCScript->toPlainText().split('\n'), onDestination) << "each hook keeps its text";
            // The rule runs its stored scripts meanwhile: no module of it changed.
            EXPECT_EQ(Hook(rule, "DmPSCOnDestination"), nullptr);
            // Checked while the dialog is still open, with the tick already set in it: the live
            // switch must not follow the list.
            EXPECT_FALSE(rule.DmPSCOptions()->UseOnDestination());
        },
        true);
    // The handler has played the whole dialog by the time this returns; true stands for a saved
    // setup, false for a closed one.
    ASSERT_TRUE(EditRuleScripts(rig.Context, rule, nullptr));

    EXPECT_TRUE(rule.DmPSCOptions()->UseOnDestination());
    EXPECT_FALSE(rule.DmPSCOptions()->UseOnScan());
    ASSERT_TRUE(Hook(rule, "DmPSCOnDestination"));
    EXPECT_EQ(Script(*Hook(rule, "DmPSCOnDestination")), onDestination);
    EXPECT_EQ(Hook(rule, "DmPSCOnScan"), nullptr) << "a hook that is off has no module on the rule";
    EXPECT_EQ(rule.DmPSCOptions()->DmPSCVar()->VarStringA(), "set by a running script");

    // A second rule object built from the store, so these checks cannot be met by what the live
    // rule merely holds in memory.
    auto fresh = rig.LoadAfresh();
    EXPECT_TRUE(fresh->DmPSCOptions()->UseOnDestination());
    ASSERT_TRUE(Hook(*fresh, "DmPSCOnDestination"));
    EXPECT_EQ(Script(*Hook(*fresh, "DmPSCOnDestination")), onDestination);
    // The hook that is off keeps its text in the store for later.
    TDmPSC stored;
    // Read directly by its key, the rule's path plus the slot name, because no rule object carries
    // a module for a hook that is off.
    ASSERT_TRUE(rig.Settings().ReadPersistent(rule.RuleIdPath + "DmPSCOnScan", &stored));
    EXPECT_EQ(Script(stored), onScan);
}

TEST(ScriptHookEditor, CloseLeavesStoreAndRuleAsTheyWere)
{
    TEditorRig rig({1, "Invoices", {}, false});
    TDmRule& rule = *rig.Rule;
    const QStringList before = rig.StoredRows();
    rig.Prompt.OnModal = PlayEditor(
        [&](TfrmPscEditor& e) {
            // Changes each row of the list, so a single hook that writes through to the rule or
            // the store is enough to fail the test. The row is selected before the text is set
            // because the memo belongs to the selected hook.
            for (int i = 0; i < e.lbxPSC->count(); ++i) {
                e.lbxPSC->setCurrentRow(i);
                e.lbxPSC->item(i)->setCheckState(Qt::Checked);
                e.mmPSCScript->setPlainText("begin psExitCode := 0; end.");
            }
        },
        false);
    EXPECT_FALSE(EditRuleScripts(rig.Context, rule, nullptr));
    EXPECT_EQ(rig.StoredRows(), before);
    // Walks the hook table and calls each switch's getter through its member pointer, so a hook
    // added to the table is covered without a change here.
    for (const TDmPSCHook& hook : kDmPSCHooks) {
        EXPECT_FALSE((rule.DmPSCOptions()->*hook.InUse)()) << hook.Switch;
        EXPECT_EQ(rule.Slot(QString::fromLatin1(hook.Slot)), nullptr) << hook.Slot;
    }
}

TEST(ScriptHookEditor, SaveAsksBeforeStoringAChangedHookThatDoesNotCompile)
{
    TEditorRig rig({1, "Invoices", {}, false});
    TDmRule& rule = *rig.Rule;
    // A stored hook that is off and broken is no reason to ask.
    TDmPSC broken;
    broken.ScriptList()->Add("begin x := ; end.");
    ASSERT_TRUE(rig.Settings().WritePersistent(rule.RuleIdPath + "DmPSCOnBackup", &broken));
    // Taken after the broken hook was written, so that row is part of the expected state and does
    // not count as a change.
    const QStringList before = rig.StoredRows();
    int stayedOpen = 0;
    // Written out instead of using PlayEditor, because the dialog must be examined between the
    // refused Save and the Close.
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto& e = static_cast<TfrmPscEditor&>(d);
        e.show();
        e.lbxPSC->setCurrentRow(kOnDestination);
        e.lbxPSC->item(kOnDestination)->setCheckState(Qt::Checked);
        // The missing value stands on the second line, which is why the log must give the error at
        // \"(2:\" below the hook's heading.
        e.mmPSCScript->setPlainText("begin\n  psExitCode := ;\nend.");
        e.btnSave->click();  // No, the default
        // Counted rather than asserted: the check for 1 after the call also fails if the handler
        // never ran.
        if (!e.pseSaveSetup) ++stayedOpen;
        EXPECT_TRUE(e.mmCompilerLog->toPlainText().startsWith("On Destination:\n  [Error] (2:"))
            << e.mmCompilerLog->toPlainText().toStdString();
        EXPECT_FALSE(e.mmCompilerLog->toPlainText().contains("On Backup"));
        e.btnClose->click();
    };
    EXPECT_FALSE(EditRuleScripts(rig.Context, rule, nullptr));
    EXPECT_EQ(stayedOpen, 1);
    EXPECT_TRUE(rig.Prompt.WasAsked("Store it anyway?"));
    EXPECT_EQ(rig.StoredRows(), before);

    // Answers pairs a part of the question with the reply. The same broken script is saved this
    // time, so only the reply makes the difference.
    rig.Prompt.Answers = {{"Store it anyway?", qbYes}};
    rig.Prompt.OnModal = PlayEditor(
        [&](TfrmPscEditor& e) {
            e.lbxPSC->setCurrentRow(kOnDestination);
            e.lbxPSC->item(kOnDestination)->setCheckState(Qt::Checked);
            e.mmPSCScript->setPlainText("begin\n  psExitCode := ;\nend.");
        },
        true);
    EXPECT_TRUE(EditRuleScripts(rig.Context, rule, nullptr));
    // The switch is taken over although the script does not compile; the reply decides, not the
    // compile result.
    EXPECT_TRUE(rule.DmPSCOptions()->UseOnDestination());
}

TEST(ScriptTestRun, AnEndlessScriptEndsOnCancelAndOnTheTimeLimit)
{
    TfrmPscEditor e;
    TDmPSC module;
    module.ScriptList()->Add("begin while true do begin end; end.");
    TDmPSCOptions options;
    // Eight entries point to one module, so the script is the same whichever of these rows is
    // selected.
    e.pseDmPSCList.assign(8, &module);
    e.pseDmPSCOptions = &options;
    e.show();
    TScriptEditPage& page = *e.ScriptPage;
    // Two minutes lie far beyond RunTest's 30 seconds, so a run that ends in time was ended by
    // Cancel and not by its limit.
    page.TestRun->TimeLimitMs = 120000;
    e.mniExecute->trigger();
    EXPECT_EQ(e.windowTitle(), "Please wait..");
    // Save is locked while the run is going and must be free again after it, which is checked once
    // the run has ended.
    EXPECT_FALSE(e.btnSave->isEnabled());
    EXPECT_TRUE(page.btnCancel->isVisible());
    const auto started = std::chrono::steady_clock::now();
    // Cancel once the script runs (its compile comes first).
    ASSERT_TRUE(RunTest(page, [&] {
        EXPECT_TRUE(WaitFor([&] { return page.TestRun->Module().Compiled(); }));
        page.btnCancel->click();
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(e.mmCompilerLog->toPlainText().contains("Execute error code: Stopped"))
        << e.mmCompilerLog->toPlainText().toStdString();
    EXPECT_TRUE(e.btnSave->isEnabled());
    EXPECT_NE(e.windowTitle(), "Please wait..");

    // The same endless script runs again, now without a callback that cancels it, so only the 300
    // ms limit can end it.
    page.TestRun->TimeLimitMs = 300;
    e.mniExecute->trigger();
    ASSERT_TRUE(RunTest(page));
    EXPECT_TRUE(e.mmCompilerLog->toPlainText().contains("Time limit exceeded"))
        << e.mmCompilerLog->toPlainText().toStdString();
    // A sleeping script ends on Cancel too.
    page.TestRun->TimeLimitMs = 120000;
    e.mmPSCScript->setPlainText("begin psSleep(100000); end.");
    e.mniExecute->trigger();
    ASSERT_TRUE(RunTest(page, [&] {
        EXPECT_TRUE(WaitFor([&] { return page.TestRun->Module().Compiled(); }));
        // Cancels on the run object itself, where the first run went through the button.
        page.TestRun->Cancel();
    }));
    // The clock was started in the first run and never reset, so 40 seconds bound all three runs
    // together.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
}

TEST(ScriptTestRun, VariablesComeBackAfterTheRunAndTheSamplesLieInAPrivateFolder)
{
    TDmPSCOptions options;
    TDmPSCVar& vars = *options.DmPSCVar();
    // The apostrophe is deliberate: the script has to write it doubled inside its literal, and the
    // value must arrive unchanged.
    vars.SetVarStringA("rule's value");
    TfrmZuraDoAddPSC d;
    d.apsDmPSCOptions = &options;
    d.show();
    TScriptEditPage& page = *d.ScriptPage;
    // Each failed check has its own exit code: 2 for the variable, 3 for the sample file, 4 for
    // the folder. 7 is reached only when all three hold. The assignment to psVSA and the log line
    // follow the whole if chain, so they run whatever the code is.
    page.SetLines({"begin",
                   "  if psVSA <> 'rule''s value' then psExitCode := 2",
                   "  else if not FileExists(psSourcePath + psFileName) then psExitCode := 3",
                   "  else if psFilePath + 'SubDir/' <> psSourcePath then psExitCode := 4",
                   "  else psExitCode := 7;",
                   "  psVSA := 'changed';",
                   "  psLogWrite(1, '[TEST]', psSourcePath);",
                   "end."});
    d.mniExecute->trigger();
    ASSERT_TRUE(RunTest(page));
    const QString log = page.mmCompilerLog->toPlainText();
    EXPECT_TRUE(log.contains("Execute succesfully, psExitCode = 7")) << log.toStdString();
    EXPECT_EQ(vars.VarStringA(), "changed") << "as a real run, the rule gets the script's values";
    const QString folder = page.TestRun->Folder();
    ASSERT_FALSE(folder.isEmpty());
    // The script logged psSourcePath, which its third check showed to be psFilePath plus
    // \"SubDir/\"; this ties both to the run's own folder.
    EXPECT_TRUE(log.contains(folder + "/Source/SubDir/")) << "psLogWrite goes to the dialog's log";
    // Masks out everything but the rights of group and others; nothing may remain. A folder with
    // mode 0700 passes, while 0750 would leave ReadGroup and ExeGroup.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteGroup | QFileDevice::WriteOther |
                                                 QFileDevice::ExeGroup | QFileDevice::ExeOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(log.contains("Compiling..")) << log.toStdString();
    // The same text again: no second compile, and the run starts from the
    // value the first one gave the rule.
    d.mniExecute->trigger();
    ASSERT_TRUE(RunTest(page));
    // The first run did log this line, so the check also needs a log that starts empty for each
    // run.
    EXPECT_FALSE(page.mmCompilerLog->toPlainText().contains("Compiling.."));
    // psVSA now holds \"changed\", so the script's first comparison applies and gives 2 where the
    // first run gave 7.
    EXPECT_TRUE(page.mmCompilerLog->toPlainText().contains("psExitCode = 2"))
        << page.mmCompilerLog->toPlainText().toStdString();
}

TEST(ScriptTestRun, AHookTestReadsItsLfmFileWhichIsGoneAfterwards)
{
    TfrmPscEditor e;
    TDmPSC module;
    module.ScriptList()->Add("begin");
    module.ScriptList()->Add("  psVSC := psSourcePath + psFileName;");
    // Pos counts from 1, so a result of 1 means that the name begins with LFM. The code 5
    // therefore proves the name, the presence and the size of the file while the script was
    // running.
    module.ScriptList()->Add("  if (Pos('LFM', psFileName) = 1) and (FileSize(psVSC) = 20) then psExitCode := 5;");
    module.ScriptList()->Add("  psLogWrite(1, 'T', psVSC);");
    module.ScriptList()->Add("end.");
    TDmPSCOptions options;
    e.pseDmPSCList.assign(8, &module);
    e.pseDmPSCOptions = &options;
    // The script writes to psVSC, so the dialog also gets a set of variables; the endless script
    // above uses none and runs without this.
    e.pseDmPSCVar = options.DmPSCVar();
    e.show();
    e.mniExecute->trigger();
    ASSERT_TRUE(RunTest(*e.ScriptPage));
    const QString log = e.mmCompilerLog->toPlainText();
    EXPECT_TRUE(log.contains("psExitCode = 5")) << log.toStdString();
    // Takes all that follows the first \"T \", the tag of psLogWrite, and cuts it at the end of
    // that line, which leaves the path the script saw.
    const QString file = log.section("T ", 1).section('\n', 0, 0);
    // Must come before the check that the file is gone: a wrongly cut path would not exist either
    // and would pass that check for nothing.
    EXPECT_TRUE(file.startsWith(e.ScriptPage->TestRun->Folder())) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(ScriptEditors, InfoNamesAMissingNotesFile)
{
    TfrmZuraDoAddPSC d;
    d.mniInfo->trigger();
    ASSERT_TRUE(d.frmInfo);
    EXPECT_EQ(d.frmInfo->windowTitle(), " Pascal Script Info");
    // Holds only where no notes file lies at the path PascalScriptInfoFile gives.
    EXPECT_EQ(d.frmInfo->MemoInfo->toPlainText(), PascalScriptInfoFile() + " doesn't exists");
    TfrmInfo* first = d.frmInfo;
    d.mniInfo->trigger();
    EXPECT_EQ(d.frmInfo.data(), first) << "made once";
}

TEST(ScriptEditors, TheGutterHoldsThreeDigitsAtLeast)
{
    TCodeEdit edit;
    const int digit = edit.fontMetrics().horizontalAdvance(QLatin1Char('9'));
    EXPECT_GE(edit.LineNumberWidth(), 3 * digit);
    // 1200 line breaks make 1201 lines, so the highest number has four digits and the gutter has
    // to grow past its minimum of three.
    edit.setPlainText(QString(1200, '\n'));
    EXPECT_GE(edit.LineNumberWidth(), 4 * digit);
}

// ---------------------------------------------------------------- script destination

std::function<void(QDialog&)> PlayPsc(std::function<void(TfrmZuraDoAddPSC&)> play, bool save)
{
    // The counterpart of PlayEditor for the destination dialog, with the same order: show, play,
    // then one click on Save or Close.
    return [play, save](QDialog& d) {
        auto* p = qobject_cast<TfrmZuraDoAddPSC*>(&d);
        ASSERT_TRUE(p);
        p->show();
        if (play) play(*p);
        (save ? p->btnSave : p->btnClose)->click();
    };
}

TEST(ScriptDestinationSetup, ANewEntryStoresTheTemplateAndItsSwitches)
{
    TEditorRig rig({1, "Invoices", {}, false});
    TfrmSelectDestination window(rig.Context);
    window.ShowRule();
    rig.Prompt.OnModal = PlayPsc(
        [](TfrmZuraDoAddPSC& p) {
            EXPECT_EQ(p.windowTitle(), " Add/Upd Pascal Script");
            EXPECT_EQ(p.ScriptPage->Lines(), DmPSCTemplateScript());
            p.cbxRenameDirsIfExist->setChecked(true);
            p.rbCase[2]->setChecked(true);
        },
        true);
    // -1 asks for a new entry; an index of the list, as in the next test, edits that entry.
    window.AddOutputPSC(-1);
    TStringList* dests = rig.Rule->DmRuleOptions->Destinations();
    // The rig's rule already has one destination, so the new entry is the second, at index 1.
    ASSERT_EQ(dests->Count(), 2);
    EXPECT_TRUE(dests->Get(1).startsWith("ID2[PS] Pascal Script, TimeStamp: 20")) << dests->Get(1).toStdString();
    // The time differs from run to run, so only the length is compared: the stamp has 14
    // characters, as in yyyymmddhhnnss.
    EXPECT_EQ(dests->Get(1).size(), QString("ID2[PS] Pascal Script, TimeStamp: yyyymmddhhnnss").size());
    // The list keeps the module beside its text; the cast gives null if the entry carries another
    // kind of module.
    auto* live = dynamic_cast<TDmPSC*>(dests->Objects(1));
    ASSERT_TRUE(live);
    EXPECT_EQ(Script(*live), DmPSCTemplateScript());

    auto fresh = rig.LoadAfresh();
    ASSERT_EQ(fresh->DmRuleOptions->Destinations()->Count(), 2);
    auto* stored = dynamic_cast<TDmPSC*>(fresh->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(stored);
    EXPECT_EQ(Script(*stored), DmPSCTemplateScript());
    EXPECT_TRUE(stored->RegExDirIfExist);
    EXPECT_EQ(stored->CaseId, 2);
}

TEST(ScriptDestinationSetup, EditingAndTestingThenCloseStoresNothing)
{
    TEditorRig rig({1, "Invoices", {}, false});
    TfrmSelectDestination window(rig.Context);
    window.ShowRule();
    // Saves an entry first, so that the edit below has something stored to leave alone; the
    // snapshot is taken only after this.
    rig.Prompt.OnModal = PlayPsc([](TfrmZuraDoAddPSC& p) { p.ScriptPage->SetLines({"begin", "end."}); }, true);
    window.AddOutputPSC(-1);
    const QStringList before = rig.StoredRows();
    TStringList* dests = rig.Rule->DmRuleOptions->Destinations();
    const QString entry = dests->Get(1);
    auto* live = dynamic_cast<TDmPSC*>(dests->Objects(1));
    ASSERT_TRUE(live);
    // Keeps tag and text as one string, so that the filter further down can require both in the
    // same line.
    struct TLines : IRuleLogger {
        QStringList Lines;
        void RuleLog(int, int, const QString& tag, const QString& text) override { Lines << tag + " " + text; }
    } logged;
    rig.Rule->SetExtraLogger(&logged);
    rig.Prompt.OnModal = PlayPsc(
        [](TfrmZuraDoAddPSC& p) {
            EXPECT_EQ(p.ScriptPage->Lines(), QStringList({"begin", "end."}));
            p.ScriptPage->Editor->setPlainText("begin psVSA := 'x'; end.");
            p.mniExecute->trigger();
            EXPECT_TRUE(RunTest(*p.ScriptPage));
            // The script never sets psExitCode, so 1 is the value that a run reports when the
            // script leaves it alone.
            EXPECT_TRUE(p.ScriptPage->mmCompilerLog->toPlainText().contains("psExitCode = 1"));
            EXPECT_NE(&p.apsDmPSC(), nullptr);
            p.cbxRenameFiles->setChecked(true);
        },
        false);
    window.AddOutputPSC(1);
    EXPECT_EQ(rig.StoredRows(), before);
    EXPECT_EQ(dests->Get(1), entry);
    EXPECT_EQ(Script(*live), QStringList({"begin", "end."}));
    // The box for renaming files was ticked in the dialog before Close, so a true here would mean
    // that the dialog works on the live module.
    EXPECT_FALSE(live->RegExFile);
    // The test run was a run of the rule: its variables and its log.
    EXPECT_EQ(rig.Rule->DmPSCOptions()->DmPSCVar()->VarStringA(), "x");
    EXPECT_FALSE(logged.Lines.filter(QRegularExpression("^\\[PSCRIPT\\] .*psExitCode = 1")).isEmpty())
        << logged.Lines.join('\n').toStdString();
    // The logger is a local declared after the rig and is destroyed before it, so the rule has to
    // let go of it first.
    rig.Rule->SetExtraLogger(nullptr);
}

TEST(ScriptDestinationSetup, ACaseOutsideTheThreeAndStoredRenameTablesStayAsStored)
{
    TDmPSC m;
    // The three buttons stand for 0 to 2, so 7 has no button: LoadFrom checks none, and SaveTo
    // must still give 7 back.
    m.CaseId = 7;
    m.RegExFileData()->Add("^a,b,CE");
    m.ScriptList()->Add("begin end.");
    TfrmZuraDoAddPSC d;
    d.LoadFrom(m);
    for (QRadioButton* b : d.rbCase) EXPECT_FALSE(b->isChecked());
    TDmPSC back;
    // The target starts with its row, as a stored module would. A SaveTo that cleared the table
    // would leave 0 rows, one that appended would leave 2.
    back.RegExFileData()->Add("^a,b,CE");
    d.SaveTo(back);
    EXPECT_EQ(back.CaseId, 7) << "never written back as another value";
    EXPECT_EQ(back.RegExFileData()->Count(), 1) << "no rename dialog saved: the stored table stays";
    EXPECT_EQ(Script(back), QStringList({"begin end."}));
    // A choice by the user replaces the kept value: button 1 now gives 1 instead of 7.
    d.rbCase[1]->setChecked(true);
    d.SaveTo(back);
    EXPECT_EQ(back.CaseId, 1);
}

TEST(ScriptDestinationSetup, AScriptThatDoesNotCompileIsStoredOnlyWhenTheUserSaysSo)
{
    TEditorRig rig({1, "Invoices", {}, false});
    TfrmSelectDestination window(rig.Context);
    window.ShowRule();
    rig.Prompt.OnModal = PlayPsc(
        [](TfrmZuraDoAddPSC& p) {
            p.ScriptPage->Editor->setPlainText("begin\n  x := \"text\";\nend.");
            p.btnSave->click();  // No, the default: the dialog stays
            // Tested inside the handler, between the refused Save and the click on Close that
            // PlayPsc adds.
            EXPECT_FALSE(p.apsSaveSetup);
            EXPECT_TRUE(p.ScriptPage->mmCompilerLog->toPlainText().contains("[Error] (2:"))
                << p.ScriptPage->mmCompilerLog->toPlainText().toStdString();
        },
        false);
    window.AddOutputPSC(-1);
    // Still the rig's own destination alone: a refused Save followed by Close adds no entry.
    EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 1);
    rig.Prompt.Answers = {{"Store it anyway?", qbYes}};
    rig.Prompt.OnModal = PlayPsc([](TfrmZuraDoAddPSC& p) { p.ScriptPage->Editor->setPlainText("begin x end."); },
                                 true);
    window.AddOutputPSC(-1);
    EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 2);
}

}  // namespace
