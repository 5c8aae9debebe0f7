/*
 * Edits the eleven commands a rule can run at its different stages, using one set of controls for
 * whichever command is selected in the list. The row number ties everything together: it indexes
 * the captions, the copy menu, the commands and the on/off switches. Every edit goes straight into
 * the selected command object, and choosing another row refills the controls with their signals
 * blocked. EditRuleCommands supplies these objects from a THookSetEdit, whose Save runs through
 * OnSave when the user presses Save; only if that succeeds does the dialog close with cosSaveSetup
 * set.
 */
#include "TfrmCommandSetup.h"

#include "AdvancedApp.h"
#include "DmCommand.h"
#include "EditorPrompt.h"
#include "EventOptions.h"
#include "GlobalMacrosLists.h"
#include "GlobalProgram.h"
#include "HookSetEdit.h"
#include "ParameterPicker.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "RuleSetupParts.h"
#include "SourceSetupParts.h"
#include "TfrmExitCodeDestination.h"
#include "TfrmZuraDoAdd.h"
#include "UnitTypesRuleOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The returned row has no parent yet; the caller must put it into a layout, which then owns it.
// The field takes all the spare width.
QHBoxLayout* WithButton(QWidget* field, QWidget* button)
{
    auto* row = new QHBoxLayout;
    row->addWidget(field, 1);
    row->addWidget(button);
    return row;
}

// Must keep the order and number of Entries(), because the index is passed to CopyFrom as the
// source row. Only the first and last captions differ, being shorter here.
const char* const kCopyNames[] = {"On Scan",
                                  "No File Available",
                                  "Destination File Exists",
                                  "File In Use",
                                  "Before Move/Copy/Delete",
                                  "After Move/Copy/Delete Error",
                                  "After Move/Copy/Delete Success",
                                  "Before Backup",
                                  "After Backup Error",
                                  "After Backup Success",
                                  "After Scan"};

}  // namespace

// The position of a caption is the number of its command. SetEnabledStates tests these positions
// as plain numbers, so inserting or moving an entry means changing the tests there, kCopyNames and
// the menu loop too.
const QStringList& TfrmCommandSetup::Entries()
{
    static const QStringList entries = {"On Rule Begin (On Scan)",
                                        "No File Available",
                                        "Destination File Exists",
                                        "File In Use",
                                        "Before Move/Copy/Delete",
                                        "After Move/Copy/Delete Error",
                                        "After Move/Copy/Delete Success",
                                        "Before Backup",
                                        "After Backup Error",
                                        "After Backup Success",
                                        "On Rule End (After Scan)"};
    return entries;
}

// Only builds and connects the controls. The commands are assigned after construction, so filling
// waits for the first showEvent.
TfrmCommandSetup::TfrmCommandSetup(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCommandSetup"));
    setWindowTitle(QStringLiteral(" Command Options"));
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    layout->addLayout(body, 1);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Select Command:"), this));
    lbxCmdOption = Named(new QListWidget(this), "lbxCmdOption");
    FillCheckList(lbxCmdOption, Entries());
    lbxCmdOption->setContextMenuPolicy(Qt::CustomContextMenu);
    lbxCmdOption->setMinimumWidth(230);
    left->addWidget(lbxCmdOption, 1);
    body->addLayout(left);
    pmnCopy = new QMenu(this);
    // The bound is the length of kCopyNames. Each action keeps its own i by value and so remembers
    // which row it copies from.
    for (int i = 0; i < 11; ++i) {
        QAction* a = pmnCopy->addAction(QStringLiteral("Copy From ") + QString::fromLatin1(kCopyNames[i]));
        connect(a, &QAction::triggered, this,
                [this, i] { GuardedSlot("CopyFrom", [this, i] { CopyFrom(i); }); });
    }
    // A scroll area reports the point in viewport coordinates, hence the mapping through
    // viewport(). The menu only offers sources; the target is the selected row, whichever item
    // lies under the mouse.
    connect(lbxCmdOption, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmnCopy->popup(lbxCmdOption->viewport()->mapToGlobal(at)); });

    pclCommand = Named(new QTabWidget(this), "pclCommand");
    body->addWidget(pclCommand, 1);
    auto* setup = Named(new QWidget(pclCommand), "shtSetup");
    auto* sl = new QVBoxLayout(setup);
    gbSetup = Named(new QGroupBox(setup), "gbSetup");
    auto* f = new QFormLayout(gbSetup);
    edtCmdAppName = Named(new QLineEdit(gbSetup), "edtCmdAppName");
    btnCmdAddAppParam = MakeDots(gbSetup, "btnCmdAddAppParam", "Add Parameter");
    edtCmdCommandLine = Named(new QLineEdit(gbSetup), "edtCmdCommandLine");
    btnCmdAddCmdParam = MakeDots(gbSetup, "btnCmdAddCmdParam", "Add Parameter");
    lblCmdFault = Named(new QLabel(gbSetup), "lblCmdFault");
    lblCmdFault->setStyleSheet(QStringLiteral("color: red"));
    lblCmdFault->setWordWrap(true);
    edtCmdDefaultDir = Named(new QLineEdit(gbSetup), "edtCmdDefaultDir");
    btnCmdAddDefaultDir = MakeDots(gbSetup, "btnCmdAddDefaultDir", "Add/Upd Default Directory");
    cbxCmdShowWindow = Named(new QComboBox(gbSetup), "cbxCmdShowWindow");
    cbxCmdShowWindow->addItems({"Hide", "Minimize", "Maximize", "Normal"});
    cbxCmdShowWindow->setToolTip(QStringLiteral("Does nothing on Linux: commands run without a window"));
    cbxCmdWaitForTerminate = MakeCheck(gbSetup, "cbxCmdWaitForTerminate", "Wait until Command has finished");
    cbxCmdExecuteOnce = MakeCheck(gbSetup, "cbxCmdExecuteOnce", "Execute Command Once per Scan");
    cbxCmdExitCodeContinue = MakeCheck(gbSetup, "cbxCmdExitCodeContinue", "Continue when ExitCode =");
    edtCmdExitCodeContinue = Named(new QSpinBox(gbSetup), "edtCmdExitCodeContinue");
    // A spin box holds an int, while the command keeps this code as an unsigned number;
    // lbxCmdOptionClick limits larger values for display.
    edtCmdExitCodeContinue->setRange(0, 2147483647);
    cbxCmdExitCodeDestination = MakeCheck(gbSetup, "cbxCmdExitCodeDestination", "ExitCode = Destination");
    btnCmdExitCodeDestination =
        Named(new QPushButton(QStringLiteral("ExitCode = Destination Setup"), gbSetup),
              "btnCmdExitCodeDestination");
    // Push buttons in a dialog are auto-default, so without this the Enter key in a text field
    // could open the exit code table.
    btnCmdExitCodeDestination->setAutoDefault(false);
    cbxUseTempDirCommand =
        MakeCheck(gbSetup, "cbxUseTempDirCommand", "Enable Command for Temporary Directory");
    f->addRow(QStringLiteral("Application Name"), WithButton(edtCmdAppName, btnCmdAddAppParam));
    f->addRow(QStringLiteral("Command Line"), WithButton(edtCmdCommandLine, btnCmdAddCmdParam));
    f->addRow(QString(), lblCmdFault);
    f->addRow(QStringLiteral("Default Directory"), WithButton(edtCmdDefaultDir, btnCmdAddDefaultDir));
    f->addRow(QStringLiteral("Show Window"), cbxCmdShowWindow);
    f->addRow(QString(), new QLabel(QStringLiteral("Show Window does nothing on Linux."), gbSetup));
    f->addRow(cbxCmdWaitForTerminate);
    f->addRow(cbxCmdExecuteOnce);
    f->addRow(cbxCmdExitCodeContinue, edtCmdExitCodeContinue);
    f->addRow(cbxCmdExitCodeDestination, btnCmdExitCodeDestination);
    f->addRow(cbxUseTempDirCommand);
    sl->addWidget(gbSetup);
    sl->addStretch(1);
    pclCommand->addTab(setup, QStringLiteral("Setup"));

    auto* adv = Named(new QWidget(pclCommand), "shtAdvanced");
    auto* al = new QFormLayout(adv);
    cbxUseRedirect = MakeCheck(adv, "cbxUseRedirect", "Redirect Command Output to Log");
    cbxUseSeparateError = MakeCheck(adv, "cbxUseSeparateError", "Separate Error");
    cbxUseRedirectToVSA =
        MakeCheck(adv, "cbxUseRedirectToVSA", "Redirect Command Output to PS String Var A (%VSA)");
    edtRedirectToVSALineNo = Named(new QSpinBox(adv), "edtRedirectToVSALineNo");
    edtRedirectToVSALineNo->setRange(0, 2147483647);
    al->addRow(cbxUseRedirect);
    al->addRow(cbxUseSeparateError);
    al->addRow(cbxUseRedirectToVSA);
    al->addRow(QStringLiteral("Line Number to Redirect to PS String Var A (%VSA)"), edtRedirectToVSALineNo);
    pclCommand->addTab(adv, QStringLiteral("Advanced"));

    AddSaveClose(this, layout, btnSave, btnClose);
    pclCommand->setCurrentIndex(0);

    // Each control writes the selected copy at once; filling blocks them.
    auto text = [this](QLineEdit* e, void (TDmCommand::*set)(const QString&)) {
        // The setter is passed as a member pointer and the command is looked up at each signal, so
        // one connection serves whichever row is selected. The fault text is renewed on every
        // keystroke.
        connect(e, &QLineEdit::textChanged, this, [this, set](const QString& v) {
            if (TDmCommand* c = Selected()) (c->*set)(v);
            ShowFault();
        });
    };
    text(edtCmdAppName, &TDmCommand::SetApplicationName);
    text(edtCmdCommandLine, &TDmCommand::SetCommandLine);
    text(edtCmdDefaultDir, &TDmCommand::SetCurrentDirectory);
    auto tick = [this](QCheckBox* b, void (TDmCommand::*set)(bool)) {
        // Some ticks decide whether a neighbouring control can be used, so the enabled states are
        // worked out again after each one.
        connect(b, &QCheckBox::toggled, this, [this, set](bool v) {
            if (TDmCommand* c = Selected()) (c->*set)(v);
            SetEnabledStates();
        });
    };
    tick(cbxCmdWaitForTerminate, &TDmCommand::SetUseWaitForTerminate);
    tick(cbxCmdExecuteOnce, &TDmCommand::SetUseExecuteOnce);
    tick(cbxCmdExitCodeContinue, &TDmCommand::SetUseExitCode2Continue);
    tick(cbxCmdExitCodeDestination, &TDmCommand::SetUseExitCode2Destination);
    tick(cbxUseTempDirCommand, &TDmCommand::SetUseTempDirCommand);
    tick(cbxUseRedirect, &TDmCommand::SetUseRedirect);
    tick(cbxUseSeparateError, &TDmCommand::SetUseSeparateError);
    tick(cbxUseRedirectToVSA, &TDmCommand::SetUseRedirectToVSA);
    connect(cbxCmdShowWindow, &QComboBox::currentIndexChanged, this, [this](int i) {
        // Index -1 means the box shows nothing, and that must not overwrite the stored window
        // state.
        if (TDmCommand* c = Selected(); c && i >= 0) c->SetShowWindow(i);
    });
    connect(edtCmdExitCodeContinue, &QSpinBox::valueChanged, this, [this](int v) {
        // The range of the spin box starts at 0, so the cast to unsigned cannot turn a negative
        // number into a huge one.
        if (TDmCommand* c = Selected()) c->SetExitCode2Continue(uint(v));
    });
    connect(edtRedirectToVSALineNo, &QSpinBox::valueChanged, this, [this](int v) {
        if (TDmCommand* c = Selected()) c->SetRedirectToVSALineNo(v);
    });
    // The new row number is not passed on; lbxCmdOptionClick reads the current row itself, which
    // also lets showEvent and CopyFrom call it directly.
    connect(lbxCmdOption, &QListWidget::currentRowChanged, this, [this] { lbxCmdOptionClick(); });
    // Ticking a box is separate from selecting a row: it switches that row's command on or off,
    // even when another row's settings are on display.
    connect(lbxCmdOption, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { lbxCmdOptionClickCheck(lbxCmdOption->row(item)); });
    connect(btnCmdAddAppParam, &QToolButton::clicked, this,
            [this] { GuardedSlot("btnCmdAddAppParamClick", [this] { btnCmdAddAppParamClick(); }); });
    connect(btnCmdAddCmdParam, &QToolButton::clicked, this,
            [this] { GuardedSlot("btnCmdAddCmdParamClick", [this] { btnCmdAddCmdParamClick(); }); });
    connect(btnCmdAddDefaultDir, &QToolButton::clicked, this,
            [this] { GuardedSlot("btnCmdAddDefaultDirClick", [this] { btnCmdAddDefaultDirClick(); }); });
    connect(btnCmdExitCodeDestination, &QPushButton::clicked, this, [this] {
        GuardedSlot("btnCmdExitCodeDestinationClick", [this] { btnCmdExitCodeDestinationClick(); });
    });
    connect(btnSave, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] {
        // Leaves without calling OnSave. The cleared flag makes EditRuleCommands return false.
        cosSaveSetup = false;
        reject();
    });
}

// Null when no valid row is chosen or the command list is shorter than the captions, so every
// caller tests the result.
TDmCommand* TfrmCommandSetup::Selected() const
{
    return cosIdCMD >= 0 && cosIdCMD < cosDmCmdList.size() ? cosDmCmdList[cosIdCMD] : nullptr;
}

// The first filling happens here because the options and commands are set between construction and
// display.
void TfrmCommandSetup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once; without this, a later show would throw the user back
    // to row 0.
    if (cosFirstShow) return;
    cosFirstShow = true;
    if (cosDmCMDOptions) TickFromSwitches(lbxCmdOption, cosDmCMDOptions, CommandHookFamily().Switches);
    cosIdCMD = 0;
    {
        // Blocked so that the row change does not fill the controls through the signal as well.
        // The direct call below is needed in any case, because no signal comes if row 0 is already
        // current.
        const QSignalBlocker block(lbxCmdOption);
        lbxCmdOption->setCurrentRow(0);
    }
    lbxCmdOptionClick();
}

// Decides by row what can be used, without changing any tick or value, so a setting that is greyed
// out for this row keeps what was stored.
void TfrmCommandSetup::SetEnabledStates()
{
    const int i = cosIdCMD;
    cbxCmdExecuteOnce->setEnabled(i == 4);
    // Rows 0, 4 and 7 are the ones run at rule begin, before the move, copy or delete, and before
    // the backup.
    cbxCmdExitCodeContinue->setEnabled(i == 0 || i == 4 || i == 7);
    // Needs both the row and the tick, and reads isEnabled() just set above. On row 2 a stored
    // tick therefore still leaves the number disabled, while on row 7 it enables it.
    edtCmdExitCodeContinue->setEnabled(cbxCmdExitCodeContinue->isEnabled() &&
                                       cbxCmdExitCodeContinue->isChecked());
    cbxCmdExitCodeDestination->setEnabled(i == 4);
    btnCmdExitCodeDestination->setEnabled(i == 4 && cbxCmdExitCodeDestination->isChecked());
    cbxUseTempDirCommand->setEnabled(i == 6);
}

// Makes the current row the selected command and fills the controls from it. It is also the way to
// refresh them after the command was changed behind their back, as CopyFrom does.
void TfrmCommandSetup::lbxCmdOptionClick()
{
    const int row = lbxCmdOption->currentRow();
    if (row < 0 || row >= Entries().size()) return;
    // Has to be set before Selected() is called, which looks the command up by this number.
    cosIdCMD = row;
    gbSetup->setTitle(QLatin1Char(' ') + Entries()[row] + QLatin1Char(' '));
    TDmCommand* c = Selected();
    if (!c) return;
    // Any control filled below must be in this list. One left out would send its change signal
    // during filling and write the displayed value back into the command, even where that value
    // was limited for display.
    const QList<QWidget*> controls = {
        edtCmdAppName,          edtCmdCommandLine,      edtCmdDefaultDir,
        cbxCmdShowWindow,       cbxCmdWaitForTerminate, cbxCmdExecuteOnce,
        cbxCmdExitCodeContinue, edtCmdExitCodeContinue, cbxCmdExitCodeDestination,
        cbxUseTempDirCommand,   cbxUseRedirect,         cbxUseSeparateError,
        cbxUseRedirectToVSA,    edtRedirectToVSALineNo};
    TSignalBlocks blocks = BlockSignals(controls);
    edtCmdAppName->setText(c->ApplicationName());
    edtCmdCommandLine->setText(c->CommandLine());
    edtCmdDefaultDir->setText(c->CurrentDirectory());
    // A stored state the box has no item for shows nothing and stays.
    cbxCmdShowWindow->setCurrentIndex(c->ShowWindow() >= 0 && c->ShowWindow() < 4 ? c->ShowWindow() : -1);
    cbxCmdWaitForTerminate->setChecked(c->UseWaitForTerminate());
    cbxCmdExecuteOnce->setChecked(c->UseExecuteOnce());
    cbxCmdExitCodeContinue->setChecked(c->UseExitCode2Continue());
    // A stored code of 3000000000 is shown as 2147483647. As signals are blocked, the command
    // keeps the original until the user changes the number.
    edtCmdExitCodeContinue->setValue(int(std::min<uint>(c->ExitCode2ContinueValue(), 2147483647u)));
    cbxCmdExitCodeDestination->setChecked(c->UseExitCode2Destination());
    cbxUseTempDirCommand->setChecked(c->UseTempDirCommand());
    cbxUseRedirect->setChecked(c->UseRedirect());
    cbxUseSeparateError->setChecked(c->UseSeparateError());
    cbxUseRedirectToVSA->setChecked(c->UseRedirectToVSA());
    // A negative line number is shown as 0 and likewise stays stored until it is edited.
    edtRedirectToVSALineNo->setValue(std::max(0, c->RedirectToVSALineNo()));
    // Signals must be live again before the user can type. The two calls that follow make up for
    // the handlers that were silent during filling.
    blocks.clear();
    SetEnabledStates();
    ShowFault();
    setWindowTitle(QStringLiteral(" Command Options - Selected Setup: ") + Entries()[row]);
}

void TfrmCommandSetup::lbxCmdOptionClickCheck(int row)
{
    // The row is checked against the switch list before item(row) is used, so a row of -1 or one
    // without a switch is ignored.
    if (!cosDmCMDOptions || row < 0 || row >= CommandHookFamily().Switches.size()) return;
    Published::Set(cosDmCMDOptions, CommandHookFamily().Switches[row],
                   lbxCmdOption->item(row)->checkState() == Qt::Checked);
}

void TfrmCommandSetup::btnCmdAddAppParamClick()
{
    TfrmCommandPar picker(this);
    picker.setWindowTitle(QStringLiteral(" Application Name Parameters"));
    // The picker works on a local copy of the text, which reaches the field only if PickParameter
    // reports success. Setting the field then stores it in the command through textChanged.
    QString text = edtCmdAppName->text();
    if (PickParameter(picker, MacroListCommand(), text)) edtCmdAppName->setText(text);
}

void TfrmCommandSetup::btnCmdAddCmdParamClick()
{
    TfrmCommandPar picker(this);
    picker.setWindowTitle(QStringLiteral(" Command Line Parameters"));
    QString text = edtCmdCommandLine->text();
    // Uses the same macro list as the application name; only the window title and the target field
    // differ.
    if (PickParameter(picker, MacroListCommand(), text)) edtCmdCommandLine->setText(text);
}

void TfrmCommandSetup::btnCmdAddDefaultDirClick()
{
    TfrmZuraDoAdd chooser(this);
    chooser.addUseWinValidation = cosUseWinValidation;
    chooser.edtDirectory->setText(edtCmdDefaultDir->text());
    EditorPrompt().RunModal(chooser);
    // An accepted blank text is taken over too, which clears the default directory. Cancelling
    // leaves the field alone.
    if (chooser.addSaveSetup) edtCmdDefaultDir->setText(chooser.edtDirectory->text().trimmed());
}

// Edits the table of the selected command that maps exit codes to destinations. It has no control
// in this dialog, so the lines go directly into the command's data.
void TfrmCommandSetup::btnCmdExitCodeDestinationClick()
{
    TDmCommand* c = Selected();
    if (!c) return;
    TfrmExitCodeDestination table(this);
    table.DestinationIds = DestinationIds;
    table.SetLines(c->ExitCode2Destination());
    table.Validate();
    EditorPrompt().RunModal(table);
    // Replaces the whole list, not single lines, and only if the table was saved.
    if (table.ecdSaveSetup) *c->ExitCode2DestinationData() = TStringList::FromQStringList(table.Lines());
}

// Overwrites the selected command with the one at row source, after a question whose default
// answer is No. Copying a row onto itself or using a row without a command does nothing. The list
// tick is not copied, as it belongs to the options object and not to the command.
void TfrmCommandSetup::CopyFrom(int source)
{
    const int target = cosIdCMD;
    if (source == target || source < 0 || source >= cosDmCmdList.size() || target < 0 ||
        target >= cosDmCmdList.size())
        return;
    if (EditorPrompt().Ask(TQuestionKind::Confirmation, ProgramBaseName(), QStringLiteral("Are you sure?"),
                           qbYes | qbNo, qbNo) == qbYes) {
        TDmCommand* to = cosDmCmdList[target];
        const int vsaLine = to->RedirectToVSALineNo();
        const bool vsa = to->UseRedirectToVSA();
        Published::Assign(to, cosDmCmdList[source]);
        // The two %VSA redirect settings stay the target's own.
        to->SetRedirectToVSALineNo(vsaLine);
        to->SetUseRedirectToVSA(vsa);
    }
    // Assign changes the command without touching the controls, which would otherwise go on
    // showing the old settings.
    lbxCmdOptionClick();
}

// Goes through all commands, not just the one on display, and returns the first fault with its
// caption in front, so the user knows which row to select. The list ticks are not consulted here.
QString TfrmCommandSetup::Fault() const
{
    for (int i = 0; i < cosDmCmdList.size() && i < Entries().size(); ++i) {
        const QString why = cosDmCmdList[i]->SetupFault();
        if (!why.isEmpty()) return Entries()[i] + QStringLiteral(": ") + why;
    }
    return QString();
}

// Covers only the selected command and merely informs; it is Fault() that keeps Save from going
// ahead.
void TfrmCommandSetup::ShowFault()
{
    const TDmCommand* c = Selected();
    lblCmdFault->setText(c ? c->SetupFault() : QString());
}

// A faulty command or a failed OnSave leaves the dialog open with the user's entries intact. The
// flag is set only after both have passed.
void TfrmCommandSetup::btnSaveClick()
{
    const QString fault = Fault();
    if (!fault.isEmpty()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), QStringLiteral("Setup: ") + fault);
        return;
    }
    // With no callback set, saving counts as successful.
    if (OnSave && !OnSave()) return;
    cosSaveSetup = true;
    accept();
}

// Returns true only after the commands were saved. A missing editable rule or missing settings end
// it silently, while a setup that cannot be opened is reported.
bool EditRuleCommands(TRuleEditContext& context, QWidget* parent)
{
    TDmRule* rule = context.EditableRule();
    if (!rule || !context.Settings) return false;
    // Declared before the dialog and so destroyed after it, which matters because the dialog works
    // with pointers obtained from this object.
    THookSetEdit edit(*rule, *context.Settings, CommandHookFamily());
    if (!edit.Valid()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The command setup cannot be opened: ") + edit.Error());
        return false;
    }
    TfrmCommandSetup dialog(parent);
    dialog.cosDmCMDOptions = edit.OptionsAs<TDmCMDOptions>();
    dialog.cosDmCmdList = edit.HooksAs<TDmCommand>();
    const TDmAdvRuleOptions* adv = RuleAdvOptions(*rule);
    // Without advanced options for the rule, folder validation counts as switched on.
    dialog.cosUseWinValidation = !adv || adv->UseWinValidation();
    dialog.DestinationIds = RuleDestinationNumbers(rule->DmRuleOptions->Destinations()->ToQStringList());
    // Captures by reference, which holds because the callback runs only inside RunModal below. The
    // dialog is passed along to Save while it is still open.
    dialog.OnSave = [&] { return edit.Save(context, &dialog); };
    EditorPrompt().RunModal(dialog);
    return dialog.cosSaveSetup;
}
