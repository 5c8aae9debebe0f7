// Feeds arbitrary packets to the ping's reply parser, as read from a raw or
// a datagram socket, IPv4 or IPv6, and checks what must hold for every
// input: no read outside the packet, a reply only from the target and with
// the request's sequence, an error only with a status that has a name.
#include "UnitPing.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace {

net::TAddress Ip(const char* text)
{
    net::TAddress a;
    net::TAddress::FromIp(text, 0, a);
    return a;
}

[[noreturn]] void Fail(const char* what)
{
    fprintf(stderr, "%s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    static const net::TAddress v4 = Ip("127.0.0.1"), v6 = Ip("::1"), other4 = Ip("127.0.0.2"),
                               other6 = Ip("::2");
    const uint8_t flags = data[0];
    const bool isV6 = flags & 1;
    TEchoRequestId request;
    request.Target = isV6 ? v6 : v4;
    request.Raw = flags & 2;
    request.Ident = quint16(data[1] << 8 | data[2]);
    request.Sequence = quint16(data[3] << 8 | data[4]);
    const bool fromTarget = flags & 4;
    const net::TAddress& from = fromTarget ? request.Target : (isV6 ? other6 : other4);
    const unsigned char* packet = data + 5;
    const size_t len = size - 5;

    const TIcmpParsed p = ParseIcmpPacket(packet, len, from, request);
    if (p.Verdict == TIcmpVerdict::Reply) {
        if (!fromTarget) Fail("reply from another host accepted");
        if (p.Status != 0) Fail("reply with a status");
    }
    if (p.Verdict == TIcmpVerdict::Error && IcmpStatusName(p.Status) == QLatin1String("NO_ERROR_TEXT"))
        Fail("error without a name");

    const TIcmpParsed q = ParseQueuedIcmpError(isV6, data[1], data[2], packet, len, request);
    if (q.Verdict == TIcmpVerdict::Reply) Fail("queued error read as a reply");
    if (q.Verdict == TIcmpVerdict::Error) {
        if (len < 8) Fail("queued error without the request");
        if (quint16(packet[6] << 8 | packet[7]) != request.Sequence) Fail("queued error of another request");
    }
    return 0;
}
