#pragma once

// TDmNetworkDrive: the program-wide list of network folders kept mounted.
// One worker thread makes a connecting run at start and then every
// TimerValue minutes (0: only at start); each run mounts every listed folder
// that is not mounted on its mount point (a mount that vanished comes back).
//
// Entry (one comma text): network folder ("\\server\share" or
// "//server/share"), user name, scrambled password, mount point. On Linux
// the fourth field, a drive letter elsewhere, is the local mount point.
//
// The start-up run's forced disconnect only unmounts mount points that this
// host mounted itself (kept in the mount record file), never another
// program's mounts of the same folder. A mount point that holds something
// else (a local disk, another program's share) is reported busy and left as
// it is; only a mount this host recorded there is replaced.

#include "NetworkMount.h"
#include "Persistent.h"
#include "StringList.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TJvCustomAppStorage;
class TThreadStringList;

struct TNetworkDriveEntry {
    QString Folder;
    QString User;
    QString Password;  // scrambled
    QString MountPoint;
    bool FourFields = false;
};

TNetworkDriveEntry SplitNetworkDriveEntry(const QString& commaText);
// An entry from trimmed plain fields; empty with ok false when the password
// cannot be scrambled.
QString MakeNetworkDriveEntry(const QString& folder, const QString& user, const QString& plainPassword,
                              const QString& mountPoint, bool* ok = nullptr);
// What a list shows of an entry: folder, user and mount point, never the password.
QString NetworkDriveDisplayText(const QString& commaText);

class TDmNetworkDrive : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(TStringList* Drives READ Drives)
    Q_PROPERTY(int TimerValue READ TimerValue WRITE SetTimerValue)
    Q_PROPERTY(bool DisconnnectAtStartup READ DisconnnectAtStartup WRITE SetDisconnnectAtStartup)
public:
    using TLineSink = std::function<void(const QString& line)>;

    Q_INVOKABLE explicit TDmNetworkDrive(QObject* parent = nullptr);
    ~TDmNetworkDrive() override;

    // Touched on the main thread only; the worker uses its own copy.
    TStringList* Drives() { return &FDrives; }
    int TimerValue() const { return FTimerValue; }
    void SetTimerValue(int value) { FTimerValue = value; }
    bool DisconnnectAtStartup() const { return FDisconnectAtStartup; }
    void SetDisconnnectAtStartup(bool value) { FDisconnectAtStartup = value; }

    // Stops, takes a copy of Drives and, when it is not empty, starts the worker.
    void StartAll();
    // Stops the worker and waits for it; a mount command under way is
    // cancelled (its process group killed), not waited for.
    void StopAll();
    // Unmounts every mount point this host mounted (the mount record), and
    // nothing else; call after StopAll. Failures go to the program log. The
    // commands run under cancel when given (the stop's deadline and its
    // "stop now").
    void UnmountOwn(const TMountCancel* cancel = nullptr);
    bool Running() const;
    // Runs made since creation (tests wait on it).
    int RunCount() const;

    // Program-log lines (from the worker thread).
    void SetProgramLog(TLineSink sink);
    // File of the mount points this host mounted; empty: remembered in memory only.
    void SetMountRecordFile(const QString& fileName);
    // Length of one TimerValue minute (tests shorten it).
    void SetMinuteLength(std::chrono::milliseconds length) { FMinute = length; }

private:
    // One line of the mount record; Resource is empty in records written
    // before the resource was kept.
    struct TOwnMount {
        QString MountPoint;
        QString Resource;
    };

    void Execute(bool disconnect, std::chrono::milliseconds interval);
    void ConnectingRun(bool disconnect);
    void Log(const QString& line);
    QList<TOwnMount> Recorded();
    QStringList RecordedMountPoints();
    // Whether this host recorded that it mounted resource on mountPoint.
    bool RecordedAs(const QString& mountPoint, const QString& resource);
    void Record(const QString& mountPoint, const QString& resource, bool add);

    TStringList FDrives;
    int FTimerValue = 0;
    bool FDisconnectAtStartup = false;
    bool FOnceAtStartup = false;
    std::unique_ptr<TThreadStringList> FNetworkDrives;
    std::chrono::milliseconds FMinute{60000};

    mutable std::mutex FLock;
    std::condition_variable FWake;
    bool FTerminate = false;
    int FRuns = 0;
    std::thread FWorker;
    TMountCancel FCancel;  // the worker's mount commands
    TLineSink FLog;
    QString FRecordFile;
    QList<TOwnMount> FRecordMemory;
};

// Create true makes the program-wide instance unless it exists, false frees
// it; whether that state now holds. No exception leaves them.
bool CreateDmNetworkDrive(bool create);
// Reads the instance from "Quillorex\DmNetworkDrive" of store; false without one.
bool ReadDmNetworkDrive(TJvCustomAppStorage& store);
TDmNetworkDrive* DmNetworkDrive();
