/*
 * Downloads, deletes and uploads whole sets of items. A batch goes through stages: a job on the
 * worker gathers or prepares the items, its callback on the main thread asks the questions, and a
 * second job started from that callback does the work. What the stages share travels in shared_ptr
 * captures or inside FDownloader and FUploader, whose settings must be complete before the second
 * job starts. Refusals, declined questions and results all leave through Finish.
 */
#include "ElBrowserOperations.h"

#include "ElLocalFiles.h"

#include <QFileInfo>

// The selected names split by kind, relative to the current folder. KiloBytes sums the directly
// selected files; RunBatch adds the collector's own count to it.
struct TElBrowserOperations::TSelection {
    QStringList Directories, Files, Links;
    qint64 KiloBytes = 0;
};

TElBrowserOperations::TSelection TElBrowserOperations::GatherSelection() const
{
    TSelection s;
    if (!FView) return s;
    for (const TElExtraFileData& item : FView->SelectedItems()) {
        // The parent entry must not get into a batch: deleting a selection that includes ".."
        // would otherwise reach outside the current folder.
        if (item.IsParentDir() || item.LocalFileName == QLatin1String(".")) continue;
        // Tested before IsFolder, so a link that is also flagged as a folder is gathered as a link
        // and not as a directory.
        if (item.IsLink) {
            s.Links << item.LocalFileName;
        } else if (item.IsFolder) {
            s.Directories << item.LocalFileName;
        } else {
            s.Files << item.LocalFileName;
            s.KiloBytes += item.SizeInKB();
        }
    }
    return s;
}

void TElBrowserOperations::DownloadExecute()
{
    if (!Allowed(cpAllowDownload))
        return Finish(QStringLiteral("DownloadSelection"), TElResult::Failed(QStringLiteral("Not allowed")));
    DownloadSelection();
}

void TElBrowserOperations::DownloadSelection()
{
    RunBatch(QStringLiteral("DownloadSelection"), true);
}

void TElBrowserOperations::DeleteSelection()
{
    RunBatch(QStringLiteral("DeleteSelection"), false);
}

// The common path of download and delete: the checks, collecting, the question, then the batch.
// The checks come before any dialog, so a refused operation asks nothing.
void TElBrowserOperations::RunBatch(const QString& op, bool download)
{
    if (!Allowed(download ? cpAllowDownload : cpAllowDelete))
        return Finish(op, TElResult::Failed(QStringLiteral("Not allowed")));
    if (!FConnected) return Finish(op, TElResult::Failed(QStringLiteral("No connection to host.")));
    if (FBusy) return Finish(op, TElResult::Failed(QStringLiteral("Busy")));
    if (download) {
        // Without a view the target stays empty, which ends the same way as a cancelled folder
        // dialog.
        const QString target = FView ? FView->ChooseTargetFolder() : QString();
        if (target.isEmpty()) return Finish(op, TElResult::Failed(QStringLiteral("Cancelled")));
        FDownloader->SetTargetDir(target);
    }
    // Taken as a copy on the main thread, because the view stays live and its selection may change
    // while the worker collects.
    const TSelection sel = GatherSelection();
    // A new collector for this batch. The lambdas share its ownership, so it outlives the
    // collecting job and is still there for the batch.
    auto collector = std::make_shared<TElFtpFileCollector>(FConnection);
    const QString base = FCurrentDir;
    RunJob(op, [collector, sel, base] {
        return collector->Collect(base, sel.Directories.join(QStringLiteral("\r\n")), sel.Files.join(QStringLiteral("\r\n")),
                                  sel.Links.join(QStringLiteral("\r\n")));
    }, [this, op, download, collector, sel, base](const TElResult& collected) {
        // A collection that failed ends the operation here, so nothing is downloaded or deleted
        // from a partial list.
        if (!collected.Ok) {
            ReportError(collected.Text);
            return Finish(op, collected);
        }
        // Links count as files for a delete but are left out for a download: 5 files and 2 links
        // are asked about as 7 files to delete or 5 to download.
        const qint64 files = collector->GetRemoteFiles().size() + (download ? 0 : collector->GetRemoteLinks().size());
        const QStringList args{QString::number(sel.KiloBytes + collector->GetKiloBytes()), QString::number(files),
                               QString::number(collector->GetRemoteDirectories().size())};
        const QString question = download ? QStringLiteral("Download %0:s KB in %1:s files and %2:s directories?")
                                          : QStringLiteral("Delete %0:s KB in %1:s files and %2:s directories?");
        if (!ConfirmFmt(question, args)) return Finish(op, TElResult::Failed(QStringLiteral("Cancelled")));
        if (download) {
            // Must come before the batch job, since the questions belong on the main thread and
            // the downloader needs the answers when it starts.
            AskReplace(collector, base);
            if (FFilesProgress) {
                FFilesProgress->SetMaximum(collector->GetRemoteFiles().size());
                FFilesProgress->Start();
            }
            RunJob(op, [this, collector, base] { return FDownloader->BatchDownload(*collector, base); },
                   [this, op](const TElResult& r) {
                       ReportFailure(r);
                       Q_EMIT OnDownloadComplete(r.Ok, r.Text);
                       Finish(op, r);
                   });
        } else {
            RunJob(op, [this, collector] {
                // The folder is listed again in the same job even when the delete failed, so the
                // view shows what is really left. The operation's result stays that of the delete;
                // a broken listing is reported by ShowLastListing.
                const TElResult deleted = FDeleter->BatchDelete(*collector);
                (void)ListJob();
                return deleted;
            }, [this, op](const TElResult& r) {
                ReportFailure(r);
                ShowLastListing();
                Finish(op, r);
            });
        }
    });
}

// Local files that a download would replace are asked about first, one by
// one or for all of them; what was not agreed to is left as it is.
void TElBrowserOperations::AskReplace(const std::shared_ptr<TElFtpFileCollector>& collector, const QString& base)
{
    std::vector<std::pair<QString, bool>> answers;
    int all = 0;  // 1: replace all, -1: keep all
    for (const QString& remote : collector->GetRemoteFiles()) {
        QString why;
        const QString local = FDownloader->LocalPathFor(base, remote, why);
        // No question when there is no usable local path or nothing there to replace.
        if (local.isEmpty() || !QFileInfo::exists(local)) continue;
        // With three existing files answered Yes, then No to all: the first is replaced, the
        // second kept, and the third kept without a question, as all is then -1.
        bool replace = all > 0;
        if (all == 0) {
            const int answer =
                FBehaviour.ConfirmAll(Format(QStringLiteral("Local file \"%0:s\" already exists, overwrite?"), {local}));
            replace = answer == qbYes || answer == qbYesToAll;
            if (answer == qbYesToAll) all = 1;
            // Cancel keeps the remaining existing files but does not stop the batch; files without
            // a local counterpart are still fetched.
            if (answer == qbNoToAll || answer == qbCancel) all = -1;
        }
        answers.emplace_back(local, replace);
    }
    FDownloader->SetReplace(answers);
}

void TElBrowserOperations::Upload(const QString& files)
{
    const QString op = QStringLiteral("Upload");
    if (!FConnected) return Finish(op, TElResult::Failed(QStringLiteral("No connection to host.")));
    if (FBusy) return Finish(op, TElResult::Failed(QStringLiteral("Busy")));
    // Filled by the worker in FindExisting and read in the callback, after that job has returned.
    auto existing = std::make_shared<QStringList>();
    // Copied here so that the job does not read members the main thread may change meanwhile.
    const QString base = FCurrentDir, incl = FtpUploadInclFilter, excl = FtpUploadExclFilter;
    RunJob(op, [this, files, incl, excl, base, existing] {
        (void)FUploader->Prepare(files, incl, excl, base);
        return FUploader->FindExisting(*existing);
    }, [this, op, existing, base](const TElResult& r) {
        if (!r.Ok) {
            ReportError(r.Text);
            return Finish(op, r);
        }
        // With no source files there is nothing to ask, and the code goes straight to
        // UploadPrepared, which still ends with a Finished.
        if (!FUploader->SourceFiles().isEmpty()) {
            if (!ConfirmFmt(QStringLiteral("Upload %0:s files and %1:s directories to %2:s?"),
                            {QString::number(FUploader->SourceFiles().size()),
                             QString::number(FUploader->RemoteDirectories().size()), base}))
                return Finish(op, TElResult::Failed(QStringLiteral("Cancelled")));
            // Collects the refusals alone, unlike AskReplace, which passes on both answers. For
            // existing files a, b and c answered Yes, then No to all, skip holds b and c.
            QStringList skip;
            int all = 0;
            for (const QString& remote : *existing) {
                bool replace = all > 0;
                if (all == 0) {
                    const int answer = FBehaviour.ConfirmAll(
                        Format(QStringLiteral("Remote file \"%0:s\" already exists, overwrite?"), {remote}));
                    replace = answer == qbYes || answer == qbYesToAll;
                    if (answer == qbYesToAll) all = 1;
                    if (answer == qbNoToAll || answer == qbCancel) all = -1;
                }
                if (!replace) skip << remote;
            }
            FUploader->Skip(skip);
        }
        UploadPrepared(op);
    });
}

void TElBrowserOperations::UploadPrepared(const QString& op)
{
    // Rate and remaining time count from this transfer, not an earlier one.
    if (FFileProgress) FFileProgress->Start();
    // Lists after sending whatever the outcome, so files that arrived before a failure show up
    // too.
    RunJob(op, [this] {
        const TElResult sent = FUploader->BatchUpload();
        (void)ListJob();
        return sent;
    }, [this, op](const TElResult& r) {
        ReportFailure(r);
        ShowLastListing();
        // Carries no result and is emitted after a failure as well; listeners learn the outcome
        // from Finished.
        Q_EMIT OnUploadComplete();
        Finish(op, r);
    });
}

void TElBrowserOperations::DropFiles(const QList<QUrl>& urls)
{
    const QString op = QStringLiteral("Upload");
    // The drop target is open only once a listing has ended.
    if (!Allowed(cpAllowUpload)) return Finish(op, TElResult::Failed(QStringLiteral("Not allowed")));
    if (!FListed || FBusy)
        return Finish(op, TElResult::Failed(QStringLiteral("Not accepted now")));
    QStringList paths;
    // A mixed drop is not refused: two local files and a web link upload the two files and log the
    // link.
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
        else
            FLogger->Info(QStringLiteral("Dropped item ignored, not a local file: %1").arg(url.toDisplayString()));
    }
    if (paths.isEmpty()) return Finish(op, TElResult::Failed(QStringLiteral("No local files")));
    Upload(paths.join(QStringLiteral("\r\n")));
}
