/*
 * Runs TLS over a TSocket with OpenSSL, or passes bytes through unencrypted while FSsl is null.
 * TTlsContext holds the client settings; StartTls and AcceptTls make an SSL object, tie it to the
 * stream and let Handshake drive it. The OpenSSL callbacks find the stream through its ex data
 * slot and leave sessions and verification problems there. Unless FRefuseUnverified is set, a bad
 * certificate does not stop the handshake, so the caller has to ask CertificateCheck afterwards.
 * Read and WriteAll repeat single attempts under a deadline; StopTls, CloseGraceful or Abort end
 * the connection.
 */
#include "Tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <climits>
#include <poll.h>

namespace net {

// TlsCertFiles.cpp
bool UseClientCertificate(SSL_CTX* ctx, const TTlsSettings& s, std::string& error);
void DescribeCertificate(X509* cert, TCertCheck& check);

namespace {

// Room for several full records, read with one call when reading ahead.
constexpr size_t kReadAheadBuffer = 256 * 1024;

// One ex data slot for the whole process, allocated on first use; the callbacks and both handshake
// starters must use this same index to find the stream.
int StreamIndex()
{
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string OpenSslErrors()
{
    std::string text;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

[[noreturn]] void ThrowTls(const std::string& what)
{
    const std::string detail = OpenSslErrors();
    throw ENetError(what + (detail.empty() ? std::string() : ": " + detail), kErrTls);
}

// May run several times on one connection: TLS 1.3 tickets arrive after the handshake, during
// later reads. Returning 0 leaves the reference with OpenSSL, which frees it.
int NewSessionCallback(SSL* ssl, SSL_SESSION* session)
{
    auto* stream = static_cast<TStream*>(SSL_get_ex_data(ssl, StreamIndex()));
    if (!stream) return 0;
    stream->KeepSession(session);
    return 1;  // we own the reference now
}

void InfoCallback(const SSL* ssl, int where, int value)
{
    const auto* stream = static_cast<const TStream*>(SSL_get_ex_data(ssl, StreamIndex()));
    if (!stream) return;
    if (where & SSL_CB_ALERT)
        stream->Info(std::string("SSL alert: ") + ((where & SSL_CB_READ) ? "read" : "write") + " " +
                     SSL_alert_type_string_long(value) + " " + SSL_alert_desc_string_long(value));
    else if (where & (SSL_CB_LOOP | SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE))
        stream->Info(std::string("SSL status: \"") + SSL_state_string_long(ssl) + "\"");
    // A connection's own callback hides its context's (the alert watch).
    if (auto* ofContext = SSL_CTX_get_info_callback(SSL_get_SSL_CTX(ssl))) ofContext(ssl, where, value);
}

// Records every problem but lets the handshake finish, so that the caller
// decides with the whole verdict (self-signed may be allowed by a setting).
int VerifyCallback(int ok, X509_STORE_CTX* store)
{
    if (!ok) {
        SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* stream = ssl ? static_cast<TStream*>(SSL_get_ex_data(ssl, StreamIndex())) : nullptr;
        if (stream) stream->NoteVerifyError(X509_STORE_CTX_get_error(store), X509_STORE_CTX_get_error_depth(store));
    }
    // Going on after a problem lets OpenSSL report further ones, which NoteVerifyError needs to
    // tell a merely self-signed chain from one with other faults.
    return 1;
}

// The same record, but a problem fails the handshake with its alert.
int RefusingVerifyCallback(int ok, X509_STORE_CTX* store)
{
    VerifyCallback(ok, store);
    return ok;
}

// Wider than self-signed alone: a chain whose issuer is not known locally counts as well, as with
// a private certificate authority missing from the trusted files.
bool IsSelfSignedError(int err)
{
    return err == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || err == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
           err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || err == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

}  // namespace

TTlsContext::TTlsContext(const TTlsSettings& s)
{
    IgnoreSigPipe();
    FCtx = SSL_CTX_new(TLS_client_method());
    if (!FCtx) ThrowTls("Cannot create TLS context");
    if (s.MinVersion && !SSL_CTX_set_min_proto_version(FCtx, s.MinVersion)) ThrowTls("TLS version not available");
    if (s.MaxVersion && !SSL_CTX_set_max_proto_version(FCtx, s.MaxVersion)) ThrowTls("TLS version not available");
    // TLS 1.0 and 1.1 need the lowest security level of OpenSSL 3; they are
    // only offered when the stored setting asks for them.
    if (s.MinVersion && s.MinVersion < TLS1_2_VERSION) SSL_CTX_set_security_level(FCtx, 0);
    // Whatever versions are allowed, suites without encryption or
    // authentication and the broken ciphers are never offered (TLS 1.3's
    // own suites have none of them), and TLS compression stays off.
    if (SSL_CTX_set_cipher_list(FCtx, "DEFAULT:!aNULL:!eNULL:!EXPORT:!RC4:!DES:!3DES:!MD5:!PSK:!SRP") != 1)
        ThrowTls("Cannot set the TLS cipher list");
    SSL_CTX_set_options(FCtx, SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, VerifyCallback);
    // A missing system store is tolerated; the queue is cleared so that its error does not turn up
    // in a later, unrelated message.
    if (SSL_CTX_set_default_verify_paths(FCtx) != 1) ERR_clear_error();
    if (!s.CaFile.empty() && SSL_CTX_load_verify_locations(FCtx, s.CaFile.c_str(), nullptr) != 1)
        ThrowTls("Cannot load trusted certificates from " + s.CaFile);
    if (!s.CertFile.empty()) {
        std::string error;
        if (!UseClientCertificate(FCtx, s, error)) ThrowTls(error);
    }
    // Client caching has to be on for the new-session callback to run, while the internal store
    // stays empty because the streams keep their sessions themselves.
    SSL_CTX_set_session_cache_mode(FCtx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(FCtx, NewSessionCallback);
    // Partial writes let SSL_write return after a finished record, which WriteAll counts as
    // progress; the moving buffer mode lets a repeated write come from another address with the
    // same bytes.
    SSL_CTX_set_mode(FCtx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TTlsContext::~TTlsContext()
{
    SSL_CTX_free(FCtx);
}

TStream::TStream(TSocket socket) : FSocket(std::move(socket)) {}

TStream::~TStream()
{
    FreeSsl();
}

void TStream::FreeSsl()
{
    // The descriptor is not closed here; FSocket still owns it, and with FSsl null the read and
    // write methods go on in plain TCP.
    if (FSsl) {
        SSL_free(FSsl);
        FSsl = nullptr;
    }
}

// Takes over the caller's reference. A later ticket replaces an earlier one, and FSession survives
// FreeSsl, so it can still be fetched after the TLS connection ends.
void TStream::KeepSession(SSL_SESSION* session)
{
    FSession = TTlsSession(session, SSL_SESSION_free);
    FGotSession = true;
    if (FSessionSink) FSessionSink(FSession);
}

// Keeps the first error for the message and condenses the rest into two flags. A self-signed
// certificate alone leaves FOnlySelfSigned true; if it has also expired, the call for that error
// clears the flag and the verdict becomes Invalid.
void TStream::NoteVerifyError(int err, int depth)
{
    if (!FFirstVerifyError) FFirstVerifyError = err;
    if (err == X509_V_ERR_HOSTNAME_MISMATCH || err == X509_V_ERR_IP_ADDRESS_MISMATCH) FHostMismatch = true;
    if (!IsSelfSignedError(err) && !(depth == 0 && err == X509_V_ERR_CERT_UNTRUSTED)) FOnlySelfSigned = false;
}

bool TStream::StartTls(const TTlsContext& ctx, const std::string& host, const TTlsSession& resume,
                       const TDeadline& deadline, const TWatch* watch)
{
    FreeSsl();
    ERR_clear_error();
    FFirstVerifyError = 0;
    FGotSession = false;
    FHostMismatch = false;
    FOnlySelfSigned = true;
    FUncleanEnd = false;
    FHost = host;
    FRefusedInHandshake = false;
    FSsl = SSL_new(ctx.Raw());
    if (!FSsl) ThrowTls("Cannot create TLS connection");
    // Must precede the handshake, where the callbacks first look the stream up. The raw pointer is
    // good only while the stream keeps its address, so it must not move while FSsl lives.
    SSL_set_ex_data(FSsl, StreamIndex(), this);
    SSL_set_fd(FSsl, FSocket.Fd());
    if (FRefuseUnverified) SSL_set_verify(FSsl, SSL_VERIFY_PEER, RefusingVerifyCallback);
    if (FInfoSink) SSL_set_info_callback(FSsl, InfoCallback);
    if (FReadAhead) {
        SSL_set_read_ahead(FSsl, 1);
        SSL_set_default_read_buffer_len(FSsl, kReadAheadBuffer);
    }
    // With an empty host the certificate's name is not checked. An IP address is compared with the
    // certificate's address entries and not sent as the server name, which allows DNS names only.
    if (!host.empty()) {
        if (TAddress::IsIpText(host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), host.c_str());
        } else {
            SSL_set_tlsext_host_name(FSsl, host.c_str());
            SSL_set1_host(FSsl, host.c_str());
        }
    }
    if (resume) SSL_set_session(FSsl, resume.get());
    return Handshake(false, deadline, watch);
}

bool TStream::AcceptTls(SSL_CTX* ctx, const TDeadline& deadline, const TWatch* watch)
{
    FreeSsl();
    ERR_clear_error();
    FFirstVerifyError = 0;
    FGotSession = false;
    FUncleanEnd = false;
    FSsl = SSL_new(ctx);
    if (!FSsl) ThrowTls("Cannot create TLS connection");
    SSL_set_ex_data(FSsl, StreamIndex(), this);
    SSL_set_fd(FSsl, FSocket.Fd());
    if (FReadAhead) {
        SSL_set_read_ahead(FSsl, 1);
        SSL_set_default_read_buffer_len(FSsl, kReadAheadBuffer);
    }
    return Handshake(true, deadline, watch);
}

// Repeats the accept or connect call, waiting in between for the direction OpenSSL asks for.
// Returns false only when the watch ends it; a failed or timed-out handshake throws after freeing
// FSsl.
bool TStream::Handshake(bool server, const TDeadline& deadline, const TWatch* watch)
{
    for (;;) {
        const int rc = server ? SSL_accept(FSsl) : SSL_connect(FSsl);
        if (rc == 1) break;
        const int err = SSL_get_error(FSsl, rc);
        short events;
        if (err == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (err == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else {
            const int sysErr = errno;
            std::string what = "TLS handshake failed";
            if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
                what += sysErr ? ": " + ErrorText(ErrorCodeFromErrno(sysErr)) : ": connection closed by peer";
            if (!server && FRefuseUnverified && FFirstVerifyError) {
                // Has to come before FreeSsl, as CertificateCheck returns a blank result without
                // an SSL object.
                FRefused = CertificateCheck();
                FRefusedInHandshake = true;
            }
            FreeSsl();
            ThrowTls(what);
        }
        if (deadline.Expired()) {
            FreeSsl();
            throw ENetError("TLS handshake timed out", kErrTimedOut);
        }
        pollfd p[2] = {{FSocket.Fd(), events, 0}, {watch ? watch->Fd : -1, POLLIN, 0}};
        const int rcPoll = ::poll(p, watch && watch->Fd >= 0 ? 2 : 1, deadline.PollMs(watch ? 500 : INT_MAX));
        if (rcPoll < 0 && errno != EINTR) ThrowErrno("poll failed", errno);
        if (watch && watch->Fd >= 0 && p[1].revents && watch->OnReadable && watch->OnReadable()) {
            FreeSsl();
            return false;
        }
    }
    return true;
}

TCertCheck TStream::CertificateCheck() const
{
    TCertCheck check;
    if (!FSsl) return check;
    X509* cert = SSL_get0_peer_certificate(FSsl);
    if (!cert) {
        check.Reason = "the server sent no certificate";
        return check;
    }
    char line[512] = {};
    X509_NAME_oneline(X509_get_subject_name(cert), line, sizeof line);
    check.Subject = line;
    DescribeCertificate(cert, check);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    X509_digest(cert, EVP_sha256(), md, &mdLen);
    static const char* hex = "0123456789ABCDEF";
    // Two hex digits a byte, high half first: 0xAF gives A from 10 and F from 15, and the 32 bytes
    // of SHA-256 make 64 characters.
    for (unsigned i = 0; i < mdLen; ++i) {
        check.Sha256 += hex[md[i] >> 4];
        check.Sha256 += hex[md[i] & 15];
    }
    // A resumed session runs no chain check; its stored result counts.
    int first = FFirstVerifyError;
    const long stored = SSL_get_verify_result(FSsl);
    if (!first && stored != X509_V_OK) first = int(stored);
    bool hostMismatch = FHostMismatch || stored == X509_V_ERR_HOSTNAME_MISMATCH || stored == X509_V_ERR_IP_ADDRESS_MISMATCH;
    if (!first) {
        check.Verdict = TCertVerdict::Ok;
        return check;
    }
    check.Reason = X509_verify_cert_error_string(first);
    const bool onlySelfSigned = FFirstVerifyError ? FOnlySelfSigned : IsSelfSignedError(int(stored));
    // A wrong host name makes the verdict Invalid even for a self-signed certificate, and its
    // message replaces the first error's.
    check.Verdict = (onlySelfSigned && !hostMismatch) ? TCertVerdict::SelfSigned : TCertVerdict::Invalid;
    if (hostMismatch) check.Reason = "the certificate does not match the host name " + FHost;
    return check;
}

std::string TStream::PeerCertificateDer() const
{
    if (!FSsl) return std::string();
    X509* cert = SSL_get0_peer_certificate(FSsl);
    if (!cert) return std::string();
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    if (len <= 0) return std::string();
    std::string out(reinterpret_cast<char*>(der), size_t(len));
    OPENSSL_free(der);
    return out;
}

bool TStream::SessionReused() const
{
    return FSsl && SSL_session_reused(FSsl);
}

std::string TStream::ProtocolVersion() const
{
    return FSsl ? SSL_get_version(FSsl) : std::string();
}

std::string TStream::CipherName() const
{
    return FSsl ? SSL_get_cipher_name(FSsl) : std::string();
}

TTlsSession TStream::Session() const
{
    // The session from the callback comes first: under TLS 1.3 the one attached to FSsl may not be
    // resumable until a ticket has arrived.
    if (FSession) return FSession;
    if (!FSsl) return TTlsSession();
    SSL_SESSION* s = SSL_get1_session(FSsl);
    return s ? TTlsSession(s, SSL_SESSION_free) : TTlsSession();
}

// One attempt: bytes read, 0 at the end of the stream, -1 when it has to wait, with wantWrite
// telling for which direction. FUncleanEnd separates a proper close_notify from a bare TCP end.
long TStream::ReadOnce(void* buf, size_t size, bool& wantWrite)
{
    wantWrite = false;
    if (!FSsl) {
        const long n = FSocket.Recv(buf, size);
        if (n == 0) FUncleanEnd = false;
        return n;
    }
    // SSL_get_error looks at the queue, so an old entry would make a simple wait look like a
    // failure.
    ERR_clear_error();
    const int n = SSL_read(FSsl, buf, int(std::min<size_t>(size, 1 << 30)));
    if (n > 0) return n;
    const int err = SSL_get_error(FSsl, n);
    switch (err) {
    case SSL_ERROR_WANT_READ: return -1;
    case SSL_ERROR_WANT_WRITE: wantWrite = true; return -1;
    case SSL_ERROR_ZERO_RETURN: FUncleanEnd = false; return 0;
    case SSL_ERROR_SSL:
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            FUncleanEnd = true;  // TCP end without close_notify
            return 0;
        }
        ThrowTls("TLS receive failed");
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0) {
            // Depends on the callers setting errno to 0 beforehand; with n below 0, a leftover
            // value would turn a plain end into an error.
            if (errno == 0 || n == 0) {
                FUncleanEnd = true;  // TCP end without close_notify
                return 0;
            }
            ThrowErrno("TLS receive failed", errno);
        }
        ThrowTls("TLS receive failed");
    default:
        ThrowTls("TLS receive failed");
    }
}

size_t TStream::Read(void* buf, size_t size, const TDeadline& deadline)
{
    for (;;) {
        bool wantWrite = false;
        errno = 0;
        const long n = ReadOnce(buf, size, wantWrite);
        if (n >= 0) return size_t(n);
        if (deadline.Expired()) throw ENetError("Receive timed out", kErrTimedOut);
        // A TLS read may need to send first, and waiting for input then could stall until the
        // deadline.
        const bool ready = wantWrite ? FSocket.WaitWritable(deadline.PollMs()) : FSocket.WaitReadable(deadline.PollMs());
        if (!ready && deadline.Expired()) throw ENetError("Receive timed out", kErrTimedOut);
    }
}

long TStream::TryRead(void* buf, size_t size)
{
    bool wantWrite = false;
    errno = 0;
    return ReadOnce(buf, size, wantWrite);
}

bool TStream::Pending() const
{
    return FSsl && SSL_pending(FSsl) > 0;
}

bool TStream::WaitReadable(int ms) const
{
    if (Pending()) return true;
    return FSocket.WaitReadable(ms);
}

void TStream::WriteAll(const void* data, size_t size, const TDeadline& deadline)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        long n;
        bool wantRead = false;
        if (!FSsl) {
            n = FSocket.Send(p, size);
        } else {
            ERR_clear_error();
            errno = 0;
            const int rc = SSL_write(FSsl, p, int(std::min<size_t>(size, 1 << 30)));
            if (rc > 0) {
                n = rc;
            } else {
                const int err = SSL_get_error(FSsl, rc);
                if (err == SSL_ERROR_WANT_WRITE) {
                    n = -1;
                } else if (err == SSL_ERROR_WANT_READ) {
                    n = -1;
                    wantRead = true;
                } else if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno) {
                    ThrowErrno("TLS send failed", errno);
                } else {
                    ThrowTls("TLS send failed");
                }
            }
        }
        // Progress skips the deadline test, so time runs out only on a write that could not move.
        // After a wait p and size are unchanged, as OpenSSL requires the same data on a retry.
        if (n > 0) {
            p += n;
            size -= size_t(n);
            continue;
        }
        if (deadline.Expired()) throw ENetError("Send timed out", kErrTimedOut);
        if (wantRead)
            FSocket.WaitReadable(deadline.PollMs());
        else
            FSocket.WaitWritable(deadline.PollMs());
    }
}

// Ends TLS but keeps the socket open, so the stream can go on in plain text.
void TStream::StopTls(const TDeadline& deadline)
{
    if (!FSsl) return;
    ERR_clear_error();
    int rc = SSL_shutdown(FSsl);
    // 0 means our close_notify is out and the peer's is still missing; 1 ends the loop with both
    // exchanged.
    while (rc == 0 || rc < 0) {
        if (rc < 0) {
            const int err = SSL_get_error(FSsl, rc);
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) break;
        }
        if (deadline.Expired()) {
            FreeSsl();
            throw ENetError("TLS close timed out", kErrTimedOut);
        }
        FSocket.WaitReadable(deadline.PollMs(200));
        ERR_clear_error();
        rc = SSL_shutdown(FSsl);
    }
    FreeSsl();
}

void TStream::CloseGraceful(const TDeadline& deadline)
{
    if (FSsl) {
        // TLS 1.3 session tickets come after the handshake; once our
        // close_notify is out they would be dropped unread. Take in what has
        // arrived (waiting a moment when nothing has yet), so that a
        // connection that only wrote still leaves a fresh session behind.
        char buf[4096];
        try {
            bool waited = false;
            for (;;) {
                const long n = TryRead(buf, sizeof buf);
                if (n > 0) continue;
                // Stops at the peer's end, once a session is in, after one wait, or where no late
                // ticket can come: older protocol versions and the server side.
                if (n == 0 || FGotSession || waited || SSL_version(FSsl) < TLS1_3_VERSION || SSL_is_server(FSsl))
                    break;
                waited = true;
                FSocket.WaitReadable(deadline.PollMs(200));
            }
        } catch (const ENetError&) {
        }
        ERR_clear_error();
        SSL_shutdown(FSsl);  // our close_notify
        try {
            for (;;) {
                bool wantWrite = false;
                errno = 0;
                // Reads and drops whatever the peer still sends until its close_notify or the end,
                // so that closing does not reset the connection under our last bytes.
                const long n = ReadOnce(buf, sizeof buf, wantWrite);
                if (n == 0) break;
                if (n > 0) continue;
                if (deadline.Expired()) break;
                if (!(wantWrite ? FSocket.WaitWritable(deadline.PollMs()) : FSocket.WaitReadable(deadline.PollMs())) &&
                    deadline.Expired())
                    break;
            }
        } catch (const ENetError&) {
        }
        FreeSsl();
    }
    FSocket.CloseGraceful(deadline);
}

// Sends no close_notify and drains nothing, so the peer may see an unclean end. FSsl goes first
// because it still refers to the descriptor.
void TStream::Abort()
{
    FreeSsl();
    FSocket.Close();
}

}  // namespace net
