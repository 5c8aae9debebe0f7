/*
 * Builds the dialog that sets what a rule does with its files, a grid of the destination memory's
 * rows, and the procedure that runs the dialog on a rule. EditRuleFunction copies the rule's
 * options, memory and load balancing into locals, Load puts them in the widgets, and after Save
 * StoreTo reads them back into the same locals. Those are written to the settings first and reach
 * the live rule only once the commit has succeeded. The content, clear and clean buttons bypass
 * the copies: they work on the live memory at once, so closing the dialog does not undo them.
 */
#include "TfrmDestination.h"

#include "AppStorage.h"
#include "DestMem.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "LoadBalance.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "SourceSetupParts.h"
#include "UnitTypesRuleOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <climits>

namespace {

// Auto-default is turned off because a push button in a QDialog has it on by default, and Enter in
// a spin box or line edit would then press one of the buttons.
QPushButton* Button(QWidget* parent, const char* name, const QString& caption, const QString& hint = QString())
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(hint);
    b->setAutoDefault(false);
    return b;
}

QCheckBox* Check(QWidget* parent, const char* name, const char* caption)
{
    auto* c = new QCheckBox(QString::fromLatin1(caption), parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

// Both arrays share N, so a caption list and a button array of different lengths do not compile.
// Button i gets the object name of the group plus i, for example "rgpDestRuleFunction2" for the
// third one. The buttons share the group box as parent, which makes Qt keep them mutually
// exclusive.
template <size_t N>
QGroupBox* Radios(QWidget* parent, const char* name, const char* caption, QRadioButton* (&buttons)[N],
                  const char* const (&items)[N])
{
    auto* g = new QGroupBox(QString::fromLatin1(caption), parent);
    g->setObjectName(QString::fromLatin1(name));
    auto* l = new QVBoxLayout(g);
    for (size_t i = 0; i < N; ++i) {
        buttons[i] = new QRadioButton(QString::fromLatin1(items[i]), g);
        buttons[i]->setObjectName(QString::fromLatin1(name) + QString::number(i));
        l->addWidget(buttons[i]);
    }
    return g;
}

// Gives the position of the checked button, which is also the number stored in the options. With
// none checked the answer is 0, the same as for the first button.
template <size_t N>
int Checked(QRadioButton* const (&buttons)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (buttons[i]->isChecked()) return int(i);
    return 0;
}

// The memory's rows; a memory that was closed is opened for the read only.
QList<TDmDestMem::TRow> ReadRows(TDmDestMem& mem)
{
    // The open state has to be asked before SelectAll, since afterwards it could no longer tell
    // whether the memory was open for someone else. Only a memory that was closed on entry is
    // closed again.
    const bool wasOpen = mem.IsOpen();
    QList<TDmDestMem::TRow> rows = mem.SelectAll();
    if (!wasOpen) mem.CloseDB();
    return rows;
}

// The position of a caption is the value that Load and StoreTo exchange with the rule options, so
// 0 moves, 1 copies and 2 deletes. Reordering or inserting captions changes the meaning of setups
// already stored, and a longer list also needs the array sizes and the bounds in Load adapted.
const char* const kFunctions[3] = {"Move Files", "Copy Files", "Delete Files"};
const char* const kFunctionsEx[7] = {"None",        "Load Balanced File",   "Load Balanced Folder",
                                     "Prefer. Order", "Prefer. Order Memory", "Destination Memory",
                                     "Exit Cyclus on Error"};

}  // namespace

TfrmDestination::TfrmDestination(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmDestination"));
    setWindowTitle(QStringLiteral(" Function Setup"));
    setMinimumWidth(480);
    auto* layout = new QVBoxLayout(this);
    pclFunction = new QTabWidget(this);
    pclFunction->setObjectName(QStringLiteral("pclFunction"));
    layout->addWidget(pclFunction, 1);

    auto* function = new QWidget(pclFunction);
    function->setObjectName(QStringLiteral("shtFunction"));
    auto* fl = new QHBoxLayout(function);
    rgpDestRuleFunction = Radios(function, "rgpDestRuleFunction", " Rule Function ", rbFunction, kFunctions);
    rgpDestRuleFunctionEx = Radios(function, "rgpDestRuleFunctionEx", " Destination Options", rbFunctionEx, kFunctionsEx);
    fl->addWidget(rgpDestRuleFunction, 0, Qt::AlignTop);
    fl->addWidget(rgpDestRuleFunctionEx, 1);
    pclFunction->addTab(function, QStringLiteral("Function"));

    auto* common = new QWidget(pclFunction);
    common->setObjectName(QStringLiteral("shtCommon"));
    auto* cl = new QFormLayout(common);
    // The entry index is stored as the delete type, so the order of these five entries is fixed by
    // saved setups. Load limits the index to 0 to 4 to match.
    cmbDeleteType = new QComboBox(common);
    cmbDeleteType->setObjectName(QStringLiteral("cmbDeleteType"));
    cmbDeleteType->addItems({QStringLiteral("DeleteFile WinApi (default)"), QStringLiteral("Zero Erase Method"),
                             QStringLiteral("Dod Erase Method"), QStringLiteral("Gutmann Erase Method"),
                             QStringLiteral("Move to Recycle Bin")});
    cl->addRow(QStringLiteral("Delete Type"), cmbDeleteType);
    pclFunction->addTab(common, QStringLiteral("Common"));

    auto* memory = new QWidget(pclFunction);
    memory->setObjectName(QStringLiteral("shtDestMemory"));
    auto* ml = new QFormLayout(memory);
    edtDestMemoryMaxRecords = new QSpinBox(memory);
    edtDestMemoryMaxRecords->setObjectName(QStringLiteral("edtDestMemoryMaxRecords"));
    // The spin box cannot hold less than 1, so a stored maximum of 0 is shown as 1 and written
    // back as 1 on Save, even if the user never touched the field.
    edtDestMemoryMaxRecords->setRange(1, INT_MAX);
    edtDestMemoryMaxRecords->setToolTip(QStringLiteral("Maximum filenames that are stored in the destination memory."));
    cbxClearDestMemAtStartup = Check(memory, "cbxClearDestMemAtStartup", "Clear Destination Memory Database @ Startup");
    cbxExitDestMemOnError = Check(memory, "cbxExitDestMemOnError", "Exit Output Cyclus on Destination Error");
    btnDestMemoryContent = Button(memory, "btnDestMemoryContent", QStringLiteral("Destination Memory Database Content"));
    btnClearDestMemory = Button(memory, "btnClearDestMemory", QStringLiteral("Clear Destination Memory Database"));
    btnCleanDestMemory = Button(
        memory, "btnCleanDestMemory", QStringLiteral("Clean Destination Memory Database"),
        QStringLiteral("Cleans the destination memory database by copying its contents to a temporary database "
                       "file and reloading the original database file from the copy"));
    ml->addRow(QStringLiteral("Maximum Database Records"), edtDestMemoryMaxRecords);
    ml->addRow(cbxClearDestMemAtStartup);
    ml->addRow(cbxExitDestMemOnError);
    ml->addRow(btnDestMemoryContent);
    ml->addRow(btnClearDestMemory);
    ml->addRow(btnCleanDestMemory);
    pclFunction->addTab(memory, QStringLiteral("Dest. Memory"));

    auto* lbi = new QWidget(pclFunction);
    lbi->setObjectName(QStringLiteral("shtLoadBalanced"));
    auto* ll = new QFormLayout(lbi);
    cbxOutputLBI = Check(lbi, "cbxOutputLBI", "Intelligent Load Balancing");
    cbxOutputLBI->setToolTip(QStringLiteral("First count destination files and then decide."));
    edtOutputLBIFilenameFilter = new QLineEdit(lbi);
    edtOutputLBIFilenameFilter->setObjectName(QStringLiteral("edtOutputLBIFilenameFilter"));
    cbxOutputLBISubDir = Check(lbi, "cbxOutputLBISubDir", "Count Files in Destination Subdirectories");
    edtOutputLBIRecount = new QSpinBox(lbi);
    edtOutputLBIRecount->setObjectName(QStringLiteral("edtOutputLBIRecount"));
    edtOutputLBIRecount->setRange(1, INT_MAX - 1);
    ll->addRow(cbxOutputLBI);
    ll->addRow(QStringLiteral("Filename Count Filter"), edtOutputLBIFilenameFilter);
    ll->addRow(cbxOutputLBISubDir);
    ll->addRow(QStringLiteral("Recount after X Source Files/Folders"), edtOutputLBIRecount);
    pclFunction->addTab(lbi, QStringLiteral("Load Balanced"));
    pclFunction->setCurrentIndex(0);

    auto* bottom = new QHBoxLayout;
    btnSave = Button(this, "btnSave", QStringLiteral("  &Save"), QStringLiteral("Save Setup & Close"));
    btnClose = Button(this, "btnClose", QStringLiteral(" &Close"), QStringLiteral("Close Setup"));
    bottom->addStretch(1);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    // Each click goes through GuardedSlot with the name of its handler, while the handlers
    // themselves stay ordinary public methods that can also be called directly.
    connect(btnSave, &QPushButton::clicked, this, [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnCloseClick", [this] { btnCloseClick(); }); });
    connect(btnDestMemoryContent, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnDestMemoryContentClick", [this] { btnDestMemoryContentClick(); }); });
    connect(btnClearDestMemory, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnClearDestMemoryClick", [this] { btnClearDestMemoryClick(); }); });
    connect(btnCleanDestMemory, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnCleanDestMemoryClick", [this] { btnCleanDestMemoryClick(); }); });
    KeepPlacement(*this);
}

// Fills the widgets from the given objects without keeping a reference to them. The flag is
// cleared first so that an earlier Save does not count for the newly loaded values. Option numbers
// are forced into the range of their widget, because they index the button arrays directly: a
// stored function of 9 selects button 2, a negative one button 0. Checking one radio button
// unchecks its siblings.
void TfrmDestination::Load(const TRuleOptions& o, const TDmDestMem& mem, const TDmLBI& lbi)
{
    FSSaveSetup = false;
    rbFunction[qBound(0, o.DestRuleFunction(), 2)]->setChecked(true);
    rbFunctionEx[qBound(0, o.DestRuleFunctionEx(), 6)]->setChecked(true);
    cmbDeleteType->setCurrentIndex(qBound(0, o.DeleteType(), 4));
    edtDestMemoryMaxRecords->setValue(mem.MaxRec());
    cbxClearDestMemAtStartup->setChecked(mem.DelAtStartup());
    cbxExitDestMemOnError->setChecked(mem.ExitOnError());
    cbxOutputLBI->setChecked(lbi.Active());
    edtOutputLBIFilenameFilter->setText(lbi.FilenameFilter());
    cbxOutputLBISubDir->setChecked(lbi.IncSubDir());
    edtOutputLBIRecount->setValue(lbi.Recount());
}

int TfrmDestination::DestRuleFunction() const
{
    return Checked(rbFunction);
}

int TfrmDestination::DestRuleFunctionEx() const
{
    return Checked(rbFunctionEx);
}

// Counterpart of Load: every value set there is read back here, so a new field has to be added to
// both. It does not look at FSSaveSetup; the caller must check that before storing.
void TfrmDestination::StoreTo(TRuleOptions& o, TDmDestMem& mem, TDmLBI& lbi) const
{
    o.SetDestRuleFunction(DestRuleFunction());
    o.SetDestRuleFunctionEx(DestRuleFunctionEx());
    o.SetDeleteType(cmbDeleteType->currentIndex());
    mem.SetMaxRec(edtDestMemoryMaxRecords->value());
    mem.SetDelAtStartup(cbxClearDestMemAtStartup->isChecked());
    mem.SetExitOnError(cbxExitDestMemOnError->isChecked());
    lbi.SetActive(cbxOutputLBI->isChecked());
    lbi.SetFilenameFilter(edtOutputLBIFilenameFilter->text());
    lbi.SetIncSubDir(cbxOutputLBISubDir->isChecked());
    lbi.SetRecount(edtOutputLBIRecount->value());
}

void TfrmDestination::btnSaveClick()
{
    // The flag is set before done, which ends the modal run, because EditRuleFunction decides by
    // this flag and not by the dialog's result code.
    FSSaveSetup = true;
    done(QDialog::Accepted);
}

void TfrmDestination::btnCloseClick()
{
    // done does not pass through reject, so the flag has to be cleared here as well.
    FSSaveSetup = false;
    done(QDialog::Rejected);
}

// Escape and the window's close button arrive here rather than in btnCloseClick, and they must
// count as not saved too.
void TfrmDestination::reject()
{
    FSSaveSetup = false;
    QDialog::reject();
}

void TfrmDestination::btnDestMemoryContentClick()
{
    // Without a live memory the three memory buttons do nothing; EditRuleFunction sets DestMem
    // before it runs the dialog.
    if (!DestMem) return;
    TfrmDestMemGrid grid(*DestMem, this);
    EditorPrompt().RunModal(grid);
}

void TfrmDestination::btnClearDestMemoryClick()
{
    if (!DestMem) return;
    // No is the default answer, so a hasty Enter does not empty the database. Any answer other
    // than Yes leaves it untouched.
    if (EditorPrompt().Ask(TQuestionKind::Warning, ProgramBaseName(),
                           QStringLiteral("Are you sure you want to clear the destination memory database?\n\n") +
                               DestMem->DBFilename(),
                           qbYes | qbNo, qbNo) != qbYes)
        return;
    // The outcome is judged by counting rows before and after instead of relying on ExecuteClear
    // to report a failure. With 120 rows before and 0 after, the message says 120 removed; with 3
    // left it is an error naming 3. The number is filled in before the file name is appended, so a
    // "%1" within the path is not taken for a placeholder.
    const int before = ReadRows(*DestMem).size();
    DestMem->ExecuteClear();
    const int after = ReadRows(*DestMem).size();
    if (after > 0)
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The destination memory database could not be cleared, %1 record(s) "
                                             "remain: ")
                                      .arg(after) +
                                  DestMem->DBFilename());
    else
        EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                              QStringLiteral("Destination memory database cleared, %1 record(s) removed").arg(before));
}

void TfrmDestination::btnCleanDestMemoryClick()
{
    if (!DestMem) return;
    // Cleaning must not change the number of rows, so the counts around ExecuteVacuum serve as the
    // check: 50 and 50 is reported as kept, 50 and 48 as an error that shows both numbers.
    const int before = ReadRows(*DestMem).size();
    DestMem->ExecuteVacuum();
    const int after = ReadRows(*DestMem).size();
    EditorPrompt().Inform(after == before ? TQuestionKind::Information : TQuestionKind::Error, ProgramBaseName(),
                          after == before
                              ? QStringLiteral("Destination memory database cleaned, %1 record(s) kept").arg(after)
                              : QStringLiteral("The destination memory database changed while it was cleaned: "
                                               "%1 record(s) before, %2 after")
                                    .arg(before)
                                    .arg(after));
}

// The rows are read once, here, so the grid is a snapshot and does not follow later changes of the
// memory. The memory is not kept after construction.
TfrmDestMemGrid::TfrmDestMemGrid(TDmDestMem& mem, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmDestMemGrid"));
    setWindowTitle(QStringLiteral(" Destination Memory"));
    resize(640, 360);
    auto* layout = new QVBoxLayout(this);
    lblDBDestName = new QLabel(mem.DBFilename(), this);
    lblDBDestName->setObjectName(QStringLiteral("lblDBDestName"));
    DbGrdDM = new QTableWidget(this);
    DbGrdDM->setObjectName(QStringLiteral("DbGrdDM"));
    DbGrdDM->setColumnCount(4);
    DbGrdDM->setHorizontalHeaderLabels(
        {QStringLiteral("Filename"), QStringLiteral("Filesize"), QStringLiteral("Filedate"), QStringLiteral("Destination")});
    DbGrdDM->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DbGrdDM->horizontalHeader()->setStretchLastSection(true);
    const QList<TDmDestMem::TRow> rows = ReadRows(mem);
    // The row count must be set before the items, because setItem does not add rows. The table
    // takes ownership of each item.
    DbGrdDM->setRowCount(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        DbGrdDM->setItem(i, 0, new QTableWidgetItem(rows[i].Filename));
        DbGrdDM->setItem(i, 1, new QTableWidgetItem(QString::number(rows[i].Filesize)));
        DbGrdDM->setItem(i, 2, new QTableWidgetItem(rows[i].Filedate));
        DbGrdDM->setItem(i, 3, new QTableWidgetItem(rows[i].Destination));
    }
    pngbtbtnClose = Button(this, "pngbtbtnClose", QStringLiteral(" &Close"));
    connect(pngbtbtnClose, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(lblDBDestName);
    layout->addWidget(DbGrdDM, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(pngbtbtnClose);
    layout->addLayout(bottom);
    KeepPlacement(*this);
}

// Returns true only after the settings were committed and the live rule was updated; cancelling,
// refusing and failing all give false. Settings are required because a change that cannot be
// stored is not applied either.
bool EditRuleFunction(TRuleEditContext& context, QWidget* parent)
{
    TDmRule* rule = context.EditableRule();
    if (!rule || !context.Settings) return false;
    if (context.AskDisableRule(parent)) return false;
    rule->BeginEdit();
    // Pairs BeginEdit with EndEdit on every way out, including the early returns below. Being
    // declared before the copies and the dialog, it is destroyed after them, so the edit ends
    // last.
    struct TEnd {
        TDmRule* R;
        ~TEnd() { R->EndEdit(); }
    } end{rule};
    if (rule->ThreadsRunning()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The rule is still ending its cycle, open the setup again once it has "
                                             "stopped: ") +
                                  rule->DisplayName());
        return false;
    }
    // A rule lacking one of these modules gets it now, since the dialog needs both. They stay with
    // the rule even if the dialog is then closed without saving.
    if (!rule->Slot(QStringLiteral("DmDestMem"))) rule->CreateDestMem(true);
    if (!rule->Slot(QStringLiteral("DmLBI"))) rule->CreateLBI(true);
    auto* liveMem = rule->SlotAs<TDmDestMem>(QStringLiteral("DmDestMem"));
    auto* liveLbi = rule->SlotAs<TDmLBI>(QStringLiteral("DmLBI"));
    if (!liveMem || !liveLbi) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The rule's destination memory or load balancing could not be made"));
        return false;
    }
    // Copies: the options' copy carries only the three values this dialog
    // sets (its Destinations stay the rule's, which own their modules).
    TRuleOptions options;
    Published::Assign(&options, rule->DmRuleOptions);
    TDmDestMem mem;
    Published::Assign(&mem, liveMem);
    TDmLBI lbi;
    Published::Assign(&lbi, liveLbi);
    TfrmDestination dialog(parent);
    if (context.PrepareDestinationPanel) context.PrepareDestinationPanel(dialog);
    // The buttons get the live memory, while the fields are loaded from the copy. Clearing
    // therefore acts immediately, but a new record maximum waits for Save.
    dialog.DestMem = liveMem;
    dialog.Load(options, mem, lbi);
    // The setup opens on the tab it was left on, for the program's life.
    static int lastTab = 0;
    // Never on a tab the user mode hides: then the first tab it keeps.
    int tab = lastTab;
    // Walks to the first visible tab: with 0 and 1 hidden it stops at 2. If none is visible, the
    // index equals count and setCurrentIndex ignores it.
    if (!dialog.pclFunction->isTabVisible(tab)) {
        tab = 0;
        while (tab < dialog.pclFunction->count() && !dialog.pclFunction->isTabVisible(tab)) ++tab;
    }
    dialog.pclFunction->setCurrentIndex(tab);
    EditorPrompt().RunModal(dialog);
    // Remembered before the save check, so the tab is also kept when the dialog was closed without
    // saving.
    lastTab = dialog.pclFunction->currentIndex();
    if (!dialog.FSSaveSetup) return false;
    dialog.StoreTo(options, mem, lbi);
    TJvCustomAppStorage& s = *context.Settings;
    QString error;
    {
        // The three objects are written within one update. The first failure clears ok, which
        // skips the remaining writes and the commit and keeps the first error text for the
        // message. The inner block ends the update before any live object is changed.
        TJvCustomAppStorage::TUpdate update(s);
        bool ok = update.Active();
        if (!ok) error = update.Error();
        for (auto [slot, obj] : {std::pair<const char*, QObject*>{"DmRuleOptions", &options},
                                 std::pair<const char*, QObject*>{"DmDestMem", &mem},
                                 std::pair<const char*, QObject*>{"DmLBI", &lbi}})
            if (ok && !s.WritePersistent(rule->RuleIdPath + QString::fromLatin1(slot), obj)) {
                ok = false;
                error = s.LastError();
            }
        if (ok && !update.Commit()) {
            ok = false;
            error = update.Error();
        }
        if (!ok) {
            EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                                  QStringLiteral("The function setup could not be saved: ") + error);
            return false;
        }
    }
    // Only the three values edited here are set on the live options, one by one, leaving the rest
    // as it is. The memory is treated alike, while the load balancing is assigned as a whole.
    rule->DmRuleOptions->SetDestRuleFunction(options.DestRuleFunction());
    rule->DmRuleOptions->SetDestRuleFunctionEx(options.DestRuleFunctionEx());
    rule->DmRuleOptions->SetDeleteType(options.DeleteType());
    liveMem->SetMaxRec(mem.MaxRec());
    liveMem->SetDelAtStartup(mem.DelAtStartup());
    liveMem->SetExitOnError(mem.ExitOnError());
    Published::Assign(liveLbi, &lbi);
    // Comes after the setters above so that the memory is prepared with the new values, and the
    // result decides whether it is active. RuleChanged follows last, when the rule is complete.
    liveMem->SetActive(rule->InitDmDestMem());
    context.RuleChanged(*rule);
    return true;
}
