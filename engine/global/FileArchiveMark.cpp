/*
 * Keeps an archive mark per file by comparing two stamps: one built from the file's current write
 * time and size, one stored in an extended attribute. Clearing the bit stores the current stamp,
 * testing it compares the stored stamp with a fresh one, and setting it removes the attribute. No
 * state is held in the process, so the mark lives with the file.
 */
#include "FileArchiveMark.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

const char* const kArchiveAttributeName = "user.corventax.archive";

namespace {

// "<mtime seconds>.<nanoseconds>:<size>" of the file as it is now.
bool StampOf(const QByteArray& path, QByteArray& stamp)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char buf[96];
    const int n = std::snprintf(buf, sizeof buf, "%lld.%09ld:%lld", static_cast<long long>(st.st_mtim.tv_sec),
                                static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_size));
    stamp = QByteArray(buf, n);
    return true;
}

}  // namespace

bool FileArchiveBitSet(const QByteArray& path)
{
    QByteArray now;
    // A path that is missing or is a symbolic link has no stamp and counts as set, because lstat
    // does not follow links.
    if (!StampOf(path, now)) return true;
    char buf[96];
    const ssize_t n = ::lgetxattr(path.constData(), kArchiveAttributeName, buf, sizeof buf);
    if (n < 0) return true;  // never archived, or no user attributes here
    return QByteArray(buf, int(n)) != now;
}

bool ClearFileArchiveBit(const QByteArray& path, QString* error)
{
    QByteArray now;
    if (!StampOf(path, now)) {
        if (error) *error = QStringLiteral("not a regular file");
        return false;
    }
    // Setting the attribute changes the inode's change time only, never the write time.
    if (::lsetxattr(path.constData(), kArchiveAttributeName, now.constData(), size_t(now.size()), 0) != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool SetFileArchiveBit(const QByteArray& path)
{
    if (::lremovexattr(path.constData(), kArchiveAttributeName) == 0) return true;
    // ENODATA and ENOTSUP both mean that no record exists, which is the wanted end state.
    return errno == ENODATA || errno == ENOTSUP;
}
