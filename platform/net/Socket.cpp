/*
 * Wraps a non-blocking TCP descriptor in blocking-style calls bounded by a deadline. Connect,
 * Listen and Accept create or hand out descriptors, and waiting goes through PollWith, which can
 * also listen to a second socket and give up when its owner says so. Send and Recv make one
 * attempt and return -1 when the kernel would block, so a caller pairs them with WaitWritable or
 * WaitReadable. FFd is the one piece of state: -1 means no socket, and Close resets it to that.
 */
#include "Socket.h"

#include "NetError.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

void IgnoreSigPipe()
{
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

namespace {

// Sets non-blocking and close-on-exec in the creating call itself, so a child process started by
// another thread cannot inherit the descriptor in between.
int NewSocket(int family)
{
    IgnoreSigPipe();
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) ThrowErrno("Cannot create socket", errno);
    return fd;
}

// Polls fd for events and, when given, the watch's socket for input.
// Returns the revents of fd, 0 on time-out, or -1 when the watch stopped.
int PollWith(int fd, short events, int ms, const TWatch* watch)
{
    pollfd p[2] = {{fd, events, 0}, {watch ? watch->Fd : -1, POLLIN, 0}};
    const int n = watch && watch->Fd >= 0 ? 2 : 1;
    for (;;) {
        const int rc = ::poll(p, nfds_t(n), ms);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) ThrowErrno("poll failed", errno);
        if (rc == 0) return 0;
        // Our own socket first: a connection made while the watched one got
        // news too still stands (an FTP server may send the whole file and its
        // final reply before we look); the news stays unread for its owner.
        if (p[0].revents) return p[0].revents;
        // Getting here with rc above 0 and no events on fd means the watched socket woke the poll,
        // so watch is not null.
        if (watch->OnReadable && watch->OnReadable()) return -1;
        // The watched socket stays readable until its owner reads it; keep
        // waiting on our own socket alone for this round.
        pollfd single{fd, events, 0};
        // Bounded to 200 ms so the watched socket is looked at again soon: ms 500 or -1 waits 200,
        // ms 50 waits 50. The 0 returned afterwards can therefore come before ms has run out, and
        // callers check their own deadline.
        const int r2 = ::poll(&single, 1, std::min(ms < 0 ? 200 : ms, 200));
        if (r2 < 0 && errno != EINTR) ThrowErrno("poll failed", errno);
        return r2 > 0 ? single.revents : 0;
    }
}

}  // namespace

TSocket& TSocket::operator=(TSocket&& o) noexcept
{
    if (this != &o) {
        Close();
        FFd = o.FFd;
        o.FFd = -1;
    }
    return *this;
}

bool TSocket::Connect(const std::vector<TAddress>& to, const TAddress* local, const TDeadline& deadline,
                      const TWatch* watch)
{
    // Reported when the list is empty and no connect was ever tried.
    int lastErr = EHOSTUNREACH;
    for (const TAddress& addr : to) {
        Close();
        FFd = NewSocket(addr.Family());
        if (local && local->Valid()) {
            const int one = 1;
            ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(FFd, local->Raw(), local->Length()) != 0) ThrowErrno("Cannot bind local address", errno);
        }
        int rc = ::connect(FFd, addr.Raw(), addr.Length());
        if (rc != 0 && errno != EINPROGRESS) {
            lastErr = errno;
            // The failed descriptor is closed at the top of the next round, or after the loop for
            // the last address.
            continue;
        }
        if (rc != 0) {
            for (;;) {
                if (deadline.Expired()) {
                    Close();
                    throw ENetError("Connect to " + addr.Ip() + " timed out: " + ErrorText(kErrTimedOut),
                                    kErrTimedOut);
                }
                const int ev = PollWith(FFd, POLLOUT, deadline.PollMs(watch ? 500 : INT_MAX), watch);
                if (ev < 0) {
                    Close();
                    return false;
                }
                // Any event ends the wait, since a refused connection wakes the poll too; SO_ERROR
                // then tells success from failure.
                if (ev) break;
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                lastErr = err;
                continue;
            }
        }
        const int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }
    Close();
    const int code = ErrorCodeFromErrno(lastErr);
    throw ENetError("Connect failed: " + ErrorText(code), code);
}

void TSocket::Listen(const TAddress& local, int portFrom, int portTo)
{
    Close();
    // A reversed range shrinks to its first port: 5000 and 0 tries 5000 only, while 0 and 0 makes
    // one pass with port 0, for which the kernel picks a free port.
    if (portTo < portFrom) portTo = portFrom;
    int lastErr = 0;
    for (int port = portFrom; port <= portTo; ++port) {
        FFd = NewSocket(local.Family());
        TAddress a = local;
        a.SetPort(port);
        if (::bind(FFd, a.Raw(), a.Length()) == 0 && ::listen(FFd, 4) == 0) return;
        // Saved before Close, which may overwrite errno.
        lastErr = errno;
        Close();
    }
    ThrowErrno("Cannot listen", lastErr);
}

TSocket TSocket::Accept(const TDeadline& deadline, TAddress& peer, bool& timedOut, const TWatch* watch, int sliceMs)
{
    timedOut = false;
    for (;;) {
        const int ev = PollWith(FFd, POLLIN, deadline.PollMs(sliceMs), watch);
        if (ev < 0) return TSocket();
        if (ev) {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            // Accepted sockets do not inherit the non-blocking flag on Linux, so it is given again
            // here.
            const int fd = ::accept4(FFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                peer = TAddress(reinterpret_cast<sockaddr*>(&ss), len);
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                return TSocket(fd);
            }
            // A pending connection can vanish between poll and accept; these codes mean keep
            // waiting.
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) ThrowErrno("Accept failed", errno);
        }
        // Checked after the attempt, so a connection already queued is still taken when the
        // deadline has just passed.
        if (deadline.Expired()) {
            timedOut = true;
            return TSocket();
        }
    }
}

TAddress TSocket::LocalAddress() const
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (FFd < 0 || ::getsockname(FFd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return TAddress();
    return TAddress(reinterpret_cast<sockaddr*>(&ss), len);
}

TAddress TSocket::PeerAddress() const
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (FFd < 0 || ::getpeername(FFd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return TAddress();
    return TAddress(reinterpret_cast<sockaddr*>(&ss), len);
}

bool TSocket::WaitReadable(int ms) const
{
    // Error and hang-up events count as ready too, so the next Recv reports them instead of the
    // wait running on.
    return PollWith(FFd, POLLIN, ms, nullptr) > 0;
}

bool TSocket::WaitWritable(int ms) const
{
    return PollWith(FFd, POLLOUT, ms, nullptr) > 0;
}

long TSocket::Send(const void* data, size_t size)
{
    for (;;) {
        const ssize_t n = ::send(FFd, data, size, MSG_NOSIGNAL);
        if (n >= 0) return long(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        ThrowErrno("Send failed", errno);
    }
}

long TSocket::Recv(void* buf, size_t size)
{
    for (;;) {
        const ssize_t n = ::recv(FFd, buf, size, 0);
        if (n >= 0) return long(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        ThrowErrno("Receive failed", errno);
    }
}

void TSocket::ShutdownWrite()
{
    if (FFd >= 0) ::shutdown(FFd, SHUT_WR);
}

void TSocket::ShutdownBoth()
{
    if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
}

void TSocket::CloseGraceful(const TDeadline& deadline)
{
    if (FFd < 0) return;
    ::shutdown(FFd, SHUT_WR);
    char buf[4096];
    try {
        for (;;) {
            if (!WaitReadable(deadline.PollMs())) break;
            const long n = Recv(buf, sizeof buf);
            if (n == 0) break;
            if (n < 0 && deadline.Expired()) break;
        }
    } catch (const ENetError&) {
    }
    // Reached after a caught ENetError as well, so the descriptor is released either way.
    Close();
}

void TSocket::Close()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

}  // namespace net
