/*
 * Maps the paths a client names to descriptors below the home folder. FtpSrvJoin first turns the
 * current folder and an argument into a normalised virtual path by text alone; FtpSrvOpenBeneath
 * then has the kernel resolve that path from the home descriptor, links included. The folder
 * checks build on these two and report what exists at that moment, so a later open can still fail.
 */
#include "FtpSrvPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

bool FtpSrvJoin(const std::string& cwd, const std::string& arg, std::string& out)
{
    if (arg.find('\0') != std::string::npos) return false;
    const std::string whole = (!arg.empty() && arg[0] == '/') ? arg : cwd + "/" + arg;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= whole.size()) {
        const size_t j = whole.find('/', i);
        const std::string part = whole.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (part == "..") {
            // Climbing above the root is refused, not clamped: from "/a", "../.." removes "a" and
            // then finds nothing to remove. "../c" from "/a/b" gives "/a/c".
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (j == std::string::npos) break;
        i = j + 1;
    }
    out.clear();
    for (const auto& p : parts) out += "/" + p;
    if (out.empty()) out = "/";
    return true;
}

std::string FtpSrvRelative(const std::string& virt)
{
    // RESOLVE_BENEATH rejects absolute paths, so the leading slash has to go and the root becomes
    // ".".
    if (virt.empty() || virt == "/") return ".";
    return virt[0] == '/' ? virt.substr(1) : virt;
}

std::string FtpSrvBaseName(const std::string& virt)
{
    const size_t p = virt.rfind('/');
    return p == std::string::npos ? virt : virt.substr(p + 1);
}

std::string FtpSrvDirName(const std::string& virt)
{
    const size_t p = virt.rfind('/');
    if (p == std::string::npos || p == 0) return "/";
    return virt.substr(0, p);
}

int FtpSrvOpenBeneath(int homeFd, const std::string& virt, int flags, mode_t mode)
{
    open_how how{};
    how.flags = uint64_t(flags | O_CLOEXEC);
    // openat2 fails with EINVAL when a mode is given without a flag that creates a file.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string rel = FtpSrvRelative(virt);
    for (;;) {
        const long fd = ::syscall(SYS_openat2, homeFd, rel.c_str(), &how, sizeof how);
        // The kernel answers EAGAIN when a rename or mount elsewhere raced with the lookup; trying
        // again is the expected response.
        if (fd >= 0 || errno != EAGAIN) return int(fd);
    }
}

int FtpSrvOpenParent(int homeFd, const std::string& virt, std::string& name)
{
    name = FtpSrvBaseName(virt);
    if (name.empty()) {
        errno = EINVAL;
        return -1;
    }
    return FtpSrvOpenBeneath(homeFd, FtpSrvDirName(virt), O_PATH | O_DIRECTORY);
}

bool FtpSrvIsMask(const std::string& name)
{
    return name.find_first_of("*?[") != std::string::npos;
}

namespace {

bool FolderBeneath(int homeFd, const std::string& virt)
{
    // O_PATH is enough to prove that the folder exists and needs no read permission on it.
    const int fd = FtpSrvOpenBeneath(homeFd, virt, O_PATH | O_DIRECTORY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

bool FtpSrvDirOrFile(int homeFd, const std::string& virt, std::string& folder, std::string& filePart)
{
    if (FolderBeneath(homeFd, virt)) {
        folder = virt;
        filePart.clear();
        return true;
    }
    folder = FtpSrvDirName(virt);
    filePart = FtpSrvBaseName(virt);
    return false;
}

bool FtpSrvDirAllowed(int homeFd, const std::string& cwd, const std::string& virt, bool& exists,
                      std::string& folder, std::string& filePart)
{
    FtpSrvDirOrFile(homeFd, virt, folder, filePart);
    exists = FolderBeneath(homeFd, folder);
    if (!exists) folder = cwd;
    return exists;
}

bool FtpSrvChangeDirAllowed(int homeFd, const std::string& cwd, const std::string& virt, bool& exists,
                            std::string& newFolder)
{
    exists = FolderBeneath(homeFd, virt);
    newFolder = exists ? virt : cwd;
    return exists;
}

bool FtpSrvMakeDirAllowed(int homeFd, const std::string& virt, bool& exists)
{
    exists = FolderBeneath(homeFd, virt);
    // Reached from the home folder by name: inside it unless a level on the
    // way is a link that leads out, which the level-by-level make refuses.
    return true;
}
