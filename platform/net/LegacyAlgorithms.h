#pragma once

typedef struct ossl_lib_ctx_st OSSL_LIB_CTX;

namespace net {

// A library context with OpenSSL's default and legacy providers: the old
// algorithms (MD4, RC2 and the like) that stored formats and old protocols
// still name, found without adding them to the process's default context.
OSSL_LIB_CTX* LegacyLibraryContext();

}  // namespace net
