#pragma once

// A Java key store's private key with its certificate chain, for a TLS
// client certificate.

#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace net {

struct TJksKey {
    TJksKey() = default;
    ~TJksKey();
    TJksKey(const TJksKey&) = delete;
    TJksKey& operator=(const TJksKey&) = delete;
    TJksKey& operator=(TJksKey&& o) noexcept;

    EVP_PKEY* Key = nullptr;    // owned
    std::vector<X509*> Chain;   // owned; the key's own certificate first
};

// Reads the first private key entry of the store's bytes, store and key
// opened with the one password. False with the reason when it is not a
// store, the password does not fit, or no key is in it.
bool ReadJks(const std::string& data, const std::string& password, TJksKey& out, std::string& error);

}  // namespace net
