// Backups of SQLite databases. A backup counts only when the copy is whole,
// flushed to the disk and passes the full integrity check; a failed copy is
// removed.
//
// A database in a file is copied as its files, under the write lock: while
// it is held nobody commits, and a checkpoint of another connection only
// moves pages from the write-ahead log into the database file, so what the
// file and the log hold together stays the committed state. The file and
// then the log, copied one after the other, give exactly that state; the
// copied log is checkpointed into the copy afterwards. The database file is
// read through SQLite's own handle: opening and closing it here would drop
// the process's locks on it. A database in memory, or a connection inside a
// transaction of its own, takes SQLite's online backup instead.

#include "SqliteDb.h"
#include "SqliteDbInternal.h"

#include <QDeadlineTimer>
#include <QFile>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

using namespace SqliteInternal;

namespace {

constexpr int kChunk = 1 << 20;
// The copy's pages go to the disk while the copy runs, so that the flush
// at the end has little left to wait for.
constexpr qint64 kWriteBackStep = qint64(16) << 20;

QString ErrnoText(const QByteArray& path, const QString& what, int err)
{
    return QFile::decodeName(path) + QStringLiteral(": ") + what + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(err));
}

// Writes the copy in order and starts its write-back as it grows.
struct TCopyOut {
    int Fd = -1;
    QByteArray Path;
    qint64 Written = 0;
    qint64 WrittenBack = 0;

    bool Put(const char* data, qint64 n, QString& why)
    {
        while (n > 0) {
            const ssize_t w = ::write(Fd, data, size_t(n));
            if (w < 0) {
                if (errno == EINTR) continue;
                why = ErrnoText(Path, QStringLiteral("cannot write"), errno);
                return false;
            }
            data += w;
            n -= w;
            Written += w;
        }
        if (Written - WrittenBack >= kWriteBackStep) {
            ::sync_file_range(Fd, WrittenBack, Written - WrittenBack, SYNC_FILE_RANGE_WRITE);
            WrittenBack = Written;
        }
        return true;
    }
    bool Close(QString& why)
    {
        const int fd = std::exchange(Fd, -1);
        if (fd < 0 || ::close(fd) == 0) return true;
        why = ErrnoText(Path, QStringLiteral("cannot write"), errno);
        return false;
    }
    ~TCopyOut()
    {
        if (Fd >= 0) ::close(Fd);
    }
};

// The database file through SQLite's handle. A checkpoint of another
// connection may shorten the file meanwhile (then shrinkMayHappen): the
// pages past its new end belong to no state of the copy, and the copy's
// own checkpoint cuts them off again.
bool CopyDatabaseFile(sqlite3_file* file, TCopyOut& out, bool shrinkMayHappen, QString& why)
{
    sqlite3_int64 size = 0;
    int rc = file->pMethods->xFileSize(file, &size);
    if (rc != SQLITE_OK) {
        why = QStringLiteral("cannot read the size of the database: ") + QString::fromUtf8(sqlite3_errstr(rc));
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (sqlite3_int64 at = 0; at < size;) {
        const int n = int(std::min<sqlite3_int64>(kChunk, size - at));
        rc = file->pMethods->xRead(file, buffer.get(), n, at);
        if (rc == SQLITE_IOERR_SHORT_READ && shrinkMayHappen) rc = SQLITE_OK;
        if (rc != SQLITE_OK) {
            why = QStringLiteral("cannot read the database: ") + QString::fromUtf8(sqlite3_errstr(rc));
            return false;
        }
        if (!out.Put(buffer.get(), n, why)) return false;
        at += n;
    }
    return true;
}

// The write-ahead log, whole (the copy's recovery takes its committed
// frames). No lock lives on this file, so a descriptor of our own is safe.
// present is false when there is no log or it is empty.
bool CopyLogFile(const QByteArray& from, const QByteArray& to, mode_t mode, bool& present, QString& why)
{
    present = false;
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (errno == ENOENT) return true;
        why = ErrnoText(from, QStringLiteral("cannot open"), errno);
        return false;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || st.st_size == 0) {
        ::close(in);
        return true;
    }
    TCopyOut out;
    out.Path = to;
    out.Fd = OpenFileWithMode(to, mode, true, &why);
    if (out.Fd < 0) {
        ::close(in);
        why = QFile::decodeName(to) + QStringLiteral(": cannot create the file: ") + why;
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = ErrnoText(from, QStringLiteral("cannot read"), errno);
            ok = false;
        }
        if (n <= 0 || !out.Put(buffer.get(), n, why)) {
            ok = ok && n == 0;
            break;
        }
    }
    ::close(in);
    ok = out.Close(why) && ok;
    present = ok;
    return ok;
}

struct TFileCopy {
    bool Copied = false;   // false: this database cannot be copied as files
    bool WithLog = false;  // a write-ahead log came along
    qint64 Pages = -1;     // the database's size in pages when copied
};

bool ExecOn(sqlite3* db, const char* sql, QString& why)
{
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) why = msg ? QString::fromUtf8(msg) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_free(msg);
    return rc == SQLITE_OK;
}

qint64 PragmaNumber(sqlite3* db, const char* sql)
{
    sqlite3_stmt* st = nullptr;
    qint64 n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

// Copies the files of db under its write lock into path (already opened as
// out) and path + "-wal". Leaves result.Copied false, and writes nothing,
// where the connection does not allow it.
bool CopyAsFiles(sqlite3* db, TCopyOut& out, mode_t mode, TFileCopy& result, QString& why)
{
    sqlite3_file* file = nullptr;
    if (!sqlite3_get_autocommit(db) || sqlite3_db_readonly(db, "main") != 0 ||
        sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return true;
    const char* name = sqlite3_db_filename(db, "main");
    if (!name || !*name) return true;  // a temporary or in-memory database
    if (!ExecOn(db, "BEGIN IMMEDIATE", why)) return false;
    result.Copied = true;
    bool ok = true;
    sqlite3_stmt* st = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        wal = qstricmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal") == 0;
    sqlite3_finalize(st);
    result.Pages = PragmaNumber(db, "PRAGMA page_count");
    ok = result.Pages >= 0 && CopyDatabaseFile(file, out, wal, why);
    if (ok && wal) {
        const char* log = sqlite3_filename_wal(name);
        ok = CopyLogFile(QByteArray(log), out.Path + "-wal", mode, result.WithLog, why);
    }
    QString ignored;
    ExecOn(db, "ROLLBACK", ignored);  // nothing was written: this only lets go of the lock
    return ok;
}

// Puts the copied log into the copy, so that the backup is one file.
bool FoldCopiedLog(const QByteArray& path, QString& why)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              ExecOn(db, "PRAGMA synchronous = OFF", why);  // flushed once, at the end
    sqlite3_stmt* st = nullptr;
    if (ok) {
        ok = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 0 &&
             sqlite3_column_int(st, 1) == sqlite3_column_int(st, 2);
        if (!ok) why = QStringLiteral("the copied log does not go into the copy: ") + ErrText(db);
    } else if (why.isEmpty()) {
        why = ErrText(db);
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    struct stat log {};
    if (ok && ::stat((path + "-wal").constData(), &log) == 0 && log.st_size > 0) {
        ok = false;
        why = QStringLiteral("the copied log stays beside the copy");
    }
    if (ok)
        for (const char* suffix : {"-wal", "-shm"}) ::unlink((path + suffix).constData());
    return ok;
}

// SQLite's online backup into path (an empty file of the right mode).
bool CopyOnline(sqlite3* source, const QByteArray& path, QString& why)
{
    sqlite3* dest = nullptr;
    int rc = sqlite3_open_v2(path.constData(), &dest, SQLITE_OPEN_READWRITE, nullptr);
    bool ok = rc == SQLITE_OK;
    // The copy is a new file that goes again when anything fails, and it is
    // flushed once at the end: no journal and no syncs of its own.
    if (ok) sqlite3_exec(dest, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    if (ok) {
        sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
        if (!backup) {
            ok = false;
            why = ErrText(dest);
        } else {
            // One step copies everything; a writer holding a lock only makes us retry.
            QDeadlineTimer deadline(30000);
            do {
                rc = sqlite3_backup_step(backup, -1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(5);
            } while ((rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && !deadline.hasExpired());
            sqlite3_backup_finish(backup);
            ok = rc == SQLITE_DONE;
            if (!ok) why = QString::fromUtf8(sqlite3_errstr(rc));
        }
    } else {
        why = ErrText(dest);
    }
    if (dest) sqlite3_close_v2(dest);
    return ok;
}

bool SyncPath(const QByteArray& path, int flags, QString& why)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        why = ErrnoText(path, QStringLiteral("cannot flush"), errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    return ::close(fd) == 0;
}

QByteArray FolderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// PRAGMA integrity_check of the copy on a connection of its own (read-write:
// a copy in WAL mode needs its -shm file, which goes again at the close),
// read through a mapping. pages, when known, is the size the copy must
// have; short then says how it differs.
QString CopyVerdict(const QByteArray& path, qint64 pages, QString& shortfall)
{
    sqlite3* db = nullptr;
    QString verdict;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        verdict = ErrText(db);
    } else {
        // The check looks every index entry up: with SQLite's own NOCASE each
        // comparison in a UTF-16 database converts both texts first.
        AddNoCaseUtf16(db);
        sqlite3_exec(db, "PRAGMA mmap_size = 4294967296", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            verdict = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        else
            verdict = ErrText(db);
        sqlite3_finalize(st);
        const qint64 held = PragmaNumber(db, "PRAGMA page_count");
        if (pages >= 0 && held != pages)
            shortfall = QStringLiteral("the copy holds %1 pages, the database %2").arg(held).arg(pages);
    }
    sqlite3_close_v2(db);
    return verdict;
}

// The flush waits for the disk while the check reads the copy from memory:
// they run side by side. Both must succeed.
bool FlushAndCheck(const QByteArray& path, qint64 pages, QString& verdict, QString& shortfall, QString& why)
{
    bool synced = false;
    QString syncWhy;
    auto flush = [&] { synced = SyncPath(path, O_RDONLY, syncWhy); };
    std::thread flusher;
    try {
        flusher = std::thread(flush);
    } catch (const std::system_error&) {
        flush();
    }
    verdict = CopyVerdict(path, pages, shortfall);
    if (flusher.joinable()) flusher.join();
    // The folder last: the copy's name, and the check's -wal/-shm gone again.
    if (synced) synced = SyncPath(FolderOf(path), O_RDONLY | O_DIRECTORY, syncWhy);
    if (!synced) why = syncWhy;
    return synced;
}

}  // namespace

bool TSqliteDb::BackupTo(const QString& destFile, QString* error, mode_t mode)
{
    const QByteArray path = QFile::encodeName(destFile);
    QString why, source;
    TFileCopy files;
    bool ok = false;
    {
        std::lock_guard<std::recursive_mutex> lock(FMutex);
        if (!FDb) {
            SetError(error, QStringLiteral("database is not open"));
            return false;
        }
        source = FFileName;
        for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((path + suffix).constData());
        TCopyOut out;
        out.Path = path;
        out.Fd = OpenFileWithMode(path, mode, true, &why);
        if (out.Fd < 0) {
            SetError(error, destFile + QStringLiteral(": cannot create the file: ") + why);
            return false;
        }
        ok = CopyAsFiles(FDb, out, mode, files, why) && out.Close(why);
        if (ok && !files.Copied) ok = CopyOnline(FDb, path, why);
    }
    // The lock is free again: the rest works on the copy alone.
    if (ok && files.WithLog) ok = FoldCopiedLog(path, why);
    QString verdict, shortfall;
    if (ok) ok = FlushAndCheck(path, files.Pages, verdict, shortfall, why);
    if (ok && !shortfall.isEmpty()) {
        ok = false;
        why = QStringLiteral("the copy is not whole: ") + shortfall;
    }
    // The copy holds the source's pages as they are: a damaged database
    // fails here, and is never taken for a backup (nor pushes a good
    // generation out).
    if (ok && verdict != QLatin1String("ok")) {
        ok = false;
        why = source + QStringLiteral(": the database is damaged, its copy fails the integrity check (") +
              verdict + QStringLiteral("); no backup was made");
    }
    if (!ok) {
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).constData());
        SetError(error, destFile + QStringLiteral(": backup failed: ") + why);
    }
    return ok;
}

bool TSqliteDb::BackupFile(const QString& sourceFile, const QString& destFile, QString* error, mode_t mode,
                           int busyTimeoutMs)
{
    TSqliteOpenOptions options;
    options.Create = false;
    options.Wal = false;  // copy the file as it is; its journal mode is not ours to change
    options.BusyTimeoutMs = busyTimeoutMs;
    TSqliteDb source;
    if (!source.Open(sourceFile, options, error)) return false;
    // Read through a mapping: the copy then costs little more than the file's size in memory copies.
    source.Exec(QStringLiteral("PRAGMA mmap_size = 4294967296"));
    return source.BackupTo(destFile, error, mode);
}
