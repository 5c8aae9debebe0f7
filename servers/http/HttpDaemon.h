#pragma once

// A thin layer over libmicrohttpd: the library parses HTTP, serves each
// connection on a thread of its own and enforces the connection limits,
// the idle time-out and the memory cap of a connection; this class makes the
// listening socket, turns a request into THttpServerRequest, calls one handler and
// sends its THttpReply. The handler runs on the connection threads, several
// at a time.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

struct MHD_Daemon;
struct MHD_Connection;

struct THttpLimits {
    unsigned MaxConnections = 64;
    unsigned PerAddress = 8;
    // A connection idle this long is closed, and a request must have arrived
    // whole this long after the connection opened or the previous reply was
    // sent: a client that drips bytes holds its thread no longer than that.
    std::chrono::seconds TimeOut{15};
    size_t MemoryPerConnection = 32 * 1024;
    size_t MaxHeaderBytes = 8 * 1024;  // all header lines together: 431 above
    size_t MaxTargetBytes = 4 * 1024;  // the request target as sent: 414 above
    size_t MaxBodyBytes = 4 * 1024;    // 413 above
};

using THttpFields = QList<QPair<QByteArray, QByteArray>>;

struct THttpServerRequest {
    QByteArray Method;
    QByteArray Path;       // decoded by the library, without the query
    QByteArray RawTarget;  // as sent
    QByteArray RawQuery;   // the part of RawTarget after "?", undecoded
    QString RemoteAddress;
    THttpFields Headers;
    THttpFields Query;  // decoded
    QByteArray Body;    // form-encoded (POST only)
    bool HasCredentials = false;
    QByteArray User, Password;

    // Header names match in any case; the first of several wins.
    QByteArray Header(const char* name, bool* found = nullptr) const;
    QByteArray QueryValue(const char* name, bool* found = nullptr) const;
};

struct THttpReply {
    THttpReply() = default;
    ~THttpReply();
    THttpReply(const THttpReply&) = delete;
    THttpReply& operator=(const THttpReply&) = delete;

    int Status = 200;
    QByteArray ContentType;
    QByteArray Body;
    THttpFields Headers;
    // Non-empty: the reply is a 401 with a Basic challenge for this realm.
    QByteArray ChallengeRealm;
    // A file sent as the body in place of Body; the reply owns the descriptor.
    void SetFile(int fd, quint64 size);
    int TakeFile(quint64& size);

private:
    int FFileFd = -1;
    quint64 FFileSize = 0;
};

// Decodes an application/x-www-form-urlencoded body ("+" is a blank).
THttpFields ParseFormBody(const QByteArray& body);
// The value of a field; the first of several wins.
QByteArray FieldValue(const THttpFields& fields, const char* name, bool* found = nullptr);

class THttpDaemon {
public:
    using THandler = std::function<void(const THttpServerRequest&, THttpReply&)>;
    using TLog = std::function<void(const QString&)>;

    THttpDaemon(THandler handler, TLog log);
    ~THttpDaemon();
    THttpDaemon(const THttpDaemon&) = delete;
    THttpDaemon& operator=(const THttpDaemon&) = delete;

    // Binds a listening socket on the IP address and port (0: any free
    // port) and starts serving. False with the reason in error.
    bool Start(const QString& address, quint16 port, const THttpLimits& limits, QString& error);
    // Stops accepting, ends every connection and joins its thread.
    void Stop();
    bool Running() const { return FDaemon != nullptr; }
    // Headers every reply carries, the library's early refusals too; set
    // before Start.
    void SetCommonHeaders(const THttpFields& headers) { FCommonHeaders = headers; }
    quint16 Port() const { return FPort; }
    // Requests whose state is held: being read, handled or answered. None
    // once their connections have ended.
    size_t OpenRequests() const { return FRequests.load(); }

private:
    struct TRequestState;
    // One per connection, from the library's start notice to its close
    // notice, which come for every connection.
    struct TWatched {
        int Fd = -1;  // our own descriptor of the connection's socket; -1: not watched
        std::chrono::steady_clock::time_point Deadline;
        bool Armed = false;
        // The target of the request being read, as sent. Kept here, not in
        // the request's state: the library may refuse a request after it
        // reported the target (a query beyond the connection's memory) and
        // then tell neither the handler nor the completion of it.
        QByteArray RawTarget;
    };

    struct TCallbacks;
    friend struct TCallbacks;

    bool Handle(MHD_Connection* connection, TRequestState& state);
    bool Answer(MHD_Connection* connection, THttpReply& reply);
    bool AnswerStatus(MHD_Connection* connection, int status, const char* text);

    void Arm(MHD_Connection* connection, bool armed);
    QByteArray TakeRawTarget(MHD_Connection* connection);
    void Watch();

    THandler FHandler;
    TLog FLog;
    THttpLimits FLimits;
    THttpFields FCommonHeaders;
    MHD_Daemon* FDaemon = nullptr;
    quint16 FPort = 0;

    std::mutex FWatchLock;
    std::condition_variable FWatchCond;
    std::unordered_map<MHD_Connection*, TWatched> FWatched;
    bool FWatchStop = false;
    std::thread FWatcher;
    std::atomic<size_t> FRequests{0};
};
