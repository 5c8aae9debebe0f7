// What the Drive module knows of the folders deliveries write to in one
// cycle, and the existence probes it answers.

#include "DmDrive.h"

#include "DigestWorker.h"

void TDmDrive::CycleEnded()
{
    PathIDList.clear();
    // FListings and FListedAs describe the same files from two sides, so they are cleared
    // together.
    FListings.clear();
    FListedAs.clear();
    FProbedFolders.clear();
    // Its thread and blocks come again with the next cycle's first file.
    FDigest.reset();
}

// Three outcomes: true with files set gives the folder's listing, true with files null tells the
// caller to ask the service by title, and false means the listing failed. The pointer leads into
// FListings, so use it before the listings change.
bool TDmDrive::FolderListing(const QString& folderId, const TTitleIds*& files)
{
    files = nullptr;
    if (!UseFolderListings || folderId.isEmpty() || FProbedFolders.contains(folderId)) return true;
    auto known = FListings.constFind(folderId);
    if (known != FListings.constEnd()) {
        files = &known.value();
        return true;
    }
    std::vector<TDriveItem> items;
    QString error;
    if (!Search(DriveQueryLiteral(folderId) + QStringLiteral(" in parents and trashed = false"), items,
                error)) {
        Log(1, QStringLiteral("FileExistsDrive List Objects Exception Error: ") + error);
        return false;
    }
    // Too many files to keep: the folder is marked so that later probes in this cycle go straight
    // to a query.
    if (items.size() > size_t(kMaxListedFiles)) {
        FProbedFolders.insert(folderId);
        return true;
    }
    // Creates the entry even when the folder holds no files, so an empty folder counts as listed
    // and is not searched again.
    TTitleIds& listing = FListings[folderId];
    // In the service's order: the first of several files of one title is
    // the one a probe finds.
    for (const TDriveItem& f : items)
        if (!f.IsFolder() && !f.Trashed) {
            const QString key = f.Name.toLower();
            listing[key] << f.Id;
            FListedAs.insert(f.Id, {folderId, key});
        }
    files = &listing;
    return true;
}

void TDmDrive::ListedFile(const QString& folderId, const QString& id, const QString& title)
{
    // Removing the old entry first lets a renamed or moved file change its key instead of standing
    // under two titles.
    UnlistFile(id);
    auto listing = FListings.find(folderId);
    // A folder not listed yet gets no entry, because FolderListing would take one with this single
    // file for the complete listing.
    if (listing == FListings.end() || id.isEmpty()) return;
    const QString key = title.toLower();
    (*listing)[key] << id;
    FListedAs.insert(id, {folderId, key});
}

void TDmDrive::UnlistFile(const QString& id)
{
    const auto was = FListedAs.constFind(id);
    if (was == FListedAs.constEnd()) return;
    // Copies folder and key, as the erase below ends the entry they come from.
    const auto [folder, key] = was.value();
    FListedAs.erase(was);
    auto listing = FListings.find(folder);
    if (listing == FListings.end()) return;
    auto ids = listing->find(key);
    if (ids == listing->end()) return;
    ids->removeAll(id);
    if (ids->isEmpty()) listing->erase(ids);
}

void TDmDrive::ForgetListingOf(const QString& folderId, const QString& fileId)
{
    QString folder = folderId;
    if (folder.isEmpty()) {
        const auto was = FListedAs.constFind(fileId);
        if (was == FListedAs.constEnd()) {
            // A file of no listed folder: what it did to any of them is unknown.
            FListings.clear();
            FListedAs.clear();
            return;
        }
        folder = was.value().first;
    }
    FListings.remove(folder);
    // The reverse entries go with the listing; those of other folders stay.
    for (auto it = FListedAs.begin(); it != FListedAs.end();)
        it = it.value().first == folder ? FListedAs.erase(it) : std::next(it);
}

// Failed is kept apart from Free, so a caller does not take an unanswered question for a free
// title. The ID is written only with Taken.
TExistProbe TDmDrive::FileExistsDrive(const QString& parentId, const QString& title, QString* id)
{
    const TTitleIds* listing = nullptr;
    if (!FolderListing(parentId, listing)) return TExistProbe::Failed;
    if (listing) {
        const auto found = listing->constFind(title.toLower());
        if (found == listing->constEnd() || found->isEmpty()) return TExistProbe::Free;
        // Of several files with one title, this is the first in the service's order.
        if (id) *id = found->first();
        return TExistProbe::Taken;
    }
    const QString query = DriveQueryLiteral(parentId) +
                          QStringLiteral(" in parents and trashed = false and name = ") +
                          DriveQueryLiteral(title);
    std::vector<TDriveItem> found;
    QString error;
    if (!Search(query, found, error)) {
        Log(1, QStringLiteral("FileExistsDrive List Objects Exception Error: ") + error);
        return TExistProbe::Failed;
    }
    // The service's matches are compared again without regard to case or outer spaces, and folders
    // are passed over, so a folder of that title leaves it Free.
    const QString wanted = title.trimmed().toLower();
    for (const TDriveItem& f : found) {
        if (f.IsFolder() || f.Trashed || f.Name.trimmed().toLower() != wanted) continue;
        if (id) *id = f.Id;
        return TExistProbe::Taken;
    }
    return TExistProbe::Free;
}
