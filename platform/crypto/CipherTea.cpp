/*
 * Encrypts 8-byte blocks as two big-endian words in 32 cycles. Both directions use the same mixing
 * expressions, so a change to one must be made in the other.
 */
#include "CipherTea.h"

namespace {
constexpr uint32_t KDelta = 0x9E3779B9u;
constexpr int KCycles = 32;
}  // namespace

TCipherTea::TCipherTea(const uint8_t* key16)
{
    for (int i = 0; i < 4; ++i) FK[i] = LoadBE32(key16 + 4 * i);
}

TCipherTea::~TCipherTea()
{
    SecureWipe(FK, sizeof FK);
}

void TCipherTea::EncryptBlock(const uint8_t* in, uint8_t* out)
{
    uint32_t v0 = LoadBE32(in), v1 = LoadBE32(in + 4), sum = 0;
    for (int i = 0; i < KCycles; ++i) {
        sum += KDelta;
        v0 += (v1 << 4) + (FK[0] ^ v1) + (sum ^ (v1 >> 5)) + FK[1];
        v1 += (v0 << 4) + (FK[2] ^ v0) + (sum ^ (v0 >> 5)) + FK[3];
    }
    StoreBE32(out, v0);
    StoreBE32(out + 4, v1);
}

void TCipherTea::DecryptBlock(const uint8_t* in, uint8_t* out)
{
    // 32 * KDelta wraps to 0xC6EF3720, the sum encryption ends with; decryption counts down from
    // it.
    uint32_t v0 = LoadBE32(in), v1 = LoadBE32(in + 4), sum = KDelta * KCycles;
    for (int i = 0; i < KCycles; ++i) {
        // v1 was changed last, so it is undone first.
        v1 -= (v0 << 4) + (FK[2] ^ v0) + (sum ^ (v0 >> 5)) + FK[3];
        v0 -= (v1 << 4) + (FK[0] ^ v1) + (sum ^ (v1 >> 5)) + FK[1];
        sum -= KDelta;
    }
    StoreBE32(out, v0);
    StoreBE32(out + 4, v1);
}
