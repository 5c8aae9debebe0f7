#pragma once

#include "Hash.h"

// Hashes taken from OpenSSL (EVP) and Botan; nullptr when unavailable.
std::unique_ptr<THash> CreateOpenSslHash(THashKind kind, const char* evpName);
std::unique_ptr<THash> CreateBotanHash(THashKind kind, const char* botanName);
