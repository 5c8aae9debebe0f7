#pragma once

#include <QString>

#include <functional>
#include <mutex>

// The run lock of a data folder: only its holder starts rule cycles, so the
// desktop program and the service never run one rule at once. An open file
// description lock (F_OFD_SETLK) on data folder + base name + ".run.lock":
// it ends with the process, and another process can ask whether it is held
// without taking it.
class THostRunLock {
public:
    THostRunLock() = default;
    ~THostRunLock();
    THostRunLock(const THostRunLock&) = delete;
    THostRunLock& operator=(const THostRunLock&) = delete;

    static QString FileNameFor(const QString& dataFolder, const QString& baseName);
    void SetFileName(const QString& file);
    QString FileName() const;

    // Holds the lock: already held, or taken now. Safe from any thread.
    // False when another process holds it (heldByOther) or the file cannot
    // be used (error). A success counts as a granted start (see ReleaseIfIdle).
    bool TryHold(QString* error = nullptr, bool* heldByOther = nullptr);
    bool Held() const;
    // Whether another process holds the lock now, without taking it.
    bool HeldByOther() const;
    void Release();
    // Lets go of a held lock when busy() is false and nothing was granted
    // since the last call: a start granted just now may not have its thread
    // running yet, so it is given until the next call. True when released.
    bool ReleaseIfIdle(const std::function<bool()>& busy);

private:
    mutable std::mutex FLock;
    QString FFileName;
    int FFd = -1;
    bool FGranted = false;
};
