#pragma once

#include "Address.h"
#include "Deadline.h"

#include <cstddef>
#include <functional>
#include <string>

namespace net {

// A second socket to watch while waiting on one: when Fd becomes readable,
// OnReadable runs; returning true ends the wait early.
struct TWatch {
    int Fd = -1;
    std::function<bool()> OnReadable;
};

// A non-blocking TCP socket used in a blocking style: every wait is a poll()
// with a deadline. Sends never raise SIGPIPE.
class TSocket {
public:
    TSocket() = default;
    explicit TSocket(int fd) : FFd(fd) {}
    ~TSocket() { Close(); }
    TSocket(TSocket&& o) noexcept : FFd(o.FFd) { o.FFd = -1; }
    TSocket& operator=(TSocket&& o) noexcept;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // Tries each address in turn until one connects. A local address binds
    // first (port 0: any). Returns false when the watch asked to stop.
    // Failures raise ENetError with the last address's code.
    bool Connect(const std::vector<TAddress>& to, const TAddress* local, const TDeadline& deadline,
                 const TWatch* watch = nullptr);
    // Listens on the local address, on the first free port of the range
    // (both 0: any port).
    void Listen(const TAddress& local, int portFrom, int portTo);
    // Waits for one incoming connection; an empty socket when the deadline
    // passed or the watch asked to stop (timedOut tells which).
    TSocket Accept(const TDeadline& deadline, TAddress& peer, bool& timedOut, const TWatch* watch = nullptr,
                   int sliceMs = 500);

    bool Valid() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    TAddress LocalAddress() const;
    TAddress PeerAddress() const;

    // poll() for readability or writability; false on time-out. -1: no limit.
    bool WaitReadable(int ms) const;
    bool WaitWritable(int ms) const;

    // One send or receive that does not wait: bytes moved, 0 on EOF (Recv),
    // -1 when it would block; errors raise ENetError.
    long Send(const void* data, size_t size);
    long Recv(void* buf, size_t size);

    void ShutdownWrite();
    // Ends both directions without closing the descriptor: a wait on it in
    // another thread wakes up, nothing is freed under it.
    void ShutdownBoth();
    // Half-closes, then reads to the peer's end (or the deadline) so the last
    // bytes are not lost to a reset, then closes.
    void CloseGraceful(const TDeadline& deadline);
    void Close();

private:
    int FFd = -1;
};

// Ignores SIGPIPE for the whole process (TLS writes go through write(),
// where MSG_NOSIGNAL cannot be given). Called by every socket creation.
void IgnoreSigPipe();

}  // namespace net
