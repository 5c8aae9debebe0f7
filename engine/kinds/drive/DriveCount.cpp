/*
 * Counts the files under the destination folder by connecting as a delivery does, then letting a
 * generic tree counter ask for one folder's entries at a time. Trashed items are left out, and
 * whenever the result is false the count is zero.
 */
#include "DmDrive.h"
#include "RemoteFileCount.h"

#include <exception>

bool TDmDrive::CountDestinationFiles(const QString& mask, bool incSubDir, int& count, QString& error)
{
    count = 0;
    bool counted = false;
    try {
        // The delivery's own connection step, so that the folder it checks
        // and names is the one counted.
        if (!ConnectDestinationDrive(error, [this](const QString& line) {
                if (OnLog) OnLog(1, line);
            }))
            return false;
        QString id = DirectoryID.trimmed();
        if (id.isEmpty()) id = QStringLiteral("root");
        counted = CountRemoteFiles(
            id, mask, incSubDir, kMaxDepth,
            [this, &error](const QString& folderId, std::vector<TCountEntry>& entries) {
                std::vector<TDriveItem> items;
                if (!ListDrive(folderId, items, error)) return false;
                for (const TDriveItem& i : items)
                    if (!i.Trashed) entries.push_back({i.Name, i.IsFolder(), i.Id});
                return true;
            },
            count);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what()).trimmed();
        counted = false;
    }
    if (!counted) count = 0;
    // Reached after a failed count or an exception as well, so neither leaves the connection open
    // unless StayConnected asks for it.
    if (!StayConnected()) DisconnectDrive();
    return counted;
}
