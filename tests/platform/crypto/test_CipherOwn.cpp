#include <gtest/gtest.h>

#include "CipherIce.h"
#include "CipherMars.h"
#include "CipherRc4.h"
#include "CipherRc5.h"
#include "CipherRc6.h"

#include <QByteArray>

// The ciphers written here, against their designers' published vectors.

namespace {

struct TVector {
    const char* Source;
    const char* Key;
    const char* Plain;
    const char* Cipher;
};

const uint8_t* U(const QByteArray& b)
{
    return reinterpret_cast<const uint8_t*>(b.constData());
}

template <class TCipher>
void CheckBlock(TCipher& c, const TVector& v)
{
    const QByteArray p = QByteArray::fromHex(v.Plain), want = QByteArray::fromHex(v.Cipher);
    QByteArray out(p.size(), '\0'), back(p.size(), '\0');
    c.EncryptBlocks(U(p), reinterpret_cast<uint8_t*>(out.data()), 1);
    EXPECT_EQ(out.toHex(), want.toHex()) << v.Source << " key " << v.Key;
    c.DecryptBlocks(U(out), reinterpret_cast<uint8_t*>(back.data()), 1);
    EXPECT_EQ(back.toHex(), p.toHex()) << v.Source << " key " << v.Key;
}

}  // namespace

// Matthew Kwan, "The Design of the ICE Encryption Algorithm" and the ICE
// reference code's test (plain text fedcba9876543210).
TEST(CipherOwn, IceFamilyMatchesKwansVectors)
{
    struct {
        int Level;
        TVector V;
    } rows[] = {
        {0, {"ICE reference, Thin-ICE", "deadbeef01234567", "fedcba9876543210", "de240d83a00a9cc0"}},
        {1, {"ICE reference, ICE", "deadbeef01234567", "fedcba9876543210", "7d6ef1ef30d47a96"}},
        {2,
         {"ICE reference, ICE-2", "00112233445566778899aabbccddeeff", "fedcba9876543210",
          "f94840d86972f21c"}},
    };
    for (const auto& r : rows) {
        const QByteArray key = QByteArray::fromHex(r.V.Key);
        TCipherIce c(r.Level, U(key));
        CheckBlock(c, r.V);
    }
}

// R. L. Rivest, "The RC5 Encryption Algorithm" (1994), RC5-32/12/16 examples.
TEST(CipherOwn, Rc5MatchesRivestsVectors)
{
    const TVector rows[] = {
        {"RC5 paper 1", "00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"},
        {"RC5 paper 2", "915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
        {"RC5 paper 3", "783348e75aeb0f2fd7b169bb8dc16787", "f7c013ac5b2b8952", "2f42b3b70369fc92"},
        {"RC5 paper 4", "dc49db1375a5584f6485b413b5f12baf", "2f42b3b70369fc92", "65c178b284d197cc"},
        {"RC5 paper 5", "5269f149d41ba0152497574d7f153125", "65c178b284d197cc", "eb44e415da319824"},
    };
    for (const auto& v : rows) {
        const QByteArray key = QByteArray::fromHex(v.Key);
        TCipherRc5 c(U(key), size_t(key.size()));
        CheckBlock(c, v);
    }
}

// Rivest, Robshaw, Sidney, Yin, "The RC6 Block Cipher" (1998), appendix vectors.
TEST(CipherOwn, Rc6MatchesDesignersVectors)
{
    const TVector rows[] = {
        {"RC6 paper, 128-bit zero", "00000000000000000000000000000000", "00000000000000000000000000000000",
         "8fc3a53656b1f778c129df4e9848a41e"},
        {"RC6 paper, 128-bit", "0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1",
         "524e192f4715c6231f51f6367ea43f18"},
        {"RC6 paper, 192-bit zero", "000000000000000000000000000000000000000000000000",
         "00000000000000000000000000000000", "6cd61bcb190b30384e8a3f168690ae82"},
        {"RC6 paper, 192-bit", "0123456789abcdef0112233445566778899aabbccddeeff0",
         "02132435465768798a9bacbdcedfe0f1", "688329d019e505041e52e92af95291d4"},
        {"RC6 paper, 256-bit zero", "0000000000000000000000000000000000000000000000000000000000000000",
         "00000000000000000000000000000000", "8f5fbd0510d15fa893fa3fda6e857ec2"},
        {"RC6 paper, 256-bit", "0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe",
         "02132435465768798a9bacbdcedfe0f1", "c8241816f0d7e48920ad16a1674e5d48"},
    };
    for (const auto& v : rows) {
        const QByteArray key = QByteArray::fromHex(v.Key);
        TCipherRc6 c(U(key), size_t(key.size()));
        CheckBlock(c, v);
    }
}

namespace {

// The second-round MARS key expansion (IBM, "MARS - a candidate cipher for
// AES", revised 1999), written out here only to check the cipher rounds
// against the designers' vectors; stored files use the first-round expansion.
std::vector<uint32_t> MarsRound2Expand(const QByteArray& keyBytes)
{
    const uint32_t* s = TCipherMars::SBox();
    const int n = int(keyBytes.size() / 4);
    uint32_t t[15] = {};
    for (int i = 0; i < n; ++i) t[i] = LoadLE32(U(keyBytes) + 4 * i);
    t[n] = uint32_t(n);
    std::vector<uint32_t> k(40);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 15; ++i)
            t[i] ^= Rol32(t[(i + 8) % 15] ^ t[(i + 13) % 15], 3) ^ uint32_t(4 * i + j);
        for (int r = 0; r < 4; ++r)
            for (int i = 0; i < 15; ++i) t[i] = Rol32(t[i] + s[t[(i + 14) % 15] & 511], 9);
        for (int i = 0; i < 10; ++i) k[size_t(10 * j + i)] = t[(4 * i) % 15];
    }
    for (int i = 5; i <= 35; i += 2) {
        const uint32_t j = k[size_t(i)] & 3, w = k[size_t(i)] | 3;
        uint32_t m = 0;
        for (int l = 2; l <= 30; ++l) {
            // Bit l lies inside a run of ten or more equal bits (not at its ends).
            const uint32_t b = (w >> l) & 1;
            if (((w >> (l - 1)) & 1) != b || ((w >> (l + 1)) & 1) != b) continue;
            int lo = l, hi = l;
            while (lo > 0 && ((w >> (lo - 1)) & 1) == b) --lo;
            while (hi < 31 && ((w >> (hi + 1)) & 1) == b) ++hi;
            if (hi - lo + 1 >= 10) m |= 1u << l;
        }
        k[size_t(i)] = w ^ (Rol32(s[265 + j], k[size_t(i - 1)] & 31) & m);
    }
    return k;
}

}  // namespace

// MARS submission package, ECB known-answer tests (second-round key
// expansion), as carried in Crypto++'s TestVectors/mars.txt.
TEST(CipherOwn, MarsRoundsMatchDesignersVectors)
{
    const TVector rows[] = {
        {"MARS KAT", "80000000000000000000000000000000", "00000000000000000000000000000000",
         "b3e2ad5608ac1b6733a7cb4fdf8f9952"},
        {"MARS KAT", "00000000000000000000000000000000", "00000000000000000000000000000000",
         "dcc07b8dfb0738d6e30a22dfcf27e886"},
        {"MARS KAT", "cb14a1776abbc1cdafe7243def2cea02", "f94512a9b42d034ec4792204d708a69b",
         "225da2cb64b73f79069f21a5e3cb8522"},
        {"MARS KAT", "d158860838874d9500000000000000000000000000000000", "93a953a82c10411dd158860838874d95",
         "4fa0e5f64893131712f01408d233e9f7"},
        {"MARS KAT", "fba167983e7aef22317ce28c02aae1a3e8e5cc3cedbea82a99dbc39ad65e7227",
         "1344aba4d3c44708a8a72116d4f49384", "458335d95ea42a9f4dccd41aecc2390d"},
    };
    for (const auto& v : rows) {
        const auto k = MarsRound2Expand(QByteArray::fromHex(v.Key));
        TCipherMars c(k.data());
        CheckBlock(c, v);
    }
}

// RC4 as stored files use it: the first call is textbook RC4 (RFC 6229,
// key 0102030405, offset 0), and a second call starts again at i = j = 0.
TEST(CipherOwn, Rc4FirstCallIsTextbookAndIndicesRestartPerCall)
{
    const QByteArray key = QByteArray::fromHex("0102030405");
    TCipherRc4 rc4(U(key), size_t(key.size()));
    QByteArray zero(16, '\0'), out(16, '\0');
    rc4.Process(U(zero), reinterpret_cast<uint8_t*>(out.data()), 16);
    EXPECT_EQ(out.toHex(), QByteArray("b2396305f03dc027ccc3524a0a1118a8"));

    // Same permutation state twice, fresh indices each time: two calls on one
    // object differ from one long call of 32 bytes.
    TCipherRc4 a(U(key), 5), b(U(key), 5);
    QByteArray two(32, '\0'), one(32, '\0'), z32(32, '\0');
    a.Process(U(z32), reinterpret_cast<uint8_t*>(two.data()), 16);
    a.Process(U(z32), reinterpret_cast<uint8_t*>(two.data()) + 16, 16);
    b.Process(U(z32), reinterpret_cast<uint8_t*>(one.data()), 32);
    EXPECT_EQ(two.left(16), one.left(16));
    EXPECT_NE(two.mid(16), one.mid(16));
}
