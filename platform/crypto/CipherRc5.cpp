/*
 * Expands a byte key into a word table and uses it to encrypt 8-byte blocks held as two words.
 * Rc5ExpandKey also serves RC6; the constructor here asks it for 2 * rounds + 2 words, which both
 * block methods read.
 */
#include "CipherRc5.h"

#include <algorithm>

std::vector<uint32_t> Rc5ExpandKey(const uint8_t* key, size_t keyLen, size_t t)
{
    // An empty key still gets one zero word; 5 bytes round up to 2.
    const size_t c = std::max<size_t>(1, (keyLen + 3) / 4);
    std::vector<uint32_t> l(c, 0);
    for (size_t i = keyLen; i-- > 0;) l[i / 4] = (l[i / 4] << 8) + key[i];
    std::vector<uint32_t> s(t);
    s[0] = 0xB7E15163u;
    for (size_t i = 1; i < t; ++i) s[i] = s[i - 1] + 0x9E3779B9u;
    uint32_t a = 0, b = 0;
    size_t i = 0, j = 0;
    // Three passes over the longer array: 26 table words and 4 key words make 78 steps.
    for (size_t k = 0; k < 3 * std::max(t, c); ++k) {
        a = s[i] = Rol32(s[i] + a + b, 3);
        b = l[j] = Rol32(l[j] + a + b, a + b);
        i = (i + 1) % t;
        j = (j + 1) % c;
    }
    SecureWipe(l.data(), l.size() * 4);
    return s;
}

TCipherRc5::TCipherRc5(const uint8_t* key, size_t keyLen, int rounds)
    : FRounds(rounds), FS(Rc5ExpandKey(key, keyLen, size_t(2 * rounds + 2)))
{
}

TCipherRc5::~TCipherRc5()
{
    SecureWipe(FS.data(), FS.size() * 4);
}

void TCipherRc5::EncryptBlock(const uint8_t* in, uint8_t* out)
{
    uint32_t a = LoadLE32(in) + FS[0], b = LoadLE32(in + 4) + FS[1];
    for (int i = 1; i <= FRounds; ++i) {
        a = Rol32(a ^ b, b) + FS[size_t(2 * i)];
        b = Rol32(b ^ a, a) + FS[size_t(2 * i + 1)];
    }
    StoreLE32(out, a);
    StoreLE32(out + 4, b);
}

void TCipherRc5::DecryptBlock(const uint8_t* in, uint8_t* out)
{
    uint32_t a = LoadLE32(in), b = LoadLE32(in + 4);
    for (int i = FRounds; i >= 1; --i) {
        // b goes first, because its rotation used the a that is still at hand.
        b = Ror32(b - FS[size_t(2 * i + 1)], a) ^ a;
        a = Ror32(a - FS[size_t(2 * i)], b) ^ b;
    }
    StoreLE32(out, a - FS[0]);
    StoreLE32(out + 4, b - FS[1]);
}
