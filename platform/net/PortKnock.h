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
// datagram of one byte. Nobody answering is no error. A UDP knock cannot go
// through a proxy: with one set it raises ENetError rather than going around
// it. Each knock waits at most perKnockMs for its attempt to get out.
void SendKnocks(const std::vector<TKnock>& knocks, const std::string& host, bool allowIPv6,
                const TProxySettings& proxy, int perKnockMs, const TDeadline& deadline);

}  // namespace net
