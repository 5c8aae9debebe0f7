/*
 * Opens TCP connections through a SOCKS 4, SOCKS 5 or HTTP CONNECT proxy, and sends single
 * datagrams through a SOCKS 5 relay. ConnectThrough connects to the proxy and then runs one
 * handshake on that same socket; a handshake builds its request as a byte string, writes it with
 * SendAll and reads the reply with RecvExact. No byte after a granting reply is read, since what
 * follows belongs to the target. SOCKS 5 is split into greeting, address and request, so that
 * SendDatagramThrough can use the same steps on its control connection.
 */
#include "Proxy.h"

#include "Address.h"
#include "NetError.h"
#include "Printable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

// Loops because one Send may take only part of the data. A result of 0 or less counts as no room
// at present: it waits for the socket to become writable, then offers the same remainder again.
void SendAll(TSocket& s, const std::string& data, const TDeadline& deadline)
{
    size_t done = 0;
    while (done < data.size()) {
        const long n = s.Send(data.data() + done, data.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (deadline.Expired() || !s.WaitWritable(deadline.PollMs()))
            throw ENetError("Proxy did not accept the request in time", kErrTimedOut);
    }
}

// Asks for no more than the bytes still missing, so that whatever follows a reply stays in the
// socket. A result of 0 means the peer closed, which is an error even when part of the data has
// arrived; a negative one means nothing is there yet and leads to a wait.
void RecvExact(TSocket& s, unsigned char* buf, size_t size, const TDeadline& deadline)
{
    size_t done = 0;
    while (done < size) {
        const long n = s.Recv(buf + done, size - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n == 0) throw ENetError("Proxy closed the connection", kErrConnectionReset);
        if (deadline.Expired() || !s.WaitReadable(deadline.PollMs()))
            throw ENetError("Proxy did not answer in time", kErrTimedOut);
    }
}

// The body of a refused CONNECT: Content-Length bytes, or what comes until
// the proxy closes; never more than 64 KiB, and a proxy that stops sending
// is waited for a few seconds at most. Whatever fails here only shortens it.
std::string RefusalBody(TSocket& s, const std::string& head, const TDeadline& deadline)
{
    constexpr size_t kMax = 64 * 1024;
    // Without a length header the body runs up to the cap or the close. With one, the smaller
    // value counts: 100000 becomes 65536.
    size_t want = kMax;
    bool sized = false;
    size_t at = 0;
    // The search starts at the first CR LF, which skips the status line, and each name is compared
    // at the start of its line. If the header is repeated, the last one counts.
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        static const char kName[] = "content-length:";
        // With fewer characters left than the name has, no later line can hold it. The test also
        // keeps head[at + i] in range.
        if (head.size() - at < sizeof(kName) - 1) break;
        bool same = true;
        for (size_t i = 0; i + 1 < sizeof(kName) && same; ++i)
            same = char(std::tolower(static_cast<unsigned char>(head[at + i]))) == kName[i];
        if (same) {
            want = std::min<size_t>(kMax, std::strtoull(head.c_str() + at + sizeof(kName) - 1, nullptr, 10));
            sized = true;
        }
    }
    // An unsized body gets the shorter wait, 2 seconds against 5, because its end may show only
    // when the proxy closes.
    const TDeadline limit = TDeadline::After(sized ? 5000 : 2000).Min(deadline);
    std::string body;
    char buf[4096];
    // An error while reading is swallowed, since the caller is about to report the refusal and a
    // network error thrown here would hide it.
    try {
        while (body.size() < want) {
            const long n = s.Recv(buf, std::min(sizeof(buf), want - body.size()));
            if (n > 0) {
                body.append(buf, size_t(n));
                continue;
            }
            if (n == 0 || limit.Expired() || !s.WaitReadable(limit.PollMs())) break;
        }
    } catch (const ENetError&) {
    }
    return body;
}

// An empty TAddress stands for "no match"; Socks4 tests for it with Valid().
TAddress FirstOfFamily(const std::vector<TAddress>& addrs, int family)
{
    for (const TAddress& a : addrs)
        if (a.Family() == family) return a;
    return {};
}

// The request is version, command, port, IPv4 address and a user id ended by a zero byte. There is
// room for four address bytes only, so a target without an IPv4 address fails here before any of
// the request is sent.
void Socks4(TSocket& s, const TProxySettings& p, const std::string& host, int port, bool allowIPv6,
            const TDeadline& deadline)
{
    std::string req;
    req += char(4);
    req += char(1);  // CONNECT
    // High byte first: port 8080 is 0x1F90 and goes out as 1F 90.
    req += char((port >> 8) & 0xFF);
    req += char(port & 0xFF);
    // A host that is already an IP text is not sent as a name, even with RemoteResolve set.
    const bool remote = p.RemoteResolve && !TAddress::IsIpText(host);
    if (remote) {
        // 4a: 0.0.0.x tells the proxy that the name follows the user id.
        req += std::string("\0\0\0\1", 4);
    } else {
        const TAddress a = FirstOfFamily(Resolve(host, port, allowIPv6, deadline), AF_INET);
        if (!a.Valid()) throw ENetError("SOCKS 4 reaches IPv4 targets only", kErrInvalidArgument);
        const auto* in = reinterpret_cast<const sockaddr_in*>(a.Raw());
        req.append(reinterpret_cast<const char*>(&in->sin_addr), 4);
    }
    req += p.User;
    req += char(0);
    if (remote) {
        req += host;
        req += char(0);
    }
    SendAll(s, req, deadline);
    unsigned char rep[8];
    RecvExact(s, rep, sizeof rep, deadline);
    // A valid reply starts with 0, not with the 4 of the request. Of the rest only the result code
    // is used: 90 grants, 92 and 93 concern the user id. The other six bytes are read so that they
    // are not taken for the target's data.
    if (rep[0] != 0) throw ENetError("SOCKS 4 proxy sent no valid reply", kErrProxyProtocol);
    if (rep[1] == 90) return;
    if (rep[1] == 92 || rep[1] == 93)
        throw ENetError("SOCKS 4 proxy refused the user id (" + std::to_string(rep[1]) + ")", kErrProxyAuth);
    throw ENetError("SOCKS 4 proxy refused the connection (" + std::to_string(rep[1]) + ")", kErrProxyRefused);
}

std::string Socks5ReplyText(int code)
{
    switch (code) {
    case 1: return "general failure";
    case 2: return "not allowed by the proxy's rules";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "reply " + std::to_string(code);
    }
}

// Offers exactly one method, 2 for a login or 0 for none, and carries out the login if the proxy
// picks it. This has to be finished before Socks5Request is called. A proxy that answers 0 to an
// offered login is accepted, and user name and password are then not sent.
void Socks5Hello(TSocket& s, const TProxySettings& p, const TDeadline& deadline)
{
    const bool login = p.SocksLogin;
    SendAll(s, login ? std::string("\5\1\2", 3) : std::string("\5\1\0", 3), deadline);
    unsigned char hello[2];
    RecvExact(s, hello, 2, deadline);
    if (hello[0] != 5) throw ENetError("SOCKS 5 proxy sent no valid reply", kErrProxyProtocol);
    if (hello[1] == 0xFF)
        throw ENetError(login ? "SOCKS 5 proxy does not accept a user name and password"
                              : "SOCKS 5 proxy wants a login",
                        kErrProxyAuth);
    if (hello[1] == 2 && login) {
        // Each length travels in a single byte, so a size of 256 would go out as 0.
        if (p.User.size() > 255 || p.Password.size() > 255)
            throw ENetError("SOCKS 5 user name or password longer than 255 bytes", kErrInvalidArgument);
        std::string auth;
        auth += char(1);
        auth += char(p.User.size());
        auth += p.User;
        auth += char(p.Password.size());
        auth += p.Password;
        SendAll(s, auth, deadline);
        unsigned char st[2];
        RecvExact(s, st, 2, deadline);
        if (st[1] != 0) throw ENetError("SOCKS 5 proxy refused the user name or password", kErrProxyAuth);
    } else if (hello[1] != 0) {
        // A proxy that picks 2 when only 0 was offered ends up here as well.
        throw ENetError("SOCKS 5 proxy chose a method that was not offered", kErrProxyProtocol);
    }
}

// The address part of a SOCKS 5 request or datagram header: the IP when
// the host is one (or resolved here), else the name for the proxy.
std::string Socks5Address(const TProxySettings& p, const std::string& host, int port, bool allowIPv6,
                          const TDeadline& deadline)
{
    // Three forms are possible: type 1 with 4 bytes, type 4 with 16 bytes, or type 3 with a length
    // byte and the name. The port follows high byte first, so 443 ends the text as 01 BB.
    std::string a;
    TAddress ip;
    // An IP text needs no lookup. If a lookup returns an empty list, ip stays invalid and the name
    // goes to the proxy after all.
    if (!TAddress::FromIp(host, port, ip) && !p.RemoteResolve) {
        const auto addrs = Resolve(host, port, allowIPv6, deadline);
        if (!addrs.empty()) ip = addrs.front();
    }
    if (ip.Valid()) {
        if (ip.IsV6()) {
            a += char(4);
            a.append(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in6*>(ip.Raw())->sin6_addr), 16);
        } else {
            a += char(1);
            a.append(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(ip.Raw())->sin_addr), 4);
        }
    } else {
        if (host.empty() || host.size() > 255) throw ENetError("Host name unfit for SOCKS 5", kErrInvalidArgument);
        a += char(3);
        a += char(host.size());
        a += host;
    }
    a += char((port >> 8) & 0xFF);
    a += char(port & 0xFF);
    return a;
}

// Sends a request (1 CONNECT, 3 UDP ASSOCIATE) and reads the reply; the
// address the proxy bound goes to bound (invalid when it sent a name).
void Socks5Request(TSocket& s, int command, const std::string& address, TAddress& bound, const TDeadline& deadline)
{
    std::string req;
    req += char(5);
    req += char(command);
    req += char(0);
    req += address;
    SendAll(s, req, deadline);

    // Only these four bytes have a fixed layout; the last of them, the address type, decides how
    // many more follow.
    unsigned char rep[4];
    RecvExact(s, rep, 4, deadline);
    if (rep[0] != 5) throw ENetError("SOCKS 5 proxy sent no valid reply", kErrProxyProtocol);
    if (rep[1] != 0)
        throw ENetError(std::string(command == 3 ? "SOCKS 5 proxy refused to relay datagrams: "
                                                 : "SOCKS 5 proxy could not connect: ") +
                            Socks5ReplyText(rep[1]),
                        rep[1] == 2 ? kErrProxyAuth : kErrProxyRefused);
    size_t rest;
    unsigned char len = 0;
    switch (rep[3]) {
    case 1: rest = 4; break;
    case 4: rest = 16; break;
    case 3: RecvExact(s, &len, 1, deadline); rest = len; break;
    default: throw ENetError("SOCKS 5 proxy sent an unknown address type", kErrProxyProtocol);
    }
    // The longest case is a name of 255 bytes plus 2 for the port, 257 in all. These bytes must be
    // read even when nobody needs them, or they would later pass for the target's first data.
    unsigned char addr[258];
    RecvExact(s, addr, rest + 2, deadline);
    bound = TAddress();
    // The port sits right behind the address, high byte first: 04 38 gives 4 * 256 + 56 = 1080.
    const int port = addr[rest] << 8 | addr[rest + 1];
    if (rep[3] == 1) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_addr, addr, 4);
        in.sin_port = htons(uint16_t(port));
        bound = TAddress(reinterpret_cast<const sockaddr*>(&in), sizeof in);
    } else if (rep[3] == 4) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, addr, 16);
        in6.sin6_port = htons(uint16_t(port));
        bound = TAddress(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
    }
}

void Socks5(TSocket& s, const TProxySettings& p, const std::string& host, int port, bool allowIPv6,
            const TDeadline& deadline)
{
    Socks5Hello(s, p, deadline);
    // Filled by the request but not used: after CONNECT the data flows over s itself.
    TAddress bound;
    Socks5Request(s, 1, Socks5Address(p, host, port, allowIPv6, deadline), bound, deadline);
}

// Treats three bytes as a 24-bit number and writes it as four 6-bit digits. A tail of one or two
// bytes is padded: "Ma" gives v = 0x4D6100, the digits 19, 22 and 4, then "=", so "TWE=".
std::string Base64(const std::string& in)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += t[v & 63];
    }
    if (i < in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool HasLineBreak(const std::string& s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

// Asks for the tunnel and judges the answer by its status code. The host and the extra headers go
// into the request as they are, so they are first checked for line breaks, which would end a line
// early and turn the remainder into a line of its own.
void HttpConnect(TSocket& s, const TProxySettings& p, const std::string& host, int port, const TDeadline& deadline)
{
    if (HasLineBreak(host)) throw ENetError("Host name unfit for a CONNECT request", kErrInvalidArgument);
    // An IPv6 host gets brackets to keep its colons apart from the one before the port: "::1" with
    // 443 becomes "[::1]:443".
    const std::string target = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                               std::to_string(port);
    std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    switch (p.TunnelAuth) {
    case TTunnelAuth::None: break;
    case TTunnelAuth::Basic:
        // The receiver splits the decoded text at its first colon, so a colon in the user name
        // would move part of it into the password. The password itself may hold one.
        if (HasLineBreak(p.User) || p.User.find(':') != std::string::npos)
            throw ENetError("Proxy user name unfit for Basic authentication", kErrInvalidArgument);
        req += "Proxy-Authorization: Basic " + Base64(p.User + ":" + p.Password) + "\r\n";
        break;
    case TTunnelAuth::Digest:
    case TTunnelAuth::Ntlm:
        throw ENetError("Proxy authentication other than Basic is not supported", kErrInvalidArgument);
    }
    for (const std::string& h : p.TunnelHeaders) {
        if (h.empty()) continue;
        if (HasLineBreak(h)) throw ENetError("Proxy request header holds a line break", kErrInvalidArgument);
        req += h + "\r\n";
    }
    req += "\r\n";
    SendAll(s, req, deadline);

    // Read the reply head byte by byte so that nothing of the target's own
    // first bytes is taken from the socket.
    std::string head;
    unsigned char c;
    // The size test must come first: below 4 characters size() - 4 would wrap around and compare
    // would throw.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        // Bounds the memory and time spent on a proxy that never sends the blank line.
        if (head.size() >= 16384) throw ENetError("Proxy reply head too long", kErrProxyProtocol);
        RecvExact(s, &c, 1, deadline);
        head += char(c);
    }
    const std::string status = head.substr(0, head.find("\r\n"));
    // Stays 0 when the first line is not HTTP or has no blank, which ends below as
    // kErrProxyProtocol. "HTTP/1.1 407 Login" gives 407.
    int code = 0;
    if (status.compare(0, 5, "HTTP/") == 0) {
        const size_t sp = status.find(' ');
        if (sp != std::string::npos) code = std::atoi(status.c_str() + sp + 1);
    }
    const bool open = code >= 200 && code < 300;
    // The callback runs for both outcomes and before any throw, and gets the head without its
    // closing CR LF CR LF. The body is read for a refusal only, because on an open tunnel the next
    // bytes are the target's.
    if (p.OnTunnelReply) p.OnTunnelReply(head.substr(0, head.size() - 4), open ? std::string() : RefusalBody(s, head, deadline));
    if (open) return;
    const std::string text = "Proxy refused the tunnel: " + PrintableText(status);
    if (code == 0) throw ENetError(text, kErrProxyProtocol);
    // Some proxies answer a missing or wrong login with 401 instead of 407.
    throw ENetError(text, code == 407 || code == 401 ? kErrProxyAuth : kErrProxyRefused);
}

}  // namespace

// proxy.ProxyIPv6 governs the lookup of the proxy, allowIPv6 that of the target. The socket is
// returned only once the handshake has succeeded; every refusal leaves as an exception.
TSocket ConnectThrough(const TProxySettings& proxy, const std::string& host, int port, bool allowIPv6,
                       const TDeadline& deadline)
{
    TSocket s;
    if (!proxy.Active()) {
        s.Connect(Resolve(host, port, allowIPv6, deadline), nullptr, deadline);
        return s;
    }
    // The SOCKS requests put the port into two bytes, where 65537 would turn into 1.
    if (port <= 0 || port > 65535) throw ENetError("Port out of range", kErrInvalidArgument);
    // The error keeps its code but gets another text, so that an unreachable proxy can be told
    // from an unreachable target.
    try {
        s.Connect(Resolve(proxy.Host, proxy.Port, proxy.ProxyIPv6, deadline), nullptr, deadline);
    } catch (const ENetError& e) {
        throw ENetError(std::string("Cannot reach the proxy: ") + e.what(), e.Code());
    }
    switch (proxy.Kind) {
    case TProxyKind::Socks4: Socks4(s, proxy, host, port, allowIPv6, deadline); break;
    case TProxyKind::Socks5: Socks5(s, proxy, host, port, allowIPv6, deadline); break;
    case TProxyKind::HttpConnect: HttpConnect(s, proxy, host, port, deadline); break;
    case TProxyKind::None: break;
    }
    return s;
}

// Works with two sockets: control asks for the relay over TCP and keeps it alive, udp carries the
// packet. The datagram socket must be bound before the request goes out, because the request names
// its port.
void SendDatagramThrough(const TProxySettings& proxy, const std::string& host, int port, const std::string& data,
                         bool allowIPv6, int lingerMs, const TDeadline& deadline)
{
    if (proxy.Kind != TProxyKind::Socks5) throw ENetError("Only a SOCKS 5 proxy relays datagrams", kErrInvalidArgument);
    if (port <= 0 || port > 65535) throw ENetError("Port out of range", kErrInvalidArgument);
    TSocket control;
    try {
        control.Connect(Resolve(proxy.Host, proxy.Port, proxy.ProxyIPv6, deadline), nullptr, deadline);
    } catch (const ENetError& e) {
        throw ENetError(std::string("Cannot reach the proxy: ") + e.what(), e.Code());
    }
    Socks5Hello(control, proxy, deadline);
    // Takes the address actually reached from the connection, since proxy.Host may resolve to
    // several. It decides the family of the datagram socket and replaces an unspecified relay
    // address.
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    if (::getpeername(control.Fd(), reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
        ThrowErrno("Cannot name the proxy", errno);
    const TAddress proxyAddress(reinterpret_cast<const sockaddr*>(&peer), peerLen);
    // The datagrams come from a socket of the proxy's family, named in the
    // request so that the relay takes them from it only.
    const int fd = ::socket(proxyAddress.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) ThrowErrno("Cannot create socket", errno);
    TSocket udp(fd);
    sockaddr_storage local{};
    socklen_t localLen = sizeof local;
    // Everything but the family is zero, so bind takes any local address and the system picks a
    // port, which getsockname then reports.
    local.ss_family = sa_family_t(proxyAddress.Family());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local),
               proxyAddress.IsV6() ? socklen_t(sizeof(sockaddr_in6)) : socklen_t(sizeof(sockaddr_in))) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0)
        ThrowErrno("Cannot bind the datagram socket", errno);
    const TAddress from(reinterpret_cast<const sockaddr*>(&local), localLen);
    // The address goes out as zeros because the socket is bound to none in particular. Only the
    // port is told: 50000 as C3 50.
    std::string client;
    if (from.IsV6()) {
        client += char(4);
        client.append(16, '\0');
    } else {
        client += char(1);
        client.append(4, '\0');
    }
    client += char((from.Port() >> 8) & 0xFF);
    client += char(from.Port() & 0xFF);
    TAddress relay;
    Socks5Request(control, 3, client, relay, deadline);
    // A relay on the unspecified address is on the proxy's own host.
    TAddress any;
    TAddress::FromIp(relay.IsV6() ? "::" : "0.0.0.0", 0, any);
    // A reply that carried a name leaves relay invalid and without a port, so proxy.Port is used.
    // For an unspecified address the port from the reply is kept.
    if (!relay.Valid() || relay.SameHost(any)) {
        const int relayPort = relay.Valid() ? relay.Port() : proxy.Port;
        relay = proxyAddress;
        relay.SetPort(relayPort);
    }
    std::string packet("\0\0\0", 3);  // reserved, no fragment
    // The header names the final target, while sendto below addresses the relay.
    packet += Socks5Address(proxy, host, port, allowIPv6, deadline);
    packet += data;
    const ssize_t n = ::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL, relay.Raw(), relay.Length());
    // ECONNREFUSED is let pass, so a refused datagram does not count as a failure.
    if (n < 0 && errno != ECONNREFUSED) ThrowErrno("Datagram not sent to the proxy", errno);
    // The relay lasts as long as the control connection: it stays a moment
    // so that the datagram is passed on before the association ends.
    control.WaitReadable(deadline.PollMs(std::max(0, lingerMs)));
}

}  // namespace net
