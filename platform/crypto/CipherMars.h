#pragma once

#include "CipherBlock.h"

// MARS of IBM (Burwick et al.) with the key expansion of its first
// submission, which takes keys of 4 to 39 words (128 to 1248 bits).
class TCipherMars : public TOwnBlockCipher<16> {
public:
    // keyLen: a multiple of 4 between 16 and 156.
    TCipherMars(const uint8_t* key, size_t keyLen);
    // Keyed with 40 expanded key words made elsewhere (the second-round key
    // expansion, for instance): the cipher itself is the same in both rounds.
    explicit TCipherMars(const uint32_t* expanded40);
    // The S-box (512 words), shared by the key expansions.
    static const uint32_t* SBox();
    ~TCipherMars() override;
    void EncryptBlock(const uint8_t* in, uint8_t* out) override;
    void DecryptBlock(const uint8_t* in, uint8_t* out) override;

private:
    uint32_t FK[40];
};
