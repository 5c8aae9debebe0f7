#pragma once

#include "CryptoModes.h"
#include "Hash.h"

#include <QString>
#include <memory>

// The cipher and hash tables of encrypted files, by stored index.
struct TCipherInfo {
    int Index;  // normalised index (0 = Blowfish)
    const char* Name;
    int BlockBytes;  // 0 for the stream cipher RC4
    int MaxKeyBits;
};

constexpr int KCipherRc4 = 12;
constexpr int KCipherOpenPgp = 19;

// 1..18 stand for themselves; 0, 19 and anything else is Blowfish.
const TCipherInfo& CipherInfo(int index);
// 1..9 stand for themselves; anything else is SHA-1.
THashKind PassphraseHashKind(int index);

// Key bytes taken from a digest of digestBytes: min(cipher maximum, digest), in bits.
size_t PassphraseKeyBytes(const TCipherInfo& info, int digestBytes);

// Keys the cipher (key fitted to its key schedule, as stored files need) and
// sets the mode; for RC4 mode and iv are ignored. nullptr with error text when
// the key is refused.
std::unique_ptr<TCryptoTransform> CreateCipherTransform(int cipherIndex, int modeIndex, const uint8_t* key,
                                                        size_t keyLen, const uint8_t* iv, bool encrypt,
                                                        QString* error = nullptr);

// The bare block cipher, key fitted the same way (nullptr for RC4).
std::unique_ptr<TBlockCipher> CreateTableBlockCipher(int cipherIndex, const uint8_t* key, size_t keyLen);
