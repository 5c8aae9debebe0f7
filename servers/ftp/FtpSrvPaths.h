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
