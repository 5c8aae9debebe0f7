// The uploads, renames and flushes of the SFTP client: writes with several
// requests in flight (the download is in SftpDownload.cpp).

#include "SftpRaw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace sftpwire;
using namespace sftpraw;

// Takes one of two ways: without overwrite libssh's own rename is used, with it a posix-rename
// request is written to the channel by hand and its single answer read before returning. No
// request of ours may be left unanswered here, since libssh reads the same channel afterwards.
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
    const TRawRequests::TAnswer answer = raw.Next();
    if (answer.Id != id || answer.Type != kFxpStatus)
        Fail(ESftpError::General, "unexpected answer of the server while renaming " + a);
    const uint32_t status = answer.Status();
    if (status != SSH_FX_OK)
        Fail(status == SSH_FX_NO_SUCH_FILE ? ESftpError::NotFound : ESftpError::General,
             "cannot rename " + a + " to " + b + ": " + SftpErrorText(int(status)));
}

// Sends the file at localFd from its start to remote and returns the number of bytes sent. It
// opens the remote file, keeps a window of writes in flight, sends flush, close and size request
// behind them, and then reads all answers due. Only after that may the rename to the final name
// follow. Failures are raised as ESftpError in two sorts: those the server answered keep the
// session, all others close it. An append, a stop or a failure can leave a partly written file at
// remote.
qint64 TSftpClient::Upload(int localFd, const QString& remote, bool append, bool* stop, TUploadEnd* end)
{
    F->NeedSftp();
    // Asked before the open, which would already create or empty the remote file.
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
    // Sets told before raising, which is how the catch blocks below tell a refusal from a broken
    // stream.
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
        // The body is a length of four bytes and then the handle. The length is checked against
        // what really came: a body of 12 bytes may announce 8 at most.
        if (a.Type != kFxpHandle || a.Body.size() < 4 || GetU32(a.Body.data()) > a.Body.size() - 4)
            Fail(ESftpError::General, "unexpected answer of the server while opening " + path);
        handle.assign(reinterpret_cast<const char*>(a.Body.data()) + 4, GetU32(a.Body.data()));
    } catch (const ESftpError&) {
        if (!told) F->Close();
        throw;
    }
    // The handle with its length in front, the form in which fstat, write, flush and close all
    // carry it.
    std::string handleField;
    PutString(handleField, handle);

    std::string firstError;
    std::vector<uint32_t> inFlight;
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
    bool closed = false;
    try {
        qint64 base = 0;
        if (append) {
            const uint32_t id = raw.Send(kFxpFstat, handleField);
            const TRawRequests::TAnswer a = raw.Next();
            if (a.Id != id)
                Fail(ESftpError::General, "unexpected answer of the server while writing " + path);
            // A status in place of attributes gives -1 as well, so a refused fstat ends here with
            // the stream still whole.
            if (SizeOf(a) < 0) refused("cannot look at " + path);
            // Appended data is addressed from the old end: with 1000 bytes already there, the
            // first write goes to offset 1000, while pos still counts from 0 for the local file.
            base = SizeOf(a);
        }
        // At least 1: with 0 the loop below would wait for an answer while nothing is in flight.
        // With a depth of 4 the fifth write waits until one of the four, whichever it is, has been
        // answered.
        const size_t depth = size_t(std::max(1, FOptions.PipelineLength));
        std::vector<char> buf(kChunk);
        TThrottle throttle(FOptions.OutBytesPerSecond);
        while (!(stop && *stop)) {
            const ssize_t n = ::pread(localFd, buf.data(), buf.size(), off_t(pos));
            // Raised without told, so the session is closed: answers to earlier writes may still
            // be on their way.
            if (n < 0)
                Fail(ESftpError::General, std::string("cannot read the file: ") + std::strerror(errno));
            if (n == 0) break;
            while (inFlight.size() >= depth) collect();
            std::string body = handleField;
            PutU64(body, uint64_t(base + pos));
            PutU32(body, uint32_t(n));
            // The data goes out as the tail, straight from buf; Send counts it in the packet's
            // length. The buffer can be filled again as soon as Send returns.
            inFlight.push_back(raw.Send(kFxpWrite, body, buf.data(), uint32_t(n)));
            pos += n;
            throttle.Moved(n);
            if (OnProgress) OnProgress(pos, qint64(st.st_size));
            // Sending more is pointless after a failed write. The answers still due are read below
            // all the same, so that the stream stays usable.
            if (!firstError.empty()) break;
        }
        // The flush goes after the writes of the handle and before its close.
        uint32_t flushId = 0, closeId = 0, sizeId = 0;
        // Without end the flush is sent whenever the server has the extension; with end the caller
        // decides through Flush, for instance to have it done elsewhere.
        if (FFsync && (!end || end->Flush)) {
            std::string body;
            PutString(body, "fsync@openssh.com");
            body += handleField;
            flushId = raw.Send(kFxpExtended, body);
        }
        closeId = raw.Send(kFxpClose, handleField);
        std::string nameField;
        PutString(nameField, path);
        // Asked by name and behind the close, as the handle is gone by then. With a rename to come
        // the size is asked under the new name instead.
        if (end && end->RenameTo.isEmpty()) sizeId = raw.Send(kFxpStat, nameField);
        std::string flushError, closeError;
        qint64 size = -1;
        // An id of 0 means not sent or already answered, so the loop ends when nothing is due.
        // Answers may come in any order, and one that matches no request breaks off the upload.
        // Status gives ~0u for an answer that is no status, so such an answer to the flush or
        // close counts as a failure.
        while (!inFlight.empty() || flushId || closeId || sizeId) {
            const TRawRequests::TAnswer a = raw.Next();
            if (flushId && a.Id == flushId) {
                flushId = 0;
                if (a.Status() != SSH_FX_OK) flushError = SftpErrorText(int(a.Status()));
            } else if (closeId && a.Id == closeId) {
                closeId = 0;
                // Set even when the close failed: the server has answered for this handle, and the
                // catch block must not close it again.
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
        // The first failed write is told before anything that followed from it. A stopped upload
        // comes next: it too has been closed on the server, so the session can go on.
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
            const uint32_t renameId = raw.Send(kFxpExtended, body);
            std::string toField;
            PutString(toField, to);
            // Sent without waiting for the rename's answer, which saves a round trip. FinalSize
            // may thus be filled in even when the rename is then refused and raised.
            const uint32_t statId = raw.Send(kFxpStat, toField);
            // Starts as a value that is not SSH_FX_OK, so only the rename's own answer can make it
            // a success.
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
            if (renameStatus != SSH_FX_OK)
                refused("cannot rename " + path + " to " + to + ": " + SftpErrorText(int(renameStatus)));
        }
    } catch (const ESftpError&) {
        // A failure the server told leaves the stream whole: the handle is
        // closed unless its close was answered.
        if (!told) {
            F->Close();
        } else if (!closed) {
            try {
                // Of the refusals above only that of the fstat comes before the close was
                // answered. Other answers are read and dropped until the one to this close
                // arrives.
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

// Works in rounds of open, then flush and close, each step sent for the whole round before its
// answers are read. The result has one entry for each path in the same order, and a failure is
// written into its path's entry. A stream that breaks on the way is not raised but told in the
// entries.
std::vector<std::string> TSftpClient::FlushFiles(const std::vector<QString>& paths)
{
    F->NeedSftp();
    std::vector<std::string> errors(paths.size());
    if (!FFsync) return errors;
    std::vector<bool> flushed(paths.size(), false);
    TRawRequests raw(F->Sftp, FOptions.CommandTimeoutMs, "flushing files");
    // Each file opened again and flushed through that handle: the flush
    // writes whatever of the file is not yet on the disk. A few dozen at a
    // time keep the server's open files few.
    constexpr size_t kAtOnce = 32;
    try {
        for (size_t from = 0; from < paths.size(); from += kAtOnce) {
            const size_t to = std::min(paths.size(), from + kAtOnce);
            std::vector<uint32_t> openIds;
            for (size_t i = from; i < to; ++i) {
                std::string body;
                PutString(body, Utf8(paths[i]));
                PutU32(body, SSH_FXF_READ);
                PutU32(body, 0);
                openIds.push_back(raw.Send(kFxpOpen, body));
            }
            // Indexed by place in the round, not by order of arrival: in the second round from is
            // 32, so place 3 belongs to paths[35].
            std::vector<std::string> handles(to - from);
            for (size_t k = 0; k < openIds.size(); ++k) {
                const TRawRequests::TAnswer a = raw.Next();
                const auto at = std::find(openIds.begin(), openIds.end(), a.Id);
                if (at == openIds.end())
                    Fail(ESftpError::General, "unexpected answer of the server while flushing");
                const size_t i = size_t(at - openIds.begin());
                // Stored with its length in front, at least four bytes, so an empty entry below
                // can only mean that the open failed.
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
                // Flush and close go out together, the flush first because it needs the open
                // handle.
                flushIds.emplace_back(raw.Send(kFxpExtended, body), from + i);
                closeIds.emplace_back(raw.Send(kFxpClose, handles[i]), from + i);
            }
            // Two answers for each opened file: of 32 files with 2 not opened, 30 flushes and 30
            // closes make 60. The status of a close is not looked at; the flush alone decides.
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
        // Files confirmed before the break keep their empty entry and refused ones their own text;
        // the rest get the reason for the break.
        for (size_t i = 0; i < paths.size(); ++i)
            if (!flushed[i] && errors[i].empty()) errors[i] = e.what();
    }
    return errors;
}
