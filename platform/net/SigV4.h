#pragma once

// AWS signature version 4 for S3 requests, on OpenSSL's HMAC-SHA256.
// Path and query are encoded here once (RFC 3986 unreserved characters
// kept, "/" kept in the path), and the same encoded text is both signed
// and sent: a caller builds its URL from SigV4Url, never by itself.

#include <string>
#include <utility>
#include <vector>

struct TSigV4Credentials {
    std::string AccessKeyId;
    std::string SecretKey;
    std::string Region = "us-east-1";
    std::string Service = "s3";
};

struct TSigV4Request {
    std::string Method = "GET";
    std::string Scheme = "https";
    std::string Host;                                          // host[:port], as the Host header carries it
    std::string Path = "/";                                    // decoded, "/"-separated (the bucket and key)
    std::vector<std::pair<std::string, std::string>> Query;    // decoded names and values
    std::vector<std::pair<std::string, std::string>> Headers;  // further headers to sign and send
    // Hex SHA-256 of the body, or "UNSIGNED-PAYLOAD" (only over TLS).
    std::string PayloadHash;
};

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (and "/" when kept).
std::string SigV4Encode(const std::string& text, bool keepSlash);
std::string SigV4CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query);
// The URL to send: scheme, host, encoded path and the canonical query.
std::string SigV4Url(const TSigV4Request& request);
std::string Sha256Hex(const std::string& data);
extern const char* const kEmptySha256;

// The canonical request of the signature (for tests and traces).
std::string SigV4CanonicalRequest(const TSigV4Request& request, const std::string& amzDate);
// The header lines to send ("Name: value"): the request's own headers,
// host is left to the HTTP layer, then x-amz-date, x-amz-content-sha256
// and Authorization. amzDate is "YYYYMMDDTHHMMSSZ" (UTC); empty: now.
std::vector<std::string> SigV4Sign(const TSigV4Request& request, const TSigV4Credentials& credentials,
                                   std::string amzDate = std::string());
std::string SigV4Now();

// Signature version 2 (HMAC-SHA1), for S3-compatible services that take
// nothing newer: the request carries x-amz-date, the signed resource is the
// encoded path with the sub-resources of the query.
std::vector<std::string> SigV2Sign(const TSigV4Request& request, const TSigV4Credentials& credentials,
                                   std::string httpDate = std::string());
