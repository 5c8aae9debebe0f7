// The ping's pure parts: status names, ICMP errors onto statuses, and what
// a packet read from the socket is to the request in flight.
#include "UnitPing.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include <netinet/in.h>

// Pins each status number to its text. Some numbers mean both a look-up error and an IP error, so
// the IP meaning is kept 0x20000000 higher: 11001 is "WSAHOST_NOT_FOUND", while 0x20000000 + 11001
// is "IP_BUF_TOO_SMALL". Numbers outside the table, even negative ones, get "NO_ERROR_TEXT" and
// not an empty string.
TEST(UnitPing, StatusNames)
{
    const struct {
        int Status;
        const char* Name;
    } cases[] = {
        {0, "OK"},
        {10004, "WSAEINTR"},
        {11001, "WSAHOST_NOT_FOUND"},
        {11002, "WSATRY_AGAIN"},
        {11004, "WSANO_DATA"},
        {11005, "IP_DEST_PORT_UNREACHABLE"},
        {11010, "IP_REQ_TIMED_OUT"},
        {11013, "IP_TTL_EXPIRED_TRANSIT"},
        {11015, "IP_PARAM_PROBLEM"},
        {11050, "IP_GENERAL_FAILURE"},
        {0x20000001, "GENERAL_ERROR"},
        {0x20000002, "LOAD_LIBRARY_FAILED"},
        {0x20000004, "WSASTARTUP_FAILED"},
        {0x20000005, "ICMP_NOT_PERMITTED"},
        {0x20000000 + 11001, "IP_BUF_TOO_SMALL"},
        {0x20000000 + 11002, "IP_DEST_NET_UNREACHABLE"},
        {0x20000000 + 11003, "IP_DEST_HOST_UNREACHABLE"},
        {0x20000000 + 11004, "IP_DEST_PROT_UNREACHABLE"},
        {11000, "NO_ERROR_TEXT"},
        {-1, "NO_ERROR_TEXT"},
        {0x20000000 + 11005, "NO_ERROR_TEXT"},
    };
    for (const auto& c : cases) EXPECT_EQ(IcmpStatusName(c.Status), QString::fromLatin1(c.Name)) << c.Status;
    // Only the IP numbers that are also look-up errors move.
    EXPECT_EQ(NormalizeIcmpStatus(11000), 11000);
    // The input is read as an IP status here, so 11001 moves up to 536881913 and can no longer be
    // taken for an unknown host. Its neighbours 11000 and 11005 clash with nothing and stay as
    // they are.
    EXPECT_EQ(NormalizeIcmpStatus(11001), 0x20000000 + 11001);
    EXPECT_EQ(NormalizeIcmpStatus(11004), 0x20000000 + 11004);
    EXPECT_EQ(NormalizeIcmpStatus(11005), 11005);
}

// The V6 flag is needed because the two protocols number their errors differently: type 3 is an
// unreachable destination in IPv4 but an expired hop limit in IPv6. A code without a status of its
// own falls back to a general one, as 3/13 does to "IP_DEST_HOST_UNREACHABLE".
TEST(UnitPing, IcmpErrorsMapOntoTheStatuses)
{
    const struct {
        bool V6;
        int Type, Code;
        const char* Name;
    } cases[] = {
        {false, 3, 0, "IP_DEST_NET_UNREACHABLE"},  {false, 3, 1, "IP_DEST_HOST_UNREACHABLE"},
        {false, 3, 2, "IP_DEST_PROT_UNREACHABLE"}, {false, 3, 3, "IP_DEST_PORT_UNREACHABLE"},
        {false, 3, 4, "IP_PACKET_TOO_BIG"},        {false, 3, 13, "IP_DEST_HOST_UNREACHABLE"},
        {false, 11, 0, "IP_TTL_EXPIRED_TRANSIT"},  {false, 11, 1, "IP_TTL_EXPIRED_REASSEM"},
        {false, 12, 0, "IP_PARAM_PROBLEM"},        {false, 4, 0, "IP_SOURCE_QUENCH"},
        {true, 1, 0, "IP_DEST_NET_UNREACHABLE"},   {true, 1, 3, "IP_DEST_HOST_UNREACHABLE"},
        {true, 1, 4, "IP_DEST_PORT_UNREACHABLE"},  {true, 2, 0, "IP_PACKET_TOO_BIG"},
        {true, 3, 0, "IP_TTL_EXPIRED_TRANSIT"},    {true, 4, 1, "IP_PARAM_PROBLEM"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IcmpStatusName(IcmpErrorStatus(c.V6, c.Type, c.Code)), QString::fromLatin1(c.Name))
            << c.V6 << " " << c.Type << "/" << c.Code;
    // Echo requests and replies, redirects and the like are no errors.
    for (const auto& t : {std::pair{false, 0}, {false, 8}, {false, 5}, {true, 128}, {true, 129}, {true, 135}})
        EXPECT_EQ(IcmpErrorStatus(t.first, t.second, 0), 0) << t.second;
}

namespace {

// Turns a literal address into the type the parser takes. The check is an EXPECT because an ASSERT
// cannot be used in a function that returns a value; a bad literal is recorded as a failure and
// the address is returned as it stands.
net::TAddress Ip(const char* text)
{
    net::TAddress a;
    EXPECT_TRUE(net::TAddress::FromIp(text, 0, a)) << text;
    return a;
}

using TBytes = std::vector<unsigned char>;

// An eight-byte echo header: type, code 0, two checksum bytes, then identifier and sequence with
// the high byte first. Echo(8, 0x4242, 7) gives 08 00 12 34 42 42 00 07. The checksum is a fixed
// filler, so the cases below do not depend on a correct one.
TBytes Echo(int type, quint16 id, quint16 seq)
{
    return {static_cast<unsigned char>(type), 0, 0x12, 0x34, static_cast<unsigned char>(id >> 8),
            static_cast<unsigned char>(id), static_cast<unsigned char>(seq >> 8), static_cast<unsigned char>(seq)};
}

// An IPv4 header of 20 + options bytes, protocol ICMP.
TBytes Ip4Header(const char* src, const char* dst, int optionBytes = 0)
{
    // The option count has to be a multiple of 4 and at most 40, because the header length is
    // stored in four bits as a number of 4-byte words.
    TBytes h(20 + size_t(optionBytes), 0);
    // Version 4 in the high half, the length in words in the low half: 20 bytes give 0x45, and 8
    // option bytes give 28 / 4 = 7, so 0x47. A parser that assumed 20 bytes would look for the
    // ICMP part among the options.
    h[0] = static_cast<unsigned char>(0x40 | ((20 + optionBytes) / 4));
    h[8] = 64;
    h[9] = 1;
    for (int i = 0; i < optionBytes; ++i) h[20 + size_t(i)] = 1;  // NOP
    const net::TAddress s = Ip(src), d = Ip(dst);
    // The socket address already holds the bytes in network order, so they are copied unchanged:
    // source at offset 12, destination at 16. Both texts have to be IPv4 for the cast to hold.
    memcpy(&h[12], &reinterpret_cast<const sockaddr_in*>(s.Raw())->sin_addr, 4);
    memcpy(&h[16], &reinterpret_cast<const sockaddr_in*>(d.Raw())->sin_addr, 4);
    return h;
}

// The fixed 40-byte IPv6 header with next header 58, ICMPv6. The source address stays zero; the
// destination is what ties a quoted request to its target.
TBytes Ip6Header(const char* dst)
{
    TBytes h(40, 0);
    h[0] = 0x60;
    h[6] = 58;
    h[7] = 64;
    // The temporary address lives until the end of this statement, so the pointer into it is valid
    // for the copy.
    memcpy(&h[24], &reinterpret_cast<const sockaddr_in6*>(Ip(dst).Raw())->sin6_addr, 16);
    return h;
}

// Joins the parts in the order given, so a packet is written from the outside in: IP header, ICMP
// header, quoted original.
TBytes Cat(std::initializer_list<TBytes> parts)
{
    TBytes out;
    for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An ICMP error is an eight-byte header, here with everything after type and code zero, followed
// by the packet that caused it. The parser has to find our request inside that quoted part.
TBytes Error(int type, int code, const TBytes& original)
{
    return Cat({{static_cast<unsigned char>(type), static_cast<unsigned char>(code), 0, 0, 0, 0, 0, 0}, original});
}

}  // namespace

// What a packet read from the socket means to the request in flight: only
// the reply from the target with our sequence (and, raw, our identifier),
// or an error about that very request, counts.
TEST(UnitPing, PacketsMatchTheirRequest)
{
    // The fields are the target, whether the socket is raw, the identifier and the sequence. A
    // datagram socket's identifier is chosen by the kernel, so those requests carry 0 and are
    // matched without it.
    TEchoRequestId raw4{Ip("127.0.0.1"), true, 0x4242, 7};
    TEchoRequestId dgram4{Ip("127.0.0.1"), false, 0, 7};
    TEchoRequestId raw6{Ip("::1"), true, 0x4242, 7};
    TEchoRequestId dgram6{Ip("::1"), false, 0, 7};
    const net::TAddress lo = Ip("127.0.0.1"), other = Ip("127.0.0.2"), lo6 = Ip("::1");
    // The three quoted requests differ in one point each: foreign4 has another identifier and
    // towardOther4 another destination, so a parser that skips either comparison fails a case
    // below.
    const TBytes request4 = Cat({Ip4Header("127.0.0.1", "127.0.0.1"), Echo(8, 0x4242, 7)});
    const TBytes foreign4 = Cat({Ip4Header("127.0.0.1", "127.0.0.1"), Echo(8, 0x4243, 7)});
    const TBytes towardOther4 = Cat({Ip4Header("127.0.0.1", "127.0.0.2"), Echo(8, 0x4242, 7)});
    const TBytes reply4 = Echo(0, 0x4242, 7);
    // A raw IPv4 socket delivers the IP header in front of the ICMP data. Datagram sockets and raw
    // IPv6 sockets do not, so their cases start at the ICMP type.
    const TBytes fullReply4 = Cat({Ip4Header("127.0.0.1", "127.0.0.1"), reply4});

    const struct {
        const char* What;
        TEchoRequestId Request;
        TBytes Data;
        net::TAddress From;
        TIcmpVerdict Verdict;
        const char* Status;
    } cases[] = {
        {"raw reply", raw4, fullReply4, lo, TIcmpVerdict::Reply, "OK"},
        {"raw reply after IP options", raw4, Cat({Ip4Header("127.0.0.1", "127.0.0.1", 8), reply4}), lo,
         TIcmpVerdict::Reply, "OK"},
        {"raw reply, header only", raw4, Ip4Header("127.0.0.1", "127.0.0.1"), lo, TIcmpVerdict::Ignore, "OK"},
        {"raw reply cut short", raw4, TBytes(fullReply4.begin(), fullReply4.end() - 1), lo, TIcmpVerdict::Ignore,
         "OK"},
        {"raw reply, header length past the end", raw4, Cat({Ip4Header("127.0.0.1", "127.0.0.1", 40)}), lo,
         TIcmpVerdict::Ignore, "OK"},
        {"raw reply of another process", raw4, Cat({Ip4Header("127.0.0.1", "127.0.0.1"), Echo(0, 0x4243, 7)}), lo,
         TIcmpVerdict::Ignore, "OK"},
        {"raw reply, other sequence", raw4, Cat({Ip4Header("127.0.0.1", "127.0.0.1"), Echo(0, 0x4242, 8)}), lo,
         TIcmpVerdict::Ignore, "OK"},
        {"raw reply from another host", raw4, fullReply4, other, TIcmpVerdict::Ignore, "OK"},
        {"raw: our own request looped back", raw4, request4, lo, TIcmpVerdict::Ignore, "OK"},
        {"raw: data read as datagram data", raw4, reply4, lo, TIcmpVerdict::Ignore, "OK"},
        {"datagram reply (identifier is the kernel's)", dgram4, Echo(0, 0x9999, 7), lo, TIcmpVerdict::Reply, "OK"},
        {"datagram reply, other sequence", dgram4, Echo(0, 0x9999, 6), lo, TIcmpVerdict::Ignore, "OK"},
        {"datagram reply from another host", dgram4, Echo(0, 0x9999, 7), other, TIcmpVerdict::Ignore, "OK"},
        {"datagram short reply", dgram4, TBytes(reply4.begin(), reply4.begin() + 7), lo, TIcmpVerdict::Ignore, "OK"},
        {"host unreachable about our request", raw4,
         Cat({Ip4Header("10.0.0.1", "127.0.0.1"), Error(3, 1, request4)}), other, TIcmpVerdict::Error,
         "IP_DEST_HOST_UNREACHABLE"},
        {"time exceeded about our request, options inside", raw4,
         Cat({Ip4Header("10.0.0.1", "127.0.0.1"),
              Error(11, 0, Cat({Ip4Header("127.0.0.1", "127.0.0.1", 4), Echo(8, 0x4242, 7)}))}),
         other, TIcmpVerdict::Error, "IP_TTL_EXPIRED_TRANSIT"},
        {"error about another process's request", raw4,
         Cat({Ip4Header("10.0.0.1", "127.0.0.1"), Error(3, 1, foreign4)}), other, TIcmpVerdict::Ignore, "OK"},
        {"error about a request to another host", raw4,
         Cat({Ip4Header("10.0.0.1", "127.0.0.1"), Error(3, 1, towardOther4)}), other, TIcmpVerdict::Ignore, "OK"},
        {"error cut inside the original", raw4,
         Cat({Ip4Header("10.0.0.1", "127.0.0.1"), Error(3, 1, TBytes(request4.begin(), request4.end() - 2))}),
         other, TIcmpVerdict::Ignore, "OK"},
        {"parameter problem", raw4, Cat({Ip4Header("10.0.0.1", "127.0.0.1"), Error(12, 0, request4)}), other,
         TIcmpVerdict::Error, "IP_PARAM_PROBLEM"},
        {"v6 raw reply", raw6, Echo(129, 0x4242, 7), lo6, TIcmpVerdict::Reply, "OK"},
        {"v6 raw reply of another process", raw6, Echo(129, 0x4243, 7), lo6, TIcmpVerdict::Ignore, "OK"},
        {"v6 datagram reply", dgram6, Echo(129, 0x1111, 7), lo6, TIcmpVerdict::Reply, "OK"},
        {"v6 reply from an IPv4 source", dgram6, Echo(129, 0x1111, 7), lo, TIcmpVerdict::Ignore, "OK"},
        {"v6 neighbour solicitation", raw6, Echo(135, 0, 0), lo6, TIcmpVerdict::Ignore, "OK"},
        {"v6 port unreachable about our request", raw6, Error(1, 4, Cat({Ip6Header("::1"), Echo(128, 0x4242, 7)})),
         lo6, TIcmpVerdict::Error, "IP_DEST_PORT_UNREACHABLE"},
        {"v6 error about another request", raw6, Error(1, 4, Cat({Ip6Header("::1"), Echo(128, 0x4242, 8)})), lo6,
         TIcmpVerdict::Ignore, "OK"},
        {"v6 error without the original's echo header", raw6, Error(1, 4, Ip6Header("::1")), lo6,
         TIcmpVerdict::Ignore, "OK"},
    };
    for (const auto& c : cases) {
        const TIcmpParsed p = ParseIcmpPacket(c.Data.data(), c.Data.size(), c.From, c.Request);
        // The verdicts are compared as numbers so that a mismatch prints readably.
        EXPECT_EQ(int(p.Verdict), int(c.Verdict)) << c.What;
        // Only errors have their status compared; the "OK" in the other rows is a filler.
        if (c.Verdict == TIcmpVerdict::Error) {
            EXPECT_EQ(IcmpStatusName(p.Status), QString::fromLatin1(c.Status)) << c.What;
        }
    }
}

// Here the type and code arrive as arguments and the original starts at its echo header, with no
// IP header in front. The request is a datagram one, so the identifier 0x9999 does not matter and
// the sequence alone decides: 7 is ours, 8 is not.
TEST(UnitPing, QueuedErrorsMatchTheirRequest)
{
    TEchoRequestId dgram4{Ip("127.0.0.1"), false, 0, 7};
    const TBytes ours = Echo(8, 0x9999, 7), other = Echo(8, 0x9999, 8);
    EXPECT_EQ(int(ParseQueuedIcmpError(false, 3, 0, ours.data(), ours.size(), dgram4).Verdict),
              int(TIcmpVerdict::Error));
    EXPECT_EQ(IcmpStatusName(ParseQueuedIcmpError(false, 3, 0, ours.data(), ours.size(), dgram4).Status),
              "IP_DEST_NET_UNREACHABLE");
    EXPECT_EQ(int(ParseQueuedIcmpError(false, 3, 0, other.data(), other.size(), dgram4).Verdict),
              int(TIcmpVerdict::Ignore));
    // Seven of the eight bytes lack the low half of the sequence, so the error cannot be tied to a
    // request and is ignored.
    EXPECT_EQ(int(ParseQueuedIcmpError(false, 3, 0, ours.data(), 7, dgram4).Verdict), int(TIcmpVerdict::Ignore));
    // Type 0 is an echo reply and no error, so it is ignored although the quoted request matches.
    EXPECT_EQ(int(ParseQueuedIcmpError(false, 0, 0, ours.data(), ours.size(), dgram4).Verdict),
              int(TIcmpVerdict::Ignore));
}

// Checks the text alone, with no look-up. The length limit lies between 253 and 254 characters,
// and control characters are refused, 0x7F included. The zero character matters most: a QString
// keeps it, but a C string would end there and pass as plain 127.0.0.1.
TEST(UnitPing, HostTexts)
{
    const struct {
        QString Text;
        bool Valid;
    } cases[] = {
        {"127.0.0.1", true},
        {"::1", true},
        {"fe80::1%lo", true},
        {"host.example", true},
        {QString(253, QLatin1Char('a')), true},
        {QString(254, QLatin1Char('a')), false},
        {"", false},
        {QStringLiteral("127.0.0.1") + QChar(0), false},
        {"host\nname", false},
        {"host\tname", false},
        {QStringLiteral("host") + QChar(0x7F), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidHostText(c.Text), c.Valid) << c.Text.toStdString();
}

// Text that can never be a host is not looked up, and says so by its status.
TEST(UnitPing, BadHostTextIsAnUnknownHost)
{
    int status = 0;
    EXPECT_EQ(PingHost(QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("x"), 100, status), kPingNoAnswer);
    EXPECT_EQ(IcmpStatusName(status), "WSAHOST_NOT_FOUND");
    // The same reason can be read afterwards on this thread without the status variable.
    EXPECT_EQ(LastPingStatusName(), "WSAHOST_NOT_FOUND");
    net::TAddress a;
    // The look-up applies the same text rule when called directly: 300 characters are over the
    // limit.
    EXPECT_FALSE(ResolveHostAddress(QString(300, QLatin1Char('a')), a, status));
    EXPECT_EQ(status, kPingStatusHostNotFound);
}

// The status belongs to the call and its thread, not to the last caller anywhere.
TEST(UnitPing, StatusIsPerThread)
{
    int status = 0;
    net::TAddress a;
    // A successful look-up also sets the thread's last status, giving a known "OK" before the
    // other thread fails.
    ASSERT_TRUE(ResolveHostAddress(QStringLiteral("127.0.0.1"), a, status));
    EXPECT_EQ(LastPingStatusName(), "OK");
    // The join puts the other thread's failure before the last read. With one status shared by all
    // threads, that read would give "WSAHOST_NOT_FOUND" instead of "OK".
    std::thread([] {
        int s = 0;
        PingHost(QStringLiteral("bad\nhost"), 100, s);
        EXPECT_EQ(LastPingStatusName(), "WSAHOST_NOT_FOUND");
    }).join();
    EXPECT_EQ(LastPingStatusName(), "OK");
}

// A name that does not resolve is an unknown host, and the look-up ends at
// its deadline even where the resolver would wait longer.
TEST(UnitPing, NameThatNeverResolves)
{
    int status = 0;
    net::TAddress a;
    EXPECT_FALSE(ResolveHostAddress(QStringLiteral("no-such-host.invalid"), a, status, 2000));
    // Which of the two comes back depends on the machine: a working resolver says the name does
    // not exist, while one that cannot reach a server, or runs into the deadline, may only say to
    // try again.
    EXPECT_TRUE(status == kPingStatusHostNotFound || status == kPingStatusTryAgain) << status;
    // A failed look-up leaves the address invalid, so it cannot be mistaken for a result.
    EXPECT_FALSE(a.Valid());
    // For the caller an unresolved name looks like a host that does not answer; only the status
    // tells the two apart.
    EXPECT_EQ(PingHost(QStringLiteral("no-such-host.invalid"), 100, status), kPingNoAnswer);
    EXPECT_TRUE(IcmpStatusName(status) == "WSAHOST_NOT_FOUND" || IcmpStatusName(status) == "WSATRY_AGAIN");
}
