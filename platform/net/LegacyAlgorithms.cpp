/*
 * Builds a private OpenSSL context once, on first use; if creation fails, every later call returns
 * null too.
 */
#include "LegacyAlgorithms.h"

#include <openssl/provider.h>

namespace net {

OSSL_LIB_CTX* LegacyLibraryContext()
{
    static OSSL_LIB_CTX* ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        if (c) {
            OSSL_PROVIDER_load(c, "default");
            OSSL_PROVIDER_load(c, "legacy");
        }
        return c;
    }();
    return ctx;
}

}  // namespace net
