/*
 * Implements a 128-bit block cipher in three phases: eight unkeyed mixing rounds, sixteen keyed
 * rounds through EFunc, and eight more mixing rounds, with key words added before and subtracted
 * after. The S-box is computed once per process, and both constructors and SBox() trigger that
 * before it is read. The key constructor fills the 40 words of FK; the block methods then only
 * read them, decryption undoing encryption in reverse order.
 */
#include "CipherMars.h"

#include "Hash.h"

#include <mutex>

namespace {

// S0 reads the first 256 words and S1 the second; EFunc and the key expansion index all 512.
uint32_t S[512];
std::once_flag SOnce;

// The S-box as the designers made it: entry 5i+j is word j (read least
// significant byte first) of SHA-1(5i | c1 | c2 | c3), each 32-bit value
// stored least significant byte first; then nine entries were changed to meet
// their design conditions.
const struct {
    int Index;
    uint32_t Value;
} KSBoxFixes[] = {{17, 0x0d72ee46u},  {67, 0x4f481d45u},  {76, 0xababa014u},
                  {131, 0xefb10c53u}, {147, 0x2092bd13u}, {210, 0xafc8d52du},
                  {297, 0x55792e2au}, {351, 0x06c9f246u}, {420, 0x72698d7du}};

void InitSBox()
{
    const uint32_t c[3] = {0xb7e15162u, 0x243f6a88u, 0x02917d59u};
    auto sha = CreateHash(THashKind::Sha1);
    for (uint32_t i = 0; i < 103; ++i) {
        uint8_t in[16];
        StoreLE32(in, 5 * i);
        for (int k = 0; k < 3; ++k) StoreLE32(in + 4 + 4 * k, c[k]);
        sha->Update(in, sizeof in);
        const QByteArray d = sha->Final();
        for (uint32_t j = 0; j < 5 && 5 * i + j < 512; ++j)
            S[5 * i + j] = LoadLE32(reinterpret_cast<const uint8_t*>(d.constData()) + 4 * j);
    }
    for (const auto& f : KSBoxFixes) S[f.Index] = f.Value;
}

// Bits of w inside a run of at least ten equal bits, less the run's two end
// bits, limited to bit positions 2..30.
uint32_t FixMask(uint32_t w)
{
    // For w = 3, bits 2..31 form a run of 30 zeros, so bits 3..30 are set and the result is
    // 0x7FFFFFF8. The step l = 32 closes a run that reaches the top bit.
    uint32_t m = 0;
    int start = 0;
    for (int l = 1; l <= 32; ++l) {
        if (l < 32 && ((w >> l) & 1) == ((w >> start) & 1)) continue;
        const int len = l - start;
        if (len >= 10)
            for (int b = start + 1; b <= l - 2; ++b)
                if (b >= 2 && b <= 30) m |= 1u << b;
        start = l;
    }
    return m;
}

inline uint8_t B0(uint32_t x)
{
    return uint8_t(x);
}
inline uint8_t B1(uint32_t x)
{
    return uint8_t(x >> 8);
}
inline uint8_t B2(uint32_t x)
{
    return uint8_t(x >> 16);
}
inline uint8_t B3(uint32_t x)
{
    return uint8_t(x >> 24);
}
inline uint32_t S0(uint8_t b)
{
    return S[b];
}
inline uint32_t S1(uint8_t b)
{
    return S[256 + b];
}

// The order matters: l is looked up with m before m is rotated, m turns by r after its first 5-bit
// rotation, and l by r after its second. DecryptBlock calls it with the same input and subtracts
// or XORs the outputs away, so no inverse is needed.
inline void EFunc(uint32_t in, uint32_t k1, uint32_t k2, uint32_t& l, uint32_t& m, uint32_t& r)
{
    m = in + k1;
    r = Rol32(in, 13) * k2;
    l = S[m & 511];
    r = Rol32(r, 5);
    m = Rol32(m, r & 31);
    l ^= r;
    r = Rol32(r, 5);
    l ^= r;
    l = Rol32(l, r & 31);
}

}  // namespace

TCipherMars::TCipherMars(const uint8_t* key, size_t keyLen)
{
    std::call_once(SOnce, InitSBox);
    const size_t n = keyLen / 4;
    uint32_t k[39];
    for (size_t i = 0; i < n; ++i) k[i] = LoadLE32(key + 4 * i);
    // T[-7..-1] = S[0..6]; T[i] = ((T[i-7] ^ T[i-2]) <<< 3) ^ k[i mod n] ^ i; T[39] = n.
    uint32_t t[47];
    // t[i + 7] holds T[i], which makes room for the negative indexes.
    for (int i = 0; i < 7; ++i) t[i] = S[i];
    for (uint32_t i = 0; i < 39; ++i) t[i + 7] = Rol32(t[i] ^ t[i + 5], 3) ^ k[i % n] ^ i;
    t[46] = uint32_t(n);
    // Each word takes in the new value of the one before it, and T[0] comes last, from T[39];
    // another order gives other keys.
    for (int j = 0; j < 7; ++j) {
        for (int i = 1; i < 40; ++i) t[i + 7] = Rol32(t[i + 7] + S[t[i + 6] & 511], 9);
        t[7] = Rol32(t[7] + S[t[46] & 511], 9);
    }
    for (int i = 0, j = 0; i < 40; ++i) {
        FK[j] = t[i + 7];
        // This is K[7i mod 40] = T[i]: after index 35 comes 42 - 40 = 2. As 7 and 40 share no
        // factor, each slot is filled once.
        j = j < 33 ? j + 7 : j - 33;
    }
    // Multiplication keys must not hold long runs of equal bits: those bits are
    // changed with a pattern from S[265..268], turned by the low bits of K[i+3].
    for (int i = 5; i < 37; i += 2) {
        // Setting the two low bits makes the multiplier odd; the bits they replace pick one of the
        // four pattern words. FixMask starts at bit 2, so the key stays odd.
        uint32_t w = FK[i] | 3;
        const uint32_t m = FixMask(w);
        if (m) w ^= Rol32(S[265 + (FK[i] & 3)], FK[i + 3] & 31) & m;
        FK[i] = w;
    }
    SecureWipe(k, sizeof k);
    SecureWipe(t, sizeof t);
}

// The words are taken as they are, so the run correction must already have been applied to them.
TCipherMars::TCipherMars(const uint32_t* expanded40)
{
    std::call_once(SOnce, InitSBox);
    memcpy(FK, expanded40, sizeof FK);
}

const uint32_t* TCipherMars::SBox()
{
    std::call_once(SOnce, InitSBox);
    return S;
}

TCipherMars::~TCipherMars()
{
    SecureWipe(FK, sizeof FK);
}

void TCipherMars::EncryptBlock(const uint8_t* in, uint8_t* out)
{
    uint32_t d[4];
    for (int i = 0; i < 4; ++i) d[i] = LoadLE32(in + 4 * i) + FK[i];
    // Each round works from d[0]; turning the array brings the next word there, and after each
    // multiple of four rounds the words are back in place.
    auto rotate = [&d] {
        const uint32_t x = d[0];
        d[0] = d[1];
        d[1] = d[2];
        d[2] = d[3];
        d[3] = x;
    };
    for (int i = 0; i < 8; ++i) {
        d[1] ^= S0(B0(d[0]));
        d[1] += S1(B1(d[0]));
        d[2] += S0(B2(d[0]));
        d[3] ^= S1(B3(d[0]));
        d[0] = Ror32(d[0], 24);
        if (i == 0 || i == 4) d[0] += d[3];
        if (i == 1 || i == 5) d[0] += d[1];
        rotate();
    }
    for (int i = 0; i < 16; ++i) {
        uint32_t l, m, r;
        EFunc(d[0], FK[2 * i + 4], FK[2 * i + 5], l, m, r);
        // EFunc has already used the unrotated word; DecryptBlock relies on this, rotating back
        // before it calls EFunc.
        d[0] = Rol32(d[0], 13);
        d[2] += m;
        if (i < 8) {
            d[1] += l;
            d[3] ^= r;
        } else {
            d[3] += l;
            d[1] ^= r;
        }
        rotate();
    }
    for (int i = 0; i < 8; ++i) {
        if (i == 2 || i == 6) d[0] -= d[3];
        if (i == 3 || i == 7) d[0] -= d[1];
        d[1] ^= S1(B0(d[0]));
        d[2] -= S0(B3(d[0]));
        d[3] -= S1(B2(d[0]));
        d[3] ^= S0(B1(d[0]));
        d[0] = Rol32(d[0], 24);
        rotate();
    }
    for (int i = 0; i < 4; ++i) StoreLE32(out + 4 * i, d[i] - FK[36 + i]);
}

void TCipherMars::DecryptBlock(const uint8_t* in, uint8_t* out)
{
    uint32_t d[4];
    for (int i = 0; i < 4; ++i) d[i] = LoadLE32(in + 4 * i) + FK[36 + i];
    auto unrotate = [&d] {
        const uint32_t x = d[3];
        d[3] = d[2];
        d[2] = d[1];
        d[1] = d[0];
        d[0] = x;
    };
    for (int i = 7; i >= 0; --i) {
        // Encryption turned the words last, so decryption turns them back first.
        unrotate();
        d[0] = Ror32(d[0], 24);
        d[3] ^= S0(B1(d[0]));
        d[3] += S1(B2(d[0]));
        d[2] += S0(B3(d[0]));
        d[1] ^= S1(B0(d[0]));
        if (i == 3 || i == 7) d[0] += d[1];
        if (i == 2 || i == 6) d[0] += d[3];
    }
    for (int i = 15; i >= 0; --i) {
        unrotate();
        d[0] = Ror32(d[0], 13);
        uint32_t l, m, r;
        EFunc(d[0], FK[2 * i + 4], FK[2 * i + 5], l, m, r);
        d[2] -= m;
        if (i < 8) {
            d[1] -= l;
            d[3] ^= r;
        } else {
            d[3] -= l;
            d[1] ^= r;
        }
    }
    for (int i = 7; i >= 0; --i) {
        unrotate();
        if (i == 1 || i == 5) d[0] -= d[1];
        if (i == 0 || i == 4) d[0] -= d[3];
        d[0] = Rol32(d[0], 24);
        d[3] ^= S1(B3(d[0]));
        d[2] -= S0(B2(d[0]));
        d[1] -= S1(B1(d[0]));
        d[1] ^= S0(B0(d[0]));
    }
    for (int i = 0; i < 4; ++i) StoreLE32(out + 4 * i, d[i] - FK[i]);
}
