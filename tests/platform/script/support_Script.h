#pragma once

#include "Script.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Compiles and runs one script; what a test reads back.
struct ScriptOutcome {
    bool Compiled = false;
    bool Ran = false;
    QStringList Messages;      // compile messages as the engine writes them
    TScriptRunError Error;     // after a failed run
    QString Out;               // what the script passed to Print
    qint64 ExitCode = 0;       // psExitCode after the run
};

// A host with psExitCode (LongInt, 1 before the run) and
// "procedure Print(const S: string);" appending S and a line break to Out.
ScriptOutcome RunScript(const QString& source, qint64 steps = 100000000);
QString Lines(const QStringList& l);
