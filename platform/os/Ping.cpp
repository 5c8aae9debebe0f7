#include "Ping.h"

#include "UnitPing.h"

#include <cstring>

TPingResult IcmpEcho(in_addr address, int timeoutMs, int payloadBytes, const TProcessStop* stop)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    const net::TAddress target(reinterpret_cast<const sockaddr*>(&to), sizeof to);
    TPingResult result;
    int status = 0;
    int rtt = SendIcmpEcho(target, timeoutMs, TIcmpSocketKind::Datagram, status, payloadBytes, stop);
    if (rtt == kPingFailed && (status == kPingStatusNotPermitted || status == kPingStatusGeneralError)) {
        const int datagramStatus = status;
        rtt = SendIcmpEcho(target, timeoutMs, TIcmpSocketKind::Raw, status, payloadBytes, stop);
        if (rtt == kPingFailed && status == kPingStatusNotPermitted && datagramStatus == kPingStatusNotPermitted) {
            result.Status = TPingStatus::NotPermitted;
            result.Text = QStringLiteral("ICMP sockets are not permitted");
            return result;
        }
    }
    if (rtt >= 0) {
        result.Status = TPingStatus::Ok;
        result.RoundTripMs = rtt;
    } else if (rtt == kPingNoAnswer) {
        result.Status = status == kPingStatusInterrupted ? TPingStatus::Stopped : TPingStatus::TimedOut;
        result.Text = IcmpStatusName(status);
    } else {
        result.Status = TPingStatus::Failed;
        result.Text = IcmpStatusName(status);
    }
    return result;
}
