#pragma once

// One ICMP echo to one host (IPv4 or IPv6) and the name of its outcome.
// PingHost uses an ICMP datagram socket (no privilege needed where
// net.ipv4.ping_group_range admits the caller's group); the raw kind needs
// root or CAP_NET_RAW. A reply counts only when it matches the request:
// its source, its sequence number and, on a raw socket, its identifier (a
// datagram socket's identifier is the kernel's, and it filters by it).
// Each call hands back its own status; LastPingStatus is the calling
// thread's last one, so rules pinging at once never read each other's.

#include "Address.h"
#include "ProcessStop.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// Status codes (0 is success; 10004..11050 socket and IP status numbers).
constexpr int kPingStatusOk = 0;
constexpr int kPingStatusInterrupted = 10004;  // the stop request ended the wait
constexpr int kPingStatusHostNotFound = 11001;
constexpr int kPingStatusTryAgain = 11002;
constexpr int kPingStatusTimedOut = 11010;
constexpr int kPingStatusGeneralFailure = 11050;
constexpr int kPingStatusBase = 0x20000000;
constexpr int kPingStatusGeneralError = 0x20000001;
constexpr int kPingStatusNotPermitted = 0x20000005;  // neither socket kind may be opened here

// Round-trip results besides a time in milliseconds (0 or more).
constexpr int kPingNoAnswer = -1;  // time-out, unknown host, an ICMP error instead of a reply
constexpr int kPingFailed = -2;    // no socket, or a send error other than "unreachable"

constexpr int kPingLookupMs = 5000;

// The IP status numbers 11001..11004 are also four host look-up errors: the
// IP status is kept with kPingStatusBase added.
int NormalizeIcmpStatus(int ipStatus);
QString IcmpStatusName(int status);

enum class TIcmpSocketKind { Datagram, Raw };

// A host text that may be looked up: no NUL or control character, at most
// 253 bytes, not empty. An IPv6 zone ("fe80::1%eth0") is allowed.
bool IsValidHostText(const QString& host);
// The host's first address (the resolver's order) or, for an empty host,
// the machine's own name's. The look-up ends at lookupMs (getaddrinfo has
// no limit of its own). status: 0, 11001 unknown, 11002 no answer in time.
bool ResolveHostAddress(const QString& host, net::TAddress& address, int& status, int lookupMs = kPingLookupMs);
// One echo; payloadBytes of data after the ICMP header. Ends at timeoutMs
// (0..65535) or at once when stop is set (status 10004, result -1).
int SendIcmpEcho(const net::TAddress& address, int timeoutMs, TIcmpSocketKind kind, int& status,
                 int payloadBytes = 0, const TProcessStop* stop = nullptr);
// Resolve, then one echo on a datagram socket without data. A refused
// socket gives -2 and kPingStatusNotPermitted.
int PingHost(const QString& host, int timeoutMs, int& status, const TProcessStop* stop = nullptr);

// The calling thread's last status, and its name.
int LastPingStatus();
QString LastPingStatusName();

// --- what arrives on the socket, told apart (no I/O; fuzzed) ---

struct TEchoRequestId {
    net::TAddress Target;
    bool Raw = false;   // raw IPv4 data starts with the IP header
    quint16 Ident = 0;  // compared on raw sockets only
    quint16 Sequence = 0;
};

enum class TIcmpVerdict { Ignore, Reply, Error };

struct TIcmpParsed {
    TIcmpVerdict Verdict = TIcmpVerdict::Ignore;
    int Status = 0;  // of an error: the normalised IP status
};

// One packet read from the socket (from: its source).
TIcmpParsed ParseIcmpPacket(const unsigned char* data, size_t len, const net::TAddress& from,
                            const TEchoRequestId& request);
// One entry of a datagram socket's error queue: the ICMP type and code and
// the request it returned (the echo header onward).
TIcmpParsed ParseQueuedIcmpError(bool v6, int type, int code, const unsigned char* original, size_t len,
                                 const TEchoRequestId& request);
// The IP status of an ICMP (v6: ICMPv6) error type and code; 0 when it is none.
int IcmpErrorStatus(bool v6, int type, int code);
