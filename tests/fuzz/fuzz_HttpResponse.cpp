// HTTP client responses: a server on loopback answers every connection with
// the input's bytes (after the first, which picks the request: how the body
// is taken, redirects, credentials for an auth round, HEAD, HTTP/1.0).
// Whatever the server sends, a request ends with a response or EHttpError,
// never a crash or a hang; a kept body stays within its bound and header
// names are lower-case.

#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex gLock;
std::string gAnswer;
int gPort = 0;
std::atomic<int> gServing{0};  // connections still being served

// Reads the request head (bounded, with a deadline), then sends the answer.
void Serve(int fd)
{
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
    }
    std::string answer;
    {
        std::lock_guard<std::mutex> g(gLock);
        answer = gAnswer;
    }
    size_t at = 0;
    while (at < answer.size()) {
        const ssize_t n = ::send(fd, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes.
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0 || ::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    ::close(fd);
    --gServing;
}

void StartServer()
{
    const int srv = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (srv < 0 || ::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(srv, 64) != 0 ||
        ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    gPort = ntohs(a.sin_port);
    std::thread([srv] {
        while (true) {
            const int fd = ::accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++gServing;
            std::thread(Serve, fd).detach();
        }
    }).detach();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    HttpGlobalInit();
    StartServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    {
        std::lock_guard<std::mutex> g(gLock);
        gAnswer.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    {
        THttpSession session;
        THttpOptions o;
        o.SocketTimeoutMs = 3000;
        o.HttpVersion = (mode & 0x20) ? 0 : 1;
        if (mode & 0x04) {
            o.User = "user";
            o.Password = "secret";
            o.Digest = (mode & 0x40) != 0;
        }
        session.SetOptions(o);
        THttpRequest r;
        r.Url = "http://127.0.0.1:" + std::to_string(gPort) + "/path";
        r.Method = (mode & 0x10) ? "HEAD" : "GET";
        r.MaxRedirects = (mode & 0x08) ? 2 : 0;
        r.MaxBody = (mode & 0x80) ? 100 : 1 << 20;
        size_t streamed = 0;
        const bool stream = (mode & 0x03) == 1;
        if (stream)
            r.OnBody = [&](const char*, size_t n) {
                streamed += n;
                return true;
            };
        try {
            const THttpResponse resp = session.Perform(r);
            if (!stream && int64_t(resp.Body.size()) > r.MaxBody) std::abort();
            if (!stream && resp.Code >= 200 && resp.Code <= 299 && resp.Received != int64_t(resp.Body.size()))
                std::abort();
            for (const auto& h : resp.Headers)
                for (char c : h.first)
                    if (std::isupper(static_cast<unsigned char>(c))) std::abort();
            (void)resp.Header("location");
        } catch (const EHttpError&) {
        }
    }
    // Each input ends with its connections: nothing of it lives on into the next.
    for (int i = 0; gServing.load() > 0 && i < 5000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
