/*
 * Builds the OpenSSL contexts of the FTP server and makes the key and self-signed certificate it
 * can use as its identity. The server's context is loaded from files; each control connection then
 * gets a context derived from it, which shares certificate, key and trust but starts with its own
 * session cache. Both go through the same creation and configuration step, so protocol limits and
 * ciphers match. Errors travel as text: the OpenSSL error queue is drained into the caller's error
 * string, and a context that could not be completed is freed and returned as nullptr.
 */
#include "FtpSrvTls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace {

std::string TlsErrors()
{
    std::string text;
    unsigned long e;
    // ERR_get_error removes the entry it returns, so this empties the calling thread's queue and a
    // second call gives an empty string. Entries come oldest first and are joined with "; ".
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

int PasswordCallback(char* buf, int size, int, void* user)
{
    const auto* pw = static_cast<const std::string*>(user);
    if (!pw || size <= 0) return 0;
    // OpenSSL wants the length and no terminating zero. At most size bytes are copied, since buf
    // holds no more.
    const int n = int(std::min<size_t>(pw->size(), size_t(size)));
    std::memcpy(buf, pw->data(), size_t(n));
    return n;
}

bool FileExists(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file counts, while a folder of that name
    // does not.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes a PEM file with mode 0600 from the start: made under a temporary
// name, flushed, then renamed in, so a crash never leaves half a key.
template <typename F>
bool WritePem(const std::string& path, F write, std::string& error)
{
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    // O_EXCL makes the open fail if the name exists again after the unlink, so the key goes into a
    // file created here with mode 0600 and not into one with other rights.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + tmp + ": " + std::strerror(errno);
        return false;
    }
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        error = "cannot open " + tmp;
        return false;
    }
    // The PEM_write functions return 1 on success, and callers pass a lambda that hands this
    // result on.
    const bool ok = write(f) == 1;
    // fflush must come before fsync: it moves the stdio buffer to the kernel, and fsync then
    // brings it to the disk. Both happen before the rename, so the final name never points to
    // unwritten data.
    const bool flushed = std::fflush(f) == 0 && ::fsync(fd) == 0;
    std::fclose(f);
    if (!ok || !flushed || ::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + (ok ? "" : ": " + TlsErrors());
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string FtpSrvCertFingerprint(const std::string& certFile)
{
    FILE* f = std::fopen(certFile.c_str(), "r");
    if (!f) return std::string();
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) {
        ERR_clear_error();
        return std::string();
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    X509_digest(cert, EVP_sha256(), md, &len);
    X509_free(cert);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Each byte gives two digits, the high half first, with a colon before all but the first: 0xA7
    // becomes "A7". The 32 bytes of SHA-256 make 64 digits and 31 colons, 95 characters.
    for (unsigned i = 0; i < len; ++i) {
        if (i) out += ':';
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

bool FtpSrvEnsureHostKey(const std::string& folder, std::string& certFile, std::string& keyFile,
                         std::string& fingerprint, bool& made, std::string& error)
{
    static std::mutex lock;  // two servers starting at once make one key
    std::lock_guard<std::mutex> guard(lock);
    made = false;
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    certFile = base + "FtpSrv.crt";
    keyFile = base + "FtpSrv.key";
    // Both files must exist to be kept. If one is missing, both are made anew, because a key and a
    // certificate from different runs would not match.
    if (FileExists(certFile) && FileExists(keyFile)) {
        fingerprint = FtpSrvCertFingerprint(certFile);
        return true;
    }
    ERR_clear_error();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) {
        error = "cannot make a key: " + TlsErrors();
        return false;
    }
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // The version field counts from zero, so 2 stands for X.509 version 3.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    std::FILE* rnd = std::fopen("/dev/urandom", "r");
    if (rnd) {
        if (std::fread(serial, 1, sizeof serial, rnd) != sizeof serial) std::memset(serial, 1, sizeof serial);
        std::fclose(rnd);
    }
    // Clearing the top bit keeps the serial positive and within 16 bytes when it is encoded as a
    // signed ASN.1 integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // The validity starts an hour in the past, so a client whose clock is a little behind still
    // accepts a fresh certificate. It ends 3650 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(host), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs. This must be set
    // before signing, since the signature covers it.
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        error = "cannot sign the certificate: " + TlsErrors();
        return false;
    }
    // The key goes first. If the program stops between the two writes, the certificate is missing
    // or old; when it is missing, the next call makes a new pair.
    if (!WritePem(keyFile, [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); },
                  error))
        return false;
    if (!WritePem(certFile, [&](FILE* f) { return PEM_write_X509(f, cert.get()); }, error)) return false;
    made = true;
    fingerprint = FtpSrvCertFingerprint(certFile);
    return true;
}

namespace {

SSL_CTX* Fail(SSL_CTX* ctx, const std::string& what, std::string& error)
{
    // The queue is read before the context is freed. SSL_CTX_free accepts nullptr, so a failed
    // SSL_CTX_new can be reported through here as well.
    const std::string detail = TlsErrors();
    error = what + (detail.empty() ? std::string() : ": " + detail);
    SSL_CTX_free(ctx);
    return nullptr;
}

// What every context of the server has, the connections' own included.
bool ConfigureContext(SSL_CTX* ctx, int minVersion, int maxVersion)
{
    // A version of 0 skips the call and leaves that end of the range at the library's default.
    if (minVersion && !SSL_CTX_set_min_proto_version(ctx, minVersion)) return false;
    if (maxVersion && !SSL_CTX_set_max_proto_version(ctx, maxVersion)) return false;
    // TLS 1.0 and 1.1 need SHA-1 based signatures, which current OpenSSL refuses above security
    // level 0. The level is lowered only when the setup asks for such an old minimum.
    if (minVersion && minVersion < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx, 0);
    if (SSL_CTX_set_cipher_list(ctx, "DEFAULT:!aNULL:!eNULL:!EXPORT:!RC4:!DES:!3DES:!MD5:!PSK:!SRP") != 1)
        return false;
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Partial writes let SSL_write return after part of a large buffer, and the moving buffer mode
    // lets a retry pass the same bytes from another address.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The data connections resume the control connection's session.
    static const unsigned char sid[] = "CorventaXFtpSrv";
    // OpenSSL resumes a session only under the same id context, and with client verification on it
    // requires one to be set. The length leaves out the terminating zero.
    SSL_CTX_set_session_id_context(ctx, sid, sizeof sid - 1);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    // The cache lives only as long as its connection; a long mirror must
    // still resume hours after the control handshake (7 days: the most a
    // TLS 1.3 ticket may live).
    SSL_CTX_set_timeout(ctx, 7L * 24 * 3600);
    return true;
}

SSL_CTX* NewContext(int minVersion, int maxVersion, std::string& error)
{
    // Old entries in this thread's queue would otherwise appear in the message of a failure here.
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return Fail(ctx, "cannot create a TLS context", error);
    if (!ConfigureContext(ctx, minVersion, maxVersion))
        return Fail(ctx, "TLS version or cipher list not available", error);
    return ctx;
}

}  // namespace

SSL_CTX* FtpSrvMakeTlsContext(const TFtpSrvTlsSetup& s, std::string& error)
{
    SSL_CTX* ctx = NewContext(s.MinVersion, s.MaxVersion, error);
    if (!ctx) return nullptr;
    auto fail = [&](const std::string& what) { return Fail(ctx, what, error); };
    // The callback receives only a pointer, so the password needs an address that stays valid
    // while the key file is read; it is deleted right after that.
    auto* pw = new std::string(s.KeyPassword);
    SSL_CTX_set_default_passwd_cb(ctx, PasswordCallback);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, pw);
    const bool certOk = SSL_CTX_use_certificate_chain_file(ctx, s.CertFile.c_str()) == 1;
    // The key is not tried when the certificate failed, so the queue still holds the certificate's
    // errors for the message.
    const bool keyOk = certOk && SSL_CTX_use_PrivateKey_file(ctx, s.KeyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    // The callback's data is only needed while the key file is read.
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    delete pw;
    if (!certOk) return fail("cannot load the certificate " + s.CertFile);
    if (!keyOk) return fail("cannot load the private key " + s.KeyFile);
    if (SSL_CTX_check_private_key(ctx) != 1) return fail("the private key does not match the certificate");
    if (!s.CaFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, s.CaFile.c_str(), nullptr) != 1)
            return fail("cannot load the root certificate " + s.CaFile);
        // The names from the CA file are sent to the client as a hint which certificates are
        // accepted; the trust itself comes from the verify locations loaded above. The context
        // takes ownership of the list.
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(s.CaFile.c_str()))
            SSL_CTX_set_client_CA_list(ctx, names);
    }
    int flags = SSL_VERIFY_NONE;
    // Bit 2 implies bit 1, as OpenSSL ignores the "fail if none" flag without SSL_VERIFY_PEER. So
    // VerifyMode 2 asks for and requires a certificate, while 4 alone ends up as no verification.
    if (s.VerifyMode & 1) flags |= SSL_VERIFY_PEER;
    if (s.VerifyMode & 2) flags |= SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    if (s.VerifyMode & 4) flags |= SSL_VERIFY_CLIENT_ONCE;
    if (!(flags & SSL_VERIFY_PEER)) flags = SSL_VERIFY_NONE;
    SSL_CTX_set_verify(ctx, flags, nullptr);
    return ctx;
}

void FtpSrvFreeTlsContext(SSL_CTX* ctx)
{
    SSL_CTX_free(ctx);
}

SSL_CTX* FtpSrvConnectionTlsContext(SSL_CTX* server, std::string& error)
{
    // The limits are read back from the server's context, so the choice of security level in
    // ConfigureContext comes out the same for the connection.
    SSL_CTX* ctx =
        NewContext(int(SSL_CTX_get_min_proto_version(server)), int(SSL_CTX_get_max_proto_version(server)), error);
    if (!ctx) return nullptr;
    auto fail = [&](const std::string& what) { return Fail(ctx, what, error); };
    // Both pointers are borrowed from the server's context and must not be freed here; the
    // SSL_CTX_use calls take references of their own.
    X509* cert = SSL_CTX_get0_certificate(server);
    EVP_PKEY* key = SSL_CTX_get0_privatekey(server);
    if (!cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
        return fail("cannot take over the certificate");
    STACK_OF(X509)* chain = nullptr;
    if (SSL_CTX_get0_chain_certs(server, &chain) == 1 && chain && SSL_CTX_set1_chain(ctx, chain) != 1)
        return fail("cannot take over the certificate chain");
    if (X509_STORE* store = SSL_CTX_get_cert_store(server)) {
        // SSL_CTX_set_cert_store takes over one reference without adding it. Without this
        // increment, freeing the connection's context would release the store the server still
        // uses.
        X509_STORE_up_ref(store);
        SSL_CTX_set_cert_store(ctx, store);
    }
    // The setter takes ownership of the list, so it gets a copy and the server keeps its own.
    if (STACK_OF(X509_NAME)* names = SSL_CTX_get_client_CA_list(server))
        SSL_CTX_set_client_CA_list(ctx, SSL_dup_CA_list(names));
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(server), nullptr);
    SSL_CTX_set_verify_depth(ctx, SSL_CTX_get_verify_depth(server));
    return ctx;
}
