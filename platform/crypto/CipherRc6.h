/*
 * Declares a 16-byte block cipher whose constructor expands the key once, after which both
 * directions read the same 44 schedule words.
 */
#pragma once

#include "CipherBlock.h"

#include <vector>

// RC6-32/20/b, the AES candidate.
class TCipherRc6 : public TOwnBlockCipher<16> {
public:
    TCipherRc6(const uint8_t* key, size_t keyLen);
    ~TCipherRc6() override;
    void EncryptBlock(const uint8_t* in, uint8_t* out) override;
    void DecryptBlock(const uint8_t* in, uint8_t* out) override;

private:
    static constexpr int KRounds = 20;
    std::vector<uint32_t> FS;
};
