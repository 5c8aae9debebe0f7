#pragma once

#include "ScriptApi.h"
#include "TestSupport.h"

#include <QString>
#include <QStringList>

#include <mutex>

// A run's environment that also collects what the script printed and the
// lines it logged without a rule.
struct TTestApiEnv : TScriptApiEnv {
    TTestApiEnv();
    QString Out;
    mutable std::mutex LogLock;
    QStringList LogLines;  // "level|tag|text"
    QStringList Logged() const;
};

struct TApiOutcome {
    bool Compiled = false;
    bool Ran = false;
    QString Out;        // Print texts, each followed by ";"
    QString Error;      // compile messages or the run error
    qint64 ExitCode = 0;
};

// Compiles source against the script API plus
//   procedure Print(const S: string);   appends S and ";" to Out
//   function B(V: Boolean): string;     "T" or "F"
// and runs it once with env (a fresh one when null). "%D%" in source
// becomes dir.
TApiOutcome RunApi(const QString& source, TTestApiEnv* env = nullptr, const QString& dir = QString());

// One row of a script table.
struct TApiCase {
    const char* Name;
    const char* Script;    // the statements between begin and end
    const char* Expected;  // Print output
};
