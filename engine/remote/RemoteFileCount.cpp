/*
 * Counts matching files below a remote folder by a depth-first walk over the caller's listing
 * function.
 */
#include "RemoteFileCount.h"

#include "DSiWin32.h"

#include <QSet>

bool CountRemoteFiles(const QString& root, const QString& mask, bool incSubDir, int maxDepth,
                      const TCountLister& list, int& count)
{
    count = 0;
    const QString m = mask.toLower();
    QSet<QString> seen;
    std::function<bool(const QString&, int)> walk = [&](const QString& key, int depth) {
        // The root has depth 0, so a maxDepth of 1 lists it and its direct sub-folders. The set of
        // keys ends loops.
        if (depth > maxDepth || seen.contains(key)) return true;
        seen.insert(key);
        std::vector<TCountEntry> entries;
        if (!list(key, entries)) return false;
        for (const TCountEntry& e : entries) {
            if (e.Folder) {
                // The result is dropped: a sub-folder's failure must not fail the count.
                if (incSubDir && !e.Key.isEmpty()) walk(e.Key, depth + 1);
            } else if (MatchesFileMask(e.Name.toLower(), m)) {
                ++count;
            }
        }
        return true;
    };
    return walk(root, 0);
}
