/*
 * Opens a regular file below a root folder and hands its descriptor and size to the caller.
 * OpenFileBeneath turns down unusable names, opens the root, resolves the name by one openat2 call
 * or component by component, then checks the type of what it opened. Failures give -1 with size
 * left at 0.
 */
#include "HttpFiles.h"

#include "UniqueFd.h"

#include <QList>

#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// O_NONBLOCK: opening a FIFO or a device must not hang the connection; the
// type is checked right after.
constexpr int KFileFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

int OpenByComponents(int rootFd, const QByteArray& name)
{
    const QList<QByteArray> parts = name.split('/');
    // A duplicate, so that current can let go of one directory after another without closing the
    // caller's rootFd.
    int dir = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) return -1;
    TUniqueFd current(dir);
    QList<QByteArray> names;
    for (const QByteArray& p : parts)
        if (!p.isEmpty() && p != ".") names << p;
    if (names.isEmpty()) return -1;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i] == "..") {
            errno = EXDEV;
            return -1;
        }
        const bool last = i == names.size() - 1;
        const int next = ::openat(current.Get(), names[i].constData(),
                                  last ? KFileFlags : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next < 0) return -1;
        if (last) return next;
        current.Reset(next);
    }
    return -1;
}

int OpenByOpenat2(int rootFd, const QByteArray& name, bool& refused)
{
    open_how how{};
    // A link that stays below the root may be followed, the last one too.
    how.flags = KFileFlags & ~O_NOFOLLOW;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd, name.constData(), &how, sizeof how);
    // These two errors are taken to mean that the call itself is unavailable. Others, such as a
    // missing file or a name leading outside, are final and not tried again by components.
    refused = fd < 0 && (errno == ENOSYS || errno == EPERM);
    return int(fd);
}

}  // namespace

int OpenFileBeneath(const QByteArray& rootPath, const QByteArray& name, quint64& size, TBeneathWay way)
{
    size = 0;
    // A NUL inside the name would end it early at the system call, and another file than the one
    // named would be opened.
    if (rootPath.isEmpty() || name.isEmpty() || name.contains('\0') || name.startsWith('/')) return -1;
    TUniqueFd root(::open(rootPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0) return -1;
    int fd = -1;
    if (way == TBeneathWay::Openat2) {
        bool refused = false;
        fd = OpenByOpenat2(root.Get(), name, refused);
        if (fd < 0 && refused) fd = OpenByComponents(root.Get(), name);
    } else {
        fd = OpenByComponents(root.Get(), name);
    }
    if (fd < 0) return -1;
    TUniqueFd file(fd);
    struct stat st {};
    // Asked of the open descriptor, not the path, so the answer holds even if the name is replaced
    // meanwhile.
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // Sent with blocking reads from here on.
    const int fl = ::fcntl(file.Get(), F_GETFL);
    if (fl >= 0) ::fcntl(file.Get(), F_SETFL, fl & ~O_NONBLOCK);
    size = quint64(st.st_size);
    return file.Release();
}
