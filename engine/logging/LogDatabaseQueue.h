#pragma once

// The database-log side of a rule's logging: TDatabaseLogger, the per-rule
// queue of rows not yet inserted, and the hand-off to the process-wide
// database-log module, which inserts rows through IDatabaseLogWriter.
//
// A queue entry is one comma text of six fields: timestamp
// ("yyyy-mm-dd hh:nn:ss.zzz", the date alone at exact midnight), host name,
// rule id, rule name, source tag (empty when ShowSource is off) and message.
// The queue holds the newest entry first; a flush inserts from the oldest and
// stops at the first failure, so failed rows stay queued (at most MaxCnt,
// the oldest beyond that dropped) and go in, oldest first, with the next call.
//
// The database-log module registers itself with SetDatabaseLogWriter() when it
// is created and clears it when it is freed; the hub takes a shared reference
// for each flush, so a module freed meanwhile lives until that flush ends.

#include "LogText.h"
#include "Persistent.h"
#include "ThreadStringList.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class IDatabaseLogWriter {
public:
    virtual ~IDatabaseLogWriter() = default;
    // Inserts one queue entry. False with an error text when the database
    // failed (the entry stays queued); false with an empty text when the
    // entry itself is refused (the entry is dropped: it can never go in).
    // Must not throw.
    virtual bool InsertDmDBLogging(const QString& stepInfo, bool debug, const QString& commaText,
                                   QString& errorMsg) = 0;
};

// The process-wide database-log module; nullptr clears it.
void SetDatabaseLogWriter(std::shared_ptr<IDatabaseLogWriter> writer);
std::shared_ptr<IDatabaseLogWriter> DatabaseLogWriter();

class TDatabaseLogger : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(bool Logging READ Logging WRITE SetLogging)
    Q_PROPERTY(int MaxCnt READ MaxCnt WRITE SetMaxCnt)
    Q_PROPERTY(int Level READ Level WRITE SetLevel)
    Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
    Q_PROPERTY(bool ShowSource READ ShowSource WRITE SetShowSource)
public:
    Q_INVOKABLE explicit TDatabaseLogger(QObject* parent = nullptr);
    ~TDatabaseLogger() override;

    bool Logging() const { return FLogging.load(); }
    void SetLogging(bool value) { FLogging.store(value); }
    int MaxCnt() const { return FMaxCnt.load(); }
    void SetMaxCnt(int value) { FMaxCnt.store(value); }
    int Level() const { return FLevel.load(); }
    void SetLevel(int value) { FLevel.store(value); }
    QString Filter() const;  // normalised
    void SetFilter(const QString& value);
    bool ShowSource() const { return FShowSource.load(); }
    void SetShowSource(bool value) { FShowSource.store(value); }

    // The queue, newest first.
    TThreadStringList* LogList() const { return FLogList.get(); }

    // One queue entry stamped with the logger's clock.
    QString MakeEntry(const QString& hostName, int ruleId, const QString& ruleName, const QString& source,
                      const QString& message) const;
    // Queues the entry in front, inserts from the oldest through writer until
    // one fails, then trims to MaxCnt (negative counts as 0), all under the
    // queue's lock. False with the error text of the failed insert.
    bool QueueAndFlush(const QString& entry, IDatabaseLogWriter& writer, const QString& stepInfo, bool debug,
                       QString& errorText);

    void SetClock(TLogClock clock);
    QDateTime Now() const;

    // The timestamp form of the queue and its reading back (for the module's insert).
    static QString FormatTimestamp(const QDateTime& when);
    static bool ParseTimestamp(const QString& text, QDateTime& when);
    // The six fields of an entry; false when it does not have exactly six.
    static bool SplitEntry(const QString& entry, QStringList& fields);

private:
    std::atomic<bool> FLogging{false};
    std::atomic<int> FMaxCnt{5000};
    std::atomic<int> FLevel{1};
    std::atomic<bool> FShowSource{true};
    mutable std::mutex FTextLock;
    QString FFilter;
    TLogClock FClock;
    std::unique_ptr<TThreadStringList> FLogList;
};
