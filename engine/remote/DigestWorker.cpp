/*
 * Runs hash updates and other jobs on one background thread, fed by a queue and a fixed pool of
 * data blocks. After a successful Start, a user fills blocks through Fill and hands them over with
 * Hash or Run; Loop takes jobs from the front, one at a time, then frees the block and wakes
 * whoever waits in Take or Drain. One mutex guards the queue, the free list and the counters, the
 * users' pending counters included.
 */
#include "DigestWorker.h"

#include <algorithm>
#include <cstring>
#include <system_error>

// Loop leaves only once the queue is empty, so jobs still queued run before the join returns; what
// they point to must live until then.
TDigestWorker::~TDigestWorker()
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FStop = true;
    }
    FWork.notify_all();
    if (FThread.joinable()) FThread.join();
}

bool TDigestWorker::Start()
{
    if (FStarted) return true;
    if (FFailed) return false;
    try {
        // One 2 MiB allocation is cut into 16 blocks; block 3 starts at byte 393216.
        FPool.reset(new char[kBlock * kBlocks]);
        FFree.clear();
        for (int k = 0; k < kBlocks; ++k) FFree.push_back(FPool.get() + size_t(k) * kBlock);
        FThread = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        FFailed = true;
        return false;
    } catch (const std::bad_alloc&) {
        FFailed = true;
        return false;
    }
    FStarted = true;
    return true;
}

char* TDigestWorker::Take()
{
    std::unique_lock<std::mutex> hold(FLock);
    FDone.wait(hold, [this] { return !FFree.empty(); });
    char* block = FFree.back();
    FFree.pop_back();
    return block;
}

void TDigestWorker::Give(char* block)
{
    std::lock_guard<std::mutex> hold(FLock);
    FFree.push_back(block);
}

void TDigestWorker::Hash(THash* hash, char* block, size_t size, int* pending)
{
    TJob job;
    job.Hash = hash;
    job.Block = block;
    job.Size = size;
    job.Pending = pending;
    Push(std::move(job));
}

void TDigestWorker::Run(std::function<void()> job)
{
    TJob j;
    j.Fn = std::move(job);
    Push(std::move(j));
}

size_t TDigestWorker::Fill(char*& block, size_t& fill, const char* data, size_t size)
{
    if (!block) {
        block = Take();
        fill = 0;
    }
    // With 131000 bytes filled and 500 offered, n is 72; the caller hands the full block over and
    // comes back with the other 428.
    const size_t n = std::min(size, kBlock - fill);
    std::memcpy(block + fill, data, n);
    fill += n;
    return n;
}

void TDigestWorker::Run(std::function<void()> job, char* block, int* pending)
{
    TJob j;
    j.Fn = std::move(job);
    j.Block = block;
    j.Pending = pending;
    Push(std::move(j));
}

void TDigestWorker::Push(TJob job)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(FLock);
        wake = FJobs.empty();
        // Counted under the same lock as the push, so the thread cannot lower the counter before
        // it was raised.
        if (job.Pending) ++*job.Pending;
        FJobs.push_back(std::move(job));
        ++FBusy;
    }
    // A thread with jobs in hand looks at the queue again by itself.
    if (wake) FWork.notify_one();
}

void TDigestWorker::Drain()
{
    std::unique_lock<std::mutex> hold(FLock);
    FDone.wait(hold, [this] { return FBusy == 0; });
}

void TDigestWorker::Drain(const int* pending)
{
    std::unique_lock<std::mutex> hold(FLock);
    FDone.wait(hold, [pending] { return *pending == 0; });
}

void TDigestWorker::Loop()
{
    std::unique_lock<std::mutex> hold(FLock);
    for (;;) {
        FWork.wait(hold, [this] { return FStop || !FJobs.empty(); });
        if (FJobs.empty()) return;  // stopped with nothing left
        TJob job = std::move(FJobs.front());
        FJobs.pop_front();
        // The lock is released while the job runs, so users can go on taking blocks and queueing.
        hold.unlock();
        if (job.Fn)
            job.Fn();
        else if (job.Hash && job.Size > 0)
            job.Hash->Update(job.Block, job.Size);
        hold.lock();
        if (job.Block) FFree.push_back(job.Block);
        if (job.Pending) --*job.Pending;
        --FBusy;
        FDone.notify_all();
    }
}
