#pragma once

#include "MainForm.h"

#include <QString>

// The desktop program's data folder: the first candidate (see
// DataFolderCandidates) that is usable and belongs to this user. A folder of
// another user is passed over with a note: run as root, the program would
// otherwise fill the service's folder with files its user cannot open.
// Empty Folders.Data when no candidate is usable.
TDesktopFolders ResolveDesktopFolders(const QString& baseName);

// The single-instance lock file of a data folder: data folder + the
// program's file name in lower case + ".lock".
QString InstanceLockFile(const QString& dataFolder, const QString& exeFileName);
