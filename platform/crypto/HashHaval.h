#pragma once

#include "Hash.h"

// HAVAL with 5 passes and a 256-bit result (Zheng, Pieprzyk, Seberry,
// AUSCRYPT '92). The reference pads with the byte 0x01; checksum files and
// encrypted files written by earlier releases were made with 0x80 instead,
// which the factory uses. Everything after that byte (zeros, then version 1,
// passes, output length and the 64-bit bit count) is the reference trailer.
class THashHaval final : public THash {
public:
    explicit THashHaval(uint8_t firstPadByte = 0x80);
    void Init() override;
    using THash::Update;
    void Update(const void* data, size_t size) override;
    QByteArray Final() override;
    int DigestSize() const override { return 32; }
    int BlockSize() const override { return 128; }

private:
    void Compress(const uint8_t* block);

    uint8_t FPadByte;
    uint32_t FState[8];
    uint8_t FBuffer[128];
    size_t FUsed = 0;
    uint64_t FLength = 0;  // bytes
};
