#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class TSqliteDb;

// The immediate backup of the options dialog: the configuration database
// (online, on its open connection) and each active file and destination
// memory, into a folder of their own below the backup path.
struct TDbBackupJob {
    enum TKind { Settings, FileMem, DestMem };
    TKind Kind = Settings;
    QString Source;            // the database file
    TSqliteDb* Open = nullptr;  // the open connection of the settings database
};

// The time-stamped folder "YYYYMMDDHHNNSS" below backupPath (its parents
// made), made exclusively: a second backup in the same second gets "-2",
// then "-3" and so on. The folder with a trailing "/", or empty with the
// reason in error.
QString MakeBackupTargetFolder(const QString& backupPath, const QDateTime& now, QString& error);

// Why a backup path cannot be used, empty when it can: it must be an
// absolute path.
QString BackupPathFault(const QString& path);

// The jobs of the global rule list in list order (read on the main
// thread): each rule's file memory, then its destination memory, when
// the module exists and is active. The settings database comes first.
QList<TDbBackupJob> CollectBackupJobs(TSqliteDb* settingsDb, const QString& settingsFile);

// Runs the jobs into targetFolder (empty: it could not be made, and why
// says so); sink gets the memo lines of each database as it ends.
// Success is what the copy really is: finished, flushed and checked.
void RunBackupJobs(const QList<TDbBackupJob>& jobs, const QString& targetFolder, const QString& why,
                   const std::function<void(const QString& line)>& sink);
