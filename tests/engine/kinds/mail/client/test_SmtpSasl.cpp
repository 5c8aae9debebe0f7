// The SASL computations against the published vectors.
#include "SmtpSasl.h"

#include <gtest/gtest.h>

namespace {

TEST(SmtpSasl, Md4Vectors)
{
    // The last input has 80 bytes, more than one 64-byte MD4 block, so it also covers carrying the
    // state from block to block.
    struct {
        const char* In;
        const char* Hex;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases) EXPECT_EQ(sasl::Md4(QByteArray(c.In)).toHex(), QByteArray(c.Hex)) << c.In;
}

// The example exchange of RFC 2831.
TEST(SmtpSasl, DigestMd5ResponseAndServerProof)
{
    // The same inputs give two values: true computes the client's response, false the proof
    // expected back from the server. They differ because the server's hash leaves out the word
    // AUTHENTICATE.
    auto value = [](bool authenticate) {
        return sasl::DigestMd5("chris", "elwood.innosoft.com", "secret", "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk",
                               "00000001", "auth", "imap/elwood.innosoft.com", authenticate);
    };
    EXPECT_EQ(value(true), QByteArray("d388dad90d4bbd760a152321f2143af7"));
    EXPECT_EQ(value(false), QByteArray("ea40f60335c427b5527b84dbabcdfffd"));
}

// The NTLMv2 example of the NTLM protocol documentation.
TEST(SmtpSasl, NtlmV2Vector)
{
    const QByteArray key = sasl::NtOwfV2(QStringLiteral("Password"), QStringLiteral("User"), QStringLiteral("Domain"));
    EXPECT_EQ(key.toHex(), QByteArray("0c868a403bfd7a93a3001ef22ef02e3f"));
    const QByteArray info = QByteArray::fromHex("02000c0044006f006d00610069006e00"
                                                "01000c0053006500720076006500720000000000");
    // The client challenge and the time are passed in, fixed here, so that the result can be
    // repeated.
    const QByteArray r = sasl::NtlmV2Response(key, QByteArray::fromHex("0123456789abcdef"),
                                              QByteArray::fromHex("aaaaaaaaaaaaaaaa"), 0, info);
    // Only the first 16 bytes, the HMAC-MD5 proof, are compared; the data it was computed over
    // follows them.
    EXPECT_EQ(r.left(16).toHex(), QByteArray("68cd0ab851e51c96aabc927bebef6a1c"));
}

}  // namespace
