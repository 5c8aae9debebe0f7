#include "DestMem.h"

#include "FileNameBytes.h"

#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>
#include <cerrno>

namespace {

const QString kTable = QStringLiteral("tblDestMemory");

QString CreateSql()
{
    return QStringLiteral(
        "CREATE TABLE tblDestMemory (EntryId DOUBLE NULL , Filename TEXT NULL , Filesize BIGINT NULL , "
        "Filedate "
        "DATETIME NULL , Destination NVARCHAR(4000) NULL)");
}

QStringList IndexSql()
{
    return {QStringLiteral("CREATE INDEX IF NOT EXISTS ixDestMemoryFilename ON tblDestMemory (Filename)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS ixDestMemoryEntryId ON tblDestMemory (EntryId)")};
}

// The version of a file: name, size and date to the second. SelectDB and
// UpdateDB use this one condition, so an update changes the row a lookup found.
const char kVersion[] = "Filename = ?1 AND Filesize = ?2 AND datetime(Filedate) = datetime(?3)";

}  // namespace

TDmDestMem::TDmDestMem(QObject* parent) : TPersistent(parent), FStore(kTable, CreateSql(), IndexSql())
{
    setObjectName(QStringLiteral("DmDestMem"));
}

TDmDestMem::~TDmDestMem()
{
    CloseDB();
}

QString TDmDestMem::DBFilename() const
{
    std::lock_guard lock(FStore.Lock());
    return FDBFilename;
}

void TDmDestMem::SetDBFilename(const QString& v)
{
    std::lock_guard lock(FStore.Lock());
    FDBFilename = v;
}

QString TDmDestMem::MemoryFileName(const QString& dataFolder, const QString& baseName, int ruleId)
{
    return MemoryDbFileName(dataFolder, baseName, QStringLiteral(".DMem"), ruleId);
}

void TDmDestMem::InitdmDestMem(const QString& dbFileName, int destRuleFunctionEx, const TMemoryLog& log)
{
    CloseDB();
    SetDBFilename(dbFileName);
    if (destRuleFunctionEx == 5) OpenDB();
    if (log) {
        const QString warning = MaxRecWarning(FMaxRec);
        if (!warning.isEmpty()) log(1, QStringLiteral("[DSTMEM]"), warning);
        log(10, QStringLiteral("[DSTMEM]"), QStringLiteral("InitdmDestMem Successful"));
    }
}

bool TDmDestMem::OpenDB(QString* error)
{
    std::lock_guard lock(FStore.Lock());
    try {
        return FStore.Open(FDBFilename, UsableMaxRec(FMaxRec), error);
    } catch (...) {
        if (error) *error = QStringLiteral("exception");
        return false;
    }
}

bool TDmDestMem::CloseDB()
{
    std::lock_guard lock(FStore.Lock());
    return FStore.Close();
}

bool TDmDestMem::SelectDB(const QString& inputfName, qint64 inputfSize, const QDateTime& inputfTime,
                          QString& destination)
{
    destination.clear();
    try {
        std::lock_guard lock(FStore.Lock());
        if (!FStore.IsOpen() && !OpenDB()) return false;
        TSqliteStatement* q =
            FStore.Stmt(QStringLiteral("SELECT Destination FROM tblDestMemory WHERE ") +
                        QLatin1String(kVersion) + QStringLiteral(" ORDER BY rowid LIMIT 1"));
        if (!q) return false;
        q->BindTextBytes(1, NameToBytes(inputfName))
            .BindInt64(2, inputfSize)
            .BindText(3, MemoryDateText(inputfTime));
        const bool found = q->Next();
        if (found) destination = q->Text(0);
        q->Reset(true);
        return found;
    } catch (...) {
        destination.clear();
        return false;
    }
}

bool TDmDestMem::SelectNameDB(const QString& inputfName)
{
    try {
        std::lock_guard lock(FStore.Lock());
        if (!FStore.IsOpen() && !OpenDB()) return false;
        TSqliteStatement* q =
            FStore.Stmt(QStringLiteral("SELECT 1 FROM tblDestMemory WHERE Filename = ?1 LIMIT 1"));
        if (!q) return false;
        q->BindTextBytes(1, NameToBytes(inputfName));
        const bool found = q->Next();
        q->Reset(true);
        return found;
    } catch (...) {
        return false;
    }
}

bool TDmDestMem::InsertLocked(const QString& name, qint64 size, const QDateTime& date,
                              const QString& destination)
{
    TSqliteStatement* q = FStore.Stmt(QStringLiteral(
        "INSERT INTO tblDestMemory (EntryId, Filename, Filesize, Filedate, Destination) VALUES "
        "(?1, ?2, ?3, ?4, ?5)"));
    if (!q) return false;
    q->BindDouble(1, NowDays())
        .BindTextBytes(2, NameToBytes(name))
        .BindInt64(3, size)
        .BindTextOrNull(4, MemoryDateText(date))
        .BindText(5, destination);
    const bool ok = q->Run();
    q->Reset(true);
    if (!ok) return false;
    const int changes = FStore.Db().Changes();
    FInsertCounter += changes;
    return changes > 0;
}

int TDmDestMem::UpdateLocked(const QString& name, qint64 size, const QDateTime& date,
                             const QString& destination)
{
    TSqliteStatement* q = FStore.Stmt(QStringLiteral("UPDATE tblDestMemory SET Destination = ?4 WHERE ") +
                                      QLatin1String(kVersion));
    if (!q) return -1;
    q->BindTextBytes(1, NameToBytes(name))
        .BindInt64(2, size)
        .BindText(3, MemoryDateText(date))
        .BindText(4, destination);
    const bool ok = q->Run();
    q->Reset(true);
    return ok ? FStore.Db().Changes() : -1;
}

bool TDmDestMem::InsertDB(const QString& inputfName, qint64 inputfSize, const QDateTime& inputfTime,
                          const QString& destination)
{
    try {
        std::lock_guard lock(FStore.Lock());
        if (!FStore.IsOpen() && !OpenDB()) return false;
        return InsertLocked(inputfName, inputfSize, inputfTime, destination);
    } catch (...) {
        return false;
    }
}

bool TDmDestMem::UpdateDB(const QString& inputfName, qint64 inputfSize, const QDateTime& inputfTime,
                          const QString& destination)
{
    try {
        std::lock_guard lock(FStore.Lock());
        if (!FStore.IsOpen() && !OpenDB()) return false;
        return UpdateLocked(inputfName, inputfSize, inputfTime, destination) > 0;
    } catch (...) {
        return false;
    }
}

bool TDmDestMem::DeleteNameDB(const QString& inputfName)
{
    try {
        std::lock_guard lock(FStore.Lock());
        if (!FStore.IsOpen() && !OpenDB()) return false;
        TSqliteStatement* q = FStore.Stmt(QStringLiteral("DELETE FROM tblDestMemory WHERE Filename = ?1"));
        if (!q) return false;
        q->BindTextBytes(1, NameToBytes(inputfName));
        const bool ok = q->Run();
        q->Reset(true);
        return ok && FStore.Db().Changes() > 0;
    } catch (...) {
        return false;
    }
}

void TDmDestMem::DeleteDB()
{
    try {
        std::lock_guard lock(FStore.Lock());
        const bool openedHere = !FStore.IsOpen();
        if (openedHere && !OpenDB()) return;
        QList<QByteArray> gone;
        if (TSqliteStatement* q =
                FStore.Stmt(QStringLiteral("SELECT DISTINCT Filename FROM tblDestMemory"))) {
            while (q->Next()) {
                // The stored bytes are the file's name as the file system has it.
                const QByteArray name = q->TextBytes(0);
                struct stat st {};
                if (::stat(name.constData(), &st) != 0 && errno == ENOENT) gone.append(name);
            }
            const bool failed = q->Failed();
            q->Reset(true);
            if (!failed && !gone.isEmpty()) {
                TSqliteTransaction tx(FStore.Db());
                TSqliteStatement* del =
                    FStore.Stmt(QStringLiteral("DELETE FROM tblDestMemory WHERE Filename = ?1"));
                bool ok = tx.Active() && del;
                for (int i = 0; ok && i < gone.size(); ++i) {
                    del->Reset(true);
                    del->BindTextBytes(1, gone[i]);
                    ok = del->Run();
                }
                if (del) del->Reset(true);
                if (ok) tx.Commit();
            }
        }
        FInsertCounter = 0;
        if (openedHere) CloseDB();
    } catch (...) {
    }
}

void TDmDestMem::ExecuteClear()
{
    try {
        std::lock_guard lock(FStore.Lock());
        FStore.RunFixed(FDBFilename, QStringLiteral("DELETE FROM tblDestMemory"));
    } catch (...) {
    }
}

void TDmDestMem::CheckMaxRecDB()
{
    try {
        std::lock_guard lock(FStore.Lock());
        if (FInsertCounter < MaxInsertCnt()) return;
        const bool openedHere = !FStore.IsOpen();
        if (openedHere && !OpenDB()) return;
        if (FStore.TrimToMax(UsableMaxRec(FMaxRec)) > 0) FStore.VacuumIfSparse();
        FInsertCounter = 0;
        if (openedHere) CloseDB();
    } catch (...) {
    }
}

void TDmDestMem::ExecuteVacuum()
{
    try {
        std::lock_guard lock(FStore.Lock());
        FStore.RunFixed(FDBFilename, QStringLiteral("VACUUM"));
    } catch (...) {
    }
}

QList<TDmDestMem::TRow> TDmDestMem::SelectAll()
{
    QList<TRow> rows;
    try {
        std::lock_guard lock(FStore.Lock());
        if (!FStore.IsOpen() && !OpenDB()) return rows;
        TSqliteStatement* q = FStore.Stmt(QStringLiteral(
            "SELECT Filename, Filesize, Filedate, Destination FROM tblDestMemory ORDER BY EntryId ASC"));
        if (!q) return rows;
        while (q->Next()) rows.append({NameFromBytes(q->TextBytes(0)), q->Int64(1), q->Text(2), q->Text(3)});
        q->Reset(true);
    } catch (...) {
    }
    return rows;
}

QString TDmDestMem::DestinationText(const QSet<int>& positions)
{
    QList<int> sorted(positions.begin(), positions.end());
    std::sort(sorted.begin(), sorted.end());
    QString text;
    for (int p : sorted)
        if (p >= 0) text += QString::number(p) + QLatin1Char(';');
    return text;
}

QSet<int> TDmDestMem::ParseDestinationText(const QString& text)
{
    QSet<int> positions;
    for (const QString& item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int p = item.trimmed().toInt(&ok);
        if (ok && p >= 0) positions.insert(p);
    }
    return positions;
}

QSet<int> TDmDestMem::ReachedDestinations(const QString& fileName, qint64 size, const QDateTime& date,
                                          bool& found)
{
    QString text;
    found = SelectDB(fileName, size, date, text);
    return found ? ParseDestinationText(text) : QSet<int>();
}

bool TDmDestMem::StoreReached(const QString& fileName, qint64 size, const QDateTime& date,
                              const QSet<int>& reached, int destinationCount)
{
    try {
        std::lock_guard lock(FStore.Lock());
        if (!FStore.IsOpen() && !OpenDB()) return false;
        bool all = destinationCount > 0;
        for (int i = 0; all && i < destinationCount; ++i) all = reached.contains(i);
        TSqliteTransaction tx(FStore.Db());
        if (!tx.Active()) return false;
        if (all || reached.isEmpty()) {
            // Done everywhere (or nowhere yet): no row is needed for any version.
            TSqliteStatement* del =
                FStore.Stmt(QStringLiteral("DELETE FROM tblDestMemory WHERE Filename = ?1"));
            if (!del) return false;
            del->BindTextBytes(1, NameToBytes(fileName));
            const bool ok = del->Run();
            del->Reset(true);
            return ok && tx.Commit();
        }
        // Rows of other versions of this name describe content that is gone.
        TSqliteStatement* old =
            FStore.Stmt(QStringLiteral("DELETE FROM tblDestMemory WHERE Filename = ?1 AND NOT (") +
                        QLatin1String(kVersion) + QStringLiteral(")"));
        if (!old) return false;
        old->BindTextBytes(1, NameToBytes(fileName)).BindInt64(2, size).BindText(3, MemoryDateText(date));
        const bool ok = old->Run();
        old->Reset(true);
        if (!ok) return false;
        const QString text = DestinationText(reached);
        const int counterBefore = FInsertCounter;
        const int updated = UpdateLocked(fileName, size, date, text);
        if (updated < 0) return false;
        if (updated == 0 && !InsertLocked(fileName, size, date, text)) return false;
        if (!tx.Commit()) {
            FInsertCounter = counterBefore;
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}
