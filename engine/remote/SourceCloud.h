#pragma once

#include "GlobalPaths.h"

// Per-file steps that the object-store sources (S3, Drive) share, on top of
// SourceRemote: which remote names may become local paths, a local copy
// that never replaces one still awaiting delivery, a fetch that succeeds
// only with the whole object, and the journal of moves whose remote objects
// go only once their copies are delivered.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

class TDmRule;

// Why a remote name cannot be one local name: empty, "." or "..", or it
// holds "/", "\", NUL or another control character. Empty text: usable.
QString CloudNameRefusal(const QString& name);
// The same for a "/"-separated key: every segment must pass; a single
// trailing "/" (a folder object) is allowed.
QString CloudKeyRefusal(const QString& key);

// The folder to file one download in: downloadFolder itself, or, when
// downloadFolder + subPath + name is taken (a copy awaiting delivery, say
// the same key of another bucket), the first of downloadFolder less its
// "/" + "~2/", "~3/" ... where it is free. The sub-path and the name stay
// what they are, so the destinations see the same names. Empty when none
// of the first 1000 is free.
QString CloudFreeBaseFolder(const QString& downloadFolder, const QString& subPath, const QString& name,
                            const std::function<bool(const QString& local)>& taken = nullptr);

// Whether an ETag is a plain MD5 of the content (32 hex digits, quoted or
// not; multipart and encrypted objects have others): its digits, or empty.
QByteArray CloudPlainMd5(const QString& etag);

// Fetches into local through local + ".tmpdwnld" (made O_EXCL, O_NOFOLLOW,
// 0600): transfer gets a writer for the content and reports success. The
// copy counts only when it has exactly expectedSize bytes (when >= 0), its
// MD5 equals expectedMd5 (hex, when not empty), it is flushed (unless Flush
// is off: DownloadBoot.h) and it took the final name, which must be free
// (link(), never a replace). False with the reason; the partial file is gone
// then (unless only the rename failed: renameFailed set). The MD5 of a large
// copy is made beside the transfer (TDriveSink).
struct TCloudFetch {
    using TWriter = std::function<bool(const char* data, size_t size)>;
    std::function<bool(const TWriter& write, QString& error)> Transfer;
    // Optional, in place of Transfer: writes the content at its offsets of
    // fd itself, telling how far the file is whole from its start (in
    // order), and the bytes it wrote. 1: done; 0: failed; -1: not served
    // this way (the file is emptied and Transfer runs).
    using TPublished = std::function<void(qint64 upto)>;
    std::function<int(int fd, const TPublished& published, qint64& written, QString& error)> Ranged;
    // Optional, once the copy is whole and flushed: may replace the partial
    // file by another (flushed) one; false fails the fetch.
    std::function<bool(const QString& partial, QString& error)> Finish;
    qint64 ExpectedSize = -1;
    QByteArray ExpectedMd5;
    bool Flush = true;
    qint64 Got = 0;
    bool RenameFailed = false;
    bool Run(const QString& local, QString& error);
};

// A move fetched and registered whose remote object goes once its copy is
// delivered. Remote names the object in the kind's own terms (S3: bucket
// "/" key; Drive: the file id), ETag and Size as listed when fetched.
struct TCloudPendingRemoval {
    QString Local, Remote, ETag;
    qint64 Size = 0;
    QDateTime MTimeUTC;
};

// The journal of those moves, one line each in a file beside the download
// folder: after a restart the copies left in the download folder are
// delivered again and their remote objects then go, instead of being
// fetched a second time. Lines are flushed before the copy can be
// delivered.
class TCloudMoveJournal {
public:
    explicit TCloudMoveJournal(const QString& path = QString()) : FPath(path) {}
    void SetPath(const QString& path) { FPath = path; }
    const QString& Path() const { return FPath; }
    // A line for an entry; flushed unless flush is off.
    void Append(const TCloudPendingRemoval& p, bool flush = true) const;
    void Rewrite(const std::vector<TCloudPendingRemoval>& pending) const;
    // Adds the journal's entries whose local copy is still there and that
    // are not in pending yet.
    void Restore(std::vector<TCloudPendingRemoval>& pending) const;

private:
    QString FPath;
};

// The file filter's steps for one remote file, in their order (masks,
// contents, dates, sizes, name expressions, file memory), each step's line
// through log. A file the memory knows is left out, and with the memory's
// DelFilesInDb removed remotely by removeRemote.
class TFileFilter;
using TCloudLog = std::function<void(int level, const QString& text)>;
bool CloudPassesFileFilter(TDmRule& rule, TFileFilter* ff, const QString& prefix, const QString& subPath,
                           const QString& name, qint64 size, const QDateTime& mtimeUtc, const TCloudLog& log,
                           const std::function<void()>& removeRemote);

// Whether the local copy of a pending move is gone (delivered and removed
// by the destinations) while nothing in the rule's source files names it:
// then its remote object may go.
bool CloudCopyDelivered(TDmRule& rule, const QString& local);
