#pragma once

#include "Deadline.h"
#include "Proxy.h"

#include <string>
#include <vector>

namespace net {

struct TKnock {
    int Port = 0;
    bool Udp = false;
    bool operator==(const TKnock&) const = default;
};

// "7000,8000:udp,9000:TCP": ports separated by ",", each optionally followed
// by ":tcp" or ":udp" (either case); a bare port is TCP. Blanks around an
// item are allowed. An item of any other form makes the whole text invalid:
// false, error naming the item. An empty text is an empty sequence.
bool ParseKnockSequence(const std::string& text, std::vector<TKnock>& out, std::string* error = nullptr);

// Sends the knocks to host in order: a TCP knock starts a connection attempt
// (through the proxy when one is set) and drops it; a UDP knock sends one
// datagram of one byte, through a SOCKS 5 proxy's datagram relay when that
// is the proxy (SOCKS 4 and a web tunnel carry no datagrams: it goes
// straight). Nobody answering is no error, nor a proxy that refuses the
// attempt; a refused proxy login is. Each knock waits at most perKnockMs
// for its attempt to get out.
void SendKnocks(const std::vector<TKnock>& knocks, const std::string& host, bool allowIPv6,
                const TProxySettings& proxy, int perKnockMs, const TDeadline& deadline);

}  // namespace net

// What a client needs to knock: both sequences parsed, the knock host and
// the proxy. Used by the client's connect and close steps.
class TPortKnock {
public:
    std::string Address;  // empty: the server's own address
    std::vector<net::TKnock> BeforeConnect, AfterDisconnect;
    bool UseIPv6 = false;
    net::TProxySettings Proxy;
    int PerKnockMs = 500;

    // Knocks before connecting to server / after closing a knocked session.
    void KnockBefore(const std::string& server, const net::TDeadline& deadline) const;
    void KnockAfter(const std::string& server, const net::TDeadline& deadline) const;
};
