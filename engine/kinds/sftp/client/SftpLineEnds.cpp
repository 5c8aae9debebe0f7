/*
 * Converts line ends between a server's form and "\n", working through file descriptors in chunks
 * so that a large text is not held in memory whole. Towards this system the file is rewritten in
 * place and then cut to its new length; towards the server a nameless copy is filled and its
 * descriptor returned. Both use positioned reads and writes, with offsets counted here, so the
 * descriptors' own file positions do not move.
 */
#include "SftpLineEnds.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 256 * 1024;

std::string Errno(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Goes on after a short write from where it ended; a write of zero bytes counts as failure, or the
// loop might not end.
bool WriteAt(int fd, const std::string& data, off_t at, std::string& error)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = Errno("cannot write the converted text");
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// One pass from left to right; inserted text is not searched again. from must not be empty, or the
// search would stay at the same place forever.
std::string Replaced(const std::string& text, const std::string& from, const std::string& to)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    size_t at = 0;
    for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size())
        out.append(text, at, hit - at).append(to);
    return out.append(text, at, std::string::npos);
}

}  // namespace

bool SftpConvertsLineEnds(const std::string& serverNewline)
{
    return !serverNewline.empty() && serverNewline != "\n";
}

bool SftpToLocalLineEnds(int fd, const std::string& nl, std::string& error)
{
    // This also keeps an empty nl away from Replaced and from nl.size() - 1 below, which would
    // wrap around.
    if (!SftpConvertsLineEnds(nl)) return true;
    // Written behind what was read: what is written never passes the read.
    off_t in = 0, out = 0;
    std::string carry, buf(kChunk, '\0');
    for (;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Errno("cannot read the text");
            return false;
        }
        if (n == 0) break;
        in += n;
        std::string text = carry + buf.substr(0, size_t(n));
        // A line end cut by the chunk's end waits for the rest.
        size_t keep = 0;
        // Looks for the longest end of text that begins a line end. With "\r\n" and a chunk ending
        // in "\r", k = 1 matches: the "\r" moves to carry and is put before the next chunk, where
        // a "\n" may complete it.
        for (size_t k = std::min(nl.size() - 1, text.size()); k > 0; --k)
            if (text.compare(text.size() - k, k, nl, 0, k) == 0) {
                keep = k;
                break;
            }
        carry = text.substr(text.size() - keep);
        text.resize(text.size() - keep);
        const std::string local = Replaced(text, nl, "\n");
        if (!WriteAt(fd, local, out, error)) return false;
        out += off_t(local.size());
    }
    // At the end of the file a carried piece was no line end after all, so it is written
    // unchanged.
    if (!WriteAt(fd, carry, out, error)) return false;
    out += off_t(carry.size());
    if (::ftruncate(fd, out) != 0) {
        error = Errno("cannot size the converted text");
        return false;
    }
    return true;
}

int SftpToServerLineEnds(int fd, const std::string& nl, const std::string& folder, std::string& error)
{
    // Where O_TMPFILE does not work, a named file is made and unlinked at once; either way the
    // copy vanishes when its last descriptor is closed.
    int copy = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (copy < 0) {
        std::string name = folder + "/.cx-text-XXXXXX";
        copy = ::mkostemp(name.data(), O_CLOEXEC);
        if (copy >= 0) ::unlink(name.c_str());
    }
    if (copy < 0) {
        error = Errno(("cannot make the text copy in " + folder).c_str());
        return -1;
    }
    off_t in = 0, out = 0;
    std::string buf(kChunk, '\0');
    for (;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Errno("cannot read the text");
            ::close(copy);
            return -1;
        }
        if (n == 0) break;
        in += n;
        // No carry is needed here: "\n" is one byte and cannot be cut by a chunk's end.
        const std::string server = Replaced(buf.substr(0, size_t(n)), "\n", nl);
        if (!WriteAt(copy, server, out, error)) {
            ::close(copy);
            return -1;
        }
        out += off_t(server.size());
    }
    // The caller owns the descriptor and closes it.
    return copy;
}
