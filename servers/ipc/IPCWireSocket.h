#pragma once

// The local socket of an IPC server: a socket file in the data folder, never
// in the temp folder nor the abstract namespace.

#include <QString>

#include <sys/types.h>

// folder + "/" + name + ".sock".
QString IPCSocketPath(const QString& folder, const QString& name);

// Makes a listening socket at path with the given mode from its first
// moment: bound in a private 0700 folder beside path, given its mode there,
// listening, then renamed onto path. A file already at path is replaced
// only when it is a socket nobody answers on (a test connect is refused);
// a live server or any other file fails the call. The caller holds the
// host's instance lock, so no second host of the folder races this. Returns
// the descriptor, or -1 with the reason in error.
int IPCListenSocket(const QString& path, mode_t mode, QString& error);

// Removes path when it is still the socket file of fd's inode (a later
// server's file stays).
void IPCRemoveSocketFile(const QString& path, dev_t dev, ino_t ino);

// Who is at the other end (SO_PEERCRED); false when the kernel does not say.
struct TIPCPeer {
    pid_t Pid = 0;
    uid_t Uid = 0;
    gid_t Gid = 0;
};
bool IPCPeerOf(int fd, TIPCPeer& peer);
// Our effective uid or root; with a shared group (sharedGroup >= 0) also a
// peer whose primary or supplementary groups (SO_PEERGROUPS) hold it.
bool IPCPeerAllowed(int fd, long sharedGroup, TIPCPeer& peer);
