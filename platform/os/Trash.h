#pragma once

#include <QString>

// Moves a file or folder into the freedesktop.org trash: the home trash when
// it lies on the same file system, else the ".Trash-UID" folder at the top of
// its own file system. Nothing is copied: a move that cannot be a rename fails
// and leaves the file where it was.
bool MoveToTrash(const QString& fileName, QString* error = nullptr);

// The home trash ($XDG_DATA_HOME/Trash).
QString HomeTrashFolder();
