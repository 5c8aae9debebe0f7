#pragma once

#include "StringList.h"
#include "UnitFiltersMasks.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

// Stability and local file-system walks shared by the rule engine, the
// sources, the destination stage and the editor. Every walk uses lstat
// semantics: a symbolic link is never entered or followed (so no walk leaves
// its base folder through a link and a link loop cannot arise), and counts
// neither as a file nor as a folder. Folders that cannot be listed count as
// empty. Hidden entries are those whose name starts with a dot.

// Stability lists hold "key;value" lines; the key is the entry's path, the
// value a 64-bit number that must not change between two scans. Keys compare
// case-sensitively (file names are), and the value is read after the last ";"
// so that a ";" in a file name cannot split the key.
// True when Path + Name had the same Value at the previous call; the line is
// then removed. False (always when UseStabilize is off) otherwise.
bool CheckStabilized(const QString& Prefix, bool Debug, bool UseStabilize, const QString& Path,
                     const QString& Name, qint64 Value, TStringList& List);
bool CheckPathStabilized(const QString& Prefix, bool Debug, const QString& Path, qint64 Value,
                         TStringList& List);
// A stability list kept by key, for callers whose list holds a line for
// every file of a large tree (the folder source): the same test, and the
// same lines, in constant time per file instead of a walk of the list.
class TStabilityList {
public:
    int Count() const { return int(FValues.size()); }
    bool IsEmpty() const { return FValues.isEmpty(); }
    void Clear() { FValues.clear(); }
    // The lines "key;value" in no particular order.
    QStringList Lines() const;
    // Internal to the stability test.
    QHash<QString, qint64>& Values() { return FValues; }

private:
    QHash<QString, qint64> FValues;
};
bool CheckStabilized(const QString& Prefix, bool Debug, bool UseStabilize, const QString& Path,
                     const QString& Name, qint64 Value, TStabilityList& List);
bool CheckPathStabilized(const QString& Prefix, bool Debug, const QString& Path, qint64 Value,
                         TStabilityList& List);
// A value for the stability lists that changes when either the size or the
// last write time of a file changes (a file rewritten in place at its old
// size is not taken for stable).
qint64 FileStabilityValue(qint64 Size, qint64 LastWriteMs);

// Files matching Mask (case-insensitive; "*.*" and "" mean all) in Folder and,
// with Recursive, in every sub-folder that is not hidden.
void CountFiles(const QString& Prefix, bool Debug, int& Count, const QString& Folder, const QString& Mask,
                bool Recursive);
// Total size of all files of the tree, hidden ones included.
qint64 GetFolderSize(const QString& Folder);
// True when the folder holds no entry at all (or cannot be listed).
bool PathSizeEmpty(const QString& Prefix, bool Debug, const QString& Folder);
// Removes every empty sub-tree and the folder itself when nothing but empty
// folders is in it; true when the folder was removed.
bool RemoveEmptyFolderTree(const QString& Folder);
// Removes one empty folder.
bool RemovePath(const QString& Folder);
// Collects target folders: Folder itself when not Recursive (or missing),
// else every sub-folder at any depth that passes the folder masks, each with
// a trailing "/"; with RemoveEmpty, empty matching sub-folders are removed
// instead of listed.
void ScanPath(const QString& Prefix, bool Debug, bool Recursive, const QString& Folder, TStringList& List,
              bool RemoveEmpty, const TMaskArray& InclMasks, const TMaskArray& ExclMasks);
// Deletes the entries of Folder that match Mask (files and links, never what
// a link points to); with Recursive also empties and removes every sub-folder
// that is not hidden. Refuses (false, nothing touched) an empty or relative
// path and the root folder.
bool DeleteFolderContents(const QString& Folder, const QString& Mask, bool Recursive);

// Mount points of removable drives, each with a trailing "/"; false when none.
bool GetRemovableDrives(TStringList& List);
// Keeps only the drives whose size in MB lies within the enabled limits and,
// with AppendSize, appends "  Size: <MB> MByte". SizeOf gives a drive's
// size in bytes (-1 unknown); unset: the file system's own.
void FilterDrivesBySize(TStringList& List, bool AppendSize, bool UseLower, bool UseUpper, int LowerMB,
                        int UpperMB, const std::function<qint64(const QString& root)>& SizeOf = nullptr);
