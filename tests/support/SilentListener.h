#pragma once

// A loopback listener that never accepts nor answers: the kernel completes
// the connections, then nothing comes. Header only, for the cancel tests of
// any protocol.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A listening socket on a free loopback port (fd -1 when none could be
// made; port 0 then).
inline int ListenOnLoopback(int& port)
{
    port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

class TSilentListener {
public:
    TSilentListener() { FFd = ListenOnLoopback(FPort); }
    ~TSilentListener()
    {
        if (FFd >= 0) ::close(FFd);
    }
    TSilentListener(const TSilentListener&) = delete;
    TSilentListener& operator=(const TSilentListener&) = delete;
    bool Listening() const { return FPort > 0; }
    int Port() const { return FPort; }

private:
    int FFd = -1;
    int FPort = 0;
};
