/*
 * Computes RIPEMD-128 over input that arrives in pieces of any size. Update counts the bytes,
 * gathers a partial block in FBuffer and hands each full 64-byte block to Compress, which mixes it
 * into the four words of FState. Final sends the padding and the bit length through Update as
 * well, writes the state out in little-endian order and resets the object for the next message.
 */
#include "HashRipemd128.h"

#include <cstring>

namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the rotation tables hold 5 to 15.
inline uint32_t Rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Message word order and rotation amounts of the left and right lines, one round per row.
// clang-format off
constexpr uint8_t RL[64] = {
     0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
     7,  4, 13,  1, 10,  6, 15,  3, 12,  0,  9,  5,  2, 14, 11,  8,
     3, 10, 14,  4,  9, 15,  8,  1,  2,  7,  0,  6, 13, 11,  5, 12,
     1,  9, 11, 10,  0,  8, 12,  4, 13,  3,  7, 15, 14,  5,  6,  2,
};
constexpr uint8_t RR[64] = {
     5, 14,  7,  0,  9,  2, 11,  4, 13,  6, 15,  8,  1, 10,  3, 12,
     6, 11,  3,  7,  0, 13,  5, 10, 14, 15,  8, 12,  4,  9,  1,  2,
    15,  5,  1,  3,  7, 14,  6,  9, 11,  8, 12,  2, 10,  0,  4, 13,
     8,  6,  4,  1,  3, 11, 15,  0,  5, 12,  2, 13,  9,  7, 10, 14,
};
constexpr uint8_t SL[64] = {
    11, 14, 15, 12,  5,  8,  7,  9, 11, 13, 14, 15,  6,  7,  9,  8,
     7,  6,  8, 13, 11,  9,  7, 15,  7, 12, 15,  9, 11,  7, 13, 12,
    11, 13,  6,  7, 14,  9, 13, 15, 14,  8, 13,  6,  5, 12,  7,  5,
    11, 12, 14, 15, 14, 15,  9,  8,  9, 14,  5,  6,  8,  6,  5, 12,
};
constexpr uint8_t SR[64] = {
     8,  9,  9, 11, 13, 15, 15,  5,  7,  7,  8, 11, 14, 14, 12,  6,
     9, 13, 15,  7, 12,  8,  9, 11,  7,  7, 12,  7,  6, 15, 13, 11,
     9,  7, 15, 11,  8,  6,  6, 14, 12, 13,  5, 14, 13, 13,  7,  5,
    15,  5,  8, 11, 14, 14,  6, 14,  6,  9, 12,  9, 12,  5, 15,  8,
};
// clang-format on
constexpr uint32_t KL[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr uint32_t KR[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

inline uint32_t F(int round, uint32_t x, uint32_t y, uint32_t z)
{
    switch (round) {
        case 0:
            return x ^ y ^ z;
        case 1:
            return (x & y) | (~x & z);
        case 2:
            return (x | ~y) ^ z;
        default:
            return (x & z) | (y & ~z);
    }
}

}  // namespace

THashRipemd128::THashRipemd128() : THash(THashKind::Ripemd128)
{
    Init();
}

void THashRipemd128::Init()
{
    FState[0] = 0x67452301;
    FState[1] = 0xEFCDAB89;
    FState[2] = 0x98BADCFE;
    FState[3] = 0x10325476;
    FUsed = 0;
    FLength = 0;
}

// Runs two independent lines of 64 steps from the same starting state and joins them only at the
// end.
void THashRipemd128::Compress(const uint8_t* block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadLe32(block + 4 * i);
    uint32_t al = FState[0], bl = FState[1], cl = FState[2], dl = FState[3];
    uint32_t ar = al, br = bl, cr = cl, dr = dl;
    for (int j = 0; j < 64; ++j) {
        const int round = j / 16;
        uint32_t t = Rol(al + F(round, bl, cl, dl) + x[RL[j]] + KL[round], SL[j]);
        al = dl;
        dl = cl;
        cl = bl;
        bl = t;
        // The right line takes the functions in reverse order.
        t = Rol(ar + F(3 - round, br, cr, dr) + x[RR[j]] + KR[round], SR[j]);
        ar = dr;
        dr = cr;
        cr = br;
        br = t;
    }
    // Each new word sums a different old state word with one word from each line. FState[0] is
    // written last from t because FState[3] still needs its old value.
    const uint32_t t = FState[1] + cl + dr;
    FState[1] = FState[2] + dl + ar;
    FState[2] = FState[3] + al + br;
    FState[3] = FState[0] + bl + cr;
    FState[0] = t;
}

void THashRipemd128::Update(const void* data, size_t size)
{
    auto p = static_cast<const uint8_t*>(data);
    FLength += size;
    if (FUsed) {
        // Tops up the partial block first; with 60 bytes held and 10 arriving, 4 complete the
        // block and 6 stay in FBuffer for later.
        const size_t n = std::min(size, sizeof FBuffer - FUsed);
        std::memcpy(FBuffer + FUsed, p, n);
        FUsed += n;
        p += n;
        size -= n;
        if (FUsed < sizeof FBuffer) return;
        Compress(FBuffer);
        FUsed = 0;
    }
    for (; size >= 64; p += 64, size -= 64) Compress(p);
    std::memcpy(FBuffer, p, size);
    FUsed = size;
}

QByteArray THashRipemd128::Final()
{
    // Taken before the padding goes in, because Update adds the padding bytes to FLength too.
    const uint64_t bits = FLength * 8;
    uint8_t pad[72] = {0x80};
    // Pads until 8 bytes remain in a block: with 55 bytes held 1 byte is enough, with 56 the
    // length no longer fits, so 64 bytes run into the next block.
    const size_t padLen = (FUsed < 56) ? 56 - FUsed : 120 - FUsed;
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (8 * i));
    Update(pad, padLen);
    Update(len, 8);
    QByteArray out(16, '\0');
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = char(FState[i] >> (8 * b));
    Init();
    return out;
}
