/*
 * Copies files so that the target name shows either the whole copy or what was there before, and
 * also appends one file to another. PlaceFileCopy opens the source, picks an unnamed file or a
 * named temporary file as output, lets WriteCopy fill it, and only then gives it the final name.
 * Errors travel in a TPlaceResult as an errno value plus text. AppendFileCopy works on the target
 * itself and cuts it back to its old size when a step fails. The two folder classes remember which
 * folders are known to exist and which still need a sync.
 */
#include "WINPutCopy.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DestFoldersMove.h"
#include "DestFoldersTemp.h"
#include "FileNameBytes.h"
#include "GlobalPaths.h"
#include "Permissions.h"

namespace {

// Milliseconds before 1970 are negative and C++ division rounds toward zero, so the remainder can
// be negative, which a timespec must not hold. For -1500 ms the division gives -1 s and -500000000
// ns; the correction turns that into -2 s and +500000000 ns, the same moment.
struct timespec ToTimespec(const QDateTime& t)
{
    const qint64 ms = t.toMSecsSinceEpoch();
    struct timespec ts;
    ts.tv_sec = time_t(ms / 1000);
    ts.tv_nsec = long(ms % 1000) * 1000000;
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        --ts.tv_sec;
    }
    return ts;
}

QString ErrorOf(const char* what, const QString& name, int err)
{
    return QString::fromLatin1(what) + name + QStringLiteral(": ") + SysErrorText(err);
}

// The data, times, permissions and flush of the copy of in on out (named
// name in errors); false (res) on failure.
bool WriteCopy(const TPlaceJob& job, int in, int out, const struct stat& st, const QString& name,
               TPlaceResult& res)
{
    // The order matters: data goes first because writing changes the last-write time, then times,
    // then permissions, and the flush comes last. A stop is reported as EINTR with Stopped set, so
    // a caller can tell it from a real write error.
    const TCopyDataResult data = CopyFileData(in, out, st.st_size, job.Control, true, st.st_dev);
    if (data.Stopped) {
        res.Stopped = true;
        res.Error = EINTR;
        res.ErrorText = QStringLiteral("stopped");
        return false;
    }
    // ENODATA means that fewer bytes came than st_size promised. It becomes EIO with a text that
    // names the source, since the output is not at fault.
    if (data.Error == ENODATA) {
        res.Error = EIO;
        res.ErrorText = job.Source + QStringLiteral(" became shorter while it was copied");
        return false;
    }
    if (data.Error) {
        res.Error = data.Error;
        res.ErrorText = ErrorOf("write ", name, data.Error);
        return false;
    }
    // Creation times cannot be set here; the last-write time is set explicitly.
    struct timespec times[2];
    // With UTIME_NOW the kernel takes its own clock and ignores tv_sec. Otherwise a valid time in
    // the job wins, and a missing one falls back to that of the source, separately for access and
    // last write.
    if (job.ResetTimes) {
        times[0].tv_nsec = times[1].tv_nsec = UTIME_NOW;
        times[0].tv_sec = times[1].tv_sec = 0;
    } else {
        times[0] = job.ATime.isValid() ? ToTimespec(job.ATime) : st.st_atim;
        times[1] = job.MTime.isValid() ? ToTimespec(job.MTime) : st.st_mtim;
    }
    ::futimens(out, times);
    if (job.CopyPermissions) {
        // Trouble with permissions does not fail the copy; it is only handed on as PermissionText,
        // and the flush still follows.
        QString text;
        if (!CopyFdPermissions(in, out, job.Target, text) || !text.isEmpty()) res.PermissionText = text;
    }
    if (job.Flush && ::fdatasync(out) != 0) {
        res.Error = errno;
        res.ErrorText = ErrorOf("flush ", name, res.Error);
        return false;
    }
    return true;
}

// Done and Failed are final, with res filled in for the caller to return. NotUsed means nothing
// was placed and the caller should go on with a named temporary file.
enum class TUnnamed { Done, Failed, NotUsed };

// The copy as an unnamed file in the target folder, linked to its final
// name when complete: one change of the folder instead of a create and a
// rename, and nothing is left behind by a process that dies meanwhile.
TUnnamed PlaceUnnamedCopy(const TPlaceJob& job, int in, const struct stat& st, const QByteArray& to,
                          const std::function<bool()>& remakeFolder, TPlaceResult& res)
{
    const int slash = to.lastIndexOf('/');
    if (slash < 0) return TUnnamed::NotUsed;
    // For "/out/a.txt" the folder is "/out"; for "/a.txt" the slash is at 0, and left(0) would be
    // empty, so the root is named explicitly.
    const QByteArray folder = slash == 0 ? QByteArray("/") : to.left(slash);
    TUniqueFd out;
    // O_TMPFILE takes the folder, not a file name. O_EXCL is left out on purpose: with it the file
    // could never be linked to a name. The loop runs at most twice, as remakeFolder agrees only
    // once.
    do {
        out.Reset(::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, st.st_mode & 0777));
    } while (out.Get() < 0 && remakeFolder());
    if (out.Get() < 0) {
        // File systems without unnamed files take the named temporary file.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)
            return TUnnamed::NotUsed;
        res.Error = errno;
        res.ErrorText = ErrorOf("create in ", NameFromBytes(folder), res.Error);
        return TUnnamed::Failed;
    }
    if (!WriteCopy(job, in, out.Get(), st, job.Target, res)) return TUnnamed::Failed;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(out.Get());
    // The entry below /proc/self/fd is a symbolic link to the open file; AT_SYMLINK_FOLLOW makes
    // linkat name the file itself and not that link. linkat never overwrites, so a target that
    // appeared in the meantime shows up as EEXIST.
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) != 0) {
        const int err = errno;
        if (err != EEXIST) {
            // Without /proc the unnamed file cannot be named: copy again the usual way.
            if (::lseek(in, 0, SEEK_SET) == 0) return TUnnamed::NotUsed;
            res.Error = err;
            res.ErrorText = ErrorOf("link to ", job.Target, err);
            return TUnnamed::Failed;
        }
        if (!job.Replace) {
            res.Error = EEXIST;
            res.ErrorText = job.Target + QStringLiteral(" exists");
            return TUnnamed::Failed;
        }
        // A file of the final name appeared meanwhile: it is replaced in one
        // rename from a hidden name, as a named temporary file would be.
        QByteArray temp;
        int linkErr = EEXIST;
        // Only a clash of hidden names is worth another try; any other error ends the loop at
        // once, and 100 clashes end it with EEXIST.
        for (int tries = 0; tries < 100 && linkErr == EEXIST; ++tries) {
            temp = HiddenTempName(to);
            linkErr = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temp.constData(), AT_SYMLINK_FOLLOW) == 0
                          ? 0
                          : errno;
        }
        if (linkErr != 0) {
            res.Error = linkErr;
            res.ErrorText = ErrorOf("link to ", NameFromBytes(temp), linkErr);
            return TUnnamed::Failed;
        }
        if (::rename(temp.constData(), to.constData()) != 0) {
            res.Error = errno;
            res.ErrorText = ErrorOf("rename to ", job.Target, res.Error);
            // TempLeft tells the caller that a hidden file still lies in the folder. ENOENT counts
            // as removed.
            if (::unlink(temp.constData()) != 0 && errno != ENOENT) res.TempLeft = true;
            return TUnnamed::Failed;
        }
    }
    if (const int err = out.Close()) {
        // Written data may be lost: the name must not stay.
        ::unlink(to.constData());
        res.Error = err;
        res.ErrorText = ErrorOf("close ", job.Target, err);
        return TUnnamed::Failed;
    }
    return TUnnamed::Done;
}

}  // namespace

// With a named temporary file the order is write, close, verify, rename: errors that only show at
// close are seen before the final name changes, and the verifier reads a closed file.
TPlaceResult PlaceFileCopy(const TPlaceJob& job)
{
    TPlaceResult res;
    const QByteArray from = NameToBytes(job.Source), to = NameToBytes(job.Target);
    TUniqueFd in(::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0) {
        res.Error = errno;
        res.ErrorText = ErrorOf("open ", job.Source, res.Error);
        return res;
    }
    // A folder can be opened for reading too, so the type is checked. Asking the descriptor and
    // not the name makes sure that type, size and times belong to the file that is read.
    if (!S_ISREG(st.st_mode)) {
        res.Error = EINVAL;
        res.ErrorText = job.Source + QStringLiteral(": not a regular file");
        return res;
    }
    QByteArray temp;
    TUniqueFd out;
    const mode_t mode = st.st_mode & 0777;
    bool remade = false;
    // One more try after the folder was made again.
    auto remakeFolder = [&]() {
        if (remade || errno != ENOENT || !job.RemakeFolder) return false;
        remade = true;
        return job.RemakeFolder();
    };
    // A name given by the caller may already exist and is then emptied and reused, hence O_TRUNC
    // without O_EXCL. O_NOFOLLOW refuses a symbolic link in its place.
    if (!job.TempName.isEmpty()) {
        temp = NameToBytes(job.TempName);
        do {
            out.Reset(::open(temp.constData(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode));
        } while (out.Get() < 0 && remakeFolder());
    } else {
        QList<QByteArray> removed;
        RemoveStaleTempFilesOnce(to.left(to.lastIndexOf('/') + 1), &removed);
        for (const QByteArray& r : std::as_const(removed)) res.RemovedLeftovers.append(NameFromBytes(r));
        // A verified copy is checked under its temporary name: that needs a name.
        if (job.TargetMissing && !job.Verify) {
            const TUnnamed u = PlaceUnnamedCopy(job, in.Get(), st, to, remakeFolder, res);
            if (u != TUnnamed::NotUsed) return res;
        }
        // EEXIST asks for another name, a missing folder is made again once, and other errors
        // leave the loop with errno still describing the open.
        for (int tries = 0; tries < 100; ++tries) {
            temp = HiddenTempName(to);
            out.Reset(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
            if (out.Get() >= 0) break;
            if (errno == EEXIST) continue;
            if (!remakeFolder()) break;
        }
    }
    if (out.Get() < 0) {
        res.Error = errno;
        res.ErrorText = ErrorOf("create ", NameFromBytes(temp), res.Error);
        return res;
    }
    const QString tempName = NameFromBytes(temp);
    // Closes the output before unlinking it, then returns a copy of res.
    auto fail = [&](int err, const QString& text) {
        out.Reset();
        res.Error = err;
        res.ErrorText = text;
        if (::unlink(temp.constData()) != 0 && errno != ENOENT) res.TempLeft = true;
        return res;
    };

    if (!WriteCopy(job, in.Get(), out.Get(), st, tempName, res)) return fail(res.Error, res.ErrorText);
    if (const int err = out.Close()) {
        ::unlink(temp.constData());
        res.Error = err;
        res.ErrorText = ErrorOf("close ", tempName, err);
        return res;
    }
    if (job.Verify && !job.Verify(tempName)) {
        res.Error = EIO;
        res.ErrorText = QStringLiteral("verification failed");
        if (::unlink(temp.constData()) != 0 && errno != ENOENT) res.TempLeft = true;
        return res;
    }
    // Both ways yield 0 or an error code. A plain rename replaces an existing target in one step;
    // the other one must report EEXIST and leave the target alone.
    const int err = job.Replace ? (::rename(temp.constData(), to.constData()) == 0 ? 0 : errno)
                                : RenameNoReplace(tempName, job.Target);
    if (err != 0) {
        if (::unlink(temp.constData()) != 0 && errno != ENOENT) res.TempLeft = true;
        res.Error = err;
        res.ErrorText =
            err == EEXIST ? job.Target + QStringLiteral(" exists") : ErrorOf("rename to ", job.Target, err);
    }
    return res;
}

TPlaceResult AppendFileCopy(const QString& source, const QString& target, bool flush,
                            const std::function<bool(qint64 oldSize)>& verifyTail)
{
    TPlaceResult res;
    TUniqueFd in(::open(NameToBytes(source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0) {
        res.Error = errno;
        res.ErrorText = ErrorOf("open ", source, res.Error);
        return res;
    }
    // Reading is needed as well as writing, because the last byte is looked at below. O_APPEND
    // puts each write at the current end.
    TUniqueFd out(::open(NameToBytes(target).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY,
                         st.st_mode & 0777));
    struct stat ost;
    if (out.Get() < 0 || ::fstat(out.Get(), &ost) != 0) {
        res.Error = errno;
        res.ErrorText = ErrorOf("open ", target, res.Error);
        return res;
    }
    const qint64 oldSize = ost.st_size;
    // Cuts back to the size before the first write, so an added line break goes away together with
    // the partial data.
    auto fail = [&](int err, const QString& text) {
        if (out.Get() >= 0) ::ftruncate(out.Get(), oldSize);
        res.Error = err;
        res.ErrorText = text;
        return res;
    };
    if (oldSize > 0) {
        char last = 0;
        // Keeps the appended text from joining an unfinished last line. A target of "a\nb" has
        // oldSize 3 and ends in 'b', so a line break becomes byte 3 and the source starts at byte
        // 4. pread leaves the file offset alone.
        if (::pread(out.Get(), &last, 1, oldSize - 1) != 1)
            return fail(errno, ErrorOf("read ", target, errno));
        int err = 0;
        if (last != '\n' && !WriteAll(out.Get(), "\n", 1, err))
            return fail(err, ErrorOf("write ", target, err));
    }
    const TCopyDataResult data = CopyFileData(in.Get(), out.Get(), st.st_size, TCopyControl(), false);
    if (data.Error == ENODATA)
        return fail(EIO, source + QStringLiteral(" became shorter while it was copied"));
    if (data.Error) return fail(data.Error, ErrorOf("write ", target, data.Error));
    if (flush && ::fdatasync(out.Get()) != 0) return fail(errno, ErrorOf("flush ", target, errno));
    if (const int err = out.Close()) {
        // The descriptor is gone: cut back by name.
        ::truncate(NameToBytes(target).constData(), oldSize);
        res.Error = err;
        res.ErrorText = ErrorOf("close ", target, err);
        return res;
    }
    // The verifier gets the size before the added line break, so the tail it checks can begin with
    // that break.
    if (verifyTail && !verifyTail(oldSize)) {
        ::truncate(NameToBytes(target).constData(), oldSize);
        res.Error = EIO;
        res.ErrorText = QStringLiteral("verification failed");
    }
    return res;
}

// Compares device and inode after following symbolic links, so two hard links to one file count as
// the same. If either name cannot be looked up, the answer is false.
bool SameFile(const QString& a, const QString& b)
{
    struct stat sa, sb;
    if (::stat(NameToBytes(a).constData(), &sa) != 0) return false;
    if (::stat(NameToBytes(b).constData(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The lock is not held while the folder is made, so a slow file system does not hold up other
// threads. Two threads may then make the same folder, which does no harm to the set. Failures are
// not remembered.
bool TKnownFolders::Ensure(const QString& folder)
{
    {
        std::lock_guard lock(FLock);
        if (FFolders.contains(folder)) return true;
    }
    if (!ForceFolder(folder)) return false;
    std::lock_guard lock(FLock);
    if (FFolders.size() >= 4096) FFolders.clear();  // bounded; a folder looked for again costs one stat
    FFolders.insert(folder);
    return true;
}

void TKnownFolders::Forget(const QString& folder)
{
    std::lock_guard lock(FLock);
    FFolders.remove(folder);
}

// The name must be forgotten first, or Ensure would answer true from memory without looking at the
// disk.
bool TKnownFolders::Remake(const QString& folder)
{
    Forget(folder);
    return Ensure(folder);
}

void TSyncFolders::Add(const QString& fileName)
{
    // "/a/b.txt" gives "/a", "/b.txt" gives "/" and "b.txt" gives ".". Many files of one folder
    // leave a single entry and so cost one sync.
    const int slash = fileName.lastIndexOf(QLatin1Char('/'));
    FFolders.insert(slash > 0 ? fileName.left(slash)
                              : (slash == 0 ? QStringLiteral("/") : QStringLiteral(".")));
}

// Syncing a file does not make its folder entry durable, so the folders are synced themselves. A
// failure does not end the loop; errorText keeps the last one, and the set is emptied in either
// case.
bool TSyncFolders::SyncAll(QString& errorText)
{
    bool ok = true;
    for (const QString& folder : std::as_const(FFolders)) {
        TUniqueFd fd(::open(NameToBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) {
            ok = false;
            errorText = ErrorOf("sync folder ", folder, errno);
        }
    }
    FFolders.clear();
    return ok;
}
