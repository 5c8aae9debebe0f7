#pragma once

#include "CipherBlock.h"

// TEA as stored files have it: the 64-bit block, 128-bit key, 32 cycles and
// delta of Wheeler and Needham's TEA, but the cipher library of earlier
// releases combines the round terms differently,
//   v0 += (v1 << 4) + (k0 ^ v1) + (sum ^ (v1 >> 5)) + k1,
// where TEA has ((v1 << 4) + k0) ^ (v1 + sum) ^ ((v1 >> 5) + k1). The result
// is not TEA, so TEA's published vectors do not apply; the known-answer files
// of that library are the reference. Block and key words are big-endian.
class TCipherTea : public TOwnBlockCipher<8> {
public:
    explicit TCipherTea(const uint8_t* key16);
    ~TCipherTea() override;
    void EncryptBlock(const uint8_t* in, uint8_t* out) override;
    void DecryptBlock(const uint8_t* in, uint8_t* out) override;

private:
    uint32_t FK[4];
};
