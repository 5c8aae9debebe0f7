// What a TLS context offers, for every version range a stored setting can
// ask for: never a suite without encryption or authentication, nor RC4,
// DES or export ciphers, and never TLS compression.
#include "Tls.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <string>

namespace {

TEST(TlsCiphers, NoWeakSuitesAndNoCompressionForAnyVersionRange)
{
    const int ranges[][2] = {{0x0303, 0}, {0x0303, 0x0303}, {0x0302, 0x0302}, {0x0301, 0x0302}, {0x0301, 0x0301}};
    for (const auto& r : ranges) {
        net::TTlsSettings s;
        s.MinVersion = r[0];
        s.MaxVersion = r[1];
        net::TTlsContext ctx(s);
        EXPECT_NE(SSL_CTX_get_options(ctx.Raw()) & SSL_OP_NO_COMPRESSION, 0u);
        SSL* ssl = SSL_new(ctx.Raw());
        ASSERT_NE(ssl, nullptr);
        STACK_OF(SSL_CIPHER)* list = SSL_get_ciphers(ssl);
        ASSERT_NE(list, nullptr);
        EXPECT_GT(sk_SSL_CIPHER_num(list), 0);
        for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) {
            const SSL_CIPHER* c = sk_SSL_CIPHER_value(list, i);
            const std::string name = SSL_CIPHER_get_name(c);
            for (const char* bad : {"NULL", "RC4", "DES", "EXP", "ADH", "AECDH", "anon", "MD5"})
                EXPECT_EQ(name.find(bad), std::string::npos) << name << " for " << r[0];
            EXPECT_NE(SSL_CIPHER_get_auth_nid(c), NID_auth_null) << name;
            EXPECT_NE(SSL_CIPHER_get_cipher_nid(c), NID_undef) << name;
        }
        SSL_free(ssl);
    }
}

}  // namespace
