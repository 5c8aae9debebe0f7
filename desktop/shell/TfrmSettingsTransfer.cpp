/*
 * Shows the two dialogs that move rules and common settings out to a .sqlite file and back in.
 * Both take a file name through TakeFile, from the chooser or from a drop, and keep the rules as
 * child rows of group rows, each carrying its id. Export gathers the selected ids, the options and
 * the file name into a job and runs it while the dialog stays open. Import opens the file when the
 * field's text changes and lists its rules; its button sets two flags and closes, and the opened
 * file is reached through File().
 */
#include "TfrmSettingsTransfer.h"

#include "Config.h"
#include "EditorPrompt.h"
#include "FormStorage.h"
#include "GlobalProgram.h"
#include "RuleEdit.h"
#include "UserQuestion.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Qt::UserRole is the first role Qt leaves to applications. AddRule stores the rule id under this
// one, and SelectedIds and the export's name table read it back, so they must agree on it.
constexpr int kIdRole = Qt::UserRole + 1;
const QString kDefaultGroup = QStringLiteral("Default Group");
const QString kFilter = QStringLiteral(".sqlite file (*.sqlite)");

void Tell(TQuestionKind kind, const QString& text)
{
    UserQuestion().Inform(kind, ProgramBaseName(), text);
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text, const QString& hint)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(hint);
    return b;
}

}  // namespace

// Builds the part both dialogs share. The subclasses then rename the file field, its button and
// the check box, connect the button to ChooseFile and append their own button row to this layout.
TSettingsFileDialog::TSettingsFileDialog(const QString& objectName, const QString& caption, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* file = new QHBoxLayout;
    FileEdit = new QLineEdit(this);
    // Read-only keeps typed text out, while drops still arrive through the event filter installed
    // below.
    FileEdit->setReadOnly(true);
    FileEdit->setAcceptDrops(true);
    FileEdit->installEventFilter(this);
    FileEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    FilePopup = new QMenu(this);
    FilePopup->addAction(QStringLiteral("Open Folder"), this, &TSettingsFileDialog::OpenFolder);
    connect(FileEdit, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { FilePopup->popup(FileEdit->mapToGlobal(at)); });
    FileButton = new QPushButton(QStringLiteral("..."), this);
    file->addWidget(FileEdit, 1);
    file->addWidget(FileButton);
    layout->addLayout(file);

    lvMovingRules = new QTreeWidget(this);
    lvMovingRules->setObjectName(QStringLiteral("lvMovingRules"));
    lvMovingRules->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvMovingRules->setRootIsDecorated(true);
    lvMovingRules->setContextMenuPolicy(Qt::CustomContextMenu);
    RulePopup = new QMenu(this);
    RulePopup->addAction(QStringLiteral("Select All"), this, &TSettingsFileDialog::SelectAll);
    RulePopup->addAction(QStringLiteral("Select Group"), this, &TSettingsFileDialog::SelectGroup);
    // A scroll area reports this position in viewport coordinates, so it is mapped from the
    // viewport; mapped from the tree itself, the menu would be off by the height of the header.
    connect(lvMovingRules, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { RulePopup->popup(lvMovingRules->viewport()->mapToGlobal(at)); });
    layout->addWidget(lvMovingRules, 1);

    CommonBox = new QGroupBox(this);
    auto* box = new QVBoxLayout(CommonBox);
    CommonCheck = new QCheckBox(CommonBox);
    box->addWidget(CommonCheck);
    layout->addWidget(CommonBox);
    resize(520, 460);
    // Needs the resize above: at 520 by 460 the dialog's own centre is (259, 229), which is taken
    // off the parent's centre. Both subclass constructors call RestoreFormGeometry after this.
    if (parent) move(parent->geometry().center() - rect().center());
}

// QDialog's accept and reject both end here, so the geometry is saved however the dialog is
// finished, and before the base class hides it.
void TSettingsFileDialog::done(int result)
{
    SaveFormGeometry(*this);
    QDialog::done(result);
}

// The test is case-sensitive: "rules" becomes "rules.sqlite", "rules.sqlite" stays, and
// "rules.SQLITE" becomes "rules.SQLITE.sqlite".
QString TSettingsFileDialog::CompleteName(const QString& name)
{
    return name.endsWith(QLatin1String(".sqlite")) ? name : name + QStringLiteral(".sqlite");
}

// Headers are trimmed and compared without regard to case, so "Backup" and " backup " share one
// row, which keeps the spelling met first. A blank header goes to the default group.
QTreeWidgetItem* TSettingsFileDialog::GroupItem(const QString& header)
{
    const QString name = header.trimmed().isEmpty() ? kDefaultGroup : header.trimmed();
    for (int i = 0; i < lvMovingRules->topLevelItemCount(); ++i)
        if (lvMovingRules->topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0)
            return lvMovingRules->topLevelItem(i);
    auto* g = new QTreeWidgetItem(lvMovingRules, QStringList{name});
    // Without the selectable flag a group row can't join the selection, so "Select All" and the id
    // list deal with rules alone.
    g->setFlags(Qt::ItemIsEnabled);
    g->setExpanded(true);
    QFont bold = g->font(0);
    bold.setBold(true);
    g->setFont(0, bold);
    return g;
}

// Makes the group on demand, so callers need not call GroupItem first. They do so only when the
// groups should stand in a certain order or appear while empty.
QTreeWidgetItem* TSettingsFileDialog::AddRule(int id, const QString& caption, const QString& group)
{
    auto* item = new QTreeWidgetItem(GroupItem(group), QStringList{caption});
    item->setData(0, kIdRole, id);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// Walks the rows instead of asking the tree for its selection, so the ids come out in the order
// shown and not in the order they were clicked.
QList<int> TSettingsFileDialog::SelectedIds() const
{
    QList<int> ids;
    for (int g = 0; g < lvMovingRules->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = lvMovingRules->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            if (group->child(i)->isSelected()) ids << group->child(i)->data(0, kIdRole).toInt();
    }
    return ids;
}

void TSettingsFileDialog::SelectAll()
{
    for (int g = 0; g < lvMovingRules->topLevelItemCount(); ++g)
        for (int i = 0; i < lvMovingRules->topLevelItem(g)->childCount(); ++i)
            lvMovingRules->topLevelItem(g)->child(i)->setSelected(true);
}

// Stops at the first group that holds a selected rule. With rules selected in the second and
// fourth groups, the second is completed and the fourth stays as it was; nothing is deselected.
void TSettingsFileDialog::SelectGroup()
{
    for (int g = 0; g < lvMovingRules->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = lvMovingRules->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            if (group->child(i)->isSelected()) {
                for (int j = 0; j < group->childCount(); ++j) group->child(j)->setSelected(true);
                return;
            }
    }
    Tell(TQuestionKind::Information, QStringLiteral("No Moving Rule Selected"));
}

// Works from the name alone, so the file need not exist yet: "/data/out/rules.sqlite" opens
// "/data/out".
void TSettingsFileDialog::OpenFolder()
{
    const QString folder = QFileInfo(FileEdit->text().trimmed()).absolutePath();
    if (!EditorPrompt().OpenUrl(QUrl::fromLocalFile(folder)))
        Tell(TQuestionKind::Error, QStringLiteral("The folder %1 cannot be opened").arg(folder));
}

// Virtual because the export dialog also has to notice a changed name; the chooser and the drop
// both come through here and so reach the override.
void TSettingsFileDialog::TakeFile(const QString& file)
{
    FileEdit->setText(CompleteName(file));
}

// Remote URLs are passed over, and local files after the first are ignored.
bool TSettingsFileDialog::DropUrls(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls)
        if (url.isLocalFile()) {
            TakeFile(url.toLocalFile());
            return true;
        }
    return false;
}

void TSettingsFileDialog::ChooseFile(bool save)
{
    const QString chosen =
        save ? EditorPrompt().ChooseSaveFile(this, windowTitle().trimmed(), FileEdit->text(), kFilter)
             : EditorPrompt().ChooseOpenFile(this, windowTitle().trimmed(), FileEdit->text(), kFilter);
    // An empty answer means the chooser was cancelled; the field then keeps its name.
    if (!chosen.isEmpty()) TakeFile(chosen);
}

// Handles drags on the file field before the line edit sees them. Returning true ends the event
// there, so the field can't insert the dropped URL as text by itself.
bool TSettingsFileDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FileEdit && event->type() == QEvent::DragEnter) {
        auto* e = static_cast<QDragEnterEvent*>(event);
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
        return true;
    }
    if (watched == FileEdit && event->type() == QEvent::Drop) {
        auto* e = static_cast<QDropEvent*>(event);
        // Accepted only when a local file was found, so the drag source learns that a drop of
        // nothing but web links was not taken.
        if (DropUrls(e->mimeData()->urls())) e->acceptProposedAction();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Keeps a reference to the configuration, which must outlive the dialog. The edt, btn and cbx
// members set here point to the base class's widgets and are no second set of controls.
TfrmExportSettings::TfrmExportSettings(TDmConfig& config, QWidget* parent)
    : TSettingsFileDialog(QStringLiteral("frmExportSettings"), QStringLiteral(" Export Settings"), parent),
      FConfig(config)
{
    edtExportDatabase = FileEdit;
    edtExportDatabase->setObjectName(QStringLiteral("edtExportDatabase"));
    edtExportDatabase->setToolTip(QStringLiteral("Moving Rule Settings Export Database"));
    btnExportDatabase = FileButton;
    btnExportDatabase->setObjectName(QStringLiteral("btnExportDatabase"));
    btnExportDatabase->setToolTip(QStringLiteral("Add .sqlite file containing moving rules"));
    connect(btnExportDatabase, &QPushButton::clicked, this, [this] { ChooseFile(true); });
    lvMovingRules->setHeaderLabels({QStringLiteral("Select Moving Rule(s) to Export")});
    CommonBox->setTitle(QStringLiteral(" Export Common Settings "));
    cbxExportCommon = CommonCheck;
    cbxExportCommon->setObjectName(QStringLiteral("cbxExportCommon"));
    cbxExportCommon->setText(QStringLiteral("Export Common, Server and Application Settings"));
    cbxLeaveSecretsOut = new QCheckBox(QStringLiteral("Leave passwords and other secrets out"), CommonBox);
    cbxLeaveSecretsOut->setObjectName(QStringLiteral("cbxLeaveSecretsOut"));
    CommonBox->layout()->addWidget(cbxLeaveSecretsOut);
    lblSecretsWarning = new QLabel(
        QStringLiteral("The file holds the scrambled passwords of what it exports unless they are left out: "
                       "only you may read it (mode 0600); keep it private."),
        CommonBox);
    lblSecretsWarning->setObjectName(QStringLiteral("lblSecretsWarning"));
    lblSecretsWarning->setWordWrap(true);
    CommonBox->layout()->addWidget(lblSecretsWarning);

    auto* buttons = new QHBoxLayout;
    btnExport = Button(this, "btnExport", QStringLiteral(" &Export"),
                       QStringLiteral("Export Settings to Export Directory"));
    btnClose = Button(this, "btnClose", QStringLiteral(" &Close"), QStringLiteral("Close Setup"));
    buttons->addStretch();
    buttons->addWidget(btnExport);
    buttons->addWidget(btnClose);
    // The cast holds because the base constructor installs a QVBoxLayout; a change of layout there
    // has to be followed here and in the import dialog.
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
    connect(btnExport, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnExportClick", [this] { btnExportClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    RestoreFormGeometry(*this);
}

// Compares the text after completion, so choosing the same file again, with or without its suffix,
// leaves SaveSettings alone, while a different name clears it.
void TfrmExportSettings::TakeFile(const QString& file)
{
    const QString before = edtExportDatabase->text();
    TSettingsFileDialog::TakeFile(file);
    if (edtExportDatabase->text() != before) SaveSettings = false;
}

// Refuses or asks first and builds the job last, so each early return leaves the file and
// SaveSettings untouched.
void TfrmExportSettings::btnExportClick()
{
    const QString file = edtExportDatabase->text().trimmed();
    // An empty ForbiddenFile switches this check off; otherwise names that differ only in case
    // count as the same file.
    if (!ForbiddenFile.isEmpty() && file.toLower() == ForbiddenFile.toLower()) {
        Tell(TQuestionKind::Warning, QStringLiteral("Filename not allowed"));
        return;
    }
    const QList<int> ids = SelectedIds();
    // Common settings alone are enough for an export, and so are rules alone; only the lack of
    // both is refused.
    if (ids.isEmpty() && !cbxExportCommon->isChecked()) {
        Tell(TQuestionKind::Information, QStringLiteral("Please select Moving Rules to Export"));
        return;
    }
    // Any answer but Yes stops the export. The question comes after the other checks, so nobody is
    // asked about overwriting for an export that would be refused anyway.
    if (QFileInfo::exists(file) &&
        UserQuestion().Ask(TQuestionKind::Confirmation, ProgramBaseName(),
                           QStringLiteral("Export File already exists. Overwrite File?"), qbYes | qbNo,
                           qbNo) != qbYes)
        return;
    // The old file stays until the new one is whole.
    SettingsTransfer::TExportJob job;
    job.File = file;
    job.RuleIds = ids;
    job.Common = cbxExportCommon->isChecked();
    // LeftOutKeys stays as the job made it unless the box is ticked, so SecretKeys has to be
    // filled before the click to have an effect.
    if (cbxLeaveSecretsOut->isChecked()) job.LeftOutKeys = SecretKeys;
    // The progress callback receives a rule's id, and this table turns it into the caption shown
    // in the list.
    QHash<int, QString> names;
    for (int g = 0; g < lvMovingRules->topLevelItemCount(); ++g)
        for (int i = 0; i < lvMovingRules->topLevelItem(g)->childCount(); ++i) {
            QTreeWidgetItem* item = lvMovingRules->topLevelItem(g)->child(i);
            names.insert(item->data(0, kIdRole).toInt(), item->text(0));
        }
    if (Progress) Progress(QStringLiteral("Exporting Rules"));
    // Captures the local table by reference, so the callback must not be kept beyond this
    // function. An id missing from the table would show an empty name.
    job.Progress = [&](int, int id) {
        setWindowTitle(QStringLiteral(" Exporting ") + names.value(id) + QStringLiteral(", Please Wait.."));
        repaint();  // painted now, without a nested event loop
    };
    LastResult = SettingsTransfer::Export(FConfig, job);
    if (Progress) Progress(QString());
    SaveSettings = true;
    // On failure the reason is shown and the dialog stays open, so another file or selection can
    // be tried.
    if (!LastResult.Ok) {
        setWindowTitle(QStringLiteral(" Export Settings Failed"));
        Tell(TQuestionKind::Error, QStringLiteral("Export Settings Exception ") + LastResult.Error.trimmed());
        return;
    }
    setWindowTitle(QStringLiteral(" Export Settings Finished"));
    if (!LastResult.Notes.isEmpty())
        Tell(TQuestionKind::Information, LastResult.Notes.join(QLatin1Char('\n')));
}

// The file field's textChanged signal drives the list, so a name set by the chooser, a drop or the
// caller is loaded the same way. Setting the same text again emits nothing and does not reload the
// file.
TfrmImportSettings::TfrmImportSettings(QWidget* parent)
    : TSettingsFileDialog(QStringLiteral("frmImportSettings"), QStringLiteral(" Import Settings"), parent)
{
    edtImportDatabase = FileEdit;
    edtImportDatabase->setObjectName(QStringLiteral("edtImportDatabase"));
    edtImportDatabase->setToolTip(QStringLiteral("Moving Rule Settings Import Database"));
    btnImportDatabase = FileButton;
    btnImportDatabase->setObjectName(QStringLiteral("btnImportDatabase"));
    btnImportDatabase->setToolTip(QStringLiteral("Add .sqlite file containing moving rules"));
    connect(btnImportDatabase, &QPushButton::clicked, this, [this] { ChooseFile(false); });
    lvMovingRules->setHeaderLabels({QStringLiteral("Select Moving Rule(s) to Import")});
    CommonBox->setTitle(QStringLiteral(" Import Common Settings "));
    cbxImportCommon = CommonCheck;
    cbxImportCommon->setObjectName(QStringLiteral("cbxImportCommon"));
    cbxImportCommon->setText(QStringLiteral("Import Common, Server and Application Settings"));
    auto* buttons = new QHBoxLayout;
    btnImport = Button(this, "btnImport", QStringLiteral(" &Import"),
                       QStringLiteral("Import Settings & Close Setup"));
    btnClose = Button(this, "btnClose", QStringLiteral(" &Close"), QStringLiteral("Close Setup"));
    buttons->addStretch();
    buttons->addWidget(btnImport);
    buttons->addWidget(btnClose);
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
    connect(edtImportDatabase, &QLineEdit::textChanged, this, &TfrmImportSettings::edtImportDatabaseChange);
    connect(btnImport, &QPushButton::clicked, this, &TfrmImportSettings::btnImportClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmImportSettings::btnCloseClick);
    RestoreFormGeometry(*this);
}

// From here on edtImportDatabaseChange reports problems; a file name set before the dialog is
// shown fills the list without messages.
void TfrmImportSettings::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FirstShow = true;
}

// Colours the name green when the file exists and red when not, then rebuilds the list from the
// file.
void TfrmImportSettings::edtImportDatabaseChange()
{
    const QString file = edtImportDatabase->text().trimmed();
    QPalette p = edtImportDatabase->palette();
    p.setColor(QPalette::Text, QFileInfo::exists(file) ? QColor(0, 128, 0) : QColor(192, 0, 0));
    edtImportDatabase->setPalette(p);
    // Cleared before the file is opened, so after a failure no rules of the previous file remain
    // to be selected.
    lvMovingRules->clear();
    QString error;
    if (!FFile.Open(file, error)) {
        if (FirstShow) Tell(TQuestionKind::Error, error);
        return;
    }
    // Made first so that it heads the list, even with no rule in it. For rules in "Backup" and
    // then in a blank group, the order is Default Group, Backup.
    GroupItem(kDefaultGroup);
    for (const SettingsTransfer::TListedRule& r : FFile.Rules()) GroupItem(r.GroupName);
    for (const SettingsTransfer::TListedRule& r : FFile.Rules()) AddRule(r.Id, r.DisplayName, r.GroupName);
    if (!FirstShow) return;
    // At most one message appears: an empty rule list takes precedence over the file's notes.
    if (FFile.Rules().isEmpty())
        Tell(TQuestionKind::Information,
             QStringLiteral("No Moving Rules available for ") + ConfigGlobals().HostName);
    else if (!FFile.Notes().isEmpty())
        Tell(TQuestionKind::Information, FFile.Notes().join(QLatin1Char('\n')));
}

// Imports nothing itself. It checks that the file still exists and that something is chosen,
// records the answer in the flags and closes; if a check fails, the dialog stays open and the
// flags keep their values.
void TfrmImportSettings::btnImportClick()
{
    if (!QFileInfo::exists(edtImportDatabase->text().trimmed())) {
        Tell(TQuestionKind::Information, QStringLiteral("Import File not available"));
        return;
    }
    if (SelectedIds().isEmpty() && !cbxImportCommon->isChecked()) {
        Tell(TQuestionKind::Information, QStringLiteral("Please select Moving Rules to Import"));
        return;
    }
    ipsImportSettings = true;
    ipsSaveSettings = true;
    accept();
}

// Clears both flags before closing, so a caller that reads them sees a refusal. Escape rejects the
// dialog without coming here and leaves them as they are.
void TfrmImportSettings::btnCloseClick()
{
    ipsImportSettings = false;
    ipsSaveSettings = false;
    reject();
}
