#include "Ping.h"

#include "UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<quint16> gSequence{1};

quint16 Checksum(const unsigned char* data, size_t len)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += quint32(data[i] << 8 | data[i + 1]);
    if (len & 1) sum += quint32(data[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

QString ErrnoText(int e)
{
    return QString::fromLocal8Bit(strerror(e));
}

}  // namespace

TPingResult IcmpEcho(in_addr address, int timeoutMs, int payloadBytes, const TProcessStop* stop)
{
    TPingResult result;
    payloadBytes = std::clamp(payloadBytes, 0, 1024);
    // A datagram socket: the kernel sets the identifier (its port) and
    // delivers only replies to it. A raw socket sees every ICMP packet.
    bool raw = false;
    TUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (fd.Get() < 0) {
        const int dgramError = errno;
        fd.Reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
        if (fd.Get() < 0) {
            const int e = errno;
            result.Status = (e == EPERM || e == EACCES) && (dgramError == EPERM || dgramError == EACCES)
                                ? TPingStatus::NotPermitted
                                : TPingStatus::Failed;
            result.Text = QStringLiteral("ICMP sockets are not permitted: ") + ErrnoText(e);
            return result;
        }
        raw = true;
    }
    quint16 ident = quint16(::getpid() ^ reinterpret_cast<quintptr>(&result));
    if (!raw) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &len) == 0) ident = ntohs(local.sin_port);
    }
    const quint16 seq = gSequence.fetch_add(1);
    std::vector<unsigned char> packet(sizeof(icmphdr) + size_t(payloadBytes));
    auto* h = reinterpret_cast<icmphdr*>(packet.data());
    h->type = ICMP_ECHO;
    h->code = 0;
    h->un.echo.id = htons(ident);
    h->un.echo.sequence = htons(seq);
    for (int i = 0; i < payloadBytes; ++i) packet[sizeof(icmphdr) + size_t(i)] = static_cast<unsigned char>('a' + i % 23);
    h->checksum = 0;
    h->checksum = htons(Checksum(packet.data(), packet.size()));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    const auto start = std::chrono::steady_clock::now();
    if (::sendto(fd.Get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        const int e = errno;
        result.Status = (e == EHOSTUNREACH || e == ENETUNREACH) ? TPingStatus::TimedOut : TPingStatus::Failed;
        result.Text = ErrnoText(e);
        return result;
    }
    const auto deadline = start + std::chrono::milliseconds(std::max(timeoutMs, 0));
    unsigned char buf[2048];
    for (;;) {
        if (stop && stop->Stopped()) {
            result.Status = TPingStatus::Stopped;
            return result;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.Status = TPingStatus::TimedOut;
            return result;
        }
        pollfd p[2] = {{fd.Get(), POLLIN, 0}, {stop ? stop->WakeFd() : -1, POLLIN, 0}};
        const int waitMs = (stop && stop->WakeFd() < 0) ? int(std::min<long long>(left, 50)) : int(left);
        const int n = ::poll(p, 2, waitMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.Text = ErrnoText(errno);
            return result;
        }
        if (!(p[0].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got =
            ::recvfrom(fd.Get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) continue;
        const unsigned char* icmp = buf;
        size_t icmpLen = size_t(got);
        if (raw) {
            // A raw socket hands over the IP header too.
            if (icmpLen < sizeof(iphdr)) continue;
            const size_t ihl = size_t(buf[0] & 0x0F) * 4;
            if (ihl < sizeof(iphdr) || icmpLen < ihl) continue;
            icmp += ihl;
            icmpLen -= ihl;
        }
        if (icmpLen < sizeof(icmphdr) || from.sin_addr.s_addr != address.s_addr) continue;
        const auto* r = reinterpret_cast<const icmphdr*>(icmp);
        if (r->type != ICMP_ECHOREPLY || ntohs(r->un.echo.sequence) != seq) continue;
        if (raw && ntohs(r->un.echo.id) != ident) continue;
        result.Status = TPingStatus::Ok;
        result.RoundTripMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
        return result;
    }
}
