// The transfers and renames of the SFTP client: reads and writes with
// several requests in flight.

#include "SftpWire.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <vector>

using namespace sftpwire;

namespace {

// Request types of SFTP version 3; the answer types follow below.
constexpr uint8_t kFxpOpen = 3, kFxpClose = 4, kFxpWrite = 6, kFxpFstat = 8, kFxpStat = 17,
                  kFxpExtended = 200;
constexpr uint8_t kFxpStatus = 101, kFxpHandle = 102, kFxpAttrs = 105;
// Bits of the flags word that opens an attributes block; they tell which fields follow it.
constexpr uint32_t kAttrSize = 0x1, kAttrPermissions = 0x4;

// An SFTP string is its length and then its bytes: "ab" becomes 00 00 00 02 61 62. Zero bytes are
// allowed inside.
void PutString(std::string& b, const std::string& s)
{
    PutU32(b, uint32_t(s.size()));
    b += s;
}

// Requests of our own on the session's channel, several in flight and
// answered in any order. libssh has nothing in flight meanwhile, so every
// answer read is one of these. A broken stream raises ESftpError.
class TRawRequests {
public:
    // A time-out of zero or less waits without limit. what completes messages such as "connection
    // lost while renaming x".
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
        // An answer that is no status, or is too short for one, gives ~0u. That never equals
        // SSH_FX_OK, so callers may test for success without looking at Type first; as text it
        // reads "error -1".
        uint32_t Status() const { return Type == kFxpStatus && Body.size() >= 4 ? GetU32(Body.data()) : ~0u; }
    };
    // Sends a request of type with body (after the id), then tail bytes; returns its id.
    uint32_t Send(uint8_t type, const std::string& body, const char* tail = nullptr, uint32_t tailSize = 0)
    {
        // The counter is libssh's own, so ids stay distinct from those of its requests before and
        // after.
        const uint32_t id = ++FSftp->id_counter;
        std::string packet;
        packet.reserve(9 + body.size());
        // Includes the tail, though that is written separately: the server sees one packet. Large
        // data thus needs no copy into packet.
        PutU32(packet, uint32_t(1 + 4 + body.size() + tailSize));
        packet.push_back(char(type));
        PutU32(packet, id);
        packet += body;
        if (ssh_channel_write(FChannel, packet.data(), uint32_t(packet.size())) != int(packet.size()) ||
            (tailSize > 0 && ssh_channel_write(FChannel, tail, tailSize) != int(tailSize)))
            Fail(ESftpError::General, "connection lost while " + FWhat + ": " + Error());
        return id;
    }
    // Waits for one whole packet, whichever request it answers; matching the id is up to the
    // caller.
    TAnswer Next()
    {
        unsigned char head[9];
        ReadExact(head, 9);
        const uint32_t len = GetU32(head);
        // Five bytes, type and id, are the least an answer has. The upper limit keeps a garbled
        // length from causing a huge allocation.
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
            // May return fewer bytes than asked, hence the loop. The time-out applies to each
            // read, not to the whole packet.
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
qint64 SizeOf(const TRawRequests::TAnswer& a)
{
    // Flags take 4 bytes and the size 8, so 12 must be there. A status answer, as for a missing
    // file, gives -1 as well. High word 1 and low word 1073741824 make 4294967296 + 1073741824 =
    // 5368709120.
    if (a.Type != kFxpAttrs || a.Body.size() < 12 || !(GetU32(a.Body.data()) & kAttrSize)) return -1;
    return qint64((uint64_t(GetU32(a.Body.data() + 4)) << 32) | GetU32(a.Body.data() + 8));
}

}  // namespace

// Without overwrite it's libssh's plain rename, and the server decides about an existing target.
// With overwrite it needs the extension and fails before sending when that is absent.
void TSftpClient::Rename(const QString& from, const QString& to, bool overwrite)
{
    F->NeedSftp();
    if (overwrite && !FPosixRename) Fail(ESftpError::General, "the server cannot replace a file by a rename");
    if (!overwrite) {
        if (sftp_rename(F->Sftp, Utf8(from).c_str(), Utf8(to).c_str()) != 0)
            F->SftpFail("cannot rename " + Utf8(from) + " to", to);
        return;
    }
    // libssh 0.10 has no call for the extension.
    const std::string a = Utf8(from), b = Utf8(to);
    TRawRequests raw(F->Sftp, FOptions.CommandTimeoutMs, "renaming " + a);
    std::string body;
    PutString(body, "posix-rename@openssh.com");
    PutString(body, a);
    PutString(body, b);
    const uint32_t id = raw.Send(kFxpExtended, body);
    // One request is out, so the next answer has to be its own; another id means the stream is out
    // of step.
    const TRawRequests::TAnswer answer = raw.Next();
    if (answer.Id != id || answer.Type != kFxpStatus)
        Fail(ESftpError::General, "unexpected answer of the server while renaming " + a);
    const uint32_t status = answer.Status();
    if (status != SSH_FX_OK)
        Fail(status == SSH_FX_NO_SUCH_FILE ? ESftpError::NotFound : ESftpError::General,
             "cannot rename " + a + " to " + b + ": " + SftpErrorText(int(status)));
}

// Resumes at offset and returns just what this call fetched. For a file of 200000 bytes and offset
// 100000, it asks for 65536 bytes at 100000 and 34464 at 165536, and returns 100000. An offset at
// or past the end requests nothing and returns 0.
qint64 TSftpClient::Download(const QString& remote, int localFd, qint64 offset, bool* stop)
{
    F->NeedSftp();
    sftp_file file = sftp_open(F->Sftp, Utf8(remote).c_str(), O_RDONLY, 0);
    if (!file) F->SftpFail("cannot open", remote);
    struct TCloser {
        sftp_file File;
        ~TCloser() { sftp_close(File); }
    } closer{file};
    sftp_attributes a = sftp_fstat(file);
    if (!a) F->SftpFail("cannot look at", remote);
    // Fixes the end of the transfer: bytes added to the file later are not fetched.
    const qint64 size = qint64(a->size);
    sftp_attributes_free(a);

    struct TReq {
        int Id;
        qint64 Offset;
        uint32_t Len;
    };
    std::deque<TReq> inFlight;
    qint64 next = offset;
    qint64 done = 0;
    const size_t depth = size_t(std::max(1, FOptions.PipelineLength));
    std::vector<char> buf(kChunk);
    TThrottle throttle(FOptions.InBytesPerSecond);
    bool atEnd = false;
    auto request = [&](qint64 at, uint32_t len) {
        // The read request takes its place from the handle's position, which a request for a
        // missing tail has to move back.
        if (sftp_seek64(file, uint64_t(at)) != 0) F->SftpFail("cannot seek in", remote);
        const int id = sftp_async_read_begin(file, len);
        if (id < 0) F->SftpFail("cannot read", remote);
        inFlight.push_back({id, at, len});
    };
    while (true) {
        while (!atEnd && inFlight.size() < depth && next < size && !(stop && *stop)) {
            const uint32_t len = uint32_t(std::min<qint64>(kChunk, size - next));
            request(next, len);
            next += len;
        }
        if (inFlight.empty()) break;
        // Answers are taken in the order of the requests; libssh sets aside those that come early.
        const TReq r = inFlight.front();
        inFlight.pop_front();
        const int n = sftp_async_read(file, buf.data(), r.Len, uint32_t(r.Id));
        if (n < 0) F->SftpFail("cannot read", remote);
        if (n == 0) {
            // The file got shorter than it was: what is in flight past here is void.
            atEnd = true;
            continue;
        }
        // Writes to the place the request was for, so a tail asked for again after later chunks
        // still lands correctly.
        if (::pwrite(localFd, buf.data(), size_t(n), off_t(r.Offset)) != n)
            Fail(ESftpError::General,
                 "cannot write the local copy of " + Utf8(remote) + ": " + std::strerror(errno));
        done += n;
        if (uint32_t(n) < r.Len && !atEnd) request(r.Offset + n, r.Len - uint32_t(n));
        // Once stopped, the answers still in flight are only drained: not paced.
        if (!(stop && *stop)) throttle.Moved(n);
        if (OnProgress) OnProgress(offset + done, size);
    }
    // Reached with the queue empty. What was written stays in the local file.
    if (stop && *stop) Fail(ESftpError::General, "download of " + Utf8(remote) + " stopped");
    return done;
}

// With end null, the file is flushed if the server can, and no size is asked for. With end given,
// Flush decides about the flush and FinalSize receives the remote size, or -1 if the server gives
// none, taken under RenameTo when that is set.
qint64 TSftpClient::Upload(int localFd, const QString& remote, bool append, bool* stop, TUploadEnd* end)
{
    F->NeedSftp();
    // Checked before the open, which may already truncate the remote file.
    if (end && !end->RenameTo.isEmpty() && !FPosixRename)
        Fail(ESftpError::General, "the server cannot replace a file by a rename");
    struct stat st {};
    if (::fstat(localFd, &st) != 0)
        Fail(ESftpError::General, std::string("cannot read the file: ") + std::strerror(errno));
    const std::string path = Utf8(remote);
    // Every request is ours, written straight to the session's channel:
    // libssh 0.10 waits for each write's answer before the next, and has no
    // call for the flush. The answers of the end (flush, close, the size,
    // then rename and size) come back together, not one after another.
    // Where the stream itself breaks the session is closed, so no stray
    // answer is left for the next request.
    TRawRequests raw(F->Sftp, FOptions.CommandTimeoutMs, "writing " + path);
    bool told = false;  // a failure the server answered: the stream is whole
    // Sets told before it throws, so that the handlers below can tell a refusal, after which the
    // session stays usable, from a broken stream, after which it is closed.
    auto refused = [&](const std::string& text, ESftpError::TKind kind = ESftpError::General) {
        told = true;
        Fail(kind, text);
    };
    std::string handle;
    try {
        std::string body;
        PutString(body, path);
        PutU32(body, SSH_FXF_WRITE | SSH_FXF_CREAT | (append ? SSH_FXF_APPEND : SSH_FXF_TRUNC));
        PutU32(body, kAttrPermissions);
        PutU32(body, 0644);
        const uint32_t id = raw.Send(kFxpOpen, body);
        const TRawRequests::TAnswer a = raw.Next();
        if (a.Id != id) Fail(ESftpError::General, "unexpected answer of the server while opening " + path);
        if (a.Type == kFxpStatus) {
            const uint32_t status = a.Status();
            refused("cannot create " + path + ": " + SftpErrorText(int(status)),
                    status == SSH_FX_NO_SUCH_FILE ? ESftpError::NotFound : ESftpError::General);
        }
        // The handle's own length field must fit in what came. The size is tested first, so the
        // subtraction can't wrap below zero.
        if (a.Type != kFxpHandle || a.Body.size() < 4 || GetU32(a.Body.data()) > a.Body.size() - 4)
            Fail(ESftpError::General, "unexpected answer of the server while opening " + path);
        handle.assign(reinterpret_cast<const char*>(a.Body.data()) + 4, GetU32(a.Body.data()));
    } catch (const ESftpError&) {
        if (!told) F->Close();
        throw;
    }
    // The handle with its length in front, encoded once, as each request on the open file begins
    // with it.
    std::string handleField;
    PutString(handleField, handle);

    std::string firstError;
    std::vector<uint32_t> inFlight;
    // Removes the id as well, so a second answer to the same write is not taken for one of ours.
    auto take = [&](uint32_t id) {
        for (auto it = inFlight.begin(); it != inFlight.end(); ++it)
            if (*it == id) {
                inFlight.erase(it);
                return true;
            }
        return false;
    };
    // A status answer of one of ours; a failure is kept, the first one told.
    auto collect = [&] {
        const TRawRequests::TAnswer a = raw.Next();
        if (!take(a.Id) || a.Type != kFxpStatus)
            Fail(ESftpError::General, "unexpected answer of the server while writing " + path);
        if (a.Status() != SSH_FX_OK && firstError.empty()) firstError = SftpErrorText(int(a.Status()));
    };
    qint64 pos = 0;
    // Set once the close is answered, with whatever status: the handle must not be used again
    // after that.
    bool closed = false;
    try {
        qint64 base = 0;
        if (append) {
            // Goes out while no write is in flight, so the next answer is its own. The size found
            // becomes the base of the write offsets.
            const uint32_t id = raw.Send(kFxpFstat, handleField);
            const TRawRequests::TAnswer a = raw.Next();
            if (a.Id != id)
                Fail(ESftpError::General, "unexpected answer of the server while writing " + path);
            if (SizeOf(a) < 0) refused("cannot look at " + path);
            base = SizeOf(a);
        }
        const size_t depth = size_t(std::max(1, FOptions.PipelineLength));
        std::vector<char> buf(kChunk);
        TThrottle throttle(FOptions.OutBytesPerSecond);
        while (!(stop && *stop)) {
            const ssize_t n = ::pread(localFd, buf.data(), buf.size(), off_t(pos));
            if (n < 0)
                Fail(ESftpError::General, std::string("cannot read the file: ") + std::strerror(errno));
            if (n == 0) break;
            while (inFlight.size() >= depth) collect();
            std::string body = handleField;
            PutU64(body, uint64_t(base + pos));
            PutU32(body, uint32_t(n));
            // The position in the remote file is base + pos: with 500 bytes there before, the
            // second full chunk goes to 500 + 65536 = 66036.
            inFlight.push_back(raw.Send(kFxpWrite, body, buf.data(), uint32_t(n)));
            pos += n;
            throttle.Moved(n);
            if (OnProgress) OnProgress(pos, qint64(st.st_size));
            // Further data would be useless after a refused write. The close still goes out, and
            // the answers due are read below.
            if (!firstError.empty()) break;
        }
        // The flush goes after the writes of the handle and before its close.
        uint32_t flushId = 0, closeId = 0, sizeId = 0;
        if (FFsync && (!end || end->Flush)) {
            std::string body;
            PutString(body, "fsync@openssh.com");
            body += handleField;
            flushId = raw.Send(kFxpExtended, body);
        }
        // Sent after a stop or a refused write too, and without waiting for the writes. The server
        // must take the requests on a handle in order, so the data comes before the close.
        closeId = raw.Send(kFxpClose, handleField);
        std::string nameField;
        PutString(nameField, path);
        // Asks by path, behind the close, so the size reported is that of the finished file.
        if (end && end->RenameTo.isEmpty()) sizeId = raw.Send(kFxpStat, nameField);
        std::string flushError, closeError;
        qint64 size = -1;
        // Runs until everything sent is answered, in whatever order. An id of 0 means that nothing
        // is awaited, which is why each one is reset when its answer comes.
        while (!inFlight.empty() || flushId || closeId || sizeId) {
            const TRawRequests::TAnswer a = raw.Next();
            if (flushId && a.Id == flushId) {
                flushId = 0;
                if (a.Status() != SSH_FX_OK) flushError = SftpErrorText(int(a.Status()));
            } else if (closeId && a.Id == closeId) {
                closeId = 0;
                closed = true;
                if (a.Status() != SSH_FX_OK) closeError = SftpErrorText(int(a.Status()));
            } else if (sizeId && a.Id == sizeId) {
                sizeId = 0;
                size = SizeOf(a);
            } else if (take(a.Id) && a.Type == kFxpStatus) {
                if (a.Status() != SSH_FX_OK && firstError.empty())
                    firstError = SftpErrorText(int(a.Status()));
            } else {
                Fail(ESftpError::General, "unexpected answer of the server while writing " + path);
            }
        }
        // The order sets which failure is told: a refused write first, then the stop, the flush
        // and the close. None of these reaches the rename, so a file already under the final name
        // stays as it was.
        if (!firstError.empty()) refused("cannot write " + path + ": " + firstError);
        if (stop && *stop) refused("upload of " + path + " stopped");
        if (!flushError.empty()) refused("cannot flush " + path + ": " + flushError);
        if (!closeError.empty()) refused("cannot close " + path + ": " + closeError);
        if (end && end->RenameTo.isEmpty()) end->FinalSize = size;
        if (end && !end->RenameTo.isEmpty()) {
            // Only a whole, flushed file takes the final name.
            const std::string to = Utf8(end->RenameTo);
            std::string body;
            PutString(body, "posix-rename@openssh.com");
            PutString(body, path);
            PutString(body, to);
            // Rename and size request go out together and save a round trip; the second already
            // uses the new name. Either answer may come first.
            const uint32_t renameId = raw.Send(kFxpExtended, body);
            std::string toField;
            PutString(toField, to);
            const uint32_t statId = raw.Send(kFxpStat, toField);
            uint32_t renameStatus = ~0u;
            for (int k = 0; k < 2; ++k) {
                const TRawRequests::TAnswer a = raw.Next();
                if (a.Id == renameId)
                    renameStatus = a.Status();
                else if (a.Id == statId)
                    end->FinalSize = SizeOf(a);
                else
                    Fail(ESftpError::General, "unexpected answer of the server while renaming " + path);
            }
            // FinalSize may have been filled even when the rename failed, so it counts only if the
            // call returns normally.
            if (renameStatus != SSH_FX_OK)
                refused("cannot rename " + path + " to " + to + ": " + SftpErrorText(int(renameStatus)));
        }
    } catch (const ESftpError&) {
        // A failure the server told leaves the stream whole: the handle is
        // closed unless its close was answered.
        if (!told) {
            // A failed local read ends here too, since writes may still be unanswered. After the
            // close, later calls report "not connected".
            F->Close();
        } else if (!closed) {
            // Of the refusals, only the one for a missing size in append mode comes before the
            // close is sent. Other answers are skipped until that of the close is found.
            try {
                const uint32_t id = raw.Send(kFxpClose, handleField);
                while (raw.Next().Id != id) {
                }
            } catch (const ESftpError&) {
                F->Close();
            }
        }
        throw;
    }
    return pos;
}

// Returns one text per path, in the same order, empty when there is nothing to report. Neither a
// refused file nor a broken stream throws; both end up in the texts. If the server has no flush
// extension, all texts are empty and no request is sent.
std::vector<std::string> TSftpClient::FlushFiles(const std::vector<QString>& paths)
{
    F->NeedSftp();
    std::vector<std::string> errors(paths.size());
    if (!FFsync) return errors;
    // Needed beside errors: if the stream breaks, an empty text alone can't tell a flushed file
    // from one not yet reached.
    std::vector<bool> flushed(paths.size(), false);
    TRawRequests raw(F->Sftp, FOptions.CommandTimeoutMs, "flushing files");
    // Each file opened again and flushed through that handle: the flush
    // writes whatever of the file is not yet on the disk. A few dozen at a
    // time keep the server's open files few.
    constexpr size_t kAtOnce = 32;
    try {
        // With 70 paths the batches are 0 to 31, 32 to 63 and 64 to 69. A batch is fully answered
        // before the next one is opened.
        for (size_t from = 0; from < paths.size(); from += kAtOnce) {
            const size_t to = std::min(paths.size(), from + kAtOnce);
            std::vector<uint32_t> openIds;
            for (size_t i = from; i < to; ++i) {
                std::string body;
                PutString(body, Utf8(paths[i]));
                PutU32(body, SSH_FXF_READ);
                // No attributes follow, as nothing is created.
                PutU32(body, 0);
                openIds.push_back(raw.Send(kFxpOpen, body));
            }
            // Holds the handles already encoded with their length. An empty entry thus means that
            // the open failed, as even a handle of no bytes would take four.
            std::vector<std::string> handles(to - from);
            for (size_t k = 0; k < openIds.size(); ++k) {
                const TRawRequests::TAnswer a = raw.Next();
                const auto at = std::find(openIds.begin(), openIds.end(), a.Id);
                if (at == openIds.end())
                    Fail(ESftpError::General, "unexpected answer of the server while flushing");
                // The place of the id in openIds is the place of the path in the batch, so answers
                // in any order find their file. In the second batch, place 3 is path 35.
                const size_t i = size_t(at - openIds.begin());
                if (a.Type == kFxpHandle && a.Body.size() >= 4 && GetU32(a.Body.data()) <= a.Body.size() - 4)
                    PutString(handles[i], std::string(reinterpret_cast<const char*>(a.Body.data()) + 4,
                                                      GetU32(a.Body.data())));
                else
                    errors[from + i] =
                        "cannot open " + Utf8(paths[from + i]) + ": " + SftpErrorText(int(a.Status()));
            }
            std::vector<std::pair<uint32_t, size_t>> flushIds, closeIds;
            for (size_t i = 0; i < handles.size(); ++i) {
                if (handles[i].empty()) continue;
                std::string body;
                PutString(body, "fsync@openssh.com");
                body += handles[i];
                // Flush and close are sent as a pair without waiting in between; the server
                // handles them in that order on the same handle. The index stored with the id
                // leads back to the path.
                flushIds.emplace_back(raw.Send(kFxpExtended, body), from + i);
                closeIds.emplace_back(raw.Send(kFxpClose, handles[i]), from + i);
            }
            // Two answers per opened file, so 64 for a full batch. The status of a close is not
            // looked at: the flush alone decides the result.
            for (size_t k = 0; k < flushIds.size() + closeIds.size(); ++k) {
                const TRawRequests::TAnswer a = raw.Next();
                auto find = [&](const std::vector<std::pair<uint32_t, size_t>>& ids)
                    -> const std::pair<uint32_t, size_t>* {
                    for (const auto& p : ids)
                        if (p.first == a.Id) return &p;
                    return nullptr;
                };
                if (const auto* f = find(flushIds)) {
                    if (a.Status() == SSH_FX_OK)
                        flushed[f->second] = true;
                    else
                        errors[f->second] =
                            "cannot flush " + Utf8(paths[f->second]) + ": " + SftpErrorText(int(a.Status()));
                } else if (!find(closeIds)) {
                    Fail(ESftpError::General, "unexpected answer of the server while flushing");
                }
            }
        }
    } catch (const ESftpError& e) {
        // The stream is broken: nothing more is known of the rest.
        F->Close();
        // Files already flushed or refused keep their result; the rest, batches not yet begun
        // included, get the text of the break.
        for (size_t i = 0; i < paths.size(); ++i)
            if (!flushed[i] && errors[i].empty()) errors[i] = e.what();
    }
    return errors;
}
