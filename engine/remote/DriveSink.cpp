/*
 * Writes a download to a file descriptor and works out its MD5 on one of three routes. Add either
 * writes and hashes on the calling thread or, with a worker, fills blocks that FlushBlock writes
 * and then queues for hashing; Published instead lets HashLoop read back a file written elsewhere.
 * Finish waits for the route in use and takes the digest. A write error stays in FError and makes
 * later calls of Add, Ended and Finish return false.
 */
#include "DriveSink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <unistd.h>

TDriveSink::TDriveSink(int fd, bool hash, TDigestWorker* worker)
    : FFd(fd), FHash(hash ? CreateHash(THashKind::Md5) : nullptr)
{
    if (FHash && worker && worker->Start()) FWorker = worker;
}

TDriveSink::~TDriveSink()
{
    if (FWorker) {
        // Queued blocks still hash into FHash.
        if (FBlock) FWorker->Give(FBlock);
        FWorker->Drain(&FPending);
    }
    {
        // FStop ends HashLoop at its next wait, without a digest. The join must come before the
        // members go, since the thread uses them and a joinable std::thread may not be destroyed.
        std::lock_guard<std::mutex> hold(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    if (FHasher.joinable()) FHasher.join();
}

bool TDriveSink::WriteOut(const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        // write may take less than asked: if 60 of 100 bytes go out, the next round sends 40 from
        // data + 60.
        const ssize_t w = ::write(FFd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            FError = QStringLiteral("cannot write the copy: ") + QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        done += size_t(w);
    }
    return true;
}

bool TDriveSink::Add(const char* data, size_t size)
{
    if (!FError.isEmpty()) return false;
    // With 8388600 bytes written and 100 offered, the sum passes 8388608, so this whole chunk
    // already goes to the worker. From then on only the worker updates FHash; FInline keeps a
    // failed start from being tried again at each Add.
    if (FHash && !FWorker && !FInline && FWritten + qint64(size) > kInlineBytes) {
        // What was hashed here so far comes before anything the worker takes.
        FOwnWorker = std::make_unique<TDigestWorker>();
        if (FOwnWorker->Start())
            FWorker = FOwnWorker.get();
        else
            FInline = true;
    }
    if (FWorker) {
        if (!AddBlocks(data, size)) return false;
    } else {
        if (!WriteOut(data, size)) return false;
        if (FHash) FHash->Update(data, size);
    }
    FWritten += qint64(size);
    return true;
}

bool TDriveSink::AddBlocks(const char* data, size_t size)
{
    while (size > 0) {
        const size_t n = FWorker->Fill(FBlock, FFill, data, size);
        data += n;
        size -= n;
        if (FFill == TDigestWorker::kBlock && !FlushBlock()) return false;
    }
    return true;
}

bool TDriveSink::Ended()
{
    if (!FError.isEmpty()) return false;
    // FlushBlock clears FBlock, so a second call, as Finish makes after an earlier Ended, finds
    // nothing left to do.
    if (FBlock && FFill > 0) return FlushBlock();
    if (FBlock) FWorker->Give(FBlock);
    FBlock = nullptr;
    return true;
}

bool TDriveSink::FlushBlock()
{
    char* block = FBlock;
    FBlock = nullptr;
    // The file write comes before Hash, because Hash gives the block away: once hashed it may be
    // taken and refilled at any time.
    if (!WriteOut(block, FFill)) {
        FWorker->Give(block);
        return false;
    }
    FWorker->Hash(FHash.get(), block, FFill, &FPending);
    FFill = 0;
    return true;
}

void TDriveSink::Published(qint64 upto)
{
    FExternal = true;
    // After a call with 300, one with 200 ends here: the published end never moves back.
    if (!FHash || upto <= FWritten) return;
    FWritten = upto;
    {
        std::lock_guard<std::mutex> hold(FLock);
        FPublished = upto;
    }
    if (FInline) return;  // read back at the end
    if (FHasher.joinable()) {
        FChanged.notify_one();
        return;
    }
    try {
        FHasher = std::thread([this] { HashLoop(0); });
    } catch (const std::system_error&) {
        FInline = true;
    }
}

void TDriveSink::HashLoop(qint64 from)
{
    std::vector<char> buffer(kReadBlock);
    qint64 at = from;
    for (;;) {
        qint64 upto = 0;
        {
            std::unique_lock<std::mutex> hold(FLock);
            FChanged.wait(hold, [&] { return FStop || FDone || FPublished > at; });
            // FStop leaves even with bytes unread, FDone only when all are hashed: at 100 with 300
            // published, the loop reads 200 more and returns on the next round.
            if (FStop || (FDone && FPublished <= at)) return;
            upto = FPublished;
        }
        while (at < upto) {
            // pread takes its own offset and leaves the descriptor's file position where it was.
            const ssize_t n =
                ::pread(FFd, buffer.data(), size_t(std::min<qint64>(qint64(kReadBlock), upto - at)), at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A read of 0 means the file ends before the published offset; errno is not set
                // then, so EIO stands in.
                const int why = n < 0 ? errno : EIO;
                std::lock_guard<std::mutex> hold(FLock);
                FReadFailed = true;
                FReadErrno = why;
                return;
            }
            FHash->Update(buffer.data(), size_t(n));
            at += n;
        }
    }
}

bool TDriveSink::Finish(QString& md5Hex)
{
    if (!FError.isEmpty()) return false;
    if (!FHash) {
        FError = QStringLiteral("cannot make an MD5 hash");
        return false;
    }
    if (FWorker) {
        if (!Ended()) return false;
        FWorker->Drain(&FPending);
    }
    if (FHasher.joinable() || (FExternal && FInline)) {
        {
            // The hasher reads up to the end before it sees it.
            std::lock_guard<std::mutex> hold(FLock);
            // Set before HashLoop may run on this thread below, where it would otherwise wait for
            // a signal that nobody is left to send.
            FDone = true;
        }
        FChanged.notify_all();
        if (FHasher.joinable())
            FHasher.join();
        else
            HashLoop(0);
        // Read without the lock, as the hasher has been joined or ran on this thread.
        if (FReadFailed) {
            FError =
                QStringLiteral("cannot read the copy back: ") + QString::fromLocal8Bit(strerror(FReadErrno));
            return false;
        }
    }
    md5Hex = QString::fromLatin1(FHash->Final().toHex());
    return true;
}
