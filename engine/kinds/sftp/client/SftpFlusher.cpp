/*
 * Passes file paths to one worker thread, which flushes them over its own SFTP session, and passes
 * the results back. Add queues a path; Run moves it through the busy list into either the told
 * results or the undone ones, and Wait or Stop collects it there. FLock guards all of these lists
 * and both flags, and FChanged wakes both sides. Once the session is down or stopping, a new path
 * goes straight to the undone list.
 */
#include "SftpFlusher.h"

#include <algorithm>

namespace {

// Files flushed per round: what was uploaded meanwhile goes together, and
// the server keeps few files open.
constexpr size_t kPerRound = 32;

}  // namespace

TSftpFlusher::TSftpFlusher(const TSftpOptions& options, const QString& keySha256)
{
    TSftpOptions o = options;
    o.ExpectedKeySha256 = keySha256.toStdString();
    // Without a key to hold the second session to, no thread is started: the object is down from
    // the beginning and each Add lands in FUndone.
    if (o.ExpectedKeySha256.empty()) {
        FDown = true;
        FDownReason = "the first session saw no host key";
        return;
    }
    FThread = std::thread([this, o] { Run(o); });
}

TSftpFlusher::~TSftpFlusher()
{
    std::map<QString, std::string> done;
    std::vector<QString> undone;
    Stop(done, undone);
}

void TSftpFlusher::Add(const QString& path)
{
    std::lock_guard lock(FLock);
    if (FDown || FStop) {
        FUndone.push_back(path);
        return;
    }
    // A path added a second time drops its earlier result, or Wait could return that one for the
    // new flush.
    FDone.erase(path);
    FQueue.push_back(path);
    FChanged.notify_all();
}

TSftpFlusher::TResult TSftpFlusher::Wait(const QString& path, std::string& error)
{
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] {
        return std::find(FQueue.begin(), FQueue.end(), path) == FQueue.end() &&
               std::find(FBusy.begin(), FBusy.end(), path) == FBusy.end();
    });
    const auto at = FDone.find(path);
    if (at == FDone.end()) return Undone;
    error = at->second;
    FDone.erase(at);
    return error.empty() ? Flushed : Failed;
}

void TSftpFlusher::Stop(std::map<QString, std::string>& done, std::vector<QString>& undone)
{
    {
        std::lock_guard lock(FLock);
        FStop = true;
        FChanged.notify_all();
    }
    // Joined without the lock, since Run needs it to store its last round. Not joinable when the
    // constructor started no thread or an earlier Stop has already joined it.
    if (FThread.joinable()) FThread.join();
    std::lock_guard lock(FLock);
    for (auto& [path, error] : FDone) done[path] = error;
    FDone.clear();
    undone.insert(undone.end(), FUndone.begin(), FUndone.end());
    undone.insert(undone.end(), FQueue.begin(), FQueue.end());
    FUndone.clear();
    FQueue.clear();
}

bool TSftpFlusher::Down() const
{
    std::lock_guard lock(FLock);
    return FDown;
}

std::string TSftpFlusher::DownReason() const
{
    std::lock_guard lock(FLock);
    return FDownReason;
}

void TSftpFlusher::Run(TSftpOptions options)
{
    TSftpClient client;
    auto goDown = [this](const std::string& reason) {
        // Caller holds the lock.
        FDown = true;
        FDownReason = reason;
        FUndone.insert(FUndone.end(), FQueue.begin(), FQueue.end());
        FQueue.clear();
        FChanged.notify_all();
    };
    try {
        client.Connect(options);
    } catch (const std::exception& e) {
        std::lock_guard lock(FLock);
        goDown(e.what());
        return;
    }
    std::unique_lock lock(FLock);
    while (true) {
        FChanged.wait(lock, [&] { return FStop || !FQueue.empty(); });
        if (FStop) break;
        // With 40 paths queued the first round takes 32 and the next one 8, plus whatever was
        // added in between.
        const size_t n = std::min(kPerRound, FQueue.size());
        FBusy.assign(FQueue.begin(), FQueue.begin() + std::ptrdiff_t(n));
        FQueue.erase(FQueue.begin(), FQueue.begin() + std::ptrdiff_t(n));
        const std::vector<QString> paths = FBusy;
        lock.unlock();
        std::vector<std::string> errors;
        bool told = false;
        std::string broken;
        try {
            errors = client.FlushFiles(paths);
            told = errors.size() == paths.size();
            // FlushFiles turns a broken stream into error texts instead of raising, so the session
            // itself is asked.
            if (!client.Connected()) broken = "the flushing session broke";
        } catch (const std::exception& e) {
            broken = e.what();
        }
        lock.lock();
        for (size_t i = 0; i < paths.size(); ++i) {
            // After a break only a flush the server confirmed counts; the
            // rest goes back to the uploading session.
            if (told && (broken.empty() || errors[i].empty()))
                FDone[paths[i]] = errors[i];
            else
                FUndone.push_back(paths[i]);
        }
        // Cleared under the same lock that stored the results: Wait sees a path either as busy or
        // with its outcome, not in a gap between.
        FBusy.clear();
        if (!broken.empty()) {
            goDown(broken);
            break;
        }
        FChanged.notify_all();
    }
    lock.unlock();
    client.Disconnect();
}
