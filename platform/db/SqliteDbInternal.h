#pragma once

// Helpers shared by the units of the SQLite wrapper; not for its users.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

struct sqlite3;

namespace SqliteInternal {

QString ErrText(sqlite3* db);
// Opens a file for writing with exactly the given mode (created, or
// emptied when truncate is on, else it must not exist). Returns the
// descriptor or minus the errno of the failure.
int OpenFileWithMode(const QByteArray& path, mode_t mode, bool truncate, QString* error);
// Same, closed again. Returns 0 or the errno (EEXIST when the file exists
// and truncate is off).
int CreateFileWithMode(const QByteArray& path, mode_t mode, bool truncate, QString* error);
void SetError(QString* error, const QString& text);
// Gives the connection SQLite's NOCASE collation for UTF-16 texts (the
// same order, without converting every text compared to UTF-8).
bool AddNoCaseUtf16(sqlite3* db);

}  // namespace SqliteInternal
