#pragma once

// The power-loss file system of the tests (tests/peers/powerfs.py, FUSE):
// data and folder changes stay volatile until fsync/fdatasync (a file's data)
// or an fsync of the folder (its entries) makes them durable; a power cut
// freezes it (every request fails with EIO) and keeps only what was durable,
// which the next Mount serves. Close, flush and syncfs make nothing durable.
//
// One instance owns one mount below its work folder; the destructor
// unmounts and ends the file system's process by its pid, also when a test
// failed. Mount reports Unavailable() where FUSE cannot run (no /dev/fuse,
// no python3-fusepy): tests skip then.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>

#include <sys/types.h>

class TPowerFs {
public:
    // What a cut keeps of the folder changes that were not flushed: none,
    // all (as a journal that committed), or a random prefix of each
    // folder's changes (seeded). Unflushed data is always lost.
    enum class TCut { Drop, Keep, Random };

    explicit TPowerFs(const QString& workFolder);
    ~TPowerFs();
    TPowerFs(const TPowerFs&) = delete;
    TPowerFs& operator=(const TPowerFs&) = delete;

    // Mounts: empty the first time, after a cut with what the cut kept.
    // failFsync: names (fnmatch) whose first fsync after a write fails.
    bool Mount(QString& errorText, const QString& failFsync = QString());
    // True when the last Mount failed because FUSE cannot run here.
    bool Unavailable() const { return FUnavailable; }
    bool Unmount(QString& errorText);
    bool Remount(QString& errorText);
    bool Mounted() const { return FPid > 0; }
    // The mount point (no trailing "/").
    const QString& Root() const { return FRoot; }
    QString File(const QString& relative) const { return FRoot + QLatin1Char('/') + relative; }

    // The power cut, now.
    bool Cut(TCut mode, quint32 seed, QString& errorText);
    // The power cut when the changing request number `changes` arrives
    // (counted from the mount; Stats()["ops"] tells how many came so far).
    bool CutAfter(qint64 changes, TCut mode, quint32 seed, QString& errorText);
    // Whether a cut happened, waiting up to timeout.
    bool WaitFrozen(std::chrono::milliseconds timeout);
    bool FailFsync(const QString& pattern, QString& errorText);
    // Counters: ops (changing requests), fsync, fdatasync, fsyncdir,
    // fsync_failed, cuts, frozen. Empty when it cannot be asked.
    std::map<QString, qint64> Stats();

    // Why FUSE cannot run here, empty when it may.
    static QString WhyUnavailable();

private:
    QString Command(const QString& line, QString& errorText);
    void Kill();

    QString FWork, FRoot, FSocket, FState, FLog;
    pid_t FPid = 0;
    bool FUnavailable = false;
};

// Mounts fs for a test; false when the test cannot go on: skipped where
// FUSE cannot run here, failed otherwise.
bool MountForTest(TPowerFs& fs, const QString& failFsync = QString());

// Writes a file and makes it and its name durable (fsync of the file and of
// every folder made on the way).
bool WriteDurably(const QString& path, const QByteArray& data);
// Makes a folder (and the missing ones above it) durably.
bool MakeFolderDurably(const QString& folder);
// fsync of a file or folder.
bool SyncPath(const QString& path);
