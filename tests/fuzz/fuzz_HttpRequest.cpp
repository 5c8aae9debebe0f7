// The HTTP status server's request reader: a client's bytes sent as they
// are to the real server (the HTTP library's parser, the limits in front of
// the handler, the handler's reading of path, query, form, Host, Origin and
// credentials, the page and the root folder's files) on loopback, each input
// from a loopback address of its own so that the failed logins of one input
// never delay the next. Nothing may crash, whatever comes back is an HTTP
// status line, the server ends every connection, and now and then a plain
// request shows that it still serves.

#include "DmHTTPSrv.h"
#include "GlobalProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TDmHTTPSrv* Server = nullptr;
quint32 NextSource = 0;

void Start()
{
    static int argc = 1;
    static char name[] = "fuzz_http_request";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir data;
    SetDataFolder(data.path());
    QDir().mkpath(data.path() + QStringLiteral("/www/sub"));
    for (const char* f : {"/www/a.html", "/www/sub/b.svg", "/www/c.txt"}) {
        QFile file(data.path() + QLatin1String(f));
        file.open(QIODevice::WriteOnly);
        file.write("<p>x</p>");
    }
    Server = new TDmHTTPSrv;
    Server->SetPort(0);
    Server->SetUsername(QStringLiteral("admin"));
    Server->SetEncUserPassword(QStringLiteral("pw"));
    Server->SetUseRootPath(true);
    if (!Server->InitServer() || !Server->OpenServer()) std::abort();
}

// libFuzzer's -timeout check is a SIGALRM every timeout/2 + 1 seconds: a
// wait it interrupts (EINTR) goes on, or it would pass for a hang.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        return ready == 1;
    }
}

// Sends the bytes from the source address, half-closes and reads what comes
// back until the server ends the connection (the first bytes in reply).
// False when the server keeps it open for a minute: a hang.
bool Exchange(quint32 source, const char* data, size_t size, QByteArray& reply)
{
    reply.clear();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(source);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Server->ListeningPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The server must end a finished request: its own time-out is 15 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        int error = errno;
        socklen_t length = sizeof error;
        if (error == EINTR && WaitFor(fd, POLLOUT, deadline)) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            ::close(fd);
            return true;
        }
    }
    size_t sent = 0;
    while (sent < size) {
        const ssize_t w = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        sent += size_t(w);
    }
    ::shutdown(fd, SHUT_WR);
    for (;;) {
        if (!WaitFor(fd, POLLIN, deadline)) {
            ::close(fd);
            return false;
        }
        char buf[16384];
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (reply.size() < 256) reply.append(buf, r);
    }
    ::close(fd);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Server) Start();
    // 127.1.0.1 onwards: a fresh address and user pair every time.
    const quint32 n = NextSource++ % (254u * 254u * 200u);
    const quint32 source = (127u << 24) | ((1 + n / (254 * 254)) << 16) | ((1 + n / 254 % 254) << 8) | (1 + n % 254);
    QByteArray reply;
    if (!Exchange(source, reinterpret_cast<const char*>(data), size, reply)) std::abort();
    if (!reply.isEmpty() && !reply.startsWith("HTTP/1.")) std::abort();
    // Whatever the inputs so far left behind (slots, waits, list entries),
    // a plain request from an address of its own is still served.
    if (n % 512 == 0) {
        static const char plain[] = "GET /a.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (!Exchange((127u << 24) | 2, plain, sizeof plain - 1, reply) || !reply.startsWith("HTTP/1.1 200 "))
            std::abort();
    }
    return 0;
}
