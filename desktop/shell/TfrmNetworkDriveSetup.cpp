/*
 * Edits a list of network drives through FModel, which holds the entries, the selection and the
 * values of the entry being edited. Clicking a row copies that entry from the model to the fields;
 * Add and Update copy the fields to the model and redraw the list. Apply hands over to the model
 * and reports its errors, while Save also takes in the recheck interval and the startup option,
 * then passes the running module and the settings to the model. The module and the settings may
 * both be missing; the window still opens, but Save refuses. Closing destroys the window.
 */
#include "TfrmNetworkDriveSetup.h"

#include "EditorPrompt.h"
#include "FormStorage.h"
#include "GlobalProgram.h"
#include "NetworkDrive.h"
#include "RuleEdit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QPushButton* Button(QWidget* parent, const char* name, const QString& text, const QString& hint)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(hint);
    return b;
}

QLineEdit* Edit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

}  // namespace

TfrmNetworkDriveSetup::TfrmNetworkDriveSetup(TJvCustomAppStorage* settings, QWidget* parent)
    : QWidget(parent, Qt::Tool), FSettings(settings)
{
    setObjectName(QStringLiteral("frmNetworkDriveSetup"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral(" Network Drive Setup"));
    auto* layout = new QVBoxLayout(this);

    auto* fields = new QGridLayout;
    edtNetworkFolder = Edit(this, "edtNetworkFolder");
    edtNetworkFolder->setPlaceholderText(QStringLiteral("//server/share"));
    btnDirectory = new QToolButton(this);
    btnDirectory->setObjectName(QStringLiteral("btnDirectory"));
    btnDirectory->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    btnDirectory->setToolTip(QStringLiteral("Add/Upd Corventa Service Directory"));
    edtUsername = Edit(this, "edtUsername");
    edtPassword = Edit(this, "edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    edtDriveLetter = Edit(this, "edtDriveLetter");
    edtDriveLetter->setPlaceholderText(QStringLiteral("/mnt/share"));
    fields->addWidget(new QLabel(QStringLiteral("Network Folder"), this), 0, 0);
    fields->addWidget(edtNetworkFolder, 0, 1, 1, 3);
    fields->addWidget(btnDirectory, 0, 4);
    fields->addWidget(new QLabel(QStringLiteral("Username"), this), 1, 0);
    fields->addWidget(edtUsername, 1, 1);
    fields->addWidget(new QLabel(QStringLiteral("Password"), this), 1, 2);
    fields->addWidget(edtPassword, 1, 3, 1, 2);
    fields->addWidget(new QLabel(QStringLiteral("Mount Point"), this), 2, 0);
    fields->addWidget(edtDriveLetter, 2, 1);
    fields->addWidget(new QLabel(QStringLiteral("(Optional)"), this), 2, 2);
    layout->addLayout(fields);

    layout->addWidget(new QLabel(QStringLiteral("Network Drive Listing"), this));
    auto* listRow = new QHBoxLayout;
    lbxNetworkDrives = new QListWidget(this);
    lbxNetworkDrives->setObjectName(QStringLiteral("lbxNetworkDrives"));
    lbxNetworkDrives->setToolTip(QStringLiteral("Network Drive List"));
    listRow->addWidget(lbxNetworkDrives, 1);
    auto* listButtons = new QVBoxLayout;
    btnAdd = Button(this, "btnAdd", QStringLiteral("&Add"), QStringLiteral("Add Network Drive to List"));
    btnUpdate = Button(this, "btnUpdate", QStringLiteral("&Update"),
                       QStringLiteral("Update selected Network Drive from List"));
    btnDel = Button(this, "btnDel", QStringLiteral("&Del"),
                    QStringLiteral("Delete selected Network Drive from List"));
    for (QPushButton* b : {btnAdd, btnUpdate, btnDel}) listButtons->addWidget(b);
    listButtons->addStretch(1);
    listRow->addLayout(listButtons);
    layout->addLayout(listRow, 1);

    auto* options = new QGroupBox(QStringLiteral(" Options "), this);
    auto* o = new QGridLayout(options);
    edtNetworkDrive = new QSpinBox(options);
    edtNetworkDrive->setObjectName(QStringLiteral("edtNetworkDrive"));
    // The value is in minutes, and zero stands for a check at startup only, as the label beside it
    // says.
    edtNetworkDrive->setRange(0, 1048576);
    cbxDisconnectAtStartup =
        new QCheckBox(QStringLiteral("Disconnect Existing Network Resources at Startup "), options);
    cbxDisconnectAtStartup->setObjectName(QStringLiteral("cbxDisconnectAtStartup"));
    o->addWidget(new QLabel(QStringLiteral("Recheck every"), options), 0, 0);
    o->addWidget(edtNetworkDrive, 0, 1);
    o->addWidget(new QLabel(QStringLiteral("minutes ( zero = only at startup )"), options), 0, 2);
    o->setColumnStretch(3, 1);
    o->addWidget(cbxDisconnectAtStartup, 1, 0, 1, 4);
    layout->addWidget(options);

    auto* bottom = new QHBoxLayout;
    btnApply = Button(this, "btnApply", QStringLiteral("Appl&y"), QStringLiteral("Apply Setup"));
    btnSave = Button(this, "btnSave", QStringLiteral("&Save"), QStringLiteral("Save & Close Setup"));
    btnClose = Button(this, "btnClose", QStringLiteral(" &Close"), QStringLiteral("Close Setup"));
    btnClose->setShortcut(QKeySequence(Qt::Key_Escape));
    bottom->addStretch(1);
    for (QPushButton* b : {btnApply, btnSave, btnClose}) bottom->addWidget(b);
    layout->addLayout(bottom);

    // Wraps a void handler in GuardedSlot under the given name. The returned lambda copies where
    // and handler, because it outlives this constructor. btnSaveClick returns bool and does not
    // fit the handler type, so it gets a lambda of its own below.
    auto guarded = [this](const char* where, void (TfrmNetworkDriveSetup::*handler)()) {
        return [this, where, handler] { GuardedSlot(where, [this, handler] { (this->*handler)(); }); };
    };
    // itemClicked comes from the mouse and not from setCurrentRow, so redrawing the list in
    // ShowList does not overwrite the fields.
    connect(lbxNetworkDrives, &QListWidget::itemClicked, this,
            guarded("lbxNetworkDrivesClick", &TfrmNetworkDriveSetup::lbxNetworkDrivesClick));
    // editingFinished rather than textChanged, so that the path is not rewritten while it is still
    // being typed.
    connect(edtDriveLetter, &QLineEdit::editingFinished, this, &TfrmNetworkDriveSetup::edtDriveLetterChange);
    connect(btnAdd, &QPushButton::clicked, this, guarded("btnAddClick", &TfrmNetworkDriveSetup::btnAddClick));
    connect(btnUpdate, &QPushButton::clicked, this,
            guarded("btnUpdateClick", &TfrmNetworkDriveSetup::btnUpdateClick));
    connect(btnDel, &QPushButton::clicked, this, guarded("btnDelClick", &TfrmNetworkDriveSetup::btnDelClick));
    connect(btnDirectory, &QToolButton::clicked, this,
            guarded("btnDirectoryClick", &TfrmNetworkDriveSetup::btnDirectoryClick));
    connect(btnApply, &QPushButton::clicked, this,
            guarded("btnApplyClick", &TfrmNetworkDriveSetup::btnApplyClick));
    connect(btnSave, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, &TfrmNetworkDriveSetup::btnCloseClick);

    resize(560, 420);
    // The centred position is a default that a stored geometry may replace, so the restore has to
    // follow it.
    if (parent) move(parent->geometry().center() - rect().center());
    RestoreFormGeometry(*this);
    // Runs last because it writes to widgets created above.
    FormCreate();
}

TfrmNetworkDriveSetup::~TfrmNetworkDriveSetup() = default;

void TfrmNetworkDriveSetup::FormCreate()
{
    // Without a running module the model keeps its initial values, and the window shows those.
    if (TDmNetworkDrive* module = DmNetworkDrive()) FModel.LoadFrom(*module);
    edtNetworkDrive->setValue(FModel.TimerValue);
    cbxDisconnectAtStartup->setChecked(FModel.DisconnectAtStartup);
    ShowList();
}

// Rebuilds the list from the model. clear() drops the selection as well, so the model's row is set
// again afterwards; a row of -1 selects nothing.
void TfrmNetworkDriveSetup::ShowList()
{
    lbxNetworkDrives->clear();
    lbxNetworkDrives->addItems(FModel.DisplayItems());
    lbxNetworkDrives->setCurrentRow(FModel.Selected());
}

// Carries the four entry fields only. The interval and the startup option reach the model in
// btnSaveClick.
void TfrmNetworkDriveSetup::FieldsToModel()
{
    FModel.NetworkFolder = edtNetworkFolder->text();
    FModel.Username = edtUsername->text();
    FModel.Password = edtPassword->text();
    FModel.MountPoint = edtDriveLetter->text();
}

void TfrmNetworkDriveSetup::ModelToFields()
{
    edtNetworkFolder->setText(FModel.NetworkFolder);
    edtUsername->setText(FModel.Username);
    edtPassword->setText(FModel.Password);
    edtDriveLetter->setText(FModel.MountPoint);
}

// The model has to select the row first, since ModelToFields shows the values the model holds for
// the entry.
void TfrmNetworkDriveSetup::lbxNetworkDrivesClick()
{
    FModel.Select(lbxNetworkDrives->currentRow());
    ModelToFields();
}

void TfrmNetworkDriveSetup::edtDriveLetterChange()
{
    const QString normal = TNetworkDriveSetupModel::NormalizeMountPoint(edtDriveLetter->text());
    // Written back only when it differs, because setText would move the cursor to the end. setText
    // does not emit editingFinished, so this slot does not call itself again.
    if (normal != edtDriveLetter->text()) edtDriveLetter->setText(normal);
}

void TfrmNetworkDriveSetup::btnAddClick()
{
    // Normalised once more because a button pressed by its Alt shortcut need not take the focus
    // from the edit, in which case editingFinished has not come yet.
    edtDriveLetterChange();
    FieldsToModel();
    // When the model refuses the entry, the list and the typed fields stay as they are.
    if (FModel.Add()) ShowList();
}

void TfrmNetworkDriveSetup::btnUpdateClick()
{
    edtDriveLetterChange();
    FieldsToModel();
    if (FModel.Update()) ShowList();
}

void TfrmNetworkDriveSetup::btnDelClick()
{
    // The arrow keys move the current row without a click, so the model is told the row before it
    // deletes.
    FModel.Select(lbxNetworkDrives->currentRow());
    if (!FModel.Delete()) return;
    // The fields are refilled too, so that they show the model's values after the deletion and not
    // those typed before.
    ModelToFields();
    ShowList();
}

void TfrmNetworkDriveSetup::btnDirectoryClick()
{
    // Starts from the folder typed so far. An empty result leaves the field unchanged.
    const QString chosen = EditorPrompt().ChooseFolder(this, QStringLiteral("Network Folder"),
                                                       edtNetworkFolder->text().trimmed());
    if (!chosen.isEmpty()) edtNetworkFolder->setText(chosen);
}

void TfrmNetworkDriveSetup::btnApplyClick()
{
    // Shows one message per error, and none when the model returns an empty list. The window stays
    // open in both cases.
    for (const QString& error : FModel.Apply())
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), error);
}

// Does not call FieldsToModel, so an entry typed since the last Add or Update is not handed over.
// Returns true only after the model reports a good save; on false the window stays open with its
// contents.
bool TfrmNetworkDriveSetup::btnSaveClick()
{
    TDmNetworkDrive* module = DmNetworkDrive();
    if (!module || !FSettings) {
        EditorPrompt().Inform(
            TQuestionKind::Error, ProgramBaseName(),
            QStringLiteral("Network drives are not running in this program; nothing was saved"));
        return false;
    }
    // Both values have to be in the model before Save, as no other method here copies them from
    // the widgets.
    FModel.TimerValue = edtNetworkDrive->value();
    FModel.DisconnectAtStartup = cbxDisconnectAtStartup->isChecked();
    QString error;
    if (!FModel.Save(*module, *FSettings, &error)) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The network drives could not be saved: ") + error);
        return false;
    }
    // The window is deleted later, from the event loop, so returning a value after close() still
    // works.
    close();
    return true;
}

void TfrmNetworkDriveSetup::btnCloseClick()
{
    close();
}

// Save, Close and Escape all pass through here, so the geometry is stored for each of them, before
// the window is deleted.
void TfrmNetworkDriveSetup::closeEvent(QCloseEvent* event)
{
    SaveFormGeometry(*this);
    QWidget::closeEvent(event);
}
