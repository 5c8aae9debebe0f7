/*
 * Encrypts a file into detached AES-128-GCM ciphertext plus a small CMS structure, and reverses
 * that with the matching private key. A loader first fills the shared TKeys from a file through
 * OpenSSL's store reader; Protect then needs only the certificate, Unprotect the certificate and
 * its key. Protect writes the ciphertext to a descriptor and returns the structure as DER bytes,
 * which Unprotect and Report parse again through ReadInfo. Descriptors stay the caller's
 * throughout, and failures come back as false with a text built from OpenSSL's error queue.
 */
#include "S3Protection.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/store.h>
#include <openssl/ui.h>
#include <openssl/x509.h>

#include <unistd.h>

namespace {

QString SslError(const QString& what)
{
    // Takes the oldest queued error, usually the root cause, and drops the rest so that a later
    // failure cannot report it. The queue belongs to the thread, which is why the public
    // operations clear it before they start.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return what;
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return what + QStringLiteral(": ") + QString::fromLatin1(text);
}

int Password(char* buf, int size, int, void* user)
{
    const QByteArray& pw = *static_cast<const QByteArray*>(user);
    // A password that does not fit fails the callback, since a shortened one would only look like
    // a wrong password. The result is a length, so no terminating zero is needed.
    if (pw.size() > size) return -1;
    memcpy(buf, pw.constData(), size_t(pw.size()));
    return int(pw.size());
}

struct TCms {
    CMS_ContentInfo* P = nullptr;
    ~TCms() { CMS_ContentInfo_free(P); }
};
// Frees the BIO on every return path. Those made with BIO_NOCLOSE leave their descriptor open for
// the caller.
struct TBio {
    BIO* P = nullptr;
    ~TBio() { BIO_free_all(P); }
};

// The authenticated-enveloped data of info, null for anything else.
CMS_ContentInfo* ReadInfo(const QByteArray& info)
{
    const auto* p = reinterpret_cast<const unsigned char*>(info.constData());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(info.size()));
    if (!cms) return nullptr;
    // The parser moves p past what it consumed, so p short of the end means extra bytes after the
    // structure, and such information is refused as a whole.
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_id_smime_ct_authEnvelopedData ||
        p != reinterpret_cast<const unsigned char*>(info.constData()) + info.size()) {
        CMS_ContentInfo_free(cms);
        return nullptr;
    }
    return cms;
}

QString AlgorithmName(const ASN1_OBJECT* oid)
{
    const int nid = OBJ_obj2nid(oid);
    // An algorithm OpenSSL knows gets its long name, any other its dotted number.
    if (nid != NID_undef) return QString::fromLatin1(OBJ_nid2ln(nid));
    char text[80];
    OBJ_obj2txt(text, sizeof text, oid, 1);
    return QString::fromLatin1(text);
}

}  // namespace

// Owns one reference to each of Cert and Key. Either may be null, as the two can come from
// separate files, and OpenSSL's free functions accept null.
struct TS3Protection::TKeys {
    X509* Cert = nullptr;
    EVP_PKEY* Key = nullptr;
    ~TKeys()
    {
        X509_free(Cert);
        EVP_PKEY_free(Key);
    }
    // The first certificate and private key of a file, where it has them.
    bool Load(const QString& file, const QString& password, bool wantKey, QString& error)
    {
        ERR_clear_error();
        TBio in{BIO_new_file(file.toLocal8Bit().constData(), "rb")};
        if (!in.P) {
            error = SslError(QStringLiteral("cannot open ") + file);
            return false;
        }
        QByteArray pw = password.toUtf8();
        // The store asks for passwords through a UI method, so the plain callback is wrapped in
        // one. It reads pw by address, so pw must stay unchanged until the store is closed.
        UI_METHOD* ui = UI_UTIL_wrap_read_pem_callback(Password, 0);
        OSSL_STORE_CTX* store =
            OSSL_STORE_attach(in.P, "file", nullptr, nullptr, ui, &pw, nullptr, nullptr, nullptr);
        bool found = false;
        while (store && !OSSL_STORE_eof(store)) {
            OSSL_STORE_INFO* item = OSSL_STORE_load(store);
            if (!item) {
                // A null item is not yet the end: the store may have met something it could not
                // turn into an object. Only a reported error stops the search, otherwise the loop
                // asks for the end again.
                if (OSSL_STORE_error(store)) break;
                continue;
            }
            const int type = OSSL_STORE_INFO_get_type(item);
            if (type == OSSL_STORE_INFO_CERT && !Cert) {
                // The get1 call takes a reference of its own, so the certificate outlives the item
                // freed below.
                Cert = OSSL_STORE_INFO_get1_CERT(item);
                found = found || !wantKey;
            } else if (type == OSSL_STORE_INFO_PKEY && !Key) {
                Key = OSSL_STORE_INFO_get1_PKEY(item);
                // Only the wanted kind counts as success. A PKCS#12 file loaded for its
                // certificate also fills Key on the way, but a file with nothing except a key
                // still fails that load.
                found = found || wantKey;
            }
            OSSL_STORE_INFO_free(item);
        }
        if (store) OSSL_STORE_close(store);
        UI_destroy_method(ui);
        pw.fill('\0');
        if (!found)
            error =
                SslError(file + (wantKey ? QStringLiteral(" holds no private key this program can read")
                                         : QStringLiteral(" holds no certificate this program can read")));
        return found;
    }
};

TS3Protection::TS3Protection() : F(std::make_unique<TKeys>()) {}
TS3Protection::~TS3Protection() = default;

void TS3Protection::Clear()
{
    // The new empty TKeys takes the place of the old one, whose destructor frees the certificate
    // and key.
    F = std::make_unique<TKeys>();
}

bool TS3Protection::LoadCertificate(const QString& file, const QString& password, QString& error)
{
    return F->Load(file, password, false, error);
}

bool TS3Protection::LoadPrivateKey(const QString& file, const QString& password, QString& error)
{
    return F->Load(file, password, true, error);
}

bool TS3Protection::HasCertificate() const
{
    return F->Cert != nullptr;
}

bool TS3Protection::CanUnprotect() const
{
    return F->Cert && F->Key && X509_check_private_key(F->Cert, F->Key) == 1;
}

bool TS3Protection::Protect(int inFd, qint64 size, int outFd, QByteArray& info, QString& error) const
{
    ERR_clear_error();
    if (!F->Cert) {
        error = QStringLiteral("no certificate to protect the object with");
        return false;
    }
    if (::lseek(inFd, 0, SEEK_SET) != 0 || ::lseek(outFd, 0, SEEK_SET) != 0) {
        error = QStringLiteral("cannot read the file from its start");
        return false;
    }
    TCms cms{CMS_AuthEnvelopedData_create(EVP_aes_128_gcm())};
    if (!cms.P) {
        error = SslError(QStringLiteral("AES-128-GCM enveloped data"));
        return false;
    }
    // CMS_KEY_PARAM keeps the recipient's key context open for settings, which the padding choice
    // below depends on.
    CMS_RecipientInfo* ri = CMS_add1_recipient_cert(cms.P, F->Cert, CMS_KEY_PARAM);
    if (!ri) {
        error = SslError(QStringLiteral("the certificate cannot receive a content key"));
        return false;
    }
    // OAEP applies to RSA key transport only. An elliptic curve certificate gets a key agreement
    // recipient and skips this; without the call RSA would use the older PKCS#1 v1.5 padding.
    if (CMS_RecipientInfo_type(ri) == CMS_RECIPINFO_TRANS &&
        EVP_PKEY_get_base_id(X509_get0_pubkey(F->Cert)) == EVP_PKEY_RSA) {
        EVP_PKEY_CTX* pctx = CMS_RecipientInfo_get0_pkey_ctx(ri);
        if (!pctx || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING) <= 0) {
            error = SslError(QStringLiteral("RSA-OAEP"));
            return false;
        }
    }
    // The ciphertext goes to outFd, not into the structure.
    if (!CMS_set_detached(cms.P, 1)) {
        error = SslError(QStringLiteral("detached content"));
        return false;
    }
    TBio in{BIO_new_fd(inFd, BIO_NOCLOSE)};
    TBio out{BIO_new_fd(outFd, BIO_NOCLOSE)};
    // The encryption itself happens in CMS_final. CMS_BINARY stops it from rewriting line ends,
    // which would change both content and length.
    if (!in.P || !out.P || !CMS_final(cms.P, in.P, out.P, CMS_BINARY) || BIO_flush(out.P) <= 0) {
        error = SslError(QStringLiteral("encryption failed"));
        return false;
    }
    // The BIO writes through outFd itself, so after the flush its offset is the number of bytes
    // written. With size 1000 and a file grown to 1010 meanwhile, 1010 differs from 1000 and the
    // upload is given up.
    const off_t written = ::lseek(outFd, 0, SEEK_CUR);
    if (written != off_t(size)) {
        error = QStringLiteral("the file changed while it was protected");
        return false;
    }
    unsigned char* der = nullptr;
    // With der null the encoder allocates the buffer, hence the OPENSSL_free once info has its
    // copy.
    const int n = i2d_CMS_ContentInfo(cms.P, &der);
    if (n <= 0) {
        error = SslError(QStringLiteral("protection information"));
        return false;
    }
    info = QByteArray(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return true;
}

bool TS3Protection::Unprotect(const QByteArray& info, int inFd, int outFd, QString& error) const
{
    ERR_clear_error();
    TCms cms{ReadInfo(info)};
    if (!cms.P) {
        error = QStringLiteral("the object is protected in a format this program does not read");
        return false;
    }
    // Checked after the format, so information of an unknown kind is reported as such even when no
    // key is loaded.
    if (!CanUnprotect()) {
        error = QStringLiteral("no certificate with its private key to unprotect the object");
        return false;
    }
    if (::lseek(inFd, 0, SEEK_SET) != 0) {
        error = QStringLiteral("cannot read the copy from its start");
        return false;
    }
    TBio in{BIO_new_fd(inFd, BIO_NOCLOSE)};
    TBio out{BIO_new_fd(outFd, BIO_NOCLOSE)};
    if (!in.P || !out.P || !CMS_decrypt(cms.P, F->Key, F->Cert, in.P, out.P, CMS_BINARY) ||
        BIO_flush(out.P) <= 0) {
        error = SslError(QStringLiteral("the protected object does not authenticate"));
        return false;
    }
    return true;
}

QStringList TS3Protection::Report(const QByteArray& info)
{
    TCms cms{ReadInfo(info)};
    if (!cms.P) return {};
    QStringList lines;
    STACK_OF(CMS_RecipientInfo)* ris = CMS_get0_RecipientInfos(cms.P);
    QString keyAlgorithm;
    for (int i = 0; i < sk_CMS_RecipientInfo_num(ris); ++i) {
        CMS_RecipientInfo* ri = sk_CMS_RecipientInfo_value(ris, i);
        // Only key transport recipients have the issuer and algorithm read here; other kinds add
        // no line.
        if (CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS) continue;
        ASN1_OCTET_STRING* keyId = nullptr;
        X509_NAME* issuer = nullptr;
        ASN1_INTEGER* serial = nullptr;
        // A recipient may be named by key identifier instead, and then issuer and serial stay null
        // and no issuer line is written.
        if (CMS_RecipientInfo_ktri_get0_signer_id(ri, &keyId, &issuer, &serial) == 1 && issuer && serial) {
            char* dn = X509_NAME_oneline(issuer, nullptr, 0);
            BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
            char* hex = bn ? BN_bn2hex(bn) : nullptr;
            lines << QStringLiteral("Issuer: ") + QString::fromUtf8(dn ? dn : "") +
                         QStringLiteral(", serial number: ") + QString::fromLatin1(hex ? hex : "");
            OPENSSL_free(hex);
            BN_free(bn);
            OPENSSL_free(dn);
        }
        X509_ALGOR* alg = nullptr;
        if (CMS_RecipientInfo_ktri_get0_algs(ri, nullptr, nullptr, &alg) == 1 && alg) {
            const ASN1_OBJECT* oid = nullptr;
            X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
            keyAlgorithm = AlgorithmName(oid);
        }
    }
    lines << QStringLiteral("Data encryption algorithm: AES 128 GCM");
    if (!keyAlgorithm.isEmpty()) lines << QStringLiteral("Key encryption algorithm: ") + keyAlgorithm;
    lines << QStringLiteral("Data authentication: basic") << QStringLiteral("Digest algorithm: GCM tag");
    return lines;
}
