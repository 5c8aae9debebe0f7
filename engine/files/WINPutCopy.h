#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

#include <sys/types.h>

#include "DestFoldersCopy.h"
#include "UniqueFd.h"

// The folder destination's file copy: a reflink (FICLONE) where the file
// system offers it, else copy_file_range, else a large-buffer read/write
// loop. The copy is written under a temporary name in the target folder and
// takes its final name with one rename when it is complete, flushed (when
// asked) and verified, so a killed process never leaves a partial file under
// the final name. Every failed write, flush or close removes the temporary
// file and fails the copy. The hidden temporary name names its writer
// (DestFoldersTemp.h): before writing into a folder, leftovers of writers
// that are gone are removed there. Paths are handled as bytes
// (FileNameBytes.h), so names that are not UTF-8 are kept.

struct TPlaceJob {
    QString Source;
    // An open source (read from its start; not closed here): used in place
    // of opening Source, which then only names it.
    int SourceFd = -1;
    QString Target;  // the final name
    // Temporary name, made with O_EXCL; when a file of that name is there
    // already (another writer's, or anyone's) a hidden unique name is taken
    // instead. Empty: the hidden unique name. It is listed and recorded
    // for TempRecordRule (TempNames.h) until it is renamed or removed.
    QString TempName;
    int TempRecordRule = 0;
    // A unique-name mode: when Target exists at the final step the copy
    // takes the name NextTarget gives (empty: give up with EEXIST), so no
    // empty placeholder of the final name is ever seen.
    std::function<QString()> NextTarget;
    // Keep the copy's descriptor open in the result (its flush comes later).
    bool KeepOpen = false;
    // With KeepOpen: the complete copy is left unnamed or under its
    // temporary name; Name in the result gives it its final name once its
    // data is on the disk, so no final name ever holds less than the file.
    bool DeferName = false;
    // Replace an existing Target on the final rename (else RENAME_NOREPLACE).
    bool Replace = false;
    // The caller saw no file of the final name: the copy may be written as
    // an unnamed file (O_TMPFILE) that gets its name with one link when it
    // is complete (a file that appears meanwhile is handled as above).
    bool TargetMissing = false;
    // Times for the copy; invalid: the source's own. ResetTimes: now.
    QDateTime MTime, ATime;
    bool ResetTimes = false;
    // fdatasync before the rename (a moved source is deleted afterwards).
    bool Flush = false;
    // Give the copy the source's owner, mode and ACL before it appears.
    bool CopyPermissions = false;
    // The source is a file of ours (a download): the copy is created as any
    // new file in the target folder is (mode 0666 under the creation mask
    // or the folder's default ACL), not with the source's private mode.
    bool NewFileMode = false;
    TCopyControl Control;
    // Called with the complete temporary file before the rename; false
    // fails the copy (the temporary file is removed).
    std::function<bool(const QString& tempName)> Verify;
    // Called once when the temporary file cannot be created because its
    // folder is gone (a folder known to exist was removed behind our back);
    // true: the folder is back and the create is tried again.
    std::function<bool()> RemakeFolder;
};

struct TPlaceResult {
    int Error = 0;                 // 0 or an errno value (EEXIST: Target exists and may not be replaced)
    QString ErrorText;             // what failed
    QString PermissionText;        // non-fatal note of the permission copy
    bool Stopped = false;          // ended by Terminated
    bool TempLeft = false;         // the temporary file could not be removed
    QStringList RemovedLeftovers;  // temporary files of gone writers removed from the target folder
    QString FinalTarget;           // the name the copy took
    QString TempUsed;              // the temporary name written (empty: unnamed)
    std::shared_ptr<TUniqueFd> Kept;  // with KeepOpen: the copy, still open
    // With DeferName: names the copy (finalName gets the name taken) or
    // answers an errno value with errorText; the temporary file is removed
    // on failure. Drop: removes the temporary file of a copy never named.
    std::function<int(QString& finalName, QString& errorText)> Name;
    std::function<void()> Drop;
};

// How many times the data of a copy was written (each file once, unless a
// fallback had to copy it again); for tests.
quint64 PlaceCopyDataRuns();
// Where unnamed copies are named from (default "/proc/self/fd/"); tests
// point it elsewhere to see a system without /proc, and reset it.
void SetProcFdFolderForTests(const QByteArray& folder);

// Copies Source to Target as described above.
TPlaceResult PlaceFileCopy(const TPlaceJob& job);

// Appends Source to Target (created when missing) in append mode. When
// Target does not end with a line break, one is written first. On failure
// the file is cut back to its old length. verifyTail gets Target's length
// before the append; false fails (and cuts back).
// sourceFd (>= 0): the open source, read from its start. kept: gets the
// target's descriptor, still open, instead of closing it.
// newFileMode: a missing Target is created as TPlaceJob::NewFileMode says.
TPlaceResult AppendFileCopy(const QString& source, const QString& target, bool flush,
                            const std::function<bool(qint64 oldSize)>& verifyTail, int sourceFd = -1,
                            std::shared_ptr<TUniqueFd>* kept = nullptr, bool newFileMode = false);

// Whether two paths name the same file (device and inode, after links).
// False when either cannot be reached.
bool SameFile(const QString& a, const QString& b);

// Folders made or found during delivery, so a run of files into one folder
// looks for it once rather than once per file. A stale entry costs one
// failed create, after which the folder is forgotten and made again
// (TPlaceJob::RemakeFolder). Bounded; safe for concurrent use.
class TKnownFolders {
public:
    // ForceFolder unless folder was made or found before; whether it exists.
    bool Ensure(const QString& folder);
    void Forget(const QString& folder);
    // Forgets folder, then makes it again.
    bool Remake(const QString& folder);

private:
    std::mutex FLock;
    QSet<QString> FFolders;
};

// Folders whose entries changed and must reach the disk before a moved
// source is deleted: each is flushed once, however many files it received.
class TSyncFolders {
public:
    void Add(const QString& fileName);  // the folder of fileName
    bool IsEmpty() const { return FFolders.isEmpty(); }
    // fsync of every recorded folder; false (errorText) when one failed. Empties the set.
    bool SyncAll(QString& errorText);

private:
    QSet<QString> FFolders;
};
