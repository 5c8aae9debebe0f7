#pragma once

// The operations a browser view starts on the remote files: open, fetch,
// download, delete, rename, new folder, upload. Each runs as a job on the
// browser's worker thread; the view stays live meanwhile and learns the
// outcome from Finished. Questions are asked on the main thread between the
// jobs, never while one runs. TElFtpOperations and TElSFtpOperations are
// the two twins.

#include "ElBrowserView.h"
#include "ElBrowserWorker.h"
#include "ElFtpBatch.h"
#include "ElOptions.h"

#include <QFlags>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

enum TElFtpPrivilege {
    cpAllowDelete = 1,
    cpAllowDownload = 2,
    cpAllowNewFolder = 4,
    cpAllowUpload = 8,
    cpAllowRename = 16,
    cpSwitchTransferType = 32,
};
Q_DECLARE_FLAGS(TElFtpPrivileges, TElFtpPrivilege)
Q_DECLARE_OPERATORS_FOR_FLAGS(TElFtpPrivileges)

class TElBrowserOperations : public QObject {
    Q_OBJECT
public:
    ~TElBrowserOperations() override;

    TElLogger* Logger() const { return FLogger; }
    TElOptionsBehaviour& FtpOptionsBehaviour() { return FBehaviour; }
    TElOptionsView& FtpOptionsView() { return FOptionsView; }
    void SetView(IElBrowserView* view) { FView = view; }

    TElFtpPrivileges FtpClientPrivileges;
    QString FtpRemoteDir;
    QString FtpUploadInclFilter, FtpUploadExclFilter;
    void SetFileProgress(std::shared_ptr<IElProgressIndicator> p);
    void SetFilesProgress(std::shared_ptr<IElProgressIndicator> p);
    std::shared_ptr<IElFtpFileDownloader> Downloader() const { return FDownloader; }

    bool Busy() const { return FBusy; }
    bool Connected() const { return FConnected; }
    // The remote folder of the last listing.
    QString CurrentDirectory() const { return FCurrentDir; }
    // Whether a listing has ended since connecting (drops are taken then only).
    bool Listed() const { return FListed; }
    // The outcome of the last operation that finished.
    const TElResult& LastResult() const { return FLastResult; }

    // Each ends with exactly one Finished (also when refused or answered no).
    void Connect();
    void Disconnect();
    void Refresh();
    void ChangeDir(const QString& dir);
    void GoUp() { ChangeDir(QStringLiteral("..")); }
    void OpenSelected();
    void DownloadExecute();
    void DownloadSelection();
    void DeleteSelection();
    void ListEdited(const QString& oldName, const QString& newName);
    void RenameRemote(const QString& oldName, const QString& newName);
    void NewFolder();
    void MakeDirectory(const QString& name);
    // Local paths, one per line.
    void Upload(const QString& files);
    // Dropped on the view: local files go to Upload, anything else is left.
    void DropFiles(const QList<QUrl>& urls);
    // Any time: stops the running transfer or batch.
    void Cancel();

    // Formats text with %0:s, %1:s, ... and asks FtpOptionsBehaviour.
    bool ConfirmFmt(const QString& text, const QStringList& args) const;
    void ReportError(const QString& text);
    static QString Format(const QString& text, const QStringList& args);

    // Asked on the main thread when a connect was refused before a session
    // opened: true when the host changed a setting (a host key trusted) and
    // the connect is to be tried again; false reports the refusal.
    std::function<bool()> OnConnectRefused;

Q_SIGNALS:
    void BusyChanged(bool busy);
    void Finished(const QString& operation, bool ok, const QString& text);
    void OnConnect();
    void OnDisconnect();
    void OnAfterChangeDir();
    // ok: every file asked for arrived; else text says what went wrong.
    void OnDownloadComplete(bool ok, const QString& text);
    void OnUploadComplete();

protected:
    TElBrowserOperations(std::shared_ptr<IElRemoteConnection> connection, QObject* parent);

    // The twin's own steps of Connect, run on the worker; refusal text
    // before that (empty: go on).
    virtual QString CheckBeforeConnect() = 0;
    virtual TElResult ConnectJob() = 0;
    virtual QString HostName() const = 0;
    virtual QString UserName() const = 0;
    // How a name of the current folder is shown in "File download complete".
    virtual QString DisplayName(const QString& remotePath, const QString& name) const = 0;

    // Runs job on the worker with Busy set; then on the main thread.
    void RunJob(const QString& operation, std::function<TElResult()> job,
                std::function<void(const TElResult&)> then = {});
    void Finish(const QString& operation, const TElResult& result);
    // Worker side of a listing of the current folder.
    TElResult ListJob();
    // Main thread, after a job that listed: the listing to the view; a
    // listing that broke off is reported and marked incomplete there.
    void ShowLastListing();
    // A failed transfer or batch is an error for the user, unless it was
    // cancelled.
    void ReportFailure(const TElResult& result);
    void SetBusy(bool busy);
    // Ends the session and the worker; the twins call it first in their
    // destructors, while their client is still there.
    void StopWorker();
    bool Allowed(TElFtpPrivilege p) const { return FtpClientPrivileges.testFlag(p); }
    // A name as the user typed it: not empty, no "/" and no NUL.
    static bool IsUsableNewName(const QString& name);

    std::shared_ptr<IElRemoteConnection> FConnection;
    TElLogger* FLogger;
    TElOptionsBehaviour FBehaviour;
    TElOptionsView FOptionsView;
    IElBrowserView* FView = nullptr;
    std::shared_ptr<IElProgressIndicator> FFileProgress, FFilesProgress;
    std::shared_ptr<TElFtpFileDownloader> FDownloader;
    std::shared_ptr<TElFtpFileUploader> FUploader;
    std::shared_ptr<TElFtpFileDeleter> FDeleter;

private:
    struct TSelection;
    TSelection GatherSelection() const;
    // Collect on the worker, then the question, then the batch.
    void RunBatch(const QString& operation, bool download);
    void AskReplace(const std::shared_ptr<TElFtpFileCollector>& collector, const QString& base);
    void UploadPrepared(const QString& operation);

    bool FBusy = false;
    bool FConnected = false;
    bool FListed = false;
    QString FCurrentDir;
    TElResult FLastResult;
    // Written by the worker's listing, read on the main thread after it.
    std::shared_ptr<std::vector<TElExtraFileData>> FListing;
    QString FListedDir;
    QString FListingError;  // empty: the last listing was whole
    std::unique_ptr<TElBrowserWorker> FWorker;
};
