/*
 * Runs a small echo server on threads of its own and gives the tests blocking helpers to read and
 * write a socket. The constructor listens, stores the port and only then starts the accepting
 * thread, which gives a connection its own session thread. FStop is the shared signal to end: the
 * waits are short so that it is soon seen, and the accepting thread joins its sessions before the
 * destructor's join returns.
 */
#include "support_EchoTarget.h"

#include "Address.h"

#include <vector>

TEchoTarget::TEchoTarget(std::string greeting) : FGreeting(std::move(greeting))
{
    net::TAddress a;
    net::TAddress::FromIp("127.0.0.1", 0, a);
    FListener.Listen(a, 0, 0);
    FPort = FListener.LocalAddress().Port();
    FThread = std::thread([this] {
        std::vector<std::thread> sessions;
        while (!FStop) {
            net::TAddress peer;
            bool timedOut = false;
            net::TSocket c = FListener.Accept(net::TDeadline::After(200), peer, timedOut, nullptr, 100);
            if (!c.Valid()) continue;
            ++FAccepted;
            // The session swallows its exceptions, since one leaving a thread would end the whole
            // test program.
            sessions.emplace_back([this, s = std::move(c)]() mutable {
                try {
                    WriteAll(s, FGreeting);
                    char buf[4096];
                    while (!FStop) {
                        if (!s.WaitReadable(100)) continue;
                        const long n = s.Recv(buf, sizeof buf);
                        if (n == 0) break;
                        if (n > 0) WriteAll(s, std::string(buf, size_t(n)));
                    }
                } catch (...) {
                }
            });
        }
        for (auto& t : sessions) t.join();
    });
}

TEchoTarget::~TEchoTarget()
{
    FStop = true;
    FThread.join();
}

std::string ReadSome(net::TSocket& s, size_t n, int ms)
{
    const net::TDeadline d = net::TDeadline::After(ms);
    std::string out;
    char buf[4096];
    while (out.size() < n && !d.Expired()) {
        if (!s.WaitReadable(d.PollMs())) break;
        // Takes no more than is still wanted, so later bytes stay in the socket for the next call.
        const long got = s.Recv(buf, std::min(sizeof buf, n - out.size()));
        if (got == 0) break;
        if (got > 0) out.append(buf, size_t(got));
    }
    return out;
}

void WriteAll(net::TSocket& s, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const long n = s.Send(data.data() + done, data.size() - done);
        if (n > 0) done += size_t(n);
        else s.WaitWritable(1000);
    }
}
