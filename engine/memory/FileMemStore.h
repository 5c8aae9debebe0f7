#pragma once

// The database mechanics that the file memory and the destination memory
// share: one SQLite file per rule, opened on demand, prepared statements
// kept for the life of the connection, the statement runner for fixed
// maintenance statements, and the trim to a maximum row count.

#include "SqliteDb.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>

class TMemoryStore {
public:
    // table: the memory's table; createSql makes it in a new file; indexSql
    // are run on every open (CREATE INDEX IF NOT EXISTS ...), so files made
    // without the indexes gain them.
    TMemoryStore(QString table, QString createSql, QStringList indexSql);
    ~TMemoryStore();
    TMemoryStore(const TMemoryStore&) = delete;
    TMemoryStore& operator=(const TMemoryStore&) = delete;

    std::recursive_mutex& Lock() { return FLock; }

    // Opens fileName; a new file gets the table, an existing one is trimmed
    // to maxRec rows. False (with error) when the file cannot be used.
    bool Open(const QString& fileName, int maxRec, QString* error = nullptr);
    bool Close();
    bool IsOpen() const { return FDb.IsOpen(); }
    TSqliteDb& Db() { return FDb; }

    // The prepared statement of sql, reset with its bindings cleared;
    // nullptr when it cannot be prepared (error receives why).
    TSqliteStatement* Stmt(const QString& sql, QString* error = nullptr);

    // Fixed statements: connects when closed and disconnects afterwards when
    // it connected here. fileName is used to connect. False with the reason
    // when it could not connect or the statement failed; changes: the rows
    // it changed.
    bool RunFixed(const QString& fileName, const QString& sql, QString* error = nullptr, int* changes = nullptr);

    // Keeps the newest maxRec rows (by insertion time); returns the rows
    // deleted, -1 on failure. The connection must be open. A bound below 1
    // removes nothing.
    int TrimToMax(int maxRec);
    // Deletes the rows inserted before threshold (a day count); -1 on failure.
    int PurgeOlderThan(double threshold);
    // Compacts the file when at least half of it is free pages: a full
    // rewrite after every trim would cost more than the rows it frees.
    void VacuumIfSparse();
    bool Vacuum();

private:
    QString FTable, FCreateSql;
    QStringList FIndexSql;
    std::recursive_mutex FLock;
    TSqliteDb FDb;
    std::map<QString, std::unique_ptr<TSqliteStatement>> FStatements;
};

// Rows a memory keeps when its stored MaxRec is no usable bound (below 1):
// the stored value is outside input, and 0 would empty the memory at every
// open, so that every file is handled again.
constexpr int KDefaultMaxRec = 100000;
inline int UsableMaxRec(int maxRec)
{
    return maxRec < 1 ? KDefaultMaxRec : maxRec;
}
// The level-1 line for an unusable MaxRec; empty when the value is usable.
QString MaxRecWarning(int maxRec);

// The texts the memories store: the insertion time as a day count and a
// file date as the date text SQLite's datetime() reads.
double MemoryNow();
QString MemoryDateText(const QDateTime& value);
// "<data folder>/<base><kind><rule id>.sqlite", the file of one rule's memory.
QString MemoryDbFileName(const QString& dataFolder, const QString& baseName, const QString& kind, int ruleId);
