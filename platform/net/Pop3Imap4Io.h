#pragma once

// What the POP3 and IMAP4 clients share: a buffered reader of server lines
// and counted bytes with caps on what it keeps in memory, and one
// connection (direct or through a proxy, plain or TLS) with a deadline on
// every wait.

#include "Deadline.h"
#include "Pace.h"
#include "Proxy.h"
#include "Tls.h"
#include "TlsAlerts.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace net {

// A failure of the session itself (the connection, a time-out, a reply that
// makes no sense, a cap): the session cannot go on and is dropped.
class EMailProtocolError : public std::runtime_error {
public:
    explicit EMailProtocolError(const std::string& text, int code = 0) : std::runtime_error(text), FCode(code) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

// The server refused a command (-ERR, NO, BAD); the session goes on.
class EMailRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the reader's bytes come from: Fill returns the bytes read, 0 at
// the end of the stream; failures raise.
class TMailByteSource {
public:
    virtual ~TMailByteSource() = default;
    virtual size_t Fill(char* buf, size_t size) = 0;
};

using TMailSink = std::function<void(const char* data, size_t size)>;

class TMailLineReader {
public:
    explicit TMailLineReader(TMailByteSource& source) : FSource(source) {}

    // One line without its CR LF (a bare LF ends a line too). A line longer
    // than cap raises EMailProtocolError, so a server that never ends a line
    // cannot grow memory without bound. The end of the stream before a line
    // end raises as well.
    std::string ReadLine(size_t cap);
    // Exactly size bytes, handed to sink piece by piece (never held whole).
    void ReadCounted(unsigned long long size, const TMailSink& sink);
    // A body ended by a line of one "." (POP3), dots unstuffed and every
    // line ended by CR LF, handed to sink in runs of whole lines; the same
    // line cap as ReadLine. cancel is asked between reads; true raises.
    void ReadDotBody(size_t cap, const TMailSink& sink, const std::function<bool()>& cancel = nullptr);
    // Bytes received but not read yet (after STARTTLS there must be none).
    size_t Buffered() const { return FData.size() - FPos; }
    void Clear() { FData.clear(); FPos = 0; }

private:
    bool More();

    TMailByteSource& FSource;
    std::string FData;
    size_t FPos = 0;
};

// One connection to a mail server.
class TMailConnection : public TMailByteSource {
public:
    struct TSettings {
        std::string Host;
        int Port = 0;
        bool AllowIPv6 = false;
        TProxySettings Proxy;
        TTlsSettings Tls;
        int TimeoutMs = 60000;  // every wait; <= 0: 60 s
        int64_t InBytesPerSecond = 0, OutBytesPerSecond = 0;  // 0: unlimited
    };

    explicit TMailConnection(const TSettings& settings);
    ~TMailConnection() override;

    // Connects (and with implicit TLS, handshakes). Raises EMailProtocolError.
    void Open(bool implicitTls);
    // The handshake on the open connection; the certificate must verify
    // against the trust store and the host name.
    void StartTls();
    bool Encrypted() const { return FStream && FStream->Encrypted(); }
    bool IsOpen() const { return FStream != nullptr; }
    void Write(const std::string& bytes);
    // Closes at once (a POP3 session closed this way commits nothing).
    void Abort();
    // Closes in order after the last command.
    void CloseGraceful();

    TMailLineReader& Reader() { return FReader; }
    size_t Fill(char* buf, size_t size) override;
    // From another thread: ends every wait at once, and every later Open,
    // so a cancel that comes between two steps is never lost.
    void Interrupt();
    // The TLS handshake's steps, one line each (set before Open).
    std::function<void(const std::string&)> OnTlsInfo;
    // Each TLS alert of the connection (set before Open).
    TTlsAlertSink OnTlsAlert;

private:
    TDeadline Deadline() const { return TDeadline::After(FSettings.TimeoutMs > 0 ? FSettings.TimeoutMs : 60000); }
    // Waits as the pace says; an interrupt ends the wait.
    void Wait(TPace::Clock::duration wait);

    TSettings FSettings;
    std::unique_ptr<TTlsContext> FTls;
    std::unique_ptr<TStream> FStream;
    TMailLineReader FReader{*this};
    TPace FInPace, FOutPace;
    // Sets or drops the stream; Interrupt reaches its socket only so.
    void SetStream(std::unique_ptr<TStream> stream);

    std::atomic<bool> FInterrupted{false};
    std::mutex FStreamLock;
};

// Standard base64 without line breaks, and its reverse (false on bad input).
std::string MailBase64(const std::string& bytes);
bool MailUnbase64(const std::string& text, std::string& out);

}  // namespace net
