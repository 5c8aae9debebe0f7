#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

// Streaming message digests behind one interface. Checksum files, the
// verification of delivered copies and the key derivation of encrypted files
// all use these; callers map their own stored indices onto THashKind.
enum class THashKind {
    Sha1,
    Sha256,
    Sha384,
    Sha512,
    Md4,
    Md5,
    Tiger,  // Tiger (first padding byte 0x01), 192 bits, words least significant byte first
    Ripemd128,
    Ripemd160,
    Haval,  // HAVAL 256 bits, 5 passes, padding byte 0x80 as stored files need
    Crc32,  // CRC-32 of IEEE 802.3 / ZIP, 4 bytes most significant first
};

class THash {
public:
    virtual ~THash() = default;

    // Starts a new digest; a fresh object is already initialised.
    virtual void Init() = 0;
    virtual void Update(const void* data, size_t size) = 0;
    void Update(const QByteArray& data) { Update(data.constData(), size_t(data.size())); }
    // Returns the digest and initialises the object again, so it can be reused.
    virtual QByteArray Final() = 0;
    // Digest and input block length in bytes.
    virtual int DigestSize() const = 0;
    virtual int BlockSize() const = 0;

    THashKind Kind() const { return FKind; }

protected:
    explicit THash(THashKind kind) : FKind(kind) {}

private:
    THashKind FKind;
};

// Makes a hash of the kind; nullptr only when the underlying library refuses.
std::unique_ptr<THash> CreateHash(THashKind kind);

// Display name of a kind ("SHA-1", "Tiger", "HAVAL", ...).
QString HashKindName(THashKind kind);

// One-shot digest of a buffer (empty when the hash cannot be made).
QByteArray HashBuffer(THashKind kind, const QByteArray& data);

// Upper-case hexadecimal, two digits per byte in digest order.
QString HashToHex(const QByteArray& digest);
