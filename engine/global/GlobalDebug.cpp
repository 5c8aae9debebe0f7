/*
 * Formats trace lines and hands each to the installed sink or, without one, to standard error. The
 * sink is global and guarded by a mutex, so it can be exchanged while other threads log.
 */
#include "GlobalDebug.h"

#include "GlobalProgram.h"

#include <mutex>

#include <unistd.h>

namespace {
std::mutex gLock;
TDebugSink gSink;
}  // namespace

void SetDebugSink(const TDebugSink& sink)
{
    std::lock_guard<std::mutex> g(gLock);
    gSink = sink;
}

void DebugLog(bool enabled, const QString& text)
{
    if (!enabled) return;
    QString t = text;
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line = ProgramBaseName() + QLatin1String(" v") + ProgramVersion() + QLatin1String(": ") + t;
    TDebugSink sink;
    {
        std::lock_guard<std::mutex> g(gLock);
        // Copied under the lock and called after its release, so a sink may itself log or install
        // another sink without a deadlock.
        sink = gSink;
    }
    if (sink) {
        sink(line);
        return;
    }
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    // One write per line, so lines of several threads do not interleave.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
}
