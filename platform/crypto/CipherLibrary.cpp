/*
 * Wraps Botan and OpenSSL ciphers in the block-cipher and transform interfaces. The Create
 * functions key everything up front and return nullptr when a step fails, so the wrapper classes
 * hold only keyed ciphers. OpenSSL work runs through MakeCtx, which builds a keyed context, and
 * Update, which pushes bytes through it. The AES transform keeps its chain between Process calls,
 * so pieces must arrive in stream order.
 */
#include "CipherLibrary.h"

#include "LegacyAlgorithms.h"

#include <botan/block_cipher.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <mutex>

namespace {

// Takes a cipher that already has its key, since Botan throws when an unkeyed cipher is used.
class TBotanBlockCipher : public TBlockCipher {
public:
    explicit TBotanBlockCipher(std::unique_ptr<Botan::BlockCipher> c) : FCipher(std::move(c)) {}
    ~TBotanBlockCipher() override { FCipher->clear(); }
    int BlockSize() const override { return int(FCipher->block_size()); }
    void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) override
    {
        FCipher->encrypt_n(in, out, blocks);
    }
    void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) override
    {
        FCipher->decrypt_n(in, out, blocks);
    }

private:
    std::unique_ptr<Botan::BlockCipher> FCipher;
};

// RC2 and friends are found in the legacy providers' context.
OSSL_LIB_CTX* CipherLibCtx()
{
    return net::LegacyLibraryContext();
}

struct TCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using TCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, TCtxFree>;
struct TCipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

// Works in two passes: the cipher and direction first, then key and IV, because the key schedule
// depends on the length and RC2 settings made in between. Each failure returns null, and the smart
// pointers free what was built.
TCtxPtr MakeCtx(const char* name, const uint8_t* key, size_t keyLen, const uint8_t* iv, bool encrypt,
                int rc2KeyBits)
{
    std::unique_ptr<EVP_CIPHER, TCipherFree> cipher(EVP_CIPHER_fetch(CipherLibCtx(), name, nullptr));
    if (!cipher) return nullptr;
    TCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    const int enc = encrypt ? 1 : 0;
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, enc, nullptr) != 1) return nullptr;
    // Variable-length ciphers start at a default length: a 5-byte RC2 key has to be announced
    // before it is loaded, or 16 bytes would be read.
    if (size_t(EVP_CIPHER_CTX_get_key_length(ctx.get())) != keyLen &&
        EVP_CIPHER_CTX_set_key_length(ctx.get(), int(keyLen)) != 1)
        return nullptr;
    if (rc2KeyBits > 0) {
        size_t bits = size_t(rc2KeyBits);
        OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits),
                               OSSL_PARAM_END};
        if (EVP_CIPHER_CTX_set_params(ctx.get(), params) != 1) return nullptr;
    }
    if (EVP_CipherInit_ex2(ctx.get(), nullptr, key, iv, enc, nullptr) != 1) return nullptr;
    // With padding on, decryption would hold back the last block and Update would see too few
    // bytes.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
}

// Succeeds only when as many bytes come out as went in, so ECB and CBC need whole blocks: 20 bytes
// would yield 16 and fail.
bool Update(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out, size_t n)
{
    // EVP takes int lengths: feed at most 1 GiB at a time.
    while (n) {
        // 1 GiB is a multiple of the block sizes 8 and 16, so the cut never splits a block.
        const size_t part = n > (size_t(1) << 30) ? (size_t(1) << 30) : n;
        int outl = 0;
        if (EVP_CipherUpdate(ctx, out, &outl, in, int(part)) != 1 || size_t(outl) != part) return false;
        in += part;
        out += part;
        n -= part;
    }
    return true;
}

// Holds two contexts because each is set up for one direction; ECB carries no chain, so calls may
// alternate freely.
class TEvpBlockCipher : public TBlockCipher {
public:
    TEvpBlockCipher(TCtxPtr enc, TCtxPtr dec, int block)
        : FEnc(std::move(enc)), FDec(std::move(dec)), FBlock(block)
    {
    }
    int BlockSize() const override { return FBlock; }
    void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) override
    {
        Update(FEnc.get(), in, out, blocks * size_t(FBlock));
    }
    void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) override
    {
        Update(FDec.get(), in, out, blocks * size_t(FBlock));
    }

private:
    TCtxPtr FEnc, FDec;
    int FBlock;
};

// AES modes: OpenSSL's CFB, OFB and CTR already stop at any byte; CBC's
// final partial block (CV = E(CV), XOR) is done here with the ECB context.
class TEvpAesTransform : public TCryptoTransform {
public:
    TEvpAesTransform(TCtxPtr ctx, TCtxPtr ecb, TCipherMode mode, bool encrypt, const uint8_t* iv)
        : FCtx(std::move(ctx)), FEcb(std::move(ecb)), FMode(mode), FEncrypt(encrypt)
    {
        memcpy(FCV, iv, 16);
    }
    ~TEvpAesTransform() override { SecureWipe(FCV, sizeof FCV); }
    // In CBC only the last piece may have a length that is not a multiple of 16: the tail moves
    // FCV on, but not the chain inside FCtx. For n = 37, FCtx handles 32 bytes and the tail code
    // 5.
    bool Process(const uint8_t* in, uint8_t* out, size_t n) override
    {
        if (FMode != TCipherMode::Cbc) return Update(FCtx.get(), in, out, n);
        const size_t full = n & ~size_t(15);
        if (full) {
            uint8_t last[16];
            // Decrypting in place overwrites the ciphertext, so the block that becomes the next
            // chaining value is saved first.
            if (!FEncrypt) memcpy(last, in + full - 16, 16);
            if (!Update(FCtx.get(), in, out, full)) return false;
            memcpy(FCV, FEncrypt ? out + full - 16 : last, 16);
        }
        if (n > full) {
            uint8_t ks[16];
            // Both directions encrypt FCV here, because XOR with the same keystream undoes itself.
            if (!Update(FEcb.get(), FCV, ks, 16)) return false;
            for (size_t i = 0; i < n - full; ++i) out[full + i] = in[full + i] ^ ks[i];
            memcpy(FCV, ks, 16);
            SecureWipe(ks, sizeof ks);
        }
        return true;
    }

private:
    TCtxPtr FCtx, FEcb;
    TCipherMode FMode;
    bool FEncrypt;
    uint8_t FCV[16];
};

}  // namespace

std::unique_ptr<TBlockCipher> CreateBotanBlockCipher(const char* name, const uint8_t* key, size_t keyLen)
{
    try {
        auto c = Botan::BlockCipher::create(name);
        if (!c || !c->valid_keylength(keyLen)) return nullptr;
        c->set_key(key, keyLen);
        return std::make_unique<TBotanBlockCipher>(std::move(c));
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::unique_ptr<TBlockCipher> CreateEvpBlockCipher(const char* ecbName, const uint8_t* key, size_t keyLen,
                                                   int rc2KeyBits)
{
    TCtxPtr enc = MakeCtx(ecbName, key, keyLen, nullptr, true, rc2KeyBits);
    TCtxPtr dec = MakeCtx(ecbName, key, keyLen, nullptr, false, rc2KeyBits);
    if (!enc || !dec) return nullptr;
    // Read before enc is moved away in the next statement.
    const int block = EVP_CIPHER_CTX_get_block_size(enc.get());
    return std::make_unique<TEvpBlockCipher>(std::move(enc), std::move(dec), block);
}

std::unique_ptr<TCryptoTransform> CreateEvpAesTransform(TCipherMode mode, const uint8_t* key, size_t keyLen,
                                                        const uint8_t* iv16, bool encrypt)
{
    const int bits = int(keyLen * 8);
    const char* suffix = "CBC";
    switch (mode) {
        case TCipherMode::Cbc:
            suffix = "CBC";
            break;
        case TCipherMode::Cfb8:
            suffix = "CFB8";
            break;
        case TCipherMode::CfbBlock:
            suffix = "CFB";
            break;
        case TCipherMode::Ofb:
            suffix = "OFB";
            break;
        case TCipherMode::Ctr:
            suffix = "CTR";
            break;
    }
    char name[32];
    // The length picks the name: 24 bytes give AES-192-CBC, while 20 would give AES-160-CBC, which
    // the fetch refuses.
    snprintf(name, sizeof name, "AES-%d-%s", bits, suffix);
    char ecbName[32];
    snprintf(ecbName, sizeof ecbName, "AES-%d-ECB", bits);
    TCtxPtr ctx = MakeCtx(name, key, keyLen, iv16, encrypt, 0);
    TCtxPtr ecb = MakeCtx(ecbName, key, keyLen, nullptr, true, 0);
    if (!ctx || !ecb) return nullptr;
    return std::make_unique<TEvpAesTransform>(std::move(ctx), std::move(ecb), mode, encrypt, iv16);
}
