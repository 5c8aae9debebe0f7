/*
 * Runs the session of the Drive module: options, endpoints, access token and the retry logic for
 * API calls. Connecting sets the HTTP options and endpoints and gets a token unless a valid one is
 * held; a destination then also looks up its account and folder. Call sends each request with the
 * current token, renews it when it has expired or is refused, and waits between tries when the
 * server is overloaded. Text for the log and the HTTP trace goes through RedactDriveLine first.
 */
#include "DmDrive.h"

#include "DigestWorker.h"
#include "HttpModuleOptions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

#include <thread>

namespace {

QString Text(const std::exception& e)
{
    return ServerText(QByteArray(e.what()).trimmed());
}

bool PublicGoogleHost(const QString& host)
{
    const QString h = host.toLower();
    return h == QLatin1String("googleapis.com") || h.endsWith(QLatin1String(".googleapis.com")) ||
           h == QLatin1String("google.com") || h.endsWith(QLatin1String(".google.com"));
}

bool RateLimited(const THttpResponse& r)
{
    if (r.Code == 429 || r.Code >= 500) return true;
    // A 403 is ambiguous: it can mean too many requests, which waiting cures, or a refusal, which
    // it does not. Only the reason in the body tells them apart, so other 403s are not retried.
    if (r.Code != 403) return false;
    QString reason, message;
    ReadDriveError(QByteArray::fromStdString(r.Body), reason, message);
    return reason == QLatin1String("rateLimitExceeded") || reason == QLatin1String("userRateLimitExceeded");
}

}  // namespace

// The address of a resumable upload lets whoever holds it write the file
// without a token: the value of its upload_id never reaches a trace or log.
std::string RedactDriveLine(std::string line)
{
    static const std::string key = "upload_id=";
    // Each further search starts behind the three stars just written, so the loop moves on and
    // finds every later key. "upload_id=abc&x=1" becomes "upload_id=***&x=1".
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + key.size() + 3)) {
        const size_t from = at + key.size();
        // Without a delimiter find_first_of gives npos, and min cuts that down to the end of the
        // line.
        const size_t end = std::min(line.size(), line.find_first_of(" &#\"'<>\r\n\t", from));
        line.replace(from, end - from, "***");
    }
    return line;
}

QString RedactDriveLine(const QString& line)
{
    // Spares most lines the conversion to a std::string and back.
    if (!line.contains(QLatin1String("upload_id="))) return line;
    return QString::fromStdString(RedactDriveLine(line.toStdString()));
}

const QString TDmDrive::kDefaultRootURL = QStringLiteral("https://www.googleapis.com/drive/v3");

QString AdjustDriveURL(const QString& url, bool useSSL)
{
    // Only a leading scheme counts ("http://" may stand inside a query).
    const QString u = url.trimmed();
    if (u.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) return u;
    if (u.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return useSSL ? QStringLiteral("https://") + u.mid(7) : u;
    return (useSSL ? QStringLiteral("https://") : QStringLiteral("http://")) + u;
}

// Counts the names in a path, with either slash as separator and outer ones ignored: "/a/b/" gives
// 2, "\" and an empty path give 0.
int GetCurrentDepthDrive(const QString& path)
{
    QString p = path.trimmed();
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (p.startsWith(QLatin1Char('\\'))) p.remove(0, 1);
    while (p.endsWith(QLatin1Char('\\'))) p.chop(1);
    return p.isEmpty() ? 0 : int(p.split(QLatin1Char('\\')).size());
}

TDriveEndpoints DriveEndpointsFor(const QString& rootUrl, bool useSSL)
{
    const QUrl url(AdjustDriveURL(rootUrl.isEmpty() ? TDmDrive::kDefaultRootURL : rootUrl, useSSL));
    TDriveEndpoints e;
    // An address that cannot be parsed or has no host also falls back to the public service.
    if (!url.isValid() || url.host().isEmpty() || PublicGoogleHost(url.host())) {
        e.Api = QStringLiteral("https://www.googleapis.com/drive/v3");
        e.Upload = QStringLiteral("https://www.googleapis.com/upload/drive/v3");
        e.Token = QStringLiteral("https://oauth2.googleapis.com/token");
        return e;
    }
    const QString origin = url.scheme() + QStringLiteral("://") + url.authority();
    e.Api = origin + QStringLiteral("/drive/v3");
    e.Upload = origin + QStringLiteral("/upload/drive/v3");
    e.Token = origin + QStringLiteral("/token");
    return e;
}

QString DriveErrorText(const THttpResponse& r)
{
    // Both stay empty when the body holds no readable error, and the text is then the status
    // alone. The message is cut to 300 characters, so a long answer cannot flood the log.
    QString reason, message;
    ReadDriveError(QByteArray::fromStdString(r.Body), reason, message);
    QString text = QStringLiteral("HTTP status ") + QString::number(r.Code);
    if (!reason.isEmpty()) text += QStringLiteral(" ") + ServerText(reason);
    if (!message.isEmpty()) text += QStringLiteral(": ") + ServerText(message.left(300));
    return text;
}

TDmDrive::TDmDrive(QObject* parent)
    : TDmRemoteFileDelivery(parent)
{
    setObjectName(QStringLiteral("DmDrive"));
    // Header lines only, with Authorization redacted by the HTTP layer and
    // upload session ids here; bodies (token answers) never reach the trace.
    Http.OnTrace = [this](const std::string& line) {
        if (UseCtrlInfo) AddCtrlInfo(QString::fromStdString(RedactDriveLine(line)), false);
    };
    // A TLS failure of the session is always told.
    Http.OnTlsAlert = [this](int code, bool fatal, bool remote) { AddTlsAlert(QString(), code, fatal, remote, true); };
}

TDmDrive::~TDmDrive()
{
    // Both callbacks capture this; cleared first, so that nothing the session does while it is
    // torn down calls back into a half-destroyed module.
    Http.OnTrace = nullptr;
    Http.OnTlsAlert = nullptr;
}

void TDmDrive::Log(int level, const QString& text) const
{
    if (OnLog) OnLog(level, RedactDriveLine(text));
}

QString TDmDrive::GetDecClientID() const
{
    QString p;
    UnscrambleHttpSecret(ClientID, p);
    return p;
}
bool TDmDrive::SetEncClientID(const QString& plain, QString* error)
{
    return ScrambleHttpSecret(plain, ClientID, error);
}
QString TDmDrive::GetDecClientSecret() const
{
    QString p;
    UnscrambleHttpSecret(ClientSecret, p);
    return p;
}
bool TDmDrive::SetEncClientSecret(const QString& plain, QString* error)
{
    return ScrambleHttpSecret(plain, ClientSecret, error);
}
QString TDmDrive::GetDecRefreshToken() const
{
    QString p;
    UnscrambleHttpSecret(RefreshToken, p);
    return p;
}
bool TDmDrive::SetEncRefreshToken(const QString& plain, QString* error)
{
    return ScrambleHttpSecret(plain, RefreshToken, error);
}
bool TDmDrive::HoldsValidToken() const
{
    // FExpiry already lies ahead of the service's own end of the token, so a token that passes
    // here still has some life left for the request.
    return !FAccessToken.empty() && Now() < FExpiry;
}

// Reports failure by throwing. The proxy password is unscrambled before anything is set, so an
// unreadable one leaves the session's options as they were, and it fails the connect even when no
// proxy is used.
void TDmDrive::DoConnect()
{
    QString proxy;
    if (!UnscrambleHttpSecret(HTTPProxyPassword, proxy))
        throw std::runtime_error("a stored password cannot be read");
    THttpOptions o;
    o.SocketTimeoutMs = SocketTimeout;
    // The limits are widened to 64 bits before the multiplication, as a large one would overflow
    // an int.
    o.MaxRecvBytesPerSec = qint64(IncomingSpeedLimit) * 1024;
    o.MaxSendBytesPerSec = qint64(OutgoingSpeedLimit) * 1024;
    o.IPv6 = UseIPv6;
    o.SslVersions = SSLVersions;
    o.SessionResumption = UseSSLSessionResumption;
    o.Compression = false;  // contents are sent and taken byte for byte
    // Large reads, unless a speed limit wants them small to keep its pace.
    o.RecvBufferBytes = IncomingSpeedLimit > 0 ? 0 : 512 * 1024;
    o.UseProxy = UseHTTPProxy;
    o.ProxyHost = HTTPProxyHost.trimmed().toStdString();
    o.ProxyPort = HTTPProxyPort;
    o.ProxyAuth = HTTPProxyAuth;
    o.ProxyUser = HTTPProxyUsername.toStdString();
    o.ProxyPassword = proxy.toStdString();
    Http.SetOptions(o);
    // Must come before the token is fetched, since RefreshAccessToken posts to Endpoints.Token.
    Endpoints = DriveEndpointsFor(RootURL, UseSSL);
    // The session's cancel is left as it is: one that came before the
    // connect ends it (only the owner rearms the session for a new job).
    if (!HoldsValidToken()) RefreshAccessToken();
}

bool TDmDrive::DoDisconnect()
{
    // Runs on the module's own thread (no request in flight); the token stays
    // for the next cycle, and a cancel stays set for the owner to rearm.
    Http.Close();
    return true;
}

// Connects and then loads the account, which also sets the RootFolderID that
// ConnectDestinationDrive needs. When the account fails, resultStr has only a general text; the
// cause is in the log.
bool TDmDrive::ConnectDrive(QString& resultStr)
{
    if (!Connect(resultStr)) return false;
    if (!LoadAccountInfo()) {
        resultStr = QStringLiteral("Failed to get account information");
        return false;
    }
    return true;
}

bool TDmDrive::ConnectDestinationDrive(QString& error, const std::function<void(const QString&)>& log)
{
    // The token alone is not enough: RootFolderID is filled only once the account has been read,
    // so an empty one forces the full connect.
    if (HoldsValidToken() && !RootFolderID.isEmpty()) return true;
    auto say = [&log](const QString& line) {
        if (log) log(line);
    };
    try {
        if (!ConnectDrive(error)) return false;
        say(QStringLiteral("Drive Destination ") + Directory + QStringLiteral(", ID: ") + DirectoryID);
        // The configured folder comes first, then the root's real ID, and last the alias "root",
        // which the API accepts in place of an ID.
        QString id = DirectoryID.trimmed().isEmpty() ? RootFolderID : DirectoryID.trimmed();
        if (id.isEmpty()) id = QStringLiteral("root");
        TDriveItem item;
        if (!GetItemDrive(id, item, error)) return false;
        if (!item.IsFolder() || item.Trashed) {
            say(QStringLiteral("Drive Destination <> Folder, skip"));
            return false;
        }
        if (DirectoryID.trimmed().isEmpty()) DirectoryID = item.Id;
        Directory = item.Name + QLatin1Char('\\');
        return true;
    } catch (const std::exception& e) {
        say(QStringLiteral("Drive Destination Exception Error ") + QString::fromUtf8(e.what()).trimmed());
        return false;
    }
}

QString TDmDrive::DisconnectDrive()
{
    QString text;
    Disconnect(text);
    return text;
}

QString TDmDrive::DisconnectSession(const QString&, bool)
{
    return DisconnectDrive();
}

// Sleeps in steps of at most 50 ms, so that a cancel is noticed soon. A cancel is thrown and not
// returned, which takes the caller straight out of its retry loop.
void TDmDrive::Wait(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (Http.Cancel.load() || (Http.ShouldCancel && Http.ShouldCancel()))
            throw EHttpError(EHttpError::Cancelled, "cancelled");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int>(50, std::max(1, ms))));
    }
}

void TDmDrive::RefreshAccessToken()
{
    // Dropped first, so any failure below leaves no token and HoldsValidToken turns false.
    FAccessToken.clear();
    const QString id = GetDecClientID(), secret = GetDecClientSecret(), refresh = GetDecRefreshToken();
    // An empty client secret is let through and sent as it is; the other two are required.
    if (id.isEmpty() || refresh.isEmpty()) throw std::runtime_error("Start Authorization failed");
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    // Encoded by hand because QUrlQuery leaves "+" alone, and a form decoder reads that as a
    // space: "a+b" has to travel as "a%2Bb".
    form.addQueryItem(QStringLiteral("client_id"), QString::fromLatin1(QUrl::toPercentEncoding(id)));
    form.addQueryItem(QStringLiteral("client_secret"), QString::fromLatin1(QUrl::toPercentEncoding(secret)));
    form.addQueryItem(QStringLiteral("refresh_token"), QString::fromLatin1(QUrl::toPercentEncoding(refresh)));
    for (int attempt = 1;; ++attempt) {
        THttpRequest r;
        r.Method = "POST";
        r.Url = Endpoints.Token.toStdString();
        r.Headers = {"Content-Type: application/x-www-form-urlencoded"};
        r.Body = form.toString(QUrl::FullyEncoded).toStdString();
        r.MaxBody = 65536;
        const THttpResponse a = Http.Perform(r);
        if (a.Code == 200) {
            QString token, error;
            qint64 life = 0;
            if (!ReadDriveToken(QByteArray::fromStdString(a.Body), token, life, error))
                throw std::runtime_error(error.toStdString());
            FAccessToken = token.toStdString();
            // Renewed a minute before the service ends it (or halfway, for
            // short lives).
            const qint64 margin = std::min<qint64>(60, life / 2);
            // A life of 3600 s gives a margin of 60 and 3540 s of use; one of 40 s gives 20 and
            // 20.
            FExpiry = Now() + std::chrono::seconds(life - margin);
            return;
        }
        if ((a.Code == 429 || a.Code >= 500) && attempt < MaxAttempts) {
            // Doubles from try to try: with a base of 1000 ms and six tries the waits are 1, 2, 4,
            // 8 and 16 s. The shift is capped at 6.
            Wait(BackoffBaseMs << std::min(attempt - 1, 6));
            continue;
        }
        QString reason, message;
        ReadDriveError(QByteArray::fromStdString(a.Body), reason, message);
        // The refresh token is refused (expired, revoked) or the client is
        // unknown: only a new authorisation helps.
        if (reason == QLatin1String("invalid_grant") || reason == QLatin1String("invalid_client") ||
            reason == QLatin1String("unauthorized_client"))
            throw std::runtime_error("Start Authorization failed");
        throw std::runtime_error("token exchange failed, HTTP status " + std::to_string(a.Code));
    }
}

// Names a request for the CtrlInfo lines from its method and address. The order of the tests
// counts: a PATCH outside "/upload/" changes metadata only and must be caught before the general
// write case, and so must "/copy", which is a POST too. For GET, "/files/ID?alt=media" is Read,
// "/files" is List and "/files/ID" is ReadInfo.
QString TDmDrive::OperationName(const THttpRequest& r)
{
    const QUrl url(QString::fromStdString(r.Url));
    const QString path = url.path();
    const QUrlQuery query(url);
    if (r.Method == "DELETE") return QStringLiteral("Delete");
    if (r.Method == "PATCH" && !path.contains(QLatin1String("/upload/"))) return QStringLiteral("WriteInfo");
    if (path.endsWith(QLatin1String("/copy"))) return QStringLiteral("Copy");
    if (r.Method == "POST" || r.Method == "PUT" || r.Method == "PATCH") return QStringLiteral("Write");
    if (r.Method == "GET") {
        if (query.queryItemValue(QStringLiteral("alt")) == QLatin1String("media")) return QStringLiteral("Read");
        if (path.endsWith(QLatin1String("/files"))) return QStringLiteral("List");
        return QStringLiteral("ReadInfo");
    }
    return QStringLiteral("Other");
}

THttpResponse TDmDrive::Call(const std::function<THttpRequest()>& make)
{
    QString operation;
    // Writes the finish line from its destructor, so it appears on every way out, exceptions
    // included. It refers to operation, which is declared before it and so outlives it. If the
    // first token renewal throws, operation is still empty and no line is written, just as no
    // start line was.
    struct TFinished {
        const TDmDrive& M;
        const QString& Operation;
        ~TFinished()
        {
            if (M.UseCtrlInfo && !Operation.isEmpty()) M.Log(10, QStringLiteral("Operation Finished: ") + Operation);
        }
    } finished{*this, operation};
    // Set once a token was renewed within this call. A 401 on a token that new will not be cured
    // by another, so it is returned to the caller.
    bool refreshed = false;
    for (int attempt = 1;; ++attempt) {
        if (!HoldsValidToken()) {
            RefreshAccessToken();
            refreshed = true;
        }
        // Built anew for each try, so a retry never sends a request that an earlier try has
        // altered. The Authorization header is added afterwards and thus carries the token valid
        // now.
        THttpRequest r = make();
        if (operation.isEmpty()) {
            operation = OperationName(r);
            if (UseCtrlInfo) Log(10, QStringLiteral("Operation Start: ") + operation);
        }
        r.Headers.push_back("Authorization: Bearer " + FAccessToken);
        THttpResponse a = Http.Perform(r);
        if (a.Code == 401 && !refreshed) {
            // Ended early by the service: once more with a fresh token.
            FAccessToken.clear();
            refreshed = true;
            // Offsets the loop's increment, so the repeat with a fresh token does not use up one
            // of the MaxAttempts.
            --attempt;
            continue;
        }
        // After the last try the rate-limited answer itself is returned, so callers have to check
        // Code. Exceptions from Perform are not retried here.
        if (!RateLimited(a) || attempt >= MaxAttempts) return a;
        // The third try with a base of 1000 ms waits 4000 ms plus a random 0 to 1000, which keeps
        // several clients from coming back at the same moment.
        qint64 ms = qint64(BackoffBaseMs) << std::min(attempt - 1, 10);
        ms += QRandomGenerator::global()->bounded(qint64(BackoffBaseMs) + 1);
        bool ok = false;
        const qint64 after = QString::fromStdString(a.Header("retry-after")).trimmed().toLongLong(&ok);
        // Retry-After can only lengthen the wait: 30 makes it at least 30000 ms, and 300 is held
        // to MaxRetryAfterSecs. A header given as a date is no number, so it is ignored.
        if (ok && after >= 0) ms = std::max<qint64>(ms, std::min<qint64>(after, MaxRetryAfterSecs) * 1000);
        Log(10, QStringLiteral("Rate limited (") + DriveErrorText(a) + QStringLiteral("), retry in ") +
                    QString::number(ms) + QStringLiteral(" ms"));
        // The computed back-off is held to the same limit, which also matters when BackoffBaseMs
        // is set high.
        Wait(int(std::min<qint64>(ms, qint64(MaxRetryAfterSecs) * 1000)));
    }
}

THttpResponse TDmDrive::CallJson(const std::string& method, const QString& url, const QByteArray& json)
{
    return Call([&] {
        THttpRequest r;
        r.Method = method;
        r.Url = url.toStdString();
        r.MaxBody = kDriveMaxAnswer;
        // Without JSON the request has neither body nor content type, as GET calls need.
        if (!json.isEmpty()) {
            r.Body = json.toStdString();
            r.Headers = {"Content-Type: application/json; charset=UTF-8"};
        }
        return r;
    });
}

bool TDmDrive::LoadAccountInfo()
{
    // Failures in here are thrown to the catch below, so each one is logged in the same form and
    // ends in false.
    try {
        THttpResponse a = CallJson("GET", Endpoints.Api + QStringLiteral("/about?fields=user(displayName)"));
        if (a.Code != 200) throw std::runtime_error(DriveErrorText(a).toStdString());
        QJsonParseError e{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(a.Body), &e);
        // Used for the log only: an answer that is not valid JSON gives an empty name and does not
        // fail the connect.
        const QString name = doc.object()
                                 .value(QLatin1String("user"))
                                 .toObject()
                                 .value(QLatin1String("displayName"))
                                 .toString();
        TDriveItem root;
        QString why;
        // Asks for the alias "root" to learn the folder's real ID; RootFolderID is changed only
        // when that worked.
        if (!GetItemDrive(QStringLiteral("root"), root, why)) throw std::runtime_error(why.toStdString());
        RootFolderID = root.Id;
        Log(1, QStringLiteral("User Display Name: ") + ServerText(name));
        Log(1, QStringLiteral("Root Folder ID: ") + ServerText(root.Id));
        return true;
    } catch (const std::exception& e) {
        Log(1, QStringLiteral("Failed to get account information, : ") + Text(e));
        return false;
    }
}

void TDmDrive::LoadCdsFileRegexFromData()
{
    // FRegExFileData is dereferenced unchecked, so it must be set before the table is loaded.
    cdsRegexFile.LoadFromStrings(*FRegExFileData);
}
void TDmDrive::CloseCdsFileRegEx()
{
    cdsRegexFile.SetActive(false);
}
void TDmDrive::LoadCdsDirRegexFromData()
{
    cdsRegexDir.LoadFromStrings(*FRegExDirData);
}
void TDmDrive::CloseCdsDirRegEx()
{
    // Only switches the table off; FRegExDirData is left as it is, so the table can be loaded from
    // it again.
    cdsRegexDir.SetActive(false);
}
