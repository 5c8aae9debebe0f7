/*
 * Edits how a rule backs up its source files: the folder, the copy options and the check of the
 * copy. Most widgets travel through two property bindings, one for the TDmBackup and one for its
 * Verify object, while the folder text is carried by hand. Save passes through Fault and then a
 * question about backups that lie inside a source folder, and only then sets adbSaveSetup and
 * accepts. The module itself is written by StoreToModule, which does no checking of its own, so a
 * caller should look at adbSaveSetup first.
 */
#include "TfrmZuraDoAddBackup.h"

#include "Backup.h"
#include "EditorPrompt.h"
#include "GlobalMacrosLists.h"
#include "GlobalProgram.h"
#include "ParameterPicker.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"
#include "TfrmZuraDoAdd.h"
#include "UnitTypesSmall.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Splits a ";" list into trimmed folders that each end in "/", dropping empty entries: " /a ;;/b/"
// gives "/a/" and "/b/". The closing "/" is what makes the prefix test in btnSaveClick work on
// whole folder names. The work is on text alone: links and ".." are not resolved.
QStringList Folders(const QString& text)
{
    QStringList out;
    for (const QString& item : text.split(QLatin1Char(';'))) {
        QString f = item.trimmed();
        if (f.isEmpty()) continue;
        if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
        out << f;
    }
    return out;
}

}  // namespace

TfrmZuraDoAddBackup::TfrmZuraDoAddBackup(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmZuraDoAddBackup"));
    setWindowTitle(QStringLiteral(" Source Backup Setup"));
    auto* layout = new QVBoxLayout(this);
    pclSetup = Named(new QTabWidget(this), "pclSetup");

    auto* setup = Named(new QWidget(pclSetup), "shtSetup");
    auto* sf = new QFormLayout(setup);
    cbxInputBkpFiles = Named(new QCheckBox(QStringLiteral("Backup Source File"), setup), "cbxInputBkpFiles");
    edtInputBkp = Named(new QLineEdit(setup), "edtInputBkp");
    // With this policy the field emits customContextMenuRequested instead of showing its standard
    // edit menu; the connection further down answers with the "Open Folder" menu.
    edtInputBkp->setContextMenuPolicy(Qt::CustomContextMenu);
    btnInputBkpAddBackup = Named(new QPushButton(QStringLiteral("..."), setup), "btnInputBkpAddBackup");
    btnInputBkpAddBackup->setToolTip(QStringLiteral("Add/Upd Backup Directory"));
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(edtInputBkp, 1);
    folderRow->addWidget(btnInputBkpAddBackup);
    cbxInputBkpCreateSubDir =
        Named(new QCheckBox(QStringLiteral("Create Subdir, Option"), setup), "cbxInputBkpCreateSubDir");
    edtInputBkpSubDirSetup = Named(new QLineEdit(setup), "edtInputBkpSubDirSetup");
    btnInputBkpSubDirSetup = Named(new QPushButton(QStringLiteral("%"), setup), "btnInputBkpSubDirSetup");
    btnInputBkpSubDirSetup->setToolTip(QStringLiteral("Subdirectory parameters"));
    auto* subRow = new QHBoxLayout;
    subRow->addWidget(edtInputBkpSubDirSetup, 1);
    subRow->addWidget(btnInputBkpSubDirSetup);
    cbxInputBkpNoOutputOnError =
        Named(new QCheckBox(QStringLiteral("Don't Move/Copy/Delete if Backup or Verify Fails"), setup),
              "cbxInputBkpNoOutputOnError");
    cmbxInputBkpOption = Named(new QComboBox(setup), "cmbxInputBkpOption");
    cmbxInputBkpOption->addItems({QStringLiteral("Overwrite if file exists"),
                                  QStringLiteral("Only Newer Files"), QStringLiteral("Skip if file exists"),
                                  QStringLiteral("Fail if file exists"),
                                  QStringLiteral("Add version number suffix if file exists"),
                                  QStringLiteral("Add version number (pre-ext) suffix if file exists"),
                                  QStringLiteral("Add version number prefix if file exists"),
                                  QStringLiteral("Add date time sufffix if file exists"),
                                  QStringLiteral("Add date time (pre-ext) suffix if file exists"),
                                  QStringLiteral("Add date time prefix if file exists")});
    QGroupBox* fixBox = nullptr;
    // The doubled "&&" in the second caption shows as one "&"; a single one would be taken as a
    // shortcut mark.
    rgpInputBkpFixOption = MakeRadioGroup(
        setup, QStringLiteral("rgpInputBkpFixOption"), QStringLiteral(" Suffix/Prefix Option, Start With "),
        {QStringLiteral("Original Filename"), QStringLiteral("Filename && Suffix/Prefix")}, &fixBox);
    sf->addRow(cbxInputBkpFiles);
    sf->addRow(QStringLiteral("Backup Directory:"), folderRow);
    sf->addRow(cbxInputBkpCreateSubDir);
    sf->addRow(QStringLiteral("Subdir:"), subRow);
    sf->addRow(cbxInputBkpNoOutputOnError);
    sf->addRow(QStringLiteral("Option:"), cmbxInputBkpOption);
    sf->addRow(fixBox);
    pclSetup->addTab(setup, QStringLiteral("Setup"));

    auto* common = Named(new QWidget(pclSetup), "shtCommon");
    auto* cf = new QFormLayout(common);
    cmbCopyFileFunction = Named(new QComboBox(common), "cmbCopyFileFunction");
    // The order of these items counts: cmbCopyFileFunctionChange takes index 1 as "Chunks".
    cmbCopyFileFunction->addItems({QStringLiteral("Windows"), QStringLiteral("Chunks")});
    edtCopyFileBufSize = MakeSpin(common, QStringLiteral("edtCopyFileBufSize"), 1, 1048576);
    edtChunkSleep = MakeSpin(common, QStringLiteral("edtChunkSleep"), 0, 10000);
    cf->addRow(QStringLiteral("CopyFile Function:"), cmbCopyFileFunction);
    cf->addRow(QStringLiteral("Buffer Size (Kbytes):"), edtCopyFileBufSize);
    cf->addRow(QStringLiteral("Sleep between chunks (ms):"), edtChunkSleep);
    pclSetup->addTab(common, QStringLiteral("Common"));

    auto* verify = Named(new QWidget(pclSetup), "shtVerify");
    auto* vf = new QFormLayout(verify);
    cbxInputBkpVerifyFile = Named(new QCheckBox(QStringLiteral("Enable Verify File after Backup"), verify),
                                  "cbxInputBkpVerifyFile");
    cmbxInputBkpVerifyFileAlg = Named(new QComboBox(verify), "cmbxInputBkpVerifyFileAlg");
    cmbxInputBkpVerifyFileAlg->addItems(
        {QStringLiteral("SHA1"), QStringLiteral("SHA256"), QStringLiteral("SHA384"), QStringLiteral("SHA512"),
         QStringLiteral("MD4"), QStringLiteral("MD5"), QStringLiteral("Tiger"), QStringLiteral("RipeMD-128"),
         QStringLiteral("RipeMD-160"), QStringLiteral("CRC32"), QStringLiteral("Haval")});
    cbxInputBkpVerifyFileLogCrc = Named(new QCheckBox(QStringLiteral("Write Checksum Result to Log"), verify),
                                        "cbxInputBkpVerifyFileLogCrc");
    cbxInputBkpVerifyFileDelOutput =
        Named(new QCheckBox(QStringLiteral("Delete Backup File if Verify Fails"), verify),
              "cbxInputBkpVerifyFileDelOutput");
    vf->addRow(cbxInputBkpVerifyFile);
    vf->addRow(QStringLiteral("Checksum Algorithm:"), cmbxInputBkpVerifyFileAlg);
    vf->addRow(cbxInputBkpVerifyFileLogCrc);
    vf->addRow(cbxInputBkpVerifyFileDelOutput);
    pclSetup->addTab(verify, QStringLiteral("Verify"));
    pclSetup->setCurrentIndex(0);
    layout->addWidget(pclSetup, 1);

    auto* bottom = new QHBoxLayout;
    btnSave = Named(new QPushButton(QStringLiteral("&Save"), this), "btnSave");
    btnClose = Named(new QPushButton(QStringLiteral(" &Close"), this), "btnClose");
    bottom->addStretch(1);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    // The dialog owns the menu, so the pointer captured by the context menu handler below stays
    // valid as long as that handler can run.
    auto* menu = new QMenu(this);
    OpenFolder1 = menu->addAction(QStringLiteral("Open Folder"));
    OpenFolder1->setObjectName(QStringLiteral("OpenFolder1"));

    // Two bindings are needed because the backup and its Verify object both have a property called
    // "Active". A new widget has to be bound to the object that owns its property. edtInputBkp is
    // missing here because LoadFromModule and StoreToModule handle the path themselves.
    FBinding.Bind(cbxInputBkpFiles, "Active");
    FBinding.Bind(cbxInputBkpCreateSubDir, "SubDir");
    FBinding.Bind(edtInputBkpSubDirSetup, "SubDirSetup");
    FBinding.Bind(cbxInputBkpNoOutputOnError, "NoOutputOnFailure");
    FBinding.Bind(cmbxInputBkpOption, "Option");
    FBinding.Bind(rgpInputBkpFixOption, "FirstExt");
    FBinding.Bind(cmbCopyFileFunction, "CopyFileFunction");
    FBinding.Bind(edtCopyFileBufSize, "CopyFileBufSize");
    FBinding.Bind(edtChunkSleep, "ChunkSleep");
    FVerifyBinding.Bind(cbxInputBkpVerifyFile, "Active");
    FVerifyBinding.Bind(cmbxInputBkpVerifyFileAlg, "Algorithm");
    FVerifyBinding.Bind(cbxInputBkpVerifyFileLogCrc, "LogCRC");
    FVerifyBinding.Bind(cbxInputBkpVerifyFileDelOutput, "DeleteIfFail");

    // The signal comes when the index changes, whether by the user or by code, but not when the
    // same index is set again. That is why LoadFromModule also calls the handler directly.
    connect(cmbCopyFileFunction, &QComboBox::currentIndexChanged, this,
            [this] { cmbCopyFileFunctionChange(); });
    connect(btnInputBkpAddBackup, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnInputBkpAddBackupClick", [this] { btnInputBkpAddBackupClick(); }); });
    connect(btnInputBkpSubDirSetup, &QPushButton::clicked, this, [this] {
        GuardedSlot("btnInputBkpSubDirSetupClick", [this] { btnInputBkpSubDirSetupClick(); });
    });
    connect(edtInputBkp, &QLineEdit::customContextMenuRequested, this,
            [this, menu](const QPoint& p) { menu->popup(edtInputBkp->mapToGlobal(p)); });
    connect(OpenFolder1, &QAction::triggered, this,
            [this] { GuardedSlot("OpenFolder1Click", [this] { OpenFolder1Click(); }); });
    // The tooltip repeats the text so that a folder list longer than the field can still be read
    // in full.
    connect(edtInputBkp, &QLineEdit::textChanged, this,
            [this](const QString& t) { edtInputBkp->setToolTip(t); });
    connect(btnSave, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    // Clearing the flag makes Close undo a Save from an earlier showing of the same dialog.
    connect(btnClose, &QPushButton::clicked, this, [this] {
        adbSaveSetup = false;
        reject();
    });
    resize(560, 400);
    KeepPlacement(*this);
}

void TfrmZuraDoAddBackup::LoadFromModule(const TDmBackup& module)
{
    FBinding.Load(&module);
    FVerifyBinding.Load(module.Verify());
    edtInputBkp->setText(module.Path());
    // Needed even though the combo box has a change handler: in a new dialog the index is already
    // 0, so loading a 0 changes nothing, no signal comes, and both chunk fields would stay enabled
    // for "Windows".
    cmbCopyFileFunctionChange();
}

// Writes the values whatever their state; the checks live in btnSaveClick. The path is trimmed but
// otherwise goes over as typed, quotes included.
void TfrmZuraDoAddBackup::StoreToModule(TDmBackup& module) const
{
    FBinding.Store(&module);
    FVerifyBinding.Store(module.Verify());
    module.SetPath(edtInputBkp->text().trimmed());
}

void TfrmZuraDoAddBackup::cmbCopyFileFunctionChange()
{
    // The buffer size and the pause apply to copying in chunks. Disabled fields keep their values
    // and are still stored, so switching to "Windows" and back loses nothing.
    const bool chunks = cmbCopyFileFunction->currentIndex() == 1;
    edtCopyFileBufSize->setEnabled(chunks);
    edtChunkSleep->setEnabled(chunks);
}

// Gives the first reason against saving, or an empty string. A backup that is switched off passes
// with any folder text, so an unfinished setup can be kept for later.
QString TfrmZuraDoAddBackup::Fault() const
{
    // Kept: an active backup without a full folder would copy below the
    // program's working folder, not where the user looks for it. Quotes
    // are no fault: the stored text loses them when it is read.
    if (!cbxInputBkpFiles->isChecked()) return QString();
    // Quotes are removed from a copy for the check, and the field keeps them. The blank test
    // follows the removal, so a text of nothing but two quotes is reported as no folder given.
    const QString text = QString(edtInputBkp->text()).remove(QLatin1Char('"'));
    if (text.trimmed().isEmpty())
        return QStringLiteral("No backup folder given: an active backup needs the folder to copy to");
    // An empty fault means the folder text passed and is returned as it is; otherwise the reason
    // is wrapped with what would happen to the backups.
    const QString fault = FolderTextFault(text, true, true);
    return fault.isEmpty()
               ? fault
               : QStringLiteral("Backup folder: ") + fault +
                     QStringLiteral(" (the backups would land below the program's working folder)");
}

void TfrmZuraDoAddBackup::btnSaveClick()
{
    // A fault ends the click here with the dialog still open, so the user can correct the entry.
    // It runs before the question below, which would make no sense for a folder that is refused
    // anyway.
    if (ShowFault(Fault())) return;
    if (cbxInputBkpFiles->isChecked()) {
        // Compares each backup folder with each source folder. With a source of "/data/in/", the
        // backup "/data/in/bkp/" starts with it and is asked about, as is "/data/in/" itself,
        // while "/data/input/" is not, thanks to the closing "/". The comparison is
        // case-sensitive. Several matching pairs bring several questions. An inactive backup skips
        // this, since it copies nothing.
        for (const QString& backup : Folders(edtInputBkp->text()))
            for (const QString& source : Folders(adbSourceFolders))
                if (backup.startsWith(source)) {
                    const int answer = EditorPrompt().Ask(
                        TQuestionKind::Confirmation, ProgramBaseName(),
                        QStringLiteral("The backup folder ") + backup +
                            QStringLiteral(" lies inside the source folder ") + source +
                            QStringLiteral(", so the backups are read again as source files. Save anyway?"),
                        qbYes | qbNo, qbNo);
                    // Any answer but Yes leaves the whole save, not just this pair, with
                    // adbSaveSetup untouched and the dialog open.
                    if (answer != qbYes) return;
                }
    }
    adbSaveSetup = true;
    accept();
}

// Borrows the general folder dialog: it starts with the present text, and its answer comes back
// through addSaveSetup and edtDirectory.
void TfrmZuraDoAddBackup::btnInputBkpAddBackupClick()
{
    QString result;
    {
        // The chooser lives in this inner block, so it is gone before the field changes; the text
        // it gave is copied to result first.
        TfrmZuraDoAdd chooser(this);
        chooser.addUseWinValidation = adbUseWinValidation;
        chooser.addBackupDirReq = true;
        chooser.edtDirectory->setText(edtInputBkp->text());
        EditorPrompt().RunModal(chooser);
        // Without a save in the chooser result stays empty, and the field below then keeps its old
        // text. A saved but blank folder has the same effect, so the chooser cannot empty the
        // field.
        if (chooser.addSaveSetup) result = chooser.edtDirectory->text().trimmed().remove(QLatin1Char('"'));
    }
    // Folders keep their "/" and get one trailing "/".
    if (!result.isEmpty()) edtInputBkp->setText(NormaliseFolderList(result));
}

void TfrmZuraDoAddBackup::btnInputBkpSubDirSetupClick()
{
    TfrmOutputDirSetup picker(this);
    QString name;
    if (!PickParameter(picker, MacroListBackupSubDir(), name)) return;
    const QString text = edtInputBkpSubDirSetup->text();
    // A picked parameter becomes a further level of the subdirectory: with "A" in the field,
    // picking "B" gives "A\B", while a blank field becomes just "B". The new name goes to the end,
    // not to the cursor.
    edtInputBkpSubDirSetup->setText(text.trimmed().isEmpty() ? name : text + QLatin1Char('\\') + name);
}

void TfrmZuraDoAddBackup::OpenFolder1Click()
{
    // Of several folders the first non-empty one is opened: " /a ; /b" opens "/a", and ";/b" opens
    // "/b". With an empty field the handler is called with an empty string and has to cope with
    // it.
    const QStringList folders = edtInputBkp->text().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QString folder = folders.isEmpty() ? edtInputBkp->text().trimmed() : folders.first().trimmed();
    // The handler is optional, and calling an unset std::function would throw.
    if (OnOpenFolder) OnOpenFolder(folder);
}
