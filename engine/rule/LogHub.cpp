/*
 * Sends one log message to a debug callback, the file log, the run-time log and the database log,
 * as far as they are set. The text and its source are cleaned once, then each log applies its own
 * level and filter, so one may drop what another writes. A failed database insert comes back as
 * text and is logged again with LogOptionDatabaseFailure, which keeps the second call out of the
 * database and so ends the recursion after one step.
 */
#include "LogHub.h"

#include "LogDatabaseQueue.h"
#include "LogHotLogger.h"
#include "LogRunTime.h"
#include "LogText.h"

#include <memory>

namespace {

QString WithSource(bool showSource, const QString& source, const QString& text)
{
    return showSource ? source + QLatin1Char(' ') + text : text;
}

void ToFileLog(const TLogTargets& t, int level, const QString& source, const QString& text)
{
    THotLogger* log = t.HotLogger;
    // A higher level means more detail: a log at level 2 takes messages of level 1 and 2 and drops
    // level 10.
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

// Returns the error text of a failed insert (empty when none).
QString ToDatabaseLog(const TLogTargets& t, int options, int level, const QString& source,
                      const QString& text)
{
    TDatabaseLogger* log = t.DatabaseLogger;
    if (!log || (options & LogOptionDatabaseFailure) || !log->Logging() || log->Level() < level) return {};
    // Holds the global writer alive until the flush below has returned.
    std::shared_ptr<IDatabaseLogWriter> global;
    IDatabaseLogWriter* writer = t.DatabaseWriter;
    if (!writer) {
        global = DatabaseLogWriter();
        writer = global.get();
    }
    if (!writer) return {};
    // The filter sees the bare text here, while the other two logs filter the line with its
    // source, if shown.
    if (!LogFilterPasses(log->Filter(), text)) return {};
    const QString entry =
        log->MakeEntry(t.HostName, t.RuleID, t.DisplayName, log->ShowSource() ? source : QString(), text);
    QString error;
    log->QueueAndFlush(entry, *writer, t.DisplayName + QLatin1Char(' ') + source, t.UseDebug, error);
    return error;
}

}  // namespace

void HubUpdateLogging(const TLogTargets& targets, int logOptions, int logLevel, const QString& logSource,
                      const QString& logInfo)
{
    try {
        const QString text = LogCleanText(logInfo);
        const QString source = LogCleanText(logSource);
        // Comes before the test for empty text, so the debug callback is given empty messages too.
        if (targets.DebugLine && targets.UseDebug)
            targets.DebugLine(true, LogCleanText(targets.DisplayName) + QLatin1Char(' ') + source +
                                        QLatin1Char(' ') + text);
        if (text.isEmpty()) return;
        ToFileLog(targets, logLevel, source, text);
        ToRunTimeLog(targets, logLevel, source, text);
        const QString error = ToDatabaseLog(targets, logOptions, logLevel, source, text);
        if (!error.isEmpty())
            HubUpdateLogging(targets, LogOptionDatabaseFailure, 1, QStringLiteral("[DBLOG]"), error);
    } catch (...) {
        // A sink failure never reaches the caller.
    }
}
