#pragma once

#include "ProcessStop.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <mutex>

// Network folders mapped to local mount points by running the configured
// mount and unmount commands (argument lists, no shell). A network resource
// may be written "\\server\share" or "//server/share"; the commands get the
// "/" form. The password never goes on a command line (every user can read
// those).
//
// Placeholders in the commands: %RESOURCE%, %MOUNTPOINT%, %USER%, %OPTIONS%
// ("username=USER", or "guest" without a user) and %CREDENTIALS%: the path of
// a credentials file ("username=USER\npassword=PASSWORD\n", mode 0600, in a
// fresh 0700 folder below CredentialsFolder) that exists only while the
// command runs. A command that does not name %CREDENTIALS% gets the password
// in the environment variable PASSWD instead (mount.cifs reads it).
struct TMountCommands {
    QStringList Mount{QStringLiteral("mount"),
                      QStringLiteral("-t"),
                      QStringLiteral("cifs"),
                      QStringLiteral("%RESOURCE%"),
                      QStringLiteral("%MOUNTPOINT%"),
                      QStringLiteral("-o"),
                      QStringLiteral("credentials=%CREDENTIALS%")};
    QStringList Unmount{QStringLiteral("umount"), QStringLiteral("-l"), QStringLiteral("%MOUNTPOINT%")};
    int TimeoutMs = 60000;
    // The mount table that tells what is mounted where (tests use their own).
    QString MountTable = QStringLiteral("/proc/self/mountinfo");
    // Where the credentials file's private folder is made; empty: the
    // user's runtime folder, else the temporary folder.
    QString CredentialsFolder;
};

TMountCommands MountCommands();
void SetMountCommands(const TMountCommands& commands);

// Cuts the mount commands run under it short: Cancel (from any thread) ends
// a running command's whole process group (SIGTERM, then SIGKILL what is
// left after 2 s) and keeps later ones from starting; a deadline cuts each
// command's time-out to what is left of it.
class TMountCancel {
public:
    using TClock = std::chrono::steady_clock;

    TMountCancel() = default;
    TMountCancel(const TMountCancel&) = delete;
    TMountCancel& operator=(const TMountCancel&) = delete;

    void Cancel();
    // Lets commands run again (and drops the deadline).
    void Reset();
    bool Cancelled() const { return FStop.Stopped(); }
    void SetDeadline(TClock::time_point deadline);
    // Milliseconds a command may still run under this token, at most limitMs.
    int Remaining(int limitMs) const;
    // Readable once cancelled (the command's wait watches it); -1 without one.
    int WakeFd() const { return FStop.WakeFd(); }
    const TProcessStop& StopSignal() const { return FStop; }

private:
    TProcessStop FStop;
    mutable std::mutex FLock;
    TClock::time_point FDeadline = TClock::time_point::max();
};

// Result codes: 0 success, else the Windows-style codes callers already know
// where one fits, else the command's non-zero exit code.
constexpr int kMountErrFileNotFound = 2;       // the command could not be started
constexpr int kMountErrAccessDenied = 5;       // the credentials file could not be made
constexpr int kMountErrAlreadyAssigned = 85;   // another mount holds the mount point
constexpr int kMountErrInvalidParameter = 87;  // a field would change the command's options
constexpr int kMountErrTimeout = 121;          // the command did not finish in time
constexpr int kMountErrBadDevice = 1200;       // no mount point given
constexpr int kMountErrCancelled = 1223;       // cancelled (the host is stopping)
constexpr int kMountErrNotConnected = 2250;    // nothing mounted under that name

// "//server/share" form of a resource.
QString NormalizeNetworkResource(const QString& resource);
// The resource mounted on mountPoint, or empty when none is.
QString MountedResource(const QString& mountPoint);
// Every mount point of the resource (compared without regard to case).
QStringList MountPointsOf(const QString& resource);

// A command runs through the process runner (no shell, a process group of
// its own, its output on ours), so that a time-out or a cancel ends it with
// every process it started.
int MountNetworkResource(const QString& resource, const QString& mountPoint, const QString& user,
                         const QString& password, const TMountCancel* cancel = nullptr);
// Unmounts a mount point, or every mount point of a resource.
int UnmountNetworkResource(const QString& name, const TMountCancel* cancel = nullptr);
