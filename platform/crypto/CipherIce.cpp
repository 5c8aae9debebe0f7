/*
 * Implements the ICE block cipher, a Feistel network over 8-byte blocks. The first object built
 * fills the shared S-boxes, and each constructor expands its key into FSchedule, which the block
 * methods then only read. A level below 1 means 8 rounds and 8 key bytes; level n means 16n rounds
 * and 8n key bytes.
 */
#include "CipherIce.h"

#include <mutex>

namespace {

const int KSMod[4][4] = {
    {333, 313, 505, 369}, {379, 375, 319, 391}, {361, 445, 451, 397}, {397, 425, 395, 505}};
const int KSXor[4][4] = {
    {0x83, 0x85, 0x9b, 0xcd}, {0xcc, 0xa7, 0xad, 0x41}, {0x4b, 0x2e, 0xd4, 0x33}, {0xea, 0xcb, 0x2e, 0x04}};
const uint32_t KPBox[32] = {
    0x00000001, 0x00000080, 0x00000400, 0x00002000, 0x00080000, 0x00200000, 0x01000000, 0x40000000,
    0x00000008, 0x00000020, 0x00000100, 0x00004000, 0x00010000, 0x00800000, 0x04000000, 0x20000000,
    0x00000004, 0x00000010, 0x00000200, 0x00008000, 0x00020000, 0x00400000, 0x08000000, 0x10000000,
    0x00000002, 0x00000040, 0x00000800, 0x00001000, 0x00040000, 0x00100000, 0x02000000, 0x80000000};
const int KKeyRot[16] = {0, 1, 2, 3, 2, 1, 3, 0, 1, 3, 2, 0, 3, 1, 0, 2};

uint32_t SBox[4][1024];

// Multiplies in GF(2^8) by shift and add, with m as the reducing polynomial. GfMult(0x80, 2, 333)
// shifts to 0x100, then reduces to 0x4d.
unsigned GfMult(unsigned a, unsigned b, unsigned m)
{
    unsigned res = 0;
    while (b) {
        if (b & 1) res ^= a;
        a <<= 1;
        b >>= 1;
        if (a >= 256) a ^= m;
    }
    return res;
}

// Raises b to the seventh power by way of b^2, b^3 and b^6.
uint32_t GfExp7(unsigned b, unsigned m)
{
    if (b == 0) return 0;
    unsigned x = GfMult(b, b, m);
    x = GfMult(b, x, m);
    x = GfMult(x, x, m);
    return GfMult(b, x, m);
}

// Moves each set bit i to the place given by KPBox[i]; x = 2 gives 0x80.
uint32_t Perm32(uint32_t x)
{
    uint32_t res = 0;
    const uint32_t* p = KPBox;
    while (x) {
        if (x & 1) res |= *p;
        ++p;
        x >>= 1;
    }
    return res;
}

void InitSBoxes()
{
    for (int i = 0; i < 1024; ++i) {
        const int col = (i >> 1) & 0xff;
        // The outer bits 9 and 0 of the index pick the row and the middle eight the column: 0x201
        // gives row 3, column 0.
        const int row = (i & 1) | ((i & 0x200) >> 8);
        SBox[0][i] = Perm32(GfExp7(col ^ KSXor[0][row], KSMod[0][row]) << 24);
        SBox[1][i] = Perm32(GfExp7(col ^ KSXor[1][row], KSMod[1][row]) << 16);
        SBox[2][i] = Perm32(GfExp7(col ^ KSXor[2][row], KSMod[2][row]) << 8);
        SBox[3][i] = Perm32(GfExp7(col ^ KSXor[3][row], KSMod[3][row]));
    }
}

std::once_flag SBoxOnce;

}  // namespace

TCipherIce::TCipherIce(int level, const uint8_t* key)
{
    // Objects built at the same time on several threads wait here until the tables are complete.
    std::call_once(SBoxOnce, InitSBoxes);
    FSize = level < 1 ? 1 : level;
    FRounds = level < 1 ? 8 : level * 16;
    FSchedule.resize(size_t(FRounds));
    uint16_t kb[4];
    if (FRounds == 8) {
        for (int i = 0; i < 4; ++i) kb[3 - i] = uint16_t(key[i * 2] << 8 | key[i * 2 + 1]);
        BuildSchedule(kb, 0, KKeyRot);
    } else {
        for (int i = 0; i < FSize; ++i) {
            for (int j = 0; j < 4; ++j)
                kb[3 - j] = uint16_t(key[i * 8 + j * 2] << 8 | key[i * 8 + j * 2 + 1]);
            BuildSchedule(kb, i * 8, KKeyRot);
            // Continues from the kb the previous call left, so the order matters. At level 2 the
            // first pass fills rounds 0-7 and 24-31, the second 8-15 and 16-23.
            BuildSchedule(kb, FRounds - 8 - i * 8, &KKeyRot[8]);
        }
    }
    SecureWipe(kb, sizeof kb);
}

TCipherIce::~TCipherIce()
{
    SecureWipe(FSchedule.data(), FSchedule.size() * sizeof(TSubkey));
}

void TCipherIce::BuildSchedule(uint16_t* kb, int n, const int* keyrot)
{
    for (int i = 0; i < 8; ++i) {
        const int kr = keyrot[i];
        TSubkey& isk = FSchedule[size_t(n + i)];
        isk.Val[0] = isk.Val[1] = isk.Val[2] = 0;
        // Takes 60 bits per subkey, 20 for each of the three words. Each bit taken returns
        // inverted at the top of its key word.
        for (int j = 0; j < 15; ++j) {
            uint32_t& cur = isk.Val[j % 3];
            for (int k = 0; k < 4; ++k) {
                uint16_t& ckb = kb[(kr + k) & 3];
                const int bit = ckb & 1;
                cur = (cur << 1) | uint32_t(bit);
                ckb = uint16_t((ckb >> 1) | ((bit ^ 1) << 15));
            }
        }
    }
}

uint32_t TCipherIce::F(uint32_t p, const TSubkey& sk) const
{
    // Expands 32 bits to two 20-bit halves; neighbouring 10-bit groups share two bits.
    const uint32_t tl = ((p >> 16) & 0x3ff) | (((p >> 14) | (p << 18)) & 0xffc00);
    const uint32_t tr = (p & 0x3ff) | ((p << 2) & 0xffc00);
    // Swaps the bits of tl and tr wherever Val[2] has a 1.
    uint32_t al = sk.Val[2] & (tl ^ tr);
    uint32_t ar = al ^ tr;
    al ^= tl;
    al ^= sk.Val[0];
    ar ^= sk.Val[1];
    // The permutation gives each S-box its own output bits, so OR joins them without overlap.
    return SBox[0][al >> 10] | SBox[1][al & 0x3ff] | SBox[2][ar >> 10] | SBox[3][ar & 0x3ff];
}

void TCipherIce::EncryptBlock(const uint8_t* in, uint8_t* out)
{
    uint32_t l = LoadBE32(in), r = LoadBE32(in + 4);
    for (int i = 0; i < FRounds; i += 2) {
        l ^= F(r, FSchedule[size_t(i)]);
        r ^= F(l, FSchedule[size_t(i + 1)]);
    }
    // The halves go out swapped, so decryption can run the same steps with the subkeys reversed.
    StoreBE32(out, r);
    StoreBE32(out + 4, l);
}

void TCipherIce::DecryptBlock(const uint8_t* in, uint8_t* out)
{
    uint32_t l = LoadBE32(in), r = LoadBE32(in + 4);
    // The round count is even, so the last pass uses subkeys 1 and 0.
    for (int i = FRounds - 1; i > 0; i -= 2) {
        l ^= F(r, FSchedule[size_t(i)]);
        r ^= F(l, FSchedule[size_t(i - 1)]);
    }
    StoreBE32(out, r);
    StoreBE32(out + 4, l);
}
