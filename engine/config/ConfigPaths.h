#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// The data folder holds the configuration database, the memories and the
// sub-folders below; the desktop program and the service share it. Every
// folder returned ends with "/".
struct TDataFolders {
    QString Data;
    QString Log;       // "Log/", or the data folder when it cannot be made
    QString Bak;       // "Bak/": backup generations of the configuration database
    QString Www;       // "www/": the built-in web server's files
    QString Template;  // "Template/": source and destination templates
};

// Candidates in order: $STATE_DIRECTORY (its first entry), /var/lib/<base>,
// the XDG data home + <base>, the temporary folder + <base>.
QStringList DataFolderCandidates(const QString& baseName);
// The first candidate that is usable (see IsFolderUsable); empty when none is.
// refusals gets the reason of each candidate refused for its permissions.
QString ResolveDataFolder(const QStringList& candidates, mode_t folderMode = 0700, QStringList* refusals = nullptr);
// Data folder for the base name and its sub-folders.
TDataFolders ResolveDataFolders(const QString& baseName, mode_t folderMode = 0700);
// The sub-folders of a chosen data folder.
TDataFolders DataSubFolders(const QString& dataFolder, mode_t folderMode = 0700);

// A folder counts when it exists (or can be made), a file can be created in
// it, and it is on a local file system (SQLite's locks and shared memory do
// not work on network file systems). A folder open beyond folderMode is
// closed to it when it is the user's own, else refused: refusal then says why.
bool IsFolderUsable(const QString& folder, mode_t folderMode = 0700, QString* refusal = nullptr);
// Creates the folder and its missing parents with the given mode.
bool ForceFolderWithMode(const QString& folder, mode_t mode);
bool IsNetworkFileSystem(const QString& path);
