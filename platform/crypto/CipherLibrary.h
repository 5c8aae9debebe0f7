#pragma once

#include "CipherBlock.h"
#include "CryptoModes.h"

#include <memory>

// Block ciphers taken from Botan 2 (by its algorithm name, e.g. "Serpent") and
// from OpenSSL 3 (by its ECB name, e.g. "RC2-ECB", default and legacy
// providers). nullptr when the library refuses the name or the key.
std::unique_ptr<TBlockCipher> CreateBotanBlockCipher(const char* name, const uint8_t* key, size_t keyLen);
// rc2KeyBits > 0 sets RC2's effective key length.
std::unique_ptr<TBlockCipher> CreateEvpBlockCipher(const char* ecbName, const uint8_t* key, size_t keyLen,
                                                   int rc2KeyBits = 0);

// AES in one of the chaining modes, run by OpenSSL's own mode code (hardware
// AES where the CPU has it). key is 16, 24 or 32 bytes.
std::unique_ptr<TCryptoTransform> CreateEvpAesTransform(TCipherMode mode, const uint8_t* key, size_t keyLen,
                                                        const uint8_t* iv16, bool encrypt);
