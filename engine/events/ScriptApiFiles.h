#pragma once

// The file routines of the script API, also for the benchmarks.

#include <QString>
#include <QStringList>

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

// What psCopyFile and psMoveFile wrote while a recorder is set on this
// thread (a script destination's run), so that a moved source goes only
// once those files are on the disk: copies (written through to the disk
// before they took their names) and names renamed into a folder.
struct TScriptWrites {
    QStringList Copies;
    QStringList Renamed;
};
// Sets this thread's recorder (null: none) and answers the one it replaces.
TScriptWrites* SetScriptWritesRecorder(TScriptWrites* recorder);
