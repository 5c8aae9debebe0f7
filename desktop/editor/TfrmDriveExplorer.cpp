/*
 * Lets the user walk through the folders of a Drive account and pick one. Begin and each selected
 * row lead to Open, which fetches and lists a folder in the setup task and fills the widgets when
 * the task finishes. The work step writes to a shared listing and leaves the widgets to the finish
 * step. The folder in the two read-only fields is the choice, and gdeSaveSetup tells the opener
 * whether Save or a cancel ended the dialog.
 */
#include "TfrmDriveExplorer.h"

#include "CloudStorageDialog.h"
#include "DmDrive.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "SetupTask.h"
#include "SourceSetupParts.h"

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// What one listing brought back to the window.
struct TFolderListing {
    bool Got = false;  // the folder itself was fetched
    bool IsFolder = false;
    // Kept apart because a folder can be fetched and still fail to list. The window then moves to
    // that folder and reports ListError, while a FetchError leaves the window where it was.
    QString FetchError, ListError;
    TDriveItem Folder;
    QString ParentId;
    std::vector<TDriveItem> Folders;
};

void Error(const QString& text)
{
    EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), text);
}

}  // namespace

TfrmDriveExplorer::TfrmDriveExplorer(std::shared_ptr<TDmDrive> client, QWidget* parent)
    : QDialog(parent), FClient(std::move(client))
{
    setObjectName(QStringLiteral("frmDriveExplorer"));
    setWindowTitle(QStringLiteral(" Drive Explorer"));
    auto* l = new QVBoxLayout(this);
    lvwDriveExplorer = Named(new QListWidget(this), "lvwDriveExplorer");
    lvwDriveExplorer->setToolTip(QStringLiteral("Drive Explorer"));
    lvwDriveExplorer->setUniformItemSizes(true);
    l->addWidget(lvwDriveExplorer, 1);
    auto* box = Named(new QGroupBox(QStringLiteral(" Directory "), this), "gbxDirectory");
    auto* f = new QFormLayout(box);
    edtDirectory = MakeEdit(box, "edtDirectory");
    edtDirectory->setReadOnly(true);
    edtDirectoryID = MakeEdit(box, "edtDirectoryID");
    edtDirectoryID->setReadOnly(true);
    f->addRow(QStringLiteral("Directory:"), edtDirectory);
    f->addRow(QStringLiteral("Directory ID:"), edtDirectoryID);
    l->addWidget(box);
    auto* bottom = new QHBoxLayout;
    btnCancel = Named(new QPushButton(QStringLiteral("C&ancel"), this), "btnCancel");
    btnCancel->setToolTip(QStringLiteral("Stop listing"));
    btnSave = Named(new QPushButton(QStringLiteral(" &Save"), this), "btnSave");
    btnClose = Named(new QPushButton(QStringLiteral(" &Close"), this), "btnClose");
    // Buttons in a QDialog are auto-default unless told otherwise, so Enter in the list could
    // press one of them.
    for (QPushButton* b : {btnCancel, btnSave, btnClose}) b->setAutoDefault(false);
    bottom->addWidget(btnCancel);
    bottom->addStretch(1);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnClose);
    l->addLayout(bottom);
    Task = new TSetupTask(this, btnCancel, this);
    // Clearing and refilling the list can change the selection. Without the FFilling test such a
    // change would count as a click and open another folder.
    connect(lvwDriveExplorer, &QListWidget::itemSelectionChanged, this, [this] {
        if (!FFilling) lvwDriveExplorerSelectItem();
    });
    // The task is stopped first, so a listing still on its way cannot change the two fields once
    // the choice is made.
    connect(btnSave, &QPushButton::clicked, this, [this] {
        Task->Stop();
        gdeSaveSetup = true;
        accept();
    });
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
    resize(420, 460);
    KeepPlacement(*this);
}

// The finish step uses this and the widgets, so the task has to end while they still exist.
TfrmDriveExplorer::~TfrmDriveExplorer()
{
    Task->Stop();
}

// Close, Escape and the window's close button all arrive here. The flag is cleared so that the
// opener takes no folder from a cancelled dialog.
void TfrmDriveExplorer::reject()
{
    Task->Stop();
    gdeSaveSetup = false;
    QDialog::reject();
}

bool TfrmDriveExplorer::Busy() const
{
    return Task->Running();
}

void TfrmDriveExplorer::Begin(const QString& id)
{
    Open(id, true);
}

// Each row carries its folder id under Qt::UserRole, the ".." row that of the parent. An empty
// selection, a running task or a row without an id opens nothing.
void TfrmDriveExplorer::lvwDriveExplorerSelectItem()
{
    const QList<QListWidgetItem*> selected = lvwDriveExplorer->selectedItems();
    if (selected.isEmpty() || Busy()) return;
    const QVariant id = selected.first()->data(Qt::UserRole);
    if (!id.isValid()) return;
    Open(id.toString(), false);
}

void TfrmDriveExplorer::Open(const QString& id, bool start)
{
    // The work and finish steps share this listing, and it lives until the last of them lets go.
    // The client is copied for the same reason: the work step then does not reach through this.
    auto result = std::make_shared<TFolderListing>();
    std::shared_ptr<TDmDrive> client = FClient;
    Task->Start(
        {lvwDriveExplorer, btnSave},
        [client, result, id, start]() -> QString {
            TFolderListing& r = *result;
            // A blank start id becomes "root". Begin("abc") tries "abc" and then the root if that
            // fails, while a clicked row "abc" that fails is reported with no second try.
            const QString first = start && id.isEmpty() ? QStringLiteral("root") : id;
            r.Got = client->GetFolderDrive(first, r.Folder, r.ParentId, r.FetchError);
            // A start folder that went away: the root instead.
            if (!r.Got && start && !id.isEmpty())
                r.Got = client->GetFolderDrive(QStringLiteral("root"), r.Folder, r.ParentId, r.FetchError);
            r.IsFolder = r.Got && r.Folder.IsFolder();
            // The finish step knows a failed listing by a non-empty ListError, so a failure that
            // came without a text is given one.
            if (r.IsFolder && !client->ListFoldersDrive(r.Folder.Id, r.Folders, r.ListError) && r.ListError.isEmpty())
                r.ListError = QStringLiteral("the listing failed");
            return QString();
        },
        ArmCancel(client),
        [this, result, start](const QString&) {
            const TFolderListing& r = *result;
            // Counted before the outcome is looked at, so failed fetches count as finished
            // listings too.
            ++FListings;
            if (!r.Got) {
                // Trouble with the start folder goes to the opener as info lines, a later failure
                // to an error box. Both return early, so the list and the fields keep the folder
                // they showed before.
                if (start) {
                    if (OnInfo) OnInfo(QStringLiteral("Drive Explorer, Acquire Object Exception Error: ") + r.FetchError.trimmed());
                    if (OnInfo) OnInfo(QStringLiteral("Drive Explorer, object is not a Drive Folder"));
                } else {
                    Error(QStringLiteral("Acquire Object Exception Error: ") + r.FetchError.trimmed());
                }
                return;
            }
            if (!r.IsFolder) {
                if (start && OnInfo) OnInfo(QStringLiteral("Drive Explorer, object is not a Drive Folder"));
                return;
            }
            // Escaping is for display. The id is stored and shown unchanged because it goes back
            // to the service with the next Open.
            edtDirectory->setText(EscapedControls(r.Folder.Name));
            edtDirectoryID->setText(r.Folder.Id);
            FFilling = true;
            lvwDriveExplorer->setUpdatesEnabled(false);
            lvwDriveExplorer->clear();
            auto* up = new QListWidgetItem(QApplication::style()->standardIcon(QStyle::SP_FileDialogToParent),
                                           QStringLiteral(".."));
            up->setData(Qt::UserRole, r.ParentId);
            lvwDriveExplorer->addItem(up);
            const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
            for (const TDriveItem& f : r.Folders) {
                auto* item = new QListWidgetItem(folder, EscapedControls(f.Name));
                item->setData(Qt::UserRole, f.Id);
                lvwDriveExplorer->addItem(item);
            }
            lvwDriveExplorer->setUpdatesEnabled(true);
            FFilling = false;
            // Reported after the filling: by now FFilling is off again and the fetched folder is
            // the choice, even when its subfolders could not be listed.
            if (!r.ListError.isEmpty())
                Error(QStringLiteral("Drive List Objects Exception Error: ") + r.ListError.trimmed());
        });
}
