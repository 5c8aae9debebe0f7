#pragma once

// The program log (GLogger): the log of the modules that belong to no rule
// (the configuration database's error handlers, network drives, the schedule
// thread). The host owns the logger and sets the sink once at start-up;
// without a sink the lines go to the standard error stream.

#include <QString>

#include <functional>

using TProgramLogSink = std::function<void(const QString& line)>;

void SetProgramLogSink(TProgramLogSink sink);
// One line to the program log; any thread.
void ProgramLogLine(const QString& line);
