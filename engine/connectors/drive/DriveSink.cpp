#include "DriveSink.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>

TDriveSink::TDriveSink(int fd) : FFd(fd), FHash(CreateHash(THashKind::Md5))
{
    FBlock.reserve(kBlock);
}

TDriveSink::~TDriveSink()
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FDone = true;
        FQueue.clear();
    }
    FChanged.notify_all();
    if (FHasher.joinable()) FHasher.join();
}

bool TDriveSink::Add(const char* data, size_t size)
{
    if (!FError.isEmpty()) return false;
    while (size > 0) {
        const size_t take = std::min(size, kBlock - FBlock.size());
        FBlock.insert(FBlock.end(), data, data + take);
        data += take;
        size -= take;
        if (FBlock.size() == kBlock && !WriteBlock()) return false;
    }
    return true;
}

bool TDriveSink::WriteBlock()
{
    size_t done = 0;
    while (done < FBlock.size()) {
        const ssize_t w = ::write(FFd, FBlock.data() + done, FBlock.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            FError = QStringLiteral("cannot write the copy: ") + QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        done += size_t(w);
    }
    FWritten += qint64(FBlock.size());
    // Small copies are hashed here: handing their few blocks to a thread
    // costs more than it saves, above all on a busy machine.
    if (!FHash || FInline || (!FHasher.joinable() && FWritten <= qint64(kInlineBytes))) {
        if (FHash) FHash->Update(FBlock.data(), FBlock.size());
        FBlock.clear();
        return true;
    }
    std::vector<char> next;
    {
        std::unique_lock<std::mutex> hold(FLock);
        FChanged.wait(hold, [this] { return FQueue.size() < kDepth; });
        FQueue.push_back(std::move(FBlock));
        if (!FFree.empty()) {
            next = std::move(FFree.back());
            FFree.pop_back();
        }
    }
    FChanged.notify_all();
    if (!FHasher.joinable()) {
        try {
            FHasher = std::thread([this] { HashLoop(); });
        } catch (const std::system_error&) {
            // No thread to be had: the queue is hashed here, and so is the rest.
            FInline = true;
            for (std::vector<char>& b : FQueue) FHash->Update(b.data(), b.size());
            FQueue.clear();
        }
    }
    next.clear();
    next.reserve(kBlock);
    FBlock = std::move(next);
    return true;
}

void TDriveSink::HashLoop()
{
    for (;;) {
        std::vector<char> block;
        {
            std::unique_lock<std::mutex> hold(FLock);
            FChanged.wait(hold, [this] { return FDone || !FQueue.empty(); });
            if (FQueue.empty()) return;
            block = std::move(FQueue.front());
            FQueue.pop_front();
        }
        FChanged.notify_all();
        FHash->Update(block.data(), block.size());
        std::lock_guard<std::mutex> hold(FLock);
        FFree.push_back(std::move(block));
    }
}

bool TDriveSink::Finish(QString& md5Hex)
{
    if (!FError.isEmpty()) return false;
    if (!FBlock.empty() && !WriteBlock()) return false;
    if (!FHash) {
        FError = QStringLiteral("cannot make an MD5 hash");
        return false;
    }
    {
        // The hasher drains the queue before it sees the end.
        std::lock_guard<std::mutex> hold(FLock);
        FDone = true;
    }
    FChanged.notify_all();
    if (FHasher.joinable()) FHasher.join();
    md5Hex = QString::fromLatin1(FHash->Final().toHex());
    return true;
}
