/*
 * Moves a file by renaming it, and falls back to a verified copy when source and target lie on
 * different file systems. NativeMoveFile tries the rename first; only EXDEV leads on to
 * CopyFileIntoPlace, which fills a temporary file beside the target, flushes it and renames it
 * into place. The two checksums are compared after that, and the source is removed last, so a
 * failure on the way leaves the source where it was. RenameNoReplace serves both paths when an
 * existing target must stay. FileCreationTime is a separate query for a file's age.
 */
#include "DestFoldersMove.h"
#include "FileModes.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DestFoldersCopy.h"
#include "DestFoldersTemp.h"
#include "FileNameBytes.h"
#include "GlobalChecksums.h"

namespace {

QByteArray Native(const QString& path)
{
    return NameToBytes(path);
}

// Calls the kernel directly, so no C library wrapper is needed. Without the call number it answers
// ENOSYS, which sends RenameNoReplace to its fallbacks.
int Renameat2(const char* from, const char* to, unsigned flags)
{
#ifdef SYS_renameat2
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, flags));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// errno of flushing the folder of path, 0 when it is on the disk.
int SyncFolderOf(const QByteArray& path)
{
    // The folder is cut from the path: "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
    const int slash = path.lastIndexOf('/');
    const QByteArray dir = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    TUniqueFd fd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) return errno;
    return 0;
}

}  // namespace

int RenameNoReplace(const QString& source, const QString& target)
{
    const QByteArray from = Native(source), to = Native(target);
    if (Renameat2(from.constData(), to.constData(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    // Only these three codes say that the flag is not supported. Any other, such as EEXIST or
    // EXDEV, is the real answer and goes to the caller.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    // The file system cannot rename without replacing: a hard link fails on
    // an existing name just the same.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    const int linkErr = errno;
    // EEXIST is the refusal wanted, and a rename could not get past EXDEV or ENOENT either. Other
    // codes, such as EPERM, only mean that links are not possible here.
    if (linkErr == EEXIST || linkErr == EXDEV || linkErr == ENOENT) return linkErr;
    // Neither is offered (some network and FAT file systems): test, then
    // rename; a name that appears in between can still be replaced there.
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link also counts as an existing target.
    if (::lstat(to.constData(), &st) == 0) return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// On failure before the rename, kept is left untouched; once the copy is in place it is set, even
// if flushing the folder then fails. NativeMoveFile relies on this to tell the two cases apart.
int CopyFileIntoPlace(const QString& source, const QString& target, bool replaceExisting, QString& errorText,
                      int sourceFd, std::shared_ptr<TUniqueFd>* kept)
{
    const QByteArray from = Native(source), to = Native(target);
    TUniqueFd own;
    if (sourceFd < 0) own.Reset(::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    const int inFd = sourceFd >= 0 ? sourceFd : own.Get();
    // A descriptor passed in may have been read already, and CopyFileData starts at the current
    // offset, so it is rewound. It stays the caller's to close; own holds only one opened here.
    if (inFd < 0 || (sourceFd >= 0 && ::lseek(inFd, 0, SEEK_SET) != 0)) {
        const int err = errno;
        errorText = QStringLiteral("open ") + source + QStringLiteral(": ") + SysErrorText(err);
        return err;
    }
    struct TIn {
        int Fd;
        int Get() const { return Fd; }
    } in{inFd};
    struct stat st;
    // Asking the descriptor, not the path, describes the very file that is read, even if the name
    // is replaced meanwhile.
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errorText = source + QStringLiteral(": not a regular file");
        return EINVAL;
    }
    // An early refusal that saves copying the data for nothing. RenameNoReplace below still
    // decides, as the target may appear during the copy.
    if (!replaceExisting) {
        struct stat tst;
        if (::lstat(to.constData(), &tst) == 0) {
            errorText = target + QStringLiteral(" exists");
            return EEXIST;
        }
    }
    // A hidden temporary name in the target folder: a killed copy never
    // leaves a partial file under the final name, and its leftover names
    // its writer, so a later copy into the folder can remove it.
    const int slash = to.lastIndexOf('/');
    RemoveStaleTempFilesOnce(to.left(slash + 1));
    QByteArray tmpl;
    auto shared = std::make_shared<TUniqueFd>();
    TUniqueFd& out = *shared;
    // O_EXCL refuses a name already in use, and then another is tried, up to 100 times; any other
    // error ends the loop at once. Mode 0600 keeps the data private until the source's mode is
    // set.
    for (int tries = 0; tries < 100; ++tries) {
        tmpl = HiddenTempName(to);
        out.Reset(::open(tmpl.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
        if (out.Get() >= 0 || errno != EEXIST) break;
    }
    if (out.Get() < 0) {
        const int err = errno;
        errorText = QStringLiteral("create temporary file in ") + NameFromBytes(to.left(slash + 1)) +
                    QStringLiteral(": ") + SysErrorText(err);
        return err;
    }
    // The code is passed by value, so closing and unlinking cannot change the errno that is
    // returned.
    auto fail = [&](int err) {
        out.Reset();
        ::unlink(tmpl.constData());
        return err;
    };
    // The size is the one fstat gave: bytes appended later are not copied, and a source that
    // shrinks ends in ENODATA. The output is new and the source at its start, as a whole-file
    // reflink requires.
    const TCopyDataResult data =
        CopyFileData(in.Get(), out.Get(), st.st_size, TCopyControl(), true, st.st_dev);
    if (data.Error) {
        errorText = data.Error == ENODATA ? QStringLiteral("source file became shorter while it was copied")
                                          : SysErrorText(data.Error);
        return fail(EIO);
    }
    if (::fchown(out.Get(), st.st_uid, st.st_gid) != 0) {
        // Keeping the owner needs privileges; the copy then belongs to us.
    }
    // After the owner: a chown clears set-id bits, and they stay off a copy
    // that is not the owner's.
    struct stat made;
    ::fchmod(out.Get(), ::fstat(out.Get(), &made) == 0 ? CarriedMode(st, made) : (st.st_mode & 0777));
    // Set after the data is written, since writing would move the modification time again.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.Get(), times);
    // The data must be on the disk before the rename, or a crash could leave the final name with
    // incomplete contents.
    if (::fdatasync(out.Get()) != 0) {
        const int err = errno;
        errorText = QStringLiteral("flush ") + target + QStringLiteral(": ") + SysErrorText(err);
        return fail(err);
    }
    // Release gives up ownership first, so the descriptor is not closed a second time. With kept
    // it stays open for the caller.
    if (!kept && ::close(out.Release()) != 0) {
        const int err = errno;
        errorText = QStringLiteral("close ") + target + QStringLiteral(": ") + SysErrorText(err);
        ::unlink(tmpl.constData());
        return err;
    }
    const QString tmpName = NameFromBytes(tmpl);
    const int err = replaceExisting ? (::rename(tmpl.constData(), to.constData()) == 0 ? 0 : errno)
                                    : RenameNoReplace(tmpName, target);
    if (err != 0) {
        ::unlink(tmpl.constData());
        errorText = err == EEXIST
                        ? target + QStringLiteral(" exists")
                        : QStringLiteral("rename into ") + target + QStringLiteral(": ") + SysErrorText(err);
        return err;
    }
    // Handed over before the folder is flushed, so that an error from here on still shows the
    // caller that the copy is in place.
    if (kept) *kept = shared;
    // The new entry must be on the disk before anyone removes the source.
    if (const int syncErr = SyncFolderOf(to)) {
        errorText = QStringLiteral("sync folder of ") + target + QStringLiteral(": ") + SysErrorText(syncErr);
        return syncErr;
    }
    return 0;
}

TNativeMoveResult NativeMoveFile(const QString& source, const QString& target,
                                 const TNativeMoveOptions& options, QString& errorText)
{
    errorText.clear();
    const QByteArray from = Native(source), to = Native(target);
    int err = 0;
    // The rename starts from the open folder and SourceName; the source path then serves for
    // messages and the cross-device steps.
    if (options.SourceFolderFd >= 0) {
        // Relative to the folder that was scanned: a folder swapped for a
        // link meanwhile is not followed.
        const unsigned flags = options.ReplaceExisting ? 0u : unsigned(RENAME_NOREPLACE);
#ifdef SYS_renameat2
        err = ::syscall(SYS_renameat2, options.SourceFolderFd, options.SourceName.constData(), AT_FDCWD,
                        to.constData(), flags) == 0
                  ? 0
                  : errno;
#else
        err = ENOSYS;
#endif
        if ((err == EINVAL || err == ENOSYS) && options.ReplaceExisting)
            err = ::renameat(options.SourceFolderFd, options.SourceName.constData(), AT_FDCWD, to.constData()) == 0
                      ? 0
                      : errno;
        else if (err == EINVAL || err == ENOSYS) {
            // Without kernel support for the flag, the target is tested first and then renamed
            // over, so a name appearing in between can be replaced.
            struct stat tst;
            err = ::lstat(to.constData(), &tst) == 0 ? EEXIST
                  : ::renameat(options.SourceFolderFd, options.SourceName.constData(), AT_FDCWD, to.constData()) == 0
                      ? 0
                      : errno;
        }
    } else if (options.ReplaceExisting) {
        err = ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    } else {
        err = RenameNoReplace(source, target);
    }
    if (err == 0) return TNativeMoveResult::Moved;
    if (err == EEXIST) {
        errorText = target + QStringLiteral(" exists");
        return TNativeMoveResult::TargetExists;
    }
    // Only EXDEV is worth a copy; after any other error the source is still in place.
    if (err != EXDEV) {
        errorText = QStringLiteral("rename ") + source + QStringLiteral(" to ") + target +
                    QStringLiteral(": ") + SysErrorText(err);
        return TNativeMoveResult::Failed;
    }

    // Another file system: copy, verify, then remove the source.
    std::shared_ptr<TUniqueFd> copy;
    err = CopyFileIntoPlace(source, target, options.ReplaceExisting, errorText, options.SourceFd, &copy);
    if (err == EEXIST) return TNativeMoveResult::TargetExists;
    // An error without a descriptor means the target was never put in place. With one, only the
    // folder flush failed, and the source is kept.
    if (err != 0 && !copy) return TNativeMoveResult::Failed;
    if (options.Kept) *options.Kept = copy;
    if (err != 0) return TNativeMoveResult::SourceNotRemoved;  // in place, its folder not known to be on the disk
    bool srcError = true, dstError = true;
    QString name;
    // The source is checked through its open descriptor where there is one.
    const QString sourceRead = options.SourceFd >= 0 && ::access("/proc/self/fd", X_OK) == 0
                                   ? QStringLiteral("/proc/self/fd/") + QString::number(options.SourceFd)
                                   : source;
    // The target is read back under its final name. A checksum that cannot be had on either side
    // counts as a mismatch.
    const QString srcCrc = GetCrcFromFile(false, sourceRead, options.VerifyAlgorithm, srcError, name);
    const QString dstCrc = GetCrcFromFile(false, target, options.VerifyAlgorithm, dstError, name);
    if (srcError || dstError || srcCrc != dstCrc) {
        ::unlink(to.constData());
        errorText =
            name + QStringLiteral(" Checksum Error between ") + source + QStringLiteral(" and ") + target;
        // The file has just been unlinked, so the caller must not go on holding its descriptor.
        if (options.Kept) options.Kept->reset();
        return TNativeMoveResult::VerifyFailed;
    }
    // Reached only after the checksums agree, so the caller may treat Copied as verified in both
    // modes.
    if (options.LeaveSource) return TNativeMoveResult::Copied;
    if (::unlink(from.constData()) != 0) {
        errorText = QStringLiteral("delete ") + source + QStringLiteral(": ") + SysErrorText(errno);
        return TNativeMoveResult::SourceNotRemoved;
    }
    // The result is not needed: the copy is already flushed, and a crash now could at worst bring
    // the source's name back.
    SyncFolderOf(from);
    return TNativeMoveResult::Copied;
}

bool FileCreationTime(const QString& fileName, QDateTime& time, bool* isBirthTime)
{
    struct statx stx;
    std::memset(&stx, 0, sizeof stx);
    if (::statx(AT_FDCWD, Native(fileName).constData(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME,
                &stx) != 0)
        return false;
    // statx can succeed without a birth time, so the returned mask, not the return value, tells
    // whether that field is filled.
    const bool birth = (stx.stx_mask & STATX_BTIME) != 0;
    const auto& ts = birth ? stx.stx_btime : stx.stx_mtime;
    // Nanoseconds are cut to milliseconds: 10 s and 250,999,999 ns give 10250.
    time = QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    if (isBirthTime) *isBirthTime = birth;
    return true;
}
