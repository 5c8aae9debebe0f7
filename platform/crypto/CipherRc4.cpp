/*
 * Shuffles a 256-byte table with the key, then XORs data with bytes drawn from it; the same call
 * encrypts and decrypts.
 */
#include "CipherRc4.h"

#include "CipherBlock.h"

#include <utility>

TCipherRc4::TCipherRc4(const uint8_t* key, size_t keyLen)
{
    for (int i = 0; i < 256; ++i) FS[i] = uint8_t(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        // Short keys repeat; keyLen must not be 0 because of the modulo.
        j = uint8_t(j + FS[i] + key[size_t(i) % keyLen]);
        std::swap(FS[i], FS[j]);
    }
}

TCipherRc4::~TCipherRc4()
{
    SecureWipe(FS, sizeof FS);
}

void TCipherRc4::Process(const uint8_t* in, uint8_t* out, size_t n)
{
    uint8_t i = 0, j = 0;
    for (size_t k = 0; k < n; ++k) {
        i = uint8_t(i + 1);
        j = uint8_t(j + FS[i]);
        std::swap(FS[i], FS[j]);
        out[k] = in[k] ^ FS[uint8_t(FS[i] + FS[j])];
    }
}
