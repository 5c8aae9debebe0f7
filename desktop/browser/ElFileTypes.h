#pragma once

#include <QIcon>
#include <QString>

// File-type texts and icons of the browsers, from the MIME database by name
// only: no remote or local file is touched. Both are cached per extension.

// The type text of a listed name: the MIME type's description, a folder's
// own text, else the extension raised to upper case and " File" ("File"
// alone without an extension). Main thread.
QString GetFileType(const QString& fileName, bool isFolder);

// The extension of a name with its dot ("" without one; ".tar" of
// "a.tar"); a leading dot alone (".profile") is no extension.
QString FileExtension(const QString& fileName);

// The icon index of a name (any thread; the browser core's ImageLookup) and
// the icon of an index (main thread). Folders share one index.
int FileIconIndex(const QString& fileName, bool isFolder);
QIcon FileIcon(int index);
// Binds TElExtraFileData's image look-up to FileIconIndex (once).
void InstallFileIconLookup();
