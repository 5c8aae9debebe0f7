#pragma once

#include <stdexcept>
#include <string>

// Error codes of the network layer. Callers and stored logs know the socket
// error numbers of the FTP world (10060 for a time-out, ...), so errno is
// mapped onto them once here.
namespace net {

constexpr int kErrInterrupted = 10004;
constexpr int kErrInvalidArgument = 10022;
constexpr int kErrWouldBlock = 10035;
constexpr int kErrMessageSize = 10040;
constexpr int kErrAddressInUse = 10048;
constexpr int kErrAddressNotAvailable = 10049;
constexpr int kErrNetworkDown = 10050;
constexpr int kErrNetworkUnreachable = 10051;
constexpr int kErrConnectionAborted = 10053;
constexpr int kErrConnectionReset = 10054;
constexpr int kErrNoBuffers = 10055;
constexpr int kErrNotConnected = 10057;
constexpr int kErrShutdown = 10058;
constexpr int kErrTimedOut = 10060;
constexpr int kErrConnectionRefused = 10061;
constexpr int kErrHostUnreachable = 10065;
constexpr int kErrHostNotFound = 11001;
constexpr int kErrTryAgain = 11002;
constexpr int kErrTls = 75000;  // a TLS failure that has no socket error

// The code for an errno value (unknown ones keep their errno value).
int ErrorCodeFromErrno(int err);

// "Connection timed out (10060)"-style text for a code.
std::string ErrorText(int code);

class ENetError : public std::runtime_error {
public:
    ENetError(const std::string& message, int code) : std::runtime_error(message), FCode(code) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

// Throws ENetError with the text of the current errno.
[[noreturn]] void ThrowErrno(const std::string& what, int err);

}  // namespace net
