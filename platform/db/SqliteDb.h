#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

// How a database file is opened. The defaults suit a file that several
// processes (the desktop program and the service) share on one machine.
struct TSqliteOpenOptions {
    bool Create = true;     // create the file when it is missing
    bool ReadOnly = false;  // open without write access (never creates)
    bool Wal = true;        // write-ahead log: readers never block the writer
    int BusyTimeoutMs = 15000;
    // Text encoding of a file this open creates ("UTF-8", "UTF-16"); empty keeps SQLite's default.
    QString NewFileEncoding;
    // Mode of a file this open creates; SQLite gives its -wal/-shm/-journal files the same mode.
    mode_t FileMode = 0600;
    // Runs "PRAGMA quick_check" on open, so a damaged file is refused before it is used.
    bool CheckIntegrity = false;
    // "OFF", "NORMAL", "FULL" or empty for SQLite's default.
    QString Synchronous;
    // The connection is used by one thread at a time (Interrupt excepted):
    // no mutex around each call.
    bool SingleThread = false;
    // Set from another thread, it ends every busy wait of the connection at
    // once, the one of the open too (the flag outlives the connection).
    const std::atomic<bool>* Stop = nullptr;
};

class TSqliteDb;

// One prepared statement. Values reach SQL only through bound parameters, so
// quotes, "%", "_" and NUL characters in them are data, never syntax.
// Parameter and column indexes: parameters count from 1, columns from 0.
class TSqliteStatement {
public:
    TSqliteStatement() = default;
    TSqliteStatement(TSqliteStatement&& other) noexcept;
    TSqliteStatement& operator=(TSqliteStatement&& other) noexcept;
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;
    ~TSqliteStatement();

    bool IsValid() const { return FStmt != nullptr; }

    TSqliteStatement& BindText(int index, const QString& value);
    // An empty text binds NULL (the configuration tables store empty values so).
    TSqliteStatement& BindTextOrNull(int index, const QString& value);
    // Text given as its bytes, stored as they are (a database in UTF-8 keeps
    // bytes that are no valid UTF-8 unchanged; nothing is converted).
    TSqliteStatement& BindTextBytes(int index, const QByteArray& bytes);
    TSqliteStatement& BindInt64(int index, qint64 value);
    TSqliteStatement& BindDouble(int index, double value);
    TSqliteStatement& BindBlob(int index, const QByteArray& value);
    TSqliteStatement& BindNull(int index);
    // Index of a named parameter (":name", "@name", "?NNN"), 0 when absent.
    int ParameterIndex(const char* name) const;

    // Steps once: true when a row is ready; false when done or failed (see Failed()).
    bool Next();
    // Steps to the end; true when no step failed.
    bool Run();
    // Makes the statement ready to run again; bindings stay unless cleared.
    void Reset(bool clearBindings = false);

    int ColumnCount() const;
    QString ColumnName(int column) const;
    bool IsNull(int column) const;
    QString Text(int column) const;  // NULL reads as an empty text
    // The stored bytes of a text in a UTF-8 database (NULL reads as empty).
    QByteArray TextBytes(int column) const;
    qint64 Int64(int column) const;
    double Double(int column) const;
    QByteArray Blob(int column) const;

    bool Failed() const { return FResult != 0; }
    int ResultCode() const { return FResult; }
    const QString& Error() const { return FError; }
    sqlite3_stmt* Handle() const { return FStmt; }

    // A statement of the connection's cache (TSqliteDb::Cached).
    struct TCacheSlot;

private:
    friend class TSqliteDb;
    TSqliteStatement(sqlite3_stmt* stmt, QString error, int result);
    void BindResult(int rc);
    void Release();

    sqlite3_stmt* FStmt = nullptr;
    TCacheSlot* FSlot = nullptr;  // set: given back to the cache, not finalized
    int FResult = 0;
    QString FError;
};

// A connection to one database file. Every call reports failure by its result
// and an error text; nothing throws. A connection may be shared by threads
// only under Mutex() (a transaction holds it for its whole life).
class TSqliteDb {
public:
    TSqliteDb();
    ~TSqliteDb();
    TSqliteDb(const TSqliteDb&) = delete;
    TSqliteDb& operator=(const TSqliteDb&) = delete;

    // Opens (or creates) the file. A file that is not an SQLite database, or
    // fails the integrity check, is refused and left as it is.
    bool Open(const QString& fileName, const TSqliteOpenOptions& options = {}, QString* error = nullptr);
    void Close();
    bool IsOpen() const { return FDb != nullptr; }
    const QString& FileName() const { return FFileName; }
    // True when the last Open created the file.
    bool Created() const { return FCreated; }

    // Runs SQL text without parameters (schema, pragmas); may hold several statements.
    bool Exec(const QString& sql, QString* error = nullptr);
    TSqliteStatement Prepare(const QString& sql);
    // The same, prepared once per SQL text and kept by the connection: when
    // the statement goes it is reset, its bindings cleared, and kept for the
    // next call with that text. A text whose statement is still in use
    // (a nested use) gets a fresh one. For statements that run often.
    TSqliteStatement Cached(const QString& sql);

    QStringList TableNames();
    // Compares names without regard to case, as SQLite does.
    bool TableExists(const QString& table);
    QString JournalMode();
    qint64 LastInsertRowId() const;
    int Changes() const;
    bool InTransaction() const;

    // Consistent copy of the open database into destFile (replaced), made
    // with SQLite's online backup while other connections may write. True
    // only when the backup ran to its end, the copy and its name were
    // flushed to the disk and the copy passes PRAGMA integrity_check; a
    // failed copy is removed.
    bool BackupTo(const QString& destFile, QString* error = nullptr, mode_t mode = 0600);
    // Same, from a file that this process has not opened.
    static bool BackupFile(const QString& sourceFile, const QString& destFile, QString* error = nullptr,
                           mode_t mode = 0600, int busyTimeoutMs = 15000);

    // Makes the running statement and a busy wait of this connection fail
    // at once. May be called from another thread, but not while Open or
    // Close runs; the next Open clears it.
    void Interrupt();

    std::recursive_mutex& Mutex() const { return FMutex; }
    sqlite3* Handle() const { return FDb; }
    QString LastErrorText() const;

    // The busy wait of a connection: its time-out runs while the database
    // shows no progress, not while other connections keep committing.
    struct TBusyWait;

private:
    friend class TSqliteTransaction;

    sqlite3* FDb = nullptr;
    std::unique_ptr<TBusyWait> FBusy;
    QString FFileName;
    QHash<QString, TSqliteStatement::TCacheSlot*> FCache;
    bool FCreated = false;
    int FTxDepth = 0;
    mutable std::recursive_mutex FMutex;
};

// Scoped transaction, rolled back unless committed; a savepoint when nested.
// Holds the connection's mutex for its life.
//  Write: BEGIN IMMEDIATE, so the write lock is taken up front and a busy
//         database waits for the busy timeout instead of failing half-way.
//  Read:  BEGIN (deferred): the reads inside see one consistent snapshot.
enum class TSqliteTxMode { Write, Read };

class TSqliteTransaction {
public:
    explicit TSqliteTransaction(TSqliteDb& db, TSqliteTxMode mode = TSqliteTxMode::Write);
    ~TSqliteTransaction();
    TSqliteTransaction(const TSqliteTransaction&) = delete;
    TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;

    bool Active() const { return FActive; }
    const QString& Error() const { return FError; }
    bool Commit();
    // The same; an outermost commit (its flush, and the checkpoint that may
    // follow) then runs on a helper thread while this thread calls
    // meanwhile every everyMs, so that a window can repaint. meanwhile must
    // not use the connection (it would wait for the commit).
    bool Commit(const std::function<void()>& meanwhile, int everyMs = 50);
    void Rollback();

private:
    TSqliteDb& FDb;
    std::unique_lock<std::recursive_mutex> FLock;
    int FLevel = 0;
    bool FActive = false;
    QString FError;
};
