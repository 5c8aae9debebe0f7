#include "LogHub.h"

#include "LogDatabaseQueue.h"
#include "LogHotLogger.h"
#include "LogRunTime.h"
#include "LogText.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

QString WithSource(bool showSource, const QString& source, const QString& text)
{
    return showSource ? source + QLatin1Char(' ') + text : text;
}

void ToFileLog(const TLogTargets& t, int level, const QString& source, const QString& text)
{
    THotLogger* log = t.HotLogger;
    if (!log || !log->Logging() || log->Level() < level) return;
    const QString line = WithSource(log->ShowSource(), source, text);
    if (!LogFilterPasses(log->Filter(), line)) return;
    // The writer queues the rotation before the line, so the line lands in the new file.
    if (log->NewEachDay() && log->ExchangeDayOfYear(log->Now().date().dayOfYear())) log->StartNewLog();
    log->SendLogger(t.DisplayName + QLatin1Char(' ') + line);
}

void ToRunTimeLog(const TLogTargets& t, int level, const QString& source, const QString& text)
{
    TRunTimeLogger* log = t.RunTimeLogger;
    if (!log || log->Level() < level) return;
    const QString line = WithSource(log->ShowSource(), source, text);
    if (!LogFilterPasses(log->Filter(), line)) return;
    log->AddLine(line);
    if (t.RunTimeLoggerUpd) t.RunTimeLoggerUpd->store(true);
}

enum class TDbLogOutcome { Skipped, Written, Failed };

// Whether each rule's database log is down, so that a failure is reported
// once when the database goes away and once when it is back, not with every
// line that waits in the queue meanwhile.
class TDbLogStates {
public:
    // True when the outcome changes the logger's state (up -> down, down -> up).
    bool Changed(TDatabaseLogger* log, bool down)
    {
        std::lock_guard lock(FLock);
        auto it = FDown.find(log);
        if (it == FDown.end()) {
            if (!down) return false;  // up is where every logger starts
            FDown.emplace(log, true);
            // Forget the logger with its object: a new one at the same address starts up.
            QObject::connect(log, &QObject::destroyed, [this, log] { Forget(log); });
            return true;
        }
        if (it->second == down) return false;
        it->second = down;
        return true;
    }

private:
    void Forget(const TDatabaseLogger* log)
    {
        std::lock_guard lock(FLock);
        FDown.erase(log);
    }

    std::mutex FLock;
    std::unordered_map<const TDatabaseLogger*, bool> FDown;
};

TDbLogStates& DbLogStates()
{
    static TDbLogStates* states = new TDbLogStates;  // outlives every logger
    return *states;
}

// Error holds the text of a failed insert.
TDbLogOutcome ToDatabaseLog(const TLogTargets& t, int options, int level, const QString& source,
                            const QString& text, QString& error)
{
    TDatabaseLogger* log = t.DatabaseLogger;
    if (!log || (options & LogOptionDatabaseFailure) || !log->Logging() || log->Level() < level)
        return TDbLogOutcome::Skipped;
    std::shared_ptr<IDatabaseLogWriter> global;
    IDatabaseLogWriter* writer = t.DatabaseWriter;
    if (!writer) {
        global = DatabaseLogWriter();
        writer = global.get();
    }
    if (!writer) return TDbLogOutcome::Skipped;
    if (!LogFilterPasses(log->Filter(), text)) return TDbLogOutcome::Skipped;
    const QString entry =
        log->MakeEntry(t.HostName, t.RuleID, t.DisplayName, log->ShowSource() ? source : QString(), text);
    const bool ok =
        log->QueueAndFlush(entry, *writer, t.DisplayName + QLatin1Char(' ') + source, t.UseDebug, error);
    return ok || error.isEmpty() ? TDbLogOutcome::Written : TDbLogOutcome::Failed;
}

}  // namespace

void HubUpdateLogging(const TLogTargets& targets, int logOptions, int logLevel, const QString& logSource,
                      const QString& logInfo)
{
    try {
        const QString text = LogCleanText(logInfo);
        const QString source = LogCleanText(logSource);
        if (targets.DebugLine && targets.UseDebug)
            targets.DebugLine(true, LogCleanText(targets.DisplayName) + QLatin1Char(' ') + source +
                                        QLatin1Char(' ') + text);
        if (text.isEmpty()) return;
        ToFileLog(targets, logLevel, source, text);
        ToRunTimeLog(targets, logLevel, source, text);
        QString error;
        const TDbLogOutcome outcome = ToDatabaseLog(targets, logOptions, logLevel, source, text, error);
        if (outcome == TDbLogOutcome::Skipped) return;
        const bool down = outcome == TDbLogOutcome::Failed;
        if (!DbLogStates().Changed(targets.DatabaseLogger, down)) return;
        HubUpdateLogging(
            targets, LogOptionDatabaseFailure, 1, QStringLiteral("[DBLOG]"),
            down ? error : QStringLiteral("Logging database reachable again, queued lines written"));
    } catch (...) {
        // A sink failure never reaches the caller.
    }
}
