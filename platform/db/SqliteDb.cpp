/*
 * Opens an SQLite connection and hands out prepared statements and nested transactions on it. A
 * statement keeps its first error and then refuses to step, so a chain of binds can be checked
 * once at its end. Statements from the cache are borrowed: releasing one resets it and gives it
 * back, or frees it if the connection has closed meanwhile. Two locks are at work: SQLite's
 * connection mutex keeps a call together with its error text and guards the cache slots, while
 * FMutex is held by Open, by Close and by a transaction for its whole life. FTxDepth decides
 * whether a transaction is a real BEGIN or a savepoint.
 */
#include "SqliteDb.h"
#include "SqliteDbInternal.h"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <utility>

#include <QDeadlineTimer>
#include <QFile>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

using namespace SqliteInternal;

namespace {

bool IsMemoryName(const QString& fileName)
{
    return fileName == QLatin1String(":memory:");
}

// Identifiers for pragmas cannot be bound: only known words pass.
bool IsOneOf(const QString& value, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (value.compare(QLatin1String(w), Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

// SQLite's own busy wait polls in growing steps (up to 100 ms) and gives up
// once the time-out has passed since the first try. Against another
// connection that commits many short transactions one after the other, the
// lock is free only for moments between them, so a waiter can miss every
// moment and fail with "database is locked" although nobody held the lock
// long: each commit is short, there are just many of them (and on a loaded
// disk each one waits for its flush). This wait polls in short steps and
// counts the time-out from the last sign of progress (the write-ahead log or
// the file changed); a lock that is really held, with nothing written, still
// fails after the time-out, and a waiter never waits longer than a cap.
struct TSqliteDb::TBusyWait {
    int TimeoutMs = 15000;
    // Set by Interrupt and not cleared again: every later wait on this connection gives up at
    // once, until Open makes a new object.
    std::atomic<bool> Stop{false};
    // The caller's flag, not owned; it must outlive the connection, since each wait reads it.
    const std::atomic<bool>* External = nullptr;
    QByteArray Watched;  // the write-ahead log, else the file itself
    QByteArray File;
    // Idle starts again at each sign of progress; Cap is set once per wait and ends it regardless.
    QDeadlineTimer Idle, Cap;
    struct timespec LastTime {};
    off_t LastSize = -1;

    // Compares size and modification time with the last look and remembers the new ones. Without a
    // log the database file is looked at instead, so a log that appears during the wait normally
    // counts as a change too. When neither can be read, that counts as no progress.
    bool Changed()
    {
        struct stat st {};
        if (::stat(Watched.constData(), &st) != 0 && ::stat(File.constData(), &st) != 0) return false;
        const bool changed = st.st_size != LastSize || st.st_mtim.tv_sec != LastTime.tv_sec ||
                             st.st_mtim.tv_nsec != LastTime.tv_nsec;
        LastSize = st.st_size;
        LastTime = st.st_mtim;
        return changed;
    }

    // SQLite calls this when a lock is taken, with count the number of earlier calls for the same
    // wait. Returning 0 makes the blocked call fail with SQLITE_BUSY, 1 makes it try again.
    static int Callback(void* self, int count)
    {
        auto* w = static_cast<TBusyWait*>(self);
        if (w->Stop.load() || (w->External && w->External->load())) return 0;
        // A new wait: what the files look like now becomes the baseline, whatever was remembered
        // from an earlier wait.
        if (count == 0) {
            w->Changed();
            w->Idle.setRemainingTime(w->TimeoutMs);
            // Busy for ever with others' work still ends: four time-outs at most.
            w->Cap.setRemainingTime(qint64(w->TimeoutMs) * 4);
        } else if (w->Changed()) {
            w->Idle.setRemainingTime(w->TimeoutMs);
        }
        // With a time-out of 15000 ms and a log that grows every 10 s, Idle never runs out and Cap
        // ends the wait after 60 s; with no growth Idle ends it after 15 s.
        if (w->Idle.hasExpired() || w->Cap.hasExpired()) return 0;
        ::usleep(count < 50 ? 1000 : 2000);
        return 1;
    }
};

// ---------------------------------------------------------------- statement

TSqliteStatement::TSqliteStatement(sqlite3_stmt* stmt, QString error, int result)
    : FStmt(stmt), FResult(result), FError(std::move(error))
{
}

// One cached statement, shared between the connection's cache and the TSqliteStatement borrowing
// it. The cache owns the slot unless Orphan is set. Both flags are read and changed under SQLite's
// connection mutex, so that Close and a release in another thread agree on who frees it.
struct TSqliteStatement::TCacheSlot {
    sqlite3_stmt* Stmt = nullptr;
    bool InUse = false;
    bool Orphan = false;  // the connection closed while the statement was in use: it owns the slot
};

// The source loses both pointers, so its destructor neither finalizes the statement nor gives the
// slot back a second time.
TSqliteStatement::TSqliteStatement(TSqliteStatement&& other) noexcept
    : FStmt(other.FStmt), FSlot(other.FSlot), FResult(other.FResult), FError(std::move(other.FError))
{
    other.FStmt = nullptr;
    other.FSlot = nullptr;
}

TSqliteStatement& TSqliteStatement::operator=(TSqliteStatement&& other) noexcept
{
    if (this != &other) {
        // The statement held so far is given back or finalized before its pointers are
        // overwritten; otherwise its slot would stay in use for good.
        Release();
        FStmt = std::exchange(other.FStmt, nullptr);
        FSlot = std::exchange(other.FSlot, nullptr);
        FResult = other.FResult;
        FError = std::move(other.FError);
    }
    return *this;
}

TSqliteStatement::~TSqliteStatement()
{
    Release();
}

// Ends the use of the statement. One without a slot is finalized; a cached one is reset and kept
// for the next Cached call, unless its connection has closed.
void TSqliteStatement::Release()
{
    sqlite3_stmt* stmt = std::exchange(FStmt, nullptr);
    TCacheSlot* slot = std::exchange(FSlot, nullptr);
    if (!stmt) return;
    if (!slot) {
        sqlite3_finalize(stmt);
        return;
    }
    // On a connection opened for a single thread this mutex is null, and SQLite's enter and leave
    // then do nothing.
    sqlite3_mutex* mutex = sqlite3_db_mutex(sqlite3_db_handle(stmt));
    sqlite3_mutex_enter(mutex);
    // The reset ends the read the statement may still hold open, and clearing the bindings keeps
    // old values out of the next use. Both come before InUse is cleared, as another thread may
    // take the slot right after.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    slot->InUse = false;
    // Copied under the mutex: once that is left, a slot that is not an orphan belongs to the cache
    // again and Close may delete it.
    const bool orphan = slot->Orphan;
    sqlite3_mutex_leave(mutex);
    if (orphan) {
        sqlite3_finalize(stmt);  // may free the closed connection, its mutex too
        delete slot;
    }
}

void TSqliteStatement::BindResult(int rc)
{
    // Only the first failure is kept, because a later good bind must not hide it; Next then
    // refuses to run the statement.
    if (rc == SQLITE_OK || FResult != 0) return;
    FResult = rc;
    FError = QString::fromUtf8(sqlite3_errstr(rc));
}

TSqliteStatement& TSqliteStatement::BindText(int index, const QString& value)
{
    if (!FStmt) return *this;
    // An empty or null QString is stored as empty text, not as NULL; BindTextOrNull is the one
    // that makes NULL of it. The literal outlives the statement, so SQLite need not copy it. Other
    // texts are copied, with their length in bytes: "abc" has 3 UTF-16 units and passes 6.
    if (value.isEmpty())
        BindResult(sqlite3_bind_text(FStmt, index, "", 0, SQLITE_STATIC));
    else
        BindResult(sqlite3_bind_text16(FStmt, index, value.utf16(), int(value.size() * sizeof(char16_t)),
                                       SQLITE_TRANSIENT));
    return *this;
}

// The bytes must already be UTF-8, as they go to SQLite unconverted. Empty bytes give empty text,
// not NULL.
TSqliteStatement& TSqliteStatement::BindTextBytes(int index, const QByteArray& bytes)
{
    if (FStmt)
        BindResult(sqlite3_bind_text(FStmt, index, bytes.isEmpty() ? "" : bytes.constData(), int(bytes.size()),
                                     SQLITE_TRANSIENT));
    return *this;
}

TSqliteStatement& TSqliteStatement::BindTextOrNull(int index, const QString& value)
{
    return value.isEmpty() ? BindNull(index) : BindText(index, value);
}

TSqliteStatement& TSqliteStatement::BindInt64(int index, qint64 value)
{
    if (FStmt) BindResult(sqlite3_bind_int64(FStmt, index, value));
    return *this;
}

TSqliteStatement& TSqliteStatement::BindDouble(int index, double value)
{
    if (FStmt) BindResult(sqlite3_bind_double(FStmt, index, value));
    return *this;
}

TSqliteStatement& TSqliteStatement::BindBlob(int index, const QByteArray& value)
{
    if (FStmt)
        BindResult(sqlite3_bind_blob(FStmt, index, value.constData(), int(value.size()), SQLITE_TRANSIENT));
    return *this;
}

TSqliteStatement& TSqliteStatement::BindNull(int index)
{
    if (FStmt) BindResult(sqlite3_bind_null(FStmt, index));
    return *this;
}

// The name includes its prefix, as in ":id". An unknown name gives 0, which is no valid index
// (they start at 1), so binding with it fails and the error is kept.
int TSqliteStatement::ParameterIndex(const char* name) const
{
    return FStmt ? sqlite3_bind_parameter_index(FStmt, name) : 0;
}

// False means either the end of the rows or a failure; the kept result tells them apart. Stepping
// once more after the end makes SQLite run the query again from its start.
bool TSqliteStatement::Next()
{
    // A failed bind stops the statement here, before it could run with a value missing.
    if (!FStmt || FResult != 0) return false;
    sqlite3* db = sqlite3_db_handle(FStmt);
    // Keeps the step and its error text together when threads share the connection.
    sqlite3_mutex_enter(sqlite3_db_mutex(db));
    const int rc = sqlite3_step(FStmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        FResult = rc;
        FError = ErrText(db);
    }
    sqlite3_mutex_leave(sqlite3_db_mutex(db));
    return rc == SQLITE_ROW;
}

bool TSqliteStatement::Run()
{
    // Rows are stepped over and dropped, so a statement that returns some still runs to its end.
    // The loop also stops on an error, which the return value then reports.
    while (Next()) {
    }
    return IsValid() && !Failed();
}

// Makes the statement ready to run again and forgets a kept step or bind error. Without
// clearBindings the old values stay, so a loop need bind only those that change. A failed Prepare
// keeps its error, as there is no statement to reset.
void TSqliteStatement::Reset(bool clearBindings)
{
    if (!FStmt) return;
    // The return value only repeats the error of the last step, so it is not looked at.
    sqlite3_reset(FStmt);
    if (clearBindings) sqlite3_clear_bindings(FStmt);
    FResult = 0;
    FError.clear();
}

int TSqliteStatement::ColumnCount() const
{
    return FStmt ? sqlite3_column_count(FStmt) : 0;
}

QString TSqliteStatement::ColumnName(int column) const
{
    return FStmt ? QString::fromUtf8(sqlite3_column_name(FStmt, column)) : QString();
}

bool TSqliteStatement::IsNull(int column) const
{
    // Ask this before reading the value: once a read has converted it, SQLite no longer defines
    // the column's type.
    return !FStmt || sqlite3_column_type(FStmt, column) == SQLITE_NULL;
}

QString TSqliteStatement::Text(int column) const
{
    if (!FStmt) return {};
    const void* p = sqlite3_column_text16(FStmt, column);
    if (!p) return {};
    // The length is asked for after the text, since the conversion to UTF-16 happens in that call.
    // It counts bytes: 6 bytes are 3 characters of a QString.
    const int bytes = sqlite3_column_bytes16(FStmt, column);
    return QString(reinterpret_cast<const QChar*>(p), bytes / int(sizeof(char16_t)));
}

QByteArray TSqliteStatement::TextBytes(int column) const
{
    if (!FStmt) return {};
    const unsigned char* p = sqlite3_column_text(FStmt, column);
    if (!p) return {};
    // The explicit length keeps zero bytes inside the text, where a plain C string would end.
    return QByteArray(reinterpret_cast<const char*>(p), sqlite3_column_bytes(FStmt, column));
}

qint64 TSqliteStatement::Int64(int column) const
{
    return FStmt ? sqlite3_column_int64(FStmt, column) : 0;
}

double TSqliteStatement::Double(int column) const
{
    return FStmt ? sqlite3_column_double(FStmt, column) : 0.0;
}

// SQLite gives a null pointer for a blob of length zero as well as for NULL, so both come back
// empty; IsNull tells them apart.
QByteArray TSqliteStatement::Blob(int column) const
{
    if (!FStmt) return {};
    const void* p = sqlite3_column_blob(FStmt, column);
    const int bytes = sqlite3_column_bytes(FStmt, column);
    return p ? QByteArray(static_cast<const char*>(p), bytes) : QByteArray();
}

// ---------------------------------------------------------------- database

TSqliteDb::TSqliteDb() = default;

TSqliteDb::~TSqliteDb()
{
    Close();
}

namespace {

// "ok", or what SQLite's quick check (b-tree structure, page and cell
// sizes, free list) found wrong.
QString QuickCheckVerdict(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    QString verdict;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK) {
        // A sound database gives the single row "ok", a damaged one gives a row per problem. The
        // first row is enough to decide and to name a problem.
        if (sqlite3_step(st) == SQLITE_ROW)
            verdict = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        else
            verdict = ErrText(db);
    } else {
        verdict = ErrText(db);
    }
    sqlite3_finalize(st);
    return verdict;
}

}  // namespace

// Closes any connection held before and opens the new one. The members take the new handle only
// after every step has succeeded, so a failed Open leaves the object closed. The steps that may
// write to the file come after those that find it foreign or damaged.
bool TSqliteDb::Open(const QString& fileName, const TSqliteOpenOptions& options, QString* error)
{
    std::lock_guard<std::recursive_mutex> lock(FMutex);
    Close();
    FCreated = false;
    if (fileName.isEmpty()) {
        SetError(error, QStringLiteral("no database file name given"));
        return false;
    }
    const bool memory = IsMemoryName(fileName);
    // True for a database without content yet: in memory, just created, or an empty file. Only
    // then can its text encoding still be chosen.
    bool fresh = memory;
    const QByteArray path = memory ? QByteArray(":memory:") : QFile::encodeName(fileName);

    // With SingleThread SQLite does no locking of its own, so the caller must keep the connection
    // and its statements to one thread at a time.
    int flags = options.SingleThread ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
    if (memory) {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY;
    } else {
        struct stat st {};
        if (::stat(path.constData(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) {
                SetError(error, fileName + QStringLiteral(": not a regular file"));
                return false;
            }
            // An empty file (left by an interrupted first start) is a new database.
            fresh = st.st_size == 0;
        } else if (errno != ENOENT) {
            SetError(error, fileName + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        } else if (!options.Create || options.ReadOnly) {
            SetError(error, fileName + QStringLiteral(": the file does not exist"));
            return false;
        } else {
            // Created here rather than by SQLite, so that it never exists with a wider mode.
            QString why;
            // Without truncation the file must not exist yet. EEXIST means another process made it
            // since the stat above, and it is then opened like an existing one.
            const int err = CreateFileWithMode(path, options.FileMode, false, &why);
            if (err != 0 && err != EEXIST) {
                SetError(error, fileName + QStringLiteral(": cannot create the file: ") + why);
                return false;
            }
            // Only a file made by this call may be deleted when a later step fails; one that was
            // there before, or came from another process, must stay.
            FCreated = err == 0;
            fresh = true;
        }
        flags |= options.ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    }

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.constData(), &db, flags, nullptr);
    // Common way out of a failed step. The message is put together before the call, while db is
    // still open, because ErrText reads it from the handle. SQLite usually returns a handle even
    // when the open fails, and that needs closing too.
    auto fail = [&](const QString& text) {
        SetError(error, text);
        if (db) sqlite3_close_v2(db);
        if (FCreated) ::unlink(path.constData());
        FCreated = false;
        return false;
    };
    if (rc != SQLITE_OK) return fail(fileName + QStringLiteral(": cannot open the database: ") + ErrText(db));
    sqlite3_extended_result_codes(db, 1);
    AddNoCaseUtf16(db);
    // A database in memory has no file to watch for progress, and a time-out of zero or less means
    // not waiting at all; SQLite's own setting covers both.
    if (memory || options.BusyTimeoutMs <= 0) {
        sqlite3_busy_timeout(db, options.BusyTimeoutMs);
    } else {
        FBusy = std::make_unique<TBusyWait>();
        FBusy->TimeoutMs = options.BusyTimeoutMs;
        FBusy->External = options.Stop;
        FBusy->File = path;
        FBusy->Watched = path + "-wal";
        // SQLite keeps this plain pointer, so Close has to replace the handler before it frees
        // FBusy.
        sqlite3_busy_handler(db, &TBusyWait::Callback, FBusy.get());
    }

    // Reading the schema is the first access to the file; a foreign or broken
    // file fails here, before anything could write to it.
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // Extended codes carry the basic code in their low byte: SQLITE_CORRUPT_VTAB is 267, and
        // 267 & 0xff gives 11, SQLITE_CORRUPT.
        const int primary = rc & 0xff;
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
            return fail(fileName + QStringLiteral(": not an SQLite database or damaged (") + ErrText(db) +
                        QStringLiteral("); the file was left unchanged"));
        return fail(fileName + QStringLiteral(": cannot read the database: ") + ErrText(db));
    }

    auto exec = [&](const QString& sql) {
        char* msg = nullptr;
        const int r = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &msg);
        QString text = msg ? QString::fromUtf8(msg) : QString();
        sqlite3_free(msg);
        return r == SQLITE_OK ? QString() : (text.isEmpty() ? ErrText(db) : text);
    };

    // SQLite fixes the encoding when a database is first written, so this must come before the
    // change to WAL.
    if (fresh && !options.NewFileEncoding.isEmpty()) {
        if (!IsOneOf(options.NewFileEncoding, {"UTF-8", "UTF-16", "UTF-16le", "UTF-16be"}))
            return fail(QStringLiteral("unknown text encoding ") + options.NewFileEncoding);
        const QString why = exec(QStringLiteral("PRAGMA encoding = \"%1\"").arg(options.NewFileEncoding));
        if (!why.isEmpty()) return fail(fileName + QStringLiteral(": ") + why);
    }
    if (options.CheckIntegrity) {
        const QString verdict = QuickCheckVerdict(db);
        if (verdict != QLatin1String("ok"))
            return fail(fileName + QStringLiteral(": the database is damaged (") + verdict +
                        QStringLiteral("); the file was left unchanged"));
    }
    // The WAL mode is stored in the file and stays for later connections, so a read-only open
    // leaves it alone.
    if (options.Wal && !options.ReadOnly && !memory) {
        const QString why = exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        if (!why.isEmpty())
            return fail(fileName + QStringLiteral(": cannot use the write-ahead log: ") + why);
    }
    // Unlike the journal mode this setting belongs to the connection and is not stored in the
    // file, so it has to be given at each open.
    if (!options.Synchronous.isEmpty()) {
        if (!IsOneOf(options.Synchronous, {"OFF", "NORMAL", "FULL", "EXTRA"}))
            return fail(QStringLiteral("unknown synchronous mode ") + options.Synchronous);
        const QString why = exec(QStringLiteral("PRAGMA synchronous = ") + options.Synchronous);
        if (!why.isEmpty()) return fail(fileName + QStringLiteral(": ") + why);
    }

    FDb = db;
    FFileName = memory ? QStringLiteral(":memory:") : fileName;
    FTxDepth = 0;
    return true;
}

// For use from another thread while a call blocks. It does not take FMutex, which a running
// transaction holds until it ends.
void TSqliteDb::Interrupt()
{
    // Both are needed: the flag ends a wait for a lock, whose callback does not see SQLite's
    // interrupt, and sqlite3_interrupt ends a statement that is running.
    if (FBusy) FBusy->Stop.store(true);
    if (sqlite3* db = FDb) sqlite3_interrupt(db);
}

void TSqliteDb::Close()
{
    std::lock_guard<std::recursive_mutex> lock(FMutex);
    if (!FDb) return;
    // close_v2 waits for statements the caller still holds before it lets go;
    // those no longer reach the busy wait, which goes now.
    sqlite3_busy_timeout(FDb, FBusy ? FBusy->TimeoutMs : 0);
    // The mutex that Release takes too: a statement is either given back before this loop and
    // freed here, or finds Orphan set and frees itself.
    sqlite3_mutex_enter(sqlite3_db_mutex(FDb));
    for (TSqliteStatement::TCacheSlot* slot : std::as_const(FCache)) {
        if (slot->InUse) {
            slot->Orphan = true;
        } else {
            sqlite3_finalize(slot->Stmt);
            delete slot;
        }
    }
    FCache.clear();
    // Left before the close, which may free the connection and this mutex with it.
    sqlite3_mutex_leave(sqlite3_db_mutex(FDb));
    // Plain sqlite3_close would refuse while a statement is still held; this one puts the real
    // close off until the last of them is finalized.
    sqlite3_close_v2(FDb);
    FDb = nullptr;
    FBusy.reset();
    FTxDepth = 0;
}

// Runs all statements in the text, separated by semicolons, up to the first that fails; rows are
// dropped. It does not take FMutex, and the Commit that runs in a helper thread depends on that.
bool TSqliteDb::Exec(const QString& sql, QString* error)
{
    if (!FDb) {
        SetError(error, QStringLiteral("database is not open"));
        return false;
    }
    char* msg = nullptr;
    const int rc = sqlite3_exec(FDb, sql.toUtf8().constData(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK)
        SetError(error, msg ? QString::fromUtf8(msg) : QString::fromUtf8(sqlite3_errstr(rc)));
    sqlite3_free(msg);
    return rc == SQLITE_OK;
}

// A failure comes back as a statement without a handle that carries the error, so the caller can
// bind and step it without harm and check at the end. Only the first statement of the text is
// compiled.
TSqliteStatement TSqliteDb::Prepare(const QString& sql)
{
    if (!FDb) return TSqliteStatement(nullptr, QStringLiteral("database is not open"), SQLITE_MISUSE);
    sqlite3_stmt* stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    // Held over the error text as well, or another thread's call could replace it in between.
    sqlite3_mutex_enter(sqlite3_db_mutex(FDb));
    const int rc = sqlite3_prepare_v2(FDb, text.constData(), int(text.size()), &stmt, nullptr);
    QString why = rc == SQLITE_OK ? QString() : ErrText(FDb);
    sqlite3_mutex_leave(sqlite3_db_mutex(FDb));
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return TSqliteStatement(nullptr, why, rc);
    }
    // SQLite reports success without a statement for a text that is blank or holds only a comment.
    if (!stmt) return TSqliteStatement(nullptr, QStringLiteral("empty statement"), SQLITE_MISUSE);
    return TSqliteStatement(stmt, QString(), 0);
}

// Returns a kept statement for exactly this text, or prepares one. If the kept one is in use, as
// in a nested call with the same query, the caller gets a separate statement, so two users never
// share one cursor.
TSqliteStatement TSqliteDb::Cached(const QString& sql)
{
    // Enough for the storages' statements; other texts are prepared each time.
    constexpr qsizetype kMaxCached = 64;
    if (!FDb) return Prepare(sql);
    sqlite3_mutex* mutex = sqlite3_db_mutex(FDb);  // recursive; Prepare takes it too
    sqlite3_mutex_enter(mutex);
    TSqliteStatement::TCacheSlot* slot = FCache.value(sql);
    TSqliteStatement st;
    if (slot && !slot->InUse) {
        st = TSqliteStatement(slot->Stmt, QString(), 0);
    } else {
        st = Prepare(sql);
        // Kept only if the text is new, it compiled and there is room. Nothing is pushed out: once
        // 64 texts are kept, a 65th is prepared and finalized at every use.
        if (!slot && st.IsValid() && FCache.size() < kMaxCached) {
            slot = new TSqliteStatement::TCacheSlot;
            slot->Stmt = st.FStmt;
            FCache.insert(sql, slot);
        } else {
            slot = nullptr;  // in use: this one is finalized after its use
        }
    }
    if (slot) {
        slot->InUse = true;
        st.FSlot = slot;
    }
    sqlite3_mutex_leave(mutex);
    return st;
}

QStringList TSqliteDb::TableNames()
{
    QStringList names;
    TSqliteStatement st =
        Prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    while (st.Next()) names << st.Text(0);
    return names;
}

bool TSqliteDb::TableExists(const QString& table)
{
    TSqliteStatement st = Prepare(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"));
    // NOCASE above follows SQLite, which ignores the case of ASCII letters in table names. A
    // failed query also returns false, like a missing table.
    st.BindText(1, table);
    return st.Next();
}

QString TSqliteDb::JournalMode()
{
    TSqliteStatement st = Prepare(QStringLiteral("PRAGMA journal_mode"));
    return st.Next() ? st.Text(0) : QString();
}

qint64 TSqliteDb::LastInsertRowId() const
{
    return FDb ? sqlite3_last_insert_rowid(FDb) : 0;
}

int TSqliteDb::Changes() const
{
    return FDb ? sqlite3_changes(FDb) : 0;
}

bool TSqliteDb::InTransaction() const
{
    // Asks SQLite rather than FTxDepth, since SQLite can end a transaction by itself after an
    // error.
    return FDb && !sqlite3_get_autocommit(FDb);
}

QString TSqliteDb::LastErrorText() const
{
    return FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QString();
}

// ---------------------------------------------------------------- internal

QString SqliteInternal::ErrText(sqlite3* db)
{
    // sqlite3_open_v2 leaves the handle null only when it could not allocate one.
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// Returns a descriptor the caller must close, or the negated errno. With truncate an existing file
// is emptied; without it an existing file is an error. For mode 0640 under a umask of 077, open
// creates the file as 0600 and fchmod then makes it 0640.
int SqliteInternal::OpenFileWithMode(const QByteArray& path, mode_t mode, bool truncate, QString* error)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.constData(), flags, mode);
    if (fd < 0) {
        // Saved first, because later calls may overwrite errno.
        const int err = errno;
        if (error) *error = QString::fromLocal8Bit(std::strerror(err));
        return -err;
    }
    // The umask may have narrowed the mode; the caller's mode is the one meant.
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        if (error) *error = QString::fromLocal8Bit(std::strerror(err));
        ::close(fd);
        return -err;
    }
    return fd;
}

int SqliteInternal::CreateFileWithMode(const QByteArray& path, mode_t mode, bool truncate, QString* error)
{
    const int fd = OpenFileWithMode(path, mode, truncate, error);
    // Turns the sign round: the callers here compare with plain errno values such as EEXIST, and 0
    // means the file was created.
    if (fd < 0) return -fd;
    ::close(fd);
    return 0;
}

void SqliteInternal::SetError(QString* error, const QString& text)
{
    if (error) *error = text;
}

// ---------------------------------------------------------------- transaction

TSqliteTransaction::TSqliteTransaction(TSqliteDb& db, TSqliteTxMode mode) : FDb(db), FLock(db.FMutex)
{
    // FLock has taken FMutex by now and keeps it as long as this object lives, so transactions of
    // other threads wait here. The mutex is recursive, which lets the same thread nest them.
    if (!FDb.IsOpen()) {
        FError = QStringLiteral("database is not open");
        return;
    }
    // The depth before this one begins: 0 is the real transaction, 1 the savepoint cx_sp1 inside
    // it, 2 cx_sp2 inside that. Nested ones must end in reverse order for the names to match.
    FLevel = FDb.FTxDepth;
    QString sql = QStringLiteral("SAVEPOINT cx_sp%1").arg(FLevel);
    // BEGIN IMMEDIATE takes the write lock at once, so a wait for it happens here and not in the
    // middle of the work. Inside another transaction the mode has no effect.
    if (FLevel == 0)
        sql = mode == TSqliteTxMode::Write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN");
    // The depth rises only when the statement worked, and Commit and Rollback lower it only while
    // FActive is set, so the two stay in step.
    if (FDb.Exec(sql, &FError)) {
        FActive = true;
        ++FDb.FTxDepth;
    }
}

TSqliteTransaction::~TSqliteTransaction()
{
    // Leaving the scope without a Commit undoes the work; after a Commit, FActive is false and
    // this does nothing.
    Rollback();
}

bool TSqliteTransaction::Commit()
{
    if (!FActive) {
        // An error from the begin is kept, as it says more than this text.
        if (FError.isEmpty()) FError = QStringLiteral("no transaction is active");
        return false;
    }
    // Releasing a savepoint only hands its changes to the transaction around it; they become
    // lasting with the outermost COMMIT and are lost if that rolls back.
    const QString sql =
        FLevel == 0 ? QStringLiteral("COMMIT") : QStringLiteral("RELEASE cx_sp%1").arg(FLevel);
    // A COMMIT that fails, for instance on a lock, can leave the transaction open, so it is rolled
    // back. Rollback does not touch FError, which keeps the reason.
    if (!FDb.Exec(sql, &FError)) {
        Rollback();
        return false;
    }
    FActive = false;
    --FDb.FTxDepth;
    return true;
}

// Commits in a helper thread and calls meanwhile in this one about every everyMs until it ends:
// with 200 ms and a commit of 500 ms, twice. meanwhile must not throw, since leaving with the
// helper unjoined ends the program, and should keep off this connection.
bool TSqliteTransaction::Commit(const std::function<void()>& meanwhile, int everyMs)
{
    // Releasing a savepoint does not wait for the disk, so a nested commit needs no helper.
    if (!FActive || FLevel != 0 || !meanwhile) return Commit();
    // This thread keeps the connection's lock; the helper only runs COMMIT.
    std::mutex m;
    std::condition_variable ended;
    bool done = false, ok = false;
    QString error;
    std::thread helper;
    try {
        helper = std::thread([&] {
            const bool r = FDb.Exec(QStringLiteral("COMMIT"), &error);
            std::lock_guard<std::mutex> g(m);
            ok = r;
            done = true;
            ended.notify_one();
        });
    } catch (const std::system_error&) {
        return Commit();
    }
    {
        std::unique_lock<std::mutex> g(m);
        // done is tested under the mutex, so a COMMIT that ends before the wait starts is not
        // missed. The mutex is let go during meanwhile, or the helper could not report its end.
        while (!ended.wait_for(g, std::chrono::milliseconds(everyMs), [&] { return done; })) {
            g.unlock();
            meanwhile();
            g.lock();
        }
    }
    // The helper writes to locals of this function, so it must have ended before they are read or
    // go away.
    helper.join();
    if (!ok) {
        FError = error;
        Rollback();
        return false;
    }
    FActive = false;
    --FDb.FTxDepth;
    return true;
}

void TSqliteTransaction::Rollback()
{
    if (!FActive) return;
    // Cleared first, so a second call, such as the destructor's, does nothing even if the
    // statement below fails.
    FActive = false;
    --FDb.FTxDepth;
    // SQLite may already have rolled the whole transaction back after an I/O error.
    if (!FDb.InTransaction()) return;
    // ROLLBACK TO undoes the changes but leaves the savepoint standing, so the RELEASE after it is
    // needed to remove it.
    if (FLevel == 0)
        FDb.Exec(QStringLiteral("ROLLBACK"));
    else
        FDb.Exec(QStringLiteral("ROLLBACK TO cx_sp%1; RELEASE cx_sp%1").arg(FLevel));
}
