#pragma once

// A loopback listener that never accepts nor answers: the kernel completes
// the connections, then nothing comes. Header only, for the cancel tests of
// any protocol.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TSilentListener {
public:
    TSilentListener()
    {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FFd < 0) return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FFd, 16) != 0 ||
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        FPort = ntohs(a.sin_port);
    }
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
