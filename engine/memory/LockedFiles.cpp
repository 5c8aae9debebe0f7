/*
 * Keeps one table row per claimed file in SQLite, in memory or in a shared file, and answers which
 * rule holds a file. The public operations take CsLockedFiles and open the database on demand, so
 * no caller has to open it first; the mutex is recursive because they call OpenDBLockedFiles while
 * holding it. Statements are prepared once in Stmt and must go before the connection closes. Rows
 * carry the process id, so that releases touch this process's claims and opening a shared file can
 * clear out those of ended processes. The functions at the end manage the single program-wide
 * instance.
 */
#include "LockedFiles.h"

#include "GlobalDebug.h"

#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Filename is unique: the insert itself decides which of two racing rules
// (threads or processes) gets a free file. Pid lets a shared file drop the
// claims of a process that ended without releasing them.
const char kCreate[] =
    "CREATE TABLE IF NOT EXISTS tblLockedFiles (RuleId INTEGER NULL , Filename TEXT NULL , Pid INTEGER NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS ixLockedFilesFilename ON tblLockedFiles (Filename);";

// Signal 0 delivers nothing and just tests for the process; EPERM means that it exists but belongs
// to another user. Ids of 0 and below are ruled out first, since kill would take them as process
// groups.
bool ProcessAlive(qint64 pid)
{
    if (pid <= 0) return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QString Num(qint64 value)
{
    return QString::number(value);
}

// The mutex puts creating and freeing in sequence; the atomic pointer lets the two readers below
// look without taking it.
std::mutex gInstanceLock;
std::atomic<TDmLockedFiles*> gInstance{nullptr};

}  // namespace

// The database is not opened here but by the first operation that needs it.
TDmLockedFiles::TDmLockedFiles(const QString& dbFile) : FDbFile(dbFile), FPid(::getpid()) {}

TDmLockedFiles::~TDmLockedFiles()
{
    try {
        // The claims go before the close, because in a shared file the rows would otherwise
        // outlive this object.
        EmptyDBLockedFiles(QStringLiteral("dmGlobal.DataModuleDestroy"), false);
        CloseDBLockedFiles(QStringLiteral("dmGlobal.DataModuleDestroy"), false);
    } catch (...) {
    }
}

void TDmLockedFiles::Debug(bool enabled, const QString& text) const
{
    if (!enabled) return;
    if (FDebugLine)
        FDebugLine(enabled, text);
    else
        DebugLog(enabled, text);
}

// Returns the cached statement for this SQL text, reset and ready for binding. The map owns it, so
// the pointer holds until FStatements is cleared; the caller must hold CsLockedFiles while using
// it. A statement that fails to prepare gives null and is not cached, so the next call tries
// again.
TSqliteStatement* TDmLockedFiles::Stmt(const QString& sql)
{
    auto it = FStatements.find(sql);
    if (it == FStatements.end()) {
        auto stmt = std::make_unique<TSqliteStatement>(dbLockedFiles.Prepare(sql));
        if (!stmt->IsValid()) return nullptr;
        it = FStatements.emplace(sql, std::move(stmt)).first;
    }
    it->second->Reset(true);
    return it->second.get();
}

// Does nothing when already open, so each operation can call it first. Returns whether the
// database is open afterwards; exceptions end as false.
bool TDmLockedFiles::OpenDBLockedFiles(const QString& stepInfo, bool debug)
{
    std::lock_guard lock(CsLockedFiles);
    if (dbLockedFiles.IsOpen()) return true;
    try {
        Debug(debug, stepInfo + QStringLiteral(" Open Locked Files Database.."));
        TSqliteOpenOptions options;
        options.Synchronous = QStringLiteral("OFF");  // claims need no durability
        QString error;
        bool ok = false;
        // Two processes making a shared file at the same instant may find it
        // locked while the other one sets it up; try again for a moment.
        for (int attempt = 0; attempt < 40 && !ok; ++attempt) {
            // At most 39 pauses of 25 ms, so a blocked shared file holds the caller up for about a
            // second besides the attempts themselves.
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
            ok = dbLockedFiles.Open(FDbFile.isEmpty() ? QStringLiteral(":memory:") : FDbFile, options,
                                    &error) &&
                 dbLockedFiles.Exec(QString::fromLatin1(kCreate), &error);
            // Opening may have worked and the table creation failed; closing lets the next attempt
            // start from the beginning.
            if (!ok) dbLockedFiles.Close();
            // No other process can lock an in-memory database, so a second attempt would gain
            // nothing.
            if (FDbFile.isEmpty()) break;
        }
        if (ok && !FDbFile.isEmpty()) {
            // Claims of processes that are gone (a crash) end with them.
            QList<qint64> dead;
            TSqliteStatement q =
                dbLockedFiles.Prepare(QStringLiteral("SELECT DISTINCT Pid FROM tblLockedFiles"));
            // Rows under this process's own id count as stale too: a reused process number does
            // not inherit claims, and claims do not survive a close and reopen.
            while (q.Next())
                if (!ProcessAlive(q.Int64(0)) || q.Int64(0) == FPid) dead.append(q.Int64(0));
            // The ids are collected and the query reset first, so that the deletes do not change
            // the table under a running select.
            q.Reset();
            for (qint64 pid : dead) {
                TSqliteStatement del =
                    dbLockedFiles.Prepare(QStringLiteral("DELETE FROM tblLockedFiles WHERE Pid = ?1"));
                del.BindInt64(1, pid);
                del.Run();
            }
        }
        if (!ok) {
            Debug(debug,
                  stepInfo + QStringLiteral(" Open Locked Files Database Exception ") + error.trimmed());
            dbLockedFiles.Close();
        }
        Debug(debug, stepInfo + QStringLiteral(" Open Locked Files Database Result = ") +
                         (dbLockedFiles.IsOpen() ? QStringLiteral("True") : QStringLiteral("False")));
    } catch (...) {
        FStatements.clear();
        dbLockedFiles.Close();
    }
    return dbLockedFiles.IsOpen();
}

bool TDmLockedFiles::CloseDBLockedFiles(const QString& stepInfo, bool debug)
{
    std::lock_guard lock(CsLockedFiles);
    if (dbLockedFiles.IsOpen()) {
        Debug(debug, stepInfo + QStringLiteral(" Close Locked Files Database.."));
        // Prepared statements belong to the connection and must be gone before it closes.
        FStatements.clear();
        dbLockedFiles.Close();
    }
    return !dbLockedFiles.IsOpen();
}

// Returns true when this call inserted the row, false when the name was taken or the insert
// failed. Expects CsLockedFiles to be held and the database to be open.
bool TDmLockedFiles::AppendLocked(const QString& stepInfo, bool debug, int ruleId, const QString& fileName)
{
    Debug(debug, stepInfo + QStringLiteral(" Append Locked Files Database.."));
    // A row already there (another rule, or another process, came first)
    // leaves the insert without effect; the caller reads the holder.
    TSqliteStatement* q =
        Stmt(QStringLiteral("INSERT INTO tblLockedFiles (RuleId, Filename, Pid) VALUES (?1, ?2, ?3) ON "
                            "CONFLICT (Filename) DO NOTHING"));
    if (!q) {
        Debug(debug, stepInfo + QStringLiteral(" Append Locked Files Database Exception ") +
                         dbLockedFiles.LastErrorText());
        return false;
    }
    q->BindInt64(1, ruleId).BindText(2, fileName).BindInt64(3, FPid);
    const bool ok = q->Run();
    // The error text is taken before the reset, which ends the failed run.
    const QString error = q->Error();
    q->Reset(true);
    if (!ok) {
        Debug(debug, stepInfo + QStringLiteral(" Append Locked Files Database Exception ") + error);
        return false;
    }
    // One changed row means the claim was won, 0 that the unique index found the name taken. It
    // must be read before another write on this connection replaces the number.
    const int changes = dbLockedFiles.Changes();
    Debug(debug, stepInfo + QStringLiteral(" Append Locked Files Database RowsAffected ") + Num(changes));
    return changes > 0;
}

// Claims without looking up the holder, so false covers a failure as well as a file already
// claimed, even by the same rule. CheckDBLockedFiles tells these cases apart.
bool TDmLockedFiles::AppendDBLockedFiles(const QString& stepInfo, bool debug, int ruleId,
                                         const QString& fileName)
{
    std::lock_guard lock(CsLockedFiles);
    try {
        if (!OpenDBLockedFiles(stepInfo, debug)) return false;
        return AppendLocked(stepInfo, debug, ruleId, fileName);
    } catch (...) {
        return false;
    }
}

// For a free file rule 7 gets 0 and a new row; rule 9 then gets 7 for the same name, and rule 7
// asking again gets 0. The result starts at -1, so a path that decides nothing reports failure.
int TDmLockedFiles::CheckDBLockedFiles(const QString& stepInfo, bool debug, int ruleId,
                                       const QString& fileName)
{
    std::lock_guard lock(CsLockedFiles);
    int result = -1;
    try {
        if (OpenDBLockedFiles(stepInfo, debug)) {
            // One write transaction from the look-up to the claim: other
            // processes on a shared file wait for it.
            TSqliteTransaction tx(dbLockedFiles);
            if (!tx.Active()) {
                Debug(debug,
                      stepInfo + QStringLiteral(" Check Locked Files Database Exception ") + tx.Error());
            } else {
                TSqliteStatement* q =
                    Stmt(QStringLiteral("SELECT RuleId FROM tblLockedFiles WHERE Filename = ?1"));
                if (q) {
                    q->BindText(1, fileName);
                    if (q->Next()) {
                        const int holder = int(q->Int64(0));
                        q->Reset(true);
                        Debug(debug, stepInfo + QStringLiteral(" Check Locked Files Database RecordCount 1"));
                        result = holder == ruleId ? 0 : holder;
                    } else if (!q->Failed()) {
                        // Ends the read before the insert and the commit, so that no select is
                        // pending on the table.
                        q->Reset(true);
                        // The claim counts once it is committed; if the insert or the commit
                        // fails, the result stays -1.
                        if (AppendLocked(stepInfo, debug, ruleId, fileName) && tx.Commit()) result = 0;
                    } else {
                        Debug(debug, stepInfo + QStringLiteral(" Check Locked Files Database Exception ") +
                                         q->Error());
                        q->Reset(true);
                    }
                }
            }
        }
    } catch (...) {
        result = -1;
    }
    Debug(debug, stepInfo + QStringLiteral(" Check Locked Files Database Result ") + Num(result));
    return result;
}

// Rule, name and process must all match, so releasing a file that another rule or process holds
// leaves its claim in place.
void TDmLockedFiles::DeleteDBLockedFileNames(const QString& stepInfo, bool debug, int ruleId,
                                             const QString& fileName)
{
    std::lock_guard lock(CsLockedFiles);
    try {
        if (!OpenDBLockedFiles(stepInfo, debug)) return;
        Debug(debug, stepInfo + QStringLiteral(" Delete Locked Files Database.."));
        TSqliteStatement* q = Stmt(
            QStringLiteral("DELETE FROM tblLockedFiles WHERE RuleId = ?1 AND Filename = ?2 AND Pid = ?3"));
        if (!q) return;
        q->BindInt64(1, ruleId).BindText(2, fileName).BindInt64(3, FPid);
        const bool ok = q->Run();
        q->Reset(true);
        if (ok)
            Debug(debug, stepInfo + QStringLiteral(" Delete Locked Files Database RowsAffected ") +
                             Num(dbLockedFiles.Changes()));
        else
            Debug(debug, stepInfo + QStringLiteral(" Delete Locked Files Database Exception ") +
                             dbLockedFiles.LastErrorText());
    } catch (...) {
    }
}

// Releases what this rule holds in this process; the same rule id in another process sharing the
// file keeps its rows.
void TDmLockedFiles::DeleteDBLockedFiles(const QString& stepInfo, bool debug, int ruleId)
{
    std::lock_guard lock(CsLockedFiles);
    try {
        if (!OpenDBLockedFiles(stepInfo, debug)) return;
        Debug(debug, stepInfo + QStringLiteral(" Delete Locked Files Database.."));
        TSqliteStatement* q =
            Stmt(QStringLiteral("DELETE FROM tblLockedFiles WHERE RuleId = ?1 AND Pid = ?2"));
        if (!q) return;
        q->BindInt64(1, ruleId).BindInt64(2, FPid);
        const bool ok = q->Run();
        q->Reset(true);
        if (ok)
            Debug(debug, stepInfo + QStringLiteral(" Delete Locked Files Database RowsAffected ") +
                             Num(dbLockedFiles.Changes()));
    } catch (...) {
    }
}

void TDmLockedFiles::EmptyDBLockedFiles(const QString& stepInfo, bool debug)
{
    std::lock_guard lock(CsLockedFiles);
    try {
        if (!OpenDBLockedFiles(stepInfo, debug)) return;
        Debug(debug, stepInfo + QStringLiteral(" Empty Locked Files Database.."));
        // The process filter matters in a shared file, where an unfiltered delete would free files
        // that other processes are handling.
        TSqliteStatement* q = Stmt(QStringLiteral("DELETE FROM tblLockedFiles WHERE Pid = ?1"));
        if (!q) return;
        q->BindInt64(1, FPid);
        const bool ok = q->Run();
        q->Reset(true);
        if (ok)
            Debug(debug, stepInfo + QStringLiteral(" Empty Locked Files Database RowsAffected ") +
                             Num(dbLockedFiles.Changes()));
    } catch (...) {
    }
}

bool CreateDmLockedFiles(bool create, const QString& dbFile)
{
    try {
        std::lock_guard lock(gInstanceLock);
        if (create) {
            // An existing instance is kept and dbFile is then ignored; to change the database,
            // free the instance first.
            if (!gInstance.load()) gInstance.store(new TDmLockedFiles(dbFile));
            return gInstance.load() != nullptr;
        }
        // The pointer is cleared before the delete, so that callers asking during the destructor
        // get null. Pointers handed out earlier must no longer be in use.
        TDmLockedFiles* old = gInstance.exchange(nullptr);
        delete old;
        return true;
    } catch (...) {
        // After an exception the answer comes from the actual state: whether an instance exists,
        // or is gone, as was asked.
        return create ? gInstance.load() != nullptr : gInstance.load() == nullptr;
    }
}

bool DmLockedFilesAssigned()
{
    return gInstance.load() != nullptr;
}

// Null before creation and after freeing. The caller does not own the object and must not delete
// it.
TDmLockedFiles* DmLockedFiles()
{
    return gInstance.load();
}
