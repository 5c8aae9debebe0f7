#pragma once

#include "Hash.h"

// RIPEMD-128 (Dobbertin, Bosselaers, Preneel, 1996). Neither OpenSSL 3 nor
// Botan 2 ships it.
class THashRipemd128 final : public THash {
public:
    THashRipemd128();
    void Init() override;
    using THash::Update;
    void Update(const void* data, size_t size) override;
    QByteArray Final() override;
    int DigestSize() const override { return 16; }
    int BlockSize() const override { return 64; }

private:
    void Compress(const uint8_t* block);

    uint32_t FState[4];
    uint8_t FBuffer[64];
    size_t FUsed = 0;
    uint64_t FLength = 0;  // bytes
};
