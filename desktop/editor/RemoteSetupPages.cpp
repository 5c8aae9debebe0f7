#include "RemoteSetupPages.h"

#include "EditorPrompt.h"
#include "GlobalMacrosLists.h"
#include "ParameterPicker.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"
#include "StringList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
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

