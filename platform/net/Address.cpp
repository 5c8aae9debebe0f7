/*
 * Holds IPv4 and IPv6 socket addresses in one generic storage and turns host names into lists of
 * them. The address family stored there steers the methods: each casts the storage to the matching
 * layout, and an address of no known family gives neutral answers such as an empty text or port 0.
 * IPv4-mapped IPv6 addresses are treated as the IPv4 address they carry, both in text and in
 * comparisons. Resolve first tries the host as a numeric address and only then asks the system
 * resolver, on a separate thread, so that the caller's deadline can end the wait.
 */
#include "Address.h"

#include "NetError.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace net {

// A length of zero, or one larger than the storage, copies nothing and leaves the members at their
// initial values.
TAddress::TAddress(const sockaddr* sa, socklen_t len)
{
    if (len > 0 && size_t(len) <= sizeof(FStorage)) {
        std::memcpy(&FStorage, sa, len);
        FLen = len;
    }
}

bool TAddress::FromIp(const std::string& ip, int port, TAddress& out)
{
    // Cleared first, so text that is no address leaves an empty result instead of the caller's old
    // one.
    out = TAddress();
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, ip.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        // The cast keeps the low 16 bits, so callers must pass 0 to 65535: 65537 would become port
        // 1.
        v4.sin_port = htons(uint16_t(port));
        out = TAddress(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
        return true;
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(uint16_t(port));
        out = TAddress(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
        return true;
    }
    return false;
}

bool TAddress::IsIpText(const std::string& text)
{
    TAddress a;
    return FromIp(text, 0, a);
}

std::string TAddress::Ip() const
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (FStorage.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&FStorage)->sin_addr, buf, sizeof buf);
    } else if (FStorage.ss_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&FStorage);
        if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
            ::inet_ntop(AF_INET, reinterpret_cast<const uint8_t*>(&a6->sin6_addr) + 12, buf, sizeof buf);
        } else {
            ::inet_ntop(AF_INET6, &a6->sin6_addr, buf, sizeof buf);
        }
    }
    return buf;
}

int TAddress::Port() const
{
    if (FStorage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&FStorage)->sin_port);
    if (FStorage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&FStorage)->sin6_port);
    return 0;
}

// Does nothing while the address has no family, so the address must be filled in first.
void TAddress::SetPort(int port)
{
    if (FStorage.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&FStorage)->sin_port = htons(uint16_t(port));
    else if (FStorage.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&FStorage)->sin6_port = htons(uint16_t(port));
}

namespace {

bool V4Of(const sockaddr_storage& s, uint32_t& out)
{
    if (s.ss_family == AF_INET) {
        out = ntohl(reinterpret_cast<const sockaddr_in*>(&s)->sin_addr.s_addr);
        return true;
    }
    if (s.ss_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&s);
        if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
            uint32_t v;
            std::memcpy(&v, reinterpret_cast<const uint8_t*>(&a6->sin6_addr) + 12, 4);
            out = ntohl(v);
            return true;
        }
    }
    return false;
}

}  // namespace

bool TAddress::IsLoopback() const
{
    uint32_t v4;
    if (V4Of(FStorage, v4)) return (v4 >> 24) == 127;
    if (FStorage.ss_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&FStorage)->sin6_addr);
    return false;
}

bool TAddress::IsLinkLocal() const
{
    uint32_t v4;
    if (V4Of(FStorage, v4)) return (v4 >> 16) == 0xA9FE;  // 169.254/16
    if (FStorage.ss_family == AF_INET6)
        return IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(&FStorage)->sin6_addr);
    return false;
}

// Ports are ignored. An IPv4 address equals its mapped IPv6 form but no other IPv6 address, and
// two addresses without a family do not match.
bool TAddress::SameHost(const TAddress& other) const
{
    uint32_t a = 0, b = 0;
    const bool av4 = V4Of(FStorage, a), bv4 = V4Of(other.FStorage, b);
    if (av4 || bv4) return av4 && bv4 && a == b;
    if (FStorage.ss_family == AF_INET6 && other.FStorage.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&FStorage)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&other.FStorage)->sin6_addr, 16) == 0;
    return false;
}

namespace {

// Shared by the look-up thread and the waiting caller; Lock guards the fields, and Finished tells
// that the others are filled in.
struct TLookup {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    int Result = 0;
    int Errno = 0;
    std::vector<TAddress> Addresses;
};

}  // namespace

// Returns at least one address or throws.
std::vector<TAddress> Resolve(const std::string& host, int port, bool allowIPv6, const TDeadline& deadline)
{
    TAddress numeric;
    if (TAddress::FromIp(host, port, numeric)) {
        if (numeric.IsV6() && !allowIPv6)
            throw ENetError("IPv6 address not allowed: " + host, kErrAddressNotAvailable);
        return {numeric};
    }
    if (host.empty()) throw ENetError("No host name given", kErrHostNotFound);

    // The look-up thread owns a share of the state, so a wait that gives up
    // early leaves nothing dangling behind.
    auto state = std::make_shared<TLookup>();
    // getaddrinfo cannot be cancelled, so the thread is detached; host and port are captured as
    // copies because the caller may be gone before it ends.
    std::thread([state, host, port, allowIPv6] {
        addrinfo hints{};
        hints.ai_family = allowIPv6 ? AF_UNSPEC : AF_INET;
        // Without a socket type, the resolver may list the same address once for each type.
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* res = nullptr;
        const std::string service = std::to_string(port);
        const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
        // errno belongs to this thread and later calls may change it, so it is saved at once and
        // handed over in the state.
        const int err = errno;
        std::vector<TAddress> list;
        for (addrinfo* p = res; rc == 0 && p; p = p->ai_next) list.emplace_back(p->ai_addr, p->ai_addrlen);
        if (res) ::freeaddrinfo(res);
        std::lock_guard<std::mutex> g(state->Lock);
        state->Result = rc;
        state->Errno = err;
        state->Addresses = std::move(list);
        state->Finished = true;
        state->Done.notify_all();
    }).detach();

    std::unique_lock<std::mutex> g(state->Lock);
    while (!state->Finished) {
        if (!deadline.Limited()) {
            state->Done.wait(g);
        } else if (state->Done.wait_for(g, std::chrono::milliseconds(deadline.PollMs())) == std::cv_status::timeout &&
                   deadline.Expired() && !state->Finished) {
            throw ENetError("Host name lookup timed out: " + host, kErrTimedOut);
        }
    }
    if (state->Result == EAI_AGAIN) throw ENetError("Host name lookup failed, try again: " + host, kErrTryAgain);
    // EAI_SYSTEM means that the real cause is in errno, here the value saved by the look-up
    // thread.
    if (state->Result == EAI_SYSTEM) ThrowErrno("Host name lookup failed: " + host, state->Errno);
    if (state->Result != 0 || state->Addresses.empty())
        throw ENetError(std::string("Host not found: ") + host + " (" + ::gai_strerror(state->Result) + ")",
                        kErrHostNotFound);
    return state->Addresses;
}

}  // namespace net
