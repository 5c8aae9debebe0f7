/*
 * Removes from the server what a collector has gathered, with two rules for failures. A file or
 * link that stays is noted and the loop goes on, while the first folder that cannot be removed
 * ends the batch. The abort flag is checked before each removal.
 */
#include "ElFtpBatch.h"

// Files and links first (a link is removed as itself, never what it leads
// to), then the folders deepest first. Nothing waits between the steps.
TElResult TElFtpFileDeleter::BatchDelete(const IElFtpFileCollector& collector)
{
    bool failed = false;
    for (const QString& refused : collector.GetRefused()) {
        Warn(refused);
        // Refused entries do not stop the deletion, but the result can no longer be Done.
        failed = true;
    }
    QStringList files = collector.GetRemoteFiles();
    files += collector.GetRemoteLinks();
    for (const QString& path : files) {
        if (Connection->Aborted()) return TElResult::Failed(QStringLiteral("Cancelled"));
        Debug(QStringLiteral("Delete ") + path);
        if (!Connection->DeleteFile(path)) {
            Info(QStringLiteral("\"%1\" not deleted").arg(path));
            failed = true;
        }
    }
    QStringList dirs = collector.GetRemoteDirectories();
    dirs.sort(Qt::CaseInsensitive);
    // A path sorts before the longer ones that begin with it, so walking backwards takes "/a/b"
    // before "/a".
    for (int i = dirs.size() - 1; i >= 0; --i) {
        if (Connection->Aborted()) return TElResult::Failed(QStringLiteral("Cancelled"));
        Debug(QStringLiteral("Delete ") + dirs[i]);
        if (!Connection->RemoveDirectory(dirs[i])) {
            Info(QStringLiteral("\"%1\" not deleted, aborted").arg(dirs[i]));
            return TElResult::Failed(QStringLiteral("\"%1\" not deleted").arg(dirs[i]));
        }
    }
    return failed ? TElResult::Failed(QStringLiteral("Some entries were not deleted")) : TElResult::Done();
}
