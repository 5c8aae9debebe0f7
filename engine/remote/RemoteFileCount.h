#pragma once

// The file count of a remote destination folder for load balancing, over a
// kind's own listing of one folder.

#include <QString>

#include <functional>
#include <vector>

struct TCountEntry {
    QString Name;
    bool Folder = false;
    QString Key;  // what the kind lists the folder by (its URL, path or id)
};

// Lists the folder of key; false when it cannot be listed.
using TCountLister = std::function<bool(const QString& key, std::vector<TCountEntry>& entries)>;

// The plain files whose names match mask (in any case) in the folder of
// root, and with incSubDir in its sub-folders, each folder once and no more
// than maxDepth levels down. False when root itself cannot be listed (the
// destination is then no candidate); a sub-folder that cannot be listed
// counts nothing.
bool CountRemoteFiles(const QString& root, const QString& mask, bool incSubDir, int maxDepth,
                      const TCountLister& list, int& count);
