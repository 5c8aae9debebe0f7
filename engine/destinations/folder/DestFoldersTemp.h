#pragma once

#include <QByteArray>
#include <QStringList>

#include <sys/types.h>

// Hidden temporary names of local copies, and the removal of those a killed
// process left behind.
//
// A copy is written under "." + name + ".cx-" + host + "-" + pid + "-" +
// start + "-" + serial beside its final name: host is a digest of what makes
// process ids comparable (host name, machine id, boot id, pid namespace),
// start the writer's start time in clock ticks since boot, pid, start and
// serial in base 36. A leftover is removed only when it is provably ours and
// its writer is gone: the same host digest, and the pid not running or
// running with another start time. A file of another host, another boot or
// another pid namespace, of a live writer, or that is not exactly of this
// form is never touched.

struct TTempWriter {
    QByteArray Host;  // 16 lower-case hex digits
    qint64 Pid = 0;
    quint64 Start = 0;
};

// The writer this process is (recomputed after a fork).
TTempWriter LocalTempWriter();
// A process's start time in clock ticks since boot; false when it cannot be read.
bool ProcessStartTicks(pid_t pid, quint64& ticks);

// A new hidden temporary name beside target (full path, bytes), unique in
// this process; the name part of target is cut so the result fits NAME_MAX.
QByteArray HiddenTempName(const QByteArray& target);
// The same for a given writer and serial (tests make leftovers with it).
QByteArray HiddenTempNameOf(const QByteArray& target, const TTempWriter& writer, quint64 serial);
// Whether a bare file name is one of our temporary names; writer gets its writer.
bool ParseHiddenTempName(const QByteArray& name, TTempWriter& writer);
// Whether the writer of a temporary name is provably gone.
bool TempWriterGone(const TTempWriter& writer);

// Removes the leftovers of gone writers in folder (bytes); returns how many
// went. removed (when given) gets their full paths as bytes.
int RemoveStaleTempFiles(const QByteArray& folder, QList<QByteArray>* removed = nullptr);
// The same, at most once an hour per folder in this process: called before
// each copy into a folder, it costs one folder listing now and then.
int RemoveStaleTempFilesOnce(const QByteArray& folder, QList<QByteArray>* removed = nullptr);
