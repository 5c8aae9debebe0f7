// The download of the SFTP client. Reads of the longest length the server
// takes, many in flight; the answers are taken from the channel in large
// pieces (which also keeps the channel's window wide, so the server seldom
// waits for it) and each answer's data goes to the local file in one write
// straight from there, without libssh's copies of every answer. What the
// server sends must add up: data never longer than asked, never past the
// end it told, every byte up to that end read; else the download fails.

#include "SftpRaw.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>

using namespace sftpwire;
using namespace sftpraw;

namespace {

constexpr size_t kInbox = 4 * 1024 * 1024;
constexpr size_t kQuiet = 1024 * 1024;
constexpr size_t kMostStatus = 64 * 1024;
constexpr uint32_t kLeastRead = 4096;

// The channel's bytes as they come. A broken stream raises ESftpError.
class TInbox {
public:
    TInbox(ssh_channel channel, ssh_session session, int timeoutMs, const std::string& what, unsigned char* buf)
        : FChannel(channel), FSession(session), FTimeout(timeoutMs > 0 ? timeoutMs : -1), FWhat(what), FBuf(buf)
    {
    }
    const unsigned char* Data() const { return FBuf + FHead; }
    // At least n bytes (n well below the capacity) at Data().
    void Need(size_t n)
    {
        while (FTail - FHead < n) Fill(n - (FTail - FHead));
    }
    void Pass(size_t n) { FHead += n; }

private:
    void Fill(size_t want)
    {
        if (FHead == FTail) {
            FHead = FTail = 0;
        } else if (kInbox - FTail < std::max(want, kMostStatus)) {
            std::memmove(FBuf, FBuf + FHead, FTail - FHead);
            FTail -= FHead;
            FHead = 0;
        }
        // Asking for more than the channel holds and may still send makes
        // libssh widen its window to that, one adjustment sent for all the
        // room read since: that is done once half the inbox came in, so the
        // window stays between about 2 and 4 MiB, the server rarely waits
        // for it, and few adjustments go (the next read of each download
        // asks in full). The reads between ask for no more than the window
        // then holds.
        const size_t room = kInbox - FTail;
        const bool widen = FSinceWiden >= kInbox / 2;
        const int r = ssh_channel_read_timeout(FChannel, FBuf + FTail, uint32_t(widen ? room : std::min(room, kQuiet)),
                                               0, FTimeout);
        if (r <= 0) {
            const char* e = ssh_get_error(FSession);
            Fail(ESftpError::General, "connection lost while " + FWhat +
                                          (r == 0 ? std::string(": time-out") : ": " + std::string(e ? e : "")));
        }
        FTail += size_t(r);
        FSinceWiden = widen ? 0 : FSinceWiden + size_t(r);
    }
    ssh_channel FChannel;
    ssh_session FSession;
    int FTimeout;
    std::string FWhat;
    unsigned char* FBuf;
    size_t FHead = 0, FTail = 0;
    size_t FSinceWiden = kInbox;
};

struct TRead {
    uint32_t Id;
    qint64 Offset;
    uint32_t Len;
};

}  // namespace

void TSftpClient::TImpl::AskLimits(int timeoutMs)
{
    if (sftp_extension_supported(Sftp, "limits@openssh.com", "1") != 1) return;
    TRawRequests raw(Sftp, timeoutMs, "asking the server's limits");
    std::string body;
    PutString(body, "limits@openssh.com");
    TRawRequests::TAnswer a;
    uint32_t id = 0;
    try {
        id = raw.Send(kFxpExtended, body);
        a = raw.Next();
    } catch (const ESftpError&) {
        Close();
        throw;
    }
    if (a.Id != id || a.Type != kFxpExtendedReply || a.Body.size() < 32) return;
    auto u64 = [&](size_t at) {
        return (uint64_t(GetU32(a.Body.data() + at)) << 32) | GetU32(a.Body.data() + at + 4);
    };
    // A read length of 0 sets no limit of its own: the packet's limit
    // holds. Never longer than an answer may be here (TInbox, TRawRequests).
    const uint64_t packet = u64(0), told = u64(8), most = 256 * 1024 - 1024;
    const uint64_t n = told ? told : packet > 1024 ? packet - 1024 : kChunk;
    ReadLength = uint32_t(std::clamp<uint64_t>(n, kLeastRead, most));
}

void TSftpClient::TImpl::Settle()
{
    TRawRequests raw(Sftp, OwedTimeoutMs, "closing a file");
    try {
        while (!Owed.empty()) {
            const TRawRequests::TAnswer a = raw.Next();
            const auto at = std::find(Owed.begin(), Owed.end(), a.Id);
            if (at == Owed.end()) Fail(ESftpError::General, "unexpected answer of the server");
            Owed.erase(at);
        }
    } catch (const ESftpError&) {
        Close();
        throw;
    }
}

qint64 TSftpClient::Download(const QString& remote, int localFd, qint64 offset, bool* stop, qint64 size)
{
    F->NeedSftp();
    const std::string path = Utf8(remote);
    const std::string what = "reading " + path;
    TRawRequests raw(F->Sftp, FOptions.CommandTimeoutMs, what);
    if (!F->Inbox) F->Inbox.reset(new unsigned char[kInbox]);
    TInbox in(F->Sftp->channel, F->Session, FOptions.CommandTimeoutMs, what, F->Inbox.get());
    auto fault = [&](const std::string& text) { Fail(ESftpError::General, text + " while " + what); };
    // One answer's head: its type and id; its body is left in the inbox.
    struct THead {
        uint8_t Type;
        uint32_t Id;
        uint32_t Body;
    };
    auto head = [&] {
        in.Need(9);
        const uint32_t len = GetU32(in.Data());
        const THead h{in.Data()[4], GetU32(in.Data() + 5), len - 5};
        if (len < 5 || len > 256 * 1024) fault("bad answer of the server");
        in.Pass(9);
        return h;
    };
    // A small body whole (a status, a handle, attributes).
    auto body = [&](const THead& h) {
        if (h.Body > kMostStatus) fault("bad answer of the server");
        in.Need(h.Body);
        std::vector<unsigned char> b(in.Data(), in.Data() + h.Body);
        in.Pass(h.Body);
        return b;
    };
    auto status = [](const std::vector<unsigned char>& b) { return b.size() >= 4 ? GetU32(b.data()) : ~0u; };

    bool told = false;  // the server refused: the stream is whole
    std::string handle;
    try {
        std::string open;
        PutString(open, path);
        PutU32(open, SSH_FXF_READ);
        PutU32(open, 0);
        const uint32_t id = raw.Send(kFxpOpen, open);
        const THead h = head();
        const std::vector<unsigned char> b = body(h);
        if (h.Id != id) fault("unexpected answer of the server");
        if (h.Type == kFxpStatus) {
            told = true;
            const uint32_t code = status(b);
            Fail(code == SSH_FX_NO_SUCH_FILE ? ESftpError::NotFound : ESftpError::General,
                 "cannot open " + path + ": " + SftpErrorText(int(code)));
        }
        if (h.Type != kFxpHandle || b.size() < 4 || GetU32(b.data()) > b.size() - 4)
            fault("unexpected answer of the server");
        PutString(handle, std::string(reinterpret_cast<const char*>(b.data()) + 4, GetU32(b.data())));
        if (size < 0) {
            const uint32_t statId = raw.Send(kFxpFstat, handle);
            const THead s = head();
            const std::vector<unsigned char> a = body(s);
            if (s.Id != statId) fault("unexpected answer of the server");
            TRawRequests::TAnswer answer;
            answer.Type = s.Type;
            answer.Body = a;
            size = SizeOf(answer);
        }
    } catch (const ESftpError&) {
        if (!told) F->Close();
        throw;
    }

    constexpr qint64 kNoEnd = std::numeric_limits<qint64>::max();
    // Requests go up to limit, then one more past it: only an end of file
    // there says the file is no longer than that.
    qint64 limit = size >= 0 ? size : kNoEnd;
    qint64 next = offset;
    qint64 eof = kNoEnd;  // the lowest offset the server told the end at
    qint64 reach = offset;  // the end of the furthest data
    qint64 done = 0;
    bool probing = false;
    uint32_t length = std::max(kLeastRead, F->ReadLength);
    const size_t depth = size_t(std::max(1, FOptions.PipelineLength));
    std::deque<TRead> flight;
    std::string localError, serverError;
    uint32_t serverCode = SSH_FX_OK;
    TThrottle throttle(FOptions.InBytesPerSecond);
    auto send = [&](qint64 at, uint32_t len) {
        std::string b = handle;
        PutU64(b, uint64_t(at));
        PutU32(b, len);
        flight.push_back({raw.Send(kFxpRead, b), at, len});
    };
    auto halted = [&] { return (stop && *stop) || !localError.empty() || !serverError.empty(); };
    try {
        while (true) {
            while (!halted() && eof == kNoEnd && flight.size() < depth) {
                if (next < limit) {
                    const uint32_t len = uint32_t(std::min<qint64>(length, limit - next));
                    send(next, len);
                    next += len;
                } else if (!probing) {
                    probing = true;
                    send(next, length);
                    next += length;
                } else {
                    break;
                }
            }
            if (flight.empty()) break;
            const THead h = head();
            auto at = std::find_if(flight.begin(), flight.end(), [&](const TRead& r) { return r.Id == h.Id; });
            if (at == flight.end()) fault("answer to no request");
            const TRead r = *at;
            flight.erase(at);
            if (h.Type == kFxpStatus) {
                const uint32_t code = status(body(h));
                if (code == SSH_FX_EOF) {
                    eof = std::min(eof, r.Offset);
                } else if (serverError.empty()) {
                    serverCode = code;
                    serverError = SftpErrorText(int(code));
                }
                continue;
            }
            if (h.Type != kFxpData) fault("unexpected answer of the server");
            in.Need(4);
            const uint32_t n = GetU32(in.Data());
            in.Pass(4);
            if (n > r.Len || h.Body != 4 + n) fault("more data than asked for");
            // One write per answer; after a failed one the rest is only taken off the stream.
            in.Need(n);
            if (localError.empty() && n > 0) {
                const ssize_t w = ::pwrite(localFd, in.Data(), n, off_t(r.Offset));
                if (w != ssize_t(n)) localError = w < 0 ? std::strerror(errno) : "short write";
            }
            in.Pass(n);
            done += n;
            reach = std::max(reach, r.Offset + qint64(n));
            if (r.Offset >= limit && n > 0) limit = kNoEnd;  // longer than it was said to be: read on
            const qint64 gap = r.Offset + n;
            if (n < r.Len && n > 0) {
                // A server that answers less than asked gets asked for the
                // rest (below an end it told), then for that length only.
                length = std::min(length, std::max(n, kLeastRead));
                if (!halted() && gap < eof) send(gap, uint32_t(std::min<qint64>(r.Len - n, eof - gap)));
            }
            if (!(stop && *stop)) throttle.Moved(n);
            if (OnProgress) OnProgress(offset + done, size);
        }
        const uint32_t closeId = raw.Send(kFxpClose, handle);
        if (!halted() && done == eof - offset && reach <= eof) {
            // What the close of a file read whole answers changes nothing: it
            // is taken before the next request.
            F->OwedTimeoutMs = FOptions.CommandTimeoutMs;
            F->Owed.push_back(closeId);
            return done;
        }
        while (true) {
            const THead h = head();
            const std::vector<unsigned char> b = body(h);
            if (h.Id == closeId) break;
            fault("unexpected answer of the server");
        }
    } catch (const ESftpError&) {
        F->Close();
        throw;
    }
    if (!localError.empty()) Fail(ESftpError::General, "cannot write the local copy of " + path + ": " + localError);
    if (!serverError.empty())
        Fail(serverCode == SSH_FX_NO_SUCH_FILE ? ESftpError::NotFound : ESftpError::General,
             "cannot read " + path + ": " + serverError);
    if (stop && *stop) Fail(ESftpError::General, "download of " + path + " stopped");
    // Data past the told end, or a hole below it: the file changed while it was read.
    if (reach > eof || done != eof - offset) Fail(ESftpError::General, path + " changed while it was read");
    return done;
}
