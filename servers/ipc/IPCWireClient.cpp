/*
 * Carries out one blocking request and reply at a time over a Unix stream socket, without Qt's
 * event loop. ConnectClient() leaves an open descriptor in FFd, and ExecuteRequest() sends the
 * encoded frame, reads the 4-byte length and then exactly that many payload bytes. One deadline
 * spans the whole exchange, and WaitReady() measures each wait against it. A failure is recorded
 * through Fail(), and one in the middle of an exchange also closes the descriptor, so the caller
 * must connect again.
 */
#include "IPCWireClient.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Waits until fd is ready for events or the deadline passes.
bool WaitReady(int fd, short events, const QDeadlineTimer& deadline)
{
    // A finite wait is cut into polls of at most 1000 ms, with the time left worked out afresh
    // each turn: 2500 ms left gives 1000, 1000 and about 500. An interrupted poll just goes round
    // again.
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left == 0) return false;
        pollfd p {fd, events, 0};
        const int n = ::poll(&p, 1, left < 0 ? -1 : static_cast<int>(qMin<qint64>(left, 1000)));
        // A hang-up or socket error also counts as ready; the send or recv that follows reports
        // it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

TIPCClient::~TIPCClient()
{
    DisconnectClient();
}

void TIPCClient::Fail(int error, const QString& text)
{
    FLastError = error;
    FErrorDesc = text;
}

bool TIPCClient::ConnectClient(int timeoutMs)
{
    DisconnectClient();
    FLastError = 0;
    FErrorDesc.clear();
    const QByteArray path = QFile::encodeName(FPath);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.isEmpty()) {
        Fail(ENOENT, QStringLiteral("no server name"));
        return false;
    }
    // Equality is refused too, because the zero byte that ends the path, already there from the
    // cleared addr, needs room.
    if (static_cast<size_t>(path.size()) >= sizeof(addr.sun_path)) {
        Fail(ENAMETOOLONG, QStringLiteral("socket path too long: ") + FPath);
        return false;
    }
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    QDeadlineTimer deadline(timeoutMs);
    // Each attempt uses a new socket, as one whose connect() failed can't be relied on for
    // another. The deadline is tested after the attempt, so even a time-out of 0 tries once.
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            Fail(errno, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            FFd = fd;
            return true;
        }
        // Saved first, since close() may change errno.
        const int e = errno;
        ::close(fd);
        Fail(e, QStringLiteral("connect %1: %2").arg(FPath, QString::fromLocal8Bit(std::strerror(e))));
        if (deadline.hasExpired() || (e != ENOENT && e != ECONNREFUSED && e != EAGAIN && e != EINTR)) return false;
        // Pauses 50 ms, or what is left if that is less: with 20 ms to go it sleeps 20.
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(50, qMax<qint64>(1, deadline.remainingTime()))));
    }
}

void TIPCClient::DisconnectClient()
{
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

bool TIPCClient::ExecuteRequest(const TIPCMessage& request, TIPCMessage& reply, int timeoutMs)
{
    FAnswerValid = false;
    // Clears reply before request is encoded, so the two must be different objects.
    reply.Clear();
    if (FFd < 0) {
        Fail(ENOTCONN, QStringLiteral("not connected"));
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    auto broken = [&](int e, const QString& what) {
        Fail(e, what);
        DisconnectClient();
        return false;
    };
    const QByteArray frame = request.Encode();
    qsizetype sent = 0;
    while (sent < frame.size()) {
        if (!WaitReady(FFd, POLLOUT, deadline)) return broken(ETIMEDOUT, QStringLiteral("request not sent in time"));
        // MSG_DONTWAIT keeps the call from blocking past the deadline on this blocking socket;
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end the
        // process.
        const ssize_t n = ::send(FFd, frame.constData() + sent, static_cast<size_t>(frame.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return broken(errno, QStringLiteral("send: ") + QString::fromLocal8Bit(std::strerror(errno)));
        }
        sent += n;
    }
    QByteArray data;
    auto readExactly = [&](qsizetype want) -> bool {
        // The one buffer serves both header and payload, so the length must be taken out before
        // the second call overwrites it.
        data.resize(want);
        qsizetype got = 0;
        while (got < want) {
            if (!WaitReady(FFd, POLLIN, deadline)) {
                Fail(ETIMEDOUT, QStringLiteral("no whole reply in time"));
                return false;
            }
            const ssize_t n = ::recv(FFd, data.data() + got, static_cast<size_t>(want - got), MSG_DONTWAIT);
            if (n == 0) {
                Fail(ECONNRESET, QStringLiteral("connection closed by the server"));
                return false;
            }
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                Fail(errno, QStringLiteral("recv: ") + QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            got += n;
        }
        return true;
    };
    if (!readExactly(4)) {
        DisconnectClient();
        return false;
    }
    const quint32 length = IPCFrameLength(data.constData());
    // Tested before the buffer is resized to this length, which bounds the allocation.
    if (length > KIPCMaxReplyFrame) return broken(EMSGSIZE, QStringLiteral("reply frame too large"));
    if (!readExactly(static_cast<qsizetype>(length))) {
        DisconnectClient();
        return false;
    }
    QString why;
    if (!reply.DecodePayload(data, &why)) return broken(EPROTO, QStringLiteral("malformed reply: ") + why);
    FAnswerValid = true;
    FLastError = 0;
    FErrorDesc.clear();
    return true;
}
