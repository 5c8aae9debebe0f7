/*
 * Runs a block cipher in one of five chaining modes over a stream passed in successive calls. The
 * factory takes over the cipher and wraps it in one class, whose Process picks the routine by
 * mode. What links the calls is FCV, the chaining value: it starts as the IV and each routine
 * leaves in it what the next block needs. CBC decryption alone uses the cipher's decrypt
 * direction; everything else XORs with encrypted blocks or encrypts directly.
 */
#include "CryptoModes.h"

#include <vector>

TCipherMode CipherModeFromIndex(int index)
{
    switch (index) {
        case 1:
            return TCipherMode::Cfb8;
        case 2:
            return TCipherMode::CfbBlock;
        case 3:
            return TCipherMode::Ofb;
        case 4:
            return TCipherMode::Ctr;
        default:
            return TCipherMode::Cbc;
    }
}

namespace {

class TGenericMode : public TCryptoTransform {
public:
    // FB is read through FCipher, so FCipher must stay declared before it. The IV must supply FB
    // bytes, and FB may be at most 16, the size of FCV and FKs.
    TGenericMode(std::unique_ptr<TBlockCipher> cipher, TCipherMode mode, const uint8_t* iv, bool encrypt)
        : FCipher(std::move(cipher)), FMode(mode), FEncrypt(encrypt), FB(size_t(FCipher->BlockSize()))
    {
        memcpy(FCV, iv, FB);
    }
    ~TGenericMode() override
    {
        SecureWipe(FCV, sizeof FCV);
        SecureWipe(FKs, sizeof FKs);
        if (!FBuf.empty()) SecureWipe(FBuf.data(), FBuf.size());
    }

    bool Process(const uint8_t* in, uint8_t* out, size_t n) override
    {
        switch (FMode) {
            case TCipherMode::Cbc:
                return FEncrypt ? CbcEncrypt(in, out, n) : CbcDecrypt(in, out, n);
            case TCipherMode::Cfb8:
                return Cfb8(in, out, n);
            case TCipherMode::CfbBlock:
                return CfbBlock(in, out, n);
            case TCipherMode::Ofb:
                return Ofb(in, out, n);
            case TCipherMode::Ctr:
                return Ctr(in, out, n);
        }
        return false;
    }

private:
    void E(const uint8_t* in, uint8_t* out) { FCipher->EncryptBlocks(in, out, 1); }

    // Final partial block of CBC and block CFB: CV = E(CV), XOR m bytes.
    void Tail(const uint8_t* in, uint8_t* out, size_t m)
    {
        // Encryption and decryption both use E here, since the XOR undoes itself. FCV then holds
        // key stream instead of cipher text, so no further data may follow.
        E(FCV, FCV);
        for (size_t i = 0; i < m; ++i) out[i] = in[i] ^ FCV[i];
    }

    bool CbcEncrypt(const uint8_t* in, uint8_t* out, size_t n)
    {
        size_t off = 0;
        for (; off + FB <= n; off += FB) {
            for (size_t i = 0; i < FB; ++i) FKs[i] = in[off + i] ^ FCV[i];
            E(FKs, out + off);
            // The cipher text just written is chained into the next block or the next call.
            memcpy(FCV, out + off, FB);
        }
        if (off < n) Tail(in + off, out + off, n - off);
        return true;
    }

    bool CbcDecrypt(const uint8_t* in, uint8_t* out, size_t n)
    {
        // With FB 8 and n 20, full is 16 and the last 4 bytes go to Tail.
        const size_t full = n - n % FB;
        if (full) {
            // Keep the cipher text: in and out may be one buffer.
            FBuf.assign(in, in + full);
            FCipher->DecryptBlocks(in, out, full / FB);
            for (size_t i = 0; i < FB; ++i) out[i] ^= FCV[i];
            // Each later block is XORed with the cipher text block before it, taken from the copy
            // because out may have overwritten it.
            for (size_t i = FB; i < full; ++i) out[i] ^= FBuf[i - FB];
            memcpy(FCV, FBuf.data() + full - FB, FB);
        }
        if (full < n) Tail(in + full, out + full, n - full);
        return true;
    }

    // Costs one block encryption per byte but works for any n, as no block boundary matters.
    bool Cfb8(const uint8_t* in, uint8_t* out, size_t n)
    {
        for (size_t k = 0; k < n; ++k) {
            E(FCV, FKs);
            // Read before out[k] is written, which may be the same byte.
            const uint8_t c = in[k];
            const uint8_t r = c ^ FKs[0];
            out[k] = r;
            memmove(FCV, FCV + 1, FB - 1);
            // The register always takes in the cipher text byte: the result when encrypting, the
            // input when decrypting.
            FCV[FB - 1] = FEncrypt ? r : c;
        }
        return true;
    }

    bool CfbBlock(const uint8_t* in, uint8_t* out, size_t n)
    {
        size_t off = 0;
        for (; off + FB <= n; off += FB) {
            E(FCV, FKs);
            for (size_t i = 0; i < FB; ++i) {
                const uint8_t c = in[off + i];
                out[off + i] = c ^ FKs[i];
                // Cipher text feeds back in both directions, as in Cfb8, but a whole block at a
                // time.
                FCV[i] = FEncrypt ? out[off + i] : c;
            }
        }
        if (off < n) Tail(in + off, out + off, n - off);
        return true;
    }

    bool Ofb(const uint8_t* in, uint8_t* out, size_t n)
    {
        for (size_t off = 0; off < n; off += FB) {
            // The key stream feeds on itself and not on the data, so both directions are the same.
            // A short block drops the rest of its key stream.
            E(FCV, FCV);
            const size_t m = n - off < FB ? n - off : FB;
            for (size_t i = 0; i < m; ++i) out[off + i] = in[off + i] ^ FCV[i];
        }
        return true;
    }

    // Counts up the whole block as one big-endian number: a block ending in 00 FF then ends in 01
    // 00, and all FF wraps to zero.
    void Increment()
    {
        for (size_t i = FB; i-- > 0;)
            if (++FCV[i] != 0) break;
    }

    bool Ctr(const uint8_t* in, uint8_t* out, size_t n)
    {
        // Counter blocks of one piece are encrypted in one batch.
        const size_t blocks = (n + FB - 1) / FB;
        // Rounded up to whole blocks: 20 bytes at FB 8 need 3 blocks, of which the last 4 bytes go
        // unused. The first block is the IV itself, and FCV ends on the next unused counter.
        FBuf.resize(blocks * FB);
        for (size_t b = 0; b < blocks; ++b) {
            memcpy(FBuf.data() + b * FB, FCV, FB);
            Increment();
        }
        FCipher->EncryptBlocks(FBuf.data(), FBuf.data(), blocks);
        for (size_t i = 0; i < n; ++i) out[i] = in[i] ^ FBuf[i];
        return true;
    }

    std::unique_ptr<TBlockCipher> FCipher;
    TCipherMode FMode;
    bool FEncrypt;
    size_t FB;
    uint8_t FCV[16] = {};
    uint8_t FKs[16] = {};
    // Cipher text copy in CBC decryption, counter blocks and then key stream in CTR; the other
    // modes leave it empty.
    std::vector<uint8_t> FBuf;
};

}  // namespace

std::unique_ptr<TCryptoTransform> CreateModeTransform(std::unique_ptr<TBlockCipher> cipher, TCipherMode mode,
                                                      const uint8_t* iv, bool encrypt)
{
    if (!cipher) return nullptr;
    return std::make_unique<TGenericMode>(std::move(cipher), mode, iv, encrypt);
}
