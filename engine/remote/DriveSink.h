#pragma once

// A download's content into a file with its MD5 worked out beside the
// transfer. With a digest worker (kept by the module between files) what
// arrives is copied into the worker's blocks; the receiving thread writes
// each full block and the worker hashes it meanwhile, so the receiving
// thread neither hashes nor waits for the hash but at the end. Without
// one, the first kInlineBytes are hashed on the receiving thread (a thread
// of its own costs a small copy more than it saves) and a worker of the
// sink's own takes the rest. Copies written by others (Published) are read
// back from the file and hashed by a thread of their own. The file must be
// open for reading and writing, empty.

#include "DigestWorker.h"
#include "Hash.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class TDriveSink {
public:
    static constexpr qint64 kInlineBytes = 8 * 1024 * 1024;
    static constexpr size_t kReadBlock = 1024 * 1024;

    // Without hash the content is only written (Finish then fails). A
    // worker, when given, must outlive the sink; others may use it too.
    explicit TDriveSink(int fd, bool hash = true, TDigestWorker* worker = nullptr);
    ~TDriveSink();
    TDriveSink(const TDriveSink&) = delete;
    TDriveSink& operator=(const TDriveSink&) = delete;

    // False once a write failed (Error() says why).
    bool Add(const char* data, size_t size);
    // In place of Add, when others write the file (at their offsets): it
    // is whole from its start up to upto, hashed from there by the reading
    // thread. Called with growing values, one call at a time.
    void Published(qint64 upto);
    // Nothing more comes: the last part block goes to the file and the
    // worker now, ahead of another sink's blocks (Finish does it too).
    // False once a write failed.
    bool Ended();
    // Waits for the digest: false after a failed write, a failed read back
    // or a hash that cannot be made.
    bool Finish(QString& md5Hex);
    // Bytes taken (the last block's reach the file in Finish).
    qint64 Written() const { return FWritten; }
    const QString& Error() const { return FError; }

private:
    void HashLoop(qint64 from);
    bool WriteOut(const char* data, size_t size);
    bool AddBlocks(const char* data, size_t size);
    bool FlushBlock();

    int FFd;
    qint64 FWritten = 0;
    QString FError;
    std::unique_ptr<THash> FHash;
    std::mutex FLock;
    std::condition_variable FChanged;
    qint64 FPublished = 0;  // written bytes the hasher may read
    bool FDone = false;     // nothing more comes
    bool FStop = false;     // dropped unfinished
    bool FReadFailed = false;
    int FReadErrno = 0;
    bool FInline = false;    // no thread to be had: all hashed here
    bool FExternal = false;  // written by others (Published)
    std::thread FHasher;
    // Block mode: the worker in use (given, or FOwnWorker) and the block
    // being filled.
    TDigestWorker* FWorker = nullptr;
    std::unique_ptr<TDigestWorker> FOwnWorker;
    char* FBlock = nullptr;
    size_t FFill = 0;
    int FPending = 0;  // blocks with the worker (under its lock)
};
