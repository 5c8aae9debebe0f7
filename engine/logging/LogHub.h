#pragma once

// The logging hub of a rule: one call that cleans a line and hands it to the
// debug line, the file log, the run-time log and the database-log queue.
//
// The rule holds its three loggers and wraps the hub in its own method:
//
//   void TDmRule::UpdateLogging(int options, int level, const QString& source, const QString& info)
//   {
//       TLogTargets t;
//       t.HotLogger = HotLogger;  t.RunTimeLogger = RunTimeLogger;  t.DatabaseLogger = DatabaseLogger;
//       t.RunTimeLoggerUpd = &RunTimeLoggerUpd;          // std::atomic<bool>
//       t.DisplayName = <display name>;  t.RuleID = RuleID;  t.HostName = <host name>;
//       t.UseDebug = DmRuleOptions->UseDebug();  t.DebugLine = &DebugLog;
//       HubUpdateLogging(t, options, level, source, info);
//   }
//   void TDmRule::psLogWrite(int level, const QString& source, const QString& data)
//   { UpdateLogging(0, level, source, data); }
//
// A sink takes a line when its Level >= the line's level and the text is not
// empty after cleaning (control characters and URL passwords, see
// LogCleanText); each sink has its own ";"-word filter (the file and run-time
// logs test the line with the source tag when they show it, the database log
// the text alone). Option bit LogOptionDatabaseFailure marks a failure report
// of the database log, which is never queued for it. A rule's database log
// reports under "[DBLOG]" once when its inserts start failing (the error
// text) and once when they succeed again; lines in between wait in the queue
// without a word. The hub runs on the
// caller's thread, never throws, and never waits for the file log's disk.

#include <QString>

#include <atomic>

class THotLogger;
class TRunTimeLogger;
class TDatabaseLogger;
class IDatabaseLogWriter;

inline constexpr int LogOptionDatabaseFailure = 8;

struct TLogTargets {
    THotLogger* HotLogger = nullptr;
    TRunTimeLogger* RunTimeLogger = nullptr;
    TDatabaseLogger* DatabaseLogger = nullptr;
    // Set whenever a run-time line is added; the display clears it after redrawing.
    std::atomic<bool>* RunTimeLoggerUpd = nullptr;

    QString DisplayName;  // the rule's display name
    int RuleID = 0;
    QString HostName;  // as the configuration module recorded it
    bool UseDebug = false;
    // The program's debug line (enabled, text); nullptr writes none.
    void (*DebugLine)(bool enabled, const QString& text) = nullptr;
    // The database-log module; nullptr takes the process-wide one (DatabaseLogWriter()).
    IDatabaseLogWriter* DatabaseWriter = nullptr;
};

void HubUpdateLogging(const TLogTargets& targets, int logOptions, int logLevel, const QString& logSource,
                      const QString& logInfo);
