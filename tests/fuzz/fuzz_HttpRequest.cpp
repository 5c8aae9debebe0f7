// The HTTP status server's request reader: a client's bytes sent as they
// are to the real server (the HTTP library's parser, the limits in front of
// the handler, the handler's reading of path, query, form, Host, Origin and
// credentials, the page and the root folder's files) on loopback, each input
// from a loopback address of its own so that the login throttle never waits.
// Nothing may crash, and whatever comes back is an HTTP status line.

#include "DmHTTPSrv.h"
#include "GlobalProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Server) Start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // 127.1.0.1 onwards: a fresh address and user pair every time.
    const quint32 n = NextSource++ % (254u * 254u * 200u);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | ((1 + n / (254 * 254)) << 16) | ((1 + n / 254 % 254) << 8) | (1 + n % 254));
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Server->ListeningPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return 0;
    }
    size_t sent = 0;
    while (sent < size) {
        const ssize_t w = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += size_t(w);
    }
    ::shutdown(fd, SHUT_WR);
    QByteArray reply;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The server must end a finished request: its own time-out is 15 s.
        if (::poll(&p, 1, 60000) != 1) std::abort();
        char buf[16384];
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        if (reply.size() < 256) reply.append(buf, r);
    }
    ::close(fd);
    if (!reply.isEmpty() && !reply.startsWith("HTTP/1.")) std::abort();
    return 0;
}
