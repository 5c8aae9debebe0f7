// Pictures of the script editors and the advanced rule options on an X
// display (scripts/screenshots runs this under xvfb-run): every token kind
// in colour, a compile error in the log, a test run with its Cancel, each
// tab of the script destination setup and a folder shown red. Skipped
// unless CX_SCREENSHOT_DIR names the folder.

#include "AdvancedApp.h"
#include "DmPSC.h"
#include "EventOptions.h"
#include "ScriptEditPage.h"
#include "SqlEditor.h"
#include "TfrmAdvanced.h"
#include "TfrmPscEditor.h"
#include "TfrmZuraDoAddPSC.h"
#include "support_Editor.h"
#include "ShotSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// One script with every kind of token the highlighter tells apart. It also has to fail the compile
// check, because the save below waits for the question that follows an error; a change that made
// it compile would break that step.
const char* const kEveryKind =
    "{$DEFINE SAMPLE}  // directive, then a line comment\n"
    "var\n"
    "  Count: Integer;\n"
    "  Ratio: Double;\n"
    "begin\n"
    "  (* a comment in parentheses *)\n"
    "  Count := 42 + $FF;      { a number and a hexadecimal }\n"
    "  Ratio := 1.5e-3;        // a float\n"
    "  psVSA := 'it''s a string' + #13#10;\n"
    "  psVSB := \"double quotes\";  /* the C form */\n"
    "  if (Count >= 1) and not (Ratio <> 0.0) then\n"
    "    psExitCode := 0\n"
    "  else\n"
    "    psExitCode := 1;\n"
    "  asm\n"
    "    mov eax, 5   { assembler }\n"
    "  end;\n"
    "  &begin := @Count;\n"
    "end.";

// The editor holds plain pointers to the modules and the options. It is declared last, so it is
// destroyed first, while what it points to still exists.
struct THookRig {
    TDmPSCOptions Options;
    std::vector<std::unique_ptr<TDmPSC>> Modules;
    TfrmPscEditor Editor;
    THookRig()
    {
        for (int i = 0; i < 8; ++i) {
            Modules.push_back(std::make_unique<TDmPSC>());
            for (const QString& l : DmPSCTemplateScript()) Modules.back()->ScriptList()->Add(l);
            Editor.pseDmPSCList.push_back(Modules.back().get());
        }
        // Save checks a changed hook only when it is on, so the hook edited in row 4 has to be
        // switched on here.
        Options.SetUseOnDestination(true);
        Options.SetUseOnScan(true);
        Editor.pseDmPSCOptions = &Options;
        Editor.pseDmPSCVar = Options.DmPSCVar();
        Editor.resize(900, 620);
    }
};

// Events are processed at each poll so that the page can go on working while this thread waits.
// The result is false if the test is still running after 30 seconds.
bool WaitTest(TScriptEditPage& page)
{
    return WaitFor(
        [&] {
            QCoreApplication::processEvents();
            return !page.TestRun->Running();
        },
        std::chrono::seconds(30));
}

}  // namespace

TEST(ScriptScreenshots, ScriptEditorsAndAdvancedOptions)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TTestPrompt prompt;
    // No Answers are set, so each question gets its default button and nothing waits for a person.
    SetEditorPrompt(&prompt);

    {
        THookRig rig;
        rig.Editor.show();
        // The row comes first: the text set next belongs to the hook selected at that moment.
        rig.Editor.lbxPSC->setCurrentRow(4);
        rig.Editor.mmPSCScript->setPlainText(kEveryKind);
        // False is passed for every picture after which the same window is used again; the last
        // picture of each window leaves it out.
        ASSERT_TRUE(Shot(rig.Editor, "editor-script-hooks-every-token", false));
        // Save checks the changed hook that is on: the messages by hook.
        rig.Editor.btnSaveClick();
        ASSERT_TRUE(prompt.WasAsked("Store it anyway?"));
        ASSERT_TRUE(Shot(rig.Editor, "editor-script-hooks-compile-error", false));
        rig.Editor.lbxPSC->setCurrentRow(0);
        rig.Editor.mmPSCScript->setPlainText("begin\n  // runs until Cancel\n  while true do\n    psCounter := psCounter + 1;\nend.");
        // The script never ends by itself. The limit of 60 seconds is longer than the 30 that
        // WaitTest allows, so a run that ignored Cancel would fail the wait instead of passing by
        // running out of time.
        rig.Editor.ScriptPage->TestRun->TimeLimitMs = 60000;
        rig.Editor.mniExecute->trigger();
        ASSERT_TRUE(rig.Editor.ScriptPage->TestRun->Running());
        ASSERT_TRUE(Shot(rig.Editor, "editor-script-hooks-test-running", false));
        rig.Editor.ScriptPage->btnCancel->click();
        ASSERT_TRUE(WaitTest(*rig.Editor.ScriptPage));
        ASSERT_TRUE(Shot(rig.Editor, "editor-script-hooks-test-cancelled"));
    }
    {
        // Declared before the dialog, which keeps a pointer to it.
        TDmPSCOptions options;
        TfrmZuraDoAddPSC dialog;
        dialog.apsDmPSCOptions = &options;
        TDmPSC module;
        dialog.LoadFrom(module);
        dialog.resize(760, 560);
        ASSERT_TRUE(Shot(dialog, "editor-script-destination-setup", false));
        dialog.ScriptPage->Editor->setPlainText("begin\n  psVSA := \"quoted\";\n  psExitCode := 1\nend.");
        dialog.btnSaveClick();
        ASSERT_TRUE(Shot(dialog, "editor-script-destination-compile-error", false));
        dialog.pclSetup->setCurrentIndex(1);
        ASSERT_TRUE(Shot(dialog, "editor-script-destination-rename"));
    }
    {
        TfrmAdvanced advanced;
        advanced.Load(true, "/srv/missing/work", 1234);
        ASSERT_TRUE(Shot(advanced, "editor-advanced-red-folder", false));
        // Both entries are bad on purpose: abc is not a number, and ~/work is not an absolute
        // path, since a shell expands the tilde and Qt does not.
        advanced.edtCounter->setText("abc");
        advanced.edtTemporaryPath->setText("~/work");
        ASSERT_TRUE(Shot(advanced, "editor-advanced-refused"));
    }
    SetEditorPrompt(nullptr);
}
