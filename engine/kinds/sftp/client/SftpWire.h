#pragma once

#include <atomic>
#include <mutex>

// What the SFTP client's units share: the libssh session, error texts, the
// wire helpers for requests of our own on the session's channel.

#include "SftpClient.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sftpwire {

constexpr uint32_t kChunk = 64 * 1024;

inline std::string Utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

[[noreturn]] inline void Fail(ESftpError::TKind kind, const std::string& text)
{
    throw ESftpError(kind, text);
}

inline std::string SftpErrorText(int code)
{
    switch (code) {
        case SSH_FX_EOF:
            return "end of file";
        case SSH_FX_NO_SUCH_FILE:
            return "no such file";
        case SSH_FX_PERMISSION_DENIED:
            return "permission denied";
        case SSH_FX_FAILURE:
            return "failure";
        case SSH_FX_BAD_MESSAGE:
            return "bad message";
        case SSH_FX_NO_CONNECTION:
            return "no connection";
        case SSH_FX_CONNECTION_LOST:
            return "connection lost";
        case SSH_FX_OP_UNSUPPORTED:
            return "operation unsupported";
        case SSH_FX_FILE_ALREADY_EXISTS:
            return "file already exists";
        default:
            return "error " + std::to_string(code);
    }
}

inline void PutU32(std::string& b, uint32_t v)
{
    const uint32_t n = htonl(v);
    b.append(reinterpret_cast<const char*>(&n), 4);
}

inline void PutU64(std::string& b, uint64_t v)
{
    PutU32(b, uint32_t(v >> 32));
    PutU32(b, uint32_t(v & 0xffffffffu));
}

inline uint32_t GetU32(const unsigned char* p)
{
    uint32_t n;
    std::memcpy(&n, p, 4);
    return ntohl(n);
}

// Keeps a transfer below a rate: waits when ahead of it.
class TThrottle {
public:
    explicit TThrottle(qint64 bytesPerSecond) : FRate(bytesPerSecond) {}
    void Moved(qint64 bytes)
    {
        if (FRate <= 0) return;
        FDone += bytes;
        const auto due = FStart + std::chrono::microseconds(FDone * 1000000 / FRate);
        const auto now = std::chrono::steady_clock::now();
        if (due > now) std::this_thread::sleep_for(due - now);
    }

private:
    qint64 FRate;
    qint64 FDone = 0;
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

}  // namespace sftpwire

struct TSftpClient::TImpl {
    ssh_session Session = nullptr;
    sftp_session Sftp = nullptr;
    std::string Host;
    int Port = 22;
    // The session's socket while open, for Interrupt from another thread.
    std::mutex FdLock;
    int Fd = -1;
    std::atomic<bool> Interrupted{false};
    // The longest read the server answers whole (limits@openssh.com).
    uint32_t ReadLength = sftpwire::kChunk;
    // The download's buffer for the channel's bytes, made once per client.
    std::unique_ptr<unsigned char[]> Inbox;

    ~TImpl() { Close(); }
    void Close()
    {
        Owed.clear();
        {
            const std::lock_guard<std::mutex> lock(FdLock);
            Fd = -1;
        }
        if (Sftp) sftp_free(Sftp);
        Sftp = nullptr;
        if (Session) {
            if (ssh_is_connected(Session)) ssh_disconnect(Session);
            ssh_free(Session);
        }
        Session = nullptr;
    }
    std::string SessionError() const { return Session ? ssh_get_error(Session) : "no session"; }
    [[noreturn]] void SftpFail(const std::string& what, const QString& path) const
    {
        const int code = Sftp ? sftp_get_error(Sftp) : -1;
        std::string text = what + " " + sftpwire::Utf8(path) + ": ";
        if (code > 0 && code != SSH_FX_FAILURE)
            text += sftpwire::SftpErrorText(code);
        else if (code == SSH_FX_FAILURE)
            text += "failure (" + SessionError() + ")";
        else
            text += SessionError();
        sftpwire::Fail(code == SSH_FX_NO_SUCH_FILE ? ESftpError::NotFound : ESftpError::General, text);
    }
    // Takes ReadLength from the server's limits, where it tells them.
    void AskLimits(int timeoutMs);
    // Before any request: connected, and no answer owed any more.
    void NeedSftp()
    {
        if (!Sftp) sftpwire::Fail(ESftpError::Connect, "not connected");
        if (!Owed.empty()) Settle();
    }
    // Answers still to come that nobody waits for (the close of a file that
    // was read, whose answer comes while the caller does its own work):
    // taken off the stream before the next request. A read timeout or a
    // broken stream closes the session.
    std::vector<uint32_t> Owed;
    int OwedTimeoutMs = 60000;
    void Settle();
};
