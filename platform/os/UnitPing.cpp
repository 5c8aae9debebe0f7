/*
 * Sends one ICMP echo request and waits for its reply, an ICMP error about it, a stop request or
 * the deadline. PingHost resolves the name and hands the address to SendIcmpEcho, which uses a
 * datagram or a raw socket. What comes back goes through ParseIcmpPacket, or on datagram sockets
 * also through ReadQueuedError, and counts only when it matches the TEchoRequestId of the request
 * sent. Outcomes become status numbers that IcmpStatusName can name. The last status is kept per
 * thread, so it must be asked for on the thread that pinged.
 */
#include "UnitPing.h"

#include "NetError.h"
#include "UniqueFd.h"

#include <QHash>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

thread_local int tLastPingStatus = kPingStatusOk;

constexpr int kIcmpEchoRequest = 8, kIcmpEchoReply = 0;
constexpr int kIcmp6EchoRequest = 128, kIcmp6EchoReply = 129;
constexpr size_t kEchoHeader = 8;

// Passes the status through, so that storing it for LastPingStatus and handing it to the caller is
// one expression.
int Keep(int status)
{
    tLastPingStatus = status;
    return status;
}

quint16 Get16(const unsigned char* p)
{
    return quint16(p[0] << 8 | p[1]);
}

// The Internet checksum: the one's complement of the one's complement sum of big-endian 16-bit
// words. The checksum field itself must be zero while summing. For the bytes 08 00 00 00 00 00 00
// 01 the sum is 0x0801 and the result 0xF7FE.
quint16 Checksum(const unsigned char* data, size_t len)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += quint32(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (len & 1) sum += quint32(data[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

// The target's address bytes (4 or 16).
const unsigned char* AddressBytes(const net::TAddress& a, size_t& len)
{
    // The result points into the data behind a.Raw(), nothing is copied. Whatever is not IPv6 is
    // read as IPv4, so the family has to be settled before.
    if (a.IsV6()) {
        len = 16;
        return reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(a.Raw())->sin6_addr);
    }
    len = 4;
    return reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(a.Raw())->sin_addr);
}

// Reads 16 bytes for an IPv6 address and 4 for IPv4; the caller must have checked that many are
// there.
bool SameAddress(const net::TAddress& a, const unsigned char* bytes)
{
    size_t len = 0;
    const unsigned char* own = AddressBytes(a, len);
    return std::memcmp(own, bytes, len) == 0;
}

// An IPv4-mapped IPv6 address is pinged over IPv4.
net::TAddress Unmapped(const net::TAddress& a)
{
    if (!a.IsV6()) return a;
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(a.Raw());
    if (!IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) return a;
    net::TAddress v4;
    net::TAddress::FromIp(a.Ip(), 0, v4);
    return v4;
}

// Our echo header, as sent or as returned inside an error.
bool EchoMatches(const unsigned char* p, int type, const TEchoRequestId& request)
{
    // Reads up to p[7], so callers first make sure of kEchoHeader bytes. The identifier at offset
    // 4 is compared for raw sockets only: on a datagram socket the kernel puts in its own, and
    // what we wrote there does not come back.
    if (p[0] != type || p[1] != 0) return false;
    if (Get16(p + 6) != request.Sequence) return false;
    return !request.Raw || Get16(p + 4) == request.Ident;
}

quint16 NextIdent()
{
    // The step is odd, so the low 16 bits run through all 65536 values before one repeats. The
    // random start and the process id make it unlikely that two processes pinging at once share an
    // identifier.
    static std::atomic<quint32> next{std::random_device{}()};
    return quint16(next.fetch_add(0x9E37) ^ quint32(::getpid()));
}

quint16 NextSequence()
{
    // Shared by all threads, so pings running side by side get different numbers; the cast makes
    // 65535 wrap to 0.
    static std::atomic<quint32> next{std::random_device{}()};
    return quint16(next.fetch_add(1));
}

// A send or local error that says where the packet could not go.
int SendErrorStatus(int e)
{
    // 0 means the error says nothing about the way to the target; SendIcmpEcho then reports a
    // general failure. Refusals such as EPERM on sending count as an unreachable host.
    switch (e) {
    case ENETUNREACH: return NormalizeIcmpStatus(11002);
    case EHOSTUNREACH:
    case EACCES:
    case EPERM: return NormalizeIcmpStatus(11003);
    case EMSGSIZE: return 11009;
    default: return 0;
    }
}

}  // namespace

int NormalizeIcmpStatus(int ipStatus)
{
    // 11001 to 11004 are also the numbers of name lookup errors, so the ICMP meanings are moved up
    // by kPingStatusBase. A plain 11003 is named WSANO_RECOVERY, the moved one
    // IP_DEST_HOST_UNREACHABLE; 11010 stays as it is.
    return ipStatus >= 11001 && ipStatus <= 11004 ? ipStatus + kPingStatusBase : ipStatus;
}

QString IcmpStatusName(int status)
{
    // Built once, on the first call. The plain and the moved 11001 to 11004 are separate entries,
    // so an ICMP status must be normalized before it is looked up here.
    static const QHash<int, QString> names = {
        {0, QStringLiteral("OK")},
        {10004, QStringLiteral("WSAEINTR")},
        {10014, QStringLiteral("WSAEFAULT")},
        {10036, QStringLiteral("WSAEINPROGRESS")},
        {10050, QStringLiteral("WSAENETDOWN")},
        {10093, QStringLiteral("WSANOTINITIALISED")},
        {11001, QStringLiteral("WSAHOST_NOT_FOUND")},
        {11002, QStringLiteral("WSATRY_AGAIN")},
        {11003, QStringLiteral("WSANO_RECOVERY")},
        {11004, QStringLiteral("WSANO_DATA")},
        {11005, QStringLiteral("IP_DEST_PORT_UNREACHABLE")},
        {11006, QStringLiteral("IP_NO_RESOURCES")},
        {11007, QStringLiteral("IP_BAD_OPTION")},
        {11008, QStringLiteral("IP_HW_ERROR")},
        {11009, QStringLiteral("IP_PACKET_TOO_BIG")},
        {11010, QStringLiteral("IP_REQ_TIMED_OUT")},
        {11011, QStringLiteral("IP_BAD_REQ")},
        {11012, QStringLiteral("IP_BAD_ROUTE")},
        {11013, QStringLiteral("IP_TTL_EXPIRED_TRANSIT")},
        {11014, QStringLiteral("IP_TTL_EXPIRED_REASSEM")},
        {11015, QStringLiteral("IP_PARAM_PROBLEM")},
        {11016, QStringLiteral("IP_SOURCE_QUENCH")},
        {11017, QStringLiteral("IP_OPTION_TOO_BIG")},
        {11018, QStringLiteral("IP_BAD_DESTINATION")},
        {11050, QStringLiteral("IP_GENERAL_FAILURE")},
        {0x20000001, QStringLiteral("GENERAL_ERROR")},
        {0x20000002, QStringLiteral("LOAD_LIBRARY_FAILED")},
        {0x20000003, QStringLiteral("ICMP_INVALID_HANDLE")},
        {0x20000004, QStringLiteral("WSASTARTUP_FAILED")},
        {kPingStatusNotPermitted, QStringLiteral("ICMP_NOT_PERMITTED")},
        {kPingStatusBase + 11001, QStringLiteral("IP_BUF_TOO_SMALL")},
        {kPingStatusBase + 11002, QStringLiteral("IP_DEST_NET_UNREACHABLE")},
        {kPingStatusBase + 11003, QStringLiteral("IP_DEST_HOST_UNREACHABLE")},
        {kPingStatusBase + 11004, QStringLiteral("IP_DEST_PROT_UNREACHABLE")},
    };
    return names.value(status, QStringLiteral("NO_ERROR_TEXT"));
}

// Maps an ICMP type and code to a status; 0 means that the type is no error handled here, and both
// parsers then ignore the packet. The families number their types differently: type 3 is time
// exceeded in ICMPv6 but destination unreachable in ICMPv4.
int IcmpErrorStatus(bool v6, int type, int code)
{
    const int net = NormalizeIcmpStatus(11002), host = NormalizeIcmpStatus(11003);
    if (v6) {
        switch (type) {
        case 1:  // destination unreachable
            if (code == 0) return net;
            if (code == 4) return 11005;
            return host;
        case 2: return 11009;  // packet too big
        case 3: return code == 1 ? 11014 : 11013;
        case 4: return 11015;
        default: return 0;
        }
    }
    switch (type) {
    case 3:  // destination unreachable
        switch (code) {
        // These codes concern the whole network; codes not listed in this switch count as an
        // unreachable host.
        case 0:
        case 6:
        case 9:
        case 11: return net;
        case 2: return NormalizeIcmpStatus(11004);
        case 3: return 11005;
        case 4: return 11009;
        case 5: return 11012;
        default: return host;
        }
    case 4: return 11016;  // source quench
    case 11: return code == 1 ? 11014 : 11013;
    case 12: return 11015;
    default: return 0;
    }
}

// Decides whether a received packet answers our request. A raw socket sees the ICMP traffic of
// other programs too, so whatever cannot be tied to the request gives the empty result, and the
// caller goes on waiting.
TIcmpParsed ParseIcmpPacket(const unsigned char* data, size_t len, const net::TAddress& from,
                            const TEchoRequestId& request)
{
    TIcmpParsed none;
    if (!data || !request.Target.Valid()) return none;
    const bool v6 = request.Target.IsV6();
    const unsigned char* p = data;
    size_t n = len;
    if (!v6 && request.Raw) {
        // Raw IPv4 data starts with the IP header, options included.
        if (n < 20 || (p[0] >> 4) != 4) return none;
        // The low half of the first byte counts 32-bit words: 0x45 gives 20 bytes, 0x46 gives 24
        // with one word of options. Byte 9 is the protocol.
        const size_t ihl = size_t(p[0] & 0x0F) * 4;
        if (ihl < 20 || n < ihl || p[9] != IPPROTO_ICMP) return none;
        p += ihl;
        n -= ihl;
    }
    if (n < kEchoHeader) return none;
    const int type = p[0], code = p[1];
    if (type == (v6 ? kIcmp6EchoReply : kIcmpEchoReply)) {
        // A reply must come from the target itself. An error may come from a router on the way, so
        // from is not compared for errors; the quoted packet has to name the target instead.
        if (!from.Valid() || !from.SameHost(request.Target)) return none;
        if (!EchoMatches(p, type, request)) return none;
        return {TIcmpVerdict::Reply, kPingStatusOk};
    }
    // Our own echo request, which a raw socket also receives when pinging this machine, has no
    // error status and is dropped here.
    const int status = IcmpErrorStatus(v6, type, code);
    if (status == 0) return none;
    // The error carries the request it is about: that must be ours.
    const unsigned char* q = p + kEchoHeader;
    size_t m = n - kEchoHeader;
    if (v6) {
        // The quoted IPv6 header is 40 bytes long, with the next header at 6 and the destination
        // at 24 to 39. ICMPv6 must follow it directly; a quoted packet with extension headers is
        // not matched.
        if (m < 40 || (q[0] >> 4) != 6 || q[6] != IPPROTO_ICMPV6 || !SameAddress(request.Target, q + 24))
            return none;
        q += 40;
        m -= 40;
    } else {
        // 20 bytes are enough for the destination at 16 to 19; the options, if any, are skipped by
        // the header's own length.
        if (m < 20 || (q[0] >> 4) != 4) return none;
        const size_t ihl = size_t(q[0] & 0x0F) * 4;
        if (ihl < 20 || m < ihl || q[9] != IPPROTO_ICMP || !SameAddress(request.Target, q + 16)) return none;
        q += ihl;
        m -= ihl;
    }
    // A quoted packet may be cut short; without the whole echo header it cannot be told whose it
    // is.
    if (m < kEchoHeader || !EchoMatches(q, v6 ? kIcmp6EchoRequest : kIcmpEchoRequest, request)) return none;
    return {TIcmpVerdict::Error, status};
}

// The error queue hands back the request from its ICMP header on, with no IP header in front, so
// there is no address to compare and the echo header alone decides.
TIcmpParsed ParseQueuedIcmpError(bool v6, int type, int code, const unsigned char* original, size_t len,
                                 const TEchoRequestId& request)
{
    const int status = IcmpErrorStatus(v6, type, code);
    if (status == 0 || !original || len < kEchoHeader) return {};
    if (!EchoMatches(original, v6 ? kIcmp6EchoRequest : kIcmpEchoRequest, request)) return {};
    return {TIcmpVerdict::Error, status};
}

bool IsValidHostText(const QString& host)
{
    if (host.isEmpty()) return false;
    const QByteArray bytes = host.toUtf8();
    // The limit is on UTF-8 bytes, not characters: a letter outside ASCII counts as two or more.
    if (bytes.size() > 253) return false;
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

bool ResolveHostAddress(const QString& host, net::TAddress& address, int& status, int lookupMs)
{
    // Cleared first, so that a failed lookup never leaves the caller an earlier address.
    address = net::TAddress();
    QString text = host.trimmed();
    // A blank host means this machine, and its own name then goes through the same check.
    if (text.isEmpty()) text = QSysInfo::machineHostName();
    if (!IsValidHostText(text)) {
        status = Keep(kPingStatusHostNotFound);
        return false;
    }
    try {
        const auto found = net::Resolve(text.toStdString(), 0, true, net::TDeadline::After(lookupMs));
        if (found.empty()) {
            status = Keep(kPingStatusHostNotFound);
            return false;
        }
        // Only the first address found is used; the others are not tried when it does not answer.
        address = Unmapped(found.front());
        status = Keep(kPingStatusOk);
        return true;
    } catch (const net::ENetError& e) {
        // A lookup that ran out of time may work later and is told apart from a name that does not
        // exist.
        status = Keep(e.Code() == net::kErrTimedOut || e.Code() == net::kErrTryAgain ? kPingStatusTryAgain
                                                                                       : kPingStatusHostNotFound);
    } catch (...) {
        status = Keep(kPingStatusHostNotFound);
    }
    return false;
}

namespace {

// Reads the error queue of a datagram socket; true when it held an error about our request.
bool ReadQueuedError(int fd, bool v6, const TEchoRequestId& request, int& status)
{
    // Each recvmsg takes one error off the queue. Those that do not match are dropped, and the
    // loop ends when the queue is empty; status is written only when true is returned.
    for (;;) {
        // May be shorter than the packet sent, which reaches 1032 bytes: only the 8 bytes of the
        // echo header are looked at.
        unsigned char data[512];
        alignas(cmsghdr) unsigned char control[512];
        sockaddr_storage from{};
        iovec iov{data, sizeof data};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            const bool ours = (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                              (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR);
            if (!ours || c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
            sock_extended_err ee;
            // Copied out, since the control data need not be aligned for the struct.
            std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
            TIcmpParsed parsed;
            if (ee.ee_origin == SO_EE_ORIGIN_ICMP || ee.ee_origin == SO_EE_ORIGIN_ICMP6)
                parsed = ParseQueuedIcmpError(ee.ee_origin == SO_EE_ORIGIN_ICMP6, ee.ee_type, ee.ee_code, data,
                                              size_t(got), request);
            else if (ee.ee_origin == SO_EE_ORIGIN_LOCAL && size_t(got) >= kEchoHeader &&
                     EchoMatches(data, v6 ? kIcmp6EchoRequest : kIcmpEchoRequest, request) &&
                     SendErrorStatus(int(ee.ee_errno)) != 0)
                parsed = {TIcmpVerdict::Error, SendErrorStatus(int(ee.ee_errno))};
            if (parsed.Verdict == TIcmpVerdict::Error) {
                status = parsed.Status;
                return true;
            }
        }
    }
}

}  // namespace

// Returns the round trip in milliseconds, kPingNoAnswer when no reply came for a reason status
// gives, or kPingFailed when the ping itself could not be done. Every way out also keeps the
// status for LastPingStatus.
int SendIcmpEcho(const net::TAddress& target, int timeoutMs, TIcmpSocketKind kind, int& status,
                 int payloadBytes, const TProcessStop* stop)
{
    using Clock = std::chrono::steady_clock;
    const net::TAddress address = Unmapped(target);
    if (!address.Valid() || (address.Family() != AF_INET && address.Family() != AF_INET6)) {
        status = Keep(kPingStatusGeneralError);
        return kPingFailed;
    }
    const bool v6 = address.IsV6();
    const bool raw = kind == TIcmpSocketKind::Raw;
    // The clamps keep the poll time within int and the packet within 1032 bytes. A timeout of 0 or
    // less still sends the request, but then ends as timed out without reading an answer.
    timeoutMs = std::clamp(timeoutMs, 0, 65535);
    payloadBytes = std::clamp(payloadBytes, 0, 1024);

    TUniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, (raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP)));
    if (fd.Get() < 0) {
        const int e = errno;
        // A refused socket gets its own status, so that missing rights are not mistaken for a dead
        // host.
        status = Keep(e == EACCES || e == EPERM ? kPingStatusNotPermitted : kPingStatusGeneralError);
        return kPingFailed;
    }
    if (!raw) {
        // ICMP errors reach a datagram socket only through its error queue.
        const int on = 1;
        const int level = v6 ? int(SOL_IPV6) : int(SOL_IP);
        ::setsockopt(fd.Get(), level, v6 ? int(IPV6_RECVERR) : int(IP_RECVERR), &on, sizeof on);
    }

    TEchoRequestId request;
    request.Target = address;
    request.Raw = raw;
    request.Ident = raw ? NextIdent() : 0;
    request.Sequence = NextSequence();

    // Starts zeroed, which leaves the code at 0 and the checksum field at the 0 that Checksum
    // needs.
    std::vector<unsigned char> packet(kEchoHeader + size_t(payloadBytes));
    packet[0] = static_cast<unsigned char>(v6 ? kIcmp6EchoRequest : kIcmpEchoRequest);
    packet[4] = static_cast<unsigned char>(request.Ident >> 8);
    packet[5] = static_cast<unsigned char>(request.Ident);
    packet[6] = static_cast<unsigned char>(request.Sequence >> 8);
    packet[7] = static_cast<unsigned char>(request.Sequence);
    // Repeats the letters a to w, so byte 23 is an a again.
    for (int i = 0; i < payloadBytes; ++i) packet[kEchoHeader + size_t(i)] = static_cast<unsigned char>('a' + i % 23);
    if (!v6) {
        // ICMPv6 checksums cover a pseudo header: the kernel fills them in.
        const quint16 sum = Checksum(packet.data(), packet.size());
        packet[2] = static_cast<unsigned char>(sum >> 8);
        packet[3] = static_cast<unsigned char>(sum);
    }

    // Taken before the send, so that the time to send counts in the round trip and against the
    // timeout.
    const auto start = Clock::now();
    if (::sendto(fd.Get(), packet.data(), packet.size(), 0, address.Raw(), address.Length()) < 0) {
        const int e = errno;
        const int where = SendErrorStatus(e);
        status = Keep(where != 0 ? where : kPingStatusGeneralFailure);
        return where != 0 ? kPingNoAnswer : kPingFailed;
    }
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    unsigned char buf[4096];
    for (;;) {
        // Checked on each round ahead of the deadline, so a stop wins when both are due.
        if (stop && stop->Stopped()) {
            status = Keep(kPingStatusInterrupted);
            return kPingNoAnswer;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            status = Keep(kPingStatusTimedOut);
            return kPingNoAnswer;
        }
        // poll skips an entry with a negative descriptor. A stop object without a wake descriptor
        // cannot end the wait, so it is then cut into slices of at most 50 ms, with Stopped asked
        // between them.
        const int stopFd = stop ? stop->WakeFd() : -1;
        pollfd p[2] = {{fd.Get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        // Rounded up, so the wait never ends just short of the deadline.
        const int waitMs = (stop && stopFd < 0) ? int(std::min<long long>(left, 50)) : int(left) + 1;
        const int n = ::poll(p, 2, waitMs);
        if (n < 0 && errno != EINTR) {
            status = Keep(kPingStatusGeneralFailure);
            return kPingFailed;
        }
        // A wait that ran out or a signal settles nothing here; the checks at the top of the loop
        // decide whether to go on.
        if (n <= 0) continue;
        // Raw sockets are left out, as they receive ICMP errors as ordinary packets, handled
        // below.
        if (!raw && (p[0].revents & POLLERR) && ReadQueuedError(fd.Get(), v6, request, status)) {
            Keep(status);
            return kPingNoAnswer;
        }
        if (!(p[0].revents & POLLIN)) continue;
        // Takes everything that is waiting, since packets meant for others may lie in front of
        // ours.
        for (;;) {
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            const ssize_t got = ::recvfrom(fd.Get(), buf, sizeof buf, MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (got < 0) break;
            const TIcmpParsed parsed = ParseIcmpPacket(
                buf, size_t(got), net::TAddress(reinterpret_cast<sockaddr*>(&from), fromLen), request);
            if (parsed.Verdict == TIcmpVerdict::Reply) {
                status = Keep(kPingStatusOk);
                // Cut to whole milliseconds, so a reply after 0.4 ms returns 0, which is still an
                // answer.
                return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
            }
            if (parsed.Verdict == TIcmpVerdict::Error) {
                status = Keep(parsed.Status);
                return kPingNoAnswer;
            }
        }
    }
}

// The lookup comes before the timeout starts and does not get stop, so a call can take longer than
// timeoutMs and a stop request takes effect only once the echo begins. A name that cannot be
// resolved counts as no answer.
int PingHost(const QString& host, int timeoutMs, int& status, const TProcessStop* stop)
{
    net::TAddress address;
    if (!ResolveHostAddress(host, address, status))
        return status == kPingStatusHostNotFound || status == kPingStatusTryAgain ? kPingNoAnswer : kPingFailed;
    return SendIcmpEcho(address, timeoutMs, TIcmpSocketKind::Datagram, status, 0, stop);
}

// Gives kPingStatusOk on a thread that has not pinged or resolved yet. A lookup through
// ResolveHostAddress replaces the value too, not just a ping.
int LastPingStatus()
{
    return tLastPingStatus;
}

QString LastPingStatusName()
{
    return IcmpStatusName(tLastPingStatus);
}
