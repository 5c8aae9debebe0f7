#pragma once

// SFTP requests of our own, written straight to the session's channel (what
// libssh 0.10 cannot pipeline or has no call for), and their answers.

#include "SftpWire.h"

#include <string>
#include <utility>
#include <vector>

namespace sftpraw {

using namespace sftpwire;

inline constexpr uint8_t kFxpOpen = 3, kFxpClose = 4, kFxpRead = 5, kFxpWrite = 6, kFxpFstat = 8, kFxpStat = 17,
                         kFxpExtended = 200;
inline constexpr uint8_t kFxpStatus = 101, kFxpHandle = 102, kFxpData = 103, kFxpAttrs = 105,
                         kFxpExtendedReply = 201;
inline constexpr uint32_t kAttrSize = 0x1, kAttrPermissions = 0x4;

inline void PutString(std::string& b, const std::string& s)
{
    PutU32(b, uint32_t(s.size()));
    b += s;
}

// Requests of our own on the session's channel, several in flight and
// answered in any order. libssh has nothing in flight meanwhile, so every
// answer read is one of these. A broken stream raises ESftpError.
class TRawRequests {
public:
    TRawRequests(sftp_session sftp, int timeoutMs, std::string what)
        : FSftp(sftp),
          FChannel(sftp->channel),
          FTimeout(timeoutMs > 0 ? timeoutMs : -1),
          FWhat(std::move(what))
    {
    }
    struct TAnswer {
        uint8_t Type = 0;
        uint32_t Id = 0;
        std::vector<unsigned char> Body;  // after the id
        uint32_t Status() const { return Type == kFxpStatus && Body.size() >= 4 ? GetU32(Body.data()) : ~0u; }
    };
    // Sends a request of type with body (after the id), then tail bytes; returns its id.
    uint32_t Send(uint8_t type, const std::string& body, const char* tail = nullptr, uint32_t tailSize = 0)
    {
        const uint32_t id = ++FSftp->id_counter;
        std::string packet;
        packet.reserve(9 + body.size());
        PutU32(packet, uint32_t(1 + 4 + body.size() + tailSize));
        packet.push_back(char(type));
        PutU32(packet, id);
        packet += body;
        if (ssh_channel_write(FChannel, packet.data(), uint32_t(packet.size())) != int(packet.size()) ||
            (tailSize > 0 && ssh_channel_write(FChannel, tail, tailSize) != int(tailSize)))
            Fail(ESftpError::General, "connection lost while " + FWhat + ": " + Error());
        return id;
    }
    TAnswer Next()
    {
        unsigned char head[9];
        ReadExact(head, 9);
        const uint32_t len = GetU32(head);
        if (len < 5 || len > 256 * 1024) Fail(ESftpError::General, "bad answer of the server while " + FWhat);
        TAnswer a;
        a.Type = head[4];
        a.Id = GetU32(head + 5);
        a.Body.resize(len - 5);
        if (!a.Body.empty()) ReadExact(a.Body.data(), uint32_t(a.Body.size()));
        return a;
    }

private:
    std::string Error() const
    {
        const char* e = ssh_get_error(FSftp->session);
        return e ? e : "";
    }
    void ReadExact(unsigned char* to, uint32_t n)
    {
        uint32_t got = 0;
        while (got < n) {
            const int r = ssh_channel_read_timeout(FChannel, to + got, n - got, 0, FTimeout);
            if (r <= 0)
                Fail(ESftpError::General, "connection lost while " + FWhat +
                                              (r == 0 ? std::string(": time-out") : ": " + Error()));
            got += uint32_t(r);
        }
    }
    sftp_session FSftp;
    ssh_channel FChannel;
    int FTimeout;
    std::string FWhat;
};

// The size in an attributes answer, -1 when it holds none.
inline qint64 SizeOf(const TRawRequests::TAnswer& a)
{
    if (a.Type != kFxpAttrs || a.Body.size() < 12 || !(GetU32(a.Body.data()) & kAttrSize)) return -1;
    return qint64((uint64_t(GetU32(a.Body.data() + 4)) << 32) | GetU32(a.Body.data() + 8));
}

}  // namespace sftpraw
