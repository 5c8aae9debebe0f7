/*
 * Puts a small folder dialog around one line edit, together with the text helpers for its ";"
 * lists. Typing, browsing and dropping all end as a text change in edtDirectory, which restarts a
 * single-shot timer; once the text has rested, the timer slot colours it by whether the folders
 * exist. The colour is advice only, since saving takes any text and the dialog itself never calls
 * FolderTextFault. The result is valid only while addSaveSetup is set, so a caller runs the dialog
 * first and reads that flag before the text.
 */
#include "TfrmZuraDoAdd.h"

#include "EditorPrompt.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// An item holding one of these anywhere, as in "/data/%VSA/in", is exempt from the existence check
// of TmrChckDirTimer. FolderTextFault is wider: it passes any item that begins with "%".
const char* const kMacrosAnyFolder[] = {"%TCD", "%VSA", "%VSB", "%VSC", "%VSD", "%VSE"};

// Gives the text helpers one shared idea of an item: " /a ;; /b" yields "/a" and "/b". Order and
// duplicates are kept.
QStringList Items(const QString& text)
{
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString t = part.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

}  // namespace

QString FolderTextFault(const QString& text, bool listMode, bool required)
{
    // Looks at the raw text before it is split, so outside list mode even a trailing ";" as in
    // "/in;" is refused.
    if (!listMode && text.contains(QLatin1Char(';')))
        return QStringLiteral("A folder name cannot hold \";\": ") + text.trimmed();
    const QStringList items = Items(text);
    // Blank text and text made only of ";" both arrive here without items.
    if (items.isEmpty())
        return required ? QStringLiteral("No folder given: choose the folder to read from") : QString();
    // The first faulty item decides the message. Only the form is judged; whether the folder
    // exists is not looked up.
    for (const QString& item : items) {
        // A parameter in front ("%VSA", "%VSA/in") gives the whole path at run time.
        if (item.startsWith(QLatin1Char('%'))) continue;
        if (item.startsWith(QLatin1Char('~')))
            return QStringLiteral("\"~\" is not expanded here, write the full path: ") + item;
        if (!item.startsWith(QLatin1Char('/')))
            return QStringLiteral("The folder must be a full path (beginning with \"/\"): ") + item;
    }
    return QString();
}

QString NormaliseFolderList(const QString& text)
{
    QStringList out;
    // The item is taken by value because it may grow by a slash: "/in; /out/" becomes
    // "/in/;/out/", and a lone "/" stays as it is.
    for (QString item : Items(text)) {
        if (!item.endsWith(QLatin1Char('/'))) item += QLatin1Char('/');
        out << item;
    }
    return out.join(QLatin1Char(';'));
}

QString FirstExistingFolder(const QString& text)
{
    // Items that start with a parameter or are relative are passed over, and so are plain files,
    // for which isDir() is false.
    for (const QString& item : Items(text))
        if (item.startsWith(QLatin1Char('/')) && QFileInfo(item).isDir()) return item;
    return QString();
}

TfrmZuraDoAdd::TfrmZuraDoAdd(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmZuraDoAdd"));
    setWindowTitle(QStringLiteral(" Add/Upd Directory (Drag & Drop)"));
    setWindowFlags(Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setAcceptDrops(true);
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    lblSelect = new QLabel(QStringLiteral("Select Directory:"), this);
    lblSelect->setObjectName(QStringLiteral("lblSelect"));
    auto* row = new QHBoxLayout;
    edtDirectory = new QLineEdit(this);
    edtDirectory->setObjectName(QStringLiteral("edtDirectory"));
    edtDirectory->setToolTip(QStringLiteral("Select Directory, you can use Drag & Drop"));
    btnDirectory = new QToolButton(this);
    btnDirectory->setObjectName(QStringLiteral("btnDirectory"));
    btnDirectory->setText(QStringLiteral("..."));
    btnDirectory->setToolTip(QStringLiteral("Add/Upd Directory"));
    row->addWidget(edtDirectory, 1);
    row->addWidget(btnDirectory);
    auto* buttons = new QHBoxLayout;
    btnSave = new QPushButton(QStringLiteral("  &Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setToolTip(QStringLiteral("Save Setup & Close"));
    // Push buttons in a QDialog are auto-default unless told otherwise; with this off on both
    // buttons, Enter in the line edit does not press one of them.
    btnSave->setAutoDefault(false);
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setToolTip(QStringLiteral("Close Setup"));
    btnClose->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClose);
    layout->addWidget(lblSelect);
    layout->addLayout(row);
    layout->addStretch(1);
    layout->addLayout(buttons);
    TmrChckDir = new QTimer(this);
    TmrChckDir->setObjectName(QStringLiteral("TmrChckDir"));
    TmrChckDir->setInterval(500);
    // One check per pause: the timer fires once, 500 ms after the last change, and then waits for
    // the next change to start it.
    TmrChckDir->setSingleShot(true);

    connect(btnSave, &QPushButton::clicked, this, [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnCloseClick", [this] { btnCloseClick(); }); });
    connect(btnDirectory, &QToolButton::clicked, this,
            [this] { GuardedSlot("btnDirectoryClick", [this] { btnDirectoryClick(); }); });
    connect(edtDirectory, &QLineEdit::textChanged, this, [this] { edtDirectoryChange(); });
    connect(TmrChckDir, &QTimer::timeout, this,
            [this] { GuardedSlot("TmrChckDirTimer", [this] { TmrChckDirTimer(); }); });
    KeepPlacement(*this);
}

void TfrmZuraDoAdd::btnSaveClick()
{
    // Any text is taken: the check colour tells what is missing, and each
    // user of the folder decides what it does with a text it cannot use.
    addSaveSetup = true;
    done(QDialog::Accepted);
}

void TfrmZuraDoAdd::btnCloseClick()
{
    addSaveSetup = false;
    done(QDialog::Rejected);
}

// Escape and the window's close button come through here and not through btnCloseClick. Clearing
// the flag also drops a true left from an earlier save of the same dialog.
void TfrmZuraDoAdd::reject()
{
    addSaveSetup = false;
    QDialog::reject();
}

void TfrmZuraDoAdd::btnDirectoryClick()
{
    const QString chosen =
        EditorPrompt().ChooseFolder(this, QStringLiteral("Select Directory"), FirstExistingFolder(edtDirectory->text()));
    if (chosen.isEmpty()) return;
    const QString current = edtDirectory->text().trimmed();
    // In list mode the chosen folder is appended, so "/a" and "/a;" both become "/a;/b". Otherwise
    // it replaces the text.
    if (addBackupDirReq && !current.isEmpty())
        edtDirectory->setText(current + (current.endsWith(QLatin1Char(';')) ? QString() : QStringLiteral(";")) +
                              chosen);
    else
        edtDirectory->setText(chosen);
}

void TfrmZuraDoAdd::edtDirectoryChange()
{
    // Starting the wait again on each change keeps the disk from being asked at every keystroke. A
    // text set by code comes this way too, so a start text is also checked.
    TmrChckDir->stop();
    TmrChckDir->start();
}

// A drop replaces the whole text, even in list mode where the browse button appends. Without a
// single existing folder among the names the old text stays.
void TfrmZuraDoAdd::DragDropDirDrop(const QStringList& names)
{
    QStringList folders;
    for (const QString& n : names)
        if (!n.isEmpty() && QFileInfo(n).isDir()) folders << n;
    if (folders.isEmpty()) return;
    edtDirectory->setText(addBackupDirReq ? folders.join(QLatin1Char(';')) : folders.first());
}

void TfrmZuraDoAdd::dragEnterEvent(QDragEnterEvent* event)
{
    // Without this acceptance Qt would not deliver the drop to dropEvent.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmZuraDoAdd::dropEvent(QDropEvent* event)
{
    QStringList names;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) names << url.toLocalFile();
    GuardedSlot("DragDropDirDrop", [&] { DragDropDirDrop(names); });
    event->acceptProposedAction();
}

void TfrmZuraDoAdd::SetColour(int colour)
{
    FColour = colour;
    edtDirectory->setStyleSheet(colour == 1   ? QStringLiteral("QLineEdit { color: #008000; }")
                                : colour == 2 ? QStringLiteral("QLineEdit { color: #d00000; }")
                                              : QString());
}

void TfrmZuraDoAdd::TmrChckDirTimer()
{
    TmrChckDir->stop();
    if (!addUseWinValidation) return;
    // The first bad item turns the text red and ends the check; green holds only if no later item
    // fails. With "/tmp;/nope", where only "/tmp" exists, the colour goes to 1 and then to 2.
    for (const QString& raw : edtDirectory->text().split(QLatin1Char(';'))) {
        const QString folder = raw.trimmed();
        if (folder.isEmpty()) continue;
        bool macro = false;
        for (const char* m : kMacrosAnyFolder)
            if (folder.contains(QLatin1String(m))) macro = true;
        // The leading slash is demanded separately because QFileInfo would resolve a relative name
        // against the working directory and could find a folder there.
        if (!macro && (!folder.startsWith(QLatin1Char('/')) || !QFileInfo(folder).isDir())) {
            SetColour(2);
            return;
        }
        SetColour(1);
    }
}

// addBackupDirReq keeps its default of false, so browsing and dropping give a single folder. An
// empty result can mean closed or saved blank; the caller cannot tell the two apart.
QString RunFolderChooser(QWidget* parent, const QString& start, bool validate)
{
    TfrmZuraDoAdd chooser(parent);
    chooser.addUseWinValidation = validate;
    chooser.edtDirectory->setText(start);
    EditorPrompt().RunModal(chooser);
    return chooser.addSaveSetup ? chooser.edtDirectory->text().trimmed() : QString();
}
