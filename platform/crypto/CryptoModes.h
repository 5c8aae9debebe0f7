#pragma once

#include "CipherBlock.h"

#include <memory>

// The chaining modes of encrypted files. Every mode keeps the data's length:
// a final block shorter than the cipher's block uses only the first bytes of
// the key stream (CBC: CV = E(CV), XOR).
enum class TCipherMode { Cbc = 0, Cfb8 = 1, CfbBlock = 2, Ofb = 3, Ctr = 4 };

// Stored mode index to mode; anything outside 1..4 is CBC.
TCipherMode CipherModeFromIndex(int index);

// A keyed cipher in a mode, encrypting or decrypting a stream of bytes. Every
// call but the last must pass a multiple of the block size.
class TCryptoTransform {
public:
    virtual ~TCryptoTransform() = default;
    // in and out may be the same buffer.
    virtual bool Process(const uint8_t* in, uint8_t* out, size_t n) = 0;
};

// Generic modes on top of any block cipher (it is owned by the result).
std::unique_ptr<TCryptoTransform> CreateModeTransform(std::unique_ptr<TBlockCipher> cipher, TCipherMode mode,
                                                      const uint8_t* iv, bool encrypt);
