#include "MainUnitSrvPaths.h"

#include "ConfigPaths.h"
#include "GlobalPaths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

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
