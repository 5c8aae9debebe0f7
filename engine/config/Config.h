#pragma once

#include "AppStorageDB.h"
#include "Persistent.h"
#include "SqliteDb.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <sys/types.h>
#include <functional>
#include <memory>

// Folder of the configuration backups as the application options show it.
// Stored as "Quillorex\DmBackupDB"; the backups themselves always go to the
// backup folder.
class TDmBackupDB : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString bdbPath READ bdbPath WRITE SetbdbPath)
public:
    Q_INVOKABLE explicit TDmBackupDB(QObject* parent = nullptr);
    ~TDmBackupDB() override;
    QString bdbPath() const { return FbdbPath; }
    void SetbdbPath(const QString& value) { FbdbPath = value; }

private:
    QString FbdbPath;
};

// Program-wide values that SetGlobalVar sets once at start-up, before any
// thread reads them.
struct TConfigGlobals {
    QString TableConfig = QStringLiteral("tblConfiguration");
    QString TableRunTime = QStringLiteral("tblRunTime");
    QString TableExport = QStringLiteral("tblConfiguration_Export");
    QString HostName;
};
const TConfigGlobals& ConfigGlobals();

// The configuration database: one SQLite file shared by the desktop program
// and the service, with the settings table behind AppDBStore and the
// run-time table behind RunTimeDBStore, daily backup generations and the
// section copies used by rule duplication and settings export and import.
//
// Thread safety: the connection, both stores and the section operations share
// one lock, so request threads may use them while the main thread does.
class TDmConfig : public QObject {
    Q_OBJECT
public:
    using TLineSink = std::function<void(const QString& line)>;
    using TClock = std::function<QDateTime()>;

    explicit TDmConfig(QObject* parent = nullptr);
    ~TDmConfig() override;

    // Sets the table names and the host name (ConfigGlobals()).
    void SetGlobalVar(bool service);

    // Backs up, opens or creates the database file and its tables. True when
    // the connection is open and the settings table usable; an already open
    // connection returns true at once.
    bool OpenDBConfig(const QString& stepInfo, bool debug, const QString& database);
    bool CloseDBConfig(const QString& stepInfo, bool debug);
    // Makes a new backup generation when the database was last written on
    // another day than the newest backup. Skipped while open. False when a
    // due backup failed (the older generations are then left as they were).
    bool BackupDBConfig(const QString& stepInfo, bool debug, const QString& database);

    // Writes every published property of obj below path (recursive), all or nothing.
    bool WriteObj2DBConfig(const QString& path, const TPersistent* obj, QString* error = nullptr);

    // Section operations; each runs as one transaction and reports the number
    // of values handled in rows. Prefixes match ignoring case.
    // Removes every settings value whose section begins with "Quillorex\" + section.
    bool DeleteFromDBConfig(const QString& section, int* rows = nullptr, QString* error = nullptr);
    // Copies every value below importSection to the same place below writeSection.
    bool DuplicateAndWrite2DBConfig(const QString& importSection, const QString& writeSection,
                                    int* rows = nullptr, QString* error = nullptr);
    // May change a row's value on its way (section already moved); false
    // leaves the row out.
    using TRowEdit = std::function<bool(const QString& section, const QString& key, QString& value)>;
    // Copies the values below importSection of an export file's export table
    // into the settings, moved to writeSection.
    bool ImportAndWrite2DBConfig(TSqliteDb& importDb, const QString& importSection,
                                 const QString& writeSection, int* rows = nullptr, QString* error = nullptr,
                                 const TRowEdit& edit = {});
    // Copies settings values below importSection into target (a storage over
    // an export file's export table), moved to writeSection. rows counts the
    // rows written.
    bool ExportAndWrite2DBConfig(TJvAppDBStorage& target, const QString& importSection,
                                 const QString& writeSection, int* rows = nullptr, QString* error = nullptr,
                                 const TRowEdit& edit = {});

    // Creates an export file's table in db (a new file) when missing.
    static bool CreateExportTable(TSqliteDb& db, QString* error = nullptr);
    // Name of backup generation n (1 newest .. 7 oldest) of a database file.
    static QString BackupFileName(const QString& backupFolder, const QString& database, int generation);
    static constexpr int BackupGenerations = 7;

    TSqliteDb& dbConfig() { return FDb; }
    TJvAppDBStorage& AppDBStore() { return FAppDBStore; }
    TJvAppDBStorage& RunTimeDBStore() { return FRunTimeDBStore; }
    TDmBackupDB* DmBackupDB() const { return FDmBackupDB.get(); }
    bool Connected() const { return FDb.IsOpen(); }
    // The reason of the last failed open or backup.
    QString LastError() const { return FLastError; }

    // --- set by the host before OpenDBConfig
    // Lines for the program log ("<object> Exception: <message>").
    void SetLogSink(TLineSink sink);
    // The debug trace (step text followed by a fixed text) when a caller's debug switch is on.
    void SetDebugSink(TLineSink sink) { FDebugSink = std::move(sink); }
    // Local time; tests inject their own.
    void SetClock(TClock clock) { FClock = std::move(clock); }
    // Folder of the backup generations; default: "Bak/" beside the database, else its folder.
    void SetBackupFolder(const QString& folder) { FBackupFolder = folder; }
    QString BackupFolder(const QString& database) const;
    // Version text of the version row; default: the program's version.
    void SetVersionText(const QString& version) { FVersionText = version; }
    // Mode of the files this module creates (database, backups): 0600, or
    // 0640 when the desktop user and the service share them through a group.
    void SetFileMode(mode_t mode) { FFileMode = mode; }

private:
    struct TRow {
        QString Section;
        QString Key;
        QString Value;
    };
    void Trace(bool debug, const QString& stepInfo, const QString& text) const;
    void LogError(const QString& objectName, const QString& message) const;
    bool CreateTableWithVersion(const QString& table, QString& error);
    bool SelectRows(TSqliteDb& db, const QString& table, const QString& prefix, QList<TRow>& rows,
                    QString& error);
    bool CopyRows(const QList<TRow>& rows, TJvCustomAppStorage& target, const QString& importSection,
                  const QString& writeSection, bool move, QString& error, const TRowEdit& edit = {},
                  int* written = nullptr);
    static QString ReplaceFirstIgnoringCase(const QString& text, const QString& what, const QString& with);

    TSqliteDb FDb;
    TJvAppDBStorage FAppDBStore;
    TJvAppDBStorage FRunTimeDBStore;
    std::unique_ptr<TDmBackupDB> FDmBackupDB;
    TLineSink FLogSink;
    TLineSink FDebugSink;
    TClock FClock;
    QString FBackupFolder;
    QString FVersionText;
    QString FLastError;
    mode_t FFileMode = 0600;
};
