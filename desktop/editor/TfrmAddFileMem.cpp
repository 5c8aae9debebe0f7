/*
 * Runs the file memory setup dialog, the grid that lists a memory's rows, and the small
 * locked-files dialog. The setup dialog works on two objects: the settings, which LoadFromModule
 * copies into the controls and StoreToModule copies back, and the live memory, on which the
 * Database tab's buttons act at once. The dialog calls neither copy method itself: its user loads
 * before showing it and stores after a save, told by afmSaveSetup or the Accepted result. The grid
 * reads through TFileMemModel, which takes the row count once and then appends pages as the view
 * asks for them.
 */
#include "TfrmAddFileMem.h"

#include "EditorPrompt.h"
#include "FilterParts.h"
#include "GlobalProgram.h"
#include "RuleEdit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {
QCheckBox* Check(QWidget* parent, const QString& name, const QString& caption)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    return c;
}

// An empty hint leaves the button without a tooltip.
QPushButton* Button(QWidget* parent, const QString& name, const QString& caption, const QString& hint = {})
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setToolTip(hint);
    return b;
}
}  // namespace

// Both memories are held by reference or pointer, not copied, so they must outlive the dialog. The
// controls are built here but not filled: until LoadFromModule runs they hold their widget
// defaults, and StoreToModule would write those.
TfrmAddFileMem::TfrmAddFileMem(TDmFileMem& settings, TDmFileMem* live, QWidget* parent)
    : QDialog(parent), FSettings(settings), FLive(live)
{
    setObjectName(QStringLiteral("frmAddFileMem"));
    setWindowTitle(QStringLiteral(" File Memory Setup"));
    auto* layout = new QVBoxLayout(this);
    pclFileMem = new QTabWidget(this);
    pclFileMem->setObjectName(QStringLiteral("pclFileMem"));
    layout->addWidget(pclFileMem);

    auto* setup = new QWidget(pclFileMem);
    setup->setObjectName(QStringLiteral("shtSetup"));
    {
        auto* l = new QVBoxLayout(setup);
        cbxFileMemory = Check(setup, QStringLiteral("cbxFileMemory"), QStringLiteral("Enable File Memory"));
        QGroupBox* box = nullptr;
        // The order of the captions is the stored mode: Config and SetConfig carry the button's
        // id, and UpdateEnabled expects 5 for "checksum" and 6 for "name and checksum". Inserting
        // or moving a caption would change what saved settings mean.
        RdGrpFMCfg = MakeRadioGroup(setup, QStringLiteral("RdGrpFMCfg"),
                                    QStringLiteral(" What makes a file unique, files with the same "),
                                    {QStringLiteral("name, size and date"), QStringLiteral("name and size"),
                                     QStringLiteral("name and date"), QStringLiteral("name and older date"),
                                     QStringLiteral("name and newer date"),
                                     QStringLiteral("checksum (WIN or HTTP as Source)"),
                                     QStringLiteral("name and checksum (WIN or HTTP as Source)"), QStringLiteral("name")},
                                    &box);
        box->setToolTip(QStringLiteral(
            "name, size and date => files with the same name, size and date will be moved/copied/deleted once.\n"
            "name and size => files with the same name and size will be moved/copied/deleted once.\n"
            "name and date => files with the same name and date will be moved/copied/deleted once.\n"
            "name and older date => only files older than every remembered copy will be moved/copied/deleted.\n"
            "name and newer date => only files newer than every remembered copy will be moved/copied/deleted.\n"
            "checksum => files with the same checksum will be moved/copied/deleted once.\n"
            "name and checksum => files with the same name and checksum will be moved/copied/deleted once.\n"
            "name => files with the same name will be moved/copied/deleted once."));
        l->addWidget(cbxFileMemory);
        l->addWidget(box);
        l->addStretch(1);
    }
    pclFileMem->addTab(setup, QStringLiteral("Setup"));

    auto* common = new QWidget(pclFileMem);
    common->setObjectName(QStringLiteral("shtCommon"));
    {
        auto* g = new QGridLayout(common);
        cbxAddDirToFileName = Check(common, QStringLiteral("cbxAddDirToFileName"),
                                    QStringLiteral("Add Directory to Filename Memory"));
        cbxUseLowerCase = Check(common, QStringLiteral("cbxUseLowerCase"), QStringLiteral("Use Lower Case Filename"));
        cbxDelOldDbFiles = Check(common, QStringLiteral("cbxDelOldDbFiles"),
                                 QStringLiteral("Delete files in database where entry date is older then"));
        // The age is kept as three separate parts, not one total. A spin box pulls a value into
        // its range, so 90 stored minutes would load as 59 and be written back as 59.
        edtDelOldDbFilesMinutes = MakeSpin(common, QStringLiteral("edtDelOldDbFilesMinutes"), 0, 59);
        edtDelOldDbFilesHours = MakeSpin(common, QStringLiteral("edtDelOldDbFilesHours"), 0, 23);
        edtDelOldDbFilesDays = MakeSpin(common, QStringLiteral("edtDelOldDbFilesDays"), 0, 32767);
        cbxDelFilesInDb = Check(common, QStringLiteral("cbxDelFilesInDb"),
                                QStringLiteral("Delete source file that already exist in database (WIN as Source)"));
        cmbFileChecksumAlg = new QComboBox(common);
        cmbFileChecksumAlg->setObjectName(QStringLiteral("cmbFileChecksumAlg"));
        // The position in this list is the stored value (SHA1 is 0, MD5 is 5), so a new algorithm
        // can only go at the end without changing existing settings.
        cmbFileChecksumAlg->addItems({"SHA1", "SHA256", "SHA384", "SHA512", "MD4", "MD5", "Tiger", "RipeMD-128",
                                      "RipeMD-160", "CRC32", "Haval"});
        cbxUseOneInstance = Check(common, QStringLiteral("cbxUseOneInstance"),
                                  QStringLiteral("Use one instance of a file (filename-based) in the database"));
        cbxSkipInsert = Check(common, QStringLiteral("cbxSkipInsert"),
                              QStringLiteral("Skip Destination when filename isn't  in the database (WIN)"));
        // r is the current grid row and moves on only with the last widget of a row. The three age
        // labels therefore share row 3, their spin boxes row 4, and the stretch lands on row 9,
        // below everything.
        int r = 0;
        g->addWidget(cbxAddDirToFileName, r++, 0, 1, 3);
        g->addWidget(cbxUseLowerCase, r++, 0, 1, 3);
        g->addWidget(cbxDelOldDbFiles, r++, 0, 1, 3);
        // Created without a parent: the grid already belongs to the page, so addWidget hands the
        // label to it.
        g->addWidget(new QLabel(QStringLiteral("Minutes")), r, 0);
        g->addWidget(new QLabel(QStringLiteral("Hours")), r, 1);
        g->addWidget(new QLabel(QStringLiteral("Days")), r++, 2);
        g->addWidget(edtDelOldDbFilesMinutes, r, 0);
        g->addWidget(edtDelOldDbFilesHours, r, 1);
        g->addWidget(edtDelOldDbFilesDays, r++, 2);
        g->addWidget(cbxDelFilesInDb, r++, 0, 1, 3);
        g->addWidget(new QLabel(QStringLiteral("File Checksum Algorithm")), r, 0);
        g->addWidget(cmbFileChecksumAlg, r++, 1);
        g->addWidget(cbxUseOneInstance, r++, 0, 1, 3);
        g->addWidget(cbxSkipInsert, r++, 0, 1, 3);
        g->setRowStretch(r, 1);
    }
    pclFileMem->addTab(common, QStringLiteral("Common"));

    auto* database = new QWidget(pclFileMem);
    database->setObjectName(QStringLiteral("shtDatabase"));
    {
        auto* g = new QGridLayout(database);
        // The limit starts at 1, so a stored 0 would load as 1; the upper end is the largest value
        // an int holds.
        edtFileMemoryMaxRecords = MakeSpin(database, QStringLiteral("edtFileMemoryMaxRecords"), 1, 2147483647);
        btnCleanFileMemory = Button(database, QStringLiteral("btnCleanFileMemory"), QStringLiteral("Clean File Memory Database"),
                                    QStringLiteral("This cleans the file memory database by copying its contents to a "
                                                   "temporary database file and reloading the original database file "
                                                   "from the copy. This eliminates free pages, aligns table data to be "
                                                   "contiguous, and otherwise cleans up the database file structure."));
        btnClearFileMemory = Button(database, QStringLiteral("btnClearFileMemory"), QStringLiteral("Clear File Memory Database"),
                                    QStringLiteral("Removes every remembered file: each is handled again"));
        btnFileMemoryContent = Button(database, QStringLiteral("btnFileMemoryContent"),
                                      QStringLiteral("File Memory Database Content"));
        lblDatabaseResult = new QLabel(database);
        lblDatabaseResult->setObjectName(QStringLiteral("lblDatabaseResult"));
        lblDatabaseResult->setWordWrap(true);
        g->addWidget(new QLabel(QStringLiteral("Maximum Database Records")), 0, 0);
        g->addWidget(edtFileMemoryMaxRecords, 0, 1);
        g->addWidget(btnCleanFileMemory, 1, 0, 1, 2);
        g->addWidget(btnClearFileMemory, 2, 0, 1, 2);
        g->addWidget(btnFileMemoryContent, 3, 0, 1, 2);
        g->addWidget(lblDatabaseResult, 4, 0, 1, 2);
        g->setRowStretch(5, 1);
    }
    pclFileMem->addTab(database, QStringLiteral("Database"));

    auto* bottom = new QHBoxLayout;
    btnSave = Button(this, QStringLiteral("btnSave"), QStringLiteral("  &Save"), QStringLiteral("Save & Close Setup"));
    btnClose = Button(this, QStringLiteral("btnClose"), QStringLiteral(" &Close"), QStringLiteral("Close Setup"));
    bottom->addStretch(1);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    // Wraps a handler so that it runs through GuardedSlot under the given name. The returned
    // lambda keeps only the pointer to that name, so pass a string literal, which lives as long as
    // the program.
    auto guarded = [](const char* where, std::function<void()> work) {
        return [where, work] { GuardedSlot(where, work); };
    };
    // Changing the mode emits this twice, once for the button going off and once for the one going
    // on. UpdateEnabled reads the controls afresh, so the repeat does no harm.
    connect(RdGrpFMCfg, &QButtonGroup::idToggled, this, [this] { UpdateEnabled(); });
    connect(cbxDelOldDbFiles, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    // clicked comes from the user, while toggled would also follow setChecked. With toggled, the
    // handler's own unchecking would call it again.
    connect(cbxDelFilesInDb, &QCheckBox::clicked, this, guarded("cbxDelFilesInDbClick", [this] { cbxDelFilesInDbClick(); }));
    connect(btnCleanFileMemory, &QPushButton::clicked, this,
            guarded("btnCleanFileMemoryClick", [this] { btnCleanFileMemoryClick(); }));
    connect(btnClearFileMemory, &QPushButton::clicked, this,
            guarded("btnClearFileMemoryClick", [this] { btnClearFileMemoryClick(); }));
    connect(btnFileMemoryContent, &QPushButton::clicked, this,
            guarded("btnFileMemoryContentClick", [this] { btnFileMemoryContentClick(); }));
    // Closes without touching the settings; the flag and the Accepted result tell the caller to
    // run StoreToModule. It calls done directly, so reject does not clear the flag.
    connect(btnSave, &QPushButton::clicked, this, [this] {
        afmSaveSetup = true;
        done(QDialog::Accepted);
    });
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
}

// Fills the controls from the settings copy. Call it before showing the dialog, and again whenever
// the copy was changed elsewhere, as nothing here follows such changes.
void TfrmAddFileMem::LoadFromModule()
{
    // Keeps the toggles below from running UpdateEnabled while only some of the controls are
    // filled. The blockers last to the end of the method, hence the direct UpdateEnabled call
    // there.
    const QSignalBlocker b1(cbxFileMemory), b2(RdGrpFMCfg), b3(cbxAddDirToFileName), b4(cbxUseLowerCase),
        b5(cbxDelOldDbFiles), b6(cbxDelFilesInDb), b7(cmbFileChecksumAlg), b8(cbxUseOneInstance), b9(cbxSkipInsert);
    cbxFileMemory->setChecked(FSettings.Active());
    // A stored mode without a button finds nullptr, and the current selection stays as it is.
    if (QAbstractButton* b = RdGrpFMCfg->button(FSettings.Config())) b->setChecked(true);
    cbxAddDirToFileName->setChecked(FSettings.AddDir());
    cbxUseLowerCase->setChecked(FSettings.LowerCase());
    cbxDelOldDbFiles->setChecked(FSettings.DelOldDbFiles());
    edtDelOldDbFilesMinutes->setValue(FSettings.DelOldDbFilesMinutes());
    edtDelOldDbFilesHours->setValue(FSettings.DelOldDbFilesHours());
    edtDelOldDbFilesDays->setValue(FSettings.DelOldDbFilesDays());
    cbxDelFilesInDb->setChecked(FSettings.DelFilesInDb());
    cmbFileChecksumAlg->setCurrentIndex(FSettings.FileChecksumAlg());
    cbxUseOneInstance->setChecked(FSettings.OneInstance());
    cbxSkipInsert->setChecked(FSettings.SkipInsert());
    edtFileMemoryMaxRecords->setValue(FSettings.MaxRec());
    UpdateEnabled();
}

// Writes back every control, including disabled ones: an age or algorithm that is greyed out keeps
// its value for when its option is turned on again.
void TfrmAddFileMem::StoreToModule()
{
    FSettings.SetActive(cbxFileMemory->isChecked());
    // checkedId is -1 when no button is selected; that is stored as mode 0, "name, size and date".
    FSettings.SetConfig(qMax(0, RdGrpFMCfg->checkedId()));
    FSettings.SetAddDir(cbxAddDirToFileName->isChecked());
    FSettings.SetLowerCase(cbxUseLowerCase->isChecked());
    FSettings.SetDelOldDbFiles(cbxDelOldDbFiles->isChecked());
    FSettings.SetDelOldDbFilesMinutes(edtDelOldDbFilesMinutes->value());
    FSettings.SetDelOldDbFilesHours(edtDelOldDbFilesHours->value());
    FSettings.SetDelOldDbFilesDays(edtDelOldDbFilesDays->value());
    FSettings.SetDelFilesInDb(cbxDelFilesInDb->isChecked());
    FSettings.SetFileChecksumAlg(cmbFileChecksumAlg->currentIndex());
    FSettings.SetOneInstance(cbxUseOneInstance->isChecked());
    FSettings.SetSkipInsert(cbxSkipInsert->isChecked());
    FSettings.SetMaxRec(edtFileMemoryMaxRecords->value());
}

// Derives the enabled states from the current selections alone, so it can be called at any time
// and in any order. It changes no values.
void TfrmAddFileMem::UpdateEnabled()
{
    const int mode = RdGrpFMCfg->checkedId();
    // Only the two checksum modes, 5 and 6, use an algorithm.
    cmbFileChecksumAlg->setEnabled(mode == 5 || mode == 6);
    // One instance goes by filename, which the plain checksum mode (5) does not compare; mode 6
    // compares both, so the box stays available there.
    cbxUseOneInstance->setEnabled(mode != 5);
    for (QSpinBox* s : {edtDelOldDbFilesMinutes, edtDelOldDbFilesHours, edtDelOldDbFilesDays})
        s->setEnabled(cbxDelOldDbFiles->isChecked());
}

// Asks before source files may be deleted. The box is already checked when this runs, so any
// answer but Yes has to uncheck it.
void TfrmAddFileMem::cbxDelFilesInDbClick()
{
    // Asks only once the dialog has been shown and only when the option is being turned on;
    // turning it off needs no question.
    if (!FirstShow || !cbxDelFilesInDb->isChecked()) return;
    if (EditorPrompt().Ask(TQuestionKind::Confirmation, ProgramBaseName(), QStringLiteral("Are you sure?"),
                           qbYes | qbNo, qbNo) != qbYes)
        cbxDelFilesInDb->setChecked(false);
}

// Shows the outcome of a Database tab action in the label, and a failure in a message as well. A
// success stays quiet beyond the label.
void TfrmAddFileMem::ShowResult(bool ok, const QString& text)
{
    // The empty style sheet takes away the red left by an earlier failure.
    lblDatabaseResult->setStyleSheet(ok ? QString() : QStringLiteral("QLabel { color: #c00000; }"));
    lblDatabaseResult->setText(text);
    if (!ok) EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), text);
}

// Acts on the live memory, not on the edited copy, so closing without saving does not undo it. The
// same holds for clearing.
void TfrmAddFileMem::btnCleanFileMemoryClick()
{
    if (!FLive) return ShowResult(false, QStringLiteral("The rule has no file memory"));
    QString error;
    if (FLive->ExecuteVacuum(&error))
        ShowResult(true, QStringLiteral("File memory cleaned: ") + FLive->DBFilename());
    else
        ShowResult(false, QStringLiteral("The file memory could not be cleaned: ") + error);
}

void TfrmAddFileMem::btnClearFileMemoryClick()
{
    if (!FLive) return ShowResult(false, QStringLiteral("The rule has no file memory"));
    // Every remembered file would be handled again: ask, No by default.
    if (EditorPrompt().Ask(TQuestionKind::Confirmation, ProgramBaseName(),
                           QStringLiteral("Clear the file memory? Every remembered file will be handled again."),
                           qbYes | qbNo, qbNo) != qbYes)
        return;
    QString error;
    // Filled by ExecuteClear and shown only when it succeeds.
    int removed = 0;
    if (FLive->ExecuteClear(&error, &removed))
        ShowResult(true, QStringLiteral("File memory cleared: %1 entries removed").arg(removed));
    else
        ShowResult(false, QStringLiteral("The file memory could not be cleared: ") + error);
}

// Shows the live memory's rows in a modal grid, opening the database for that time if it is
// closed.
void TfrmAddFileMem::btnFileMemoryContentClick()
{
    if (!FLive) return ShowResult(false, QStringLiteral("The rule has no file memory"));
    // Remembers who opened the database: one that was already open, perhaps in use by the rule,
    // must stay open after the grid closes.
    const bool openedHere = !FLive->IsOpen();
    QString error;
    if (openedHere && !FLive->OpenDB(&error))
        ShowResult(false, QStringLiteral("The file memory cannot be opened: ") + FLive->DBFilename() +
                              QStringLiteral(": ") + error);
    {
        // The inner block destroys the grid and its model, which holds a reference to the memory,
        // before the database is closed below.
        TfrmFileMemGrid grid(*FLive, this);
        EditorPrompt().RunModal(grid);
    }
    if (openedHere) FLive->CloseDB();
}

// Despite its name FirstShow is set on each show and never cleared here; from the first show on,
// cbxDelFilesInDbClick asks its question.
void TfrmAddFileMem::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FirstShow = true;
}

// QDialog sends Escape and the window's close button here too, so every way of leaving without
// Save clears the flag, even one set by an earlier run.
void TfrmAddFileMem::reject()
{
    afmSaveSetup = false;
    QDialog::reject();
}

// Takes the row count but reads no rows; the first page comes with fetchMore. The memory must
// already be open and must stay open while the model is in use.
TFileMemModel::TFileMemModel(TDmFileMem& memory, QObject* parent) : QAbstractTableModel(parent), FMemory(memory)
{
    FTotal = FMemory.IsOpen() ? FMemory.RowCount(&FError) : 0;
    // A failed count becomes 0, so there is nothing to fetch and the grid shows no rows; the
    // reason remains in FError.
    if (FTotal < 0) FTotal = 0;
}

// Counts the rows fetched so far, not those in the database, since the view may only ask data for
// rows that are loaded. A valid parent gets 0 because a table has no child rows.
int TFileMemModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FRows.size());
}

int TFileMemModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

// Serves display text from the fetched rows only and never reads the database, so painting and
// scrolling back cost no query.
QVariant TFileMemModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FRows.size()) return {};
    const TDmFileMem::TRow& row = FRows[index.row()];
    switch (index.column()) {
        case 0: return row.Filename;
        case 1: return row.Filesize;
        default: return row.Filedate;
    }
}

QVariant TFileMemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and the other roles keep Qt's defaults, which number the rows from 1.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const titles[] = {"Filename", "Filesize", "Filedate"};
    return section >= 0 && section < 3 ? QString::fromLatin1(titles[section]) : QVariant();
}

// Stops for good after an error, as FError is never cleared; otherwise a view would repeat the
// failing query on each scroll.
bool TFileMemModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && FError.isEmpty() && FRows.size() < FTotal;
}

// Appends the next page, using the number of rows held as the offset. With 1200 rows, the calls
// start at 0, 500 and 1000, and the last brings 200.
void TFileMemModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent)) return;
    QList<TDmFileMem::TRow> page;
    // An empty page without an error means the count is out of date. Lowering FTotal to the rows
    // held makes canFetchMore false, where otherwise the view would keep asking.
    if (!FMemory.SelectPage(FRows.size(), PageSize, page, &FError) || page.isEmpty()) {
        if (FError.isEmpty()) FTotal = FRows.size();  // rows went away meanwhile
        return;
    }
    // The range is inclusive and must be announced before FRows grows: 500 rows held and 200 new
    // ones give 500 to 699. The page is known not to be empty here, so the end is never below the
    // start.
    beginInsertRows({}, int(FRows.size()), int(FRows.size() + page.size() - 1));
    FRows += page;
    endInsertRows();
}

// Builds the whole window around one memory, which must outlive it. The widgets and the model are
// children of the dialog and go with it.
TfrmFileMemGrid::TfrmFileMemGrid(TDmFileMem& memory, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmFileMemGrid"));
    setWindowTitle(QStringLiteral(" File Memory"));
    auto* layout = new QVBoxLayout(this);
    lblDatabase = new QLabel(memory.DBFilename(), this);
    lblDatabase->setObjectName(QStringLiteral("lblDatabase"));
    lblError = new QLabel(this);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
    Model = new TFileMemModel(memory, this);
    grdFileMem = new QTableView(this);
    grdFileMem->setObjectName(QStringLiteral("grdFileMem"));
    grdFileMem->setModel(Model);
    grdFileMem->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdFileMem->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grdFileMem->horizontalHeader()->setStretchLastSection(true);
    grdFileMem->setColumnWidth(0, 380);
    // Reads the first page now rather than waiting for the view, so that a failing read is known
    // when the error label is filled on the next line.
    if (Model->canFetchMore({})) Model->fetchMore({});
    SetReason(lblError, memory.IsOpen() ? Model->Error() : QStringLiteral("The file memory is not open"));
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    auto* bottom = new QHBoxLayout;
    // Comes after the first fetch because that may lower the total. The text is set once and does
    // not follow later pages.
    bottom->addWidget(new QLabel(QStringLiteral("%1 entries").arg(Model->TotalRows()), this));
    bottom->addStretch(1);
    bottom->addWidget(btnClose);
    layout->addWidget(lblDatabase);
    layout->addWidget(lblError);
    layout->addWidget(grdFileMem, 1);
    layout->addLayout(bottom);
    resize(720, 420);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

// Has no settings object of its own: the caller passes the current value through SetChoice and,
// after a save, reads the new one from Choice.
TfrmAddLockedFiles::TfrmAddLockedFiles(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAddLockedFiles"));
    setWindowTitle(QStringLiteral(" Locked Files Setup"));
    auto* layout = new QVBoxLayout(this);
    QGroupBox* box = nullptr;
    rgpLockedFilesDatabase = MakeRadioGroup(this, QStringLiteral("rgpLockedFilesDatabase"),
                                            QStringLiteral(" Locked Files Database "),
                                            {QStringLiteral("Local Memory Database"),
                                             QStringLiteral("External Memory Database")},
                                            &box);
    layout->addWidget(box);
    auto* bottom = new QHBoxLayout;
    btnSave = Button(this, QStringLiteral("btnSave"), QStringLiteral("&Save"), QStringLiteral("Save Settings and Close Setup"));
    btnClose = Button(this, QStringLiteral("btnClose"), QStringLiteral(" &Close"), QStringLiteral("Close Setup"));
    bottom->addStretch(1);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);
    // Sets the flag before closing, so it is already true when the caller's modal call returns.
    connect(btnSave, &QPushButton::clicked, this, [this] {
        MySaveSetup = true;
        done(QDialog::Accepted);
    });
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
}

// An index without a button changes nothing, so the earlier selection, if there was one, stays.
void TfrmAddLockedFiles::SetChoice(int index)
{
    if (QAbstractButton* b = rgpLockedFilesDatabase->button(index)) b->setChecked(true);
}

// With nothing selected checkedId is -1, which is returned as 0, the local database.
int TfrmAddLockedFiles::Choice() const
{
    return qMax(0, rgpLockedFilesDatabase->checkedId());
}

// Reached by Close, Escape and the window's close button, so a flag from an earlier save does not
// survive a cancelled run.
void TfrmAddLockedFiles::reject()
{
    MySaveSetup = false;
    QDialog::reject();
}
