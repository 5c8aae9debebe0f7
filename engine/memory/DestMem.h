#pragma once

// The destination memory of a rule: per source file, the destinations it has
// already reached, so that a delivery that failed half-way resumes with the
// missing destinations only.
//
// Names keep their case (two Linux files that differ in letter case are two
// files); the columns keep their stored layout.
//
// A row is written only after the deliveries it names have succeeded, and the
// rows of earlier versions of the file go in the same transaction: a crash
// before the record repeats deliveries, it never skips one.

#include "FileMem.h"

#include <QSet>

class TDmDestMem : public TPersistent, public IRuleDestMemory {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(QString DBFilename READ DBFilename WRITE SetDBFilename)
    Q_PROPERTY(int MaxRec READ MaxRec WRITE SetMaxRec)
    Q_PROPERTY(bool DelAtStartup READ DelAtStartup WRITE SetDelAtStartup)
    Q_PROPERTY(bool ExitOnError READ ExitOnError WRITE SetExitOnError)
    Q_PROPERTY(int MaxInsertCnt READ MaxInsertCnt WRITE SetMaxInsertCnt)
    Q_PROPERTY(int InsertCounter READ InsertCounter WRITE SetInsertCounter)
public:
    explicit TDmDestMem(QObject* parent = nullptr);
    ~TDmDestMem() override;

    bool Active() const override { return FActive; }
    void SetActive(bool v) { FActive = v; }
    QString DBFilename() const;
    void SetDBFilename(const QString& v);
    int MaxRec() const { return FMaxRec; }
    void SetMaxRec(int v) { FMaxRec = v; }
    bool DelAtStartup() const override { return FDelAtStartup; }
    void SetDelAtStartup(bool v) { FDelAtStartup = v; }
    bool ExitOnError() const { return FExitOnError; }
    void SetExitOnError(bool v) { FExitOnError = v; }
    int MaxInsertCnt() const { return UsableMaxRec(FMaxRec) / 1000; }
    void SetMaxInsertCnt(int) {}
    int InsertCounter() const { return FInsertCounter; }
    void SetInsertCounter(int) {}

    // --- wiring ---
    // dataFolder/BASE.DMemID.sqlite
    static QString MemoryFileName(const QString& dataFolder, const QString& baseName, int ruleId);
    // Closes, sets DBFilename, opens only when destRuleFunctionEx is 5
    // ("Destination Memory"); logs "InitdmDestMem Successful" under "[DSTMEM]".
    void InitdmDestMem(const QString& dbFileName, int destRuleFunctionEx, const TMemoryLog& log);

    // --- operations (no exception leaves them) ---
    bool OpenDB(QString* error = nullptr);
    // Whether the memory file is open now.
    bool IsOpen() { return FStore.IsOpen(); }
    bool CloseDB();
    // The row of this name, size and date (date to the second).
    bool SelectDB(const QString& inputfName, qint64 inputfSize, const QDateTime& inputfTime,
                  QString& destination);
    bool SelectNameDB(const QString& inputfName);
    bool InsertDB(const QString& inputfName, qint64 inputfSize, const QDateTime& inputfTime,
                  const QString& destination);
    // Updates the row SelectDB finds for the same arguments.
    bool UpdateDB(const QString& inputfName, qint64 inputfSize, const QDateTime& inputfTime,
                  const QString& destination);
    bool DeleteNameDB(const QString& inputfName);
    // Tidies after a cycle that handled no file: removes the rows of files
    // that no longer exist, keeps every partial delivery of a file that does.
    void DeleteDB();
    void ExecuteClear();
    void CheckMaxRecDB();
    void ExecuteVacuum();
    void LockCS() { FStore.Lock().lock(); }
    void UnlockCS() { FStore.Lock().unlock(); }

    struct TRow {
        QString Filename;
        qint64 Filesize = 0;
        QString Filedate;
        QString Destination;
    };
    QList<TRow> SelectAll();

    // --- what the destination stage calls for one file ---
    // Positions (zero-based) already reached by this version of the file;
    // found tells whether it has a row. A memory that cannot be read gives
    // an empty set (the file goes to every destination).
    QSet<int> ReachedDestinations(const QString& fileName, qint64 size, const QDateTime& date, bool& found);
    // Records the outcome once the file's deliveries of this cycle are over:
    // reached holds the positions reached so far (old and new). When every one
    // of destinationCount positions is reached the file's rows are removed;
    // otherwise its row is written, and rows of other versions of the file go
    // in the same transaction.
    bool StoreReached(const QString& fileName, qint64 size, const QDateTime& date, const QSet<int>& reached,
                      int destinationCount);
    // "0;2;" from {2, 0}, and back (malformed items are skipped).
    static QString DestinationText(const QSet<int>& positions);
    static QSet<int> ParseDestinationText(const QString& text);

    // --- IRuleDestMemory ---
    void ClearMemory() override { ExecuteClear(); }
    void TrimToMaxRecords() override { CheckMaxRecDB(); }
    void DeleteMemory() override { DeleteDB(); }

    void SetClock(std::function<double()> clock) { FClock = std::move(clock); }

private:
    bool InsertLocked(const QString& name, qint64 size, const QDateTime& date, const QString& destination);
    int UpdateLocked(const QString& name, qint64 size, const QDateTime& date, const QString& destination);
    double NowDays() const { return FClock ? FClock() : MemoryNow(); }

    bool FActive = false;
    QString FDBFilename;
    int FMaxRec = 100000;
    bool FDelAtStartup = false;
    bool FExitOnError = false;
    int FInsertCounter = 0;
    std::function<double()> FClock;
    mutable TMemoryStore FStore;
};
