#pragma once

// The folder search: walks a local folder tree, asks its owner about every
// entry through OnCheck and recurses by its directory option and depth limit.
//
// Linux behaviour: symbolic links are never followed or reported (a link to a
// file or folder is skipped, so nothing outside the base folder is reached
// through one), each child folder is opened relative to its parent with
// O_NOFOLLOW, and a folder that is its own ancestor (bind mounts) is not
// entered again, so every walk ends. Names keep their bytes (FileSearchNames.h).
// The walk is lazy: files are offered while their folder is read, only the
// sub-folder names of the folders on the current path are held, and nothing
// is collected unless soOwnerData is off.

#include "DeliveryHandle.h"
#include "GlobalFiltersEntry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <set>
#include <utility>
#include <vector>

enum TJvDirOption { doExcludeSubDirs, doIncludeSubDirs, doExcludeInvalidDirs, doExcludeCompleteInvalidDirs };

enum TJvSearchOption : unsigned {
    soAllowDuplicates = 1u << 0,
    soCheckRootDirValid = 1u << 1,
    soExcludeFilesInRootDir = 1u << 2,
    soOwnerData = 1u << 3,
    soSearchDirs = 1u << 4,
    soSearchFiles = 1u << 5,
    soSorted = 1u << 6,
    soStripDirs = 1u << 7,
    soIncludeSystemHiddenDirs = 1u << 8,
    soIncludeSystemHiddenFiles = 1u << 9,
};
using TJvSearchOptions = unsigned;

enum TJvErrorResponse { erAbort, erIgnore, erRaise };

enum TJvSearchType : unsigned {
    stAttribute = 1u << 0,
    stFileMask = 1u << 1,
    stFileMaskCaseSensitive = 1u << 2,
    stLastChangeAfter = 1u << 3,
    stLastChangeBefore = 1u << 4,
    stMaxSize = 1u << 5,
    stMinSize = 1u << 6,
};

// Attribute bits of an entry, with their Linux meanings: read-only (no write
// permission bit), hidden (a dot-name), directory, archive (see
// FileArchiveMark.h), normal (none of the others). Linux has no system bit,
// so no entry is "hidden and system".
constexpr int faSrchReadOnly = 0x01;
constexpr int faSrchHidden = 0x02;
constexpr int faSrchDirectory = 0x10;
constexpr int faSrchArchive = 0x20;
constexpr int faSrchNormal = 0x80;

// Component-side tests of folders or files.
class TJvSearchParams {
public:
    unsigned SearchTypes = 0;
    int IncludeAttr = 0;  // bits that must be set
    int ExcludeAttr = 0;  // bits that must not be set
    qint64 MinSize = 0;
    qint64 MaxSize = 0;
    qint64 LastChangeAfterMs = 0;  // UTC milliseconds since 1970
    qint64 LastChangeBeforeMs = 0;

    void SetFileMasks(const QStringList& masks);
    const QStringList& FileMasks() const { return FMasks; }
    // Masks joined by the separator, and back.
    QString FileMask(QChar separator = QLatin1Char(';')) const;
    void SetFileMask(const QString& text, QChar separator = QLatin1Char(';'));

    bool NeedsAttributes() const { return (SearchTypes & stAttribute) != 0; }
    bool NeedsArchive() const { return NeedsAttributes() && ((IncludeAttr | ExcludeAttr) & faSrchArchive); }
    // Whether the name passes the masks (also true without stFileMask or masks).
    bool CheckName(QStringView name) const;
    // The whole test; attributes are read only when asked for.
    bool Check(const TFindData& data, int attributes) const;

    // "*" and "?" wildcards over a whole name.
    static bool WildcardMatch(QStringView mask, QStringView name, bool caseSensitive);

private:
    QStringList FMasks;
};

class TJvSearchFiles {
public:
    using TCheckEvent = std::function<void(TJvSearchFiles& sender, bool& result)>;
    using TNameEvent = std::function<void(TJvSearchFiles& sender, const QString& name)>;
    using TErrorEvent = std::function<void(TJvSearchFiles& sender, bool& handled)>;
    using TNotifyEvent = std::function<void(TJvSearchFiles& sender)>;

    TJvSearchFiles() = default;
    virtual ~TJvSearchFiles() = default;
    TJvSearchFiles(const TJvSearchFiles&) = delete;
    TJvSearchFiles& operator=(const TJvSearchFiles&) = delete;

    // --- settings ---
    QString RootDirectory;
    TJvDirOption DirOption = doIncludeSubDirs;
    int RecurseDepth = 0;  // 0 no limit; n: folders down to n levels below the root are listed
    TJvSearchOptions Options = soSearchFiles;
    TJvErrorResponse ErrorResponse = erAbort;
    TJvSearchParams DirParams;
    TJvSearchParams FileParams;
    int Tag = 0;

    // Folders (device, inode) never entered: a rule's own destinations
    // inside its source tree.
    std::set<std::pair<quint64, quint64>> ExcludedFolders;

    TCheckEvent OnCheck;
    TNameEvent OnBeginScanDir, OnFindFile, OnFindDirectory;
    // A sub-folder not entered because DirOption is doExcludeSubDirs (its full path).
    TNameEvent OnSkipDirectory;
    TErrorEvent OnError;
    TNotifyEvent OnAbort, OnProgress;

    // --- operations ---
    // One whole search from RootDirectory; false at once when one is running,
    // or when the search was aborted or a folder error was not ignored.
    bool Search();
    // Ends the running search at the next entry.
    void Abort();
    bool Aborting() const { return FAborting; }
    // The root exists, is a folder whose name does not start with "." and
    // passes CheckDirEntry.
    bool IsRootDirValid();

    // --- run-time values ---
    bool Searching() const { return FSearching; }
    // The entry being judged: its data and attributes (archive read on demand).
    const TFindData& FindData() const { return FFind; }
    // The entry's identity, the folder being listed (open, and its identity),
    // for the delivery handle made at scan time.
    const TFileIdentity& EntryIdentity() const { return FEntryId; }
    int ScanFolderFd() const { return FScanFd; }
    quint64 ScanFolderDev() const { return FScanDev; }
    quint64 ScanFolderIno() const { return FScanIno; }
    int FindAttributes();
    // Folder being listed, in the platform's bytes, with a trailing "/".
    const QByteArray& ScanPathBytes() const { return FScanPathBytes; }
    QString ScanPath;  // folder being listed, trailing "/"
    QString RootPath;  // RootDirectory with a trailing "/"
    int CurrentDepth = 0;
    int TotalFiles = 0;
    int TotalDirectories = 0;
    qint64 TotalFileSize = 0;
    int TotalFilesAdded = 0;
    QStringList Files, Directories;
    // errno of the last folder that could not be listed (0 none) and its path.
    int LastError = 0;
    QString LastErrorPath;
    // errno when the root itself could not be opened (0 when it was).
    int RootError = 0;

protected:
    // The steps of a search, in the order a walk meets them; each may be
    // replaced by an owner that needs more than the events give.
    // A folder starts being listed: ScanPath, then OnBeginScanDir.
    virtual void EnterScanDir(const QString& directory);
    // The current entry was accepted: counted, listed, OnFindFile / OnFindDirectory.
    virtual void FileAccepted();
    virtual void DirectoryAccepted();
    virtual void SignalAbort();
    virtual void SignalProgress();
    // The component's parameters first; OnCheck only for entries that passed.
    virtual bool CheckDirEntry();
    virtual bool CheckFileEntry();
    // A folder could not be listed: false ends the search (always while aborting).
    virtual bool ResolveSearchError(int error, const QString& path);
    virtual void ResetCounters();
    // Lists the open folder dirFd (taken over) and walks its sub-folders
    // while depth allows; false ends the whole search.
    virtual bool SearchTree(int dirFd, bool searchFiles, int& depth);

private:
    struct TNode {
        unsigned long long Dev = 0, Ino = 0;
    };
    bool ListFolder(int dirFd, bool searchFiles, std::vector<std::pair<QByteArray, bool>>& subs);
    bool CheckEntry(const TJvSearchParams& params);
    bool LoadEntry(int dirFd, const char* name, bool follow = false);
    void Accepted(bool dir);

    bool FSearching = false;
    bool FAborting = false;
    TFindData FFind;
    int FFindAttr = -1;  // -1 not yet computed
    QByteArray FScanPathBytes;
    QByteArray FEntryBytes;
    std::vector<TNode> FAncestors;
    TFileIdentity FEntryId;
    int FScanFd = -1;
    quint64 FScanDev = 0, FScanIno = 0;
};
