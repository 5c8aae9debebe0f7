#include "FileMemStore.h"

#include "DateUtils.h"
#include "PathUtils.h"

#include <QDateTime>
#include <QFileInfo>

TMemoryStore::TMemoryStore(QString table, QString createSql, QStringList indexSql)
    : FTable(std::move(table)), FCreateSql(std::move(createSql)), FIndexSql(std::move(indexSql))
{
}

TMemoryStore::~TMemoryStore()
{
    Close();
}

bool TMemoryStore::Open(const QString& fileName, int maxRec, QString* error)
{
    std::lock_guard lock(FLock);
    if (FDb.IsOpen()) return true;
    if (fileName.isEmpty()) {
        if (error) *error = QStringLiteral("no database file");
        return false;
    }
    TSqliteOpenOptions options;
    options.Synchronous = QStringLiteral("NORMAL");  // WAL + NORMAL: a crash loses no committed page
    if (!FDb.Open(fileName, options, error)) return false;
    QString why;
    bool ok = true;
    if (!FDb.TableExists(FTable)) {
        ok = FDb.Exec(FCreateSql, &why);
    } else if (TrimToMax(maxRec) > 0) {
        VacuumIfSparse();
    }
    for (const QString& sql : FIndexSql)
        if (ok) ok = FDb.Exec(sql, &why);
    if (!ok) {
        if (error) *error = why;
        Close();
        return false;
    }
    return true;
}

bool TMemoryStore::Close()
{
    std::lock_guard lock(FLock);
    FStatements.clear();
    FDb.Close();
    return !FDb.IsOpen();
}

TSqliteStatement* TMemoryStore::Stmt(const QString& sql, QString* error)
{
    std::lock_guard lock(FLock);
    if (!FDb.IsOpen()) {
        if (error) *error = QStringLiteral("database not open");
        return nullptr;
    }
    auto it = FStatements.find(sql);
    if (it == FStatements.end()) {
        auto stmt = std::make_unique<TSqliteStatement>(FDb.Prepare(sql));
        if (!stmt->IsValid()) {
            if (error) *error = stmt->Error();
            return nullptr;
        }
        it = FStatements.emplace(sql, std::move(stmt)).first;
    }
    it->second->Reset(true);
    return it->second.get();
}

bool TMemoryStore::RunFixed(const QString& fileName, const QString& sql, QString* error, int* changes)
{
    std::lock_guard lock(FLock);
    bool openedHere = false;
    if (changes) *changes = 0;
    if (!FDb.IsOpen()) {
        if (fileName.isEmpty()) {
            if (error) *error = QStringLiteral("no database file");
            return false;
        }
        TSqliteOpenOptions options;
        options.Synchronous = QStringLiteral("NORMAL");
        if (!FDb.Open(fileName, options, error)) return false;
        openedHere = true;
        if (!FDb.TableExists(FTable) && !FDb.Exec(FCreateSql, error)) {
            Close();
            return false;
        }
    }
    const bool ok = FDb.Exec(sql, error);
    if (ok && changes) *changes = FDb.Changes();
    if (openedHere) Close();
    return ok;
}

int TMemoryStore::TrimToMax(int maxRec)
{
    std::lock_guard lock(FLock);
    if (!FDb.IsOpen()) return -1;
    if (maxRec < 1) return 0;  // no bound is no reason to forget what was handled
    TSqliteStatement* count = Stmt(QStringLiteral("SELECT count(*) FROM ") + FTable);
    if (!count || !count->Next()) return -1;
    const qint64 rows = count->Int64(0);
    count->Reset(true);
    if (rows <= maxRec) return 0;
    // By rowid, so rows that share an insertion time are not taken along.
    TSqliteStatement* del =
        Stmt(QStringLiteral("DELETE FROM ") + FTable + QStringLiteral(" WHERE rowid IN (SELECT rowid FROM ") +
             FTable + QStringLiteral(" ORDER BY EntryId DESC, rowid DESC LIMIT -1 OFFSET ?1)"));
    if (!del) return -1;
    del->BindInt64(1, maxRec);
    if (!del->Run()) return -1;
    const int changes = FDb.Changes();
    del->Reset(true);
    return changes;
}

int TMemoryStore::PurgeOlderThan(double threshold)
{
    std::lock_guard lock(FLock);
    TSqliteStatement* del =
        Stmt(QStringLiteral("DELETE FROM ") + FTable + QStringLiteral(" WHERE EntryId < ?1"));
    if (!del) return -1;
    del->BindDouble(1, threshold);
    if (!del->Run()) return -1;
    const int changes = FDb.Changes();
    del->Reset(true);
    return changes;
}

void TMemoryStore::VacuumIfSparse()
{
    std::lock_guard lock(FLock);
    if (!FDb.IsOpen()) return;
    TSqliteStatement* pages = Stmt(QStringLiteral("PRAGMA page_count"));
    if (!pages || !pages->Next()) return;
    const qint64 total = pages->Int64(0);
    pages->Reset(true);
    TSqliteStatement* free = Stmt(QStringLiteral("PRAGMA freelist_count"));
    if (!free || !free->Next()) return;
    const qint64 unused = free->Int64(0);
    free->Reset(true);
    if (total > 0 && unused * 2 >= total) Vacuum();
}

bool TMemoryStore::Vacuum()
{
    std::lock_guard lock(FLock);
    if (!FDb.IsOpen()) return false;
    return FDb.Exec(QStringLiteral("VACUUM"));
}

QString MaxRecWarning(int maxRec)
{
    if (maxRec >= 1) return QString();
    return QStringLiteral("MaxRec %1 is not valid, the default %2 is used").arg(maxRec).arg(KDefaultMaxRec);
}

double MemoryNow()
{
    return Now();
}

QString MemoryDateText(const QDateTime& value)
{
    // Local wall-clock time, as the file dates of a rule are shown and compared.
    return value.isValid() ? value.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                           : QString();
}

QString MemoryDbFileName(const QString& dataFolder, const QString& baseName, const QString& kind, int ruleId)
{
    const QString folder = dataFolder.isEmpty() ? QString() : IncludeTrailingPathDelimiter(dataFolder);
    return folder + baseName + kind + QString::number(ruleId) + QStringLiteral(".sqlite");
}
