/*
 * Carries out file, folder and network mount helpers with POSIX calls and Qt. Tree deletion checks
 * the path both as written and with its parent's links resolved, then works downwards through open
 * folder descriptors, so entries are looked up relative to a folder already held open. Mounting
 * first settles the target folder and what is mounted there, then hands over to the mount code.
 * The mask test is shared by deletion and listing. A forbidden path throws, while a system call
 * that fails during a deletion just leaves the entry in place.
 */
#include "DSiWin32.h"

#include "GlobalProgram.h"
#include "NetworkMount.h"
#include "StringList.h"
#include "UnitFiltersMasks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsHiddenName(const QString& name)
{
    return name.startsWith(QLatin1Char('.'));
}

bool IsDotOrDotDot(const char* n)
{
    // Tests in order, so n[2] is read only when n[1] is a dot and never beyond the terminating
    // zero.
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// Deletes one entry of a folder; a missing entry counts as deleted.
bool DeleteEntryAt(int dirFd, const char* name)
{
    // With flags 0 this removes files and links but not folders; a link goes itself, its target
    // stays.
    if (::unlinkat(dirFd, name, 0) == 0) return true;
    return errno == ENOENT;
}

void DeleteFilesAt(int dirFd, const QString& mask)
{
    // fdopendir takes over the descriptor and closedir closes it, so the walk gets a duplicate;
    // the caller's dirFd is still needed for the deletions below.
    const int dupFd = ::dup(dirFd);
    if (dupFd < 0) return;
    DIR* d = ::fdopendir(dupFd);
    if (!d) {
        ::close(dupFd);
        return;
    }
    ::rewinddir(d);  // the duplicate shares the position of an earlier walk
    // Names are collected first and deleted after the walk has closed, so that removals do not
    // disturb readdir.
    QList<QByteArray> victims;
    while (dirent* e = ::readdir(d)) {
        if (IsDotOrDotDot(e->d_name)) continue;
        const QString name = QFile::decodeName(e->d_name);
        if (IsHiddenName(name)) continue;
        struct stat st {};
        // Without following links, a link to a folder counts as a non-folder here and is deleted
        // as an entry.
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        if (MatchesFileMask(name, mask)) victims.append(QByteArray(e->d_name));
    }
    ::closedir(d);
    for (const QByteArray& v : victims) DeleteEntryAt(dirFd, v.constData());
}

// Depth first below dirFd; the folder itself is removed by the caller.
void DeleteTreeAt(int dirFd, int depth)
{
    // Each level holds a descriptor and stack space, so the descent is capped. Subfolders below
    // the cap stay, and so do their parents, because a folder that is not empty cannot be removed.
    if (depth > 4096) return;
    const int dupFd = ::dup(dirFd);
    if (dupFd < 0) return;
    DIR* d = ::fdopendir(dupFd);
    if (!d) {
        ::close(dupFd);
        return;
    }
    ::rewinddir(d);  // the duplicate shares the position of an earlier walk
    QList<QByteArray> subDirs;
    while (dirent* e = ::readdir(d)) {
        if (IsDotOrDotDot(e->d_name) || IsHiddenName(QFile::decodeName(e->d_name))) continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            subDirs.append(QByteArray(e->d_name));
    }
    ::closedir(d);
    for (const QByteArray& s : subDirs) {
        // O_NOFOLLOW: an entry swapped for a link meanwhile is not entered.
        const int fd = ::openat(dirFd, s.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // The order matters: subfolders first, then files, and last the folder itself through its
        // parent's descriptor, since only an empty folder can be removed.
        DeleteTreeAt(fd, depth + 1);
        DeleteFilesAt(fd, QStringLiteral("*"));
        ::close(fd);
        ::unlinkat(dirFd, s.constData(), AT_REMOVEDIR);  // stays when hidden entries are left
    }
}

bool IsInside(const QString& path, const QString& folder)
{
    // The added slash keeps the match on whole path levels: "/etc/ssh" is inside "/etc",
    // "/etcetera" is not.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Two degrees of protection: kInside covers a folder and everything below it, kExact the folder
// alone. So "/usr/local/x" is refused, while "/tmp/x" passes although "/tmp" does not.
void CheckSystemPath(const QString& path)
{
    static const char* const kInside[] = {"/etc",    "/usr",  "/bin", "/sbin", "/lib", "/lib32", "/lib64",
                                          "/libx32", "/boot", "/dev", "/proc", "/sys", "/run"};
    static const char* const kExact[] = {"/home",      "/root",      "/var",     "/var/lib", "/var/log",
                                         "/var/cache", "/var/spool", "/var/tmp", "/tmp",     "/opt",
                                         "/srv",       "/mnt",       "/media",   "/snap"};
    for (const char* f : kInside)
        if (IsInside(path, QLatin1String(f)))
            throw EDSiDeleteTree(QStringLiteral("DSiDeleteTree: System path"));
    for (const char* f : kExact)
        if (path == QLatin1String(f)) throw EDSiDeleteTree(QStringLiteral("DSiDeleteTree: System path"));
    const QString home = QDir::cleanPath(QDir::homePath());
    // The data folder may be unknown; it is then left out of the comparison. Both folders are
    // cleaned first, so a trailing slash cannot hide a match.
    const QString data = DataFolder().isEmpty() ? QString() : QDir::cleanPath(DataFolder());
    if (path == home || (!data.isEmpty() && path == data))
        throw EDSiDeleteTree(QStringLiteral("DSiDeleteTree: System path"));
}

// The path with its parent's links resolved (the final name is kept as it is,
// so a link there is judged as the link).
QString ResolvedPath(const QString& clean)
{
    // If "/tmp/a" is a link to "/etc", then "/tmp/a/b" becomes "/etc/b". When the parent cannot be
    // resolved the path comes back unchanged.
    const QFileInfo fi(clean);
    char buf[PATH_MAX];
    if (::realpath(QFile::encodeName(fi.path()).constData(), buf) == nullptr) return clean;
    const QString parent = QFile::decodeName(buf);
    return QDir::cleanPath(parent + QLatin1Char('/') + fi.fileName());
}

bool IsMountPoint(const QString& path)
{
    struct stat st {};
    struct stat up {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (::stat(QFile::encodeName(path + QLatin1String("/..")).constData(), &up) != 0) return false;
    // A mount shows as a device different from the parent's. The root is its own parent, so there
    // the devices agree and the equal inode gives it away.
    return st.st_dev != up.st_dev || st.st_ino == up.st_ino;
}

// The folder must end in "/", since names are simply appended to it. Of the attribute bits only
// faHidden and faDirectory are looked at. Depth counts from 1: maxDepth 1 lists the start folder
// alone, 2 adds one level, and 0 or less sets no limit.
void EnumFolder(const QString& folder, const QString& mask, int attr, TStringList* list, bool fullPath,
                bool subFolders, int maxDepth, bool ignoreDotted, int depth)
{
    QDir dir(folder);
    if (subFolders && (maxDepth <= 0 || depth < maxDepth)) {
        const QFileInfoList subs =
            dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo& s : subs) {
            if (s.isSymLink()) continue;  // never walk into a link (loops, other trees)
            const QString name = s.fileName();
            if (IsHiddenName(name) && (ignoreDotted || !(attr & faHidden))) continue;
            if (mask.isEmpty() || MatchesFileMask(name, mask))
                list->Add((fullPath ? folder + name : name) + QLatin1Char('/'));
            // The walk goes into a subfolder even when its name does not match; the mask filters
            // what is listed, not where the search goes.
            EnumFolder(folder + name + QLatin1Char('/'), mask, attr, list, fullPath, subFolders, maxDepth,
                       ignoreDotted, depth + 1);
        }
    }
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& e : entries) {
        const QString name = e.fileName();
        if (e.isDir() && !(attr & faDirectory)) continue;
        if (IsHiddenName(name) && !(attr & faHidden)) continue;
        if (!MatchesFileMask(name, mask.isEmpty() ? QStringLiteral("*") : mask)) continue;
        list->Add(fullPath ? folder + name : name);
    }
}

}  // namespace

bool MatchesFileMask(const QString& name, const QString& mask)
{
    // Answered before TMask is asked, so "Makefile" matches "*.*" although it has no dot.
    if (mask == QLatin1String("*.*") || mask == QLatin1String("*")) return true;
    // The folder walks ask with one mask for many names: it is built once.
    thread_local TMask built;
    // Kept per thread, so parallel walks need no lock. The have flag forces a build on the first
    // call, whatever text an unbuilt mask reports.
    thread_local bool have = false, usable = false;
    if (!have || built.Text() != mask) {
        usable = built.Build(mask);
        have = true;
    }
    return usable && built.Matches(name);  // a mask that cannot be built matches nothing
}

bool DSiCanWriteToFolder(const QString& folderName)
{
    QString f = folderName.trimmed();
    if (f.isEmpty() || !QFileInfo(f).isDir()) return false;
    // Tries a real file instead of reading permission bits, so a read-only file system is noticed
    // too. The probe is removed again at once.
    const QString name = DSiGetTempFileName(QStringLiteral("dsi"), f);
    if (name.isEmpty()) return false;
    ::unlink(QFile::encodeName(name).constData());
    return true;
}

namespace {

// A drive letter as written in a mount point field: one letter, maybe a colon.
bool IsDriveLetter(const QString& text)
{
    // The size is tested first, so text[0] is not touched on an empty string. Letters outside
    // ASCII are not drive letters.
    return (text.size() == 1 || (text.size() == 2 && text[1] == QLatin1Char(':'))) && text[0].isLetter() &&
           text[0].unicode() < 128;
}

// One path level made of a server or share name: letters, digits and
// ".-_" only, so that no name climbs out of the drives folder.
QString MountLevel(const QString& name)
{
    QString out;
    for (const QChar c : name)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') || c == QLatin1Char('_') ||
                       c == QLatin1Char('.')
                   ? c
                   : QLatin1Char('_');
    // An empty name still needs a level of its own. Dots pass the filter above, so "." and ".."
    // have to be caught here and become "_" and "__"; "a..b" stays as it is.
    if (out.isEmpty()) return QStringLiteral("_");
    if (out == QLatin1String(".") || out == QLatin1String("..")) out.fill(QLatin1Char('_'));
    return out;
}

}  // namespace

QString NetworkMountPoint(const QString& networkResource, const QString& mountPoint)
{
    const QString given = mountPoint.trimmed();
    if (!given.isEmpty() && !IsDriveLetter(given)) return given;
    const QString data = DataFolder();
    if (data.isEmpty()) return QString();
    const QString drives = QDir(data).filePath(QStringLiteral("Drives"));
    // Both "z" and "Z:" give Drives/Z, and the resource plays no part in it.
    if (!given.isEmpty()) return drives + QLatin1Char('/') + given.left(1).toUpper();
    const QStringList parts =
        NormalizeNetworkResource(networkResource).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return QString();
    QString path = drives;
    // Parts after the second are ignored, and a resource of one part gets a single level.
    for (const QString& part : parts.mid(0, 2)) path += QLatin1Char('/') + MountLevel(part);
    return path;
}

int DSiConnectToNetworkResourceEx(const QString& networkResource, const QString& mountPoint,
                                  const QString& userName, const QString& password, const TMountCancel* cancel)
{
    const QString target = NetworkMountPoint(networkResource, mountPoint);
    if (target.isEmpty()) return kMountErrBadDevice;
    // The folders below the data folder are ours to make.
    const QString data = DataFolder();
    // The slash after "Drives" limits folder making to paths below it; a mount point given
    // elsewhere is not created here.
    if (!data.isEmpty() && target.startsWith(QDir(data).filePath(QStringLiteral("Drives")) + QLatin1Char('/')) &&
        !QDir().mkpath(target))
        return kMountErrAccessDenied;
    // Asked before mounting, because on Linux a new mount can be laid over an existing one and
    // hide it.
    const QString current = MountedResource(target);
    if (!current.isEmpty()) {
        // Both sides are normalized, so different spellings of one resource compare equal and
        // connecting twice is harmless.
        if (NormalizeNetworkResource(current).compare(NormalizeNetworkResource(networkResource),
                                                      Qt::CaseInsensitive) == 0)
            return 0;
        // Whatever else is mounted there (a local disk, another program's
        // share) is not ours to remove.
        return kMountErrAlreadyAssigned;
    }
    return MountNetworkResource(networkResource, target, userName, password, cancel);
}

bool DSiConnectToNetworkResource(const QString& networkResource, const QString& mountPoint,
                                 const QString& userName, const QString& password)
{
    return DSiConnectToNetworkResourceEx(networkResource, mountPoint, userName, password) == 0;
}

int DSiDisconnectFromNetworkResourceEx(const QString& name, bool /*updateProfile*/)
{
    const QString n = name.trimmed();
    if (IsDriveLetter(n)) {
        // The empty resource is fine: with a drive letter the folder is settled before the
        // resource is looked at.
        const QString target = NetworkMountPoint(QString(), n);
        return target.isEmpty() ? kMountErrNotConnected : UnmountNetworkResource(target);
    }
    return UnmountNetworkResource(n);
}

bool DSiDisconnectFromNetworkResource(const QString& mountPoint, bool updateProfile)
{
    return DSiDisconnectFromNetworkResourceEx(mountPoint, updateProfile) == 0;
}

void DSiDeleteFiles(const QString& folder, const QString& fileMask)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DeleteFilesAt(fd, fileMask);
    ::close(fd);
}

void DSiDeleteTree(const QString& folder, bool removeSubdirsOnly, bool allowRoot)
{
    const QString trimmed = folder.trimmed();
    if (trimmed.isEmpty()) throw EDSiDeleteTree(QStringLiteral("DSiDeleteTree: Path is empty"));
    if (!trimmed.startsWith(QLatin1Char('/')))
        throw EDSiDeleteTree(QStringLiteral("DSiDeleteTree: Path is not in absolute format"));
    const QString clean = QDir::cleanPath(trimmed);
    if (clean == QLatin1String("/")) throw EDSiDeleteTree(QStringLiteral("DSiDeleteTree: System root path"));
    const QString resolved = ResolvedPath(clean);
    if (resolved == QLatin1String("/"))
        throw EDSiDeleteTree(QStringLiteral("DSiDeleteTree: System root path"));
    // Both forms are needed. The resolved one catches a link that leads into a system folder; the
    // written one catches, say, a home folder named "/home/u" when "/home" is itself a link and
    // the resolved path reads differently.
    CheckSystemPath(clean);
    CheckSystemPath(resolved);

    const QByteArray path = QFile::encodeName(resolved);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return;  // nothing to delete
    // A link given as the folder is removed itself and its target left alone; when only subfolders
    // are to go, nothing happens.
    if (S_ISLNK(st.st_mode)) {
        if (!removeSubdirsOnly) ::unlink(path.constData());
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    // allowRoot lifts only this test; the system path checks above have already run and hold
    // regardless.
    if (!allowRoot && IsMountPoint(resolved))
        throw EDSiDeleteTree(QStringLiteral("DSiDeleteTree: Root path"));

    // O_NOFOLLOW covers the time since lstat: if the folder has been replaced by a link, the open
    // fails and nothing is deleted.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DeleteTreeAt(fd, 0);
    // Hidden entries survive the two passes, so the final rmdir fails and the folder stays when it
    // holds any.
    if (!removeSubdirsOnly) {
        DeleteFilesAt(fd, QStringLiteral("*"));
        ::close(fd);
        ::rmdir(path.constData());
    } else {
        ::close(fd);
    }
}

void DSiEnumFilesToList(const QString& fileMask, int attr, TStringList* fileList, bool storeFullPath,
                        bool enumSubfolders, int maxEnumDepth, bool ignoreDottedFolders)
{
    if (!fileList) return;
    fileList->Clear();
    const int slash = int(fileMask.lastIndexOf(QLatin1Char('/')));
    QString folder = slash >= 0 ? fileMask.left(slash + 1) : QString();
    const QString mask = fileMask.mid(slash + 1);
    if (folder.isEmpty()) folder = QStringLiteral("./");
    EnumFolder(folder, mask, attr, fileList, storeFullPath, enumSubfolders, maxEnumDepth, ignoreDottedFolders,
               1);
}

qint64 DSiFileSize(const QString& fileName)
{
    struct stat st {};
    const QByteArray p = QFile::encodeName(fileName);
    // stat follows links, so a link reports the size of its target and a broken one gives -1.
    if (p.isEmpty() || ::stat(p.constData(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return qint64(st.st_size);
}

QString DSiGetTempFileName(const QString& prefix, const QString& tempPath)
{
    QString folder = tempPath.isEmpty() ? DSiGetTempPath() : tempPath;
    if (folder.isEmpty()) return QString();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    QByteArray tmpl = QFile::encodeName(folder + prefix.left(3) + QLatin1String("XXXXXX.tmp"));
    // The 4 is the length of ".tmp", which mkstemps must skip to find the six X it replaces in
    // tmpl. It creates the file in the same step, so no other process can take the name in
    // between; the file then belongs to the caller, who has to delete it.
    const int fd = ::mkstemps(tmpl.data(), 4);
    if (fd < 0) return QString();
    ::close(fd);
    return QFile::decodeName(tmpl);
}

QString DSiGetTempPath()
{
    const QString t = PrivateTempFolder();
    // An empty folder stays empty; adding the slash would turn the failure into the root "/".
    return t.isEmpty() ? QString() : t + QLatin1Char('/');
}

QString DSiGetSpecialFolder(int csidl)
{
    auto loc = [](QStandardPaths::StandardLocation l) {
        QString p = QStandardPaths::writableLocation(l);
        while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
        return p;
    };
    switch (csidl) {
        case CSIDL_PERSONAL:
            return loc(QStandardPaths::DocumentsLocation);
        case CSIDL_STARTUP:
            return loc(QStandardPaths::GenericConfigLocation) + QLatin1String("/autostart");
        case CSIDL_DESKTOPDIRECTORY:
            return loc(QStandardPaths::DesktopLocation);
        // Linux has no roaming profile, so both ids share one folder.
        case CSIDL_APPDATA:
        case CSIDL_LOCAL_APPDATA:
            return loc(QStandardPaths::GenericDataLocation);
        case CSIDL_INTERNET_CACHE:
            return loc(QStandardPaths::GenericCacheLocation);
        case CSIDL_COMMON_APPDATA:
            return QStringLiteral("/var/lib");
        case CSIDL_PROFILE:
            return loc(QStandardPaths::HomeLocation);
        default:
            return QString();  // the Windows and program-files folders have no Linux counterpart
    }
}

int DSiGetWindowsVersion()
{
    return 0;
}
