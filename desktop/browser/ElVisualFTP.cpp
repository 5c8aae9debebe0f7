/*
 * Ties the list, folder box, log and transfer progress to an operations object that does the FTP
 * or SFTP work. Menu actions, keys and double clicks call FOps, mostly inside Guarded, which turns
 * exceptions into reported errors; its signals lead back to ActionUpdate, which recomputes what is
 * enabled. While a job runs the client belongs to the worker, so commands are held back until
 * Busy() ends. Build runs in the base constructor, before the derived classes have set their own
 * pointers, so each of them refreshes the state again at the end of its constructor.
 */
#include "ElVisualFTP.h"

#include "ElFtpOperations.h"
#include "ElSFtpOperations.h"
#include "FtpsClient.h"
#include "GripSplitter.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QKeyEvent>
#include <QListView>
#include <QTreeView>
#include <QMenu>
#include <QVBoxLayout>

TElVisualBrowser::TElVisualBrowser(TElBrowserOperations* ops, QWidget* parent) : QWidget(parent), FOps(ops)
{
    FOps->setParent(this);
    Build();
}

TElVisualBrowser::~TElVisualBrowser()
{
    // The operations end their worker (and the session) before the views go.
    FOps->SetView(nullptr);
    // FOps is also a child of this widget, but children are deleted only in the base destructor,
    // after this class's members are gone. Deleting it here keeps them alive while it shuts down,
    // and also takes it off the child list, so it is not deleted twice.
    delete FOps;
    FOps = nullptr;
}

void TElVisualBrowser::Build()
{
    connect(FtpLogger(), &TElLogger::OnLog, this,
            [this](QObject* sender, TElLogLevel level, const QString& text) { LogPanel->Log(sender, level, text); });
    // Created without a QObject parent because the shared pointers own them; a parent would delete
    // them a second time.
    FileProgress = std::make_shared<TElProgressIndicator>();
    FilesProgress = std::make_shared<TElProgressIndicator>();
    FOps->SetFileProgress(FileProgress);
    FOps->SetFilesProgress(FilesProgress);
    // Queued explicitly, so the slot runs from the event loop even when the position was set on
    // this thread.
    connect(FileProgress.get(), &TElProgressIndicator::ShowProgress, this, &TElVisualBrowser::FtpProgress,
            Qt::QueuedConnection);
    connect(FilesProgress.get(), &TElProgressIndicator::ShowProgress, this, &TElVisualBrowser::OnFilesProgress,
            Qt::QueuedConnection);
    FOps->SetView(this);

    DirectoryPanel = new TElDirectoryPanel(this);
    DirectoryPanel->OnKeyUp = [this](QKeyEvent* e) { DirectoryKeyUp(e->key()); };
    CenterPanel = new TElCenterPanel(this);
    ListView = new TElFtpListView(CenterPanel);
    CenterPanel->layout()->addWidget(ListView);
    LogPanel = new TElLogPanel(this);
    auto* splitter = new TSplitter(Qt::Vertical, this);
    LogSplitter = splitter;
    LogSplitter->setObjectName(QStringLiteral("LogSplitter"));
    LogSplitter->setChildrenCollapsible(false);
    LogSplitter->setHandleWidth(5);
    LogSplitter->addWidget(CenterPanel);
    LogSplitter->addWidget(LogPanel);
    // Extra height goes to the list while the log keeps its size; the user can drag the splitter
    // but cannot collapse either part.
    LogSplitter->setStretchFactor(0, 1);
    LogSplitter->setStretchFactor(1, 0);
    LogSplitter->setSizes({154, 96});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(DirectoryPanel);
    layout->addWidget(LogSplitter, 1);
    resize(450, 250);

    // Both views are filtered because either may have the focus, depending on the view style.
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(ListView->Details()),
                                 static_cast<QAbstractItemView*>(ListView->Icons())})
        v->installEventFilter(this);
    connect(ListView, &TElFtpListView::SelectionChanged, this, &TElVisualBrowser::ActionUpdate);
    connect(ListView, &TElFtpListView::ItemActivated, this, [this] {
        // Going through the action reuses the checks ActionUpdate made for connection, privileges
        // and selection.
        if (DefaultAction->isEnabled()) {
            DefaultAction->trigger();
            return;
        }
        // ".." has no default action, but a double click opens the parent.
        const std::vector<TElExtraFileData> selected = ListView->SelectedItems();
        if (selected.size() == 1 && selected.front().IsParentDir() && Connected() && !Busy())
            Guarded([this] { FOps->OpenSelected(); });
    });
    connect(ListView, &TElFtpListView::ContextMenuAt, this, [this](const QPoint& at) {
        // Refreshes the entries just before they are shown, so the popup reflects the present
        // state.
        ActionUpdate();
        PopupMenu->popup(at);
    });
    // The model only reports the wish to rename; the operations object carries it out, and the row
    // keeps its old name until then.
    connect(ListView->Model(), &TElFileListModel::Edited, this, [this](const QString& from, const QString& to) {
        Guarded([&] { FOps->ListEdited(from, to); });
    });

    // The popup, top to bottom.
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    PopupMenu->setToolTipsVisible(true);
    // Makes an action that starts disabled, runs its command inside Guarded and is appended to the
    // popup, so the order of the calls is the order of the entries. ActionUpdate has to enable
    // each new action, or it stays grey.
    auto add = [this](const QString& name, const QString& caption, const QString& hint,
                      const std::function<void()>& run) {
        QAction* a = new QAction(caption, this);
        a->setObjectName(name);
        a->setToolTip(hint);
        a->setStatusTip(hint);
        a->setEnabled(false);
        connect(a, &QAction::triggered, this, [this, run] { Guarded(run); });
        PopupMenu->addAction(a);
        return a;
    };
    // The caption is a placeholder; ActionUpdate sets "Open" or "Get File" before the popup
    // appears.
    DefaultAction = add(QStringLiteral("DefaultAction"), QStringLiteral("(runtime)"),
                        QStringLiteral("Open folder / download selected file"), [this] { FOps->OpenSelected(); });
    PopupMenu->addSeparator();
    DownloadAction = add(QStringLiteral("DownloadAction"), QStringLiteral("Download"),
                         QStringLiteral("Download the selected folder"), [this] { FOps->DownloadExecute(); });
    DeleteAction = add(QStringLiteral("DeleteAction"), QStringLiteral("Delete"),
                       QStringLiteral("Delete the selected file or folder"), [this] { FOps->DeleteSelection(); });
    RenameAction = add(QStringLiteral("RenameAction"), QStringLiteral("Rename"),
                       QStringLiteral("Rename the selected object"), [this] { ListView->EditSelected(); });
    MakeDirAction = add(QStringLiteral("MakeDirAction"), QStringLiteral("New folder"),
                        QStringLiteral("Create a new folder on the FTP server"), [this] { FOps->NewFolder(); });
    // The list view builds this menu and keeps a pointer to it, while the popup owns it.
    // ActionUpdate uses that pointer unchecked, so the menu must exist before the first call.
    QMenu* view = ListView->GetViewMenu(PopupMenu);
    view->menuAction()->setToolTip(QStringLiteral("Change view style"));
    PopupMenu->addMenu(view);
    PopupMenu->addSeparator();
    QMenu* order = ListView->GeTElOrderByMenu(PopupMenu);
    order->menuAction()->setToolTip(QStringLiteral("Change order"));
    PopupMenu->addMenu(order);
    PopupMenu->addSeparator();
    TransferTypeMenu = new QMenu(QStringLiteral("Transfer type"), PopupMenu);
    TransferTypeMenu->setObjectName(QStringLiteral("TransferTypeMenu"));
    auto* types = new QActionGroup(TransferTypeMenu);
    AsciiItem = TransferTypeMenu->addAction(QStringLiteral("ASCII"));
    BinaryItem = TransferTypeMenu->addAction(QStringLiteral("Binary"));
    for (QAction* a : {AsciiItem, BinaryItem}) {
        a->setCheckable(true);
        a->setActionGroup(types);
        connect(a, &QAction::triggered, this, [this, a] {
            // The client is the worker's while a job runs.
            if (Busy()) return;
            SetAsciiMode(a == AsciiItem);
            LogTransferType();
        });
    }
    PopupMenu->addMenu(TransferTypeMenu);
    RefreshAction = add(QStringLiteral("RefreshAction"), QStringLiteral("Refresh"), QStringLiteral("Refresh the display"),
                        [this] { FOps->Refresh(); });
    PopupMenu->addSeparator();
    BackAction = add(QStringLiteral("BackAction"), QStringLiteral("Back"), QStringLiteral("Back to the parent folder"),
                     [this] { FOps->GoUp(); });

    // Both signals refresh the actions, since nearly all of them depend on Busy().
    connect(FOps, &TElBrowserOperations::BusyChanged, this, [this](bool busy) {
        ListView->setCursor(busy ? Qt::BusyCursor : Qt::ArrowCursor);
        ActionUpdate();
    });
    connect(FOps, &TElBrowserOperations::Finished, this, [this] { ActionUpdate(); });
    // Must come after all actions and menus exist: this call, and the ActionUpdate inside it, use
    // them without null checks.
    SetFtpClientPrivileges(FOps->FtpClientPrivileges);
    setAcceptDrops(true);
    UpdateView();
    ActionUpdate();
}

// The privileges are kept in the operations object, not here. Besides the actions they decide
// whether the transfer type menu is visible, which also needs HasTransferTypes(), and whether
// names can be edited in the list.
void TElVisualBrowser::SetFtpClientPrivileges(TElFtpPrivileges p)
{
    FOps->FtpClientPrivileges = p;
    TransferTypeMenu->menuAction()->setVisible(p.testFlag(cpSwitchTransferType) && HasTransferTypes());
    ListView->SetReadOnly(!p.testFlag(cpAllowRename));
    ActionUpdate();
}

// Applies the current options again. Column widths also depend on the connection, as contents are
// measured only while connected.
void TElVisualBrowser::UpdateView()
{
    const TElOptionsView& o = FtpOptionsView();
    DirectoryPanel->setVisible(o.ShowRemoteDirectory);
    LogPanel->setVisible(o.ShowLogWindow);
    ListView->SetColumnProps(Connected(), o);
}

// Keeps exceptions from escaping into Qt's event loop, which does not expect them from slots. Only
// types derived from std::exception are caught; others pass through.
void TElVisualBrowser::Guarded(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        FOps->ReportError(QString::fromUtf8(e.what()));
    }
}

// Listens to Finished just for the length of the call. True means only that no failed "Connect"
// was reported before FOps->Connect() returned, not that a session is up.
bool TElVisualBrowser::Connect()
{
    bool refused = false;
    const auto c = connect(FOps, &TElBrowserOperations::Finished, this,
                           [&refused](const QString& op, bool ok) { refused = op == QLatin1String("Connect") && !ok; });
    Guarded([this] { FOps->Connect(); });
    // The lambda refers to the local variable refused, so the connection must not outlive this
    // function.
    disconnect(c);
    return !refused;
}

void TElVisualBrowser::Disconnect()
{
    Guarded([this] { FOps->Disconnect(); });
}

void TElVisualBrowser::LogTransferType()
{
    FtpLogger()->Info(QStringLiteral("Transfer type set to %1")
                          .arg(AsciiMode() ? QStringLiteral("ASCII") : QStringLiteral("Binary")));
}

// Combines connection, privileges and selection. With one file selected and downloads allowed, the
// default action reads "Get File" and is enabled, while Download is off because CanDownload is
// false. With nothing selected CanDelete is still true, which is why HasSelection is tested too.
void TElVisualBrowser::ActionUpdate()
{
    ++FActionUpdates;
    const TElSelectionInfo& s = ListView->SelectionInfo;
    const TElFtpPrivileges p = FOps->FtpClientPrivileges;
    const bool live = Connected() && !Busy();
    DefaultAction->setText(s.CanOpen ? QStringLiteral("Open") : QStringLiteral("Get File"));
    DefaultAction->setEnabled(live && (s.CanOpen || (s.CanGet && p.testFlag(cpAllowDownload))));
    DownloadAction->setEnabled(live && p.testFlag(cpAllowDownload) && s.CanDownload && s.HasSelection);
    DeleteAction->setEnabled(live && p.testFlag(cpAllowDelete) && s.CanDelete && s.HasSelection);
    RenameAction->setEnabled(live && p.testFlag(cpAllowRename) && s.CanRename);
    MakeDirAction->setEnabled(live && p.testFlag(cpAllowNewFolder));
    RefreshAction->setEnabled(live);
    // The folder of the last listing: no server round trip here.
    BackAction->setEnabled(live && FOps->CurrentDirectory() != QLatin1String("/"));
    ListView->ViewMenu->setEnabled(live);
    ListView->OrderByMenu->setEnabled(live);
    TransferTypeMenu->setEnabled(live);
    // setChecked does not emit triggered, so this only shows the mode and never sets it.
    AsciiItem->setChecked(AsciiMode());
    BinaryItem->setChecked(!AsciiMode());
}

void TElVisualBrowser::FtpProgress(qint64 position, qint64 maximum)
{
    Q_EMIT OnFileProgress(position, maximum);
    // Uses the maximum that came with the signal: by the time a queued call arrives, the indicator
    // may already hold that of the next file. Every change is passed on through OnFileProgress,
    // but a line is logged only when the whole percent changes.
    const TElProgressInfo info = FileProgress->GetProgressInfo(position, maximum);
    if (info.Changed) FtpLogger()->Info(TElProgressIndicator::ProgressLine(info));
}

// Return and the keypad's Enter go to the typed folder, with surrounding blanks removed; Up goes
// to the parent. Other keys do nothing.
void TElVisualBrowser::DirectoryKeyUp(int key)
{
    if (!Connected()) return;
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        Guarded([this] { FOps->ChangeDir(DirectoryPanel->Directory().trimmed()); });
    else if (key == Qt::Key_Up)
        Guarded([this] { FOps->GoUp(); });
}

// Runs the menu actions rather than the operations, so a key does nothing whenever its entry is
// disabled.
void TElVisualBrowser::ListKey(int key)
{
    if (!Connected()) return;
    switch (key) {
    case Qt::Key_Delete:
        // With nothing selected the key still asks (about nothing).
        if (DeleteAction->isEnabled())
            DeleteAction->trigger();
        else if (ListView->SelectedItems().empty() && !Busy() && FOps->FtpClientPrivileges.testFlag(cpAllowDelete))
            Guarded([this] { FOps->DeleteSelection(); });
        break;
    case Qt::Key_F2:
        if (RenameAction->isEnabled()) RenameAction->trigger();
        break;
    case Qt::Key_F5:
        if (RefreshAction->isEnabled()) RefreshAction->trigger();
        break;
    default: break;
    }
}

// Escape is taken on the press, and only while busy. The other keys act on release and skip
// auto-repeat, so holding Delete down asks once. Those events are still passed on to the view.
bool TElVisualBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        // Escape stops a transfer and goes no further (the window would
        // take it for closing).
        if (k->key() == Qt::Key_Escape && Busy()) {
            FOps->Cancel();
            return true;
        }
    } else if (event->type() == QEvent::KeyRelease) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (!k->isAutoRepeat()) ListKey(k->key());
    }
    return QWidget::eventFilter(watched, event);
}

TElVisualFTP::TElVisualFTP(QWidget* parent) : TElVisualBrowser(new TElFtpOperations(), parent)
{
    setObjectName(QStringLiteral("ElVisualFTP"));
    // The cast holds because this constructor itself passed a TElFtpOperations to the base.
    FFtp = static_cast<TElFtpOperations*>(&Ops());
    ActionUpdate();
}

TElSimpleFTPSClient& TElVisualFTP::GetFtp() const
{
    return FFtp->ElFTP();
}

// The transfer type lives in the client alone; no copy is kept here that could differ from it.
bool TElVisualFTP::AsciiMode() const
{
    return FFtp->ElFTP().TransferType == TSBFTPTransferType::ttASCII;
}

void TElVisualFTP::SetAsciiMode(bool ascii)
{
    FFtp->ElFTP().TransferType = ascii ? TSBFTPTransferType::ttASCII : TSBFTPTransferType::ttBinary;
}

TElVisualSFTP::TElVisualSFTP(QWidget* parent) : TElVisualBrowser(new TElSFtpOperations(), parent)
{
    setObjectName(QStringLiteral("ElVisualSFTP"));
    FSftp = static_cast<TElSFtpOperations*>(&Ops());
    // Sets the same privileges again for their side effects. The call in Build ran during base
    // construction, when overrides of this class are not yet reached, and the menu's visibility
    // depends on HasTransferTypes().
    SetFtpClientPrivileges(FtpClientPrivileges());
}

TSftpClient& TElVisualSFTP::GetFtp() const
{
    return FSftp->ElFTP();
}

bool TElVisualSFTP::FtpEmulateCurDir() const
{
    return FSftp->FtpEmulateCurDir();
}

void TElVisualSFTP::SetFtpEmulateCurDir(bool on)
{
    FSftp->SetFtpEmulateCurDir(on);
}
