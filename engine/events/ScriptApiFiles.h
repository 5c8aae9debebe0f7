#pragma once

// The file routines of the script API, also for the benchmarks.

#include <QString>

// Last-write time as a local packed DOS date-time; -1 when unreadable, for a
// folder, or outside 1980..2107.
qint64 ScriptFileAge(const QString& fileName);
int ScriptFileGetAttr(const QString& fileName);
// 0 or the errno value.
int ScriptFileSetAttr(const QString& fileName, int attributes);
bool ScriptCopyFile(const QString& source, const QString& destination, bool failIfExists, QString* why);
// Never replaces; across file systems a file is copied, flushed and named,
// then its source removed (folders: false).
bool ScriptMoveEntry(const QString& source, const QString& destination, bool folders, QString* why);
bool ScriptFileInUse(const QString& fileName);
