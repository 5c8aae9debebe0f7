#pragma once

#include <QString>

// One service instance per data folder: an exclusive flock on a lock file in
// that folder. The lock ends with the process, so a crashed instance never
// leaves a stale lock behind.
class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // True when the lock is ours. False with the reason in error: held by
    // another process (heldByOther set) or the file could not be opened.
    bool Acquire(const QString& lockFile, QString& error, bool* heldByOther = nullptr);
    void Release();
    bool Held() const { return FFd >= 0; }
    QString FileName() const { return FFileName; }

private:
    int FFd = -1;
    QString FFileName;
};
