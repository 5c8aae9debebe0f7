/*
 * Encrypts 16-byte blocks held as four words, using the key expansion of RC5. Twenty rounds each
 * change a and c, then turn the four words; the 44 schedule words are two added before, two per
 * round and two added after.
 */
#include "CipherRc6.h"

#include "CipherRc5.h"

TCipherRc6::TCipherRc6(const uint8_t* key, size_t keyLen) : FS(Rc5ExpandKey(key, keyLen, 2 * KRounds + 4)) {}

TCipherRc6::~TCipherRc6()
{
    SecureWipe(FS.data(), FS.size() * 4);
}

void TCipherRc6::EncryptBlock(const uint8_t* in, uint8_t* out)
{
    uint32_t a = LoadLE32(in), b = LoadLE32(in + 4) + FS[0], c = LoadLE32(in + 8),
             d = LoadLE32(in + 12) + FS[1];
    for (int i = 1; i <= KRounds; ++i) {
        const uint32_t t = Rol32(b * (2 * b + 1), 5);
        const uint32_t u = Rol32(d * (2 * d + 1), 5);
        a = Rol32(a ^ t, u) + FS[size_t(2 * i)];
        c = Rol32(c ^ u, t) + FS[size_t(2 * i + 1)];
        // b takes the new c and d the new a, so the next round changes the other two words.
        const uint32_t x = a;
        a = b;
        b = c;
        c = d;
        d = x;
    }
    StoreLE32(out, a + FS[2 * KRounds + 2]);
    StoreLE32(out + 4, b);
    StoreLE32(out + 8, c + FS[2 * KRounds + 3]);
    StoreLE32(out + 12, d);
}

void TCipherRc6::DecryptBlock(const uint8_t* in, uint8_t* out)
{
    uint32_t a = LoadLE32(in) - FS[2 * KRounds + 2], b = LoadLE32(in + 4),
             c = LoadLE32(in + 8) - FS[2 * KRounds + 3], d = LoadLE32(in + 12);
    for (int i = KRounds; i >= 1; --i) {
        // The turn is undone first, since u and t must come from the same b and d as in
        // encryption.
        const uint32_t x = d;
        d = c;
        c = b;
        b = a;
        a = x;
        const uint32_t u = Rol32(d * (2 * d + 1), 5);
        const uint32_t t = Rol32(b * (2 * b + 1), 5);
        c = Ror32(c - FS[size_t(2 * i + 1)], t) ^ u;
        a = Ror32(a - FS[size_t(2 * i)], u) ^ t;
    }
    StoreLE32(out, a);
    StoreLE32(out + 4, b - FS[0]);
    StoreLE32(out + 8, c);
    StoreLE32(out + 12, d - FS[1]);
}
