/*
 * Signs HTTP requests by AWS Signature Version 4 and by the older version 2, and returns the
 * header lines to send. SigV4Sign brings the request into one fixed text with Canonical, hashes
 * it, and signs the hash with a key derived from the secret, day, region and service. The server
 * rebuilds that text from what it receives, so the URL and the returned lines have to go out
 * unchanged. Request text and URL share the same path and query encoding, which keeps the signed
 * and the sent form equal.
 */
#include "SigV4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>

const char* const kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

namespace {

std::string Hex(const unsigned char* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Returns the raw 32 bytes, not hex, because SigV4Sign uses each result as the key of the next
// step.
std::string Hmac(const std::string& key, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Trimmed, inner runs of blanks folded to one.
std::string HeaderValue(const std::string& v)
{
    // A blank is only noted and is written when another character follows, so trailing ones
    // vanish; leading ones are not even noted while out is empty. "  a  b " becomes "a b".
    std::string out;
    bool blank = false;
    for (char c : v) {
        if (c == ' ' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Both texts come from one pass over the headers, because the Authorization line must list exactly
// the names that were signed, in the same order.
struct TCanonical {
    std::string Request;
    std::string SignedHeaders;
};

TCanonical Canonical(const TSigV4Request& r, const std::string& amzDate)
{
    // Host, hash and date are added here, so r.Headers should hold other names only: a second
    // "x-amz-date" would be joined to the first by a comma.
    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("host", HeaderValue(r.Host));
    for (const auto& [name, value] : r.Headers) headers.emplace_back(Lower(name), HeaderValue(value));
    headers.emplace_back("x-amz-content-sha256", r.PayloadHash);
    headers.emplace_back("x-amz-date", amzDate);
    // Stable, so that values of a repeated header keep the order in which the caller gave them.
    std::stable_sort(headers.begin(), headers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string canonicalHeaders, signedHeaders;
    for (size_t i = 0; i < headers.size(); ++i) {
        // Repeated names join their values with ",".
        if (i > 0 && headers[i].first == headers[i - 1].first) {
            // Overwrites the line end of the previous value: "x-amz-meta-a:1\n" followed by a
            // second value 2 becomes "x-amz-meta-a:1,2\n".
            canonicalHeaders.back() = ',';
            canonicalHeaders += headers[i].second + '\n';
            continue;
        }
        canonicalHeaders += headers[i].first + ':' + headers[i].second + '\n';
        if (!signedHeaders.empty()) signedHeaders += ';';
        signedHeaders += headers[i].first;
    }
    std::string path = r.Path.empty() || r.Path[0] != '/' ? "/" + r.Path : r.Path;
    TCanonical c;
    // canonicalHeaders already ends with a line end, so the one added here makes the empty line
    // that the format has between the headers and their names.
    c.Request = r.Method + '\n' + SigV4Encode(path, true) + '\n' + SigV4CanonicalQuery(r.Query) + '\n' +
                canonicalHeaders + '\n' + signedHeaders + '\n' + r.PayloadHash;
    c.SignedHeaders = signedHeaders;
    return c;
}

}  // namespace

// Works byte by byte, so a UTF-8 character becomes several escapes: "é" gives "%C3%A9". The hex
// digits must be upper case, as the server's own encoding has them. Input has to be unencoded,
// because "%20" would come out as "%2520".
std::string SigV4Encode(const std::string& text, bool keepSlash)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || (keepSlash && c == '/')) {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string SigV4CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query)
{
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query)
        encoded.emplace_back(SigV4Encode(name, false), SigV4Encode(value, false));
    // Sorted after encoding, since the scheme orders the encoded names and, for equal names, the
    // encoded values. A parameter without a value still gets its "=": "uploads" becomes
    // "uploads=".
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) out += '&';
        out += name + '=' + value;
    }
    return out;
}

std::string SigV4Url(const TSigV4Request& r)
{
    const std::string path = r.Path.empty() || r.Path[0] != '/' ? "/" + r.Path : r.Path;
    std::string url = r.Scheme + "://" + r.Host + SigV4Encode(path, true);
    const std::string query = SigV4CanonicalQuery(r.Query);
    if (!query.empty()) url += '?' + query;
    return url;
}

std::string Sha256Hex(const std::string& data)
{
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    return Hex(out, sizeof out);
}

// Gives UTC in the compact form whose first eight characters are the day; SigV4Sign cuts them out
// for the scope.
std::string SigV4Now()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

std::string SigV4CanonicalRequest(const TSigV4Request& request, const std::string& amzDate)
{
    return Canonical(request, amzDate).Request;
}

std::vector<std::string> SigV4Sign(const TSigV4Request& r, const TSigV4Credentials& k, std::string amzDate)
{
    // The time is fixed once, because the scope, the signed text and the x-amz-date line must all
    // agree.
    if (amzDate.empty()) amzDate = SigV4Now();
    const std::string day = amzDate.substr(0, 8);
    const TCanonical c = Canonical(r, amzDate);
    const std::string scope = day + '/' + k.Region + '/' + k.Service + "/aws4_request";
    const std::string toSign = "AWS4-HMAC-SHA256\n" + amzDate + '\n' + scope + '\n' + Sha256Hex(c.Request);
    // The innermost call runs first: the secret keys the day, that result keys the region, then
    // the service, then the closing word. The key is therefore good for one day, region and
    // service only.
    const std::string key =
        Hmac(Hmac(Hmac(Hmac("AWS4" + k.SecretKey, day), k.Region), k.Service), "aws4_request");
    const std::string mac = Hmac(key, toSign);
    const std::string signature = Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
    std::vector<std::string> lines;
    lines.push_back("Host: " + r.Host);
    for (const auto& [name, value] : r.Headers) lines.push_back(name + ": " + value);
    lines.push_back("x-amz-date: " + amzDate);
    // The hash is taken from the request as given and is not compared with a body here.
    lines.push_back("x-amz-content-sha256: " + r.PayloadHash);
    lines.push_back("Authorization: AWS4-HMAC-SHA256 Credential=" + k.AccessKeyId + '/' + scope +
                    ", SignedHeaders=" + c.SignedHeaders + ", Signature=" + signature);
    return lines;
}

// Signs with HMAC-SHA1 straight from the secret key; Region, Service and PayloadHash play no part.
// Of the headers only Content-MD5, Content-Type and the x-amz- ones enter the signature, though
// all are returned for sending.
std::vector<std::string> SigV2Sign(const TSigV4Request& r, const TSigV4Credentials& k, std::string httpDate)
{
    if (httpDate.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        char text[64];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        httpDate = text;
    }
    static const char* const kSubResources[] = {"acl",      "delete",  "location",  "partNumber", "tagging",
                                                "uploadId", "uploads", "versionId", "versioning"};
    std::string md5, type;
    std::vector<std::pair<std::string, std::string>> amz;
    for (const auto& [name, value] : r.Headers) {
        const std::string n = Lower(name);
        if (n == "content-md5")
            md5 = value;
        else if (n == "content-type")
            type = value;
        else if (n.rfind("x-amz-", 0) == 0)
            amz.emplace_back(n, HeaderValue(value));
    }
    amz.emplace_back("x-amz-date", httpDate);
    std::stable_sort(amz.begin(), amz.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Only query parameters from the list above are signed. After sorting, uploadId=abc and
    // partNumber=2 give "?partNumber=2&uploadId=abc"; one without a value stands as a bare name,
    // unlike in version 4.
    std::vector<std::string> sub;
    for (const auto& [name, value] : r.Query)
        for (const char* s : kSubResources)
            if (name == s) sub.push_back(value.empty() ? name : name + '=' + value);
    std::sort(sub.begin(), sub.end());
    const std::string path = r.Path.empty() || r.Path[0] != '/' ? "/" + r.Path : r.Path;
    std::string resource = SigV4Encode(path, true);
    for (size_t i = 0; i < sub.size(); ++i) resource += (i == 0 ? '?' : '&') + sub[i];
    // The second line end closes an empty Date line: the time is signed as x-amz-date instead.
    std::string toSign = r.Method + '\n' + md5 + '\n' + type + "\n\n";
    for (const auto& [name, value] : amz) toSign += name + ':' + value + '\n';
    toSign += resource;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), k.SecretKey.data(), int(k.SecretKey.size()),
         reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac, &len);
    // The 20 bytes of a SHA-1 MAC become 28 characters and a closing zero, which fits.
    unsigned char b64[64] = {0};
    EVP_EncodeBlock(b64, mac, int(len));
    std::vector<std::string> lines;
    lines.push_back("Host: " + r.Host);
    for (const auto& [name, value] : r.Headers) lines.push_back(name + ": " + value);
    lines.push_back("x-amz-date: " + httpDate);
    lines.push_back("Authorization: AWS " + k.AccessKeyId + ':' + reinterpret_cast<char*>(b64));
    return lines;
}
