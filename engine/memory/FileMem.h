#pragma once

// The file memory of a rule: handled files are remembered in one SQLite file
// per rule so that later scans skip them.
//
// Keys keep the case of the file names unless LowerCase asks otherwise: on
// Linux "A.txt" and "a.txt" are two files, and folding them into one row
// lets one be skipped (or, with DelFilesInDb, deleted at the source) because
// the other was delivered. LowerCase is for sources whose names change case
// between scans (a share or server that ignores case); it is off by default.

#include "FileMemStore.h"
#include "Persistent.h"
#include "MemoryInterfaces.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <mutex>

// The logging call a module reports through: level, tag, text.
using TMemoryLog = std::function<void(int level, const QString& tag, const QString& text)>;

class TDmFileMem : public TPersistent, public IRuleFileMemory {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(QString DBFilename READ DBFilename WRITE SetDBFilename)
    Q_PROPERTY(int MaxRec READ MaxRec WRITE SetMaxRec)
    Q_PROPERTY(int Config READ Config WRITE SetConfig)
    Q_PROPERTY(bool AddDir READ AddDir WRITE SetAddDir)
    Q_PROPERTY(bool LowerCase READ LowerCase WRITE SetLowerCase)
    Q_PROPERTY(bool DelOldDbFiles READ DelOldDbFiles WRITE SetDelOldDbFiles)
    Q_PROPERTY(int DelOldDbFilesMinutes READ DelOldDbFilesMinutes WRITE SetDelOldDbFilesMinutes)
    Q_PROPERTY(int DelOldDbFilesHours READ DelOldDbFilesHours WRITE SetDelOldDbFilesHours)
    Q_PROPERTY(int DelOldDbFilesDays READ DelOldDbFilesDays WRITE SetDelOldDbFilesDays)
    Q_PROPERTY(bool DelFilesInDb READ DelFilesInDb WRITE SetDelFilesInDb)
    Q_PROPERTY(int FileChecksumAlg READ FileChecksumAlg WRITE SetFileChecksumAlg)
    Q_PROPERTY(bool OneInstance READ OneInstance WRITE SetOneInstance)
    Q_PROPERTY(int MaxInsertCnt READ MaxInsertCnt WRITE SetMaxInsertCnt)
    Q_PROPERTY(int InsertCounter READ InsertCounter WRITE SetInsertCounter)
    Q_PROPERTY(bool SkipInsert READ SkipInsert WRITE SetSkipInsert)
public:
    explicit TDmFileMem(QObject* parent = nullptr);
    ~TDmFileMem() override;

    // --- published settings ---
    bool Active() const override { return FActive; }
    void SetActive(bool v) { FActive = v; }
    QString DBFilename() const;
    void SetDBFilename(const QString& v);
    int MaxRec() const { return FMaxRec; }
    void SetMaxRec(int v) { FMaxRec = v; }
    int Config() const { return FConfig; }
    void SetConfig(int v) { FConfig = v; }
    bool AddDir() const { return FAddDir; }
    void SetAddDir(bool v) { FAddDir = v; }
    // Keys stored and looked up in lower case (see the header note).
    bool LowerCase() const { return FLowerCase; }
    void SetLowerCase(bool v) { FLowerCase = v; }
    bool DelOldDbFiles() const override { return FDelOldDbFiles; }
    void SetDelOldDbFiles(bool v) { FDelOldDbFiles = v; }
    int DelOldDbFilesMinutes() const { return FDelOldDbFilesMinutes; }
    void SetDelOldDbFilesMinutes(int v) { FDelOldDbFilesMinutes = v; }
    int DelOldDbFilesHours() const { return FDelOldDbFilesHours; }
    void SetDelOldDbFilesHours(int v) { FDelOldDbFilesHours = v; }
    int DelOldDbFilesDays() const { return FDelOldDbFilesDays; }
    void SetDelOldDbFilesDays(int v) { FDelOldDbFilesDays = v; }
    bool DelFilesInDb() const { return FDelFilesInDb; }
    void SetDelFilesInDb(bool v) { FDelFilesInDb = v; }
    int FileChecksumAlg() const { return FFileChecksumAlg; }
    void SetFileChecksumAlg(int v) { FFileChecksumAlg = v; }
    bool OneInstance() const { return FOneInstance; }
    void SetOneInstance(bool v) { FOneInstance = v; }
    int MaxInsertCnt() const { return UsableMaxRec(FMaxRec) / 1000; }
    void SetMaxInsertCnt(int) {}
    int InsertCounter() const { return FInsertCounter; }
    void SetInsertCounter(int) {}
    bool SkipInsert() const { return FSkipInsert; }
    void SetSkipInsert(bool v) { FSkipInsert = v; }

    // --- wiring ---
    // The memory file of a rule: dataFolder/BASE.MemID.sqlite.
    static QString MemoryFileName(const QString& dataFolder, const QString& baseName, int ruleId);
    // Closes, sets DBFilename, prepares the lookup and opens when Active;
    // logs "InitdmFileMem Successful" under "[FILEMEM]".
    void InitdmFileMem(const QString& dbFileName, const TMemoryLog& log);

    // --- operations (no exception leaves them) ---
    bool OpenDB(QString* error = nullptr);
    bool CloseDB();
    bool IsOpen() const { return FStore.IsOpen(); }
    void PrepQrySelectDB();
    // The key of a file under the match mode: folder (with AddDir), name and,
    // in modes 5 and 6, the checksum.
    QString BuildKey(const QString& folder, const QString& name, const QString& checksum) const;
    // True when the key is remembered; also true when the memory cannot be
    // read (logInfo says why), so an unreadable memory never hands a file twice.
    bool CheckQrySelect(const QString& fileName, qint64 fileSize, const QDateTime& fileDate,
                        QString& logInfo);
    bool InsertDB(const QString& inputfName, qint64 inputfSize, const QDateTime& inputfTime);
    // Rows of exactly this key; -1 on failure.
    int CountDB(const QString& fileName, QString& logInfo);
    // True only when a row of exactly this key has this size; false when not,
    // or when the memory cannot be read (logInfo says why). For callers that
    // act on a match (deleting a source file) and must not act on a doubt.
    bool CheckKeySize(const QString& fileName, qint64 fileSize, QString& logInfo);
    // Deletes the rows of exactly this key, or with prefix every row whose
    // key begins with it (taken literally: "%" and "_" are plain characters).
    bool DeleteDB(const QString& inputfName, bool prefix = false);
    // Records a delivered file: with OneInstance the rows of its earlier
    // versions go in the same transaction as the new row.
    bool RecordFile(const QString& folder, const QString& name, const QString& checksum, qint64 size,
                    const QDateTime& date);
    void OldRecDB();
    void CheckMaxRecDB();
    // Both use the connection as it is (connecting for the statement alone
    // when closed); false with the reason when it failed. Clear reports the
    // rows it removed.
    bool ExecuteVacuum(QString* error = nullptr);
    bool ExecuteClear(QString* error = nullptr, int* removed = nullptr);
    void LockCS() { FStore.Lock().lock(); }
    void UnlockCS() { FStore.Lock().unlock(); }
    // Rows in file order (the editor's content view): key, size, date text.
    struct TRow {
        QString Filename;
        qint64 Filesize = 0;
        QString Filedate;
    };
    QList<TRow> SelectAll();
    // The editor's paged view of an open memory: count rows from offset, in
    // the same order; the row count; both false/-1 with the reason when the
    // memory is closed or cannot be read.
    bool SelectPage(qint64 offset, int count, QList<TRow>& rows, QString* error = nullptr);
    qint64 RowCount(QString* error = nullptr);

    // Clock of the purge and insert times (tests).
    void SetClock(std::function<double()> clock) { FClock = std::move(clock); }

    // --- IRuleFileMemory ---
    void PurgeOldRecords() override { OldRecDB(); }
    QString MaxRecordsInfo() const override;
    void TrimToMaxRecords() override { CheckMaxRecDB(); }
    // Queues the record of a delivered file; queued records are written
    // together, in one transaction, by CommitPending (which the destination
    // thread calls at the end of each pass), when the queue is full or old,
    // and before any other use of the memory.
    void AddFile(const TRuleFileInfo& file) override;
    // Writes the queued records now; false when the write failed (they are
    // then not remembered, as a failed single record is not).
    bool CommitPending();
    int PendingCount() const;

private:
    struct TPendingRecord {
        QString Folder, Name, Checksum;
        qint64 Size = 0;
        QDateTime Date;
        double EntryId = 0;
    };
    QString SelectSql() const;
    bool InsertLocked(const QString& key, qint64 size, const QDateTime& date);
    bool InsertLocked(const QString& key, qint64 size, const QDateTime& date, double entryId);
    bool RecordLocked(const TPendingRecord& record);
    // The lock is held: writes the queue (all of it, or only when key is
    // queued or could be touched by a queued record).
    bool FlushPendingLocked();
    void FlushPendingFor(const QString& key);
    bool DeleteLocked(const QString& key, bool prefix, int& deleted);
    double NowDays() const { return FClock ? FClock() : MemoryNow(); }

    bool FActive = false;
    QString FDBFilename;
    int FMaxRec = 100000;
    int FConfig = 0;
    bool FAddDir = true;
    bool FLowerCase = false;
    bool FDelOldDbFiles = false;
    int FDelOldDbFilesMinutes = 0;
    int FDelOldDbFilesHours = 0;
    int FDelOldDbFilesDays = 0;
    bool FDelFilesInDb = false;
    int FFileChecksumAlg = 0;
    bool FOneInstance = false;
    bool FSkipInsert = false;
    int FInsertCounter = 0;
    QString FSelectSql;
    std::function<double()> FClock;
    mutable TMemoryStore FStore;
    QList<TPendingRecord> FPending;
    QSet<QString> FPendingKeys;
    bool FPendingOneInstance = false;
    qint64 FPendingSinceMs = 0;
};

// Registers the memory and load-balancing modules with the rule's factories
// ("TDmFileMem", "TDmDestMem", "TDmLBI"); the host calls it once at start-up.
void RegisterMemoryModules();
