#pragma once

#include <QtGlobal>

#include <sys/types.h>

// A process's start time in clock ticks since boot (field 22 of
// /proc/PID/stat); false when it cannot be read. With the pid it names one
// process for good: a pid given to a later process comes with another start.
bool ProcessStartTicks(pid_t pid, quint64& ticks);
