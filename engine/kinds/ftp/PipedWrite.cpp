/*
 * Appends arriving bytes to a descriptor, directly or through a worker that takes whole blocks.
 * Add fills a block, HandOver queues it with its own offset, and Finish sends the partly filled
 * last one. The error code is what both threads share: once set, Add refuses more data and queued
 * jobs skip their write.
 */
#include "PipedWrite.h"

#include "DigestWorker.h"
#include "UniqueFd.h"

TPipedWrite::TPipedWrite(TDigestWorker* worker, int fd, off_t offset) : FWorker(worker), FFd(fd), FAt(offset) {}

TPipedWrite::~TPipedWrite()
{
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
    if (FError.load(std::memory_order_relaxed) != 0) return false;
    if (!FWorker) {
        int err = 0;
        if (!WriteAllAt(FFd, data, static_cast<long long>(n), FAt, err)) {
            FError.store(err);
            return false;
        }
        FAt += off_t(n);
        return true;
    }
    while (n > 0) {
        const size_t k = FWorker->Fill(FBlock, FFill, data, n);
        data += k;
        n -= k;
        // Only full blocks leave here: data worth 2.5 blocks queues two and keeps half a block for
        // Finish.
        if (FFill == TDigestWorker::kBlock) HandOver();
    }
    return true;
}

void TPipedWrite::HandOver()
{
    char* block = FBlock;
    const size_t size = FFill;
    const off_t at = FAt;
    // The job owns the block from now on, so Add must start with another.
    FBlock = nullptr;
    FFill = 0;
    FAt += off_t(size);
    const int fd = FFd;
    std::atomic<int>* error = &FError;
    FWorker->Run(
        [fd, block, size, at, error] {
            if (error->load() != 0) return;  // the copy failed already: nothing after it counts
            int err = 0;
            if (!WriteAllAt(fd, block, static_cast<long long>(size), at, err)) error->store(err);
        },
        block, &FPending);
}

bool TPipedWrite::Finish()
{
    if (FWorker && FBlock && FFill > 0 && FError.load() == 0) HandOver();
    Wait();
    return FError.load() == 0;
}
