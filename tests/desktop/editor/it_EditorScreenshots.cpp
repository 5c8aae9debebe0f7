// Pictures of the editor's windows on an X display (scripts/screenshots runs
// this under xvfb-run). Skipped unless CX_SCREENSHOT_DIR names the folder.

#include "GlobalMacrosLists.h"
#include "ParameterPicker.h"
#include "RuleObject.h"
#include "LogRunTime.h"
#include "LogView.h"
#include "ThreadStringList.h"
#include "TfrmSelectSource.h"
#include "TfrmSource.h"
#include "TfrmZuraDoAdd.h"
#include "support_Editor.h"
#include "ShotSupport.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTabWidget>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// The whole window, frame-less, as drawn on the display, with no text
// selected in the folder field.
bool ShotUnselected(QWidget& w, const QString& name)
{
    // Showing comes first because Qt hands out the initial focus then, and that can select the
    // text of a line edit. Windows without an "edtDirectory" field get null from findChild and go
    // straight to the picture.
    w.show();
    if (auto* edit = w.findChild<QLineEdit*>("edtDirectory")) {
        edit->deselect();
        w.setFocus();
    }
    return Shot(w, name);
}

}  // namespace

// Photographs the source panel, the folder chooser in both colours, the three pages of the rule
// panel and the parameter picker. The rule panel is tied to the source panel made at the start, so
// that one has to stay alive.
TEST(EditorScreenshots, SourcePanelChooserAndPicker)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TEditorRig rig;
    TfrmSelectSource panel(rig.Context);
    panel.ShowRule();
    panel.adjustSize();
    ASSERT_TRUE(ShotUnselected(panel, "editor-source-panel"));

    TfrmZuraDoAdd chooser;
    chooser.addBackupDirReq = true;
    chooser.edtDirectory->setText(rig.In + ";" + rig.Out);
    chooser.TmrChckDirTimer();
    chooser.edtDirectory->deselect();
    ASSERT_EQ(chooser.CheckColour(), 1);
    ASSERT_TRUE(ShotUnselected(chooser, "editor-folder-chooser-green"));
    // One folder that does not exist is enough to turn the whole list to colour 2, although the
    // first folder is still good.
    chooser.edtDirectory->setText(rig.In + ";/no/such/folder/");
    chooser.TmrChckDirTimer();
    chooser.edtDirectory->deselect();
    ASSERT_EQ(chooser.CheckColour(), 2);
    ASSERT_TRUE(ShotUnselected(chooser, "editor-folder-chooser-red"));

    TfrmSource rulePanel;
    rulePanel.SetEditor(&rig.Context, &panel);
    rulePanel.resize(760, 420);
    auto* log = rig.Rule->SlotAs<TRunTimeLogger>("RunTimeLogger");
    ASSERT_TRUE(log);
    // The numbers run from 10 to 21, so the last line names invoice-21.pdf, the file shown in the
    // destination info below. The first arg fills both places of %1, and the second call fills %2
    // and %3 together.
    for (int i = 0; i < 12; ++i)
        log->AddLine(QStringLiteral("[WINPUT] Copied %2invoice-%1.pdf to %3invoice-%1.pdf")
                         .arg(10 + i)
                         .arg(rig.In, rig.Out));
    rig.Rule->SourceInfo.SetValue("Scanning " + rig.In);
    rulePanel.ShowRule();
    // What the main window's status pass puts into the panel.
    QStringList shown;
    UpdateLogView(*rulePanel.mmRunTimeLog, shown, log->LogList()->Snapshot());
    rulePanel.edtSourceInfo->setText(rig.Rule->SourceInfo.Value());
    rulePanel.edtDestinationInfo->setText("Copied " + rig.In + "invoice-21.pdf");
    rulePanel.JvDragDropDrop({rig.In + "missing.pdf"});
    const char* pages[] = {"editor-rule-panel-log", "editor-rule-panel-report", "editor-rule-panel-drop"};
    // The names stand in the order of the pages, so index 0 is the log, 1 the report and 2 the
    // drop page. The drop is made before the loop so that its page can show it.
    for (int i = 0; i < 3; ++i) {
        rulePanel.pclSource->setCurrentIndex(i);
        ASSERT_TRUE(ShotUnselected(rulePanel, pages[i]));
    }

    TfrmOutputDirSetup picker;
    picker.FillGrid(MacroListSubDir());
    ASSERT_TRUE(ShotUnselected(picker, "editor-parameter-picker"));
}
