#pragma once

#include <string>
#include <sys/types.h>

// The virtual tree of a connection: "/" is the home folder. Paths are bytes;
// a relative path is taken from the current folder. Every file is reached
// from the home folder's descriptor with openat2(RESOLVE_BENEATH), so
// neither ".." nor a symbolic link leads out of it.

// Joins arg to cwd and resolves "." and ".." by name: "/", "/a/b". False
// when the path climbs above the root or holds a NUL.
bool FtpSrvJoin(const std::string& cwd, const std::string& arg, std::string& out);
// The form below the home folder that openat2 takes: "." for the root.
std::string FtpSrvRelative(const std::string& virt);
// The last part of a virtual path ("" for the root) and its folder.
std::string FtpSrvBaseName(const std::string& virt);
std::string FtpSrvDirName(const std::string& virt);

// openat2 below the home folder; -1 with errno set (EXDEV: it would leave
// the home folder).
int FtpSrvOpenBeneath(int homeFd, const std::string& virt, int flags, mode_t mode = 0);
// The folder that holds the last part of virt (O_PATH), name set to that
// part; -1 for the root itself (EINVAL) and when the folder cannot be reached.
int FtpSrvOpenParent(int homeFd, const std::string& virt, std::string& name);
// Whether the text holds a shell wildcard (then it is a mask).
bool FtpSrvIsMask(const std::string& name);

// The folder checks of the commands, on a virtual path already joined to
// the current folder (FtpSrvJoin refuses what climbs out of the home
// folder, openat2 what a link would lead out of it, so a path that reaches
// a folder at all is inside the home folder: allowed and exists agree).
//
// Whether virt names a folder; otherwise the folder is its parent and the
// file part its last part (a name or a mask).
bool FtpSrvDirOrFile(int homeFd, const std::string& virt, std::string& folder, std::string& filePart);
// FtpSrvDirOrFile, then whether that folder exists below the home folder;
// when it does not, folder is the current folder cwd. Returns allowed.
bool FtpSrvDirAllowed(int homeFd, const std::string& cwd, const std::string& virt, bool& exists,
                      std::string& folder, std::string& filePart);
// The same on the path itself (no file part): the new current folder.
bool FtpSrvChangeDirAllowed(int homeFd, const std::string& cwd, const std::string& virt, bool& exists,
                            std::string& newFolder);
// Whether a folder may be made at virt (inside the home folder, the home
// folder itself included) and whether it exists already.
bool FtpSrvMakeDirAllowed(int homeFd, const std::string& virt, bool& exists);
