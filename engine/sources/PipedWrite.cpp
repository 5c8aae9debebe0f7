/*
 * Writes a stream of bytes to consecutive offsets of a file, directly without a worker and
 * otherwise in blocks that the worker writes. Add fills a block, HandOver queues it with its own
 * offset, and Finish queues the partly filled last one and waits. A stored error makes Add refuse
 * and later blocks skip their write, so only Finish tells whether everything arrived.
 */
#include "PipedWrite.h"

#include "DigestWorker.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// 0 or the errno of the failed write.
int WriteAt(int fd, const char* data, size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, data, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write of no bytes counts as an error, since repeating it could loop forever.
        if (w == 0) return EIO;
        data += w;
        n -= size_t(w);
        at += w;
    }
    return 0;
}

}  // namespace

TPipedWrite::TPipedWrite(TDigestWorker* worker, int fd, off_t offset) : FWorker(worker), FFd(fd), FAt(offset) {}

TPipedWrite::~TPipedWrite()
{
    // Queued blocks hold pointers to FError and FPending, so they must end before the object does.
    Wait();
    if (FBlock) FWorker->Give(FBlock);
}

void TPipedWrite::Wait()
{
    if (FWorker) FWorker->Drain(&FPending);
}

int TPipedWrite::Error() const
{
    return FError.load();
}

bool TPipedWrite::Add(const char* data, size_t n)
{
    if (FFailedHere || FError.load(std::memory_order_relaxed) != 0) {
        FFailedHere = true;
        return false;
    }
    if (!FWorker) {
        const int err = WriteAt(FFd, data, n, FAt);
        FAt += off_t(n);
        if (err != 0) {
            FError.store(err);
            FFailedHere = true;
            return false;
        }
        return true;
    }
    while (n > 0) {
        if (!FBlock) {
            FBlock = FWorker->Take();
            FFill = 0;
        }
        const size_t k = std::min(n, TDigestWorker::kBlock - FFill);
        std::memcpy(FBlock + FFill, data, k);
        FFill += k;
        data += k;
        n -= k;
        if (FFill == TDigestWorker::kBlock) HandOver();
    }
    return true;
}

void TPipedWrite::HandOver()
{
    char* block = FBlock;
    const size_t size = FFill;
    // Copied now because FAt moves on before the block is written.
    const off_t at = FAt;
    FBlock = nullptr;
    FFill = 0;
    FAt += off_t(size);
    const int fd = FFd;
    std::atomic<int>* error = &FError;
    FWorker->Run(
        [fd, block, size, at, error] {
            if (error->load() != 0) return;  // the copy failed already: nothing after it counts
            if (const int err = WriteAt(fd, block, size, at)) error->store(err);
        },
        block, &FPending);
}

bool TPipedWrite::Finish()
{
    if (FWorker && !FFailedHere && FBlock && FFill > 0) HandOver();
    Wait();
    if (FError.load() != 0) FFailedHere = true;
    return FError.load() == 0;
}
