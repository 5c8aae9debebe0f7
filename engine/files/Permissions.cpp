#include "Permissions.h"
#include "FileNameBytes.h"
#include "FileModes.h"
#include "UniqueFd.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "GlobalPaths.h"
#include "RtlTypes.h"

namespace {

class TAcl {
public:
    explicit TAcl(acl_t acl = nullptr) : FAcl(acl) {}
    ~TAcl()
    {
        if (FAcl) acl_free(FAcl);
    }
    TAcl(const TAcl&) = delete;
    TAcl& operator=(const TAcl&) = delete;
    acl_t Get() const { return FAcl; }

private:
    acl_t FAcl;
};

bool AclUnsupported(int err)
{
    return err == ENOTSUP || err == ENOSYS;
}

// Owner and group; false (errorText says why) when the owner could not be
// copied. A member of the group may still hand the file to it.
bool CopyOwner(const struct stat& src, int destFd, const struct stat& dst, const QString& destName,
               QString& errorText)
{
    if (src.st_uid == dst.st_uid && src.st_gid == dst.st_gid) return true;
    if (::fchown(destFd, src.st_uid, src.st_gid) == 0) return true;
    const int err = errno;
    if (src.st_gid != dst.st_gid) ::fchown(destFd, uid_t(-1), src.st_gid);
    errorText = QStringLiteral("Owner of ") + destName + QStringLiteral(" not copied: ") + SysErrorText(err);
    return false;
}

// Mode bits and the access ACL in one call: the ACL carries the owner,
// group and other bits, so a plain source ACL is the same as a chmod. dst is
// the destination as it is now (after the owner copy).
bool CopyAccess(int sourceFd, const struct stat& src, int destFd, const struct stat& dst, const QString& destName,
                QString& errorText)
{
    // Special bits are not part of the ACL; a chown above has cleared the set-id bits.
    const mode_t mode = CarriedMode(src, dst);
    if ((mode & 07000) && ::fchmod(destFd, mode) != 0) {
        errorText = QStringLiteral("Mode of ") + destName + QStringLiteral(": ") + SysErrorText(errno);
        return false;
    }
    TAcl acl(acl_get_fd(sourceFd));
    if (!acl.Get()) {
        if (!AclUnsupported(errno)) {
            errorText = QStringLiteral("Read ACL: ") + SysErrorText(errno);
            return false;
        }
        if (::fchmod(destFd, mode) != 0) {
            errorText = QStringLiteral("Mode of ") + destName + QStringLiteral(": ") + SysErrorText(errno);
            return false;
        }
        return true;
    }
    if (acl_set_fd(destFd, acl.Get()) != 0) {
        const int err = errno;
        // A file system without ACLs still takes the mode bits.
        if (AclUnsupported(err) && ::fchmod(destFd, mode) == 0) return true;
        errorText = QStringLiteral("Set ACL of ") + destName + QStringLiteral(": ") + SysErrorText(err);
        return false;
    }
    return true;
}

// Owner, group, mode and access ACL. False for a failure to set the rights;
// ownerCopied tells whether the owner could be copied (errorText then says
// why not, and the set-id bits stayed behind).
bool CopyFdRights(int sourceFd, int destFd, const QString& destName, QString& errorText, bool& ownerCopied)
{
    struct stat src, dst;
    if (::fstat(sourceFd, &src) != 0 || ::fstat(destFd, &dst) != 0) {
        errorText = SysErrorText(errno);
        ownerCopied = false;
        return false;
    }
    QString ownerText;
    ownerCopied = CopyOwner(src, destFd, dst, destName, ownerText);
    if (::fstat(destFd, &dst) != 0) {
        errorText = SysErrorText(errno);
        return false;
    }
    if (!CopyAccess(sourceFd, src, destFd, dst, destName, errorText)) return false;
    errorText = ownerText;
    return true;
}

QString MissingText(bool folders, const QString& a, bool aMissing, const QString& b, bool bMissing)
{
    QString text = folders ? QStringLiteral("Error Directory Does Not Exist ")
                           : QStringLiteral("Error File Does Not Exist ");
    if (aMissing) text += QLatin1Char('[') + a + QLatin1Char(']');
    if (bMissing) text += QLatin1Char('[') + b + QLatin1Char(']');
    return text;
}

bool IsKind(const QString& name, bool folder)
{
    struct stat st;
    if (::stat(NameToBytes(name).constData(), &st) != 0) return false;
    return folder ? S_ISDIR(st.st_mode) : !S_ISDIR(st.st_mode);
}

bool CopyObject(const QString& sourceIn, const QString& destIn, bool folders, QString& errorText)
{
    errorText.clear();
    const QString source = folders ? LocalPathNoTrailingDelimiter(sourceIn) : sourceIn.trimmed();
    const QString dest = folders ? LocalPathNoTrailingDelimiter(destIn) : destIn.trimmed();
    const bool srcMissing = source.isEmpty() || !IsKind(source, folders);
    const bool dstMissing = dest.isEmpty() || !IsKind(dest, folders);
    if (srcMissing || dstMissing) {
        errorText = MissingText(folders, source, srcMissing, dest, dstMissing);
        return false;
    }
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (folders ? O_DIRECTORY : 0);
    TUniqueFd in(::open(NameToBytes(source).constData(), flags));
    TUniqueFd out(::open(NameToBytes(dest).constData(), flags));
    if (in.Get() < 0 || out.Get() < 0) {
        errorText = SysErrorText(errno);
        return false;
    }
    bool ownerCopied = false;
    if (!CopyFdRights(in.Get(), out.Get(), dest, errorText, ownerCopied)) return false;
    if (!folders) return ownerCopied;
    // What new entries of the folder inherit.
    const QByteArray src8 = NameToBytes(source), dst8 = NameToBytes(dest);
    TAcl def(acl_get_file(src8.constData(), ACL_TYPE_DEFAULT));
    if (!def.Get()) {
        if (AclUnsupported(errno)) return ownerCopied;
        const QString text = QStringLiteral("Read default ACL: ") + SysErrorText(errno);
        errorText = errorText.isEmpty() ? text : errorText + QStringLiteral("; ") + text;
        return false;
    }
    const bool empty = acl_entries(def.Get()) <= 0;
    const int rc = empty ? acl_delete_def_file(dst8.constData())
                         : acl_set_file(dst8.constData(), ACL_TYPE_DEFAULT, def.Get());
    if (rc != 0 && !(empty && AclUnsupported(errno))) {
        const QString text = QStringLiteral("Set default ACL of ") + dest + QStringLiteral(": ") + SysErrorText(errno);
        errorText = errorText.isEmpty() ? text : errorText + QStringLiteral("; ") + text;
        return false;
    }
    return ownerCopied;
}

// The ACL a file created with mode would get from a folder's default ACL.
acl_t InheritedAcl(acl_t def, mode_t mode)
{
    acl_t acl = acl_dup(def);
    if (!acl) return nullptr;
    acl_entry_t entry;
    acl_entry_t groupObj = nullptr;
    bool haveMask = false;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_get_tag_type(entry, &tag);
        mode_t bits = 0;
        if (tag == ACL_USER_OBJ)
            bits = (mode >> 6) & 7;
        else if (tag == ACL_OTHER)
            bits = mode & 7;
        else if (tag == ACL_MASK) {
            bits = (mode >> 3) & 7;
            haveMask = true;
        } else {
            if (tag == ACL_GROUP_OBJ) groupObj = entry;
            continue;
        }
        acl_permset_t perms;
        acl_get_permset(entry, &perms);
        if (!(bits & 4)) acl_delete_perm(perms, ACL_READ);
        if (!(bits & 2)) acl_delete_perm(perms, ACL_WRITE);
        if (!(bits & 1)) acl_delete_perm(perms, ACL_EXECUTE);
        acl_set_permset(entry, perms);
    }
    if (!haveMask && groupObj) {
        const mode_t bits = (mode >> 3) & 7;
        acl_permset_t perms;
        acl_get_permset(groupObj, &perms);
        if (!(bits & 4)) acl_delete_perm(perms, ACL_READ);
        if (!(bits & 2)) acl_delete_perm(perms, ACL_WRITE);
        if (!(bits & 1)) acl_delete_perm(perms, ACL_EXECUTE);
        acl_set_permset(groupObj, perms);
    }
    return acl;
}

}  // namespace

bool CopyFdPermissions(int sourceFd, int destFd, const QString& destName, QString& errorText)
{
    bool ownerCopied = false;
    return CopyFdRights(sourceFd, destFd, destName, errorText, ownerCopied) && ownerCopied;
}

bool CopyFileNTFSSecurity(const QString& sourceFile, const QString& destFile, QString& errorText)
{
    try {
        return CopyObject(sourceFile, destFile, false, errorText);
    } catch (const std::exception& e) {
        errorText = QString::fromLocal8Bit(e.what()).trimmed();
        return false;
    }
}

bool CopyDirNTFSSecurity(const QString& sourceFolder, const QString& destFolder, QString& errorText)
{
    try {
        return CopyObject(sourceFolder, destFolder, true, errorText);
    } catch (const std::exception& e) {
        errorText = QString::fromLocal8Bit(e.what()).trimmed();
        return false;
    }
}

namespace {

// The creation mask of the process, read without changing it (umask(2)
// alone would, for a moment, for every thread).
mode_t ProcessUmask()
{
    TUniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    char buf[4096];
    const ssize_t n = fd.Get() >= 0 ? ::read(fd.Get(), buf, sizeof buf - 1) : -1;
    if (n > 0) {
        buf[n] = 0;
        if (const char* at = std::strstr(buf, "\nUmask:")) return mode_t(std::strtoul(at + 8, nullptr, 8)) & 0777;
    }
    return 022;
}

// Gives an open file the rights a file made in folder with mode gets: the
// folder's default ACL masked by mode, or, without one, mode (less the
// process's creation mask when maskMode) with every extended entry removed.
bool TakeFolderRights(int fd, const struct stat& st, const QByteArray& folder, mode_t mode, bool maskMode,
                      const QString& fileName, QString& errorText)
{
    struct stat dirSt;
    // A folder handing its group on (set-group-id) gives it to the file too.
    if (::stat(folder.constData(), &dirSt) == 0 && (dirSt.st_mode & S_ISGID) && dirSt.st_gid != st.st_gid)
        ::fchown(fd, uid_t(-1), dirSt.st_gid);
    TAcl def(acl_get_file(folder.constData(), ACL_TYPE_DEFAULT));
    const bool inherited = def.Get() && acl_entries(def.Get()) > 0;
    if (!inherited && maskMode) mode &= ~ProcessUmask();
    TAcl built(inherited ? InheritedAcl(def.Get(), mode) : acl_from_mode(mode & 0777));
    if (!built.Get()) {
        errorText = SysErrorText(errno);
        return false;
    }
    if (acl_set_fd(fd, built.Get()) != 0) {
        const int err = errno;
        // No ACLs: nothing but the mode, which a reset leaves as it is.
        if (AclUnsupported(err) && (!maskMode || ::fchmod(fd, mode & 0777) == 0)) return true;
        errorText = QStringLiteral("Set ACL of ") + fileName + QStringLiteral(": ") + SysErrorText(err);
        return false;
    }
    return true;
}

QByteArray FolderOf(const QByteArray& name8)
{
    const int slash = name8.lastIndexOf('/');
    return slash > 0 ? name8.left(slash) : QByteArray(slash == 0 ? "/" : ".");
}

}  // namespace

bool ResetFileNTFSSecurity(const QString& fileNameIn, QString& errorText)
{
    errorText.clear();
    const QString fileName = fileNameIn.trimmed();
    if (fileName.isEmpty() || !IsKind(fileName, false)) {
        errorText = QStringLiteral("Error File Does Not Exist [") + fileName + QLatin1Char(']');
        return false;
    }
    const QByteArray name8 = NameToBytes(fileName);
    TUniqueFd fd(::open(name8.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
        errorText = SysErrorText(errno);
        return false;
    }
    return TakeFolderRights(fd.Get(), st, FolderOf(name8), st.st_mode & 0777, false, fileName, errorText);
}

bool GiveNewFileRights(int fd, const QString& fileName, QString& errorText)
{
    errorText.clear();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        errorText = SysErrorText(errno);
        return false;
    }
    return TakeFolderRights(fd, st, FolderOf(NameToBytes(fileName)), 0666, true, fileName, errorText);
}
