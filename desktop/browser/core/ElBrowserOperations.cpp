/*
 * Runs the single remote operations and holds the machinery the batches use as well. A public
 * method checks its conditions on the main thread, RunJob posts the work to the worker, and the
 * callback comes back to the main thread to update the view and call Finish. FBusy, FConnected and
 * FCurrentDir change on the main thread, while ListJob writes the listing fields on the worker and
 * ShowLastListing reads them once that job has returned. Subclasses supply the connect steps and
 * the names to show.
 */
#include "ElBrowserOperations.h"

#include "ElLocalFiles.h"

#include <QFileInfo>
#include <QLocale>

TElBrowserOperations::TElBrowserOperations(std::shared_ptr<IElRemoteConnection> connection, QObject* parent)
    : QObject(parent),
      FConnection(std::move(connection)),
      FLogger(new TElLogger(this)),
      FDownloader(std::make_shared<TElFtpFileDownloader>()),
      FUploader(std::make_shared<TElFtpFileUploader>()),
      FDeleter(std::make_shared<TElFtpFileDeleter>()),
      FWorker(std::make_unique<TElBrowserWorker>())
{
    FConnection->SetLogger(FLogger);
    FBehaviour.Sender = this;
    // All six flags, 1 + 2 + 4 + 8 + 16 + 32 = 63: everything is allowed until the host sets less.
    FtpClientPrivileges = TElFtpPrivileges(cpAllowDelete | cpAllowDownload | cpAllowNewFolder | cpAllowUpload |
                                           cpAllowRename | cpSwitchTransferType);
    // The casts give the list one element type; three different pointer types in braces would not
    // compile. All three transporters share the one connection.
    for (TElFtpFileTransporter* t : {static_cast<TElFtpFileTransporter*>(FDownloader.get()),
                                     static_cast<TElFtpFileTransporter*>(FUploader.get()),
                                     static_cast<TElFtpFileTransporter*>(FDeleter.get())})
        t->Connection = FConnection;
    // Captures a bare this, so the worker must have ended before this object goes.
    FConnection->OnTransferProgress = [this](qint64 done, qint64 total) {
        if (!FFileProgress) return;
        // A total of zero or less leaves the maximum as it was, for instance the listed size that
        // OpenSelected has set.
        if (total > 0) FFileProgress->SetMaximum(total);
        FFileProgress->SetCurrent(done);
    };
}

TElBrowserOperations::~TElBrowserOperations()
{
    StopWorker();
}

// May be called twice: a twin's destructor calls it first and the base destructor again, where the
// empty FWorker makes it return at once.
void TElBrowserOperations::StopWorker()
{
    if (!FWorker) return;
    // Comes first so that a running transfer gives up instead of holding up the end of the worker.
    FConnection->Abort();
    // The job captures its own reference to the connection and not this, so it does not depend on
    // the browser's members.
    auto connection = FConnection;
    FWorker->Post([connection] {
        if (connection->Connected()) connection->Disconnect();
    });
    FWorker.reset();
}

void TElBrowserOperations::SetFileProgress(std::shared_ptr<IElProgressIndicator> p)
{
    // Kept here as well as in the transporters, because OpenSelected and the progress callback
    // drive the indicator directly.
    FFileProgress = p;
    FDownloader->FileProgress = FUploader->FileProgress = FDeleter->FileProgress = p;
}

void TElBrowserOperations::SetFilesProgress(std::shared_ptr<IElProgressIndicator> p)
{
    FFilesProgress = p;
    FDownloader->FilesProgress = FUploader->FilesProgress = FDeleter->FilesProgress = p;
}

QString TElBrowserOperations::Format(const QString& text, const QStringList& args)
{
    QString out = text;
    // The inner arg builds the placeholder: for i = 0, "%%1:s" becomes "%0:s". So "Upload %0:s
    // files" with "3" as the first argument gives "Upload 3 files". A placeholder without an
    // argument stays in the text.
    for (int i = 0; i < args.size(); ++i) out.replace(QStringLiteral("%%1:s").arg(i), args[i]);
    return out;
}

bool TElBrowserOperations::ConfirmFmt(const QString& text, const QStringList& args) const
{
    return FBehaviour.Confirm(Format(text, args));
}

// Shows the error to the user, so it belongs on the main thread. Jobs return TElResult::Failed
// instead and leave the reporting to their callback.
void TElBrowserOperations::ReportError(const QString& text)
{
    FLogger->Error(text);
    FBehaviour.ShowError(text);
}

bool TElBrowserOperations::IsUsableNewName(const QString& name)
{
    return !name.trimmed().isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void TElBrowserOperations::SetBusy(bool busy)
{
    // BusyChanged marks real changes; setting the same state again sends nothing.
    if (FBusy == busy) return;
    FBusy = busy;
    Q_EMIT BusyChanged(busy);
}

void TElBrowserOperations::Finish(const QString& operation, const TElResult& result)
{
    // Stored before the signal, so a slot that asks LastResult already gets this outcome.
    FLastResult = result;
    Q_EMIT Finished(operation, result.Ok, result.Text);
}

// Without a then, the job's result goes straight to Finish. With one, then takes over the duty to
// call Finish, directly or through a further job; if it forgets, the operation never reports its
// end.
void TElBrowserOperations::RunJob(const QString& operation, std::function<TElResult()> job,
                                  std::function<void(const TElResult&)> then)
{
    SetBusy(true);
    auto connection = FConnection;
    FWorker->Post([this, connection, operation, job = std::move(job), then = std::move(then)]() mutable {
        // Clears an abort left from earlier work, which would otherwise stop this job too. It is
        // not cleared at the end, so ReportFailure can still see that the job was cancelled.
        connection->ResetAbort();
        TElResult result = job();
        // Read on the worker right after the job and carried along as values, so the main thread
        // need not ask the connection for them.
        const bool connected = connection->Connected();
        const QString dir = connection->CurrentFolder();
        // Handed to the main thread; dropped there when the browser is gone.
        QMetaObject::invokeMethod(
            this,
            [this, operation, result, connected, dir, then = std::move(then)] {
                // The new state is set before BusyChanged goes out, so its listeners see the
                // connection and folder as the job left them.
                FConnected = connected;
                FCurrentDir = dir;
                // Must precede then: a callback may start the next operation, such as the second
                // Connect, which would be refused as busy.
                SetBusy(false);
                if (then)
                    then(result);
                else
                    Finish(operation, result);
            },
            Qt::QueuedConnection);
    });
}

TElResult TElBrowserOperations::ListJob()
{
    const QString dir = FConnection->CurrentFolder();
    FLogger->Info(QStringLiteral("Transferring data for %1").arg(dir));
    std::vector<TElExtraFileData> raw;
    QString resolved;
    const bool ok = FConnection->ListFolder(dir, raw, resolved);
    // A new vector for this listing; the earlier one is not altered while the entries are being
    // gathered.
    auto shown = std::make_shared<std::vector<TElExtraFileData>>();
    // The root has no parent, so it gets no ".." entry. Elsewhere the entry is made here and the
    // server's own "." and ".." are dropped below, so it appears once.
    if (dir != QLatin1String("/")) {
        TElExtraFileData up;
        up.LocalFileName = QStringLiteral("..");
        up.IsFolder = true;
        up.LookUpImage();
        shown->push_back(up);
    }
    qint64 used = 0;
    int files = 0, folders = 0;
    for (TElExtraFileData& e : raw) {
        if (e.LocalFileName == QLatin1String(".") || e.LocalFileName == QLatin1String("..")) continue;
        // A name that fails the check never reaches the view, and so cannot be selected for a
        // later operation. It is not counted either.
        if (!IsSafeEntryName(e.LocalFileName)) {
            FLogger->Warn(QStringLiteral("Listed name left out: \"%1\"").arg(e.LocalFileName));
            continue;
        }
        // Counted before the move below, which leaves e without dependable contents. Two files of
        // 1000 and 500 bytes and one folder are logged as 1,500 bytes in 2 files and 1
        // directories.
        if (e.IsFolder)
            ++folders;
        else
            ++files, used += e.SizeInBytes;
        shown->push_back(std::move(e));
    }
    // Set on failure too, so that ShowLastListing can show the entries that did arrive.
    FListing = shown;
    FListedDir = dir;
    if (ok) {
        FListingError.clear();
        FLogger->Info(QStringLiteral("Transfer completed (%1 bytes in %2 files and %3 directories)")
                          .arg(QLocale(QLocale::English).toString(used), QString::number(files),
                               QString::number(folders)));
        return TElResult::Done();
    }
    // What arrived is shown, but never as a completed listing.
    FListingError = QStringLiteral("The listing of %1 is not complete").arg(dir);
    return TElResult::Failed(FListingError);
}

void TElBrowserOperations::ReportFailure(const TElResult& result)
{
    // Relies on the abort flag still standing from the job that has just ended.
    if (!result.Ok && !FConnection->Aborted()) ReportError(result.Text);
}

void TElBrowserOperations::ShowLastListing()
{
    if (!FListing) return;
    // The entries go to the view before it is told that they are incomplete, and the user sees the
    // error last.
    if (FView) FView->ShowListing(FListedDir, *FListing);
    if (FListingError.isEmpty()) return;
    if (FView) FView->ListingIncomplete(FListingError);
    ReportError(FListingError);
}

void TElBrowserOperations::Connect()
{
    const QString op = QStringLiteral("Connect");
    if (FBusy) return Finish(op, TElResult::Failed(QStringLiteral("Busy")));
    const QString refused = CheckBeforeConnect();
    if (!refused.isEmpty()) {
        // The text "-" refuses without an error message; Finished still carries it.
        if (refused != QLatin1String("-")) ReportError(refused);
        return Finish(op, TElResult::Failed(refused));
    }
    FLogger->Info(QStringLiteral("Connecting to %1 as %2").arg(HostName(), UserName()));
    // Closes the view to drops until the new session has its first listing.
    FListed = false;
    RunJob(op, [this] { return ConnectJob(); }, [this, op](const TElResult& r) {
        if (!r.Ok) {
            // RunJob has just updated FConnected, so this means that no session was opened. A
            // failure after the session opened skips the retry and the message and goes to Finish.
            if (!FConnected) {
                // The host may change a setting and try once more; that
                // connect then ends with its own Finished.
                if (OnConnectRefused && OnConnectRefused()) return Connect();
                ReportError(QStringLiteral("Could not connect to %1").arg(HostName()));
            }
            return Finish(op, r);
        }
        ShowLastListing();
        FListed = true;
        Q_EMIT OnConnect();
        Finish(op, r);
    });
}

// Has no busy check, so it can be called while a job runs. Abort comes first to make that job give
// up, and the disconnect itself is then done on the worker.
void TElBrowserOperations::Disconnect()
{
    const QString op = QStringLiteral("Disconnect");
    FConnection->Abort();
    FLogger->Info(QStringLiteral("Disconnecting from %1").arg(HostName()));
    RunJob(op, [this] {
        FConnection->Disconnect();
        return TElResult::Done();
    }, [this, op](const TElResult& r) {
        FListed = false;
        if (FView) FView->ClearView();
        if (FFileProgress) FFileProgress->Reset();
        if (FFilesProgress) FFilesProgress->Reset();
        FLogger->Info(QStringLiteral("User %1 disconnected from %2").arg(UserName(), HostName()));
        Q_EMIT OnDisconnect();
        Finish(op, r);
    });
}

void TElBrowserOperations::Refresh()
{
    const QString op = QStringLiteral("Refresh");
    if (!FConnected) return Finish(op, TElResult::Failed(QStringLiteral("No connection to host.")));
    if (FBusy) return Finish(op, TElResult::Failed(QStringLiteral("Busy")));
    RunJob(op, [this] { return ListJob(); }, [this, op](const TElResult& r) {
        // Done for a broken listing as well: ShowLastListing reports the error itself, and FListed
        // means that a listing has ended, not that it was whole.
        ShowLastListing();
        FListed = true;
        Finish(op, r);
    });
}

void TElBrowserOperations::ChangeDir(const QString& dir)
{
    const QString op = QStringLiteral("ChangeDir");
    if (!FConnected) return Finish(op, TElResult::Failed(QStringLiteral("No connection to host.")));
    if (FBusy) return Finish(op, TElResult::Failed(QStringLiteral("Busy")));
    RunJob(op, [this, dir] {
        if (!FConnection->SetCurrentDirectory(dir))
            return TElResult::Failed(QStringLiteral("Could not change to directory %1").arg(dir));
        return ListJob();
    }, [this, op](const TElResult& r) {
        // Tells a refused folder change from a broken listing by the start of the text, so it must
        // match the message made in the job. If the two differed, a refused change would show the
        // earlier listing and emit OnAfterChangeDir.
        if (!r.Ok && r.Text.startsWith(QLatin1String("Could not change"))) {
            ReportError(r.Text);
            return Finish(op, r);
        }
        ShowLastListing();
        FListed = true;
        Q_EMIT OnAfterChangeDir();
        Finish(op, r);
    });
}

void TElBrowserOperations::OpenSelected()
{
    const QString op = QStringLiteral("OpenSelected");
    if (!FView) return Finish(op, TElResult::Failed(QStringLiteral("No view")));
    const std::vector<TElExtraFileData> selected = FView->SelectedItems();
    if (selected.empty()) return Finish(op, TElResult::Failed(QStringLiteral("Nothing selected")));
    // Opens the first selected item and leaves the others alone.
    const TElExtraFileData item = selected.front();
    // The parent entry is passed on as plain ".."; other folders are joined to the current one.
    // Changing folder needs no privilege, so the download check comes after this.
    if (item.IsFolder) return ChangeDir(item.IsParentDir() ? item.LocalFileName : JoinRemote(FCurrentDir, item.LocalFileName));
    if (!Allowed(cpAllowDownload)) return Finish(op, TElResult::Failed(QStringLiteral("Not allowed")));
    if (FBusy) return Finish(op, TElResult::Failed(QStringLiteral("Busy")));
    const QString local = FView->GetLocalFile(item.LocalFileName);
    if (local.isEmpty()) return Finish(op, TElResult::Failed(QStringLiteral("Cancelled")));
    // The local file stays as it is until the new one is whole.
    if (QFileInfo::exists(local) &&
        !ConfirmFmt(QStringLiteral("Local file \"%0:s\" already exists, overwrite?"), {local}))
        return Finish(op, TElResult::Failed(QStringLiteral("Cancelled")));
    if (FFileProgress) {
        FFileProgress->SetMaximum(item.SizeInBytes);
        FFileProgress->Start();
    }
    // The path, shown name and size are fixed here, as the job must not depend on a selection that
    // can change.
    const QString remote = JoinRemote(FCurrentDir, item.LocalFileName);
    const QString shown = DisplayName(remote, item.LocalFileName);
    const qint64 size = item.SizeInBytes;
    RunJob(op, [this, remote, local, size, shown] {
        if (!FConnection->GetFile(remote, local, size, true))
            return TElResult::Failed(QStringLiteral("Failed to get %1").arg(remote));
        FLogger->Info(QStringLiteral("File download complete for \"%1\" (%2 bytes)").arg(shown).arg(size));
        return TElResult::Done();
    }, [this, op](const TElResult& r) {
        ReportFailure(r);
        Q_EMIT OnDownloadComplete(r.Ok, r.Text);
        Finish(op, r);
    });
}

void TElBrowserOperations::ListEdited(const QString& oldName, const QString& newName)
{
    RenameRemote(oldName, newName);
}

void TElBrowserOperations::RenameRemote(const QString& oldName, const QString& newName)
{
    const QString op = QStringLiteral("RenameRemote");
    if (!Allowed(cpAllowRename)) return Finish(op, TElResult::Failed(QStringLiteral("Not allowed")));
    if (!FConnected) return Finish(op, TElResult::Failed(QStringLiteral("No connection to host.")));
    if (FBusy) return Finish(op, TElResult::Failed(QStringLiteral("Busy")));
    // An edit that changed nothing counts as done, without a call to the server.
    if (oldName == newName) return Finish(op, TElResult::Done());
    // Applies the same IsSafeEntryName as ListJob; a name it refuses would be missing from the
    // next listing.
    if (!IsUsableNewName(newName) || !IsSafeEntryName(newName)) {
        const QString text = QStringLiteral("Could not rename \"%1\" (not a usable name: \"%2\")").arg(oldName, newName);
        ReportError(text);
        return Finish(op, TElResult::Failed(text));
    }
    const QString from = JoinRemote(FCurrentDir, oldName), to = JoinRemote(FCurrentDir, newName);
    RunJob(op, [this, from, to, oldName] {
        if (FConnection->RenameFile(from, to)) return TElResult::Done();
        // The server's own words, not a local error number.
        return TElResult::Failed(
            QStringLiteral("Could not rename \"%1\" (Error %2)").arg(oldName, FConnection->LastResponse()));
    }, [this, op, oldName, newName](const TElResult& r) {
        if (!r.Ok) {
            ReportError(r.Text);
            return Finish(op, r);
        }
        if (FView) {
            // The folder is not listed again. The loop works on a copy of the selected item, and
            // ItemRenamed hands the view the copy with its new name.
            for (TElExtraFileData item : FView->SelectedItems()) {
                if (item.LocalFileName != oldName) continue;
                item.SetName(newName);
                FView->ItemRenamed(oldName, item);
                break;
            }
        }
        Finish(op, r);
    });
}

void TElBrowserOperations::NewFolder()
{
    const QString op = QStringLiteral("MakeDirectory");
    // Ends under the operation name of MakeDirectory, so listeners see one name whichever step
    // ends it.
    if (!Allowed(cpAllowNewFolder) || !FView) return Finish(op, TElResult::Failed(QStringLiteral("Not allowed")));
    QString name;
    if (!FView->AskNewFolderName(name)) return Finish(op, TElResult::Failed(QStringLiteral("Cancelled")));
    MakeDirectory(name);
}

void TElBrowserOperations::MakeDirectory(const QString& name)
{
    const QString op = QStringLiteral("MakeDirectory");
    if (!FConnected) {
        ReportError(QStringLiteral("No connection to host."));
        return Finish(op, TElResult::Failed(QStringLiteral("No connection to host.")));
    }
    if (FBusy) return Finish(op, TElResult::Failed(QStringLiteral("Busy")));
    if (name.trimmed().isEmpty()) return Finish(op, TElResult::Failed(QStringLiteral("No name")));
    if (!IsUsableNewName(name) || !IsSafeEntryName(name)) {
        const QString text = QStringLiteral("Could not create folder \"%1\" (not a usable name)").arg(name);
        ReportError(text);
        return Finish(op, TElResult::Failed(text));
    }
    const QString path = JoinRemote(FCurrentDir, name);
    // Creates the folder and lists in one job, so the view gets the new folder in its place in a
    // fresh listing.
    RunJob(op, [this, path] {
        if (!FConnection->CreateDirectory(path))
            return TElResult::Failed(QStringLiteral("Could not create folder %1").arg(path));
        return ListJob();
    }, [this, op](const TElResult& r) {
        if (r.Ok) ShowLastListing();
        Finish(op, r);
    });
}

void TElBrowserOperations::Cancel()
{
    // Just raises the abort; the running job still returns through its callback, which sends the
    // Finished.
    FConnection->Abort();
}
