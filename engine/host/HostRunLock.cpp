/*
 * Lets one process at a time hold a write lock on a file, tied to a single open descriptor. FFd
 * carries the state: zero or above means held, -1 means not. TryHold opens and locks, Release and
 * ReleaseIfIdle close, and HeldByOther only asks through a descriptor of its own. One mutex covers
 * the descriptor, the granted flag and the file name.
 */
#include "HostRunLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct flock WholeFile(short type)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Start 0 with length 0 covers the file to its end however long it is, so an empty lock file
    // can be locked too.
    fl.l_len = 0;
    fl.l_pid = 0;  // required for open file description locks
    return fl;
}

QString ErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The lock file must be a plain file of this user: a planted link or another
// user's file is never opened for writing nor locked.
bool PlainFileOfUser(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

THostRunLock::~THostRunLock()
{
    Release();
}

QString THostRunLock::FileNameFor(const QString& dataFolder, const QString& baseName)
{
    QString folder = dataFolder;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + baseName + QStringLiteral(".run.lock");
}

void THostRunLock::SetFileName(const QString& file)
{
    std::lock_guard lock(FLock);
    FFileName = file;
}

QString THostRunLock::FileName() const
{
    std::lock_guard lock(FLock);
    return FFileName;
}

bool THostRunLock::TryHold(QString* error, bool* heldByOther)
{
    if (heldByOther) *heldByOther = false;
    std::lock_guard lock(FLock);
    // A second open would be a separate lock owner and conflict with our own lock, so a held lock
    // only renews the grant.
    if (FFd >= 0) {
        FGranted = true;
        return true;
    }
    if (FFileName.isEmpty()) {
        if (error) *error = QStringLiteral("no run lock file is set");
        return false;
    }
    const QByteArray path = QFile::encodeName(FFileName);
    // A write lock needs a writable descriptor. O_CLOEXEC keeps a started program from inheriting
    // the descriptor and holding the lock on after this process, and O_NOFOLLOW makes the open
    // fail on a symbolic link.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = QStringLiteral("cannot open the run lock %1: %2").arg(FFileName, ErrnoText(errno));
        return false;
    }
    if (!PlainFileOfUser(fd)) {
        ::close(fd);
        if (error) *error = QStringLiteral("the run lock %1 is not a plain file of this user").arg(FFileName);
        return false;
    }
    struct flock fl = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        // Kept before close, which may change errno; EAGAIN or EACCES means a conflicting lock,
        // other values a real failure.
        const int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES) {
            if (heldByOther) *heldByOther = true;
            if (error) *error = QStringLiteral("another program holds the run lock %1").arg(FFileName);
        } else if (error) {
            *error = QStringLiteral("cannot lock %1: %2").arg(FFileName, ErrnoText(err));
        }
        return false;
    }
    FFd = fd;
    FGranted = true;
    return true;
}

bool THostRunLock::Held() const
{
    std::lock_guard lock(FLock);
    return FFd >= 0;
}

bool THostRunLock::HeldByOther() const
{
    std::lock_guard lock(FLock);
    if (FFd >= 0 || FFileName.isEmpty()) return false;
    const int fd = ::open(QFile::encodeName(FFileName).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;  // no file: nobody has taken it yet
    struct flock fl = WholeFile(F_WRLCK);
    // F_OFD_GETLK sets l_type to F_UNLCK when the lock could be placed, and otherwise describes
    // the lock in the way.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

void THostRunLock::Release()
{
    std::lock_guard lock(FLock);
    if (FFd < 0) return;
    ::close(FFd);  // ends the lock of this open file description
    FFd = -1;
    FGranted = false;
}

bool THostRunLock::ReleaseIfIdle(const std::function<bool()>& busy)
{
    std::lock_guard lock(FLock);
    if (FFd < 0) return false;
    // After a TryHold the first call here only clears the flag and keeps the lock; the second,
    // with no TryHold between, asks busy and may close.
    if (FGranted) {
        FGranted = false;
        return false;
    }
    // busy runs with FLock held, so it must not call back into this object.
    if (busy && busy()) return false;
    ::close(FFd);
    FFd = -1;
    return true;
}
