#pragma once

#include "Deadline.h"
#include "Socket.h"

#include <functional>
#include <string>
#include <vector>

namespace net {

enum class TProxyKind { None, Socks4, Socks5, HttpConnect };
enum class TTunnelAuth { None, Basic, Digest, Ntlm };

// How a TCP connection reaches its target: directly or through one proxy.
// The password is plain here and lives only in memory; it never goes into
// an error text.
struct TProxySettings {
    TProxyKind Kind = TProxyKind::None;
    std::string Host;
    int Port = 0;
    std::string User, Password;
    // SOCKS 5: log in with user and password (else no authentication).
    bool SocksLogin = false;
    // SOCKS 4a / SOCKS 5: hand the target's name to the proxy instead of
    // resolving it here.
    bool RemoteResolve = false;
    bool ProxyIPv6 = false;  // reach the proxy over IPv6
    TTunnelAuth TunnelAuth = TTunnelAuth::None;
    std::vector<std::string> TunnelHeaders;  // extra "Name: value" lines of the CONNECT request
    // The proxy's answer to CONNECT as it came: the status line and headers,
    // and the body of a refusal (at most 64 KiB); unset: not handed on.
    std::function<void(const std::string& headers, const std::string& body)> OnTunnelReply;

    bool Active() const { return Kind != TProxyKind::None; }
};

// Connects to host:port, through the proxy when one is set, and returns the
// socket ready for the target's protocol. Failures (the proxy's refusal
// included, its own text made printable) raise ENetError; the deadline
// covers the whole set-up.
TSocket ConnectThrough(const TProxySettings& proxy, const std::string& host, int port, bool allowIPv6,
                       const TDeadline& deadline);

// Sends one datagram to host:port through a SOCKS 5 proxy's relay (UDP
// ASSOCIATE), keeping the association up to lingerMs afterwards so that the
// proxy passes it on. Other proxies cannot carry datagrams: ENetError.
void SendDatagramThrough(const TProxySettings& proxy, const std::string& host, int port, const std::string& data,
                         bool allowIPv6, int lingerMs, const TDeadline& deadline);

// The SOCKS 5 / CONNECT reply codes as ENetError codes.
constexpr int kErrProxyRefused = 10061;       // the proxy (or the target behind it) refused
constexpr int kErrProxyAuth = 10013;          // the proxy wants a login or refused ours
constexpr int kErrProxyProtocol = 10053;      // the proxy's answer made no sense

}  // namespace net
