/*
 * Checks the hash classes against fixed digests and against themselves. Inputs are built from a
 * small set of patterns, run through CreateHash, Update and Final, and compared as lower-case hex.
 * Where no fixed digest is at hand, the one-shot HashBuffer result serves as the reference for
 * data fed in pieces. Several tests go on using one hash object after Final without calling Init,
 * so they also depend on Final leaving the object ready for a new message.
 */
#include <gtest/gtest.h>

#include "Hash.h"
#include "HashHaval.h"
#include "HashRipemd128.h"

namespace {

// A failure message prints the enumerator as a number, so the order here is what a reader decodes:
// 0 is Empty, 1 Abc, 2 Pattern1000 and 3 MillionA.
enum class TInput { Empty, Abc, Pattern1000, MillionA };

QByteArray MakeInput(TInput input)
{
    switch (input) {
        case TInput::Empty:
            return QByteArray();
        case TInput::Abc:
            return QByteArrayLiteral("abc");
        case TInput::Pattern1000: {
            QByteArray b(1000, '\0');
            // A period of 251 shares no factor with blocks of 64 or 128 bytes, so no two whole
            // blocks of this input are equal and a block that is skipped or hashed twice changes
            // the digest. Byte 250 is 250, byte 251 is 0 again and byte 256 is 5.
            for (int i = 0; i < b.size(); ++i) b[i] = char(i % 251);
            return b;
        }
        // A million bytes are exactly 15625 blocks of 64, so the padding of those hashes needs a
        // block of its own; with blocks of 128 bytes, 64 bytes are left over. The length in bits,
        // 8000000, also needs more than two bytes of the length field.
        case TInput::MillionA:
            return QByteArray(1000000, 'a');
    }
    // Each enumerator returns inside the switch; this line only gives a result for a value outside
    // the enumeration.
    return QByteArray();
}

// One expected result. Hex must be lower case with two digits a byte, since it is compared as
// text: a 20-byte SHA-1 digest takes 40 characters.
struct TKnownDigest {
    THashKind Kind;
    TInput Input;
    const char* Hex;
};

// Digests made with the cipher library of earlier releases (HAVAL with its
// 0x80 padding, original Tiger); stored checksum files and encrypted files
// depend on these exact values.
const TKnownDigest StoredFileDigests[] = {
    {THashKind::Sha1, TInput::Empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {THashKind::Sha1, TInput::Abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {THashKind::Sha1, TInput::Pattern1000, "c9c960a0b925474fab83942cc27d504fc24ac37b"},
    {THashKind::Sha1, TInput::MillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {THashKind::Sha256, TInput::Empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {THashKind::Sha256, TInput::Abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {THashKind::Sha256, TInput::Pattern1000,
     "4e4c294b331f7a2099a379bec34b9f9fc03dc46ab465d998f4d683da53487e6d"},
    {THashKind::Sha256, TInput::MillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {THashKind::Sha384, TInput::Empty,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {THashKind::Sha384, TInput::Abc,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {THashKind::Sha384, TInput::Pattern1000,
     "7a2f8c7f12344964a13cb9260492b845e56615d6152b9eb9e54b580fc88405e64f31813bfda10de2a642fdf1676c61b4"},
    {THashKind::Sha384, TInput::MillionA,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {THashKind::Sha512, TInput::Empty,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931b"
     "d47417a81a538327af927da3e"},
    {THashKind::Sha512, TInput::Abc,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
     "3643ce80e2a9ac94fa54ca49f"},
    {THashKind::Sha512, TInput::Pattern1000,
     "5096498d96f50f9a137c4db5b8b0cd38383ad55350fb5a98805fedc31fa1262f1f0cf4d6f12d7ecd8dedd933a4c9126344fe22e"
     "937a8ad35fdeae1e876ae698b"},
    {THashKind::Sha512, TInput::MillionA,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5"
     "c2c49aa2e4eadb217ad8cc09b"},
    {THashKind::Md4, TInput::Empty, "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {THashKind::Md4, TInput::Abc, "a448017aaf21d8525fc10ae87aa6729d"},
    {THashKind::Md4, TInput::Pattern1000, "9146d274cb46d791aefb861959aa5e98"},
    {THashKind::Md4, TInput::MillionA, "bbce80cc6bb65e5c6745e30d4eeca9a4"},
    {THashKind::Md5, TInput::Empty, "d41d8cd98f00b204e9800998ecf8427e"},
    {THashKind::Md5, TInput::Abc, "900150983cd24fb0d6963f7d28e17f72"},
    {THashKind::Md5, TInput::Pattern1000, "a24f1e3ef66950e1327f210e3997ba2c"},
    {THashKind::Md5, TInput::MillionA, "7707d6ae4e027c70eea2a935c2296f21"},
    {THashKind::Tiger, TInput::Empty, "3293ac630c13f0245f92bbb1766e16167a4e58492dde73f3"},
    {THashKind::Tiger, TInput::Abc, "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93"},
    {THashKind::Tiger, TInput::Pattern1000, "c3ef0ab6f83068739013e17d3cb03d60bf122eb781f26f5b"},
    {THashKind::Tiger, TInput::MillionA, "6db0e2729cbead93d715c6a7d36302e9b3cee0d2bc314b41"},
    {THashKind::Ripemd128, TInput::Empty, "cdf26213a150dc3ecb610f18f6b38b46"},
    {THashKind::Ripemd128, TInput::Abc, "c14a12199c66e4ba84636b0f69144c77"},
    {THashKind::Ripemd128, TInput::Pattern1000, "f174716778da7056e632467db4cb5883"},
    {THashKind::Ripemd128, TInput::MillionA, "4a7f5723f954eba1216c9d8f6320431f"},
    {THashKind::Ripemd160, TInput::Empty, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {THashKind::Ripemd160, TInput::Abc, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {THashKind::Ripemd160, TInput::Pattern1000, "6864b0b9f86a879be2680824c81dbce9c5350281"},
    {THashKind::Ripemd160, TInput::MillionA, "52783243c1697bdbe16d37f97f68f08325dc1528"},
    {THashKind::Haval, TInput::Empty, "5981d3f8cce7f5674752595f4ad24c184ba1c738c986d4d2eddf2bd86c3f8679"},
    {THashKind::Haval, TInput::Abc, "4abaef95a29102e6ca3c47f0ebacd3fb7afc6ca2d14305d7a08a470ccde62185"},
    {THashKind::Haval, TInput::Pattern1000,
     "aab6dd662792c8967f5dbb18eb60d441091d6b063a8eba9d053b6e9751d2ec02"},
    {THashKind::Haval, TInput::MillionA, "6d0efcb27421a2c45c14dd66f5de5e289893360ca2089c26ef491c01bd94b21a"},
};

QString Hex(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex());
}

}  // namespace

// CRC-32 has no row in the table; the streaming, size and check value tests cover it. A new object
// for each row keeps one row's state from reaching the next.
TEST(Hash, ReproducesDigestsOfStoredFiles)
{
    for (const auto& row : StoredFileDigests) {
        auto hash = CreateHash(row.Kind);
        // The assertion ends the test before a null pointer could be used by the Update below.
        ASSERT_TRUE(hash) << HashKindName(row.Kind).toStdString();
        hash->Update(MakeInput(row.Input));
        const QByteArray digest = hash->Final();
        EXPECT_EQ(Hex(digest), QLatin1String(row.Hex))
            << HashKindName(row.Kind).toStdString() << " input " << int(row.Input);
        // The hex comparison says nothing about DigestSize, so the declared size is held against
        // the bytes really returned.
        EXPECT_EQ(digest.size(), hash->DigestSize());
    }
}

// Takes three ways to one digest: HashBuffer in one go, pieces after an Init, and a single Update
// after Final. This proves that they agree, not that the value is right, which is the work of the
// fixed digests above.
TEST(Hash, StreamingInOddPiecesEqualsOneShotAndFinalResets)
{
    QByteArray data(70000, '\0');
    // The multiplier is odd, so each run of 256 bytes holds every byte value once: the data starts
    // 7, 138, 13. The largest product stays near 9.2 million and fits an int.
    for (int i = 0; i < data.size(); ++i) data[i] = char((i * 131 + 7) & 0xFF);
    const THashKind kinds[] = {THashKind::Sha1,   THashKind::Sha256,    THashKind::Sha384,
                               THashKind::Sha512, THashKind::Md4,       THashKind::Md5,
                               THashKind::Tiger,  THashKind::Ripemd128, THashKind::Ripemd160,
                               THashKind::Haval,  THashKind::Crc32};
    for (THashKind kind : kinds) {
        const QByteArray expected = HashBuffer(kind, data);
        ASSERT_FALSE(expected.isEmpty());
        auto hash = CreateHash(kind);
        // Leaves seven bytes in an unfinished block. Init must drop both them and their count, or
        // the digest below differs from the expected one.
        hash->Update("garbage", 7);
        hash->Init();
        // Pieces of 1, 2, 3 ... bytes cross every block boundary at every offset.
        int pos = 0;
        for (int step = 1; pos < data.size(); ++step) {
            // Step 1 gives 2 bytes, step 299 gives 300 and step 300 gives 1, after which the sizes
            // climb again. The minimum keeps the last piece inside the buffer: 98 bytes remain
            // where 223 would be due.
            const int n = std::min(step % 300 + 1, int(data.size()) - pos);
            hash->Update(data.constData() + pos, size_t(n));
            pos += n;
        }
        EXPECT_EQ(hash->Final(), expected) << HashKindName(kind).toStdString();
        // There is no Init before this Update on purpose: the digest matches only if Final has
        // already reset the state.
        hash->Update(data);
        EXPECT_EQ(hash->Final(), expected) << "after Final " << HashKindName(kind).toStdString();
    }
}

TEST(Hash, SizesOfEveryKind)
{
    // Neither size follows from the other: a 32-byte digest goes with a 64-byte block in SHA-256
    // and with a 128-byte block in HAVAL.
    struct {
        THashKind Kind;
        int Digest, Block;
    } const sizes[] = {
        {THashKind::Sha1, 20, 64},    {THashKind::Sha256, 32, 64},    {THashKind::Sha384, 48, 128},
        {THashKind::Sha512, 64, 128}, {THashKind::Md4, 16, 64},       {THashKind::Md5, 16, 64},
        {THashKind::Tiger, 24, 64},   {THashKind::Ripemd128, 16, 64}, {THashKind::Ripemd160, 20, 64},
        {THashKind::Haval, 32, 128},  {THashKind::Crc32, 4, 1}};
    for (const auto& s : sizes) {
        auto hash = CreateHash(s.Kind);
        ASSERT_TRUE(hash);
        EXPECT_EQ(hash->DigestSize(), s.Digest) << HashKindName(s.Kind).toStdString();
        EXPECT_EQ(hash->BlockSize(), s.Block) << HashKindName(s.Kind).toStdString();
        // Sizes alone cannot tell MD4, MD5 and RIPEMD-128 apart, as all three have 16 and 64, so
        // the object must also name its own kind.
        EXPECT_EQ(hash->Kind(), s.Kind);
    }
}

// RIPEMD-128 vectors from the designers' page (Bosselaers, "The hash
// function RIPEMD-160", homes.esat.kuleuven.be/~bosselae/ripemd160.html).
TEST(Hash, Ripemd128PublishedVectors)
{
    // The lengths reach different padding cases. The 56-byte text leaves no room for a padding
    // byte and the 8-byte length in its block of 64, so a second block follows; the 80 digits fill
    // one block and 16 bytes of the next.
    const struct {
        QByteArray Input;
        const char* Hex;
    } vectors[] = {
        {"", "cdf26213a150dc3ecb610f18f6b38b46"},
        {"a", "86be7afa339d0fc7cfc785e72f578d33"},
        {"abc", "c14a12199c66e4ba84636b0f69144c77"},
        {"message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
        {"abcdefghijklmnopqrstuvwxyz", "fd2aa607f71dc8f510714922b371834e"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "a1aa0689d0fafa2ddc22e88b49133a06"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d1e959eb179c911faea4624c60c5c702"},
        {QByteArray("1234567890").repeated(8), "3f45ef194732c2dbb2c4a2c769795fa3"},
    };
    // One object serves all vectors in turn, so a state left over from one message would spoil the
    // next.
    THashRipemd128 hash;
    for (const auto& v : vectors) {
        hash.Update(v.Input);
        EXPECT_EQ(Hex(hash.Final()), QLatin1String(v.Hex)) << v.Input.toStdString();
    }
}

// With the reference padding byte 0x01 the same code gives the reference
// HAVAL-256/5 digests (test output of the designers' haval.c, version 1).
TEST(Hash, HavalWithReferencePaddingMatchesPublishedVectors)
{
    // The constructor argument is the padding byte. It alone changes the result: the empty input
    // gives be417bb4... here and 5981d3f8... in the table above.
    THashHaval hash(0x01);
    hash.Update(QByteArray());
    EXPECT_EQ(Hex(hash.Final()),
              QLatin1String("be417bb4dd5cfb76c7126f4f8eeb1553a449039307b1a3cd451dbfdc0fbbe330"));
    hash.Update(QByteArray("a"));
    EXPECT_EQ(Hex(hash.Final()),
              QLatin1String("de8fd5ee72a5e4265af0a756f4e1a1f65c9b2b2f47cf17ecf0d1b88679a3e22f"));
}

TEST(Hash, Crc32CheckValueAndHexForm)
{
    EXPECT_EQ(HashToHex(HashBuffer(THashKind::Crc32, "123456789")), QLatin1String("CBF43926"));
    // A checksum of zero must keep all eight digits; a number printed without leading zeros would
    // give a single 0.
    EXPECT_EQ(HashToHex(HashBuffer(THashKind::Crc32, QByteArray())), QLatin1String("00000000"));
}
