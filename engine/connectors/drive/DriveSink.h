#pragma once

// A download's content into a file with its MD5 worked out beside the
// transfer. The receiving thread only writes what arrives, as any client
// does; past the first kInlineBytes a second thread reads the written part
// back (from the page cache) and hashes it, so the digest of a large file
// costs the transfer little more than its last read. Small copies are
// hashed on the receiving thread: a thread costs them more than it saves,
// above all on a busy machine. The file must be open for reading and
// writing, empty.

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

    // Without hash the content is only written (Finish then fails).
    explicit TDriveSink(int fd, bool hash = true);
    ~TDriveSink();
    TDriveSink(const TDriveSink&) = delete;
    TDriveSink& operator=(const TDriveSink&) = delete;

    // False once a write failed (Error() says why).
    bool Add(const char* data, size_t size);
    // In place of Add, when others write the file (at their offsets): it
    // is whole from its start up to upto, hashed from there by the reading
    // thread. Called with growing values, one call at a time.
    void Published(qint64 upto);
    // Waits for the digest: false after a failed write, a failed read back
    // or a hash that cannot be made.
    bool Finish(QString& md5Hex);
    qint64 Written() const { return FWritten; }
    const QString& Error() const { return FError; }

private:
    void HashLoop(qint64 from);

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
    bool FInline = false;  // no thread to be had: all hashed here
    bool FExternal = false;  // written by others (Published)
    std::thread FHasher;
};
