/*
 * Puts OpenSSL digests and Botan hash functions behind the one THash interface. Each factory looks
 * an algorithm up by its library name and answers nullptr when the lookup fails, so a caller must
 * test the result before use. Both wrappers start ready for Update, and Final leaves them ready
 * for the next message without a separate Init.
 */
#include "HashLibrary.h"

#include <openssl/evp.h>

#include <botan/hash.h>

namespace {

struct TEvpMdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct TEvpCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class TOpenSslHash final : public THash {
public:
    TOpenSslHash(THashKind kind, EVP_MD* md, EVP_MD_CTX* ctx) : THash(kind), FMd(md), FCtx(ctx) { Init(); }

    void Init() override { EVP_DigestInit_ex2(FCtx.get(), FMd.get(), nullptr); }
    void Update(const void* data, size_t size) override
    {
        if (size) EVP_DigestUpdate(FCtx.get(), data, size);
    }
    QByteArray Final() override
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(FCtx.get(), out, &len);
        // EVP takes no more data after EVP_DigestFinal_ex until the context is initialised again,
        // so this keeps the object reusable.
        Init();
        return QByteArray(reinterpret_cast<const char*>(out), int(len));
    }
    int DigestSize() const override { return EVP_MD_get_size(FMd.get()); }
    int BlockSize() const override { return EVP_MD_get_block_size(FMd.get()); }

private:
    std::unique_ptr<EVP_MD, TEvpMdFree> FMd;
    std::unique_ptr<EVP_MD_CTX, TEvpCtxFree> FCtx;
};

class TBotanHash final : public THash {
public:
    TBotanHash(THashKind kind, std::unique_ptr<Botan::HashFunction> fn) : THash(kind), FFn(std::move(fn)) {}

    void Init() override { FFn->clear(); }
    void Update(const void* data, size_t size) override
    {
        FFn->update(static_cast<const uint8_t*>(data), size);
    }
    QByteArray Final() override
    {
        QByteArray out(int(FFn->output_length()), '\0');
        FFn->final(reinterpret_cast<uint8_t*>(out.data()));  // final() also resets the state
        return out;
    }
    int DigestSize() const override { return int(FFn->output_length()); }
    int BlockSize() const override { return int(FFn->hash_block_size()); }

private:
    std::unique_ptr<Botan::HashFunction> FFn;
};

}  // namespace

std::unique_ptr<THash> CreateOpenSslHash(THashKind kind, const char* evpName)
{
    EVP_MD* md = EVP_MD_fetch(nullptr, evpName, nullptr);
    if (!md) return nullptr;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The fetched digest has no owner yet, so it must be freed by hand here; once constructed,
    // TOpenSslHash frees both.
    if (!ctx) {
        EVP_MD_free(md);
        return nullptr;
    }
    return std::make_unique<TOpenSslHash>(kind, md, ctx);
}

std::unique_ptr<THash> CreateBotanHash(THashKind kind, const char* botanName)
{
    // Botan reports some failures by throwing; they become nullptr here like an unknown name, for
    // which create() returns null.
    try {
        auto fn = Botan::HashFunction::create(botanName);
        if (!fn) return nullptr;
        return std::make_unique<TBotanHash>(kind, std::move(fn));
    } catch (...) {
        return nullptr;
    }
}
