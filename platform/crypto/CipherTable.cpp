/*
 * Maps stored cipher and hash indexes to working ciphers. CipherInfo normalises the index;
 * CreateTableBlockCipher then fits or checks the key length and builds the cipher, and
 * CreateCipherTransform adds the mode. RC4 and Rijndael bypass the block route in
 * CreateCipherTransform, RC4 because it has no blocks and Rijndael because OpenSSL runs its modes.
 * Filled key copies are held in TWipedKey, so they are wiped on return.
 */
#include "CipherTable.h"

#include "CipherIce.h"
#include "CipherLibrary.h"
#include "CipherMars.h"
#include "CipherRc4.h"
#include "CipherRc5.h"
#include "CipherRc6.h"
#include "CipherTea.h"

#include <vector>

namespace {

// Row order must equal Index, as CipherInfo uses the index as the position.
const TCipherInfo KCiphers[19] = {
    {0, "Blowfish", 8, 448},   {1, "CAST-128", 8, 128}, {2, "CAST-256", 16, 256}, {3, "DES", 8, 64},
    {4, "Triple DES", 8, 192}, {5, "ICE", 8, 64},       {6, "Thin-ICE", 8, 64},   {7, "ICE2", 8, 128},
    {8, "IDEA", 8, 128},       {9, "MARS", 16, 1248},   {10, "MISTY1", 8, 128},   {11, "RC2", 8, 1024},
    {12, "RC4", 0, 2048},      {13, "RC5", 8, 2048},    {14, "RC6", 16, 2048},    {15, "Rijndael", 16, 256},
    {16, "Serpent", 16, 256},  {17, "TEA", 8, 128},     {18, "Twofish", 16, 256},
};

// Short keys are filled with zero bytes up to the next size the cipher takes.
std::vector<uint8_t> ZeroFill(const uint8_t* key, size_t len, std::initializer_list<size_t> sizes)
{
    // With sizes 16, 24 and 32, a 20-byte key grows to 24; a 40-byte key fits none and keeps its
    // length.
    size_t target = len;
    for (size_t s : sizes)
        if (len <= s) {
            target = s;
            break;
        }
    std::vector<uint8_t> k(target, 0);
    memcpy(k.data(), key, len < target ? len : target);
    return k;
}

// Wipes in the destructor, so early returns are covered too, once the cipher has been built from
// the key.
struct TWipedKey {
    std::vector<uint8_t> K;
    ~TWipedKey()
    {
        if (!K.empty()) SecureWipe(K.data(), K.size());
    }
};

// Each Process call restarts the RC4 indexes, so splitting the data differently changes the
// output.
class TRc4Transform : public TCryptoTransform {
public:
    TRc4Transform(const uint8_t* key, size_t len) : FRc4(key, len) {}
    bool Process(const uint8_t* in, uint8_t* out, size_t n) override
    {
        FRc4.Process(in, out, n);
        return true;
    }

private:
    TCipherRc4 FRc4;
};

}  // namespace

const TCipherInfo& CipherInfo(int index)
{
    // Indexes outside the table land on row 0 as well, which keeps the array access in range.
    if (index < 1 || index > 18) return KCiphers[0];
    return KCiphers[index];
}

THashKind PassphraseHashKind(int index)
{
    switch (index) {
        case 1:
            return THashKind::Sha256;
        case 2:
            return THashKind::Sha384;
        case 3:
            return THashKind::Sha512;
        case 4:
            return THashKind::Md4;
        case 5:
            return THashKind::Md5;
        case 6:
            return THashKind::Tiger;
        case 7:
            return THashKind::Ripemd128;
        case 8:
            return THashKind::Ripemd160;
        case 9:
            return THashKind::Haval;
        default:
            return THashKind::Sha1;
    }
}

size_t PassphraseKeyBytes(const TCipherInfo& info, int digestBytes)
{
    // For Blowfish (448 bits) a 20-byte digest gives 20 bytes; for DES (64 bits) it gives 8.
    const int bits = info.MaxKeyBits < digestBytes * 8 ? info.MaxKeyBits : digestBytes * 8;
    return size_t(bits / 8);
}

std::unique_ptr<TBlockCipher> CreateTableBlockCipher(int cipherIndex, const uint8_t* key, size_t len)
{
    const TCipherInfo& info = CipherInfo(cipherIndex);
    // The cases below may count on at least one key byte.
    if (len == 0) return nullptr;
    TWipedKey k;
    switch (info.Index) {
        case 1:
            return CreateBotanBlockCipher("CAST-128", key, len);
        case 2:
            return CreateBotanBlockCipher("CAST-256", key, len);
        case 3:
            return CreateBotanBlockCipher("DES", key, len);
        case 4:
            // Keys over 24 bytes keep their length, which leaves the refusal to Botan.
            k.K = ZeroFill(key, len, {24});
            return CreateBotanBlockCipher("TripleDES", k.K.data(), k.K.size());
        case 5:
            // The ICE key size is fixed by level: 8 bytes for levels 0 and 1, 16 for level 2.
            // Shorter keys are refused and extra bytes are not used.
            if (len < 8) return nullptr;
            return std::make_unique<TCipherIce>(1, key);
        case 6:
            if (len < 8) return nullptr;
            return std::make_unique<TCipherIce>(0, key);
        case 7:
            if (len < 16) return nullptr;
            return std::make_unique<TCipherIce>(2, key);
        case 8:
            return CreateBotanBlockCipher("IDEA", key, len);
        case 9:
            if (len < 16 || len > 156 || len % 4) return nullptr;
            return std::make_unique<TCipherMars>(key, len);
        case 10:
            return CreateBotanBlockCipher("MISTY1", key, len);
        case 11:
            // RC2's effective key length is set to 1024 bits whatever the number of key bytes,
            // because a shorter setting would give other ciphertext.
            return CreateEvpBlockCipher("RC2-ECB", key, len, 1024);
        case 12:
            return nullptr;
        case 13:
            if (len > 255) return nullptr;
            return std::make_unique<TCipherRc5>(key, len);
        case 14:
            if (len > 255) return nullptr;
            return std::make_unique<TCipherRc6>(key, len);
        case 15:
            k.K = ZeroFill(key, len, {16, 24, 32});
            return CreateEvpBlockCipher(k.K.size() == 16   ? "AES-128-ECB"
                                        : k.K.size() == 24 ? "AES-192-ECB"
                                                           : "AES-256-ECB",
                                        k.K.data(), k.K.size());
        case 16:
            // Serpent's own short-key rule: a 1 bit after the key, then zeros.
            k.K.assign(32, 0);
            // Bytes past 32 are dropped; a 16-byte key gets 1 in byte 16 and zeros after it. At 32
            // bytes there is no room for the mark and none is added.
            memcpy(k.K.data(), key, len > 32 ? 32 : len);
            if (len < 32) k.K[len] = 1;
            return CreateBotanBlockCipher("Serpent", k.K.data(), 32);
        case 17:
            if (len < 16) return nullptr;
            return std::make_unique<TCipherTea>(key);
        case 18:
            k.K = ZeroFill(key, len, {16, 24, 32});
            return CreateBotanBlockCipher("Twofish", k.K.data(), k.K.size());
        default:
            return CreateBotanBlockCipher("Blowfish", key, len);
    }
}

std::unique_ptr<TCryptoTransform> CreateCipherTransform(int cipherIndex, int modeIndex, const uint8_t* key,
                                                        size_t len, const uint8_t* iv, bool encrypt,
                                                        QString* error)
{
    const TCipherInfo& info = CipherInfo(cipherIndex);
    std::unique_ptr<TCryptoTransform> t;
    if (info.Index == KCipherRc4) {
        if (len > 0 && len <= 256) t = std::make_unique<TRc4Transform>(key, len);
    } else if (info.Index == 15) {
        TWipedKey k;
        k.K = ZeroFill(key, len, {16, 24, 32});
        // After filling, a key of 1 to 32 bytes is exactly 16, 24 or 32 bytes long, the sizes AES
        // takes; longer keys leave t null.
        if (len > 0 && len <= 32)
            t = CreateEvpAesTransform(CipherModeFromIndex(modeIndex), k.K.data(), k.K.size(), iv, encrypt);
    } else {
        t = CreateModeTransform(CreateTableBlockCipher(cipherIndex, key, len), CipherModeFromIndex(modeIndex),
                                iv, encrypt);
    }
    // error, if given, is written on failure and left untouched on success.
    if (!t && error)
        *error = QStringLiteral("%1 refuses a key of %2 bits").arg(QLatin1String(info.Name)).arg(len * 8);
    return t;
}
