/*
 * Passes log lines to a replaceable sink, or to standard error without one.
 */
#include "GlobalProgramLog.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex& SinkLock()
{
    static std::mutex lock;
    return lock;
}

TProgramLogSink& Sink()
{
    static TProgramLogSink sink;
    return sink;
}

}  // namespace

void SetProgramLogSink(TProgramLogSink sink)
{
    std::lock_guard lock(SinkLock());
    Sink() = std::move(sink);
}

void ProgramLogLine(const QString& line)
{
    // The sink is copied under the lock and called after its release, so a slow sink does not
    // block other threads.
    TProgramLogSink sink;
    {
        std::lock_guard lock(SinkLock());
        sink = Sink();
    }
    if (sink) {
        sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}
