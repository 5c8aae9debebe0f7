#pragma once

// A download's content into a file with its MD5 worked out beside the
// transfer: the receiving thread gathers what arrives into blocks and
// writes them; past the first kInlineBytes a second thread hashes the
// blocks in order, so the digest of a large file costs the transfer little
// more than its last block. Memory stays bounded (kBlock x kDepth); a full
// queue holds the receiver back.

#include "Hash.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TDriveSink {
public:
    static constexpr size_t kBlock = 256 * 1024;
    static constexpr size_t kDepth = 16;
    static constexpr size_t kInlineBytes = 8 * 1024 * 1024;

    explicit TDriveSink(int fd);
    ~TDriveSink();
    TDriveSink(const TDriveSink&) = delete;
    TDriveSink& operator=(const TDriveSink&) = delete;

    // False once a write failed (Error() says why).
    bool Add(const char* data, size_t size);
    // Writes what is left and waits for the digest: false on a failed write
    // or a hash that cannot be made.
    bool Finish(QString& md5Hex);
    qint64 Written() const { return FWritten; }
    const QString& Error() const { return FError; }

private:
    bool WriteBlock();
    void HashLoop();

    int FFd;
    qint64 FWritten = 0;
    QString FError;
    std::vector<char> FBlock;
    std::unique_ptr<THash> FHash;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::vector<char>> FQueue;
    std::vector<std::vector<char>> FFree;
    bool FDone = false;
    bool FInline = false;
    std::thread FHasher;
};
