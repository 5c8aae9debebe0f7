#pragma once

// One ICMP echo to an IPv4 address. An ICMP datagram socket is tried first
// (it needs no privilege where the system's ping group allows it), then a
// raw socket (root or CAP_NET_RAW). Only an echo reply from the address
// pinged, carrying our identifier and sequence number, counts.

#include "ProcessStop.h"

#include <QString>

#include <netinet/in.h>

enum class TPingStatus {
    Ok,           // an echo reply came back
    TimedOut,     // no matching reply in time (unreachable hosts included)
    Stopped,      // the stop request ended the wait
    NotPermitted, // neither socket kind may be opened here
    Failed,       // another socket error
};

struct TPingResult {
    TPingStatus Status = TPingStatus::Failed;
    int RoundTripMs = -1;
    QString Text;  // what failed
};

// address in network byte order; payloadBytes of data after the header.
TPingResult IcmpEcho(in_addr address, int timeoutMs, int payloadBytes, const TProcessStop* stop = nullptr);
