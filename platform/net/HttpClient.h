#pragma once

// HTTP(S) requests on libcurl, for every module that speaks HTTP (WebDAV,
// plain HTTP, object stores). One session is one kept-alive easy handle:
// connections and TLS sessions carry over between requests of one module.
//
// What a request never does here: report success for a transfer that was
// cut short (a body shorter than its Content-Length, an upload whose file
// gave fewer bytes than announced, a cancel), wait forever on a silent
// peer (connect and low-speed limits, never a total time-out), trust a
// certificate that does not chain to the system's roots or names another
// host, or carry credentials to another host on a redirect.

#include "TlsAlerts.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// libcurl's process-wide set-up; call once from the main thread before any
// worker thread starts (later calls do nothing).
void HttpGlobalInit();

class EHttpError : public std::runtime_error {
public:
    enum TKind { Transport, Cancelled, Status, Short, Refused, Local };
    EHttpError(TKind kind, const std::string& what, long status = 0)
        : std::runtime_error(what), Kind(kind), StatusCode(status)
    {
    }
    TKind Kind;
    long StatusCode;
};

// TLS versions by the stored table value: 0 and 7 (the automatic choices)
// TLS 1.2 and later, 6 TLS 1.2; 1 to 5 (SSL 2, SSL 3, TLS 1.0, TLS 1.1)
// and any other value are refused: false.
bool HttpTlsRange(int sslVersions, long& curlVersionBits);

struct THttpOptions {
    int SocketTimeoutMs = 60000;  // connect limit, and the stall limit of a transfer
    int64_t MaxRecvBytesPerSec = 0;
    int64_t MaxSendBytesPerSec = 0;
    // The library's receive buffer (0: its own default); larger means fewer
    // reads and callbacks on fast transfers.
    long RecvBufferBytes = 0;
    int HttpVersion = 1;  // 0 HTTP/1.0, 1 HTTP/1.1
    bool Expect100 = false;
    bool Compression = true;
    bool IPv6 = false;
    int SslVersions = 7;
    bool SessionResumption = false;
    // Credentials for the origin; sent to the host of the request only.
    std::string User, Password;
    bool Basic = true, Digest = false, Ntlm = false, ForceNtlm = false;
    // An HTTP proxy: auth 0 none, 1 Basic, 2 Digest, 3 NTLM.
    bool UseProxy = false;
    std::string ProxyHost;
    int ProxyPort = 3128;
    int ProxyAuth = 0;
    std::string ProxyUser, ProxyPassword;
    std::string UserAgent = "CorventaX";
};

struct THttpFormPart {
    std::string Name;
    std::string Value;     // a text field
    int Fd = -1;           // or a file's content (read from its start)
    int64_t Size = -1;
    std::string FileName;  // the name the server sees
    std::string ContentType;
};

struct THttpRequest {
    std::string Method = "GET";
    std::string Url;
    std::vector<std::string> Headers;  // "Name: value"
    // Body: text, or Size bytes of an open file from its current offset.
    std::string Body;
    // In place of Body: the caller's text, not copied (it must outlive the
    // request); for large bodies built once and sent again on a retry.
    const std::string* BodyText = nullptr;
    int BodyFd = -1;
    int64_t BodySize = -1;
    // Each piece of a file body as it is handed to the connection, at its
    // offset in the body (a resend starts again at 0).
    std::function<void(int64_t at, const char* data, size_t size)> OnBodyRead;
    std::vector<THttpFormPart> Form;  // a multipart form instead of a body
    // Response body: written to SinkFd, handed to OnBody, or kept in the
    // response up to MaxBody bytes (more fails the request).
    int SinkFd = -1;
    std::function<bool(const char* data, size_t size)> OnBody;
    int64_t MaxBody = 4 * 1024 * 1024;
    // Redirects: followed only to http(s) on the request's host, at most
    // MaxRedirects, never from https to http; the others fail. A request
    // with a body is sent again with it, except after a 303, which is
    // followed by a GET.
    int MaxRedirects = 0;
    bool AllowOtherHosts = false;  // without credentials on the way
};

struct THttpResponse {
    long Code = 0;
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;  // names lower-case
    int64_t Received = 0;  // body bytes
    int64_t ContentLength = -1;
    std::string EffectiveUrl;
    std::string Header(const std::string& lowerName) const;
};

class THttpSession {
public:
    THttpSession();
    ~THttpSession();
    THttpSession(const THttpSession&) = delete;
    THttpSession& operator=(const THttpSession&) = delete;

    void SetOptions(const THttpOptions& options) { FOptions = options; }
    const THttpOptions& Options() const { return FOptions; }

    // Runs one request. Transport failures, a cancel, a cut-short body or
    // upload and a refused redirect raise EHttpError; any status code comes
    // back in the response (the caller judges it).
    THttpResponse Perform(const THttpRequest& request);

    // Drops the kept connection (the next request opens a new one).
    void Close();

    // Progress of the transfer in hand (bytes done, total or 0); set by the
    // module, which sets Cancel to stop the transfer from another thread or
    // from the progress callback.
    std::function<void(int64_t done, int64_t total)> OnProgress;
    std::function<bool()> ShouldCancel;
    // Sticky: once set, the request in hand and every later one fail as
    // cancelled, so a cancel that comes before or between requests is never
    // lost. Only Rearm clears it, when the owner starts a new job.
    std::atomic<bool> Cancel{false};
    void Rearm() { Cancel.store(false); }
    // Request and response header lines of each request, with the
    // Authorization, Proxy-Authorization and Cookie values redacted.
    std::function<void(const std::string& line)> OnTrace;
    // Each TLS alert of the session's connections.
    net::TTlsAlertSink OnTlsAlert;

private:
    struct TImpl;
    THttpResponse PerformOnce(const THttpRequest& request, const std::string& url, bool withCredentials);
    THttpOptions FOptions;
    std::unique_ptr<TImpl> FImpl;
};

// Parts of an absolute http(s) URL; false for anything else.
struct THttpUrl {
    std::string Scheme, Host, Path;  // scheme lower-case, Host as given (lower-case), Path from the first "/"
    int Port = 0;
};
bool ParseHttpUrl(const std::string& url, THttpUrl& out);
// The header line with the secret values replaced by "***".
std::string RedactHeaderLine(const std::string& line);
