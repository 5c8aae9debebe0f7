// Java key stores ("JKS", version 1 and 2): the first private key entry
// with its certificate chain, checked by the store's integrity digest and
// the key's own check value, both keyed by the password.

#include "TlsJks.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>

namespace net {

namespace {

// Reads big-endian fields from data up to end, which lies before the store's digest. It keeps a
// reference, so data must outlive the reader. FPos never passes FEnd; therefore the checks compare
// with the rest, FEnd - FPos, which cannot wrap, while FPos + n could for a huge length.
class TJksReader {
public:
    TJksReader(const std::string& data, size_t end) : FData(data), FEnd(end) {}
    bool U16(uint32_t& v) { return Int(2, v); }
    bool U32(uint32_t& v) { return Int(4, v); }
    bool Skip(size_t n)
    {
        if (n > FEnd - FPos) return false;
        FPos += n;
        return true;
    }
    bool Bytes(size_t n, std::string& out)
    {
        if (n > FEnd - FPos) return false;
        out.assign(FData, FPos, n);
        FPos += n;
        return true;
    }
    // A Java "modified UTF-8" text: its length, then its bytes.
    bool Utf(std::string& out)
    {
        uint32_t n = 0;
        return U16(n) && Bytes(n, out);
    }

private:
    bool Int(int size, uint32_t& v)
    {
        if (size_t(size) > FEnd - FPos) return false;
        v = 0;
        // The cast keeps bytes from 0x80 up from being sign-extended: FE ED must give 0xFEED.
        for (int i = 0; i < size; ++i) v = v << 8 | uint8_t(FData[FPos++]);
        return true;
    }
    const std::string& FData;
    size_t FEnd;
    size_t FPos = 0;
};

// The password as the store's digests take it: UTF-16, big-endian.
std::string JksPasswordBytes(const std::string& utf8)
{
    std::string out;
    // The lead byte tells how many continuation bytes follow, each adding six bits: C3 A4 becomes
    // 0xE4 and is written as 00 E4. A sequence cut off by the end of the text yields what was
    // gathered so far.
    for (size_t i = 0; i < utf8.size();) {
        const auto c = uint8_t(utf8[i]);
        uint32_t cp = c;
        int more = 0;
        if (c >= 0xF0) cp = c & 0x07, more = 3;
        else if (c >= 0xE0) cp = c & 0x0F, more = 2;
        else if (c >= 0xC0) cp = c & 0x1F, more = 1;
        ++i;
        for (; more > 0 && i < utf8.size(); --more, ++i) cp = cp << 6 | (uint8_t(utf8[i]) & 0x3F);
        auto unit = [&](uint32_t u) {
            out += char(u >> 8);
            out += char(u & 0xFF);
        };
        // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which gives
        // D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Digest of the parts one after the other, 20 bytes. A failure gives an empty string, which cannot
// equal the digest stored at the end of a key store.
std::string JksSha1(const std::string& a, const std::string& b, const std::string& c = std::string())
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 && EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 &&
                    EVP_DigestUpdate(ctx, c.data(), c.size()) == 1 && EVP_DigestFinal_ex(ctx, md, &len) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? std::string(reinterpret_cast<char*>(md), len) : std::string();
}

// The key of a private key entry: an EncryptedPrivateKeyInfo whose data is
// salt (20 bytes), the key XORed with a SHA-1 stream of password and salt,
// and the SHA-1 of password and key.
EVP_PKEY* ProtectedKey(const std::string& info, const std::string& password, std::string& error)
{
    const auto* p = reinterpret_cast<const unsigned char*>(info.data());
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, long(info.size()));
    if (!sig) {
        error = "the key entry is not readable";
        return nullptr;
    }
    const X509_ALGOR* alg = nullptr;
    const ASN1_OCTET_STRING* data = nullptr;
    X509_SIG_get0(sig, &alg, &data);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    char name[64] = {};
    OBJ_obj2txt(name, sizeof name, oid, 1);
    // The algorithm and the data are borrowed from sig, so the name and the bytes are copied out
    // before it is freed.
    const std::string blob(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), size_t(ASN1_STRING_length(data)));
    X509_SIG_free(sig);
    if (std::strcmp(name, "1.3.6.1.4.1.42.2.17.1.1") != 0) {
        error = std::string("the key is protected by an unknown method ") + name;
        return nullptr;
    }
    // 20 bytes of salt and 20 of check value leave nothing for a key at 40 or less.
    if (blob.size() <= 40) {
        error = "the key entry is too short";
        return nullptr;
    }
    const std::string pw = JksPasswordBytes(password);
    std::string stream = blob.substr(0, 20);
    std::string key = blob.substr(20, blob.size() - 40);
    // Each block of the stream is the digest of the password and the block before it, the salt
    // being the first. A key of 50 bytes takes three rounds, the last using only 10 bytes of its
    // block.
    for (size_t i = 0; i < key.size(); i += 20) {
        stream = JksSha1(pw, stream);
        for (size_t j = 0; j < 20 && i + j < key.size(); ++j) key[i + j] = char(key[i + j] ^ stream[j]);
    }
    // A wrong password still decrypts to something; only this comparison with the last 20 bytes
    // shows it.
    if (JksSha1(pw, key) != blob.substr(blob.size() - 20)) {
        error = "the key cannot be opened with this password";
        return nullptr;
    }
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &k, long(key.size()));
    if (!pkey) error = "the key entry holds no usable key";
    return pkey;
}

}  // namespace

bool ReadJks(const std::string& data, const std::string& password, TJksKey& out, std::string& error)
{
    // Drops whatever out held, so a failure never leaves an older key in it.
    out = TJksKey();
    // Twelve bytes of header and twenty of digest are the least a store can have; this also keeps
    // the subtraction below from wrapping.
    if (data.size() < 32) {
        error = "not a JKS key store";
        return false;
    }
    const size_t body = data.size() - 20;
    TJksReader r(data, body);
    uint32_t magic = 0, version = 0, count = 0;
    if (!r.U32(magic) || magic != 0xFEEDFEED || !r.U32(version) || (version != 1 && version != 2) || !r.U32(count)) {
        error = "not a JKS key store";
        return false;
    }
    // Checked after the header, so a foreign file is not reported as a wrong password, and before
    // the entries, so those are read only from a store whose digest matches. The literal is part
    // of the digest's input and must stay byte for byte.
    if (JksSha1(JksPasswordBytes(password), "Mighty Aphrodite", data.substr(0, body)) != data.substr(body)) {
        error = "the key store cannot be opened with this password (or it is damaged)";
        return false;
    }
    // Returns false only when the data runs out. A certificate that does not parse leaves x null
    // but the reader stands behind it, so the walk can go on. Only version 2 puts a type name
    // before each certificate.
    auto cert = [&](X509*& x) {
        std::string type, der;
        uint32_t len = 0;
        if (version == 2 && !r.Utf(type)) return false;
        if (!r.U32(len) || !r.Bytes(len, der)) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        x = d2i_X509(nullptr, &p, long(der.size()));
        return true;
    };
    for (uint32_t e = 0; e < count; ++e) {
        uint32_t tag = 0, len = 0;
        std::string alias, info;
        // Entries carry no overall length, so after a short read or an unknown tag the next one
        // cannot be found. The loop ends there, and the check at the end reports that no key was
        // found.
        if (!r.U32(tag) || !r.Utf(alias) || !r.Skip(8)) break;
        // An entry with a lone certificate is read just to get past it.
        if (tag == 2) {
            X509* x = nullptr;
            if (!cert(x)) break;
            X509_free(x);
            continue;
        }
        if (tag != 1 || !r.U32(len) || !r.Bytes(len, info)) break;
        uint32_t chain = 0;
        if (!r.U32(chain)) break;
        std::vector<X509*> certs;
        bool read = true;
        // Stops at the first failed read, so an absurd count in the file ends with the data.
        for (uint32_t i = 0; read && i < chain; ++i) {
            X509* x = nullptr;
            read = cert(x);
            if (x) certs.push_back(x);
        }
        if (!read || certs.empty()) {
            for (X509* x : certs) X509_free(x);
            if (!read) break;
            continue;
        }
        // The first key entry with a certificate decides: if its key does not open, the error goes
        // back to the caller and later entries are not tried. The certificates are still owned
        // here until they move into out.
        out.Key = ProtectedKey(info, password, error);
        if (!out.Key) {
            for (X509* x : certs) X509_free(x);
            return false;
        }
        out.Chain = std::move(certs);
        break;
    }
    if (!out.Key) {
        error = "the key store holds no private key with its certificate";
        return false;
    }
    return true;
}

TJksKey::~TJksKey()
{
    EVP_PKEY_free(Key);
    for (X509* x : Chain) X509_free(x);
}

// Releases what this object held, then takes over the pointers and empties the source, whose
// destructor would otherwise free them a second time.
TJksKey& TJksKey::operator=(TJksKey&& o) noexcept
{
    if (this != &o) {
        EVP_PKEY_free(Key);
        for (X509* x : Chain) X509_free(x);
        Key = o.Key;
        Chain = std::move(o.Chain);
        o.Key = nullptr;
        o.Chain.clear();
    }
    return *this;
}

}  // namespace net
