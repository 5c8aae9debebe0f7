/*
 * Computes 256-bit, five-pass HAVAL over a stream of any chunk sizes. Update gathers bytes into
 * 128-byte blocks and passes each full one to Compress, which mixes it into the eight state words.
 * Final sends padding and a 10-byte trailer through Update too, so the last block takes the same
 * path, then writes out the state and restarts the object. Between calls FUsed stays below 128 and
 * FLength counts the bytes taken in.
 */
#include "HashHaval.h"

#include <cstring>

namespace {

// n must lie in 1..31, since a shift by 32 is undefined; the callers use 7 and 11.
inline uint32_t Ror(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

inline uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The five Boolean functions, arguments written x6 .. x0 as in the paper.
inline uint32_t F1(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1, uint32_t x0)
{
    return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
}
inline uint32_t F2(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1, uint32_t x0)
{
    return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
}
inline uint32_t F3(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1, uint32_t x0)
{
    return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
}
inline uint32_t F4(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1, uint32_t x0)
{
    return (x4 & ((x5 & ~x2) ^ (x3 & ~x6) ^ x1 ^ x6 ^ x0)) ^ (x3 & ((x1 & x2) ^ x5 ^ x6)) ^ (x2 & x6) ^ x0;
}
inline uint32_t F5(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2, uint32_t x1, uint32_t x0)
{
    return (x0 & ((x1 & x2 & x3) ^ ~x5)) ^ (x1 & x4) ^ (x2 & x5) ^ (x3 & x6);
}

// Five-pass argument permutations phi(5,p) applied to (x6 .. x0).
inline uint32_t Phi(int pass, const uint32_t x[7])
{
    // x[k] holds x_k.
    switch (pass) {
        case 0:
            return F1(x[3], x[4], x[1], x[0], x[5], x[2], x[6]);
        case 1:
            return F2(x[6], x[2], x[1], x[0], x[3], x[4], x[5]);
        case 2:
            return F3(x[2], x[6], x[0], x[4], x[3], x[1], x[5]);
        case 3:
            return F4(x[1], x[5], x[3], x[2], x[0], x[4], x[6]);
        // Compress passes 0 to 4, so this is the fifth pass.
        default:
            return F5(x[2], x[5], x[0], x[6], x[4], x[3], x[1]);
    }
}

// Message word order of each pass.
constexpr uint8_t Order[5][32] = {
    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {5,  14, 26, 18, 11, 28, 7,  16, 0,  23, 20, 22, 1, 10, 4,  8,
     30, 3,  21, 9,  17, 24, 29, 6,  19, 12, 15, 13, 2, 25, 31, 27},
    {19, 9,  4, 20, 28, 17, 8,  22, 29, 14, 25, 12, 24, 30, 16, 26,
     31, 15, 7, 3,  1,  0,  18, 27, 13, 6,  21, 10, 23, 11, 5,  2},
    {24, 4,  0,  14, 2, 7,  28, 23, 26, 6,  30, 20, 18, 25, 19, 3,
     22, 11, 31, 21, 8, 27, 12, 9,  1,  29, 5,  15, 17, 10, 16, 13},
    {27, 3, 21, 26, 17, 11, 20, 29, 19, 0,  12, 7,  13, 8, 31, 10,
     5,  9, 14, 30, 18, 6,  28, 24, 2,  23, 16, 22, 4,  1, 25, 15},
};

// Initial state and round constants: successive 32-bit words of the
// fractional part of pi (words 0-7 the state, 8-135 the constants of passes 2-5).
constexpr uint32_t Pi[136] = {
    0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89,
    0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917,
    0x9216D5D9, 0x8979FB1B, 0xD1310BA6, 0x98DFB5AC, 0x2FFD72DB, 0xD01ADFB7, 0xB8E1AFED, 0x6A267E96,
    0xBA7C9045, 0xF12C7F99, 0x24A19947, 0xB3916CF7, 0x0801F2E2, 0x858EFC16, 0x636920D8, 0x71574E69,
    0xA458FEA3, 0xF4933D7E, 0x0D95748F, 0x728EB658, 0x718BCD58, 0x82154AEE, 0x7B54A41D, 0xC25A59B5,
    0x9C30D539, 0x2AF26013, 0xC5D1B023, 0x286085F0, 0xCA417918, 0xB8DB38EF, 0x8E79DCB0, 0x603A180E,
    0x6C9E0E8B, 0xB01E8A3E, 0xD71577C1, 0xBD314B27, 0x78AF2FDA, 0x55605C60, 0xE65525F3, 0xAA55AB94,
    0x57489862, 0x63E81440, 0x55CA396A, 0x2AAB10B6, 0xB4CC5C34, 0x1141E8CE, 0xA15486AF, 0x7C72E993,
    0xB3EE1411, 0x636FBC2A, 0x2BA9C55D, 0x741831F6, 0xCE5C3E16, 0x9B87931E, 0xAFD6BA33, 0x6C24CF5C,
    0x7A325381, 0x28958677, 0x3B8F4898, 0x6B4BB9AF, 0xC4BFE81B, 0x66282193, 0x61D809CC, 0xFB21A991,
    0x487CAC60, 0x5DEC8032, 0xEF845D5D, 0xE98575B1, 0xDC262302, 0xEB651B88, 0x23893E81, 0xD396ACC5,
    0x0F6D6FF3, 0x83F44239, 0x2E0B4482, 0xA4842004, 0x69C8F04A, 0x9E1F9B5E, 0x21C66842, 0xF6E96C9A,
    0x670C9C61, 0xABD388F0, 0x6A51A0D2, 0xD8542F68, 0x960FA728, 0xAB5133A3, 0x6EEF0B6C, 0x137A3BE4,
    0xBA3BF050, 0x7EFB2A98, 0xA1F1651D, 0x39AF0176, 0x66CA593E, 0x82430E88, 0x8CEE8619, 0x456F9FB4,
    0x7D84A5C3, 0x3B8B5EBE, 0xE06F75D8, 0x85C12073, 0x401A449F, 0x56C16AA6, 0x4ED3AA62, 0x363F7706,
    0x1BFEDF72, 0x429B023D, 0x37D0D724, 0xD00A1248, 0xDB0FEAD3, 0x49F1C09B, 0x075372C9, 0x80991B7B,
    0x25D479D8, 0xF6E8DEF7, 0xE3FE501A, 0xB6794C3B, 0x976CE0BD, 0x04C006BA, 0xC1A94FB6, 0x409F60C4,
};

// These three values also go into the trailer that Final hashes, so they affect the digest beyond
// the loop count.
constexpr int Passes = 5;
constexpr int OutputBits = 256;
constexpr int Version = 1;

}  // namespace

THashHaval::THashHaval(uint8_t firstPadByte) : THash(THashKind::Haval), FPadByte(firstPadByte)
{
    Init();
}

void THashHaval::Init()
{
    // The state is the leading words of the table; the round constants start right after them, at
    // index 8.
    std::memcpy(FState, Pi, sizeof FState);
    FUsed = 0;
    FLength = 0;
}

// Runs 160 steps on a copy of the state, each replacing one register, and then adds the copy back
// to the state.
void THashHaval::Compress(const uint8_t* block)
{
    uint32_t w[32];
    for (int i = 0; i < 32; ++i) w[i] = ReadLe32(block + 4 * i);
    uint32_t t[8];
    std::memcpy(t, FState, sizeof t);
    for (int pass = 0; pass < Passes; ++pass) {
        for (int i = 0; i < 32; ++i) {
            // Step i works on the registers rotated by i: x_k = t[(k - i) mod 8].
            uint32_t x[7];
            for (int k = 0; k < 7; ++k) x[k] = t[(k - i) & 7];
            // A reference, so the step writes straight into t. Step 0 replaces t[7], step 1 t[6];
            // after 32 steps the rotation is back at its start, so each pass begins alike. The
            // mask also gives the right index for negative values: -1 & 7 is 7.
            uint32_t& x7 = t[(7 - i) & 7];
            // The first pass adds no constant. The others take 32 each: pass 1 starts at Pi[8],
            // and pass 4 ends at Pi[135], the last entry.
            const uint32_t k = pass == 0 ? 0 : Pi[8 + 32 * (pass - 1) + i];
            x7 = Ror(Phi(pass, x), 7) + Ror(x7, 11) + w[Order[pass][i]] + k;
        }
    }
    for (int i = 0; i < 8; ++i) FState[i] += t[i];
}

void THashHaval::Update(const void* data, size_t size)
{
    auto p = static_cast<const uint8_t*>(data);
    FLength += size;
    if (FUsed) {
        const size_t n = std::min(size, sizeof FBuffer - FUsed);
        std::memcpy(FBuffer + FUsed, p, n);
        FUsed += n;
        p += n;
        size -= n;
        // The block is still not full, and all input has been stored.
        if (FUsed < sizeof FBuffer) return;
        Compress(FBuffer);
        FUsed = 0;
    }
    // Whole blocks are compressed straight from the input without a copy; the remainder, 0 to 127
    // bytes, waits in FBuffer.
    for (; size >= 128; p += 128, size -= 128) Compress(p);
    std::memcpy(FBuffer, p, size);
    FUsed = size;
}

QByteArray THashHaval::Final()
{
    // Taken before the padding, because Update adds padding and trailer to FLength as well.
    const uint64_t bits = FLength * 8;
    uint8_t trailer[10];
    // Gives 0x29 here: 256 & 3 adds nothing, 5 passes give 0x28 and the version 1. The next byte
    // is 256 >> 2, or 0x40.
    trailer[0] = uint8_t(((OutputBits & 3) << 6) | ((Passes & 7) << 3) | (Version & 7));
    trailer[1] = uint8_t((OutputBits >> 2) & 0xFF);
    for (int i = 0; i < 8; ++i) trailer[2 + i] = uint8_t(bits >> (8 * i));

    uint8_t pad[128 + 118] = {};
    pad[0] = FPadByte;
    // Fills up to 118 bytes in a block, leaving 10 for the trailer. With FUsed 3 that takes 115
    // bytes; with 120 it takes 126, 8 to end this block and 118 in the next. At least one byte is
    // always added, so the pad byte is never left out.
    const size_t padLen = (FUsed < 118) ? 118 - FUsed : 246 - FUsed;
    Update(pad, padLen);
    // Completes a block exactly, so Update compresses it and FState is final.
    Update(trailer, sizeof trailer);
    QByteArray out(32, '\0');
    // Each state word goes out least significant byte first, matching ReadLe32 on the input side.
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = char(FState[i] >> (8 * b));
    Init();
    return out;
}
