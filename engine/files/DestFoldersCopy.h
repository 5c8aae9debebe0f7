#pragma once

#include <QtGlobal>

#include <functional>

#include <sys/types.h>

// The one data loop of every local file copy: a reflink (FICLONE) where the
// file system offers it and the output is new, else copy_file_range, else a
// large-buffer read/write loop. Copies from the descriptors' current offsets.

struct TCopyControl {
    // Chunked copy: bytes per chunk (0: the fast path, no progress, no stop).
    qint64 ChunkSize = 0;
    int ChunkSleep = 0;                            // milliseconds after each chunk
    std::function<bool()> Terminated;              // asked after each chunk
    // Bytes copied of the size: after each chunk from the second on; without
    // chunks after every ProgressStep bytes, so a long copy reports often.
    std::function<void(qint64 done, qint64 size)> Progress;
    // The copy is flushed later (with others): the disk starts writing each
    // larger piece as soon as it is copied, so the flush finds little left.
    bool StartWriteback = false;
};

struct TCopyDataResult {
    int Error = 0;         // 0, an errno value, or ENODATA when the source ended early
    bool Stopped = false;  // ended by Terminated (Error is EINTR)
};

// The largest piece one kernel call copies while a progress report waits:
// small enough to report several times a second on a slow disk, large
// enough that the calls cost nothing beside the data.
constexpr qint64 ProgressStep = qint64(4) << 20;

// Copies size bytes from in to out. wholeFile: out is new and empty and in
// is at its start, so a reflink of the whole file may serve. sourceDevice
// (st_dev of in, 0: unknown): a file system that answered it has no
// reflinks is not asked again (copy_file_range still clones where it can).
TCopyDataResult CopyFileData(int in, int out, qint64 size, const TCopyControl& control, bool wholeFile,
                             dev_t sourceDevice = 0);
