#include "PortKnock.h"

#include "Address.h"
#include "NetError.h"
#include "Printable.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool ParseItem(const std::string& item, TKnock& k)
{
    const size_t colon = item.find(':');
    const std::string port = Trim(item.substr(0, colon));
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    k.Port = std::stoi(port);
    if (k.Port < 1 || k.Port > 65535) return false;
    k.Udp = false;
    if (colon == std::string::npos) return true;
    std::string proto = Trim(item.substr(colon + 1));
    for (char& c : proto) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (proto == "udp") k.Udp = true;
    else if (proto != "tcp") return false;
    return true;
}

void UdpKnock(const TAddress& to)
{
    const int fd = ::socket(to.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) ThrowErrno("Cannot create socket", errno);
    const char one = 0;
    const ssize_t n = ::sendto(fd, &one, 1, MSG_DONTWAIT | MSG_NOSIGNAL, to.Raw(), to.Length());
    const int err = errno;
    ::close(fd);
    // A full buffer or an ICMP answer from earlier is no reason to stop.
    if (n < 0 && err != EAGAIN && err != ECONNREFUSED) ThrowErrno("Knock datagram not sent", err);
}

void TcpKnock(const TAddress& to, int perKnockMs)
{
    IgnoreSigPipe();
    const int fd = ::socket(to.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) ThrowErrno("Cannot create socket", errno);
    const int rc = ::connect(fd, to.Raw(), to.Length());
    const int err = errno;
    if (rc < 0 && err != EINPROGRESS) {
        ::close(fd);
        // A refused or unreachable knock port is expected: the SYN went out.
        if (err == ECONNREFUSED || err == ENETUNREACH || err == EHOSTUNREACH) return;
        ThrowErrno("Knock not sent", err);
    }
    // The SYN leaves with connect(); a short wait for its answer (SYN-ACK or
    // reset) keeps the knocks in order on the wire before the next one.
    TSocket s(fd);
    s.WaitWritable(perKnockMs);
}

}  // namespace

bool ParseKnockSequence(const std::string& text, std::vector<TKnock>& out, std::string* error)
{
    out.clear();
    if (Trim(text).empty()) return true;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        TKnock k;
        if (!ParseItem(item, k)) {
            if (error) *error = "Invalid knock item \"" + PrintableText(item) + "\"";
            out.clear();
            return false;
        }
        out.push_back(k);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return true;
}

void SendKnocks(const std::vector<TKnock>& knocks, const std::string& host, bool allowIPv6,
                const TProxySettings& proxy, int perKnockMs, const TDeadline& deadline)
{
    if (knocks.empty()) return;
    std::vector<TAddress> addrs;
    const bool direct = !proxy.Active();
    if (direct || !proxy.RemoteResolve) addrs = Resolve(host, knocks.front().Port, allowIPv6, deadline);
    auto straight = [&](int port) {
        if (addrs.empty()) addrs = Resolve(host, port, allowIPv6, deadline);
        TAddress to = addrs.front();
        to.SetPort(port);
        return to;
    };
    for (const TKnock& k : knocks) {
        if (deadline.Expired()) throw ENetError("Port knock timed out", kErrTimedOut);
        const TDeadline knockDeadline = TDeadline::After(perKnockMs).Min(deadline);
        const std::string target = addrs.empty() ? host : addrs.front().Ip();
        if (k.Udp && proxy.Kind == TProxyKind::Socks5) {
            // Through the proxy's datagram relay; like a TCP knock, only a
            // refused login is an error.
            try {
                SendDatagramThrough(proxy, target, k.Port, std::string(1, '\0'), allowIPv6, std::min(perKnockMs, 200),
                                    knockDeadline);
            } catch (const ENetError& e) {
                if (e.Code() == kErrProxyAuth) throw;
            }
            continue;
        }
        if (k.Udp) {
            // SOCKS 4 and a web tunnel carry streams only: the datagram goes straight.
            UdpKnock(straight(k.Port));
            continue;
        }
        if (direct) {
            TcpKnock(straight(k.Port), perKnockMs);
            continue;
        }
        // Through a proxy the knock is the proxy's own connection attempt:
        // ask for it, take whatever answer comes, drop it.
        try {
            TSocket s = ConnectThrough(proxy, target, k.Port, allowIPv6, knockDeadline);
            s.Close();
        } catch (const ENetError& e) {
            if (e.Code() == kErrProxyAuth) throw;  // a wrong login is not a knock
        }
    }
}

}  // namespace net

void TPortKnock::KnockBefore(const std::string& server, const net::TDeadline& deadline) const
{
    net::SendKnocks(BeforeConnect, Address.empty() ? server : Address, UseIPv6, Proxy, PerKnockMs, deadline);
}

void TPortKnock::KnockAfter(const std::string& server, const net::TDeadline& deadline) const
{
    net::SendKnocks(AfterDisconnect, Address.empty() ? server : Address, UseIPv6, Proxy, PerKnockMs, deadline);
}
