/*
 * Downloads a collected selection into a local folder, giving each remote path its local
 * counterpart and leaving out those that do not fit below the target. BatchDownload creates the
 * folders first, reports links and refused entries, then fetches the files in the collector's
 * order. Left-out entries turn the final result into a failure, while an abort or a failed
 * transfer ends the batch at once. The target folder and the replace answers must be set
 * beforehand.
 */
#include "ElFtpBatch.h"
#include "ElLocalFiles.h"

#include <QDir>
#include <QFileInfo>

// Every component of the path below base must be a plain name; the local
// path is the target folder joined with them by "/".
QString TElFtpFileDownloader::LocalPathFor(const QString& base, const QString& remote, QString& why) const
{
    const QString root = NormalRemoteFolder(base);
    // The closing "/" keeps "/public/x" from counting as below "/pub". The root already ends in
    // one, and "//" would match no normal path.
    const QString prefix = root == QLatin1String("/") ? root : root + QLatin1Char('/');
    if (!remote.startsWith(prefix) || remote.size() == prefix.size()) {
        why = QStringLiteral("not below %1").arg(root);
        return {};
    }
    // With base "/pub" and target "/tmp/in/", "/pub/docs/a.txt" gives the parts "docs" and "a.txt"
    // and the result "/tmp/in/docs/a.txt". A ".." or the empty part of a double slash is refused
    // below.
    const QStringList parts = remote.mid(prefix.size()).split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (!IsSafeEntryName(part)) {
            why = QStringLiteral("not a usable name");
            return {};
        }
    }
    QString target = FTargetDir;
    while (target.size() > 1 && target.endsWith(QLatin1Char('/'))) target.chop(1);
    return target + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

int TElFtpFileDownloader::ReplaceAnswer(const QString& local) const
{
    for (const auto& a : FReplace)
        if (a.first == local) return a.second ? 1 : 0;
    return -1;
}

TElResult TElFtpFileDownloader::BatchDownload(const IElFtpFileCollector& collector, const QString& base)
{
    // The target must exist already; it is not created here. Its resolved path is what the folders
    // are compared with.
    const QString target = CanonicalFolder(FTargetDir);
    if (target.isEmpty()) {
        const QString text = QStringLiteral("Target folder %1 not found").arg(FTargetDir);
        Warn(text);
        return TElResult::Failed(text);
    }
    bool failed = false;
    // A folder (or a file's folder) must still be inside the target once
    // links on the local side are resolved.
    auto inside = [&](const QString& folder) { return PathIsInside(target, CanonicalFolder(folder)); };

    QStringList dirs = collector.GetRemoteDirectories();
    dirs.sort(Qt::CaseInsensitive);
    for (const QString& remote : dirs) {
        QString why;
        const QString local = LocalPathFor(base, remote, why);
        if (local.isEmpty()) {
            Warn(QStringLiteral("\"%1\" left out: %2").arg(remote, why));
            failed = true;
            continue;
        }
        Info(QStringLiteral("Create directory \"%1\"").arg(local));
        // The check comes after mkpath because a folder's links can be resolved only once it
        // exists. A failure here is noted and the other folders are still tried.
        if (QDir().mkpath(local) && inside(local)) {
            Info(local);
        } else {
            Info(QStringLiteral("Failed to create directory \"%1\"").arg(local));
            failed = true;
        }
    }
    // Links are reported without setting failed, so a selection that holds some can still end as
    // Done.
    for (const QString& link : collector.GetRemoteLinks()) {
        Warn(QStringLiteral("\"%1\" not downloaded: a link is not followed").arg(link));
    }
    for (const QString& refused : collector.GetRefused()) {
        Warn(refused);
        failed = true;
    }
    const QStringList& files = collector.GetRemoteFiles();
    if (files.isEmpty()) {
        Info(QStringLiteral("Ready"));
        return failed ? TElResult::Failed(QStringLiteral("Some entries were left out")) : TElResult::Done();
    }
    for (int i = 0; i < files.size(); ++i) {
        const QString& remote = files[i];
        if (Connection->Aborted()) {
            Info(QStringLiteral("Failed to get %1").arg(remote));
            return TElResult::Failed(QStringLiteral("Cancelled"));
        }
        QString why;
        const QString local = LocalPathFor(base, remote, why);
        // Checked again for each file, since a selected file may have no folder in the list above.
        // The parent is tested because the file itself need not exist yet.
        if (local.isEmpty() || !inside(QFileInfo(local).absolutePath())) {
            Warn(QStringLiteral("\"%1\" left out: %2").arg(remote, local.isEmpty() ? why : QStringLiteral("outside the target folder")));
            failed = true;
            continue;
        }
        // A kept file is skipped without counting as a failure.
        const int answer = ReplaceAnswer(local);
        if (answer == 0) {
            Info(QStringLiteral("\"%1\" exists, skipped").arg(local));
            continue;
        }
        // Only an explicit yes passes replace as true; a file nobody was asked about (-1) goes as
        // false.
        if (!Connection->GetFile(remote, local, 0, answer == 1)) {
            Info(QStringLiteral("Failed to get %1").arg(remote));
            return TElResult::Failed(QStringLiteral("Failed to get %1").arg(remote));
        }
        // The position in the list is shown, not a count of fetched files: if the second of three
        // is skipped, the indicator goes from 1 to 3.
        if (FilesProgress) FilesProgress->SetCurrent(i + 1);
    }
    Info(QStringLiteral("Ready"));
    return failed ? TElResult::Failed(QStringLiteral("Some entries were left out")) : TElResult::Done();
}
