/*
 * Writes content to a descriptor and feeds the same bytes, in file order, to one MD5 state. FHash
 * has no lock of its own: the calling thread uses it until FHasher starts, then only that thread
 * does until Finish joins it. FPublished, guarded by FLock, tells the hasher how far it may read,
 * and FChanged wakes it. A write error stays in FError and makes later Add and Finish calls fail.
 */
#include "DriveSink.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <unistd.h>

TDriveSink::TDriveSink(int fd, bool hash) : FFd(fd), FHash(hash ? CreateHash(THashKind::Md5) : nullptr) {}

TDriveSink::~TDriveSink()
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    // A std::thread destroyed while still joinable ends the program, so an unfinished hasher is
    // stopped and joined here.
    if (FHasher.joinable()) FHasher.join();
}

bool TDriveSink::Add(const char* data, size_t size)
{
    if (!FError.isEmpty()) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(FFd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            FError = QStringLiteral("cannot write the copy: ") + QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        done += size_t(w);
    }
    const qint64 before = FWritten;
    FWritten += qint64(size);
    if (!FHash) return true;
    // With 6 MiB written and 3 MiB arriving, the total of 9 MiB passes the limit: the thread
    // starts at before, 6 MiB, since FHash already holds everything up to there.
    if (FInline || (!FHasher.joinable() && FWritten <= kInlineBytes)) {
        FHash->Update(data, size);
        return true;
    }
    if (!FHasher.joinable()) {
        {
            std::lock_guard<std::mutex> hold(FLock);
            FPublished = FWritten;
        }
        try {
            FHasher = std::thread([this, before] { HashLoop(before); });
        } catch (const std::system_error&) {
            FInline = true;
            FHash->Update(data, size);
        }
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(FLock);
        FPublished = FWritten;
    }
    FChanged.notify_one();
    return true;
}

void TDriveSink::Published(qint64 upto)
{
    FExternal = true;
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
        // Starts at 0 because nothing has been hashed on this path yet.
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
            // FDone alone does not end the loop; published bytes are still read first. FStop drops
            // them.
            if (FStop || (FDone && FPublished <= at)) return;
            upto = FPublished;
        }
        while (at < upto) {
            // pread leaves the file offset alone, which write() in Add depends on.
            const ssize_t n =
                ::pread(FFd, buffer.data(), size_t(std::min<qint64>(qint64(kReadBlock), upto - at)), at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Reading 0 bytes means the file is shorter than published; errno says nothing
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
    if (FHasher.joinable() || (FExternal && FInline)) {
        {
            // The hasher reads up to the end before it sees it.
            std::lock_guard<std::mutex> hold(FLock);
            FDone = true;
        }
        FChanged.notify_all();
        if (FHasher.joinable())
            FHasher.join();
        else
            HashLoop(0);
        // Read without the lock, as the hasher has ended by now.
        if (FReadFailed) {
            FError =
                QStringLiteral("cannot read the copy back: ") + QString::fromLocal8Bit(strerror(FReadErrno));
            return false;
        }
    }
    md5Hex = QString::fromLatin1(FHash->Final().toHex());
    return true;
}
