// The rule's function setup on a real configuration database, a loaded rule
// and a real destination memory file.

#include "AppStorage.h"
#include "DestMem.h"
#include "GlobalProgram.h"
#include "LoadBalance.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "StringList.h"
#include "TfrmDestination.h"
#include "TfrmSource.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Builds the handler that plays the user: it sets the same controls for all callers and then
// leaves by Save or Close. function and functionEx are indexes into the two groups of radio
// buttons.
std::function<void(QDialog&)> SetFunction(int function, int functionEx, bool save)
{
    // Captured by value, because the handler runs after SetFunction has returned.
    return [=](QDialog& d) {
        auto* f = qobject_cast<TfrmDestination*>(&d);
        // A failed cast ends the handler here, before the pointer is used.
        ASSERT_TRUE(f);
        f->rbFunction[function]->setChecked(true);
        f->rbFunctionEx[functionEx]->setChecked(true);
        f->cmbDeleteType->setCurrentIndex(3);
        f->edtDestMemoryMaxRecords->setValue(500);
        f->cbxExitDestMemOnError->setChecked(true);
        f->cbxOutputLBI->setChecked(true);
        f->edtOutputLBIFilenameFilter->setText("*.pdf");
        f->edtOutputLBIRecount->setValue(4);
        (save ? f->btnSave : f->btnClose)->click();
    };
}

}  // namespace

TEST(FunctionDialog, SaveStoresThreeObjectsAndKeepsTheDestinationModules)
{
    TEditorRig rig({.Active = false});
    SetDataFolder(rig.Data + "/");
    TDmRule& rule = *rig.Rule;
    // The module's address is kept to show later that saving left this very object in place. An
    // equal copy would not be enough, since other code may hold the pointer.
    TObject* module = rule.DmRuleOptions->Destinations()->Objects(0);
    ASSERT_TRUE(module);
    // The second index, 5, is the Destination Memory option that the checks on mem below depend
    // on.
    rig.Prompt.OnModal = SetFunction(0, 5, true);
    ASSERT_TRUE(EditRuleFunction(rig.Context, nullptr));
    EXPECT_EQ(rule.DmRuleOptions->DestRuleFunction(), 0);
    EXPECT_EQ(rule.DmRuleOptions->DestRuleFunctionEx(), 5);
    EXPECT_EQ(rule.DmRuleOptions->DeleteType(), 3);
    ASSERT_EQ(rule.DmRuleOptions->Destinations()->Count(), 1);
    EXPECT_EQ(rule.DmRuleOptions->Destinations()->Objects(0), module) << "the destination kept its module";
    auto* mem = rule.SlotAs<TDmDestMem>("DmDestMem");
    ASSERT_TRUE(mem);
    EXPECT_TRUE(mem->Active()) << "Destination Memory saved: the memory is open";
    EXPECT_TRUE(mem->IsOpen());
    // Saving must also end the rule's editing state, not just store the values.
    EXPECT_FALSE(rule.Editing());

    // A second rule is read back from the database. Comparing it with the live one shows that the
    // store and the running rule received the same settings.
    auto fresh = rig.LoadAfresh();
    QString diff;
    EXPECT_TRUE(Published::Equal(fresh->DmRuleOptions, rule.DmRuleOptions, &diff)) << diff.toStdString();
    for (const char* slot : {"DmDestMem", "DmLBI"})
        EXPECT_TRUE(Published::Equal(fresh->Slot(slot), rule.Slot(slot), &diff)) << slot << diff.toStdString();
    EXPECT_EQ(fresh->SlotAs<TDmLBI>("DmLBI")->FilenameFilter(), "*.pdf");
    EXPECT_EQ(fresh->SlotAs<TDmDestMem>("DmDestMem")->MaxRec(), 500);

    // Another option closes it again.
    rig.Prompt.OnModal = SetFunction(1, 0, true);
    ASSERT_TRUE(EditRuleFunction(rig.Context, nullptr));
    EXPECT_FALSE(mem->Active());
    EXPECT_FALSE(mem->IsOpen());
}

TEST(FunctionDialog, CloseLeavesStoreAndRuleAndLiveMemoryAlone)
{
    TEditorRig rig({.Active = false});
    // A snapshot of the stored rows, compared in full after Close, so that an unwanted write to
    // any of them shows.
    const QStringList rows = rig.StoredRows();
    // The options are copied by value. A pointer to the live object would compare it with itself.
    TRuleOptions before;
    Published::Assign(&before, rig.Rule->DmRuleOptions);
    rig.Prompt.OnModal = [](QDialog& d) {
        auto* f = qobject_cast<TfrmDestination*>(&d);
        // click() also emits clicked(), which setChecked() does not, so handlers tied to a real
        // click run too.
        f->rbFunctionEx[5]->click();  // a click opened the live memory once
        // Builds the common handler and runs it at once on the same dialog, leaving by Close after
        // the settings have been changed.
        SetFunction(2, 5, false)(d);
    };
    EXPECT_FALSE(EditRuleFunction(rig.Context, nullptr));
    EXPECT_EQ(rig.StoredRows(), rows);
    QString diff;
    EXPECT_TRUE(Published::Equal(&before, rig.Rule->DmRuleOptions, &diff)) << diff.toStdString();
    auto* mem = rig.Rule->SlotAs<TDmDestMem>("DmDestMem");
    ASSERT_TRUE(mem);
    EXPECT_FALSE(mem->IsOpen()) << "nothing acts on the live memory before Save";
}

// The first opening shows "Function"; later ones the tab it was left on,
// whether it was closed or saved.
TEST(FunctionDialog, OpensOnTheTabItWasLeftOn)
{
    TEditorRig rig({.Active = false});
    QList<int> opened;
    // leave and save are captured by reference, and the loop below sets them before each opening.
    int leave = 0;
    bool save = false;
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto* f = qobject_cast<TfrmDestination*>(&d);
        ASSERT_TRUE(f);
        // The tab is noted before it is changed, otherwise the list would hold the tab left behind
        // instead of the one shown on opening.
        opened << f->pclFunction->currentIndex();
        f->pclFunction->setCurrentIndex(leave);
        (save ? f->btnSave : f->btnClose)->click();
    };
    // Left on "Function" at the end: the later tests open there.
    for (auto [tab, saved] : {std::pair{2, false}, std::pair{3, true}, std::pair{0, false},
                              std::pair{1, false}, std::pair{0, false}}) {
        leave = tab;
        save = saved;
        EditRuleFunction(rig.Context, nullptr);
    }
    // An opening shows the tab the previous one was left on: leaving on 2, 3, 0, 1, 0 gives 0, 2,
    // 3, 0, 1. The remembered tab outlives the dialog, so the leading 0 holds only if no earlier
    // test in the process left it elsewhere.
    EXPECT_EQ(opened, QList<int>({0, 2, 3, 0, 1}));
}

TEST(FunctionDialog, DeleteFilesDisablesTheDestinationButton)
{
    TEditorRig rig({.Active = false});
    TfrmSource panel;
    panel.SetEditor(&rig.Context, nullptr);
    panel.SetDestinationEditor(nullptr);
    panel.ShowRule();
    // Index 2 in the first group is the delete function, which needs no destination.
    rig.Prompt.OnModal = SetFunction(2, 0, true);
    panel.btnFunction->click();
    EXPECT_FALSE(panel.btnDestination->isEnabled());
    // The button must come back with another function, and the panel has to notice this after the
    // dialog closes, without a new ShowRule.
    rig.Prompt.OnModal = SetFunction(1, 0, true);
    panel.btnFunction->click();
    EXPECT_TRUE(panel.btnDestination->isEnabled());
    EXPECT_EQ(rig.Prompt.Modals, 2);
}

TEST(FunctionDialog, ClearAsksWithNoTheDefaultAndShowsTheResult)
{
    TEditorRig rig({.Active = false});
    rig.Rule->CreateDestMem(true);
    auto* mem = rig.Rule->SlotAs<TDmDestMem>("DmDestMem");
    ASSERT_TRUE(mem);
    // The file name is set before the first insert, so the records go to a file in the temporary
    // folder.
    mem->SetDBFilename(rig.Temp.File("dm.sqlite"));
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000);
    ASSERT_TRUE(mem->InsertDB("a.pdf", 10, when, "0;"));
    ASSERT_TRUE(mem->InsertDB("b.pdf", 20, when, "0;1;"));
    // Closed on purpose: the content view has to open the memory itself, and the check after it
    // can then tell whether it was closed again.
    mem->CloseDB();
    TfrmDestination dialog;
    // The dialog works on the memory it is handed here, without a rule editor around it.
    dialog.DestMem = mem;

    rig.Prompt.OnModal = [](QDialog& d) {
        auto* grid = qobject_cast<TfrmDestMemGrid*>(&d);
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->DbGrdDM->rowCount(), 2);
        // Rows come in the order of insertion, so row 1 is the second record. Column 3 shows the
        // list text exactly as it was inserted.
        EXPECT_EQ(grid->DbGrdDM->item(1, 0)->text(), "b.pdf");
        EXPECT_EQ(grid->DbGrdDM->item(1, 3)->text(), "0;1;");
        grid->pngbtbtnClose->click();
    };
    dialog.btnDestMemoryContent->click();
    EXPECT_EQ(rig.Prompt.Modals, 1);
    EXPECT_FALSE(mem->IsOpen()) << "opened for the grid only";

    dialog.btnClearDestMemory->click();  // unanswered: the default is No
    EXPECT_TRUE(rig.Prompt.WasAsked("Are you sure you want to clear the destination memory database?"));
    EXPECT_EQ(mem->SelectAll().size(), 2);
    // Closes the memory after the count, so the next click starts from a closed one again.
    mem->CloseDB();
    rig.Prompt.Answers = {{"Are you sure you want to clear", qbYes}};
    dialog.btnClearDestMemory->click();
    // The count comes from the two records inserted above, which also shows that the unanswered
    // question removed nothing.
    EXPECT_TRUE(rig.Prompt.WasAsked("2 record(s) removed"));
    EXPECT_EQ(mem->SelectAll().size(), 0);
    // Cleaning an already empty memory must still finish with a report, here with 0 kept.
    dialog.btnCleanDestMemory->click();
    EXPECT_TRUE(rig.Prompt.WasAsked("cleaned, 0 record(s) kept"));
}
