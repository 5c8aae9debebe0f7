#pragma once

#include <QString>

#include <functional>

// The program-wide debug trace: when enabled, one line "BASE vVERSION: text"
// (line feeds turned into blanks) goes to the debug sink, which writes to
// standard error unless the host or a test installs another.
void DebugLog(bool enabled, const QString& text);

using TDebugSink = std::function<void(const QString& line)>;
void SetDebugSink(const TDebugSink& sink);  // an empty sink restores standard error
