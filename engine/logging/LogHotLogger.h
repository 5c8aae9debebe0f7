#pragma once

// THotLogger: a file log with numbered generations and its own writer thread.
// A rule holds one as its file log; outside rules it serves as a program log
// (GLogger of the configuration module, the network-drive thread, the FTP
// server, the remote console), whose owners call it directly:
//
//   auto* log = new THotLogger;            // defaults as stored
//   log->SetFileName(folder + "X.log");   log->SetLogging(true);
//   log->InitLogger();                     // (re)starts the writer, writes StartTag lines
//   log->SendLogger("text");               // queued; PrefixTag ("{now}") + " " + text
//   log->StopLogger();                     // StopTag lines, everything queued written
//
// SendLogger and StartNewLog may be called from any thread and never wait for
// the disk; InitLogger/StopLogger belong to the owner's thread. Text given to
// SendLogger is cleaned of control characters and URL passwords.

#include "LogText.h"
#include "Persistent.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <mutex>

class TLogFileWriter;

class THotLogger : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(int FileSize READ FileSize WRITE SetFileSize)
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
    Q_PROPERTY(QString SrvPrefix READ SrvPrefix WRITE SetSrvPrefix)
    Q_PROPERTY(int HisCnt READ HisCnt WRITE SetHisCnt)
    Q_PROPERTY(QString StartTag READ StartTag WRITE SetStartTag)
    Q_PROPERTY(QString StopTag READ StopTag WRITE SetStopTag)
    Q_PROPERTY(QString PrefixTag READ PrefixTag WRITE SetPrefixTag)
    Q_PROPERTY(int Level READ Level WRITE SetLevel)
    Q_PROPERTY(bool UseDebug READ UseDebug WRITE SetUseDebug)
    Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
    Q_PROPERTY(bool NewEachDay READ NewEachDay WRITE SetNewEachDay)
    Q_PROPERTY(bool Logging READ Logging WRITE SetLogging)
    Q_PROPERTY(bool ShowSource READ ShowSource WRITE SetShowSource)
public:
    Q_INVOKABLE explicit THotLogger(QObject* parent = nullptr);
    ~THotLogger() override;  // StopLogger, then frees the writer

    // From another THotLogger: every setting but Active (Filter in its read
    // form); from any other object as the base class does.
    void Assign(const TPersistent& source) override;

    void InitLogger();
    void StartNewLog();
    void StopLogger();
    void SendLogger(const QString& text);
    // Waits until every line sent so far is written (tests, orderly ends).
    void Flush();

    bool Active() const { return FActive.load(); }
    void SetActive(bool value) { FActive.store(value); }
    int FileSize() const { return FFileSize.load(); }
    void SetFileSize(int value) { FFileSize.store(value); }
    QString FileName() const;
    void SetFileName(const QString& value);
    QString SrvPrefix() const;
    void SetSrvPrefix(const QString& value);  // empty or blank stores "Srv"
    int HisCnt() const { return FHisCnt.load(); }
    void SetHisCnt(int value) { FHisCnt.store(value); }
    QString StartTag() const;
    void SetStartTag(const QString& value);
    QString StopTag() const;
    void SetStopTag(const QString& value);
    QString PrefixTag() const;
    void SetPrefixTag(const QString& value);
    int Level() const { return FLevel.load(); }
    void SetLevel(int value) { FLevel.store(value); }
    bool UseDebug() const { return FUseDebug.load(); }
    void SetUseDebug(bool value) { FUseDebug.store(value); }
    QString Filter() const;  // normalised
    void SetFilter(const QString& value);
    bool NewEachDay() const { return FNewEachDay.load(); }
    void SetNewEachDay(bool value) { FNewEachDay.store(value); }
    bool Logging() const { return FLogging.load(); }
    void SetLogging(bool value) { FLogging.store(value); }
    bool ShowSource() const { return FShowSource.load(); }
    void SetShowSource(bool value) { FShowSource.store(value); }

    // Day number within the year of the last line (1..366).
    int DayOfYear() const { return FDayOfYear.load(); }
    void SetDayOfYear(int value) { FDayOfYear.store(value); }
    // Stores day and answers true when it differs from the stored one; of
    // several threads that see the new day at once, one gets true.
    bool ExchangeDayOfYear(int day);
    // Today's number from the logger's clock (the log dialog calls this
    // when it turns NewEachDay on).
    void ResetDayOfYear();

    // The clock of the "{now}" stamps and the day test; the system clock by default.
    void SetClock(TLogClock clock);
    QDateTime Now() const;

    // The writer (created by the first InitLogger); nullptr before.
    TLogFileWriter* Writer() const { return FHotLog.load(); }

private:
    void StopLocked();
    void SendTagLines(const QString& tagText);

    std::atomic<bool> FActive{false};
    std::atomic<int> FFileSize{1};
    std::atomic<int> FHisCnt{1};
    std::atomic<int> FLevel{1};
    std::atomic<bool> FUseDebug{false};
    std::atomic<bool> FNewEachDay{false};
    std::atomic<bool> FLogging{false};
    std::atomic<bool> FShowSource{true};
    std::atomic<int> FDayOfYear{0};

    mutable std::mutex FTextLock;  // the text settings and the clock
    QString FFileName;
    QString FSrvPrefix;
    QString FStartTag;
    QString FStopTag;
    QString FPrefixTag;
    QString FFilter;  // normalised
    TLogClock FClock;

    std::mutex FRunLock;  // InitLogger / StopLogger
    std::atomic<TLogFileWriter*> FHotLog{nullptr};
};
