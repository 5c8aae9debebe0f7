#pragma once

#include "RtlTypes.h"

#include <QString>

class TMountCancel;
class TStringList;

// File and system helpers. Linux meanings: a "drive" of a network connection
// is a mount point folder; a hidden entry is one whose name begins with "."
// (there is no system attribute); shell folders are the XDG folders.

// File attribute bits of the enumerator's attribute set.
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faNormal = 0x80;
constexpr int faAnyFile = 0x1FF;

// Shell folder ids the program asks for.
constexpr int CSIDL_PERSONAL = 0x05;
constexpr int CSIDL_STARTUP = 0x07;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x10;
constexpr int CSIDL_APPDATA = 0x1A;
constexpr int CSIDL_LOCAL_APPDATA = 0x1C;
constexpr int CSIDL_INTERNET_CACHE = 0x20;
constexpr int CSIDL_COMMON_APPDATA = 0x23;
constexpr int CSIDL_WINDOWS = 0x24;
constexpr int CSIDL_SYSTEM = 0x25;
constexpr int CSIDL_PROGRAM_FILES = 0x26;
constexpr int CSIDL_PROFILE = 0x28;

// Refusals of DSiDeleteTree.
class EDSiDeleteTree : public Exception {
public:
    using Exception::Exception;
};

bool DSiCanWriteToFolder(const QString& folderName);

// The local folder a network connection is mounted on. A mount point is
// taken as given; a drive letter ("Z", "Z:") stands for the folder
// Drives/Z of the data folder, and no mount point at all for
// Drives/SERVER/SHARE there, so a connection needs no mount point of its
// own. Empty when neither can be made (no data folder, no resource).
QString NetworkMountPoint(const QString& networkResource, const QString& mountPoint);

// Mounts the network resource on the mount point (see NetworkMount.h); a mount
// point that already holds the same resource (any case) answers 0 at once, one
// that holds anything else is left alone and answers 85 (in use). Codes: 0
// success, else the error.
int DSiConnectToNetworkResourceEx(const QString& networkResource, const QString& mountPoint,
                                  const QString& userName, const QString& password,
                                  const TMountCancel* cancel = nullptr);
bool DSiConnectToNetworkResource(const QString& networkResource, const QString& mountPoint,
                                 const QString& userName, const QString& password);
// The mount point is the one of NetworkMountPoint: empty or a drive letter
// makes the folder (and its parents) below the data folder first.
// Unmounts a mount point (a drive letter names its folder), or every mount
// point of a resource; 2250 when nothing is mounted under that name. The profile flag has no Linux meaning.
int DSiDisconnectFromNetworkResourceEx(const QString& name, bool updateProfile = false);
bool DSiDisconnectFromNetworkResource(const QString& mountPoint, bool updateProfile = false);

// Deletes the files of the folder (not of its sub-folders) that match the mask
// (case-insensitive "*"/"?"; "*.*" matches every name). Hidden entries stay;
// a symbolic link is removed itself, never what it points to.
void DSiDeleteFiles(const QString& folder, const QString& fileMask);

// Deletes a folder tree, depth first, never descending into a symbolic link
// (a link is removed as an entry). Refuses, with EDSiDeleteTree, an empty or
// relative path, the root "/", a mount point (unless allowRoot), the system
// folders and everything inside /etc, /usr, /bin, /sbin, /lib*, /boot, /dev,
// /proc, /sys and /run, the home folders and the data folder itself.
void DSiDeleteTree(const QString& folder, bool removeSubdirsOnly, bool allowRoot = false);

void DSiEnumFilesToList(const QString& fileMask, int attr, TStringList* fileList, bool storeFullPath = false,
                        bool enumSubfolders = false, int maxEnumDepth = 0, bool ignoreDottedFolders = false);

// Size in bytes, -1 for a missing file or a folder.
qint64 DSiFileSize(const QString& fileName);
// Creates a new empty file (mode 0600) named PREFIX + random + ".tmp" in the
// folder (the private temp folder when empty) and returns its name; empty on failure.
QString DSiGetTempFileName(const QString& prefix, const QString& tempPath = QString());
// The private temp folder with a trailing "/".
QString DSiGetTempPath();
QString DSiGetSpecialFolder(int csidl);
// 0 "unknown": the Windows version ordinals mean nothing on Linux.
int DSiGetWindowsVersion();

// The engine's mask match (TMask: "*", "?", "[...]", letter case aside) of
// a whole name; "*.*" matches every name, a mask that cannot be built none.
bool MatchesFileMask(const QString& name, const QString& mask);
