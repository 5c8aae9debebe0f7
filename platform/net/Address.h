#pragma once

#include "Deadline.h"

#include <string>
#include <vector>

#include <sys/socket.h>

namespace net {

// One socket address (IPv4 or IPv6) with its port.
class TAddress {
public:
    TAddress() = default;
    TAddress(const sockaddr* sa, socklen_t len);

    // A numeric address ("127.0.0.1", "::1"); false when text is not one.
    static bool FromIp(const std::string& ip, int port, TAddress& out);
    static bool IsIpText(const std::string& text);

    bool Valid() const { return FLen > 0; }
    bool IsV6() const { return FStorage.ss_family == AF_INET6; }
    int Family() const { return FStorage.ss_family; }
    std::string Ip() const;  // numeric form, without brackets
    int Port() const;
    void SetPort(int port);
    bool IsLoopback() const;
    bool IsLinkLocal() const;
    // Same IP, the ports not compared (an IPv4-mapped IPv6 address equals its IPv4 form).
    bool SameHost(const TAddress& other) const;

    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&FStorage); }
    socklen_t Length() const { return FLen; }

private:
    sockaddr_storage FStorage{};
    socklen_t FLen = 0;
};

// Resolves a host name or numeric address. getaddrinfo has no time limit of
// its own, so the look-up runs aside and the wait ends at the deadline
// (ENetError 10060); a name that does not resolve gives 11001.
std::vector<TAddress> Resolve(const std::string& host, int port, bool allowIPv6, const TDeadline& deadline);

}  // namespace net
