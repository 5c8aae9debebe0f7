#pragma once

#include "CipherBlock.h"

#include <vector>

// ICE (Information Concealment Engine) of Matthew Kwan: level 0 is Thin-ICE
// (8 rounds, 64-bit key), level n >= 1 has 16n rounds and an 8n-byte key.
class TCipherIce : public TOwnBlockCipher<8> {
public:
    // key holds 8 * max(1, level) bytes.
    TCipherIce(int level, const uint8_t* key);
    ~TCipherIce() override;
    void EncryptBlock(const uint8_t* in, uint8_t* out) override;
    void DecryptBlock(const uint8_t* in, uint8_t* out) override;

private:
    struct TSubkey {
        uint32_t Val[3];
    };
    void BuildSchedule(uint16_t* kb, int n, const int* keyrot);
    uint32_t F(uint32_t p, const TSubkey& sk) const;

    int FSize;
    int FRounds;
    std::vector<TSubkey> FSchedule;
};
