#include "MainUnitSrvPaths.h"

#include "ConfigPaths.h"
#include "GlobalPaths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ModeText(mode_t mode)
{
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// Every folder on the way to the data folder, from the root down: owned by
// root or by the service's user and not writable by anyone else unless
// sticky, so that no other user can put another folder (or a link) in the
// data folder's place after it was checked. A link on the way is followed
// and every folder of its target checked the same way (its own folder was
// checked before it). The kernel resolves each prefix, ".." included.
bool CheckWay(const QString& path, bool withLast, int depth, QString& error)
{
    if (depth > 16) {
        error = QStringLiteral("too many symbolic links on the way to the data folder (%1)").arg(path);
        return false;
    }
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    QStringList way{QStringLiteral("/")};
    for (int i = 0; i < parts.size(); ++i)
        way << (i == 0 ? QString() : way.last()) + QLatin1Char('/') + parts[i];
    if (!withLast && way.size() > 1) way.removeLast();  // the data folder itself has stricter checks
    for (int i = 0; i < way.size(); ++i) {
        const QString& current = way[i];
        const QByteArray p = QFile::encodeName(current);
        struct stat st {};
        if (::lstat(p.constData(), &st) != 0) {
            if (errno == ENOENT) return true;  // made from here on, with mode 0700
            error = QStringLiteral("the folder %1 on the way to the data folder cannot be read: %2")
                        .arg(current, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(p.constData(), target, sizeof(target) - 1);
            if (n < 0) {
                error = QStringLiteral("the link %1 on the way to the data folder cannot be read").arg(current);
                return false;
            }
            QString to = QFile::decodeName(QByteArray(target, int(n)));
            // A relative target is taken from the link's own folder.
            if (!to.startsWith(QLatin1Char('/'))) to = way[i - 1] + QLatin1Char('/') + to;
            if (!CheckWay(to, true, depth + 1, error)) return false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            error = QStringLiteral("%1 on the way to the data folder is not a folder").arg(current);
            return false;
        }
        if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
            error = QStringLiteral("the folder %1 on the way to the data folder belongs to user id %2, neither "
                                   "to root nor to the service's user id %3")
                        .arg(current)
                        .arg(st.st_uid)
                        .arg(::geteuid());
            return false;
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
            error = QStringLiteral("the folder %1 on the way to the data folder can be written by other users "
                                   "(mode %2)")
                        .arg(current, ModeText(st.st_mode));
            return false;
        }
    }
    return true;
}

}  // namespace

QString ServiceDataFolderCandidate(const QString& baseName)
{
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (!state.isEmpty()) return QDir::cleanPath(state);
    return QStringLiteral("/var/lib/") + baseName;
}

bool CheckServiceDataFolder(const QString& folder, QString& error)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        error = QStringLiteral("the data folder \"%1\" is not an absolute path").arg(folder);
        return false;
    }
    if (!CheckWay(folder, false, 0, error)) return false;
    const QByteArray p = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0) {
        if (errno != ENOENT || !ForceFolderWithMode(folder, 0700)) {
            error = QStringLiteral("the data folder %1 cannot be created: %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (::lstat(p.constData(), &st) != 0) {
            error = QStringLiteral("the data folder %1 cannot be read").arg(folder);
            return false;
        }
    }
    if (S_ISLNK(st.st_mode)) {
        error = QStringLiteral("the data folder %1 is a symbolic link").arg(folder);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = QStringLiteral("the data folder %1 is not a folder").arg(folder);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = QStringLiteral("the data folder %1 belongs to user id %2, not to the service's user id %3")
                    .arg(folder)
                    .arg(st.st_uid)
                    .arg(::geteuid());
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = QStringLiteral("the data folder %1 can be written by other users (mode %2); use mode 0700")
                    .arg(folder)
                    .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    if (IsNetworkFileSystem(folder)) {
        error = QStringLiteral("the data folder %1 is on a network file system").arg(folder);
        return false;
    }
    if (!IsFolderWritable(folder)) {
        error = QStringLiteral("no file can be created in the data folder %1").arg(folder);
        return false;
    }
    return true;
}
