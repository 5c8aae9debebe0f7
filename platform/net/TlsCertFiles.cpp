// Client certificate files of the kinds a setup may name, read with
// OpenSSL, and the facts of a server certificate a person is asked to trust.

#include "Tls.h"
#include "TlsJks.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace net {

namespace {

struct TFileCloser {
    void operator()(FILE* f) const { if (f) std::fclose(f); }
};
using TFile = std::unique_ptr<FILE, TFileCloser>;

// The extension with its dot, in lower case: "a/My.PFX" gives ".pfx". A dot before the last slash
// belongs to a directory, so "certs.d/client" has no extension and counts as PEM.
std::string LowerExtension(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// Empty for a missing or unreadable time. struct tm counts years from 1900 and months from 0, so
// tm_year 125 with tm_mon 0 prints as "2025-01".
std::string AsnTime(const ASN1_TIME* t)
{
    struct tm tm = {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::string();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// The certificates of a PKCS#7 bundle, DER or PEM; nullptr when unreadable.
STACK_OF(X509)* ReadPkcs7(FILE* f, PKCS7** holder)
{
    // The DER attempt has consumed part of the file and left errors in OpenSSL's queue; both are
    // reset before the same file is tried as PEM.
    PKCS7* p7 = d2i_PKCS7_fp(f, nullptr);
    if (!p7) {
        std::rewind(f);
        ERR_clear_error();
        p7 = PEM_read_PKCS7(f, nullptr, nullptr, nullptr);
    }
    *holder = p7;
    // The holder is set even when nullptr is returned, so the caller frees it either way. The type
    // has to be checked first because d is a union, and sign is its valid member only for signed
    // data. The returned stack belongs to the holder and dies with it; it may itself be null when
    // the bundle carries no certificates.
    if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign) return nullptr;
    return p7->d.sign->cert;
}

// An empty file is read successfully and leaves data empty; ReadJks then turns it down for its
// length.
bool ReadWholeFile(const std::string& name, std::string& data)
{
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

TCertFileKind CertFileKindOf(const std::string& fileName)
{
    const std::string ext = LowerExtension(fileName);
    if (ext == ".p12" || ext == ".pfx") return TCertFileKind::Pkcs12;
    if (ext == ".p7b" || ext == ".p7c" || ext == ".7c") return TCertFileKind::Pkcs7;
    if (ext == ".jks") return TCertFileKind::Jks;
    return TCertFileKind::Pem;
}

std::string ClientCertificateFault(const std::string& fileName, const std::string& password, int* certificates,
                                   int* code)
{
    // Zeroed first, so that a failure before anything is counted still leaves a defined number.
    if (certificates) *certificates = 0;
    int result = 0;
    // Records the result code and hands the text back, so each failing exit is a single return.
    // The inner lambda lets every path, good or bad, come out at the one place that stores the
    // code.
    const auto fail = [&](int c, const std::string& text) {
        result = c;
        return text;
    };
    const std::string fault = [&]() -> std::string {
        const TCertFileKind kind = CertFileKindOf(fileName);
        // For all kinds this open tells a missing file from a bad one. The JKS branch then reads
        // the file again by name, the others go on with this handle.
        TFile f(std::fopen(fileName.c_str(), "rb"));
        if (!f) return fail(kCertUnreadable, "certificate file not found: " + fileName);
        if (kind == TCertFileKind::Jks) {
            std::string data, error;
            TJksKey key;
            if (!ReadWholeFile(fileName, data)) return fail(kCertUnreadable, "certificate file not readable: " + fileName);
            if (!ReadJks(data, password, key, error)) {
                // The code is derived from the wording of ReadJks's errors: "password" is looked
                // for first, then "no private key", and everything else counts as a file of the
                // wrong kind. Rewording a message there can change the code reported here.
                const int c = error.find("password") != std::string::npos ? kCertWrongPassword
                              : error.find("no private key") != std::string::npos ? kCertNoKey
                                                                                  : kCertNotOfItsKind;
                return fail(c, error + ": " + fileName);
            }
            if (certificates) *certificates = int(key.Chain.size());
            return std::string();
        }
        // Errors left by earlier calls on this thread would otherwise mix with those of the
        // parsing below. Each branch clears the queue again when done, since a stale entry can
        // make a later SSL_get_error misjudge a healthy connection.
        ERR_clear_error();
        if (kind == TCertFileKind::Pkcs12) {
            PKCS12* p12 = d2i_PKCS12_fp(f.get(), nullptr);
            if (!p12) return fail(kCertNotOfItsKind, "not a PKCS#12 file: " + fileName);
            EVP_PKEY* key = nullptr;
            X509* cert = nullptr;
            STACK_OF(X509)* ca = nullptr;
            const bool ok = PKCS12_parse(p12, password.c_str(), &key, &cert, &ca) == 1;
            PKCS12_free(p12);
            // PKCS12_parse can succeed on a file that lacks the key or the certificate, so success
            // alone is not enough. The outcome is noted before the objects are freed, as the
            // pointers mean nothing afterwards.
            const bool complete = ok && key && cert;
            // The certificate that goes with the key plus the additional ones: with two in ca the
            // count is 3.
            if (certificates && cert) *certificates = 1 + (ca ? sk_X509_num(ca) : 0);
            EVP_PKEY_free(key);
            X509_free(cert);
            sk_X509_pop_free(ca, X509_free);
            ERR_clear_error();
            if (!ok) return fail(kCertWrongPassword, "the PKCS#12 file cannot be opened with this password: " + fileName);
            if (!complete) return fail(kCertNoKey, "the PKCS#12 file holds no certificate with its key: " + fileName);
            return std::string();
        }
        if (kind == TCertFileKind::Pkcs7) {
            PKCS7* p7 = nullptr;
            STACK_OF(X509)* certs = ReadPkcs7(f.get(), &p7);
            // Counted before PKCS7_free, which releases the stack too.
            const int n = certs ? sk_X509_num(certs) : 0;
            PKCS7_free(p7);
            ERR_clear_error();
            if (certificates) *certificates = n;
            if (n == 0) return fail(kCertNone, "no certificate in the PKCS#7 file: " + fileName);
            return std::string();
        }
        // PEM is also the kind of every unlisted extension, so a file of some other format usually
        // ends here as kCertNone.
        X509* cert = PEM_read_X509(f.get(), nullptr, nullptr, nullptr);
        const bool ok = cert != nullptr;
        X509_free(cert);
        ERR_clear_error();
        if (!ok) return fail(kCertNone, "no PEM certificate in " + fileName);
        if (certificates) *certificates = 1;
        return std::string();
    }();
    if (code) *code = result;
    return fault;
}

// Loads the client certificate of the settings into ctx.
bool UseClientCertificate(SSL_CTX* ctx, const TTlsSettings& s, std::string& error)
{
    // Each branch sets the own certificate first and its chain or key after it:
    // SSL_CTX_add1_chain_cert adds to the certificate currently selected, and
    // SSL_CTX_use_PrivateKey refuses a key that does not match the certificate already set.
    const TCertFileKind kind = CertFileKindOf(s.CertFile);
    if (kind == TCertFileKind::Jks) {
        std::string data;
        TJksKey key;
        bool ok = ReadWholeFile(s.CertFile, data) && ReadJks(data, s.CertPassword, key, error);
        // front() is valid because ReadJks succeeds only with at least one certificate in the
        // chain. The context takes its own references, so key may release everything at the end of
        // the block.
        if (ok) ok = SSL_CTX_use_certificate(ctx, key.Chain.front()) == 1 && SSL_CTX_use_PrivateKey(ctx, key.Key) == 1;
        for (size_t i = 1; ok && i < key.Chain.size(); ++i) ok = SSL_CTX_add1_chain_cert(ctx, key.Chain[i]) == 1;
        // error holds ReadJks's reason if it gave one; it is appended, and left out when there is
        // none, as for a file that could not be read.
        if (!ok) error = "Cannot load client certificate " + s.CertFile + " (JKS)" + (error.empty() ? "" : ": " + error);
        return ok;
    }
    if (kind == TCertFileKind::Pkcs7) {
        // Certificates only: without a key to prove the first one with, the
        // session offers none (the server decides whether it needs one).
        TFile f(std::fopen(s.CertFile.c_str(), "rb"));
        PKCS7* p7 = nullptr;
        STACK_OF(X509)* certs = f ? ReadPkcs7(f.get(), &p7) : nullptr;
        bool ok = certs && sk_X509_num(certs) > 0 && SSL_CTX_use_certificate(ctx, sk_X509_value(certs, 0)) == 1;
        for (int i = 1; ok && i < sk_X509_num(certs); ++i) ok = SSL_CTX_add1_chain_cert(ctx, sk_X509_value(certs, i)) == 1;
        // The context holds its own references to the certificates by now, so the bundle that
        // owned them can go.
        PKCS7_free(p7);
        ERR_clear_error();
        if (!ok) error = "Cannot load client certificate " + s.CertFile + " (PKCS#7)";
        return ok;
    }
    if (kind != TCertFileKind::Pkcs12) {
        // Takes the first certificate in the file as the client's own and those after it as its
        // chain, so their order in the file matters. CertPassword is not used for PEM.
        if (SSL_CTX_use_certificate_chain_file(ctx, s.CertFile.c_str()) != 1) {
            error = "Cannot load client certificate " + s.CertFile;
            return false;
        }
        const std::string key = s.KeyFile.empty() ? s.CertFile : s.KeyFile;
        if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            error = "Cannot load client key " + key;
            return false;
        }
        return true;
    }
    TFile f(std::fopen(s.CertFile.c_str(), "rb"));
    PKCS12* p12 = f ? d2i_PKCS12_fp(f.get(), nullptr) : nullptr;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    // Every step hangs on the one before, and a missing file simply gives a null p12. The pointers
    // start as null so that the frees below work however far this got.
    bool ok = p12 && PKCS12_parse(p12, s.CertPassword.c_str(), &key, &cert, &ca) == 1 && key && cert;
    PKCS12_free(p12);
    if (ok) ok = SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    for (int i = 0; ok && ca && i < sk_X509_num(ca); ++i) {
        X509* extra = sk_X509_value(ca, i);
        if (SSL_CTX_add1_chain_cert(ctx, extra) != 1) ok = false;
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    if (!ok) error = "Cannot load client certificate " + s.CertFile + " (PKCS#12)";
    return ok;
}

// Fills in only the issuer, the validity and the host names; the other fields of check stay as
// they were. Names are appended, so a check that is used twice would collect them twice. cert must
// not be null.
void DescribeCertificate(X509* cert, TCertCheck& check)
{
    char line[512] = {};
    X509_NAME_oneline(X509_get_issuer_name(cert), line, sizeof line);
    check.Issuer = line;
    check.NotBefore = AsnTime(X509_get0_notBefore(cert));
    check.NotAfter = AsnTime(X509_get0_notAfter(cert));
    // Null when the certificate has no such extension; the loop is then skipped and the free does
    // nothing.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        if (n->type == GEN_DNS) {
            const auto* s = n->d.dNSName;
            // Built from pointer and length, because an ASN.1 string is not bound to end at a zero
            // byte.
            check.HostNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                         size_t(ASN1_STRING_length(s)));
        } else if (n->type == GEN_IPADD) {
            const auto* s = n->d.iPAddress;
            const unsigned char* b = ASN1_STRING_get0_data(s);
            char buf[64] = {};
            // The length tells the address family, 4 bytes for IPv4 and 16 for IPv6. With another
            // length buf stays empty and the entry is left out.
            if (ASN1_STRING_length(s) == 4) {
                std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
            } else if (ASN1_STRING_length(s) == 16) {
                std::string v6;
                for (int j = 0; j < 16; j += 2) {
                    char part[8];
                    // Two bytes make one group, without leading zeros: 0x0d and 0xb8 give "db8".
                    // Runs of zero groups are not shortened, so the loopback address reads
                    // "0:0:0:0:0:0:0:1".
                    std::snprintf(part, sizeof part, "%s%x", j ? ":" : "", (b[j] << 8) | b[j + 1]);
                    v6 += part;
                }
                std::snprintf(buf, sizeof buf, "%s", v6.c_str());
            }
            if (buf[0]) check.HostNames.emplace_back(buf);
        }
    }
    GENERAL_NAMES_free(names);
}

}  // namespace net
