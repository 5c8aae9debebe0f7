#pragma once

#include "CipherBlock.h"

#include <cstdint>
#include <vector>

// RC5-32/r/b and RC6-32/r/b of Rivest (and Robshaw, Sidney, Yin for RC6):
// both expand a key of 0..255 bytes the same way.
std::vector<uint32_t> Rc5ExpandKey(const uint8_t* key, size_t keyLen, size_t words);

class TCipherRc5 : public TOwnBlockCipher<8> {
public:
    TCipherRc5(const uint8_t* key, size_t keyLen, int rounds = 12);
    ~TCipherRc5() override;
    void EncryptBlock(const uint8_t* in, uint8_t* out) override;
    void DecryptBlock(const uint8_t* in, uint8_t* out) override;

private:
    int FRounds;
    std::vector<uint32_t> FS;
};
