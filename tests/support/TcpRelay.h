#pragma once

// A loopback relay in front of a real server: every connection made to
// Port() is carried on to the server's port, until DropAll() cuts the ones
// open at that moment (both ends see the connection end, as when a server
// or a router drops idle sessions), or DropAfter(n) cuts them all once n
// more bytes went to the server (a drop in the middle of a transfer).
// Later connections go through again.
// Header only, for the dropped-connection cases of any protocol.

#include "SilentListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class TTcpRelay {
public:
    explicit TTcpRelay(int upstreamPort) : FUpstream(upstreamPort)
    {
        int port = 0;
        FListen = ListenOnLoopback(port);
        if (FListen < 0 || ::pipe2(FWake, O_CLOEXEC) != 0) return;
        FPort = port;
        FThread = std::thread([this] { Run(); });
    }
    ~TTcpRelay()
    {
        if (FThread.joinable()) {
            FStop = true;
            Wake();
            FThread.join();
        }
        for (const TPair& p : FPairs) Close(p);
        for (int fd : {FListen, FWake[0], FWake[1]})
            if (fd >= 0) ::close(fd);
    }
    TTcpRelay(const TTcpRelay&) = delete;
    TTcpRelay& operator=(const TTcpRelay&) = delete;

    bool Listening() const { return FPort > 0; }
    int Port() const { return FPort; }
    // Connections carried so far.
    int Accepted() const { return FAccepted.load(); }
    // Cuts every connection open now; returns once they are closed.
    void DropAll()
    {
        if (!FThread.joinable()) return;
        std::unique_lock lock(FMutex);
        const int round = ++FDropAsked;
        Wake();
        FDropped.wait(lock, [&] { return FDropDone >= round; });
    }

    void DropAfter(long long bytes) { FDropAfter = bytes; }
    // A DropAfter still waiting for its bytes.
    bool DropPending() const { return FDropAfter.load() >= 0; }

private:
    struct TPair {
        int Client;
        int Server;
    };

    void Wake() const
    {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(FWake[1], &c, 1);
    }
    static void Close(const TPair& p)
    {
        ::shutdown(p.Client, SHUT_RDWR);
        ::shutdown(p.Server, SHUT_RDWR);
        ::close(p.Client);
        ::close(p.Server);
    }
    // Writes all of n bytes; false when the other end is gone.
    static bool WriteAll(int fd, const char* data, ssize_t n)
    {
        while (n > 0) {
            const ssize_t w = ::send(fd, data, size_t(n), MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            data += w;
            n -= w;
        }
        return true;
    }
    void Accept()
    {
        const int c = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(FUpstream));
        if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(c);
            if (s >= 0) ::close(s);
            return;
        }
        FPairs.push_back({c, s});
        ++FAccepted;
    }
    void Run()
    {
        std::vector<pollfd> fds;
        char buf[65536];
        while (!FStop) {
            {
                std::lock_guard lock(FMutex);
                if (FDropDone < FDropAsked) {
                    for (const TPair& p : FPairs) Close(p);
                    FPairs.clear();
                    FDropDone = FDropAsked;
                    FDropped.notify_all();
                }
            }
            fds.assign({{FWake[0], POLLIN, 0}, {FListen, POLLIN, 0}});
            for (const TPair& p : FPairs) {
                fds.push_back({p.Client, POLLIN, 0});
                fds.push_back({p.Server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
            if (fds[0].revents) {
                char drain[64];
                [[maybe_unused]] const ssize_t n = ::read(FWake[0], drain, sizeof drain);
            }
            std::vector<bool> ended(FPairs.size(), false);
            bool dropNow = false;
            for (size_t i = 0; i < FPairs.size() && !dropNow; ++i) {
                for (int side = 0; side < 2 && !dropNow; ++side) {
                    const pollfd& f = fds[2 + 2 * i + side];
                    if (!f.revents || ended[i]) continue;
                    ssize_t n = ::recv(f.fd, buf, sizeof buf, 0);
                    const long long left = FDropAfter.load();
                    if (side == 0 && n > 0 && left >= 0) {
                        if (n >= left) {
                            n = ssize_t(left);
                            dropNow = true;
                        } else {
                            FDropAfter = left - n;
                        }
                    }
                    const int to = side == 0 ? FPairs[i].Server : FPairs[i].Client;
                    if (n < 0 || (n == 0 && !dropNow) || !WriteAll(to, buf, n)) ended[i] = true;
                }
            }
            if (dropNow) {
                for (const TPair& p : FPairs) Close(p);
                FPairs.clear();
                FDropAfter = -1;
                continue;
            }
            for (size_t i = FPairs.size(); i-- > 0;)
                if (ended[i]) {
                    Close(FPairs[i]);
                    FPairs.erase(FPairs.begin() + long(i));
                }
            if (fds[1].revents) Accept();
        }
    }

    int FUpstream;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAccepted{0};
    std::atomic<long long> FDropAfter{-1};
    std::vector<TPair> FPairs;  // the relay thread's own
    std::mutex FMutex;
    std::condition_variable FDropped;
    int FDropAsked = 0;
    int FDropDone = 0;
    std::thread FThread;
};
