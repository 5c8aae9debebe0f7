/*
 * Opens, backs up and closes the SQLite settings file and binds two table stores to its single
 * connection. OpenDBConfig drives the work: it takes the lock, makes a due backup while the file
 * is still closed, checks the folder, opens the file, creates missing tables and only then gives
 * the stores their table names. Those names come from one process-wide struct, so it must be
 * filled before the open. The sinks, clock, file mode and backup folder are read during the open
 * as well, and later changes to them do not affect a connection that is already open.
 */
#include "Config.h"

#include "ConfigPaths.h"
#include "GlobalPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#ifndef CX_VERSION_TEXT
#define CX_VERSION_TEXT "0.0.0.0"
#endif

namespace {

// The static is built on first use, so its construction does not depend on the start order of
// other files. Writable access stays inside this file; ConfigGlobals hands out a const reference
// to the same object.
TConfigGlobals& MutableGlobals()
{
    static TConfigGlobals globals;
    return globals;
}

// Last-write time of a database file. With a write-ahead log the newest
// writes may sit in the "-wal" file, so the later of the two counts.
bool LastWrite(const QString& file, bool withWal, struct timespec& when)
{
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0) return false;
    when = st.st_mtim;
    // A missing "-wal" file is no error: the time of the main file then stands. With the database
    // at 10:00 and the log at 10:05 the result is 10:05.
    struct stat wal {};
    if (withWal && ::stat(QFile::encodeName(file + QStringLiteral("-wal")).constData(), &wal) == 0 &&
        (wal.st_mtim.tv_sec > when.tv_sec ||
         (wal.st_mtim.tv_sec == when.tv_sec && wal.st_mtim.tv_nsec > when.tv_nsec)))
        when = wal.st_mtim;
    return true;
}

// Reduces a time to its calendar day in local time. 23:59 and 00:01 are two minutes apart and
// still count as different days, which is enough to make a backup due.
QDate LocalDay(const struct timespec& when)
{
    return QDateTime::fromSecsSinceEpoch(when.tv_sec).date();
}

}  // namespace

const TConfigGlobals& ConfigGlobals()
{
    return MutableGlobals();
}

TDmBackupDB::TDmBackupDB(QObject* parent) : TPersistent(parent) {}

TDmBackupDB::~TDmBackupDB() = default;

// The stores are tied to the connection here but have no table name until OpenDBConfig has
// succeeded in opening the file.
TDmConfig::TDmConfig(QObject* parent)
    : QObject(parent),
      FDmBackupDB(std::make_unique<TDmBackupDB>()),
      FVersionText(QStringLiteral(CX_VERSION_TEXT))
{
    FAppDBStore.SetName(QStringLiteral("AppDBStore"));
    FRunTimeDBStore.SetName(QStringLiteral("RunTimeDBStore"));
    FClock = [] { return QDateTime::currentDateTime(); };
    for (TJvAppDBStorage* store : {&FAppDBStore, &FRunTimeDBStore}) {
        store->SetDatabase(&FDb);
        store->SetSectionField(QStringLiteral("Section"));
        store->SetKeyField(QStringLiteral("Key"));
        store->SetValueField(QStringLiteral("Value"));
        store->SetBooleanStringTrueValues(QStringLiteral("TRUE, YES, Y"));
        store->SetBooleanStringFalseValues(QStringLiteral("FALSE, NO, N"));
    }
}

TDmConfig::~TDmConfig()
{
    // Debug is false, so no trace sink is called during destruction. The stores are detached after
    // the close and before the members are destroyed.
    CloseDBConfig(QStringLiteral("DmGlobal.DataModuleDestroy"), false);
    FAppDBStore.SetDatabase(nullptr);
    FRunTimeDBStore.SetDatabase(nullptr);
}

void TDmConfig::SetLogSink(TLineSink sink)
{
    FLogSink = sink;
    FAppDBStore.SetOnError(sink);
    FRunTimeDBStore.SetOnError(sink);
}

void TDmConfig::Trace(bool debug, const QString& stepInfo, const QString& text) const
{
    // The two texts are joined without a separator, which is why the fixed texts passed in begin
    // with a blank.
    if (debug && FDebugSink) FDebugSink(stepInfo + text);
}

void TDmConfig::LogError(const QString& objectName, const QString& message) const
{
    if (FLogSink) FLogSink(objectName + QStringLiteral(" Exception: ") + message);
}

// The table names equal the defaults in the struct, so leaving this call out still opens the same
// tables; only HostName would stay empty.
void TDmConfig::SetGlobalVar(bool service)
{
    TConfigGlobals& g = MutableGlobals();
    g.TableConfig = QStringLiteral("tblConfiguration");
    g.TableRunTime = QStringLiteral("tblRunTime");
    g.TableExport = QStringLiteral("tblConfiguration_Export");
    g.HostName = QSysInfo::machineHostName();
}

// Only the file name of the database is used, not its folder. Folder "/x/Bak", database
// "/data/cfg.db" and generation 1 give "/x/Bak/cfg.db.001.bak".
QString TDmConfig::BackupFileName(const QString& backupFolder, const QString& database, int generation)
{
    QString folder = backupFolder;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + QFileInfo(database).fileName() +
           QStringLiteral(".%1.bak").arg(generation, 3, 10, QLatin1Char('0'));
}

// A folder set by the host is returned unchecked. Otherwise the call may create "Bak" on disk,
// although the method is const.
QString TDmConfig::BackupFolder(const QString& database) const
{
    if (!FBackupFolder.isEmpty()) return FBackupFolder;
    const QString dir = QFileInfo(database).absolutePath();
    const QString bak = dir + QStringLiteral("/Bak");
    return ForceFolderWithMode(bak, 0700) && IsFolderWritable(bak) ? bak : dir;
}

bool TDmConfig::BackupDBConfig(const QString& stepInfo, bool debug, const QString& database)
{
    if (FDb.IsOpen()) return true;
    Trace(debug, stepInfo, QStringLiteral(" Backup Config Database Check"));
    // On a first start there is no file yet, so nothing is due and the answer is success.
    if (!QFileInfo::exists(database)) return true;

    const QString folder = BackupFolder(database);
    const QString newest = BackupFileName(folder, database, 1);
    struct timespec dbTime {};
    if (!LastWrite(database, true, dbTime)) {
        // Without a readable file time the current time stands in, split into seconds and
        // nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
        const qint64 ms = FClock().toMSecsSinceEpoch();
        dbTime.tv_sec = ms / 1000;
        dbTime.tv_nsec = (ms % 1000) * 1000000;
    }
    if (QFileInfo::exists(newest)) {
        struct timespec bakTime {};
        const QDate bakDay = LastWrite(newest, false, bakTime) ? LocalDay(bakTime) : FClock().date();
        // Both sides are days of database writes, because a backup is stamped with the write time
        // of its source. A copy made on Tuesday of a file last written on Monday counts as Monday,
        // so opening again on Wednesday without new writes makes no further copy.
        if (bakDay == LocalDay(dbTime)) return true;  // written on the day of the newest backup
    }

    Trace(debug, stepInfo, QStringLiteral(" Backup Config Database.."));
    // Copy first and rotate only after the copy succeeded: a file that cannot
    // be copied (damaged, locked) must not push good generations out.
    const QString partial = newest + QStringLiteral(".part");
    QString why;
    if (!TSqliteDb::BackupFile(database, partial, &why, FFileMode)) {
        FLastError = why;
        LogError(QStringLiteral("dbConfig"), why);
        return false;
    }
    // The copy carries the last-write time of the database it was taken from.
    const struct timespec times[2] = {dbTime, dbTime};
    ::utimensat(AT_FDCWD, QFile::encodeName(partial).constData(), times, 0);

    QFile::remove(BackupFileName(folder, database, BackupGenerations));
    // Runs from the oldest slot down: 006 becomes 007, then 005 becomes 006, and at last 001
    // becomes 002. The other direction would overwrite each file before it had moved. Gaps in the
    // series are skipped.
    for (int n = BackupGenerations; n > 1; --n) {
        const QString older = BackupFileName(folder, database, n - 1);
        if (QFileInfo::exists(older))
            ::rename(QFile::encodeName(older).constData(),
                     QFile::encodeName(BackupFileName(folder, database, n)).constData());
    }
    // Slot 001 has just been vacated. The partial file lies in the same folder, so this is a plain
    // rename and no half-written file ever bears the name of a backup.
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(newest).constData()) != 0) {
        FLastError = newest + QStringLiteral(": cannot rename the new backup");
        LogError(QStringLiteral("dbConfig"), FLastError);
        QFile::remove(partial);
        return false;
    }
    Trace(debug, stepInfo, QStringLiteral(" Backup Config Database Successful"));
    return true;
}

bool TDmConfig::CreateTableWithVersion(const QString& table, QString& error)
{
    // Table and version row appear together or not at all.
    TSqliteTransaction tx(FDb);
    if (!tx.Active()) {
        error = tx.Error();
        return false;
    }
    if (!TJvAppDBStorage::CreateTable(FDb, table, &error)) return false;
    // SQLite cannot bind a table name as a parameter, so the name is quoted into the text while
    // the values are bound.
    TSqliteStatement st =
        FDb.Prepare(QStringLiteral("INSERT INTO %1 (\"Section\", \"Key\", \"Value\") VALUES (?1, ?2, ?3)")
                        .arg(TJvAppDBStorage::QuoteIdent(table)));
    // The row is written only when the table is created. An existing table keeps its own, so the
    // value tells which version made the table.
    st.BindText(1, QStringLiteral("Quillorex"))
        .BindText(2, QStringLiteral("DBVersion"))
        .BindTextOrNull(3, FVersionText);
    if (!st.Run()) {
        error = st.Error();
        return false;
    }
    if (tx.Commit()) return true;
    error = tx.Error();
    return false;
}

bool TDmConfig::OpenDBConfig(const QString& stepInfo, bool debug, const QString& database)
{
    // Held for the whole open: a second thread waits here, then finds the connection open and
    // returns true. The mutex is recursive, so the same thread may take it again.
    std::lock_guard<std::recursive_mutex> lock(FDb.Mutex());
    if (FDb.IsOpen()) return true;
    // Cleared before the backup, so the reason of a failed backup can still be read after a
    // successful open.
    FLastError.clear();
    // Must come before FDb.Open, since a backup is skipped while the connection is open. The
    // result is ignored on purpose of availability: a failed backup does not keep the settings
    // from opening.
    BackupDBConfig(stepInfo, debug, database);
    Trace(debug, stepInfo, QStringLiteral(" Open Configuration Database.."));

    // Common exit for failures: records the reason, closes what may be half open and returns
    // false, so callers can write "return failed(...)".
    auto failed = [&](const QString& why) {
        FLastError = why;
        LogError(QStringLiteral("dbConfig"), why);
        Trace(debug, stepInfo, QStringLiteral(" Open Configuration Database Exception ") + why.trimmed());
        FDb.Close();
        Trace(debug, stepInfo, QStringLiteral(" Open Configuration Database Result = False"));
        return false;
    };
    const QString folder = QFileInfo(database).absolutePath();
    if (IsNetworkFileSystem(folder))
        return failed(database +
                      QStringLiteral(": the configuration database must not lie on a network file system"));

    // The write-ahead log needs its side files beside the database.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return failed(folder +
                      QStringLiteral(": the folder of the configuration database is not writable (") +
                      QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(')'));

    TSqliteOpenOptions options;
    // SQLite fixes the text encoding when a file is created, so this has no effect on an existing
    // database.
    options.NewFileEncoding = QStringLiteral("UTF-16");
    options.FileMode = FFileMode;
    options.CheckIntegrity = true;
    QString why;
    if (!FDb.Open(database, options, &why)) return failed(why);

    const TConfigGlobals& g = ConfigGlobals();
    struct {
        QString Table;
        const char* Exists;
        const char* Fails;
    } tables[] = {
        {g.TableConfig, " Table Configuration Already Exists", " Create Configuration Table Exception "},
        {g.TableRunTime, " Table RunTimeLog Already Exists", " Create RunTimeLog Table Exception "}};
    for (const auto& t : tables) {
        if (FDb.TableExists(t.Table)) {
            Trace(debug, stepInfo, QLatin1String(t.Exists));
            // Older files lack the case-insensitive lookup index.
            TJvAppDBStorage::CreateTable(FDb, t.Table);
            continue;
        }
        QString error;
        // A failure here is logged and the loop goes on. A missing run-time table therefore does
        // not fail the open, while a missing settings table is caught by the probe below.
        if (!CreateTableWithVersion(t.Table, error)) {
            LogError(QStringLiteral("dbConfig"), error);
            Trace(debug, stepInfo, QLatin1String(t.Fails) + error.trimmed());
        }
    }
    FAppDBStore.SetTableName(g.TableConfig);
    FRunTimeDBStore.SetTableName(g.TableRunTime);

    // Counting the rows makes SQLite really read the settings table, so success means that the
    // table can be used and not merely that the file was opened.
    TSqliteStatement probe = FDb.Prepare(
        QStringLiteral("SELECT count(*) FROM %1").arg(TJvAppDBStorage::QuoteIdent(g.TableConfig)));
    if (!probe.Run()) return failed(probe.Error());
    probe = TSqliteStatement();
    Trace(debug, stepInfo, QStringLiteral(" Open Configuration Database Result = True"));
    return true;
}

// Closing a closed connection is a success, so the destructor may call this whatever happened
// before.
bool TDmConfig::CloseDBConfig(const QString& stepInfo, bool debug)
{
    std::lock_guard<std::recursive_mutex> lock(FDb.Mutex());
    if (!FDb.IsOpen()) return true;
    Trace(debug, stepInfo, QStringLiteral(" Close Config Database.."));
    FDb.Close();
    return !FDb.IsOpen();
}

bool TDmConfig::WriteObj2DBConfig(const QString& path, const TPersistent* obj, QString* error)
{
    // Taken before the open check, so that no other thread can close the connection between the
    // check and the write.
    auto guard = FAppDBStore.Lock();
    if (!FDb.IsOpen()) {
        if (error) *error = QStringLiteral("the configuration database is not open");
        return false;
    }
    if (FAppDBStore.WritePersistent(path, obj, true)) return true;
    if (error) *error = FAppDBStore.LastError();
    return false;
}

// Creates the table alone, without the version row that CreateTableWithVersion adds to the
// program's own tables.
bool TDmConfig::CreateExportTable(TSqliteDb& db, QString* error)
{
    return TJvAppDBStorage::CreateTable(db, ConfigGlobals().TableExport, error);
}
