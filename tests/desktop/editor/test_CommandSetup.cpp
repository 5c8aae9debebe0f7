// The command setup and its exit-code table on a real configuration database
// and a loaded rule: copies, not the rule's modules, while the dialog is
// open; one transaction and the rule's reload on Save; refused cells and
// command lines.

#include "AppStorage.h"
#include "DmCommand.h"
#include "EventOptions.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "TfrmCommandSetup.h"
#include "TfrmExitCodeDestination.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

namespace {

// Builds the handler the prompt runs for each modal dialog. The exit-code table opens from inside
// the command setup, so the handler is entered again while work is still running; that is why the
// table is tested for first. Everything is captured by value, so the handler may outlive the
// arguments given here.
std::function<void(QDialog&)> Commands(const std::function<void(TfrmCommandSetup&)>& work, bool save,
                                       const std::function<void(TfrmExitCodeDestination&)>& table = {})
{
    return [=](QDialog& d) {
        if (auto* t = qobject_cast<TfrmExitCodeDestination*>(&d)) {
            if (table) table(*t);
            // A result of 0 means no button has ended the dialog yet, for instance because Save
            // was refused; Close then ends it. After an accepted Save the result is no longer 0
            // and Close is not pressed.
            if (t->result() == 0) t->btnClose->click();
            return;
        }
        auto* f = qobject_cast<TfrmCommandSetup*>(&d);
        ASSERT_TRUE(f);
        f->show();  // the first show ticks and selects
        work(*f);
        if (save) f->btnSave->click();
        // A refused Save leaves the result at 0, so the dialog still gets closed and the caller
        // sees it as not saved.
        if (f->result() == 0) f->btnClose->click();
    };
}

void Select(TfrmCommandSetup& f, int moment)
{
    // Goes through the list's current row, as a click would, so the dialog loads that moment's
    // fields. The row number is the moment's index: 0 is the scan, 4 the command before.
    f.lbxCmdOption->setCurrentRow(moment);
}

void SetCell(QTableWidget* grid, int row, int column, const QString& text)
{
    // A cell that was never filled has no item and item() returns null, so one is made first; the
    // table owns it from then on.
    if (!grid->item(row, column)) grid->setItem(row, column, new QTableWidgetItem);
    grid->item(row, column)->setText(text);
}

}  // namespace

TEST(CommandSetup, TheDialogEditsCopiesAndSaveMakesTheRuleReadThem)
{
    TEditorRig rig({.Active = false});
    ASSERT_EQ(rig.Rule->Slot("DmCMDBefore"), nullptr) << "a moment switched off has no module";
    rig.Prompt.OnModal = Commands(
        [&](TfrmCommandSetup& f) {
            Select(f, 4);
            // Selecting a row and ticking it are separate steps: the tick is the switch that
            // decides whether the rule gets a module for this moment.
            f.lbxCmdOption->item(4)->setCheckState(Qt::Checked);
            f.edtCmdAppName->setText("/bin/sh");
            f.edtCmdCommandLine->setText("-c 'exit 5'");
            f.cbxCmdWaitForTerminate->setChecked(true);
            f.cbxCmdExitCodeDestination->setChecked(true);
            *f.Selected()->ExitCode2DestinationData() = TStringList::FromQStringList({"5=1"});
            // Nothing of it reached the rule while the dialog is open.
            EXPECT_EQ(rig.Rule->Slot("DmCMDBefore"), nullptr);
            // The box is ticked by now, yet the rule's own switch is still off.
            EXPECT_FALSE(rig.Rule->DmCMDOptions()->UseBefore());
        },
        true);
    ASSERT_TRUE(EditRuleCommands(rig.Context, nullptr));
    EXPECT_TRUE(rig.Rule->DmCMDOptions()->UseBefore());
    // Fetched after Save, because the slot was empty until the reload made the module.
    auto* before = rig.Rule->SlotAs<TDmCommand>("DmCMDBefore");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->CommandLine(), "-c 'exit 5'");
    EXPECT_EQ(before->ExitCode2Destination(), QStringList{"5=1"});
    EXPECT_EQ(rig.Rule->Slot("DmCMDOnScan"), nullptr) << "moments switched off are not made";
    // A second load from the database is compared with the live module, which proves that what was
    // stored and what the rule now runs with are the same. On a mismatch diff tells where they
    // differ.
    auto fresh = rig.LoadAfresh();
    QString diff;
    EXPECT_TRUE(Published::Equal(fresh->Slot("DmCMDBefore"), before, &diff)) << diff.toStdString();
}

TEST(CommandSetup, CloseLeavesStoreAndRuleAsTheyWere)
{
    TEditorRig rig({.Active = false});
    // Taken before the dialog opens, so any write made while editing shows up as a difference
    // afterwards.
    const QStringList rows = rig.StoredRows();
    rig.Prompt.OnModal = Commands(
        [](TfrmCommandSetup& f) {
            Select(f, 0);
            // Tick and fields are both changed, so there is something to discard on Close.
            f.lbxCmdOption->item(0)->setCheckState(Qt::Checked);
            f.edtCmdAppName->setText("rm");
            f.edtCmdCommandLine->setText("-rf /data");
        },
        false);
    EXPECT_FALSE(EditRuleCommands(rig.Context, nullptr));
    EXPECT_EQ(rig.StoredRows(), rows);
    EXPECT_FALSE(rig.Rule->DmCMDOptions()->UseOnScan());
    EXPECT_EQ(rig.Rule->Slot("DmCMDOnScan"), nullptr);
}

TEST(CommandSetup, ACommandThatCanNeverRunIsRefusedBeforeSave)
{
    struct TCase {
        const char* App;
        const char* Line;
        const char* Reason;
    };
    // The first case fails in splitting the command line, the second in handing a file macro to a
    // shell script. Reason is the piece of text that tells the two refusals apart.
    for (const TCase& c : {TCase{"", "cp 'unclosed", "quote"},
                           TCase{"/bin/sh", "-c 'gzip %SFN'", "a macro in the shell's script"}}) {
        TEditorRig rig({.Active = false});
        const QStringList rows = rig.StoredRows();
        QString inline_;
        rig.Prompt.OnModal = Commands(
            [&](TfrmCommandSetup& f) {
                // The moment is selected but not ticked by the test, and Save is expected to
                // refuse it all the same.
                Select(f, 6);
                f.edtCmdAppName->setText(c.App);
                f.edtCmdCommandLine->setText(c.Line);
                // Read straight after typing and before Save is pressed, so it shows that the
                // fault appears beside the fields without a save attempt.
                inline_ = f.lblCmdFault->text();
            },
            true);
        EXPECT_FALSE(EditRuleCommands(rig.Context, nullptr)) << c.Line;
        EXPECT_TRUE(inline_.contains(c.Reason)) << inline_.toStdString();
        EXPECT_TRUE(rig.Prompt.WasAsked("After Move/Copy/Delete Success: ")) << "the reason names the moment";
        EXPECT_EQ(rig.StoredRows(), rows);
    }
}

TEST(CommandSetup, ExitCodeCellsMustBeNumbersNamingTheRulesDestinations)
{
    struct TCase {
        const char* Code;
        const char* Dest;
        const char* Fault;  // empty: saved
    };
    // With the single destination ID1, "5=1" passes and "5=7" is refused. "5=0" passes too
    // although there is no ID0, since 0 stands for all destinations. A negative code is refused
    // just like text.
    const TCase cases[] = {
        {"5", "1", ""},
        {"5", "0", ""},
        {"x", "1", "is not an exit code"},
        {"5", "y", "is not a destination number"},
        {"5", "7", "the rule has no destination ID7"},
        {"", "1", "enter an exit code"},
        {"-1", "1", "is not an exit code"},
    };
    for (const TCase& c : cases) {
        TfrmExitCodeDestination t;
        // The ids the destination column is checked against; they have to be set before Validate
        // or Save runs.
        t.DestinationIds = {1};
        t.btnAdd->click();
        EXPECT_EQ(t.Lines(), QStringList{"0=0"}) << "a new row reads 0 = 0";
        EXPECT_TRUE(t.Validate().isEmpty());
        SetCell(t.vleExitCodeDestination, 0, 0, c.Code);
        SetCell(t.vleExitCodeDestination, 0, 1, c.Dest);
        TTestPrompt prompt;
        // The table is used here without a rig, so it needs a prompt of its own. It is taken away
        // again right after the click, because the prompt lives for one pass of the loop and the
        // pointer would dangle.
        SetEditorPrompt(&prompt);
        t.btnSave->click();
        SetEditorPrompt(nullptr);
        if (QString(c.Fault).isEmpty()) {
            EXPECT_TRUE(t.ecdSaveSetup) << c.Code << "=" << c.Dest;
            EXPECT_EQ(t.Lines(), QStringList{QString(c.Code) + "=" + c.Dest});
        } else {
            // A refusal has to show in three places: the save flag stays false, the label gives
            // the fault, and the prompt gives the same text.
            EXPECT_FALSE(t.ecdSaveSetup) << c.Code << "=" << c.Dest;
            EXPECT_TRUE(t.lblFault->text().contains(c.Fault)) << t.lblFault->text().toStdString();
            EXPECT_TRUE(prompt.WasAsked(c.Fault));
        }
    }
}

TEST(CommandSetup, InsertAndAddGiveTheRowZeroToAll)
{
    TfrmExitCodeDestination t;
    t.DestinationIds = {1};
    t.SetLines({"5=1"});
    // Insert works at the current cell, so one is chosen first. The row goes in above it: "5=1"
    // becomes "0=0", "5=1", and Add then puts another "0=0" at the end.
    t.vleExitCodeDestination->setCurrentCell(0, 0);
    t.btnInsert->click();
    t.btnAdd->click();
    EXPECT_EQ(t.Lines(), (QStringList{"0=0", "5=1", "0=0"}));
    // Two rows now hold the code 0, and that is no fault.
    EXPECT_TRUE(t.Validate().isEmpty());
}

TEST(CommandSetup, TheTableTakesTheRulesDestinationIdsAndItsLinesGoBack)
{
    TEditorRig rig({.Active = false});
    bool refused = false;
    rig.Prompt.OnModal = Commands(
        [&](TfrmCommandSetup& f) {
            Select(f, 4);
            // The table's button is enabled by this box, so it has to be ticked before the click.
            f.cbxCmdExitCodeDestination->setChecked(true);
            ASSERT_TRUE(f.btnCmdExitCodeDestination->isEnabled());
            // The click runs the table dialog to its end, through the second handler below, before
            // it returns. The next line can therefore already read the lines handed back.
            f.btnCmdExitCodeDestination->click();
            EXPECT_EQ(f.Selected()->ExitCode2Destination(), (QStringList{"3=1", "4=0"}));
        },
        true,
        [&](TfrmExitCodeDestination& t) {
            t.btnAdd->click();
            SetCell(t.vleExitCodeDestination, 0, 0, "3");
            SetCell(t.vleExitCodeDestination, 0, 1, "2");  // the rig's rule has ID1 only
            t.btnSave->click();
            // The first Save fails on destination 2 and leaves the table open, so the same row is
            // corrected and saved again. The outcome is kept in a variable because the second Save
            // changes the flag.
            refused = !t.ecdSaveSetup;
            SetCell(t.vleExitCodeDestination, 0, 1, "1");
            t.btnAdd->click();
            SetCell(t.vleExitCodeDestination, 1, 0, "4");
            SetCell(t.vleExitCodeDestination, 1, 1, "0");
            t.btnSave->click();
        });
    ASSERT_TRUE(EditRuleCommands(rig.Context, nullptr));
    EXPECT_TRUE(refused);
}

TEST(CommandSetup, CopyFromAsksAndKeepsTheTargetsVsaSettings)
{
    TEditorRig rig({.Active = false});
    // Answers pairs a piece of the question's text with the button to press.
    rig.Prompt.Answers = {{"Are you sure?", qbYes}};
    rig.Prompt.OnModal = Commands(
        [](TfrmCommandSetup& f) {
            Select(f, 4);
            f.edtCmdCommandLine->setText("x");
            *f.Selected()->ExitCode2DestinationData() = TStringList::FromQStringList({"1=1"});
            f.cbxUseRedirectToVSA->setChecked(true);
            Select(f, 9);
            // Moment 9 gets a line number of its own and its redirect box stays off, the opposite
            // of moment 4, so a copied value would be noticed.
            f.edtRedirectToVSALineNo->setValue(3);
            // The argument is the source row; the target is the selected one, here 9.
            f.CopyFrom(4);
            EXPECT_EQ(f.edtCmdCommandLine->text(), "x");
            EXPECT_EQ(f.Selected()->ExitCode2Destination(), QStringList{"1=1"})
                << "copied though its box is disabled here";
            EXPECT_FALSE(f.cbxUseRedirectToVSA->isChecked());
            EXPECT_EQ(f.edtRedirectToVSALineNo->value(), 3);
            // The copied exit-code lines do not make the table available for a moment that has no
            // use for it.
            EXPECT_FALSE(f.btnCmdExitCodeDestination->isEnabled());
        },
        false);
    EditRuleCommands(rig.Context, nullptr);
    EXPECT_TRUE(rig.Prompt.WasAsked("Are you sure?"));
}

TEST(CommandSetup, EnabledStatesFollowTheMoment)
{
    TfrmCommandSetup f;
    std::vector<std::unique_ptr<TDmCommand>> own;
    // The dialog's list holds plain pointers; the vector keeps the eleven modules, one for each
    // row.
    for (int i = 0; i < 11; ++i) f.cosDmCmdList << own.emplace_back(std::make_unique<TDmCommand>()).get();
    TDmCMDOptions options;
    // Set before show, since the first show reads the switches to tick the rows. The dialog works
    // on exactly the objects it is given; the copying seen in the tests above is done by
    // EditRuleCommands.
    f.cosDmCMDOptions = &options;
    f.show();
    for (int i = 0; i < 11; ++i) {
        Select(f, i);
        EXPECT_EQ(f.cbxCmdExecuteOnce->isEnabled(), i == 4) << i;
        // The loop index is the moment, so each condition names the rows where the box is usable:
        // continuing on an exit code, for example, at 0, 4 and 7 and nowhere else.
        EXPECT_EQ(f.cbxCmdExitCodeContinue->isEnabled(), i == 0 || i == 4 || i == 7) << i;
        EXPECT_EQ(f.cbxUseTempDirCommand->isEnabled(), i == 6) << i;
        EXPECT_TRUE(f.windowTitle().endsWith(TfrmCommandSetup::Entries()[i])) << i;
    }
    f.lbxCmdOption->item(2)->setCheckState(Qt::Checked);
    EXPECT_TRUE(options.UseFileExists()) << "a tick sets only the switch";
}
