#include "RemoteSetupPages.h"

#include "EditorPrompt.h"
#include "GlobalMacrosLists.h"
#include "ParameterPicker.h"
#include "RenameTables.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"
#include "StringList.h"
#include "TfrmRename.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QStringList& FileOptions()
{
    static const QStringList items = {
        QStringLiteral("Overwrite if file exists"),
        QStringLiteral("Reserved"),
        QStringLiteral("Skip if file exists"),
        QStringLiteral("Fail if file exists"),
        QStringLiteral("Add version number suffix if file exists"),
        QStringLiteral("Add version number (pre-ext) suffix if file exists"),
        QStringLiteral("Add version number prefix if file exists"),
        QStringLiteral("Add date time sufffix if file exists"),
        QStringLiteral("Add date time (pre-ext) suffix if file exists"),
        QStringLiteral("Add date time prefix if file exists"),
        QStringLiteral("None, reserved"),
        QStringLiteral("Add underscore version number (pre-ext) suffix if file exists"),
        QStringLiteral("Add dot version number (pre-ext) suffix if file exists"),
        QStringLiteral("Delete destination file if exists (before copy/move)"),
    };
    return items;
}

TStringList* ListProperty(const QObject* module, const char* name)
{
    return module->property(name).value<TStringList*>();
}

}  // namespace

TRemoteFileDirPage::TRemoteFileDirPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shtFileDir"));
    auto* l = new QVBoxLayout(this);
    gbxFileOptions = Named(new QGroupBox(QStringLiteral(" File Options "), this), "gbxFileOptions");
    auto* fl = new QFormLayout(gbxFileOptions);
    cmbFileOption = MakeCombo(gbxFileOptions, "cmbFileOption", FileOptions());
    cbxUseMoveFile = MakeCheck(gbxFileOptions, "cbxUseMoveFile", "Use MoveFile instead of CopyFile && DeleteFile");
    cbxResetSourceArchiveBit = MakeCheck(gbxFileOptions, "cbxResetSourceArchiveBit",
                                         "Reset Source File Archive Bit On Success (WIN as Source)");
    fl->addRow(QStringLiteral("File Option:"), cmbFileOption);
    fl->addRow(cbxUseMoveFile);
    fl->addRow(cbxResetSourceArchiveBit);
    gbxSubdirOptions = Named(new QGroupBox(QStringLiteral(" Subdir Options "), this), "gbxSubdirOptions");
    auto* sl = new QGridLayout(gbxSubdirOptions);
    cbxSubdir = MakeCheck(gbxSubdirOptions, "cbxSubdir", "Create Subdir, option");
    edtSubdirSetup = MakeEdit(gbxSubdirOptions, "edtSubdirSetup");
    btnSubdirSetup = Named(new QToolButton(gbxSubdirOptions), "btnSubdirSetup");
    btnSubdirSetup->setText(QStringLiteral("%"));
    btnSubdirSetup->setToolTip(QStringLiteral("Replacement Parameters"));
    sl->addWidget(cbxSubdir, 0, 0);
    sl->addWidget(edtSubdirSetup, 0, 1);
    sl->addWidget(btnSubdirSetup, 0, 2);
    l->addWidget(gbxFileOptions);
    l->addWidget(gbxSubdirOptions);
    l->addStretch(1);
    FBinding.Bind(cmbFileOption, "FailIfExistId");
    FBinding.Bind(cbxUseMoveFile, "UseMoveFile");
    FBinding.Bind(cbxResetSourceArchiveBit, "ResetSourceArchiveBit");
    FBinding.Bind(cbxSubdir, "SubDir");
    FBinding.Bind(edtSubdirSetup, "DestDirSetup");
    connect(btnSubdirSetup, &QToolButton::clicked, this, [this] { btnSubdirSetupClick(); });
}

void TRemoteFileDirPage::Load(const QObject* module)
{
    FBinding.Load(module);
}

void TRemoteFileDirPage::Store(QObject* module) const
{
    FBinding.Store(module);
}

void TRemoteFileDirPage::btnSubdirSetupClick()
{
    TfrmOutputDirSetup picker(this);
    picker.FillGrid(MacroListSubDir());
    picker.ODSShortName = edtSubdirSetup->text();
    EditorPrompt().RunModal(picker);
    if (!picker.ODSSave) return;
    // Remote sub-folders are stored with "\" between levels, as the delivery reads them.
    const QString current = edtSubdirSetup->text();
    edtSubdirSetup->setText(current.trimmed().isEmpty() ? picker.ODSShortName
                                                        : current + QLatin1Char('\\') + picker.ODSShortName);
}

TRemoteRenamePage::TRemoteRenamePage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shtRename"));
    auto* l = new QVBoxLayout(this);
    gbxFileRename = Named(new QGroupBox(QStringLiteral(" Filename Rename Options "), this), "gbxFileRename");
    auto* fl = new QGridLayout(gbxFileRename);
    cbxRenameFiles = MakeCheck(gbxFileRename, "cbxRenameFiles", "Rename Files during Copy/Move");
    cbxDelExtention = MakeCheck(gbxFileRename, "cbxDelExtention", "Delete Extention");
    cbxDelPrefix = MakeCheck(gbxFileRename, "cbxDelPrefix", "Delete Prefix");
    btnRenameFileFilterSetup = Named(new QPushButton(QStringLiteral("Setup"), gbxFileRename), "btnRenameFileFilterSetup");
    fl->addWidget(cbxRenameFiles, 0, 0);
    fl->addWidget(btnRenameFileFilterSetup, 0, 1);
    fl->addWidget(cbxDelExtention, 1, 0);
    fl->addWidget(cbxDelPrefix, 2, 0);
    grpFilenameCase = MakeRadioGroup(this, QStringLiteral("rgpFilenameCase"), QStringLiteral(" Filename Case "),
                                     {QStringLiteral("Original Filename"), QStringLiteral("Lower Case"),
                                      QStringLiteral("Upper Case")},
                                     &rgpFilenameCase);
    gbxDirRename = Named(new QGroupBox(QStringLiteral(" Subdirectory Rename Options"), this), "gbxDirRename");
    auto* dl = new QGridLayout(gbxDirRename);
    cbxRenameDirs = MakeCheck(gbxDirRename, "cbxRenameDirs", "Rename Destination Subdirectory");
    cbxRenameDirsIfExist = MakeCheck(gbxDirRename, "cbxRenameDirsIfExist", "Only if Destination Subdirectory Exists");
    btnRenameDirFilterSetup = Named(new QPushButton(QStringLiteral("Setup"), gbxDirRename), "btnRenameDirFilterSetup");
    dl->addWidget(cbxRenameDirs, 0, 0);
    dl->addWidget(btnRenameDirFilterSetup, 0, 1);
    dl->addWidget(cbxRenameDirsIfExist, 1, 0);
    auto* top = new QHBoxLayout;
    top->addWidget(gbxFileRename, 2);
    top->addWidget(rgpFilenameCase, 1);
    l->addLayout(top);
    l->addWidget(gbxDirRename);
    l->addStretch(1);
    FBinding.Bind(cbxRenameFiles, "RegExFile");
    FBinding.Bind(cbxDelExtention, "DelExtention");
    FBinding.Bind(cbxDelPrefix, "DelPrefix");
    FBinding.Bind(grpFilenameCase, "CaseId");
    FBinding.Bind(cbxRenameDirs, "RegExDir");
    FBinding.Bind(cbxRenameDirsIfExist, "RegExDirIfExist");
    connect(btnRenameFileFilterSetup, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnRenameFileFilterSetupClick", [this] { btnRenameFilterSetupClick(false); }); });
    connect(btnRenameDirFilterSetup, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnRenameDirFilterSetupClick", [this] { btnRenameFilterSetupClick(true); }); });
}

bool TRemoteRenamePage::Load(const QObject* module, QString& error)
{
    FBinding.Load(module);
    FFileCheck = module->property("RegExFileCheck").toString();
    FDirCheck = module->property("RegExDirCheck").toString();
    SaveFileCds = SaveDirCds = false;
    bool ok = true;
    QString why;
    if (const TStringList* lines = ListProperty(module, "RegExFileData"); lines && !LoadRenameTable(FFile, *lines, why)) {
        error = QStringLiteral("File rename table: ") + why;
        ok = false;
    }
    if (const TStringList* lines = ListProperty(module, "RegExDirData"); lines && !LoadRenameTable(FDir, *lines, why)) {
        error = QStringLiteral("Directory rename table: ") + why;
        ok = false;
    }
    btnRenameFileFilterSetup->setEnabled(FFile.Active());
    btnRenameDirFilterSetup->setEnabled(FDir.Active());
    return ok;
}

bool TRemoteRenamePage::Store(QObject* module, QString& error) const
{
    FBinding.Store(module);
    if (SaveFileCds) {
        module->setProperty("RegExFileCheck", FFileCheck);
        if (TStringList* lines = ListProperty(module, "RegExFileData"); lines && !SaveRenameTable(FFile, *lines, error))
            return false;
    }
    if (SaveDirCds) {
        module->setProperty("RegExDirCheck", FDirCheck);
        if (TStringList* lines = ListProperty(module, "RegExDirData"); lines && !SaveRenameTable(FDir, *lines, error))
            return false;
    }
    return true;
}

void TRemoteRenamePage::btnRenameFilterSetupClick(bool dirs)
{
    // The rename dialog edits its own copy; its Save lands here, and only
    // the setup's Save writes it to the module.
    if (dirs) {
        if (RunRenameDialog(true, FDir, FDirCheck, nullptr, this)) SaveDirCds = true;
    } else {
        if (RunRenameDialog(false, FFile, FFileCheck, nullptr, this)) SaveFileCds = true;
    }
}
