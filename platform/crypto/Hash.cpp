/*
 * Maps each THashKind to an implementation and a display name, and offers one-shot hashing and hex
 * text on top. Kinds come from OpenSSL, from Botan or from the classes in this directory, but
 * callers see only THash. A new kind needs a case in both switches, or it ends as a null hash and
 * an empty name.
 */
#include "Hash.h"

#include "HashCrc32.h"
#include "HashHaval.h"
#include "HashLibrary.h"
#include "HashRipemd128.h"

std::unique_ptr<THash> CreateHash(THashKind kind)
{
    switch (kind) {
        case THashKind::Sha1:
            return CreateOpenSslHash(kind, "SHA1");
        case THashKind::Sha256:
            return CreateOpenSslHash(kind, "SHA256");
        case THashKind::Sha384:
            return CreateOpenSslHash(kind, "SHA384");
        case THashKind::Sha512:
            return CreateOpenSslHash(kind, "SHA512");
        case THashKind::Md5:
            return CreateOpenSslHash(kind, "MD5");
        // MD4 sits in OpenSSL's legacy provider; Botan has it without one.
        case THashKind::Md4:
            return CreateBotanHash(kind, "MD4");
        case THashKind::Ripemd160:
            return CreateBotanHash(kind, "RIPEMD-160");
        // Botan's Tiger is the original one (padding byte 0x01, little-endian words).
        case THashKind::Tiger:
            // The arguments are 24 bytes of output, thus 192 bits, and 3 passes.
            return CreateBotanHash(kind, "Tiger(24,3)");
        case THashKind::Ripemd128:
            return std::make_unique<THashRipemd128>();
        case THashKind::Haval:
            // The argument is the first padding byte; another value would change every digest.
            return std::make_unique<THashHaval>(0x80);
        case THashKind::Crc32:
            return std::make_unique<THashCrc32>();
    }
    // Reached only by a value outside the enumerators, such as a cast from a bad index.
    return nullptr;
}

QString HashKindName(THashKind kind)
{
    switch (kind) {
        case THashKind::Sha1:
            return QStringLiteral("SHA-1");
        case THashKind::Sha256:
            return QStringLiteral("SHA-256");
        case THashKind::Sha384:
            return QStringLiteral("SHA-384");
        case THashKind::Sha512:
            return QStringLiteral("SHA-512");
        case THashKind::Md4:
            return QStringLiteral("MD4");
        case THashKind::Md5:
            return QStringLiteral("MD5");
        case THashKind::Tiger:
            return QStringLiteral("Tiger");
        case THashKind::Ripemd128:
            return QStringLiteral("RIPEMD-128");
        case THashKind::Ripemd160:
            return QStringLiteral("RIPEMD-160");
        case THashKind::Haval:
            return QStringLiteral("HAVAL");
        case THashKind::Crc32:
            return QStringLiteral("CRC-32");
    }
    return QString();
}

// An empty result means that no hash could be made; empty data still gives a digest of full
// length.
QByteArray HashBuffer(THashKind kind, const QByteArray& data)
{
    auto hash = CreateHash(kind);
    if (!hash) return QByteArray();
    hash->Update(data);
    return hash->Final();
}

QString HashToHex(const QByteArray& digest)
{
    // toHex yields lower case, hence the conversion: the bytes 0A FF become "0AFF".
    return QString::fromLatin1(digest.toHex().toUpper());
}
