/*
 * Runs an HTTP listener on libmicrohttpd and turns its C callbacks into one handler call per
 * accepted request. The library's connection threads enter through TCallbacks: the raw target is
 * noted first, then Access checks limits, gathers a form body and passes the request to Handle,
 * which runs the handler and queues the reply through Answer. A separate watcher thread cuts off
 * connections whose request has not arrived by a fixed deadline. Connection threads and watcher
 * share the FWatched table, guarded by FWatchLock. Start must succeed before requests flow, and
 * Stop ends the library before the watcher.
 */
#include "HttpDaemon.h"

#include <microhttpd.h>

#include <QByteArrayView>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool SameName(const QByteArray& a, const char* b)
{
    return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0;
}

// Gives the peer's address as text, or an empty string when the library has none or the family is
// neither IPv4 nor IPv6.
QString ClientAddress(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return QString();
    const sockaddr* sa = info->client_addr;
    char host[NI_MAXHOST] = {};
    if (sa->sa_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
            in_addr a4;
            std::memcpy(&a4, a6->sin6_addr.s6_addr + 12, sizeof a4);
            inet_ntop(AF_INET, &a4, host, sizeof host);
            return QString::fromLatin1(host);
        }
        inet_ntop(AF_INET6, &a6->sin6_addr, host, sizeof host);
    } else if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, host, sizeof host);
    }
    return QString::fromLatin1(host);
}

// Library iterator that appends one field to the list behind cls. The value pointer is null for a
// query argument without "=", as in "?a", which is stored as an empty value. Returning MHD_YES
// keeps the iteration going.
MHD_Result CollectField(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                        size_t valueSize)
{
    auto* fields = static_cast<THttpFields*>(cls);
    fields->append(qMakePair(QByteArray(key, qsizetype(keySize)),
                             value ? QByteArray(value, qsizetype(valueSize)) : QByteArray()));
    return MHD_YES;
}

THttpFields Values(MHD_Connection* connection, MHD_ValueKind kind)
{
    THttpFields fields;
    MHD_get_connection_values_n(connection, kind, &CollectField, &fields);
    return fields;
}

// Cuts parameters off and lowers the case so types can be compared directly: "Text/HTML;
// charset=utf-8" becomes "text/html".
QByteArray MediaType(const QByteArray& contentType)
{
    const qsizetype semi = contentType.indexOf(';');
    return (semi < 0 ? contentType : contentType.left(semi)).trimmed().toLower();
}

}  // namespace

// Returns the first field whose name matches exactly, case included; later duplicates are ignored.
// Since a missing field and an empty one both return an empty value, a caller that must tell them
// apart passes found.
QByteArray FieldValue(const THttpFields& fields, const char* name, bool* found)
{
    for (const auto& f : fields)
        if (f.first == name) {
            if (found) *found = true;
            return f.second;
        }
    if (found) *found = false;
    return QByteArray();
}

// Unlike FieldValue, this ignores case, as HTTP header names require; the first of several equal
// headers wins.
QByteArray THttpServerRequest::Header(const char* name, bool* found) const
{
    for (const auto& h : Headers)
        if (SameName(h.first, name)) {
            if (found) *found = true;
            return h.second;
        }
    if (found) *found = false;
    return QByteArray();
}

QByteArray THttpServerRequest::QueryValue(const char* name, bool* found) const
{
    return FieldValue(Query, name, found);
}

// Splits on "&" and "=" before decoding, so an escaped %26 or %3D stays inside its name or value.
// Order and duplicates are kept, and a pair without "=" gets an empty value.
THttpFields ParseFormBody(const QByteArray& body)
{
    THttpFields fields;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty()) continue;
        // Only the first "=" separates: "x=a=b" gives name "x" and value "a=b".
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Plus signs must become spaces before percent-decoding; the other way round a decoded %2B
        // would be lost. "1%2B2+3" becomes "1%2B2 3" and then "1+2 3".
        key.replace('+', ' ');
        value.replace('+', ' ');
        fields.append(qMakePair(QByteArray::fromPercentEncoding(key), QByteArray::fromPercentEncoding(value)));
    }
    return fields;
}

// The reply owns its descriptor until TakeFile, so a reply dropped on an error path still closes
// its file.
THttpReply::~THttpReply()
{
    if (FFileFd >= 0) ::close(FFileFd);
}

// Takes ownership of fd and closes a file set earlier, so replacing the file does not leak the
// first one.
void THttpReply::SetFile(int fd, quint64 size)
{
    if (FFileFd >= 0) ::close(FFileFd);
    FFileFd = fd;
    FFileSize = size;
}

// Hands the descriptor to the caller, who must close it or pass it on; clearing the field keeps
// the destructor from closing it too. Returns -1 when no file was set.
int THttpReply::TakeFile(quint64& size)
{
    const int fd = FFileFd;
    size = FFileSize;
    FFileFd = -1;
    return fd;
}

// What is remembered between the library's several Access calls for one request. It is created by
// the first call, hangs on the library's per-request pointer and is deleted in Completed.
struct THttpDaemon::TRequestState {
    QByteArray RawTarget;
    QByteArray Method, Path;
    bool Started = false;
    bool TooLarge = false;
    QByteArray Body;
};

struct THttpDaemon::TCallbacks {
    // The library calls this repeatedly for one request: once when the headers are in, then for a
    // POST once per piece of body, and a last time with an upload size of zero. The first call can
    // refuse the request early, the last one answers it.
    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* uploadData, size_t* uploadDataSize, void** conCls)
    {
        auto* self = static_cast<THttpDaemon*>(cls);
        auto* state = static_cast<TRequestState*>(*conCls);
        if (!state) {
            state = new TRequestState;
            // Counts request states in existence; Completed takes it down again when it deletes
            // the state.
            ++self->FRequests;
            state->RawTarget = self->TakeRawTarget(connection);
            // Falls back to the decoded path when no raw target was noted for this connection, in
            // which case the query is missing from RawTarget.
            if (state->RawTarget.isEmpty()) state->RawTarget = url;
            *conCls = state;
        }
        const THttpLimits& limits = self->FLimits;
        if (!state->Started) {
            state->Started = true;
            state->Method = method;
            state->Path = url;
            // The limit applies to the target as sent, query and escapes included, so "%20" counts
            // as three bytes.
            if (size_t(state->RawTarget.size()) > limits.MaxTargetBytes)
                return Result(self->AnswerStatus(connection, MHD_HTTP_URI_TOO_LONG, "URI Too Long"));
            // Each field counts its name, its value and four bytes more, so a header "Host" with
            // value "a" adds 4 + 1 + 4 = 9. Many tiny fields therefore still reach the limit.
            size_t headerBytes = 0;
            for (const auto& h : Values(connection, MHD_HEADER_KIND))
                headerBytes += size_t(h.first.size() + h.second.size()) + 4;
            if (headerBytes > limits.MaxHeaderBytes)
                return Result(self->AnswerStatus(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                                                 "Request Header Fields Too Large"));
            const QByteArray verb(method);
            if (verb == "POST") {
                // Only URL-encoded forms are accepted, since that is the format ParseFormBody
                // reads; a POST without a type is refused as well.
                const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Type");
                if (!type || MediaType(type) != "application/x-www-form-urlencoded")
                    return Result(self->AnswerStatus(connection, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE,
                                                     "Unsupported Media Type"));
                const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
                bool ok = false;
                // Refuses an oversized body before it is read. An unparsable length yields 0,
                // which would pass the comparison, hence the test of ok. A request without
                // Content-Length goes on and is measured piece by piece below.
                if (length && (QByteArray(length).toULongLong(&ok) > limits.MaxBodyBytes || !ok))
                    return Result(self->AnswerStatus(connection, MHD_HTTP_CONTENT_TOO_LARGE, "Content Too Large"));
                return MHD_YES;  // the body follows
            }
            // HEAD takes the same path as GET; the library leaves the body out of the reply
            // itself.
            if (verb != "GET" && verb != "HEAD") {
                THttpReply reply;
                reply.Status = MHD_HTTP_METHOD_NOT_ALLOWED;
                reply.ContentType = "text/plain; charset=utf-8";
                reply.Body = "Method Not Allowed\n";
                reply.Headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD, POST")));
                return Result(self->Answer(connection, reply));
            }
            return Result(self->Handle(connection, *state));
        }
        if (*uploadDataSize > 0) {
            if (!state->TooLarge) {
                // Tested before appending, so Body never exceeds the limit: with a limit of 100,
                // 90 bytes held and 20 arriving, 110 is too many and what was gathered is dropped.
                if (size_t(state->Body.size()) + *uploadDataSize > limits.MaxBodyBytes) {
                    state->TooLarge = true;
                    state->Body.clear();
                } else {
                    state->Body.append(uploadData, qsizetype(*uploadDataSize));
                }
            }
            *uploadDataSize = 0;
            // The size was set to zero to tell the library that the whole piece is consumed,
            // discarded pieces included; otherwise it would offer the same bytes again.
            return MHD_YES;
        }
        // The refusal waits for the end of the upload, because the library does not take a reply
        // while body data is still being delivered.
        if (state->TooLarge)
            return Result(self->AnswerStatus(connection, MHD_HTTP_CONTENT_TOO_LARGE, "Content Too Large"));
        return Result(self->Handle(connection, *state));
    }

    // Runs when the request line is read, before the first Access call. It keeps the undecoded
    // target, because the url given to Access is already unescaped and has lost its query. With no
    // request state yet, the text waits in the connection's FWatched entry.
    static void* UriLog(void* cls, const char* uri, MHD_Connection* connection)
    {
        auto* self = static_cast<THttpDaemon*>(cls);
        std::lock_guard lock(self->FWatchLock);
        auto it = self->FWatched.find(connection);
        if (it != self->FWatched.end()) it->second.RawTarget = uri;
        return nullptr;  // the request's state is made by its first call of Access
    }

    // Ends one request, whether answered or broken off. The connection may stay open for another,
    // so the arrival deadline is set anew from this moment.
    static void Completed(void* cls, MHD_Connection* connection, void** conCls, MHD_RequestTerminationCode)
    {
        auto* self = static_cast<THttpDaemon*>(cls);
        if (auto* state = static_cast<TRequestState*>(*conCls)) {
            delete state;
            --self->FRequests;
        }
        *conCls = nullptr;
        self->Arm(connection, true);
    }

    // Creates the FWatched entry when a connection starts and removes it when it closes. Both
    // happen under FWatchLock, so the watcher cannot use a descriptor that is being closed here.
    static void ConnectionNotify(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
    {
        auto* self = static_cast<THttpDaemon*>(cls);
        std::lock_guard lock(self->FWatchLock);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            // A descriptor of our own: the library may close and reuse its
            // number while the watcher still holds this one.
            const int fd = info ? ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
            TWatched& w = self->FWatched[connection];
            w.Fd = fd;
            // If the duplicate could not be made, the entry stays unarmed but is still needed to
            // carry the raw target.
            w.Armed = fd >= 0;
            // The deadline is absolute: arriving bytes do not extend it, whereas the library's own
            // time-out restarts with activity. A request that trickles in is thus cut off too.
            w.Deadline = std::chrono::steady_clock::now() + self->FLimits.TimeOut;
            self->FWatchCond.notify_all();
        } else {
            auto it = self->FWatched.find(connection);
            if (it == self->FWatched.end()) return;
            if (it->second.Fd >= 0) ::close(it->second.Fd);
            self->FWatched.erase(it);
        }
    }

    // Formats a library message into a fixed buffer; vsnprintf cuts longer text at 511 bytes and
    // still terminates it.
    static void LibraryLog(void* cls, const char* format, va_list ap)
    {
        auto* self = static_cast<THttpDaemon*>(cls);
        char text[512];
        std::vsnprintf(text, sizeof text, format, ap);
        if (self->FLog) self->FLog(QString::fromUtf8(text).trimmed());
    }

    // MHD_NO makes the library drop the connection, which is what happens when no reply could be
    // queued.
    static MHD_Result Result(bool ok) { return ok ? MHD_YES : MHD_NO; }
};

THttpDaemon::THttpDaemon(THandler handler, TLog log) : FHandler(std::move(handler)), FLog(std::move(log)) {}

THttpDaemon::~THttpDaemon()
{
    Stop();
}

// Builds the request, runs the handler on the connection's thread and queues its reply.
// Connections have their own threads, so the handler can run several times at once and must guard
// what it shares.
bool THttpDaemon::Handle(MHD_Connection* connection, TRequestState& state)
{
    // The request is in: from here on only the idle time-out applies.
    Arm(connection, false);
    THttpServerRequest request;
    THttpReply reply;
    try {
        request.Method = state.Method;
        request.Path = state.Path;
        request.RawTarget = state.RawTarget;
        // The query is taken still encoded and starts after the first "?": "/a?b=1?c" gives
        // "b=1?c". The decoded arguments are in Query.
        const qsizetype q = state.RawTarget.indexOf('?');
        request.RawQuery = q < 0 ? QByteArray() : state.RawTarget.mid(q + 1);
        request.Headers = Values(connection, MHD_HEADER_KIND);
        request.Query = Values(connection, MHD_GET_ARGUMENT_KIND);
        request.RemoteAddress = ClientAddress(connection);
        request.Body = state.Body;
        // HasCredentials records that an Authorization header was sent, even if it is not valid
        // Basic data; User and Password then stay as they were initialised.
        if (!request.Header("Authorization").isEmpty()) {
            request.HasCredentials = true;
            char* password = nullptr;
            if (char* user = MHD_basic_auth_get_username_password(connection, &password)) {
                request.User = user;
                MHD_free(user);
            }
            if (password) {
                request.Password = password;
                MHD_free(password);
            }
        }
        // Exceptions must end here, because the caller is a C library they cannot unwind through.
        // A half-filled reply is discarded, its file closed by its destructor, and a plain 500
        // goes out instead.
        FHandler(request, reply);
    } catch (const std::exception& e) {
        if (FLog) FLog(QStringLiteral("request failed: ") + QString::fromUtf8(e.what()));
        return AnswerStatus(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error");
    } catch (...) {
        if (FLog) FLog(QStringLiteral("request failed"));
        return AnswerStatus(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error");
    }
    return Answer(connection, reply);
}

// Turns a reply into a library response and queues it. A file, if set, takes precedence over Body.
bool THttpDaemon::Answer(MHD_Connection* connection, THttpReply& reply)
{
    quint64 fileSize = 0;
    const int fd = reply.TakeFile(fileSize);
    // On success the response owns the descriptor and closes it when destroyed. A memory body is
    // copied, since the reply is gone before the library has finished sending.
    MHD_Response* response =
        fd >= 0 ? MHD_create_response_from_fd64(fileSize, fd)
                : MHD_create_response_from_buffer(size_t(reply.Body.size()),
                                                  const_cast<char*>(reply.Body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response) {
        // Without a response nobody else owns the descriptor that TakeFile released, so it is
        // closed here.
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (!reply.ContentType.isEmpty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.ContentType.constData());
    for (const auto& h : FCommonHeaders) MHD_add_response_header(response, h.first.constData(), h.second.constData());
    for (const auto& h : reply.Headers) MHD_add_response_header(response, h.first.constData(), h.second.constData());
    // With a challenge realm the library sends 401 and the WWW-Authenticate header itself, and
    // reply.Status is not used.
    const MHD_Result r = reply.ChallengeRealm.isEmpty()
                             ? MHD_queue_response(connection, unsigned(reply.Status), response)
                             : MHD_queue_basic_auth_fail_response(connection, reply.ChallengeRealm.constData(), response);
    // Gives up only this function's reference; a queued response lives on until it has been sent.
    MHD_destroy_response(response);
    return r == MHD_YES;
}

bool THttpDaemon::AnswerStatus(MHD_Connection* connection, int status, const char* text)
{
    THttpReply reply;
    reply.Status = status;
    reply.ContentType = "text/plain; charset=utf-8";
    reply.Body = QByteArray(text) + '\n';
    return Answer(connection, reply);
}

// Binds the socket itself, so that address and port errors can be reported precisely, then starts
// the watcher and the library. On failure it returns false with the reason in error, and can be
// called again.
bool THttpDaemon::Start(const QString& address, quint16 port, const THttpLimits& limits, QString& error)
{
    if (FDaemon) {
        error = QStringLiteral("already running");
        return false;
    }
    addrinfo hints{};
    // AI_NUMERICHOST allows literal addresses only, so a host name fails at once instead of
    // causing a DNS lookup.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = address.trimmed().toLatin1();
    if (const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &found); rc != 0 || !found) {
        error = QStringLiteral("not an IP address: \"%1\"").arg(address);
        return false;
    }
    sockaddr_storage bound{};
    const socklen_t boundLength = found->ai_addrlen;
    std::memcpy(&bound, found->ai_addr, found->ai_addrlen);
    const int family = found->ai_family;
    ::freeaddrinfo(found);
    if (family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(&bound)->sin_port = htons(port);

    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // SO_REUSEADDR lets a restart bind while old connections linger in
    // TIME_WAIT; SO_REUSEPORT is never set: two hosts must not share a port.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // An IPv6 socket serves IPv6 only, so "::" does not also take the IPv4 port, whatever the
    // system default is.
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), boundLength) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // The message is built before the socket is closed, because close may overwrite errno.
        error = QStringLiteral("%1 port %2: %3").arg(address).arg(port).arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    sockaddr_storage actual{};
    socklen_t actualLength = sizeof actual;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &actualLength);
    // Reads the port back from the socket: when 0 was asked for, the system chose one and this is
    // where it becomes known.
    FPort = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&actual)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&actual)->sin_port);

    FLimits = limits;
    {
        std::lock_guard lock(FWatchLock);
        // A former Stop left this set; without the reset a new watcher would end immediately.
        FWatchStop = false;
    }
    // The watcher and FLimits must be ready before the library starts, since connections can
    // arrive before MHD_start_daemon returns.
    FWatcher = std::thread([this] { Watch(); });

    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                     MHD_USE_ERROR_LOG;
    if (family == AF_INET6) flags |= MHD_USE_IPv6;
    FDaemon = MHD_start_daemon(
        flags, FPort, nullptr, nullptr, reinterpret_cast<MHD_AccessHandlerCallback>(&TCallbacks::Access), this,
        MHD_OPTION_EXTERNAL_LOGGER, &TCallbacks::LibraryLog, this,
        MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_CONNECTION_LIMIT, limits.MaxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.PerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(limits.TimeOut.count()),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.MemoryPerConnection,
        MHD_OPTION_URI_LOG_CALLBACK, &TCallbacks::UriLog, this,
        MHD_OPTION_NOTIFY_COMPLETED, &TCallbacks::Completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &TCallbacks::ConnectionNotify, this,
        MHD_OPTION_END);
    if (!FDaemon) {
        error = QStringLiteral("the HTTP library did not start on %1 port %2").arg(address).arg(FPort);
        ::close(fd);
        {
            std::lock_guard lock(FWatchLock);
            FWatchStop = true;
        }
        // The watcher is already running at this point and must be joined, as destroying or
        // reassigning a joinable std::thread terminates the program.
        FWatchCond.notify_all();
        FWatcher.join();
        FPort = 0;
        return false;
    }
    return true;
}

// Can be called repeatedly, or without a successful Start; the destructor relies on that.
void THttpDaemon::Stop()
{
    if (FDaemon) {
        // FWatchLock must not be held here: the connection threads being joined take it in
        // Completed and ConnectionNotify, and would wait for ever.
        MHD_stop_daemon(FDaemon);  // closes the listening socket, joins every connection thread
        FDaemon = nullptr;
    }
    if (FWatcher.joinable()) {
        {
            std::lock_guard lock(FWatchLock);
            FWatchStop = true;
        }
        FWatchCond.notify_all();
        FWatcher.join();
    }
    std::lock_guard lock(FWatchLock);
    for (auto& e : FWatched)
        if (e.second.Fd >= 0) ::close(e.second.Fd);
    FWatched.clear();
    FPort = 0;
}

// Switches the arrival deadline on, counted from now, or off. It does nothing for a connection
// without an entry or descriptor. Switching off needs no wake-up, as the watcher skips unarmed
// entries when it next looks.
void THttpDaemon::Arm(MHD_Connection* connection, bool armed)
{
    std::lock_guard lock(FWatchLock);
    auto it = FWatched.find(connection);
    if (it == FWatched.end() || it->second.Fd < 0) return;
    it->second.Armed = armed;
    if (armed) {
        it->second.Deadline = std::chrono::steady_clock::now() + FLimits.TimeOut;
        FWatchCond.notify_all();
    }
}

// Moves the target out, so a later request on the same connection cannot pick up the previous
// one's text.
QByteArray THttpDaemon::TakeRawTarget(MHD_Connection* connection)
{
    std::lock_guard lock(FWatchLock);
    auto it = FWatched.find(connection);
    return it == FWatched.end() ? QByteArray() : std::exchange(it->second.RawTarget, QByteArray());
}

// Watcher thread: it ends overdue connections, then sleeps until the nearest deadline or for one
// second at most. The lock is held except during the wait, so the table does not change during a
// pass.
void THttpDaemon::Watch()
{
    std::unique_lock lock(FWatchLock);
    while (!FWatchStop) {
        const auto now = std::chrono::steady_clock::now();
        auto next = now + std::chrono::seconds(1);
        for (auto& e : FWatched) {
            TWatched& w = e.second;
            if (!w.Armed) continue;
            if (w.Deadline <= now) {
                // The request did not arrive in time: end the connection; the
                // library sees its end and closes it on its own thread.
                ::shutdown(w.Fd, SHUT_RDWR);
                // Disarmed so that later passes do not shut it down again while its thread is
                // still closing; the entry itself is removed by ConnectionNotify.
                w.Armed = false;
            } else if (w.Deadline < next) {
                // Shortens the sleep: with a deadline 0.4 s away the watcher wakes then and not
                // after the full second.
                next = w.Deadline;
            }
        }
        FWatchCond.wait_until(lock, next);
    }
}
