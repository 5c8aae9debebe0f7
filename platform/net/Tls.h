#pragma once

#include "Deadline.h"
#include "NetError.h"
#include "Socket.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct ssl_session_st SSL_SESSION;
typedef struct x509_st X509;

namespace net {

// TLS protocol versions as OpenSSL numbers them (TLS1_2_VERSION, ...); 0 = open end.
struct TTlsSettings {
    int MinVersion = 0x0303;  // TLS 1.2
    int MaxVersion = 0;       // newest the library has
    std::string CaFile;       // extra trusted certificates (PEM), beside the system store
    std::string CertFile;     // client certificate: PEM, PKCS#12 or JKS with CertPassword, PKCS#7
    std::string KeyFile;      // its key; empty: in CertFile
    std::string CertPassword; // of a PKCS#12 file or a JKS store (memory only)
};

// A client certificate file's kind by its extension (any case): PKCS#12
// (".p12", ".pfx"), PKCS#7 (".p7b", ".p7c", ".7c": certificates only, no
// key), JKS (".jks") or PEM (anything else).
enum class TCertFileKind { Pem, Pkcs12, Pkcs7, Jks };
TCertFileKind CertFileKindOf(const std::string& fileName);
// Checks that a client certificate file loads: empty when it does, else
// why not (missing file, wrong password, no certificate, a store without a
// key). certificates receives how many certificates it holds. A PKCS#7
// bundle loads without a key: a session then offers no certificate.
// code receives the loader's result: 0 loaded, kCertUnreadable for a file
// that cannot be opened or read, else one of the others.
enum : int {
    kCertUnreadable = -2,
    kCertNotOfItsKind = 1,  // not a file of the kind its extension names
    kCertWrongPassword = 2,
    kCertNoKey = 3,         // certificates without their key
    kCertNone = 4,          // no certificate in it
};
std::string ClientCertificateFault(const std::string& fileName, const std::string& password, int* certificates = nullptr,
                                   int* code = nullptr);

// What the certificate check found, for the caller's decision.
enum class TCertVerdict { Ok, SelfSigned, Invalid, Missing };

struct TCertCheck {
    TCertVerdict Verdict = TCertVerdict::Missing;
    std::string Reason;   // OpenSSL's text of the first problem, empty when Ok
    std::string Subject;  // one-line subject of the server certificate
    std::string Sha256;   // hex fingerprint of the server certificate
    std::string Issuer;   // one-line issuer
    std::string NotBefore, NotAfter;  // validity, "YYYY-MM-DD HH:MM:SS UTC"
    std::vector<std::string> HostNames;  // subject alternative names (DNS and IP)
};

// A resumable session, shared between the control and the data connections.
using TTlsSession = std::shared_ptr<SSL_SESSION>;

class TTlsContext {
public:
    // Verification is always on: the system store plus CaFile.
    explicit TTlsContext(const TTlsSettings& settings);
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;
    SSL_CTX* Raw() const { return FCtx; }

private:
    SSL_CTX* FCtx = nullptr;
};

// A connection that reads and writes either plain or through TLS; both
// ways every wait ends at the given deadline (ENetError 10060).
class TStream {
public:
    TStream() = default;
    explicit TStream(TSocket socket);
    ~TStream();
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    TSocket& Socket() { return FSocket; }
    const TSocket& Socket() const { return FSocket; }
    bool Encrypted() const { return FSsl != nullptr; }

    // Handshake as a client. host: the name (or IP) the certificate must
    // match; a name is also sent as SNI. resume: a session to resume. The
    // watch may end the handshake early (StartTls then returns false).
    bool StartTls(const TTlsContext& ctx, const std::string& host, const TTlsSession& resume,
                  const TDeadline& deadline, const TWatch* watch = nullptr);
    // Handshake as a server on a context that holds the server's certificate
    // (client certificates are checked as the context asks).
    bool AcceptTls(SSL_CTX* ctx, const TDeadline& deadline, const TWatch* watch = nullptr);
    // The check of the peer's certificate against the trust store and the host.
    TCertCheck CertificateCheck() const;
    // DER bytes of the peer's certificate (empty without TLS).
    std::string PeerCertificateDer() const;
    bool SessionReused() const;
    std::string ProtocolVersion() const;
    std::string CipherName() const;
    // The newest session the server handed out (TLS 1.3 tickets come after
    // the handshake, with the first data read).
    TTlsSession Session() const;
    // For a connection that never goes back to plain text: TLS reads ahead
    // of the record it needs, many records a socket read. Set before the
    // handshake.
    void SetReadAhead(bool on) { FReadAhead = on; }
    // A certificate that does not verify is refused in the handshake itself
    // (the server is sent the alert that says why), not left to the caller.
    // Set before the handshake.
    void SetRefuseUnverified(bool on) { FRefuseUnverified = on; }
    // Whether the last handshake failed so, and what was wrong with the
    // certificate then.
    bool RefusedInHandshake() const { return FRefusedInHandshake; }
    const TCertCheck& RefusedCertificate() const { return FRefused; }
    // Called with each session the server hands out on this connection.
    void SetSessionSink(std::function<void(const TTlsSession&)> sink) { FSessionSink = std::move(sink); }
    // Called with a line for each step of the handshakes and each alert
    // ("SSL status: "...""). Set before the handshake.
    void SetInfoSink(std::function<void(const std::string&)> sink) { FInfoSink = std::move(sink); }
    void Info(const std::string& line) const
    {
        if (FInfoSink) FInfoSink(line);
    }

    // Ends TLS and goes on in plain text on the same socket: sends close_notify
    // and waits for the peer's until the deadline.
    void StopTls(const TDeadline& deadline);

    // Reads what is there, waiting until the deadline for at least one byte;
    // 0 at the end of the stream. ENetError on errors and on the deadline.
    size_t Read(void* buf, size_t size, const TDeadline& deadline);
    // Reads without waiting; -1 when nothing is available now.
    long TryRead(void* buf, size_t size);
    // Waits for readable data (buffered TLS bytes count); -1: no limit.
    bool WaitReadable(int ms) const;
    bool Pending() const;
    void WriteAll(const void* data, size_t size, const TDeadline& deadline);

    // True when the last Read saw the end of the stream without TLS's close_notify.
    bool EndedUnclean() const { return FUncleanEnd; }

    // Sends TLS's close, half-closes the socket and reads to the peer's end
    // before closing, so a reset cannot destroy the end of an upload.
    void CloseGraceful(const TDeadline& deadline);
    // Closes at once.
    void Abort();

    // Called by the session callback of the context.
    void KeepSession(SSL_SESSION* session);
    void NoteVerifyError(int err, int depth);

private:
    bool Handshake(bool server, const TDeadline& deadline, const TWatch* watch);
    long ReadOnce(void* buf, size_t size, bool& wantWrite);
    void FreeSsl();

    TSocket FSocket;
    SSL* FSsl = nullptr;
    TTlsSession FSession;
    std::function<void(const TTlsSession&)> FSessionSink;
    std::function<void(const std::string&)> FInfoSink;
    std::string FHost;
    int FFirstVerifyError = 0;
    bool FHostMismatch = false;
    bool FOnlySelfSigned = true;
    bool FUncleanEnd = false;
    bool FGotSession = false;
    bool FReadAhead = false;
    bool FRefuseUnverified = false;
    bool FRefusedInHandshake = false;
    TCertCheck FRefused;
};

}  // namespace net
