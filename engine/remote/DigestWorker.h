#pragma once

// A thread that hashes (or writes) for the transfers of one module and is
// kept between them, so that a file's MD5 is made beside its transfer
// rather than after it, and a run of small files pays for no thread of its
// own. The receiving side copies what arrives into the worker's blocks and
// hands them over in order; when the hash falls behind, Take waits for a block
// (memory stays bounded, the sender is held by the connection's window).
// Jobs run in the order handed over, so one file's digest can still be in
// hand while the next file arrives; each user waits for its own jobs
// (Drain with its counter) or for all (Drain).

#include "Hash.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TDigestWorker {
public:
    static constexpr size_t kBlock = 128 * 1024;
    static constexpr int kBlocks = 16;

    TDigestWorker() = default;
    ~TDigestWorker();
    TDigestWorker(const TDigestWorker&) = delete;
    TDigestWorker& operator=(const TDigestWorker&) = delete;

    // Starts the thread once; false when no thread can be had (the caller
    // then hashes on its own thread).
    bool Start();
    // A free block of kBlock bytes; waits while every block is queued.
    char* Take();
    // Copies what fits of data into block from fill on, taking a block when
    // it is null; answers how much was copied. Full when fill is kBlock.
    size_t Fill(char*& block, size_t& fill, const char* data, size_t size);
    // Gives a taken block back unused.
    void Give(char* block);
    // Hashes size bytes of a taken block into hash on the thread, after
    // what was handed over before; the block is free again afterwards.
    // pending (the user's, read under the worker's lock) counts the jobs
    // handed over and not done.
    void Hash(THash* hash, char* block, size_t size, int* pending);
    // Runs job on the thread after what was handed over before.
    void Run(std::function<void()> job);
    // The same for a job that reads a taken block, which is free again
    // once the job is done; counted in pending as Hash counts.
    void Run(std::function<void()> job, char* block, int* pending);
    // Waits until everything handed over is done.
    void Drain();
    // Waits until the jobs counted in pending are done.
    void Drain(const int* pending);

private:
    struct TJob {
        THash* Hash = nullptr;
        char* Block = nullptr;
        size_t Size = 0;
        int* Pending = nullptr;
        std::function<void()> Fn;
    };
    void Push(TJob job);
    void Loop();

    std::mutex FLock;
    std::condition_variable FWork;  // to the thread: a job or the stop
    std::condition_variable FDone;  // to the user: a block free, a job done
    std::deque<TJob> FJobs;
    std::vector<char*> FFree;
    std::unique_ptr<char[]> FPool;
    int FBusy = 0;  // jobs handed over and not done
    bool FStop = false;
    bool FStarted = false;
    bool FFailed = false;
    std::thread FThread;
};
