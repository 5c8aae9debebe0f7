/*
 * Sets up, vets and removes Unix domain sockets for a local server. A new socket is bound under a
 * temporary name inside a fresh folder, given its mode and put into the listening state, and only
 * then renamed to its public path, so clients never meet a half-prepared file. Each failure on the
 * way undoes the earlier steps and reports through the error text. For accepted connections, the
 * kernel's record of the peer's credentials decides who may talk to the server.
 */
#include "IPCWireSocket.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString Errno(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// The path must leave room for the terminating zero that the memset provides, hence ">=": with the
// 108-byte sun_path of Linux, 107 bytes is the longest path that fits.
bool FillAddress(const QByteArray& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

// Whether a server answers on the socket file at path.
bool Answers(const QByteArray& path)
{
    sockaddr_un addr;
    if (!FillAddress(path, addr)) return false;
    // Non-blocking: a server whose backlog is full says EAGAIN at once.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // errno is looked at only when connect failed, so a stale value from an earlier call cannot
    // count as an answer.
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 || errno == EAGAIN;
    ::close(fd);
    return up;
}

}  // namespace

QString IPCSocketPath(const QString& folder, const QString& name)
{
    QString f = folder;
    while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
    return f + QLatin1Char('/') + name + QStringLiteral(".sock");
}

int IPCListenSocket(const QString& path, mode_t mode, QString& error)
{
    const QByteArray target = QFile::encodeName(path);
    sockaddr_un addr;
    if (!FillAddress(target, addr)) {
        error = QStringLiteral("socket path too long for a local socket (%1 bytes, at most %2): %3")
                    .arg(target.size())
                    .arg(sizeof(addr.sun_path) - 1)
                    .arg(path);
        return -1;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link at path is refused as "not a socket" even
    // when it points to one.
    if (::lstat(target.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = QStringLiteral("%1 exists and is not a socket").arg(path);
            return -1;
        }
        if (Answers(target)) {
            error = QStringLiteral("another server listens on %1").arg(path);
            return -1;
        }
    }
    // The private folder: nobody else can reach the socket before it has its mode.
    QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.ipcXXXXXX";
    // mkdtemp fills in the X's inside dir itself, so temp must be built after this call. The
    // folder lies beside path to keep the later rename within one file system.
    if (!::mkdtemp(dir.data())) {
        error = QStringLiteral("cannot make a private folder beside %1: %2").arg(path, Errno(errno));
        return -1;
    }
    const QByteArray temp = dir + "/s";
    auto cleanup = [&](int fd) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.constData());
        ::rmdir(dir.constData());
    };
    sockaddr_un tempAddr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = QStringLiteral("socket: ") + Errno(errno);
        cleanup(-1);
        return -1;
    }
    if (!FillAddress(temp, tempAddr) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&tempAddr), sizeof(tempAddr)) != 0) {
        error = QStringLiteral("bind %1: %2").arg(QFile::decodeName(temp), Errno(errno));
        cleanup(fd);
        return -1;
    }
    // The umask can trim the mode at bind, so chmod sets it exactly. Listening starts before the
    // rename, so a client that finds the public name is not refused.
    if (::chmod(temp.constData(), mode) != 0 || ::listen(fd, 64) != 0) {
        error = QStringLiteral("listen on %1: %2").arg(path, Errno(errno));
        cleanup(fd);
        return -1;
    }
    // rename replaces a dead socket file in one step, and the bound socket stays attached to its
    // inode under the new name.
    if (::rename(temp.constData(), target.constData()) != 0) {
        error = QStringLiteral("rename onto %1: %2").arg(path, Errno(errno));
        cleanup(fd);
        return -1;
    }
    ::rmdir(dir.constData());
    return fd;
}

void IPCRemoveSocketFile(const QString& path, dev_t dev, ino_t ino)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(p.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev && st.st_ino == ino)
        ::unlink(p.constData());
}

bool IPCPeerOf(int fd, TIPCPeer& peer)
{
    ucred cred {};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return false;
    peer.Pid = cred.pid;
    peer.Uid = cred.uid;
    peer.Gid = cred.gid;
    return true;
}

// peer is filled in even when the answer is false, provided the kernel gave the credentials, so a
// caller can still report who was turned away.
bool IPCPeerAllowed(int fd, long sharedGroup, TIPCPeer& peer)
{
    if (!IPCPeerOf(fd, peer)) return false;
    if (peer.Uid == 0 || peer.Uid == ::geteuid()) return true;
    if (sharedGroup < 0) return false;
    const auto group = static_cast<gid_t>(sharedGroup);
    if (peer.Gid == group) return true;
    std::vector<gid_t> groups(64);
    socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    // On ERANGE the kernel has put the needed byte count into len. A peer with 100 groups needs
    // 400 bytes, so the second try offers 101 entries.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) != 0) {
        if (errno != ERANGE) return false;
        groups.resize(len / sizeof(gid_t) + 1);
        len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) != 0) return false;
    }
    groups.resize(len / sizeof(gid_t));
    for (gid_t g : groups)
        if (g == group) return true;
    return false;
}
