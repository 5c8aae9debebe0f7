#include "FileMem.h"

#include "FileNameBytes.h"
#include "GlobalChecksums.h"
#include "RuleFileInfo.h"

#include <QDir>

#include <exception>

namespace {

// With LowerCase keys are stored and looked up in lower case, so names that
// differ only in letter case are one file to the memory.
QString FoldKey(const QString& key, bool lower)
{
    return lower ? key.toLower() : key;
}

const QString kTable = QStringLiteral("tblFileMemory");

QString CreateSql()
{
    return QStringLiteral(
        "CREATE TABLE tblFileMemory (EntryId DOUBLE NULL , Filename TEXT NULL , Filesize BIGINT NULL , "
        "Filedate "
        "DATETIME NULL)");
}

// Lookups by key and the trims by age and count stay indexed however large
// the memory grows.
QStringList IndexSql()
{
    return {QStringLiteral("CREATE INDEX IF NOT EXISTS ixFileMemoryFilename ON tblFileMemory (Filename)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS ixFileMemoryEntryId ON tblFileMemory (EntryId)")};
}

// The first key that sorts after every key beginning with prefix, in the
// byte order of SQLite's binary collation; empty when there is none.
QByteArray PrefixUpperBound(QByteArray prefix)
{
    while (!prefix.isEmpty()) {
        const unsigned char last = static_cast<unsigned char>(prefix.back());
        prefix.chop(1);
        if (last < 0xFF) return prefix + char(last + 1);
    }
    return QByteArray();
}

}  // namespace

TDmFileMem::TDmFileMem(QObject* parent) : TPersistent(parent), FStore(kTable, CreateSql(), IndexSql())
{
    setObjectName(QStringLiteral("DmFileMem"));
    PrepQrySelectDB();
}

TDmFileMem::~TDmFileMem()
{
    CloseDB();
}

QString TDmFileMem::DBFilename() const
{
    std::lock_guard lock(FStore.Lock());
    return FDBFilename;
}

void TDmFileMem::SetDBFilename(const QString& v)
{
    std::lock_guard lock(FStore.Lock());
    FDBFilename = v;
}

QString TDmFileMem::MemoryFileName(const QString& dataFolder, const QString& baseName, int ruleId)
{
    return MemoryDbFileName(dataFolder, baseName, QStringLiteral(".Mem"), ruleId);
}

void TDmFileMem::InitdmFileMem(const QString& dbFileName, const TMemoryLog& log)
{
    CloseDB();
    SetDBFilename(dbFileName);
    PrepQrySelectDB();
    if (Active()) OpenDB();
    if (log) {
        const QString warning = MaxRecWarning(FMaxRec);
        if (!warning.isEmpty()) log(1, QStringLiteral("[FILEMEM]"), warning);
        log(10, QStringLiteral("[FILEMEM]"), QStringLiteral("InitdmFileMem Successful"));
    }
}

bool TDmFileMem::OpenDB(QString* error)
{
    std::lock_guard lock(FStore.Lock());
    try {
        return FStore.Open(FDBFilename, UsableMaxRec(FMaxRec), error);
    } catch (...) {
        return false;
    }
}

bool TDmFileMem::CloseDB()
{
    std::lock_guard lock(FStore.Lock());
    FlushPendingLocked();
    return FStore.Close();
}

QString TDmFileMem::SelectSql() const
{
    // Dates compare to the second, as SQLite's datetime() reads them.
    static const char* const kConditions[] = {
        "Filename = ?1 AND Filesize = ?2 AND datetime(Filedate) = datetime(?3)",
        "Filename = ?1 AND Filesize = ?2",
        "Filename = ?1 AND datetime(Filedate) = datetime(?3)",
        "Filename = ?1 AND datetime(Filedate) <= datetime(?3)",
        "Filename = ?1 AND datetime(Filedate) >= datetime(?3)",
        "Filename = ?1",
        "Filename = ?1",
        "Filename = ?1",
    };
    const int mode = (FConfig >= 0 && FConfig <= 7) ? FConfig : 0;
    // One row is enough to know the file.
    return QStringLiteral("SELECT 1 FROM tblFileMemory WHERE ") + QString::fromLatin1(kConditions[mode]) +
           QStringLiteral(" LIMIT 1");
}

void TDmFileMem::PrepQrySelectDB()
{
    std::lock_guard lock(FStore.Lock());
    FSelectSql = SelectSql();
}

QString TDmFileMem::BuildKey(const QString& folder, const QString& name, const QString& checksum) const
{
    const QString dir = FAddDir ? folder : QString();
    switch (FConfig) {
        case 5:
            return dir + checksum;
        case 6:
            return dir + name + QLatin1Char('|') + checksum;
        default:
            return dir + name;
    }
}

bool TDmFileMem::CheckQrySelect(const QString& fileName, qint64 fileSize, const QDateTime& fileDate,
                                QString& logInfo)
{
    logInfo.clear();
    try {
        std::lock_guard lock(FStore.Lock());
        FlushPendingFor(FoldKey(fileName, FLowerCase));
        if (!FStore.IsOpen() && !OpenDB()) {
            logInfo = QStringLiteral("CheckQrySelect, DBConnection not Connected");
            return true;
        }
        if (FSelectSql != SelectSql()) FSelectSql = SelectSql();  // Config changed without a new prepare
        QString error;
        TSqliteStatement* q = FStore.Stmt(FSelectSql, &error);
        if (!q) {
            logInfo = QStringLiteral("CheckQrySelect Not Active");
            return true;
        }
        q->BindTextBytes(1, NameToBytes(FoldKey(fileName, FLowerCase)));
        if (q->ParameterIndex("?2")) q->BindInt64(2, fileSize);
        if (q->ParameterIndex("?3")) q->BindText(3, MemoryDateText(fileDate));
        const bool found = q->Next();
        const bool failed = q->Failed();
        const QString why = q->Error();
        q->Reset(true);
        if (failed) {
            logInfo = QStringLiteral("CheckQrySelect Exception: ") + why.trimmed();
            return true;
        }
        return found;
    } catch (const std::exception& e) {
        logInfo = QStringLiteral("CheckQrySelect Exception: ") + QString::fromLocal8Bit(e.what()).trimmed();
        return true;
    } catch (...) {
        logInfo = QStringLiteral("CheckQrySelect Exception: unknown");
        return true;
    }
}

bool TDmFileMem::InsertLocked(const QString& key, qint64 size, const QDateTime& date)
{
    return InsertLocked(key, size, date, NowDays());
}

bool TDmFileMem::InsertLocked(const QString& key, qint64 size, const QDateTime& date, double entryId)
{
    TSqliteStatement* q = FStore.Stmt(QStringLiteral(
        "INSERT INTO tblFileMemory (EntryId, Filename, Filesize, Filedate) VALUES (?1, ?2, ?3, ?4)"));
    if (!q) return false;
    q->BindDouble(1, entryId).BindTextBytes(2, NameToBytes(FoldKey(key, FLowerCase))).BindInt64(3, size).BindTextOrNull(4, MemoryDateText(date));
    const bool ok = q->Run();
    q->Reset(true);
    if (!ok) return false;
    const int changes = FStore.Db().Changes();
    FInsertCounter += changes;
    return changes > 0;
}

bool TDmFileMem::InsertDB(const QString& inputfName, qint64 inputfSize, const QDateTime& inputfTime)
{
    try {
        std::lock_guard lock(FStore.Lock());
        FlushPendingLocked();
        if (!FStore.IsOpen() && !OpenDB()) return false;
        return InsertLocked(inputfName, inputfSize, inputfTime);
    } catch (...) {
        return false;
    }
}

int TDmFileMem::CountDB(const QString& fileName, QString& logInfo)
{
    logInfo.clear();
    try {
        std::lock_guard lock(FStore.Lock());
        FlushPendingFor(FoldKey(fileName, FLowerCase));
        if (!FStore.IsOpen() && !OpenDB()) {
            logInfo = QStringLiteral("CountDB, DBConnection not Connected");
            return -1;
        }
        QString error;
        TSqliteStatement* q =
            FStore.Stmt(QStringLiteral("SELECT count(*) FROM tblFileMemory WHERE Filename = ?1"), &error);
        if (!q) {
            logInfo = QStringLiteral("DBCount, QryCount Not Active");
            return -1;
        }
        q->BindTextBytes(1, NameToBytes(FoldKey(fileName, FLowerCase)));
        int result = -1;
        if (q->Next())
            result = int(q->Int64(0));
        else
            logInfo = QStringLiteral("DBCount, QryCount Exception: ") + q->Error();
        q->Reset(true);
        return result;
    } catch (...) {
        logInfo = QStringLiteral("DBCount, QryCount Exception: unknown");
        return -1;
    }
}

bool TDmFileMem::DeleteLocked(const QString& key, bool prefix, int& deleted)
{
    deleted = 0;
    TSqliteStatement* q = nullptr;
    if (!prefix) {
        q = FStore.Stmt(QStringLiteral("DELETE FROM tblFileMemory WHERE Filename = ?1"));
        if (!q) return false;
        q->BindTextBytes(1, NameToBytes(FoldKey(key, FLowerCase)));
    } else {
        // A literal prefix as a range of the index: exact in letter case, and
        // "%" or "_" in a name match only themselves.
        const QByteArray bytes = NameToBytes(FoldKey(key, FLowerCase));
        const QByteArray upper = PrefixUpperBound(bytes);
        if (upper.isEmpty()) {
            q = FStore.Stmt(QStringLiteral("DELETE FROM tblFileMemory WHERE Filename >= ?1"));
            if (!q) return false;
            q->BindTextBytes(1, bytes);
        } else {
            q = FStore.Stmt(
                QStringLiteral("DELETE FROM tblFileMemory WHERE Filename >= ?1 AND Filename < ?2"));
            if (!q) return false;
            q->BindTextBytes(1, bytes).BindTextBytes(2, upper);
        }
    }
    const bool ok = q->Run();
    q->Reset(true);
    if (ok) deleted = FStore.Db().Changes();
    return ok;
}

bool TDmFileMem::DeleteDB(const QString& inputfName, bool prefix)
{
    try {
        std::lock_guard lock(FStore.Lock());
        FlushPendingLocked();
        if (!FStore.IsOpen() && !OpenDB()) return false;
        int deleted = 0;
        return DeleteLocked(inputfName, prefix, deleted) && deleted > 0;
    } catch (...) {
        return false;
    }
}

bool TDmFileMem::RecordLocked(const TPendingRecord& r)
{
    const QString key = BuildKey(r.Folder, r.Name, r.Checksum);
    TSqliteTransaction tx(FStore.Db());
    if (!tx.Active()) return false;
    if (FOneInstance && FConfig != 5) {
        const QString base = (FAddDir ? r.Folder : QString()) + r.Name;
        int deleted = 0;
        if (!DeleteLocked(base, false, deleted)) return false;
        // Mode 6 keys continue with "|" and the checksum: every version of this name.
        if (FConfig == 6 && !DeleteLocked(base + QLatin1Char('|'), true, deleted)) return false;
    }
    const int counterBefore = FInsertCounter;
    if (!InsertLocked(key, r.Size, r.Date, r.EntryId) || !tx.Commit()) {
        FInsertCounter = counterBefore;
        return false;
    }
    return true;
}

bool TDmFileMem::RecordFile(const QString& folder, const QString& name, const QString& checksum, qint64 size,
                            const QDateTime& date)
{
    try {
        std::lock_guard lock(FStore.Lock());
        FlushPendingLocked();
        if (!FStore.IsOpen() && !OpenDB()) return false;
        return RecordLocked({folder, name, checksum, size, date, NowDays()});
    } catch (...) {
        return false;
    }
}

bool TDmFileMem::FlushPendingLocked()
{
    if (FPending.isEmpty()) return true;
    const QList<TPendingRecord> records = std::move(FPending);
    FPending.clear();
    FPendingKeys.clear();
    FPendingOneInstance = false;
    try {
        if (!FStore.IsOpen() && !OpenDB()) return false;
        // One transaction for the queue, each record in its own savepoint:
        // a record that fails is lost alone, as it would be written singly.
        TSqliteTransaction tx(FStore.Db());
        if (!tx.Active()) return false;
        const int counterBefore = FInsertCounter;
        for (const TPendingRecord& r : records) RecordLocked(r);
        if (!tx.Commit()) {
            FInsertCounter = counterBefore;
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TDmFileMem::FlushPendingFor(const QString& key)
{
    // Lookups are by exact key: only a queued record of that key, or one
    // that removes older versions, can change their answer.
    if (!FPending.isEmpty() && (FPendingOneInstance || FPendingKeys.contains(key))) FlushPendingLocked();
}

bool TDmFileMem::CommitPending()
{
    try {
        std::lock_guard lock(FStore.Lock());
        return FlushPendingLocked();
    } catch (...) {
        return false;
    }
}

int TDmFileMem::PendingCount() const
{
    std::lock_guard lock(FStore.Lock());
    return int(FPending.size());
}

void TDmFileMem::AddFile(const TRuleFileInfo& file)
{
    QString checksum;
    if (FConfig == 5 || FConfig == 6) {
        checksum = file.FileChecksum;
        if (checksum.isEmpty()) {
            bool error = false;
            QString algName;
            checksum = GetCrcFromFile(false, file.FilePath + file.FileName, FFileChecksumAlg, error, algName);
            if (error) return;  // unknown content: not remembered, so it is handled again
        }
    }
    // A queue this long or this old is written at once.
    constexpr int kMaxPending = 512;
    constexpr qint64 kMaxPendingMs = 250;
    try {
        std::lock_guard lock(FStore.Lock());
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (FPending.isEmpty()) FPendingSinceMs = now;
        FPending.append({file.FilePath, file.FileName, checksum, file.FileSize, file.FileMTime, NowDays()});
        FPendingKeys.insert(FoldKey(BuildKey(file.FilePath, file.FileName, checksum), FLowerCase));
        if (FOneInstance && FConfig != 5) FPendingOneInstance = true;
        if (FPending.size() >= kMaxPending || now - FPendingSinceMs >= kMaxPendingMs) FlushPendingLocked();
    } catch (...) {
    }
}

void TDmFileMem::OldRecDB()
{
    try {
        std::lock_guard lock(FStore.Lock());
        FlushPendingLocked();
        const double threshold = NowDays() - FDelOldDbFilesMinutes / 1440.0 - FDelOldDbFilesHours / 24.0 -
                                 double(FDelOldDbFilesDays);
        const bool openedHere = !FStore.IsOpen();
        if (openedHere && !OpenDB()) return;
        if (FStore.PurgeOlderThan(threshold) > 0) FStore.VacuumIfSparse();
        if (openedHere) CloseDB();
    } catch (...) {
    }
}

void TDmFileMem::CheckMaxRecDB()
{
    try {
        std::lock_guard lock(FStore.Lock());
        FlushPendingLocked();
        if (FInsertCounter < MaxInsertCnt()) return;
        const bool openedHere = !FStore.IsOpen();
        if (openedHere && !OpenDB()) return;
        if (FStore.TrimToMax(UsableMaxRec(FMaxRec)) > 0) FStore.VacuumIfSparse();
        FInsertCounter = 0;
        if (openedHere) CloseDB();
    } catch (...) {
    }
}

QString TDmFileMem::MaxRecordsInfo() const
{
    std::lock_guard lock(FStore.Lock());
    return QString::number(FInsertCounter) + QStringLiteral(" >= ") + QString::number(MaxInsertCnt());
}

bool TDmFileMem::ExecuteVacuum(QString* error)
{
    try {
        std::lock_guard lock(FStore.Lock());
        FlushPendingLocked();
        return FStore.RunFixed(FDBFilename, QStringLiteral("VACUUM"), error);
    } catch (const std::exception& e) {
        if (error) *error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        if (error) *error = QStringLiteral("unknown exception");
    }
    return false;
}

bool TDmFileMem::ExecuteClear(QString* error, int* removed)
{
    try {
        std::lock_guard lock(FStore.Lock());
        FlushPendingLocked();
        return FStore.RunFixed(FDBFilename, QStringLiteral("DELETE FROM tblFileMemory"), error, removed);
    } catch (const std::exception& e) {
        if (error) *error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        if (error) *error = QStringLiteral("unknown exception");
    }
    return false;
}

bool TDmFileMem::SelectPage(qint64 offset, int count, QList<TRow>& rows, QString* error)
{
    rows.clear();
    std::lock_guard lock(FStore.Lock());
    if (!FStore.IsOpen()) {
        if (error) *error = QStringLiteral("database not open");
        return false;
    }
    TSqliteStatement* q = FStore.Stmt(
        QStringLiteral("SELECT Filename, Filesize, Filedate FROM tblFileMemory ORDER BY EntryId ASC, rowid ASC "
                       "LIMIT ?1 OFFSET ?2"),
        error);
    if (!q) return false;
    q->BindInt64(1, count).BindInt64(2, offset);
    while (q->Next()) rows.append({NameFromBytes(q->TextBytes(0)), q->Int64(1), q->Text(2)});
    const QString failed = q->Error();
    q->Reset(true);
    if (!failed.isEmpty()) {
        if (error) *error = failed;
        return false;
    }
    return true;
}

qint64 TDmFileMem::RowCount(QString* error)
{
    std::lock_guard lock(FStore.Lock());
    if (!FStore.IsOpen()) {
        if (error) *error = QStringLiteral("database not open");
        return -1;
    }
    TSqliteStatement* q = FStore.Stmt(QStringLiteral("SELECT count(*) FROM tblFileMemory"), error);
    if (!q) return -1;
    const qint64 n = q->Next() ? q->Int64(0) : -1;
    if (n < 0 && error) *error = q->Error();
    q->Reset(true);
    return n;
}

QList<TDmFileMem::TRow> TDmFileMem::SelectAll()
{
    QList<TRow> rows;
    try {
        std::lock_guard lock(FStore.Lock());
        FlushPendingLocked();
        if (!FStore.IsOpen() && !OpenDB()) return rows;
        TSqliteStatement* q = FStore.Stmt(
            QStringLiteral("SELECT Filename, Filesize, Filedate FROM tblFileMemory ORDER BY EntryId ASC"));
        if (!q) return rows;
        while (q->Next()) rows.append({NameFromBytes(q->TextBytes(0)), q->Int64(1), q->Text(2)});
        q->Reset(true);
    } catch (...) {
    }
    return rows;
}
