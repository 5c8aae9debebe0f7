#pragma once

#include "ElBrowserOperations.h"
#include "ElFtpListView.h"
#include "ElPanels.h"
#include "ElProgressView.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QMenu;
class QSplitter;
class TElFtpOperations;
class TElSFtpOperations;
class TElSimpleFTPSClient;
class TSftpClient;

// The save dialog's filter for a remote file: "<type> (*.ext)" when the name
// has an extension, then "All Files (*.*)".
QString SaveFileFilter(const QString& fileName);

// A remote folder in a widget: the folder box, the list, the log pane and a
// popup of the actions. Every remote step runs on the operations' worker,
// so the widget stays live during a transfer; the actions follow each
// change of state (connect, listing, selection, busy), never the idle loop.
// TElVisualFTP and TElVisualSFTP are the twins over their operations.
class TElVisualBrowser : public QWidget, public IElBrowserView {
    Q_OBJECT
public:
    ~TElVisualBrowser() override;

    TElBrowserOperations& Ops() const { return *FOps; }
    TElLogger* FtpLogger() const { return FOps->Logger(); }
    TElOptionsBehaviour& FtpOptionsBehaviour() const { return FOps->FtpOptionsBehaviour(); }
    TElOptionsView& FtpOptionsView() const { return FOps->FtpOptionsView(); }
    TElFtpPrivileges FtpClientPrivileges() const { return FOps->FtpClientPrivileges; }
    void SetFtpClientPrivileges(TElFtpPrivileges p);
    QString FtpRemoteDir() const { return FOps->FtpRemoteDir; }
    void SetFtpRemoteDir(const QString& dir) { FOps->FtpRemoteDir = dir; }
    QStringList FtpHistory() const { return DirectoryPanel->FtpHistory(); }
    void SetFtpHistory(const QStringList& h) { DirectoryPanel->SetFtpHistory(h); }
    virtual QString FtpVersion() const = 0;

    // Starts the connect; the outcome comes with Ops().Finished("Connect").
    // False when it was refused at once (no address, busy).
    bool Connect();
    bool Connected() const { return FOps->Connected(); }
    void Disconnect();
    bool Busy() const { return FOps->Busy(); }
    void Cancel() { FOps->Cancel(); }
    void Upload(const QString& files) { FOps->Upload(files); }
    void Refresh() { FOps->Refresh(); }
    void ChangeDir(const QString& dir) { FOps->ChangeDir(dir); }
    void GoUp() { FOps->GoUp(); }

    // Enables each action from the connection, the busy state, the
    // privileges and the selection.
    void ActionUpdate();
    // Applies FtpOptionsView to the panes and the columns.
    void UpdateView();
    // Whether the listing shown is only part of the folder.
    bool ListingIsIncomplete() const { return FIncomplete; }
    int ActionUpdates() const { return FActionUpdates; }

    // Asks for the local file of a single download; unset: a save dialog.
    std::function<QString(const QString& remoteName)> OnGetLocalFile;
    std::function<QString()> OnChooseTargetFolder;
    std::function<bool(QString& name)> OnAskNewFolderName;
    std::function<bool(const QString& caption, const QString& label, QString& password)> OnAskPassword;
    // The save dialog preset with the remote file's name.
    QString DefaultGetLocalFile(const QString& remoteName);

    TElDirectoryPanel* DirectoryPanel;
    TElCenterPanel* CenterPanel;
    TElFtpListView* ListView;
    QSplitter* LogSplitter;
    TElLogPanel* LogPanel;
    std::shared_ptr<TElProgressIndicator> FileProgress, FilesProgress;
    QAction *DefaultAction, *DownloadAction, *DeleteAction, *RenameAction, *MakeDirAction, *RefreshAction,
        *BackAction;
    QMenu* PopupMenu;
    QMenu* TransferTypeMenu;
    QAction *AsciiItem, *BinaryItem;

    // IElBrowserView
    std::vector<TElExtraFileData> SelectedItems() override;
    QString GetLocalFile(const QString& remoteFileName) override;
    QString ChooseTargetFolder() override;
    bool AskNewFolderName(QString& name) override;
    bool AskPassword(const QString& caption, const QString& label, QString& password) override;
    void ShowListing(const QString& folder, const std::vector<TElExtraFileData>& entries) override;
    void ItemRenamed(const QString& oldName, const TElExtraFileData& item) override;
    void ClearView() override;
    void ListingIncomplete(const QString& text) override;

Q_SIGNALS:
    void OnChange();
    void OnFileProgress(qint64 position, qint64 maximum);
    void OnFilesProgress(qint64 position, qint64 maximum);

protected:
    TElVisualBrowser(TElBrowserOperations* ops, QWidget* parent);
    // The twin's client's transfer type (true: ASCII) and its change (not
    // pure: the base's construction updates the actions before the twin is).
    virtual bool AsciiMode() const { return false; }
    virtual void SetAsciiMode(bool ascii) { (void)ascii; }
    virtual bool HasTransferTypes() const { return true; }
    void LogTransferType();

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    void FtpProgress(qint64 position, qint64 maximum);
    bool AcceptsDrops() const;
    void DirectoryKeyUp(int key);
    void ListKey(int key);
    // A slot's call into the operations: nothing it raises leaves the slot.
    void Guarded(const std::function<void()>& call);

    TElBrowserOperations* FOps;
    bool FIncomplete = false;
    int FActionUpdates = 0;
};

class TElVisualFTP : public TElVisualBrowser {
    Q_OBJECT
public:
    explicit TElVisualFTP(QWidget* parent = nullptr);
    TElFtpOperations& FtpOps() const { return *FFtp; }
    TElSimpleFTPSClient& GetFtp() const;
    QString FtpVersion() const override { return QStringLiteral("13.10.26.0"); }

protected:
    bool AsciiMode() const override;
    void SetAsciiMode(bool ascii) override;

private:
    TElFtpOperations* FFtp;
};

class TElVisualSFTP : public TElVisualBrowser {
    Q_OBJECT
public:
    explicit TElVisualSFTP(QWidget* parent = nullptr);
    TElSFtpOperations& SFtpOps() const { return *FSftp; }
    TSftpClient& GetFtp() const;
    QString FtpVersion() const override { return QStringLiteral("14.06.18.0"); }
    bool FtpEmulateCurDir() const;
    void SetFtpEmulateCurDir(bool on);

protected:
    // Binary only: the SFTP client moves bytes as they are, so there is
    // no transfer type to switch (the log still names it).
    bool AsciiMode() const override { return false; }
    bool HasTransferTypes() const override { return false; }

private:
    TElSFtpOperations* FSftp;
};
