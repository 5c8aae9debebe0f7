/*
 * Holds an exclusive, non-blocking flock by keeping the lock file's descriptor open. Acquire first
 * gives up any lock this object had, then opens, checks and locks the file, and stores the
 * descriptor only after the lock is won, so a failed call leaves the object holding nothing.
 * Release, which the destructor also runs, unlocks and closes it.
 */
#include "ServiceAppLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TInstanceLock::~TInstanceLock()
{
    Release();
}

bool TInstanceLock::Acquire(const QString& lockFile, QString& error, bool* heldByOther)
{
    if (heldByOther) *heldByOther = false;
    Release();
    const QByteArray path = QFile::encodeName(lockFile);
    // O_NOFOLLOW: a planted link must not make us open (and create) another file.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = QStringLiteral("cannot open the lock file %1: %2")
                    .arg(lockFile, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    // Checked on the open descriptor and not on the path, so the file examined is the very one
    // that gets locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        error = QStringLiteral("the lock file %1 is not a plain file of this user").arg(lockFile);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close, which may change errno.
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            if (heldByOther) *heldByOther = true;
            error = QStringLiteral("another instance holds the lock file %1").arg(lockFile);
        } else {
            error = QStringLiteral("cannot lock %1: %2")
                        .arg(lockFile, QString::fromLocal8Bit(std::strerror(err)));
        }
        return false;
    }
    // The holder's pid, for people who look; the lock itself is what counts.
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    // Emptied first: "812\n" written over "40321\n" would leave a stray "1\n" behind.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
    }
    FFd = fd;
    FFileName = lockFile;
    return true;
}

void TInstanceLock::Release()
{
    if (FFd < 0) return;
    ::flock(FFd, LOCK_UN);
    ::close(FFd);
    FFd = -1;
}
