#pragma once

#include <QByteArray>
#include <QString>

// Moves a file or folder into the freedesktop.org trash: the home trash when
// it lies on the same file system, else the ".Trash-UID" folder at the top of
// its own file system. Nothing is copied: a move that cannot be a rename fails
// and leaves the file where it was. A trash folder (and its files/ and info/)
// is used only when it is a real folder owned by us, and at the top of a
// volume only with mode 0700: anyone who may write there could have made it
// beforehand. Any other is refused, never repaired.
bool MoveToTrash(const QString& fileName, QString* error = nullptr);
// The same for the entry name of an open folder: the entry itself is moved,
// whatever its path text (used for the trash information) names now.
bool MoveToTrashAt(int folderFd, const QByteArray& name, const QString& pathText, QString* error = nullptr);

// Moves fileName into the trash folder trash (the folder of files/ and
// info/; the top-of-volume kind, held to mode 0700), made when missing;
// infoPath is the Path of its trash information.
bool MoveIntoTrashFolder(const QString& trash, const QString& fileName, const QString& infoPath,
                         QString* error = nullptr);

// The home trash ($XDG_DATA_HOME/Trash).
QString HomeTrashFolder();
