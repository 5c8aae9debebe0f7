// What the operations ask of the browser widget: the selection, the local
// names and folders, the listing to show, and the drop target.

#include "ElVisualFTP.h"

#include "EditorPrompt.h"
#include "ElFileTypes.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMimeData>

std::vector<TElExtraFileData> TElVisualBrowser::SelectedItems()
{
    return ListView->SelectedItems();
}

// FileExtension has to hand back the extension with its dot, because only "(*" is put in front of
// it: ".txt" gives "<type> (*.txt);;All Files (*.*)". The ";;" is what Qt's file dialogs split
// filters on. A name without an extension gets the last filter alone.
QString SaveFileFilter(const QString& fileName)
{
    // Its own type first when the name has an extension, then everything.
    const QString ext = FileExtension(fileName);
    QString filter;
    if (!ext.isEmpty())
        filter = GetFileType(fileName, false) + QStringLiteral(" (*") + ext + QStringLiteral(");;");
    return filter + QStringLiteral("All Files (*.*)");
}

QString TElVisualBrowser::DefaultGetLocalFile(const QString& remoteName)
{
    // The remote name is only a proposal in the local folder; a name that
    // would climb out of it is cut to its last part.
    const QString name = QFileInfo(remoteName).fileName();
    // "pub/docs/a.txt" has become "a.txt" here, so the dialog opens on that name in the home
    // folder.
    const QString proposed = QDir::home().filePath(name);
    return EditorPrompt().ChooseSaveFile(this, QStringLiteral("Save as"), proposed, SaveFileFilter(name));
}

QString TElVisualBrowser::GetLocalFile(const QString& remoteFileName)
{
    return OnGetLocalFile ? OnGetLocalFile(remoteFileName) : DefaultGetLocalFile(remoteFileName);
}

QString TElVisualBrowser::ChooseTargetFolder()
{
    if (OnChooseTargetFolder) return OnChooseTargetFolder();
    return EditorPrompt().ChooseFolder(this, QStringLiteral("Choose"), QDir::homePath());
}

// The default prompt starts empty whatever name held before, and a cancel leaves name empty. Go by
// the result, since OK on an empty field returns true with an empty name as well.
bool TElVisualBrowser::AskNewFolderName(QString& name)
{
    if (OnAskNewFolderName) return OnAskNewFolderName(name);
    bool ok = false;
    name = QInputDialog::getText(this, QStringLiteral("New folder"), QStringLiteral("Folder name:"), QLineEdit::Normal,
                                 QString(), &ok);
    return ok;
}

bool TElVisualBrowser::AskPassword(const QString& caption, const QString& label, QString& password)
{
    if (OnAskPassword) return OnAskPassword(caption, label, password);
    bool ok = false;
    password = QInputDialog::getText(this, caption, label, QLineEdit::Password, QString(), &ok);
    return ok;
}

// Clears the incomplete mark and the tooltip of the listing before, so ListingIncomplete has to be
// called after this for the same folder or its text is lost.
void TElVisualBrowser::ShowListing(const QString& folder, const std::vector<TElExtraFileData>& entries)
{
    FIncomplete = false;
    ListView->ShowEntries(entries);
    DirectoryPanel->SetDirectory(folder);
    ListView->SetColumnProps(true, FtpOptionsView());
    ListView->setToolTip(QString());
    Q_EMIT OnChange();
}

void TElVisualBrowser::ListingIncomplete(const QString& text)
{
    FIncomplete = true;
    ListView->setToolTip(text);
}

// The row is looked up by the old name, which the model holds until ReplaceEntry puts the new item
// there; the folder is not listed again.
void TElVisualBrowser::ItemRenamed(const QString& oldName, const TElExtraFileData& item)
{
    const int row = ListView->Model()->RowOfName(oldName);
    ListView->Model()->ReplaceEntry(row, item);
    ListView->MyOnChange();
    ActionUpdate();
}

void TElVisualBrowser::ClearView()
{
    FIncomplete = false;
    ListView->FreeAndClear();
    ListView->SetColumnProps(false, FtpOptionsView());
    DirectoryPanel->SetFtpHistory({});
    DirectoryPanel->SetDirectory(QString());
    FileProgress->Reset();
    FilesProgress->Reset();
    ActionUpdate();
}

// Asked on entering, on each move and again at the drop, because a job may start or the connection
// may end while the drag is under way.
bool TElVisualBrowser::AcceptsDrops() const
{
    return FOps->FtpClientPrivileges.testFlag(cpAllowUpload) && FOps->Listed() && !Busy() && Connected();
}

void TElVisualBrowser::dragEnterEvent(QDragEnterEvent* event)
{
    if (AcceptsDrops() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TElVisualBrowser::dragMoveEvent(QDragMoveEvent* event)
{
    if (AcceptsDrops() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TElVisualBrowser::dropEvent(QDropEvent* event)
{
    if (!AcceptsDrops() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const QList<QUrl> urls = event->mimeData()->urls();
    // The lambda holds urls by reference, so Guarded must run it before returning.
    Guarded([this, &urls] { FOps->DropFiles(urls); });
}
