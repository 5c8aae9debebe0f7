#pragma once

// Client-side protection of S3 objects: the object holds the AES-128-GCM
// ciphertext of the file (the same length as the file), and its metadata
// entry the CMS authenticated-enveloped data with that content left out:
// the content key wrapped for the certificate (RSA-OAEP for an RSA key),
// the nonce and the authentication tag. Every protected object is
// authenticated; a tag that fails rejects it.
//
// Certificates and keys come in the forms OpenSSL reads (PEM, DER,
// PKCS#12, PKCS#8), protected by a password where they are.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class TS3Protection {
public:
    TS3Protection();
    ~TS3Protection();
    TS3Protection(const TS3Protection&) = delete;
    TS3Protection& operator=(const TS3Protection&) = delete;

    void Clear();
    // The first certificate (and a private key a PKCS#12 file holds) of a
    // file; false with the reason.
    bool LoadCertificate(const QString& file, const QString& password, QString& error);
    // The first private key of a file (a PKCS#12 file's certificate too).
    bool LoadPrivateKey(const QString& file, const QString& password, QString& error);
    bool HasCertificate() const;
    // A key that belongs to the certificate.
    bool CanUnprotect() const;

    // size bytes of inFd (from its offset 0) encrypted into outFd; info is
    // what the object's metadata entry keeps.
    bool Protect(int inFd, qint64 size, int outFd, QByteArray& info, QString& error) const;
    // The ciphertext of inFd (from its offset 0) decrypted into outFd and
    // authenticated against info; false for anything else (another format,
    // another certificate, a failed tag), the output then to be discarded.
    bool Unprotect(const QByteArray& info, int inFd, int outFd, QString& error) const;
    // What info says: one line per recipient ("Issuer: ..., serial number:
    // ..."), the algorithms, the authentication; empty when it is not ours.
    static QStringList Report(const QByteArray& info);

    // The metadata entry (x-amz-meta-...) of a protected object.
    static constexpr const char* kMetadataId = "eldosdefsecinfo";

private:
    struct TKeys;
    std::unique_ptr<TKeys> F;
};
