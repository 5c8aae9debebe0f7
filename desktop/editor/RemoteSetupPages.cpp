#include "RemoteSetupPages.h"

#include "ConnectionTestLines.h"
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
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QDialog>
#include <QHBoxLayout>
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

QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* caption)
{
    return Named(new QGroupBox(QString::fromLatin1(caption), parent), name);
}

TSetupBottom MakeSetupBottom(QDialog* dialog, QVBoxLayout* layout, const char* clearHint)
{
    TSetupBottom b;
    auto* bottom = new QHBoxLayout;
    b.btnClose = Named(new QPushButton(QStringLiteral(" &Close"), dialog), "btnClose");
    b.btnClose->setToolTip(QStringLiteral("Close Setup"));
    b.btnBtnSave = Named(new QPushButton(QStringLiteral("&Save"), dialog), "btnBtnSave");
    b.btnBtnSave->setToolTip(QStringLiteral("Save Setup & Close"));
    b.btnConnect = Named(new QPushButton(QStringLiteral("C&onnect"), dialog), "btnConnect");
    b.btnConnect->setToolTip(QStringLiteral("Connect Host"));
    b.btnClear = Named(new QPushButton(QStringLiteral("Cl&ear Info"), dialog), "btnClear");
    b.btnClear->setToolTip(QString::fromLatin1(clearHint));
    bottom->addWidget(b.btnConnect);
    bottom->addWidget(b.btnClear);
    bottom->addStretch(1);
    bottom->addWidget(b.btnBtnSave);
    bottom->addWidget(b.btnClose);
    layout->addLayout(bottom);
    b.StatusBar = Named(new QStatusBar(dialog), "StatusBar");
    b.StatusBar->setSizeGripEnabled(false);
    layout->addWidget(b.StatusBar);
    return b;
}

TTestMemos MakeTestMemos(QWidget* parent)
{
    TTestMemos m;
    m.pclDebug = Named(new QTabWidget(parent), "pclDebug");
    m.mmInfo = Named(new QPlainTextEdit(m.pclDebug), "mmInfo");
    m.mmInfo->setReadOnly(true);
    m.mmControl = Named(new QPlainTextEdit(m.pclDebug), "mmControl");
    m.mmControl->setReadOnly(true);
    m.pclDebug->addTab(m.mmInfo, QStringLiteral("Info"));
    m.pclDebug->addTab(m.mmControl, QStringLiteral("Control"));
    return m;
}

TTestLines QueuedTestLines(QObject* owner, QPlainTextEdit* info, QPlainTextEdit* control)
{
    return {[owner, info](const QString& l) {
                QMetaObject::invokeMethod(owner, [info, l] { info->appendPlainText(l); }, Qt::QueuedConnection);
            },
            [owner, control](const QString& l) {
                QMetaObject::invokeMethod(owner, [control, l] { control->appendPlainText(l); }, Qt::QueuedConnection);
            }};
}

void SetFontColour(QLineEdit* edit, const char* colour)
{
    edit->setStyleSheet(colour ? QStringLiteral("color: %1;").arg(QLatin1String(colour)) : QString());
    edit->setProperty("cxFont", colour ? QString::fromLatin1(colour) : QStringLiteral("black"));
}

bool FontIsRed(const QLineEdit* edit)
{
    return edit->property("cxFont").toString() == QLatin1String("red");
}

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

