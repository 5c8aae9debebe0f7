#pragma once

#include <QString>
#include <QStringList>

// Network folders mapped to local mount points by running the configured
// mount and unmount commands (argument lists, no shell). A network resource
// may be written "\\server\share" or "//server/share"; the commands get the
// "/" form. The password travels in the environment variable PASSWD (which
// mount.cifs reads), never on a command line.
//
// Placeholders in the commands: %RESOURCE%, %MOUNTPOINT%, %USER% and %OPTIONS%
// ("username=USER", or "guest" without a user).
struct TMountCommands {
    QStringList Mount{QStringLiteral("mount"),      QStringLiteral("-t"),           QStringLiteral("cifs"),
                      QStringLiteral("%RESOURCE%"), QStringLiteral("%MOUNTPOINT%"), QStringLiteral("-o"),
                      QStringLiteral("%OPTIONS%")};
    QStringList Unmount{QStringLiteral("umount"), QStringLiteral("-l"), QStringLiteral("%MOUNTPOINT%")};
    int TimeoutMs = 60000;
    // The mount table that tells what is mounted where (tests use their own).
    QString MountTable = QStringLiteral("/proc/self/mountinfo");
};

TMountCommands MountCommands();
void SetMountCommands(const TMountCommands& commands);

// Result codes: 0 success, else the Windows-style codes callers already know
// where one fits, else the command's non-zero exit code.
constexpr int kMountErrFileNotFound = 2;       // the command could not be started
constexpr int kMountErrInvalidParameter = 87;  // a field would change the command's options
constexpr int kMountErrTimeout = 121;          // the command did not finish in time
constexpr int kMountErrBadDevice = 1200;       // no mount point given
constexpr int kMountErrNotConnected = 2250;    // nothing mounted under that name

// "//server/share" form of a resource.
QString NormalizeNetworkResource(const QString& resource);
// The resource mounted on mountPoint, or empty when none is.
QString MountedResource(const QString& mountPoint);
// Every mount point of the resource (compared without regard to case).
QStringList MountPointsOf(const QString& resource);

int MountNetworkResource(const QString& resource, const QString& mountPoint, const QString& user,
                         const QString& password);
// Unmounts a mount point, or every mount point of a resource.
int UnmountNetworkResource(const QString& name);
