#pragma once

// A download's bytes written to its copy on a worker thread while the next
// bytes arrive, so that the connection is read while the page cache takes
// the block before. Blocks are written in order at their own offsets; the
// first failed write stops the rest and is reported to the receiving side
// at its next block and by Finish. Without a worker every block is written
// at once, as before.

#include <sys/types.h>

#include <atomic>
#include <cstddef>

class TDigestWorker;

class TPipedWrite {
public:
    // Writes to fd from offset on; worker may be null.
    TPipedWrite(TDigestWorker* worker, int fd, off_t offset);
    // Waits for every write handed over: none outlives the descriptor.
    ~TPipedWrite();
    TPipedWrite(const TPipedWrite&) = delete;
    TPipedWrite& operator=(const TPipedWrite&) = delete;

    // Hands n bytes on; false when a write failed (Error() tells).
    bool Add(const char* data, size_t n);
    // Writes what is left and waits for every write; false when one failed.
    bool Finish();
    // The errno of the first failed write, 0 when none failed.
    int Error() const;

private:
    void HandOver();
    void Wait();

    TDigestWorker* FWorker;
    int FFd;
    off_t FAt;         // offset of the block being filled
    char* FBlock = nullptr;
    size_t FFill = 0;
    int FPending = 0;  // jobs handed over and not done (read under the worker's lock)
    std::atomic<int> FError{0};  // the first failed write's errno; it stays
};
