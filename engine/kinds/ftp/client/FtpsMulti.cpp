/*
 * Runs downloads, uploads and deletions of many files as loops over the client's single-file
 * calls. A TMultiOp lives for one public call: around an item it asks OnFileOperation, runs the
 * step through Attempt, then tells OnFileOperationResult, keeping the last failure for RaiseAtEnd.
 * Transfers use the client's one session on the caller's thread; only the final commit of a
 * download moves to the TFinishers threads. A Cancel answer travels as TCancelled up to the public
 * method, which returns without raising, even if failures were noted before.
 */
#include "FtpsClient.h"
#include "FtpsNameFilter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A Cancel answer from an event: ends the whole operation quietly.
struct TCancelled {};

QString Converted(const QString& s, TSBCaseConversion c)
{
    switch (c) {
    case TSBCaseConversion::sccLower: return s.toLower();
    case TSBCaseConversion::sccUpper: return s.toUpper();
    case TSBCaseConversion::sccNone: break;
    }
    return s;
}

// An empty folder gives the bare name, so a relative path stays relative: "" and "a" give "a",
// while "/" and "a" give "/a" with no doubled slash.
QString Joined(const QString& folder, const QString& name)
{
    if (folder.isEmpty()) return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

using TNameFilter = TFtpsNameFilter;

// Runs the last step of downloads (flush, rename) on a few threads while
// the next files arrive: each flush costs a disk round trip, and several
// in flight share one.
class TFinishers {
public:
    // Shared by the submitter and one worker. Until Done is set the worker owns Finish; Code and
    // Text are written under the mutex together with Done, so they may be read without it once
    // Wait has returned.
    struct TJob {
        std::unique_ptr<TDownloadFinish> Finish;
        bool Done = false;
        int Code = 0;
        QString Text;
    };

    explicit TFinishers(int threads)
    {
        for (int i = 0; i < threads; ++i) FThreads.emplace_back([this] { Run(); });
    }

    // Lets the workers empty the queue before joining them, so a submitted job is still committed.
    // FStop is set under the mutex, or a worker that had just tested its wait condition could miss
    // the wake-up and leave join hanging.
    ~TFinishers()
    {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        for (std::thread& t : FThreads) t.join();
    }

    std::shared_ptr<TJob> Submit(std::unique_ptr<TDownloadFinish> finish)
    {
        auto job = std::make_shared<TJob>();
        job->Finish = std::move(finish);
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FQueue.push_back(job);
        }
        FWake.notify_one();
        return job;
    }

    bool IsDone(const TJob& job)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return job.Done;
    }

    void Wait(const TJob& job)
    {
        std::unique_lock<std::mutex> lock(FMutex);
        FDone.wait(lock, [&] { return job.Done; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(FMutex);
        for (;;) {
            FWake.wait(lock, [&] { return FStop || !FQueue.empty(); });
            // FStop is not tested here: while stopping, a worker keeps taking jobs and leaves only
            // once the queue is empty.
            if (FQueue.empty()) return;  // stopping, nothing left
            std::shared_ptr<TJob> job = FQueue.front();
            FQueue.pop_front();
            // The commit runs unlocked, so the other workers can commit at the same time and the
            // caller can submit and poll meanwhile.
            lock.unlock();
            int code = 0;
            QString text;
            try {
                job->Finish->Commit();
            } catch (const EElFTPSError& e) {
                // 0 means success to whoever reads Job->Code, so a failure without a code of its
                // own becomes -1.
                code = e.ErrorCode() != 0 ? e.ErrorCode() : -1;
                text = e.Message();
            } catch (const std::exception& e) {
                code = -1;
                text = QString::fromLocal8Bit(e.what());
            }
            // Destroyed before Done is published, and outside the lock: whatever its destructor
            // does is over by the time a waiter goes on to report the file or delete its source.
            job->Finish.reset();
            lock.lock();
            job->Code = code;
            job->Text = text;
            job->Done = true;
            FDone.notify_all();
        }
    }

    std::mutex FMutex;
    std::condition_variable FWake, FDone;
    std::deque<std::shared_ptr<TJob>> FQueue;
    bool FStop = false;
    std::vector<std::thread> FThreads;
};

constexpr int kFinisherThreads = 4;
// Bounds the transferred files whose commit is not yet settled, per folder: with 8 waiting, the
// ninth transfer starts only after the oldest has been settled.
constexpr size_t kDownloadsInFlight = 8;

// One operation over many files: the last error and the policy.
class TMultiOp {
public:
    explicit TMultiOp(TElSimpleFTPSClient& c) : C(c) {}

    TElSimpleFTPSClient& C;
    bool Failed = false;
    int Code = 0;
    QString Text;

    // Read afresh at each failure. Under any policy other than oehStopOnFailure the loops go on,
    // and RaiseAtEnd decides whether the last error is raised.
    bool Stop() const { return C.OperationErrorHandling == TSBOperationErrorHandling::oehStopOnFailure; }

    void Note(const EElFTPSError& e)
    {
        Failed = true;
        Text = e.Message();
        // A result event must never read 0 (success) for a failure.
        Code = e.ErrorCode() != 0 ? e.ErrorCode() : -1;
    }

    // Asks before an item; false: skip it.
    bool Announce(TSBFtpFileOperation op, const QString& remote, const QString& local)
    {
        bool skip = false, cancel = false;
        if (C.OnFileOperation) C.OnFileOperation(op, remote, local, skip, cancel);
        if (cancel) throw TCancelled{};
        return !skip;
    }

    // The handler may cancel here too, after the item is finished; what was done to that item
    // stays done.
    void Report(TSBFtpFileOperation op, const QString& remote, const QString& local, int code, const QString& text)
    {
        bool cancel = false;
        if (C.OnFileOperationResult) C.OnFileOperationResult(op, remote, local, code, text, cancel);
        if (cancel) throw TCancelled{};
    }

    // Runs one step; its failure is noted (or passed on when the policy
    // says stop). Returns the code reported for it.
    template <class F>
    int Attempt(F&& f)
    {
        // Only EElFTPSError counts as an item's failure; any other exception passes through and
        // ends the operation. The returned code is never 0 after a failure, because Note replaces
        // 0 with -1, so callers can test it for success.
        try {
            f();
            return 0;
        } catch (const EElFTPSError& e) {
            // A cancelled transfer is the user's answer, not an item's failure.
            if (Stop() || e.ErrorCode() == kFtpsCancelled) throw;
            Note(e);
            return Code;
        }
    }

    // False: skipped (the caller leaves this folder out).
    bool MakeLocalDir(const QString& path)
    {
        if (!Announce(TSBFtpFileOperation::ffoMakeDir, QString(), path)) return false;
        const int code = Attempt([&] {
            if (!QDir().mkpath(path)) throw EElFTPSError(QStringLiteral("Cannot create the folder ") + path);
        });
        Report(TSBFtpFileOperation::ffoMakeDir, QString(), path, code, code ? Text : QString());
        // Also true when the creation failed under a policy that goes on: only a skip leaves the
        // folder out, and the files below are then tried and report their own failures.
        return true;
    }

    bool MakeRemoteDir(const QString& path)
    {
        if (!Announce(TSBFtpFileOperation::ffoMakeDir, path, QString())) return false;
        const int code = Attempt([&] {
            // Every missing level, from the top down.
            const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            // Keeps an absolute path absolute, since the split drops the leading slash: "/a/b" is
            // checked as "/a" then "/a/b", and "a/b" as "a" then "a/b".
            QString at = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
            for (const QString& p : parts) {
                at = Joined(at, p);
                if (!C.DirectoryExists(at)) C.MakeDir(at);
            }
        });
        Report(TSBFtpFileOperation::ffoMakeDir, path, QString(), code, code ? Text : QString());
        return true;
    }

    void RemoteDelete(const QString& name)
    {
        if (!Announce(TSBFtpFileOperation::ffoDeleteFile, name, QString())) return;
        const int code = Attempt([&] { C.Delete(name); });
        Report(TSBFtpFileOperation::ffoDeleteFile, name, QString(), code, code ? Text : QString());
    }

    // Raises no events of its own: a failure is only noted for RaiseAtEnd, or thrown at once when
    // the policy says stop.
    void LocalDelete(const QString& path)
    {
        Attempt([&] {
            QFile f(path);
            if (!f.remove()) throw EElFTPSError(QStringLiteral("Cannot delete ") + path + QStringLiteral(": ") + f.errorString());
        });
    }

    // Several failures end as one exception that carries the last one noted; the earlier ones were
    // visible only through the result events.
    void RaiseAtEnd() const
    {
        if (Failed && C.OperationErrorHandling != TSBOperationErrorHandling::oehIgnoreErrors)
            throw EElFTPSError(Text, Code);
    }

    // Works depth first: subfolders are downloaded while the listing is walked, and this folder's
    // own matching files follow. The filter applies to file names only, so a folder is entered
    // whatever its name. The finisher threads are shared by the whole recursion, but each call has
    // its own queue and settles it before returning.
    void Download(const QString& remotePath, const TNameFilter& filter, const QString& localPath,
                  TSBFileTransferMode mode, TSBFileCopyMode copyMode, TSBCaseConversion conv, bool recursive)
    {
        if (remotePath.isEmpty()) return;
        // With CopyEmptyDirs the folder is made before anything is known of its contents, and a
        // skip drops the whole subtree. Otherwise creation waits until a matching file is found,
        // and a skip then drops only this folder's own files, as the subfolders are already done.
        if (C.CopyEmptyDirs && !QFileInfo::exists(localPath) && !MakeLocalDir(localPath)) return;
        // A folder that cannot be listed ends the operation whatever the policy.
        TElFTPFileInfoList listing;
        C.ListDirectory(remotePath, listing, QStringLiteral("*"), true, true, true);
        QStringList names;
        for (const TElFTPFileInfo& e : listing) {
            if (e.Name == QLatin1String(".") || e.Name == QLatin1String("..") || e.Name == QLatin1String("/")) continue;
            if (e.FileType == TSBFileEntryType::fetDirectory) {
                if (recursive)
                    Download(Joined(remotePath, e.Name), filter, localPath + QLatin1Char('/') + Converted(e.Name, conv),
                             mode, copyMode, conv, recursive);
            } else if (filter.Matches(e)) {
                names << e.Name;
            }
        }
        if (!C.CopyEmptyDirs && !names.isEmpty() && !QFileInfo::exists(localPath) && !MakeLocalDir(localPath)) return;
        // Each file is reported, in order, once its own flush and rename are
        // done; only then may its source go.
        struct TItem {
            QString Remote, Local;
            int Code = 0;
            QString Text;
            std::shared_ptr<TFinishers::TJob> Job;
        };
        // Settled strictly from the front, which keeps the reports in listing order even when a
        // later commit ends first.
        std::deque<TItem> inFlight;
        QStringList done;
        // Takes the oldest file off the queue, waits for its commit if it has one, then reports it
        // and deals with its source. The item is popped first, so when a step here throws, the
        // draining in the catch block does not meet it again.
        auto settle = [&](bool quiet) {
            TItem item = std::move(inFlight.front());
            inFlight.pop_front();
            if (item.Job) {
                Finishers().Wait(*item.Job);
                if (item.Job->Code != 0) {
                    // A commit fails on a worker thread, out of Attempt's reach, so its error is
                    // noted here for RaiseAtEnd.
                    Failed = true;
                    Code = item.Code = item.Job->Code;
                    Text = item.Text = item.Job->Text;
                }
            }
            // After a failure or cancel the files still in flight are told
            // of as they end; nothing further is started or deleted.
            if (quiet) {
                try {
                    Report(TSBFtpFileOperation::ffoDownloadFile, item.Remote, item.Local, item.Code, item.Text);
                } catch (const TCancelled&) {
                }
                return;
            }
            // A file without a job needs no stop here: Attempt has already thrown for a real
            // failure, and one the mode left out (kFtpsCriteriaNotMet) is reported without ending
            // the operation.
            if (item.Code != 0 && item.Job && Stop()) throw EElFTPSError(item.Text, item.Code);
            Report(TSBFtpFileOperation::ffoDownloadFile, item.Remote, item.Local, item.Code, item.Text);
            if (item.Code != 0) return;
            if (copyMode == TSBFileCopyMode::fcmCopyAndDeleteImmediate) RemoteDelete(item.Remote);
            if (copyMode == TSBFileCopyMode::fcmCopyAndDeleteOnCompletion) done << item.Remote;
        };
        // When anything is thrown, the queue is drained quietly before the exception goes on, so
        // no commit of this folder is still running and no finished file goes unreported. The
        // deletions after the block are then not reached.
        try {
            for (const QString& name : names) {
                // Settles whatever is ready at the front before the next transfer, and blocks only
                // when the queue is full. An item without a job counts as ready.
                while (!inFlight.empty() &&
                       (inFlight.size() >= kDownloadsInFlight || !inFlight.front().Job ||
                        Finishers().IsDone(*inFlight.front().Job)))
                    settle(false);
                TItem item;
                item.Remote = Joined(remotePath, name);
                item.Local = localPath + QLatin1Char('/') + Converted(name, conv);
                if (!Announce(TSBFtpFileOperation::ffoDownloadFile, item.Remote, item.Local)) continue;
                bool moved = false;
                std::unique_ptr<TDownloadFinish> finish;
                item.Code = Attempt([&] { moved = C.DownloadFile(item.Remote, item.Local, mode, &finish); });
                if (item.Code == 0 && !moved) item.Code = kFtpsCriteriaNotMet;
                if (item.Code != 0) item.Text = Text;
                // Without a finish object nothing is left to commit, and the item waits in the
                // queue only for its turn to be reported.
                if (item.Code == 0 && finish) item.Job = Finishers().Submit(std::move(finish));
                inFlight.push_back(std::move(item));
            }
            while (!inFlight.empty()) settle(false);
        } catch (...) {
            while (!inFlight.empty()) settle(true);
            throw;
        }
        // "On completion" means per folder: the sources go once this folder's files are settled,
        // not at the end of the whole recursion. Files that failed or were left out are not in the
        // list.
        for (const QString& remote : done) RemoteDelete(remote);
    }

    TFinishers& Finishers()
    {
        if (!FFinishers) FFinishers = std::make_unique<TFinishers>(kFinisherThreads);
        return *FFinishers;
    }

    std::unique_ptr<TFinishers> FFinishers;

    void Upload(const QString& localPath, const QString& localMask, const QString& remotePath, TSBFileTransferMode mode,
                TSBFileCopyMode copyMode, TSBCaseConversion conv, bool recursive)
    {
        // Raised outside Attempt, so a missing source folder ends the call whatever the policy.
        const QDir root(localPath);
        if (!root.exists()) throw EElFTPSError(QStringLiteral("The folder does not exist: ") + localPath);
        // Local names are matched without regard to case, as the masks of
        // the folder source are.
        const QStringList masks = localMask.isEmpty() ? QStringList{QStringLiteral("*")} : localMask.split(QLatin1Char('|'));
        QStringList dirs, files;
        QDirIterator it(localPath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (it.hasNext()) {
            it.next();
            const QFileInfo fi = it.fileInfo();
            const QString rel = root.relativeFilePath(fi.filePath());
            // A link to a folder is neither entered in dirs nor taken as a file, whereas a link to
            // a file passes isFile and is uploaded. The trailing slash on folder names makes the
            // prefix tests below stop at a level: "a/" covers "a/x" but not "ab/x".
            if (fi.isDir() && !fi.isSymLink()) {
                if (recursive) dirs << rel + QLatin1Char('/');
            } else if (fi.isFile() && std::any_of(masks.begin(), masks.end(), [&](const QString& m) {
                           return FtpMaskMatches(m, fi.fileName(), false);
                       })) {
                files << rel;
            }
        }
        // Sorting puts a parent before its subfolders, "a/" before "a/b/", so folders are created
        // from the top down and a skipped parent is known before its children come up.
        dirs.sort();
        files.sort();
        if (!C.CopyEmptyDirs) {
            // Keeps only folders with a matched file somewhere below: with the file "a/b/x", "a/"
            // and "a/b/" stay and an empty "c/" goes.
            dirs.erase(std::remove_if(dirs.begin(), dirs.end(),
                                      [&](const QString& d) {
                                          return std::none_of(files.begin(), files.end(),
                                                              [&](const QString& f) { return f.startsWith(d); });
                                      }),
                       dirs.end());
        }
        if (!remotePath.isEmpty() && (!files.isEmpty() || !dirs.isEmpty()) && !C.DirectoryExists(remotePath) &&
            !MakeRemoteDir(remotePath))
            return;
        QStringList skipped;
        auto underSkipped = [&](const QString& rel) {
            return std::any_of(skipped.begin(), skipped.end(), [&](const QString& s) { return rel.startsWith(s); });
        };
        for (const QString& d : dirs) {
            if (underSkipped(d)) continue;
            const QString remote = Joined(remotePath, Converted(d.chopped(1), conv));
            if (!C.DirectoryExists(remote) && !MakeRemoteDir(remote)) skipped << d;
        }
        QStringList done;
        for (const QString& rel : files) {
            if (underSkipped(rel)) continue;
            const QString remote = Joined(remotePath, Converted(rel, conv));
            const QString local = root.filePath(rel);
            if (!Announce(TSBFtpFileOperation::ffoUploadFile, remote, local)) continue;
            bool moved = false;
            int code = Attempt([&] { moved = C.UploadFile(local, remote, mode); });
            // A file the mode left out never reached the server: its source stays.
            if (code == 0 && !moved) code = kFtpsCriteriaNotMet;
            // The source goes before the result is reported. If that delete fails under a policy
            // that goes on, the file still reports 0, since its upload succeeded, and the error
            // comes up in RaiseAtEnd.
            if (code == 0 && copyMode == TSBFileCopyMode::fcmCopyAndDeleteImmediate) LocalDelete(local);
            if (code == 0 && copyMode == TSBFileCopyMode::fcmCopyAndDeleteOnCompletion) done << local;
            Report(TSBFtpFileOperation::ffoUploadFile, remote, local, code, code ? Text : QString());
        }
        for (const QString& local : done) LocalDelete(local);
    }

    // Subfolders are emptied and removed first, then this folder's matching files are deleted; the
    // folder named by the caller itself stays.
    void Remove(const QString& path, const TNameFilter& filter, bool recursive)
    {
        if (path.isEmpty()) return;
        TElFTPFileInfoList listing;
        C.ListDirectory(path, listing, QStringLiteral("*"), true, true, true);
        QStringList names;
        for (const TElFTPFileInfo& e : listing) {
            if (e.Name == QLatin1String(".") || e.Name == QLatin1String("..") || e.Name == QLatin1String("/")) continue;
            if (e.FileType == TSBFileEntryType::fetDirectory) {
                if (recursive) {
                    const QString sub = Joined(path, e.Name);
                    Remove(sub, filter, recursive);
                    C.RemoveDir(sub);
                }
            } else if (filter.Matches(e)) {
                names << e.Name;
            }
        }
        for (const QString& name : names) RemoteDelete(Joined(path, name));
    }
};

}  // namespace

void TElSimpleFTPSClient::DownloadFiles(const QString& remotePath, const QString& remoteMask, const QString& localPath,
                                        TSBFileTransferMode mode, TSBFileCopyMode copyMode, bool caseSensitive,
                                        TSBCaseConversion caseConversion, bool recursive)
{
    // Built before anything is asked of the server, so an unreadable mask raises without a file
    // being touched.
    const TNameFilter filter(remoteMask, caseSensitive, false);
    TMultiOp op(*this);
    try {
        // A transfer cancelled with kFtpsCancelled is an EElFTPSError and reaches the caller,
        // unlike a Cancel answer from an event, which ends quietly below.
        op.Download(remotePath, filter, localPath, mode, copyMode, caseConversion, recursive);
    } catch (const TCancelled&) {
        return;
    }
    op.RaiseAtEnd();
}

void TElSimpleFTPSClient::UploadFiles(const QString& localPath, const QString& localMask, const QString& remotePath,
                                      TSBFileTransferMode mode, TSBFileCopyMode copyMode, bool /*caseSensitive*/,
                                      TSBCaseConversion caseConversion, bool recursive)
{
    TMultiOp op(*this);
    try {
        op.Upload(localPath, localMask, remotePath, mode, copyMode, caseConversion, recursive);
    } catch (const TCancelled&) {
        return;
    }
    op.RaiseAtEnd();
}

void TElSimpleFTPSClient::RemoveFiles(const QString& path, const QString& mask, bool caseSensitive, bool recursive)
{
    const TNameFilter filter(mask, caseSensitive, false);
    TMultiOp op(*this);
    try {
        op.Remove(path, filter, recursive);
    } catch (const TCancelled&) {
        return;
    }
    op.RaiseAtEnd();
}

// A failed delete is raised at the end as for the other operations: a
// caller must not take a list of names as gone when one stayed.
void TElSimpleFTPSClient::RemoveFiles(const QStringList& names)
{
    TMultiOp op(*this);
    try {
        for (const QString& name : names) op.RemoteDelete(name);
    } catch (const TCancelled&) {
        return;
    }
    op.RaiseAtEnd();
}
