#include "ElFtpBatch.h"
#include "ElLocalFiles.h"

#include <deque>

TElFtpFileCollector::TElFtpFileCollector(std::shared_ptr<IElRemoteConnection> connection)
    : FConnection(std::move(connection))
{
}

void TElFtpFileCollector::Refuse(const QString& path, const QString& why)
{
    const QString text = QStringLiteral("\"%1\" left out: %2").arg(path, why);
    FRefused << text;
    if (TElLogger* log = FConnection->GetLogger()) log->Warn(text);
}

// Breadth first over the selected folders. Every path is built from the
// queued folder, never from what the server says it is; a folder whose
// listing was made somewhere else (a link the listing showed as a folder)
// is not walked, and a link is never entered.
TElResult TElFtpFileCollector::Collect(const QString& currentPath, const QString& directories, const QString& files,
                                       const QString& links)
{
    FKiloBytes = 0;
    FDirectories.clear();
    FFiles.clear();
    FLinks.clear();
    FRefused.clear();
    const QString cur = NormalRemoteFolder(currentPath);
    auto take = [&](const QString& text, QStringList& into) {
        for (const QString& name : TextLines(text)) {
            if (IsSafeEntryName(name))
                into << JoinRemote(cur, name);
            else
                Refuse(JoinRemote(cur, name), QStringLiteral("not a usable name"));
        }
    };
    take(files, FFiles);
    take(links, FLinks);
    QStringList selected;
    take(directories, selected);
    std::deque<QString> queue(selected.begin(), selected.end());
    FDirectories = selected;
    while (!queue.empty()) {
        if (FConnection->Aborted()) return TElResult::Failed(QStringLiteral("Cancelled"));
        if (!FConnection->Connected()) return TElResult::Failed(QStringLiteral("No connection to host."));
        const QString path = queue.front();
        queue.pop_front();
        std::vector<TElExtraFileData> entries;
        QString resolved;
        if (!FConnection->ListFolder(path, entries, resolved)) {
            FDirectories.removeAll(path);
            Refuse(path, QStringLiteral("the folder could not be listed"));
            continue;
        }
        if (NormalRemoteFolder(resolved) != path) {
            // Its listing would be of another folder: it is taken as the
            // link it is, removed as itself and not downloaded.
            FDirectories.removeAll(path);
            FLinks << path;
            Refuse(path, QStringLiteral("leads to %1, outside the selection").arg(resolved));
            continue;
        }
        for (const TElExtraFileData& e : entries) {
            if (e.IsFolder && !e.IsSubDir()) continue;  // "." and ".."
            const QString child = JoinRemote(path, e.LocalFileName);
            if (!IsSafeEntryName(e.LocalFileName)) {
                Refuse(child, QStringLiteral("not a usable name"));
            } else if (e.IsLink) {
                FLinks << child;
            } else if (e.IsFolder) {
                queue.push_back(child);
                FDirectories << child;
            } else {
                FFiles << child;
                FKiloBytes += e.SizeInKB();
            }
        }
    }
    FDirectories.sort(Qt::CaseInsensitive);
    FDirectories.removeDuplicates();
    return TElResult::Done();
}

void TElFtpFileTransporter::Info(const QString& text) const
{
    if (Connection && Connection->GetLogger()) Connection->GetLogger()->Info(text);
}

void TElFtpFileTransporter::Warn(const QString& text) const
{
    if (Connection && Connection->GetLogger()) Connection->GetLogger()->Warn(text);
}

void TElFtpFileTransporter::Debug(const QString& text) const
{
    if (Connection && Connection->GetLogger()) Connection->GetLogger()->Debug(text);
}
