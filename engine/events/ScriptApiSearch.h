#pragma once

// Folder walks of the script API. None enters a symbolic link; masks match
// without regard to case ("*" and "?"; "*.*" and an empty mask match all).

#include <QString>
#include <QStringList>

// Files (hidden ones included, folders not) matching mask in folder and, with
// subFolders, at every depth below it.
int ScriptCountFiles(const QString& folder, const QString& mask, bool subFolders);
// Names of the matching files of folder, then of each direct sub-folder.
QStringList ScriptListFiles(const QString& folder, const QString& mask, bool subFolders);
// The matching file with the oldest last-write time (the first found wins a tie).
QString ScriptOldestFileName(const QString& folder, const QString& mask, bool subFolders);
// Appends sub-folders (with a trailing "/") level by level; level 0 lists
// every level, below 0 one.
void ScriptListPaths(const QString& folder, const QString& filter, int level, QStringList& paths);
// Folders holding a file of that name (all: every one, else the first),
// folder first, then its sub-folders depth first; each with a trailing "/".
QStringList ScriptPathsOfFile(const QString& folder, const QString& name, bool mask, bool all);
