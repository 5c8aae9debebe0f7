/*
 * Turns system error numbers into the layer's own codes and those codes into readable messages.
 * ThrowErrno chains the two steps: it maps the errno value, formats the text and throws ENetError
 * carrying the mapped code, so a handler can test Code() without parsing the message.
 */
#include "NetError.h"

#include <cerrno>
#include <cstring>

namespace net {

int ErrorCodeFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return kErrInterrupted;
    case EINVAL: return kErrInvalidArgument;
    case EAGAIN: return kErrWouldBlock;
    // A connect still under way shares its code with a call that would block, so the code alone
    // cannot tell them apart.
    case EINPROGRESS: return kErrWouldBlock;
    case EMSGSIZE: return kErrMessageSize;
    case EADDRINUSE: return kErrAddressInUse;
    case EADDRNOTAVAIL: return kErrAddressNotAvailable;
    case ENETDOWN: return kErrNetworkDown;
    case ENETUNREACH: return kErrNetworkUnreachable;
    case ECONNABORTED: return kErrConnectionAborted;
    case ECONNRESET: return kErrConnectionReset;
    case ENOBUFS: return kErrNoBuffers;
    case ENOTCONN: return kErrNotConnected;
    case EPIPE: return kErrShutdown;
    case ETIMEDOUT: return kErrTimedOut;
    case ECONNREFUSED: return kErrConnectionRefused;
    case EHOSTUNREACH: return kErrHostUnreachable;
    default: return err;
    }
}

std::string ErrorText(int code)
{
    const char* text = nullptr;
    switch (code) {
    case kErrTimedOut: text = "Connection timed out"; break;
    case kErrConnectionRefused: text = "Connection refused"; break;
    case kErrConnectionReset: text = "Connection reset by peer"; break;
    case kErrConnectionAborted: text = "Connection aborted"; break;
    case kErrHostNotFound: text = "Host not found"; break;
    case kErrTryAgain: text = "Host name lookup failed, try again"; break;
    case kErrHostUnreachable: text = "No route to host"; break;
    case kErrNetworkUnreachable: text = "Network is unreachable"; break;
    case kErrAddressInUse: text = "Address already in use"; break;
    case kErrAddressNotAvailable: text = "Address not available"; break;
    case kErrShutdown: text = "Connection closed by peer"; break;
    case kErrNotConnected: text = "Socket is not connected"; break;
    case kErrTls: text = "TLS error"; break;
    default: break;
    }
    // Codes without a text above, such as an errno value passed through unmapped, get the system's
    // wording, copied at once because strerror may reuse its buffer.
    std::string s = text ? text : std::strerror(code);
    return s + " (" + std::to_string(code) + ")";
}

void ThrowErrno(const std::string& what, int err)
{
    const int code = ErrorCodeFromErrno(err);
    throw ENetError(what + ": " + ErrorText(code), code);
}

}  // namespace net
