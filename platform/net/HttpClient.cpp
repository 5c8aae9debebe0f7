/*
 * Runs HTTP requests over one reused libcurl easy handle and turns each outcome into a response or
 * an EHttpError. Perform drives the redirect loop and judges each new target; PerformOnce does a
 * single exchange: it sets the handle up from the options, blocks in curl_easy_perform and then
 * checks what came back. While libcurl runs, the callbacks share a TTransfer on PerformOnce's
 * stack: they collect headers and body, feed the upload, and raise a flag before they abort.
 * PerformOnce reads those flags afterwards, since libcurl's own result code does not tell which
 * callback stopped the transfer or why.
 */
#include "HttpClient.h"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <mutex>

#include <unistd.h>

namespace {

std::string Lower(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s)
{
    // b and e close in from both ends and stop when they meet, so a string of blanks gives an
    // empty result.
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// The file the system's roots are in: SSL_CERT_FILE when set (as OpenSSL
// itself reads it), else OpenSSL's default.
std::string CaFile()
{
    if (const char* env = std::getenv(X509_get_default_cert_file_env())) return env;
    return X509_get_default_cert_file();
}

// The directory counterpart of CaFile: the environment variable that OpenSSL names wins over its
// built-in default.
std::string CaDir()
{
    if (const char* env = std::getenv(X509_get_default_cert_dir_env())) return env;
    return X509_get_default_cert_dir();
}

}  // namespace

void HttpGlobalInit()
{
    // call_once lets sessions be constructed on several threads: one runs the set-up and the
    // others wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// On false, bits is left as it was, so the caller must test the result before using it.
bool HttpTlsRange(int sslVersions, long& bits)
{
    switch (sslVersions) {
        // 0 named SSL 2, SSL 3 and TLS 1.0, 7 TLS 1.0 to 1.2: both are "the
        // library's choice" now, which never goes below TLS 1.2.
        case 0:
        case 7:
            // The value combines two fields, the lowest version and the highest one; MAX_DEFAULT
            // leaves the upper end to libcurl.
            bits = CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_DEFAULT;
            return true;
        case 6:
            // Lowest and highest are both TLS 1.2, so TLS 1.3 is not offered with this setting.
            bits = CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2;
            return true;
        default:  // SSL 2, SSL 3, TLS 1.0 and 1.1 only: refused
            return false;
    }
}

std::string RedactHeaderLine(const std::string& line)
{
    // A line without a colon, such as a request or status line, has no header name to test and
    // passes unchanged.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return line;
    // Trimmed and lower-cased for the comparison only; the output keeps the original spelling, so
    // "Cookie: a=b" becomes "Cookie: ***".
    const std::string name = Lower(Trim(line.substr(0, colon)));
    if (name == "authorization" || name == "proxy-authorization" || name == "cookie" || name == "set-cookie")
        return line.substr(0, colon + 1) + " ***";
    return line;
}

// Lets libcurl's own URL parser take the text apart, so the host and port compared in Perform are
// split by the same rules the transfer uses. out is filled before the scheme is tested and may
// therefore hold values even when the result is false.
bool ParseHttpUrl(const std::string& url, THttpUrl& out)
{
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    // Each part is a separate allocation by libcurl. They start as null so that the frees below
    // work however far the chain of look-ups got.
    char *scheme = nullptr, *host = nullptr, *path = nullptr, *port = nullptr;
    if (ok) ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme;
    if (ok) ok = curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host;
    if (ok) ok = curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port;
    if (ok) ok = curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path;
    if (ok) {
        out.Scheme = Lower(scheme);
        out.Host = Lower(host);
        out.Port = std::atoi(port);
        out.Path = path;
        ok = out.Scheme == "http" || out.Scheme == "https";
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_free(path);
    curl_url_cleanup(u);
    return ok;
}

std::string THttpResponse::Header(const std::string& lowerName) const
{
    // Searched from the end, so the last of several headers with the same name wins. The stored
    // names are lower-case and the comparison is exact, so the argument must be lower-case too. An
    // absent header and one with an empty value both give an empty string.
    for (auto it = Headers.rbegin(); it != Headers.rend(); ++it)
        if (it->first == lowerName) return it->second;
    return std::string();
}

// Keeps the libcurl handle type out of the header, so users of the class need not include curl.h.
struct THttpSession::TImpl {
    CURL* Easy = nullptr;
};

THttpSession::THttpSession() : FImpl(std::make_unique<TImpl>())
{
    // The process-wide set-up has to precede the first curl_easy_init, which PerformOnce calls
    // later.
    HttpGlobalInit();
}

THttpSession::~THttpSession()
{
    Close();
}

void THttpSession::Close()
{
    if (FImpl->Easy) curl_easy_cleanup(FImpl->Easy);
    // Null marks the handle as gone: a second Close does nothing and the next PerformOnce creates
    // a new one.
    FImpl->Easy = nullptr;
}

namespace {

// libcurl calls this with a new SSL_CTX before the TLS handshake, which is the moment to attach
// the alert watcher. sink is the address of the session's OnTlsAlert member, not a copy of it. Any
// result but CURLE_OK would fail the connection.
CURLcode WatchAlerts(CURL*, void* ctx, void* sink)
{
    net::WatchTlsAlerts(static_cast<SSL_CTX*>(ctx), static_cast<const net::TTlsAlertSink*>(sink));
    return CURLE_OK;
}

// State of one PerformOnce call, handed to the callbacks as their user pointer. The flags record
// why a callback aborted the transfer.
struct TTransfer {
    THttpSession* Session = nullptr;
    const THttpRequest* Request = nullptr;
    CURL* Easy = nullptr;
    THttpResponse* Response = nullptr;
    // Body of a response that is not 2xx (a 401 of an auth round, an error
    // page): kept apart, bounded, never written to the sink.
    std::string Other;
    bool InHeaders = false;
    bool TooLarge = false;
    bool SinkFailed = false;
    int SinkErrno = 0;
    bool BodyShort = false;
    bool Stopped = false;
    // Upload from a file.
    int64_t StartOffset = 0;
    // Both the count of file bytes handed over and the read position relative to StartOffset;
    // OnSeek moves it back when libcurl resends the body.
    int64_t Sent = 0;
    std::string TextBody;
    size_t TextAt = 0;

    // Asks the handle for the status of the latest response, which is already known while its body
    // is still arriving.
    long CurrentCode() const
    {
        long code = 0;
        curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

// libcurl delivers one complete header line per call, the status line included, and data is not
// null-terminated. Returning anything but the full size would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    const std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after 100-continue, an auth round or a redirect).
        t->Response->Headers.clear();
        // The byte count restarts with each response, so the length check in PerformOnce compares
        // only the final body with the final Content-Length.
        t->Response->Received = 0;
        t->Response->Body.clear();
        t->Other.clear();
    } else {
        // The blank line that ends a header block has no colon and is skipped here.
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            t->Response->Headers.emplace_back(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
    }
    return size * n;
}

// Routes body bytes by status and by the request's choice of sink, callback or memory. Returning
// less than len makes libcurl fail with a write error, so each such exit sets a flag first.
size_t OnWrite(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    const size_t len = size * n;
    const long code = t->CurrentCode();
    const THttpRequest& r = *t->Request;
    if (code < 200 || code > 299) {
        // Kept for the caller to read, within the body bound it asked for too.
        const size_t cap = size_t(std::clamp<int64_t>(r.MaxBody, 0, 64 * 1024));
        // With a cap of 65536, 60000 bytes held and 10000 arriving, 5536 are kept. The full length
        // is still reported as taken, so the rest of an error page is drained instead of failing
        // the request.
        if (t->Other.size() < cap) t->Other.append(data, std::min(len, cap - t->Other.size()));
        return len;
    }
    if (r.SinkFd >= 0) {
        size_t done = 0;
        // write may take only part of the block, so the loop goes on from where it stopped; an
        // interrupted call is repeated.
        while (done < len) {
            const ssize_t w = ::write(r.SinkFd, data + done, len - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                t->SinkFailed = true;
                t->SinkErrno = errno;
                return 0;
            }
            done += size_t(w);
        }
    } else if (r.OnBody) {
        if (!r.OnBody(data, len)) {
            t->Stopped = true;
            return 0;
        }
    } else {
        // Tested before the append, so the body does not grow past MaxBody; a body of exactly
        // MaxBody bytes passes.
        if (int64_t(t->Response->Body.size() + len) > r.MaxBody) {
            t->TooLarge = true;
            return 0;
        }
        t->Response->Body.append(data, len);
    }
    // Counts bytes as libcurl delivers them, that is after any content decoding, and only for 2xx
    // answers.
    t->Response->Received += int64_t(len);
    return len;
}

// Supplies the next piece of an upload. A return of 0 tells libcurl the body is complete, and
// CURL_READFUNC_ABORT ends the transfer with an error.
size_t OnRead(char* buffer, size_t size, size_t n, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    const size_t room = size * n;
    const THttpRequest& r = *t->Request;
    if (r.BodyFd < 0) {
        // TextAt does not exceed the text's size, here or in OnSeek, so the subtraction cannot
        // wrap; at the end take is 0, which ends the body.
        const size_t take = std::min(room, t->TextBody.size() - t->TextAt);
        std::memcpy(buffer, t->TextBody.data() + t->TextAt, take);
        t->TextAt += take;
        return take;
    }
    const int64_t left = r.BodySize - t->Sent;
    if (left <= 0) return 0;
    for (;;) {
        // pread leaves the descriptor's own offset alone, so a resend or a repeat after a redirect
        // finds the same start. With StartOffset 100, BodySize 50 and 30 bytes sent, it reads at
        // most 20 bytes at offset 130.
        const ssize_t got = ::pread(r.BodyFd, buffer, size_t(std::min<int64_t>(int64_t(room), left)),
                                    off_t(t->StartOffset + t->Sent));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The file ended (or failed) before the announced size.
            t->BodyShort = true;
            return CURL_READFUNC_ABORT;
        }
        // Called before Sent grows, so the offset passed is that of the first byte in buffer.
        if (r.OnBodyRead) r.OnBodyRead(t->Sent, buffer, size_t(got));
        t->Sent += got;
        return size_t(got);
    }
}

// libcurl calls this to rewind a body it must send again, for example after an authentication
// round. The offset counts from the start of the body, not of the file; for a file the next OnRead
// adds StartOffset.
int OnSeek(void* user, curl_off_t offset, int origin)
{
    auto* t = static_cast<TTransfer*>(user);
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    if (t->Request->BodyFd < 0)
        t->TextAt = size_t(std::min<curl_off_t>(offset, curl_off_t(t->TextBody.size())));
    else
        t->Sent = offset;
    return CURL_SEEKFUNC_OK;
}

// libcurl calls this regularly, also while no data moves, which is what lets a cancel interrupt a
// silent transfer. A non-zero result aborts it.
int CurlProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    auto* t = static_cast<TTransfer*>(user);
    THttpSession& s = *t->Session;
    if (s.OnProgress) {
        // A known upload size selects the upload figures; otherwise the download is reported.
        if (ulTotal > 0)
            s.OnProgress(ulNow, ulTotal);
        else
            s.OnProgress(dlNow, dlTotal);
    }
    // Tested after OnProgress, so a Cancel set inside that callback takes effect in the same call.
    if (s.Cancel.load() || (s.ShouldCancel && s.ShouldCancel())) {
        t->Stopped = true;
        return 1;
    }
    return 0;
}

// Passes on header lines only; body data, TLS data and libcurl's own messages are dropped by the
// type test.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* s = static_cast<THttpSession*>(user);
    if (!s->OnTrace || (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)) return 0;
    // A block can hold several header lines, as outgoing requests do. It is split because
    // RedactHeaderLine judges one line by its first colon; unsplit, an Authorization line further
    // down would go through in clear.
    const std::string block(data, size);
    size_t at = 0;
    while (at < block.size()) {
        size_t end = block.find('\n', at);
        // A last line without a newline runs to the end of the block; at then passes the size and
        // ends the loop.
        if (end == std::string::npos) end = block.size();
        const std::string line = Trim(block.substr(at, end - at));
        if (!line.empty()) s->OnTrace((type == CURLINFO_HEADER_OUT ? "> " : "< ") + RedactHeaderLine(line));
        at = end + 1;
    }
    return 0;
}

// ForceNtlm overrides the other choices, and with nothing chosen Basic is used. When several bits
// are set, libcurl first learns what the server offers and then picks among them.
unsigned long AuthMask(const THttpOptions& o)
{
    if (o.ForceNtlm) return CURLAUTH_NTLM;
    unsigned long mask = 0;
    if (o.Basic) mask |= CURLAUTH_BASIC;
    if (o.Digest) mask |= CURLAUTH_DIGEST;
    if (o.Ntlm) mask |= CURLAUTH_NTLM;
    return mask ? mask : CURLAUTH_BASIC;
}

unsigned long ProxyAuthMask(int auth)
{
    switch (auth) {
        case 1:
            return CURLAUTH_BASIC;
        case 2:
            return CURLAUTH_DIGEST;
        case 3:
            return CURLAUTH_NTLM;
        // Other values mean no proxy login; PerformOnce sets the proxy user and password for the
        // same range, 1 to 3.
        default:
            return CURLAUTH_NONE;
    }
}

}  // namespace

// Runs one exchange on the session's handle; authentication rounds happen inside it, redirects do
// not. A status outside 2xx is returned, not thrown. Perform passes url separately because it
// changes from hop to hop while the request may stay the same.
THttpResponse THttpSession::PerformOnce(const THttpRequest& r, const std::string& url, bool withCredentials)
{
    const THttpOptions& o = FOptions;
    long tls = 0;
    // Decided before the handle is touched, so a refused setting opens no connection.
    if (!HttpTlsRange(o.SslVersions, tls))
        throw EHttpError(EHttpError::Refused, "the security method set (" + std::to_string(o.SslVersions) +
                                                  ") allows only SSL or TLS before 1.2, which are refused; "
                                                  "choose TLS 1.2 or an automatic method");
    if (!FImpl->Easy) FImpl->Easy = curl_easy_init();
    CURL* c = FImpl->Easy;
    if (!c) throw EHttpError(EHttpError::Local, "cannot create an HTTP handle");
    // A reset keeps the live connections and the TLS session cache.
    curl_easy_reset(c);
    THttpResponse response;
    TTransfer t;
    t.Session = this;
    t.Request = &r;
    t.Easy = c;
    t.Response = &response;
    // Starts empty so that an untouched buffer can be told apart from a message; the error branch
    // then falls back to curl_easy_strerror.
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to Perform, which checks the target's scheme and host before anything is
    // sent there.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_USERAGENT, o.UserAgent.c_str());
    // At least one second: a setting of 500 becomes 1000, and 0 would otherwise select libcurl's
    // own default.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1000, o.SocketTimeoutMs)));
    // A stalled transfer ends after the socket time-out; a slow one that
    // moves goes on as long as it needs.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // In whole seconds: 60000 ms gives 60 s below 1 byte per second. A setting of 500 would divide
    // to 0, which switches the check off, so it is raised to 1.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max(1, o.SocketTimeoutMs / 1000)));
    if (o.MaxRecvBytesPerSec > 0) curl_easy_setopt(c, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t(o.MaxRecvBytesPerSec));
    if (o.MaxSendBytesPerSec > 0) curl_easy_setopt(c, CURLOPT_MAX_SEND_SPEED_LARGE, curl_off_t(o.MaxSendBytesPerSec));
    if (o.RecvBufferBytes > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, o.RecvBufferBytes);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, o.HttpVersion == 0 ? long(CURL_HTTP_VERSION_1_0) : long(CURL_HTTP_VERSION_1_1));
    if (o.Compression) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, o.IPv6 ? long(CURL_IPRESOLVE_V6) : long(CURL_IPRESOLVE_WHATEVER));
    curl_easy_setopt(c, CURLOPT_SSLVERSION, tls);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the requested host; the peer check above covers only
    // the chain to a root.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Named explicitly so that the roots come from the places OpenSSL uses, not from paths fixed
    // when libcurl was built.
    const std::string caFile = CaFile(), caDir = CaDir();
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, caDir.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, o.SessionResumption ? 1L : 0L);
    // The session outlives its connections (Close ends them), so the sink does too.
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, WatchAlerts);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &OnTlsAlert);
    // Perform clears withCredentials once a redirect has left the first host; the stored user and
    // password are then not given to the handle.
    if (withCredentials && (!o.User.empty() || !o.Password.empty())) {
        curl_easy_setopt(c, CURLOPT_USERNAME, o.User.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, o.Password.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, AuthMask(o));
    }
    std::string proxy;
    if (o.UseProxy) {
        proxy = "http://" + o.ProxyHost + ":" + std::to_string(o.ProxyPort);
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYAUTH, ProxyAuthMask(o.ProxyAuth));
        if (o.ProxyAuth >= 1 && o.ProxyAuth <= 3) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, o.ProxyUser.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, o.ProxyPassword.c_str());
        }
    } else {
        // No proxy from the environment either: the module's settings decide.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    }

    // libcurl keeps only a pointer to this list, so it must stay alive until the transfer has
    // ended.
    curl_slist* headers = nullptr;
    for (const std::string& h : r.Headers) headers = curl_slist_append(headers, h.c_str());
    // "Expect:" without a value removes the header, which libcurl would otherwise add by itself to
    // larger uploads.
    headers = curl_slist_append(headers, o.Expect100 ? "Expect: 100-continue" : "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    curl_mime* mime = nullptr;
    const bool fileBody = r.BodyFd >= 0;
    // BodyText takes precedence over Body. Bound by reference, so a large text is not copied here.
    const std::string& text = r.BodyText ? *r.BodyText : r.Body;
    if (fileBody) {
        // A seek by 0 only reads the current offset, which marks where the body begins in the
        // file.
        const off_t at = ::lseek(r.BodyFd, 0, SEEK_CUR);
        t.StartOffset = at < 0 ? 0 : at;
    }
    // The order of the branches sets the precedence: a form wins over any other body, then come
    // PUT, a file body and a text body. CURLOPT_CUSTOMREQUEST replaces only the method word and
    // leaves the way the body is sent unchanged.
    if (!r.Form.empty()) {
        mime = curl_mime_init(c);
        for (const THttpFormPart& p : r.Form) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, p.Name.c_str());
            if (p.Fd >= 0) {
                struct TPart {
                    int Fd;
                    int64_t At;
                };
                // On the heap because the mime part owns it: the last callback deletes it when the
                // part is freed. At starts at 0, so a form file is read from its beginning
                // whatever the descriptor's offset, unlike BodyFd.
                auto* state = new TPart{p.Fd, 0};
                curl_mime_data_cb(
                    part, curl_off_t(p.Size),
                    [](char* buffer, size_t size, size_t n, void* arg) -> size_t {
                        auto* s = static_cast<TPart*>(arg);
                        const ssize_t got = ::pread(s->Fd, buffer, size * n, off_t(s->At));
                        if (got < 0) return CURL_READFUNC_ABORT;
                        s->At += got;
                        return size_t(got);
                    },
                    [](void* arg, curl_off_t offset, int origin) -> int {
                        if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
                        static_cast<TPart*>(arg)->At = offset;
                        return CURL_SEEKFUNC_OK;
                    },
                    [](void* arg) { delete static_cast<TPart*>(arg); }, state);
                curl_mime_filename(part, p.FileName.c_str());
                if (!p.ContentType.empty()) curl_mime_type(part, p.ContentType.c_str());
            } else {
                // The explicit size lets the value contain zero bytes, and curl_mime_data copies
                // it.
                curl_mime_data(part, p.Value.c_str(), p.Value.size());
                if (!p.ContentType.empty()) curl_mime_type(part, p.ContentType.c_str());
            }
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
        if (r.Method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.Method.c_str());
    } else if (r.Method == "PUT") {
        // OnRead takes a text upload from the TTransfer, so the text is copied there.
        t.TextBody = text;
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, OnRead);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, OnSeek);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(fileBody ? r.BodySize : int64_t(text.size())));
    } else if (fileBody) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, OnRead);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, OnSeek);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.BodySize));
        if (r.Method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.Method.c_str());
    } else if (!text.empty() || r.Method == "POST") {
        // The size is given explicitly, so zero bytes in the text do not cut it short.
        // CURLOPT_POSTFIELDS does not copy, so the caller's text must stay unchanged until the
        // transfer ends.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(text.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.c_str());
        if (r.Method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.Method.c_str());
    } else if (r.Method == "HEAD") {
        // Tells libcurl that no body follows; otherwise it would wait for the bytes that
        // Content-Length announces.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (r.Method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.Method.c_str());
    }

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default, and without them Cancel and ShouldCancel would go unseen
    // during a transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, CurlProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (OnTrace) {
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnDebug);
        // OnDebug gets the session as its user pointer, not the TTransfer the other callbacks
        // receive.
        curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    }

    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    if (mime) curl_mime_free(mime);
    // The status and URL are read before the error branch because Close frees the handle that c
    // points to.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.Code);
    char* effective = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.EffectiveUrl = effective;
    const std::string length = response.Header("content-length");
    if (!length.empty()) response.ContentLength = std::strtoll(length.c_str(), nullptr, 10);
    // For a status outside 2xx the body was gathered in Other, so the caller gets at most 64 KiB
    // of it, or MaxBody if that is less.
    if (response.Code < 200 || response.Code > 299) response.Body = t.Other;

    if (rc != CURLE_OK) {
        // Whatever broke, the handle's connection is not reused.
        Close();
        // Must come before the cancel test below: the abort from OnRead also yields
        // CURLE_ABORTED_BY_CALLBACK and would be reported as a cancel.
        if (t.BodyShort)
            throw EHttpError(EHttpError::Short, "the file to send ended after " + std::to_string(t.Sent) + " of " +
                                                    std::to_string(r.BodySize) + " bytes");
        if (t.TooLarge)
            throw EHttpError(EHttpError::Refused, "the answer is larger than " + std::to_string(r.MaxBody) + " bytes");
        if (t.SinkFailed)
            throw EHttpError(EHttpError::Local, std::string("cannot write the received data: ") + strerror(t.SinkErrno));
        // Both tests are needed, since a refusal by OnBody surfaces as a write error, not as an
        // abort by callback.
        if (t.Stopped || rc == CURLE_ABORTED_BY_CALLBACK)
            throw EHttpError(EHttpError::Cancelled, "the transfer was cancelled");
        if (rc == CURLE_PARTIAL_FILE)
            throw EHttpError(EHttpError::Short, "the answer ended after " + std::to_string(response.Received) +
                                                    " of " + length + " bytes");
        std::string text = errorText[0] ? errorText : curl_easy_strerror(rc);
        throw EHttpError(EHttpError::Transport, Trim(text));
    }
    // A known length not met is a cut-short body even where the library
    // let it pass; a decoded body has another length than the wire's.
    if (r.Method != "HEAD" && response.Code >= 200 && response.Code <= 299 && response.ContentLength >= 0 &&
        response.Header("content-encoding").empty() && response.Received != response.ContentLength) {
        // With a Content-Length of 1000 and 900 bytes received, the request fails here and the
        // connection is dropped with it.
        Close();
        throw EHttpError(EHttpError::Short, "the answer ended after " + std::to_string(response.Received) + " of " +
                                                std::to_string(response.ContentLength) + " bytes");
    }
    // A server can answer before it has read the whole file, and libcurl may then finish without
    // an error. The upload counts as short whatever the status.
    if (fileBody && r.Method == "PUT" && t.Sent != r.BodySize) {
        Close();
        throw EHttpError(EHttpError::Short, "sent " + std::to_string(t.Sent) + " of " + std::to_string(r.BodySize) +
                                                " bytes");
    }
    return response;
}

// Repeats PerformOnce until an answer is not a redirect to follow. Checks on the new target run
// before the next exchange, so a refused one is never contacted.
THttpResponse THttpSession::Perform(const THttpRequest& r)
{
    if (Cancel.load() || (ShouldCancel && ShouldCancel()))
        throw EHttpError(EHttpError::Cancelled, "the transfer was cancelled");
    THttpUrl first;
    if (!ParseHttpUrl(r.Url, first)) throw EHttpError(EHttpError::Refused, "not an http or https URL: " + r.Url);
    std::string url = r.Url;
    // Once cleared it stays cleared, even if a later hop leads back to the first host.
    bool credentials = true;
    // With MaxRedirects at 0, a redirect is handed to the caller as an ordinary response.
    const bool mayFollow = r.MaxRedirects > 0;
    // A 303 answers a request that was taken: what follows is a GET of the
    // answer. Every other redirect repeats the request with its body.
    std::unique_ptr<THttpRequest> seeOther;
    // Points at the caller's request, or after a 303 at the GET that seeOther owns; seeOther is
    // declared outside the loop so that it outlives the hop that built it.
    const THttpRequest* current = &r;
    for (int hop = 0;; ++hop) {
        THttpResponse response = PerformOnce(*current, url, credentials);
        const long code = response.Code;
        const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        if (!redirect || !mayFollow) return response;
        const std::string location = response.Header("location");
        if (location.empty()) return response;
        // With MaxRedirects 2, the redirects at hop 0 and 1 are followed and one at hop 2 throws.
        if (hop >= r.MaxRedirects)
            throw EHttpError(EHttpError::Refused, "more than " + std::to_string(r.MaxRedirects) + " redirects");
        // The new URL, resolved against the one that answered.
        CURLU* u = curl_url();
        curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
        const bool resolved = curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK;
        char* next = nullptr;
        if (resolved) curl_url_get(u, CURLUPART_URL, &next, 0);
        const std::string target = next ? next : "";
        curl_free(next);
        curl_url_cleanup(u);
        THttpUrl from, to;
        ParseHttpUrl(url, from);
        if (target.empty() || !ParseHttpUrl(target, to))
            throw EHttpError(EHttpError::Refused, "redirect to an unusable URL refused: " + location);
        if (from.Scheme == "https" && to.Scheme == "http")
            throw EHttpError(EHttpError::Refused, "redirect from https to http refused: " + target);
        const bool sameHost = to.Host == first.Host && to.Port == first.Port;
        if (!sameHost) {
            if (!r.AllowOtherHosts) throw EHttpError(EHttpError::Refused, "redirect to another host refused: " + target);
            credentials = false;
        }
        if (OnTrace) OnTrace("Request redirected to " + target);
        // GET and HEAD carry on as they are; other methods become a GET without a body, and
        // Content-Type goes because it described that body.
        if (code == 303 && current->Method != "GET" && current->Method != "HEAD") {
            seeOther = std::make_unique<THttpRequest>();
            seeOther->Headers = r.Headers;
            std::erase_if(seeOther->Headers, [](const std::string& h) {
                return h.size() >= 13 && strncasecmp(h.c_str(), "Content-Type:", 13) == 0;
            });
            seeOther->SinkFd = r.SinkFd;
            seeOther->OnBody = r.OnBody;
            seeOther->MaxBody = r.MaxBody;
            seeOther->MaxRedirects = r.MaxRedirects;
            seeOther->AllowOtherHosts = r.AllowOtherHosts;
            current = seeOther.get();
        }
        // Empties and rewinds the file so the next answer starts at offset 0. Anything the file
        // held before the request is lost too, and a descriptor that cannot be truncated or
        // rewound, such as a pipe, fails the request.
        if (r.SinkFd >= 0) {
            if (::ftruncate(r.SinkFd, 0) != 0 || ::lseek(r.SinkFd, 0, SEEK_SET) != 0)
                throw EHttpError(EHttpError::Local, "cannot reset the file for the redirected answer");
        }
        // The next relative Location is resolved against this URL, and the https to http test
        // compares with it.
        url = target;
    }
}
