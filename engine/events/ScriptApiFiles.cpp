// Files and folders: names, attributes, times, copies, moves and deletes.
// Linux meanings: read-only is a file without its owner's write bit, hidden
// is a name that begins with "."; a drive number is 0 for the working
// folder's volume and 3 for the root file system.

#include "DSiWin32.h"
#include "DiskSpace.h"
#include "FileArchiveMark.h"
#include "FileNameBytes.h"
#include "GlobalFiltersTypes.h"
#include "GlobalPaths.h"
#include "PathUtils.h"
#include "ScriptApiFiles.h"
#include "ScriptApiImpl.h"
#include "WINPutCopy.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Packs a time in the machine's local zone into 32 bits: year since 1980 from bit 25, month from
// 21, day from 16, hour from 11, minute from 5, and seconds halved in the low five bits, so odd
// seconds are lost.
qint64 DosDateTime(time_t t)
{
    struct tm lt {};
    if (!localtime_r(&t, &lt)) return -1;
    const int year = lt.tm_year + 1900;
    // Seven bits hold the year, 0 to 127, hence 1980 to 2107; a year outside would wrap into a
    // wrong date.
    if (year < 1980 || year > 2107) return -1;
    // For example 2024-03-05 14:30:10 gives 44, 3, 5, 14, 30 and 5, which pack to 1483043781.
    const quint32 packed = (quint32(year - 1980) << 25) | (quint32(lt.tm_mon + 1) << 21) |
                           (quint32(lt.tm_mday) << 16) | (quint32(lt.tm_hour) << 11) |
                           (quint32(lt.tm_min) << 5) | quint32(lt.tm_sec / 2);
    // Year 2044 is 64 << 25, which sets the sign bit. No packed date equals -1, since a month of
    // at most 12 never fills its four bits.
    return qint64(qint32(packed));  // an Integer: years past 2043 read negative
}

QString ErrnoText(int e)
{
    return QString::fromLocal8Bit(strerror(e));
}

}  // namespace

qint64 ScriptFileAge(const QString& fileName)
{
    QByteArray path;
    struct stat st {};
    // stat follows a symbolic link, so a link reports the age of the file it points to.
    if (!ApiPath(fileName, path) || ::stat(path.constData(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return DosDateTime(st.st_mtime);
}

// Answers -1 on failure, which has every attribute bit set: a caller must compare with -1 before
// it tests single bits.
int ScriptFileGetAttr(const QString& fileName)
{
    QByteArray path;
    struct stat st {};
    if (!ApiPath(fileName, path) || ::stat(path.constData(), &st) != 0) return -1;
    int attrs = 0;
    if (S_ISDIR(st.st_mode)) attrs |= faDirectory;
    if (!(st.st_mode & S_IWUSR)) attrs |= faReadOnly;
    // The trailing delimiter goes first, or "/data/.cache/" would yield an empty name and not
    // count as hidden.
    if (ExtractFileName(ExcludeTrailingPathDelimiter(fileName)).startsWith(QLatin1Char('.'))) attrs |= faHidden;
    struct stat own {};
    // The archive mark is asked for only when the name itself is a regular file; a symbolic link
    // is left out, although the bits above describe its target.
    if (::lstat(path.constData(), &own) == 0 && S_ISREG(own.st_mode) && FileArchiveBitSet(path)) attrs |= faArchive;
    return attrs ? attrs : faNormal;
}

int ScriptFileSetAttr(const QString& fileName, int attributes)
{
    QByteArray path;
    if (!ApiPath(fileName, path)) return ENOENT;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return errno;
    // 07777 keeps the set-id and sticky bits, so chmod hands them back unchanged. With faReadOnly
    // 0664 becomes 0444; clearing it again gives 0644, as only the owner's write bit returns.
    mode_t mode = st.st_mode & 07777;
    // Only the read-only bit has a meaning here; hidden is the name's.
    if (attributes & faReadOnly)
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    else if (!(mode & S_IWUSR))
        mode |= S_IWUSR;
    // Nothing to change counts as success without a chmod, which could fail on a file of another
    // owner.
    if (mode == (st.st_mode & 07777)) return 0;
    return ::chmod(path.constData(), mode) == 0 ? 0 : errno;
}

namespace {
// One pointer per thread, so runs on other threads never record into this one's lists. Null means
// nothing is recorded.
thread_local TScriptWrites* GWrites = nullptr;
}  // namespace

// The recorder is not owned: it must outlive its time here, and the caller puts the returned one
// back when done.
TScriptWrites* SetScriptWritesRecorder(TScriptWrites* recorder)
{
    TScriptWrites* old = GWrites;
    GWrites = recorder;
    return old;
}

// The refusals up front return false and leave why untouched; only a failed placement fills it.
bool ScriptCopyFile(const QString& source, const QString& destination, bool failIfExists, QString* why)
{
    QByteArray src, dst;
    struct stat st {};
    if (!ApiPath(source, src) || !ApiPath(destination, dst) || ::stat(src.constData(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    struct stat old {};
    // lstat also sees a dangling link, so such a name counts as taken.
    const bool exists = ::lstat(dst.constData(), &old) == 0;
    if (exists && failIfExists) return false;
    if (exists && S_ISDIR(old.st_mode)) return false;
    // Device and inode are compared, not names, so another hard link to the source is refused too.
    if (exists && old.st_dev == st.st_dev && old.st_ino == st.st_ino) return false;  // onto itself
    TPlaceJob job;
    job.Source = source;
    job.Target = destination;
    job.Replace = !failIfExists;
    job.TargetMissing = !exists;
    // A replaced file's old data is gone with the rename: the new one must
    // be on the disk first. A new name loses nothing (the source stays).
    // Recorded (a moved source goes after it): on the disk before it is named.
    job.Flush = exists || GWrites;
    const TPlaceResult r = PlaceFileCopy(job);
    if (r.Error && why) *why = r.ErrorText;
    // The name the copy finally got is recorded when it is given, otherwise the requested one.
    if (r.Error == 0 && GWrites) GWrites->Copies << (r.FinalTarget.isEmpty() ? destination : r.FinalTarget);
    return r.Error == 0;
}

// Tries a rename, then a hard link plus unlink, then a copy plus unlink. The source is removed
// only once the new name exists.
bool ScriptMoveEntry(const QString& source, const QString& destination, bool folders, QString* why)
{
    QByteArray src, dst;
    struct stat st {};
    if (!ApiPath(source, src) || !ApiPath(destination, dst) || ::lstat(src.constData(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode) && !folders) return false;
    // The kernel checks for the target and renames in one step, so no file can appear in between
    // and be overwritten.
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) {
        if (GWrites) GWrites->Renamed << destination;
        return true;
    }
    // Saved at once, because later calls may overwrite errno.
    const int e = errno;
    if (e == EINVAL && S_ISREG(st.st_mode)) {
        // A file system without the no-replace rename: a hard link never
        // replaces either.
        if (::link(src.constData(), dst.constData()) == 0) {
            // Recorded before the unlink: if that fails the result is false, yet the new name
            // exists beside the old one.
            if (GWrites) GWrites->Renamed << destination;
            return ::unlink(src.constData()) == 0;
        }
        if (why) *why = ErrnoText(errno);
        return false;
    }
    // An existing target (EEXIST) ends here, as do folders and symbolic links bound for another
    // file system.
    if (e != EXDEV || !S_ISREG(st.st_mode)) {
        if (why) *why = ErrnoText(e);
        return false;
    }
    // Another file system: the copy is complete and on the disk, with its
    // folder entry, before the source goes.
    TPlaceJob job;
    job.Source = source;
    job.Target = destination;
    job.Flush = true;
    job.CopyPermissions = true;
    const TPlaceResult r = PlaceFileCopy(job);
    if (r.Error) {
        if (why) *why = r.ErrorText;
        return false;
    }
    TSyncFolders folder;
    folder.Add(r.FinalTarget.isEmpty() ? destination : r.FinalTarget);
    QString syncError;
    if (!folder.SyncAll(syncError)) {
        if (why) *why = syncError;
        return false;  // the copy stays, and so does the source
    }
    if (::unlink(src.constData()) != 0) {
        if (why) *why = ErrnoText(errno);
        return false;
    }
    return true;
}

// False also covers a missing file or a folder, so it does not prove that the file exists.
bool ScriptFileInUse(const QString& fileName)
{
    QByteArray path;
    struct stat st {};
    if (!ApiPath(fileName, path) || ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return IsFileInUse(QStringLiteral("[PSCRIPT]"), false, fileName);
}

void BindScriptApiFiles(TApiBinder& bind)
{
    bind("ChangeFileExt", [](TScriptCall& c) { c.ResultStr(ChangeFileExt(c.Str(0), c.Str(1))); });
    bind("DeleteFile", [](TScriptCall& c) {
        QByteArray p;
        struct stat st {};
        // lstat makes a symbolic link itself the thing deleted, even a dangling one, and not its
        // target.
        c.ResultBool(ApiPath(c.Str(0), p) && ::lstat(p.constData(), &st) == 0 && !S_ISDIR(st.st_mode) &&
                     ::unlink(p.constData()) == 0);
    });
    bind("FileAge", [](TScriptCall& c) { c.ResultInt(ScriptFileAge(c.Str(0))); });
    bind("FileExists", [](TScriptCall& c) { c.ResultBool(!c.Str(0).contains(QChar(0)) && FileExists(c.Str(0))); });
    bind("FileGetAttr", [](TScriptCall& c) { c.ResultInt(ScriptFileGetAttr(c.Str(0))); });
    bind("FileSetAttr", [](TScriptCall& c) { c.ResultInt(ScriptFileSetAttr(c.Str(0), int(c.Int(1)))); });
    bind("RenameFile", [](TScriptCall& c) { c.ResultBool(ScriptMoveEntry(c.Str(0), c.Str(1), true, nullptr)); });
    bind("ExtractFileName", [](TScriptCall& c) { c.ResultStr(ExtractFileName(c.Str(0))); });
    bind("ExtractFileExt", [](TScriptCall& c) { c.ResultStr(ExtractFileExt(c.Str(0))); });
    bind("ExtractFilePath", [](TScriptCall& c) { c.ResultStr(ExtractFilePath(c.Str(0))); });
    bind("CreateDir", [](TScriptCall& c) {
        QByteArray p;
        // Creates one level only, with 0777 narrowed by the process umask; a folder that already
        // exists gives false.
        c.ResultBool(ApiPath(c.Str(0), p) && ::mkdir(p.constData(), 0777) == 0);
    });
    bind("DirectoryExists",
         [](TScriptCall& c) { c.ResultBool(!c.Str(0).contains(QChar(0)) && DirectoryExists(c.Str(0))); });
    auto disk = [](TScriptCall& c, bool total) {
        const qint64 drive = c.Int(0);
        QString path;
        if (drive == 0)
            path = QStringLiteral(".");
        else if (drive == 3)
            path = QStringLiteral("/");
        qint64 avail = -1, size = -1;
        // Drive numbers other than 0 and 3 leave the path empty and answer -1, as a failed query
        // does.
        if (path.isEmpty() || !QueryDiskSpace(path, avail, size)) {
            c.ResultInt(-1);
            return;
        }
        c.ResultInt(total ? size : avail);
    };
    // The helper is captured by copy, since the local one is gone when a script calls the routine.
    bind("DiskFree", [disk](TScriptCall& c) { disk(c, false); });
    bind("DiskSize", [disk](TScriptCall& c) { disk(c, true); });
    bind("RemoveDir", [](TScriptCall& c) {
        QByteArray p;
        c.ResultBool(ApiPath(c.Str(0), p) && ::rmdir(p.constData()) == 0);
    });
    bind("RemovePath", [](TScriptCall& c) {
        QByteArray p;
        // Unlike RemoveDir, drops a trailing delimiter first; both remove only an empty folder.
        c.ResultBool(ApiPath(LocalPathNoTrailingDelimiter(c.Str(0)), p) && ::rmdir(p.constData()) == 0);
    });
    bind("psCanWriteToFolder",
         [](TScriptCall& c) { c.ResultBool(!c.Str(0).contains(QChar(0)) && DSiCanWriteToFolder(c.Str(0))); });
    bind("psDeleteFiles", [](TScriptCall& c) {
        // There is no result to set, so a name holding a NUL is silently ignored.
        if (c.Str(0).contains(QChar(0)) || c.Str(1).contains(QChar(0))) return;
        DSiDeleteFiles(c.Str(0), c.Str(1));
    });
    // Its refusals (EDSiDeleteTree) end the script with a run error.
    bind("psDeleteTree", [](TScriptCall& c) {
        if (c.Str(0).contains(QChar(0))) throw EDSiDeleteTree(QStringLiteral("Invalid folder name"));
        DSiDeleteTree(c.Str(0), c.Bool(1));
    });
    bind("FileSize", [](TScriptCall& c) { c.ResultInt(c.Str(0).contains(QChar(0)) ? -1 : DSiFileSize(c.Str(0))); });
    // The third argument is failIfExists: True refuses an existing target, False replaces it.
    bind("psCopyFile", [](TScriptCall& c) { c.ResultBool(ScriptCopyFile(c.Str(0), c.Str(1), c.Bool(2), nullptr)); });
    bind("psFileInUse", [](TScriptCall& c) { c.ResultBool(ScriptFileInUse(c.Str(0))); });
    bind("psMoveFile", [](TScriptCall& c) { c.ResultBool(ScriptMoveEntry(c.Str(0), c.Str(1), true, nullptr)); });
}
