#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

// One keyed block cipher in electronic-codebook form; the chaining modes sit
// on top of it. Blocks are 8 or 16 bytes.
class TBlockCipher {
public:
    virtual ~TBlockCipher() = default;
    virtual int BlockSize() const = 0;
    virtual void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) = 0;
    virtual void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) = 0;
};

// Overwrites key material so that it does not linger in freed memory.
inline void SecureWipe(void* p, size_t n)
{
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--) *v++ = 0;
}

inline uint32_t Rol32(uint32_t x, unsigned n)
{
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}
inline uint32_t Ror32(uint32_t x, unsigned n)
{
    n &= 31;
    return n ? (x >> n) | (x << (32 - n)) : x;
}
inline uint32_t LoadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint32_t LoadBE32(const uint8_t* p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
inline void StoreBE32(uint8_t* p, uint32_t v)
{
    p[3] = uint8_t(v);
    p[2] = uint8_t(v >> 8);
    p[1] = uint8_t(v >> 16);
    p[0] = uint8_t(v >> 24);
}

// Base for the ciphers written here: a per-block pair, looped over blocks.
template <int Block>
class TOwnBlockCipher : public TBlockCipher {
public:
    int BlockSize() const override { return Block; }
    void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) override
    {
        for (size_t i = 0; i < blocks; ++i) EncryptBlock(in + i * Block, out + i * Block);
    }
    void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) override
    {
        for (size_t i = 0; i < blocks; ++i) DecryptBlock(in + i * Block, out + i * Block);
    }
    virtual void EncryptBlock(const uint8_t* in, uint8_t* out) = 0;
    virtual void DecryptBlock(const uint8_t* in, uint8_t* out) = 0;
};
