#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace net {

// One complete reply of a line protocol with three-digit codes (FTP, SMTP):
// "123 text", or "123-first" ... "123 last".
struct TReply {
    int Code = 0;
    std::string Text;  // every line with its line end
};

class EReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Collects the bytes of a control connection and cuts complete replies out
// of them. Lines end with CR LF or a bare LF. A line or a reply above its
// cap is an error, so that a peer that never ends a line or a reply cannot
// grow memory without bound.
class TReplyBuffer {
public:
    static constexpr size_t kMaxLine = 16 * 1024;
    static constexpr size_t kMaxReply = 64 * 1024;

    void Append(const char* data, size_t size) { FData.append(data, size); }
    void Clear() { FData.clear(); FDropTlsAlert = false; }
    size_t Size() const { return FData.size(); }
    bool Empty() const { return FData.empty(); }

    // After TLS was ended on the connection a peer may still send a TLS
    // alert record; the next reply skips one such record at its start.
    void DropOneTlsAlert() { FDropTlsAlert = true; }

    // Cuts one complete reply out of the buffer; false when none is complete
    // yet. EReplyError "Invalid server reply" for a malformed reply and for
    // one above the caps.
    bool Extract(TReply& out);

private:
    std::string FData;
    bool FDropTlsAlert = false;
};

}  // namespace net
