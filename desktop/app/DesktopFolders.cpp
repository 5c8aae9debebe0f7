/*
 * Walks the candidate folders in the order given and stops at the first that passes both the owner
 * test and IsFolderUsable. Refusals gather as notes on the way, so a caller left without a folder
 * can tell the user why. The lock file's path is built from the data folder separately.
 */
#include "DesktopFolders.h"

#include "ConfigPaths.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A uid without a passwd entry comes back as its number, so a note can still name the owner.
QString UserName(uid_t uid)
{
    if (const passwd* pw = ::getpwuid(uid)) return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

}  // namespace

TDesktopFolders ResolveDesktopFolders(const QString& baseName)
{
    TDesktopFolders out;
    const QString serviceFolder = QStringLiteral("/var/lib/") + baseName;
    for (const QString& candidate : DataFolderCandidates(baseName)) {
        // The comparison with serviceFolder needs the cleaned form: "/var/lib/x/" would not equal
        // "/var/lib/x".
        const QString folder = QDir::cleanPath(candidate);
        struct stat st {};
        // lstat does not follow a symbolic link, so a link fails S_ISDIR and is left to
        // IsFolderUsable.
        const bool exists = ::lstat(QFile::encodeName(folder).constData(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode) && st.st_uid != ::geteuid()) {
            const QString note = QStringLiteral("The data folder %1 belongs to the user %2, not to this user: "
                                                "passed over")
                                     .arg(folder, UserName(st.st_uid));
            out.Notes << note;
            if (folder == serviceFolder)
                out.ServiceFolderWarning = QStringLiteral("The service's data folder %1 is closed to this user "
                                                          "(it belongs to %2): the rules shown are this user's own")
                                               .arg(folder, UserName(st.st_uid));
            continue;
        }
        QString refusal;
        if (IsFolderUsable(folder, 0700, &refusal)) {
            out.Folders = DataSubFolders(folder, 0700);
            return out;
        }
        if (!refusal.isEmpty()) out.Notes << refusal;
        if (exists && folder == serviceFolder)
            out.ServiceFolderWarning =
                QStringLiteral("The service's data folder %1 is closed to this user: the rules shown are this "
                               "user's own")
                    .arg(folder);
    }
    return out;
}

QString InstanceLockFile(const QString& dataFolder, const QString& exeFileName)
{
    QString folder = dataFolder;
    // "/data" and "/data/" must give the same lock file, or two instances could share one folder.
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + exeFileName.toLower() + QStringLiteral(".lock");
}
