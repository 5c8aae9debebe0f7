/*
 * Carries out the file and folder operations of a WebDAV module over one HTTP session. Connecting
 * stores the options and the root URL; the operations take full URLs, pass them through WireUrl
 * and send them with Request, or build the request themselves when a file descriptor or a streamed
 * answer is involved. Exceptions of a request are caught in the calling operation and become a
 * false result, an error text or a log line. Probe is the common check of what stands at a URL,
 * and ListWebDAV feeds the recursive Walk for sizes and emptiness.
 */
#include "DmWebDAV.h"

#include "HttpModuleOptions.h"
#include "Crypto.h"

#include <QUrl>

#include <cstring>

#include <unistd.h>

namespace {

QString WithSlash(const QString& url)
{
    return url.endsWith(QLatin1Char('/')) ? url : url + QLatin1Char('/');
}

QString Text(const std::exception& e)
{
    return ServerText(QByteArray(e.what()).trimmed());
}

QString StatusText(const THttpResponse& r)
{
    return QStringLiteral("HTTP status ") + QString::number(r.Code);
}

bool Ok(long code)
{
    return code >= 200 && code <= 299;
}

// Text as XML character data, control characters left out.
std::string XmlText(const QString& text)
{
    std::string out;
    for (char c : text.toStdString()) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                // The cast keeps the bytes of UTF-8 letters: as a signed char they would be
                // negative and fall under 0x20. Tabs and line breaks are dropped.
                if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

const std::string kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getcontentlength/><D:getlastmodified/>"
    "<D:creationdate/><D:getetag/><D:displayname/></D:prop></D:propfind>";

}  // namespace

QString NormalizeUrlScheme(const QString& url, bool useSSL)
{
    // Only a leading scheme counts ("http://" may stand inside a query).
    const QString u = url.trimmed();
    if (u.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) return u;
    if (u.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return useSSL ? QStringLiteral("https://") + u.mid(7) : u;
    return (useSSL ? QStringLiteral("https://") : QStringLiteral("http://")) + u;
}

// "a/b/c.txt" gives "a/b/"; the slash stays, so path and name joined give the input again. Without
// a slash the path is empty and the name is the whole text.
QString ExtractFilePathWebDAV(const QString& fileName)
{
    const int at = int(fileName.lastIndexOf(QLatin1Char('/')));
    return at < 0 ? QString() : fileName.left(at + 1);
}

QString ExtractFileNameWebDAV(const QString& fileName)
{
    const int at = int(fileName.lastIndexOf(QLatin1Char('/')));
    return at < 0 ? fileName : fileName.mid(at + 1);
}

int GetCurrentDepthWebDAV(const QString& path)
{
    QString p = path;
    // Both separators count the same: "/a/b/" and "a\b" are depth 2, "/" and an empty path 0.
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (p.startsWith(QLatin1Char('\\'))) p.remove(0, 1);
    while (p.endsWith(QLatin1Char('\\'))) p.chop(1);
    return p.isEmpty() ? 0 : int(p.split(QLatin1Char('\\')).size());
}

QString DavEncodePath(const QString& path)
{
    QStringList out;
    for (const QString& level : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        out << QString::fromLatin1(QUrl::toPercentEncoding(level));
    return out.join(QLatin1Char('/'));
}

TDmWebDAV::TDmWebDAV(QObject* parent) : TDmRemoteFileDelivery(parent)
{
    setObjectName(QStringLiteral("DmWebDAV"));
    EmptyPathList.SetCaseSensitive(false);
    Http.OnTrace = [this](const std::string& line) {
        if (UseCtrlInfo) AddCtrlInfo(QString::fromStdString(line), false);
    };
    // A TLS failure of the session is always told.
    Http.OnTlsAlert = [this](int code, bool fatal, bool remote) { AddTlsAlert(QString(), code, fatal, remote, true); };
}

TDmWebDAV::~TDmWebDAV()
{
    // Both callbacks hold this; they are cut before the members are destroyed, so that nothing the
    // session reports late reaches a half-destroyed module.
    Http.OnTrace = nullptr;
    Http.OnTlsAlert = nullptr;
}

void TDmWebDAV::Log(int level, const QString& text) const
{
    if (OnLog) OnLog(level, text);
}

QString TDmWebDAV::GetDecUserPassword() const
{
    QString p;
    UnscrambleHttpSecret(Password, p);
    return p;
}
bool TDmWebDAV::SetEncUserPassword(const QString& plain, QString* error)
{
    return ScrambleHttpSecret(plain, Password, error);
}
bool TDmWebDAV::BuildOptions(THttpOptions& o, QString& error) const
{
    return BuildHttpModuleOptions(*this, o, error);
}

// Expects FPendingUrl from ConnectWebDAV. Problems are reported by throwing, and RootUrl is set
// last, so a failed attempt does not change it.
void TDmWebDAV::DoConnect()
{
    THttpOptions o;
    QString error;
    if (!BuildOptions(o, error)) throw std::runtime_error(error.toStdString());
    THttpUrl parts;
    if (!ParseHttpUrl(FPendingUrl.toStdString(), parts))
        throw std::runtime_error("not an http or https URL: " + FPendingUrl.toStdString());
    Http.SetOptions(o);
    RootUrl = WithSlash(FPendingUrl);
}

bool TDmWebDAV::DoDisconnect()
{
    // On the module's own thread: nothing is in flight, and a cancel (sticky)
    // is the owner's to clear.
    Http.Close();
    RootUrl.clear();
    return true;
}

bool TDmWebDAV::ConnectWebDAV(const QString& url, QString& resultStr)
{
    FPendingUrl = url.trimmed();
    return Connect(resultStr);
}

QString TDmWebDAV::DisconnectWebDAV()
{
    QString text;
    Disconnect(text);
    return text;
}

QString TDmWebDAV::DisconnectSession(const QString&, bool)
{
    return DisconnectWebDAV();
}

// Decodes the path to bytes and encodes it anew, so "a b" and "a%20b" both go out as "a%20b". With
// UseUrlEncoding the URL is sent as given.
QString TDmWebDAV::WireUrl(const QString& url) const
{
    if (UseUrlEncoding) return url;
    // Names are given URL-encoded already: an escape in them is not encoded
    // a second time; only what a URL cannot hold is.
    const int scheme = int(url.indexOf(QLatin1String("://")));
    const int slash = scheme < 0 ? -1 : int(url.indexOf(QLatin1Char('/'), scheme + 3));
    if (slash < 0) return url;
    const QString path = url.mid(slash);
    const QByteArray decoded = QByteArray::fromPercentEncoding(path.toUtf8());
    QByteArray out;
    static const char* hex = "0123456789ABCDEF";
    for (const char ch : decoded) {
        const auto b = static_cast<unsigned char>(ch);
        // "?" and "#" are encoded because they belong to a name here, not to a query or fragment.
        // A space (0x20) gives the digits 2 and 0, so "%20"; "é" is two bytes in UTF-8 and gives
        // "%C3%A9".
        if (b > 0x20 && b < 0x7F && !std::strchr("\"<>\\^`{|}#?[]", ch)) {
            out += ch;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return url.left(slash) + QString::fromLatin1(out);
}

THttpResponse TDmWebDAV::Request(const QString& method, const QString& url, const std::vector<std::string>& headers,
                                 const std::string& body)
{
    THttpRequest r;
    r.Method = method.toStdString();
    r.Url = WireUrl(url).toStdString();
    r.Headers = headers;
    r.Body = body;
    if (!body.empty()) r.Headers.push_back("Content-Type: application/xml; charset=utf-8");
    return Http.Perform(r);
}

// Logs the members that failed, as a 207 hides them behind a success code. True for other codes,
// so it says nothing about those; false as well when the answer cannot be parsed.
bool TDmWebDAV::MultiStatusErrors(const THttpResponse& r, int level)
{
    if (r.Code != 207) return true;
    TDavMultiStatusReader reader;
    if (!reader.Feed(r.Body.data(), qint64(r.Body.size())) || !reader.Finish()) {
        Log(level, QStringLiteral("Multistatus answer not readable: ") + reader.Error);
        return false;
    }
    bool none = true;
    for (const TDavEntry& e : reader.Entries) {
        if (e.ErrorStatus == 0) continue;
        none = false;
        Log(level, ServerText(e.Href) + QStringLiteral(" : ") + QString::number(e.ErrorStatus) + QStringLiteral(" : ") +
                       ServerText(e.Description));
    }
    return none;
}

// Only a 404 means absent. Refused logins, server errors, broken connections and unreadable
// answers give Unknown, so callers do not take a name for free because the server could not tell.
// entry is filled only for a file or collection, error only for Unknown.
TDavKind TDmWebDAV::Probe(const QString& url, TDavEntry* entry, QString* error)
{
    try {
        const THttpResponse r = Request(QStringLiteral("PROPFIND"), url, {"Depth: 0"}, kPropfindBody);
        if (r.Code == 404) return TDavKind::Absent;
        if (r.Code != 207) {
            if (error) *error = StatusText(r);
            return TDavKind::Unknown;
        }
        TDavMultiStatusReader reader;
        if (!reader.Feed(r.Body.data(), qint64(r.Body.size())) || !reader.Finish()) {
            if (error) *error = reader.Error;
            return TDavKind::Unknown;
        }
        for (const TDavEntry& e : reader.Entries) {
            QString name, why;
            bool self = false;
            // Only the answer for the URL itself (with or without a trailing "/").
            if (!DavChildName(WithSlash(WireUrl(url)), e.Href, name, self, why) || !self || !e.HasProps) continue;
            if (entry) *entry = e;
            return e.IsCollection ? TDavKind::Collection : TDavKind::File;
        }
        if (error) *error = QStringLiteral("no answer for ") + url;
        return TDavKind::Unknown;
    } catch (const std::exception& e) {
        if (error) *error = Text(e);
        return TDavKind::Unknown;
    }
}

TExistProbe TDmWebDAV::FileExistsWebDAV(const QString& url)
{
    QString error;
    switch (Probe(url, nullptr, &error)) {
        case TDavKind::Absent:
            return TExistProbe::Free;
        case TDavKind::File:
        case TDavKind::Collection:
            return TExistProbe::Taken;
        default:
            Log(1, QStringLiteral("FileExists ") + url + QStringLiteral(" Exception: ") + error);
            return TExistProbe::Failed;
    }
}

bool TDmWebDAV::FilenameIfExistWebDAV(int option, const QString& name, const QString& folderUrl, QString& result,
                                      QString& error)
{
    const QString folder = WithSlash(folderUrl);
    return FilenameIfExist(
        option, name,
        [&](const QString& candidate) {
            return FileExistsWebDAV(folder + QString::fromLatin1(QUrl::toPercentEncoding(candidate)));
        },
        result, error);
}

// Works from the base downwards, since MKCOL needs an existing parent: for "a/b c" it probes and
// makes a/, then a/b%20c/. A failure at a lower level leaves the folders made above it.
bool TDmWebDAV::AddPathWebDAV(const QString& baseUrl, const QString& sub, QString& error)
{
    QString url = WithSlash(baseUrl);
    for (const QString& level : sub.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!DavSafeName(level)) {
            error = QStringLiteral("folder name refused: ") + ServerText(level);
            return false;
        }
        url += QString::fromLatin1(QUrl::toPercentEncoding(level)) + QLatin1Char('/');
        QString why;
        const TDavKind kind = Probe(url, nullptr, &why);
        if (kind == TDavKind::Collection) continue;
        // A file in the way and an unclear answer both stop here; making the folder is tried only
        // when the server said it is absent.
        if (kind != TDavKind::Absent) {
            error = QStringLiteral("Add Object Exception Error: ") + url +
                    (kind == TDavKind::File ? QStringLiteral(" is a file") : QStringLiteral(": ") + why);
            Log(1, error);
            return false;
        }
        try {
            const THttpResponse r = Request(QStringLiteral("MKCOL"), url, {});
            // Made meanwhile by someone else is fine.
            if (!Ok(r.Code) && Probe(url) != TDavKind::Collection) {
                error = QStringLiteral("Add Object Exception Error: ") + url + QStringLiteral(": ") + StatusText(r);
                Log(1, error);
                return false;
            }
        } catch (const std::exception& e) {
            error = QStringLiteral("Add Object Exception Error: ") + Text(e);
            Log(1, error);
            return false;
        }
    }
    return true;
}

bool TDmWebDAV::DeleteUrlWebDAV(const QString& url)
{
    try {
        const THttpResponse r = Request(QStringLiteral("DELETE"), url, {});
        const bool clean = MultiStatusErrors(r, 1);
        // A 207 means parts were not removed, so it is no success here.
        if (Ok(r.Code) && r.Code != 207) return true;
        Log(1, QStringLiteral("Delete ") + url + QStringLiteral(" Exception: ") + StatusText(r));
        (void)clean;
        return false;
    } catch (const std::exception& e) {
        Log(1, QStringLiteral("Delete ") + url + QStringLiteral(" Exception: ") + Text(e));
        return false;
    }
}

// Tries one MOVE that replaces the destination. If that fails, the old file is moved aside, the
// source moved in and the old file deleted, with an attempt to put the old one back when the
// source cannot be moved in.
bool TDmWebDAV::RenameFileWebDAV(const QString& source, const QString& destination)
{
    auto move = [this](const QString& from, const QString& to, bool overwrite, int level, QString& why) {
        try {
            const THttpResponse r =
                Request(QStringLiteral("MOVE"), from,
                        {"Destination: " + WireUrl(to).toStdString(), overwrite ? "Overwrite: T" : "Overwrite: F"});
            MultiStatusErrors(r, level);
            if (Ok(r.Code) && r.Code != 207) return true;
            why = StatusText(r);
        } catch (const std::exception& e) {
            why = Text(e);
        }
        return false;
    };
    QString why;
    if (move(source, destination, true, 3, why)) return true;
    Log(3, QStringLiteral("Rename1 ") + source + QStringLiteral(" to ") + destination + QStringLiteral(" Exception: ") +
               why);
    // The old file stays until the new one is in place.
    QString aside;
    // A folder or an unclear answer is not moved aside; the MOVE below asks not to overwrite, so
    // the server decides.
    if (Probe(destination) == TDavKind::File) {
        for (int i = 1; i < 100 && aside.isEmpty(); ++i) {
            const QString candidate = destination + QStringLiteral(".old") + QString::number(i);
            if (Probe(candidate) == TDavKind::Absent) aside = candidate;
        }
        if (aside.isEmpty() || !move(destination, aside, false, 1, why)) {
            Log(1, QStringLiteral("Rename2 ") + source + QStringLiteral(" to ") + destination +
                       QStringLiteral(" Exception: cannot move the old file aside: ") + why);
            return false;
        }
    }
    if (!move(source, destination, false, 1, why)) {
        if (!aside.isEmpty()) {
            QString back;
            move(aside, destination, false, 1, back);
        }
        Log(1, QStringLiteral("Rename2 ") + source + QStringLiteral(" to ") + destination +
                   QStringLiteral(" Exception: ") + why);
        return false;
    }
    if (!aside.isEmpty() && !DeleteUrlWebDAV(aside))
        Log(1, QStringLiteral("Old file left over: ") + aside);
    // After the detour the status codes are not enough: the source must be gone and a file must
    // stand at the destination.
    return Probe(source) == TDavKind::Absent && Probe(destination) == TDavKind::File;
}

// Asks for an exclusive write lock of one hour and returns its token, or an empty text when the
// server gives none; the upload then goes on without. An exception is left to the caller.
std::string TDmWebDAV::LockForUpload(const QString& url)
{
    const std::string owner = XmlText(OwnerRes.trimmed());
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
        "</D:lockscope><D:locktype><D:write/></D:locktype><D:owner>" +
        owner + "</D:owner></D:lockinfo>";
    const THttpResponse r = Request(QStringLiteral("LOCK"), url, {"Depth: 0", "Timeout: Second-3600"}, body);
    const std::string token = r.Header("lock-token");
    // The token is sent back inside request headers, where a line break would begin another
    // header.
    if (Ok(r.Code) && !token.empty() && token.find_first_of("\r\n") == std::string::npos) return token;
    Log(10, QStringLiteral("Upload without a lock, LOCK answered: ") + StatusText(r));
    return {};
}

// The order is rewind, lock if an owner is set, PUT, unlock, then check the file on the server.
// True means the server shows a file of the same size, not just that it accepted the data. fd is
// not closed here and stays with the caller.
bool TDmWebDAV::UploadFileWebDAV(int fd, qint64 size, const QString& url, QString& error)
{
    std::string lock;
    try {
        if (::lseek(fd, 0, SEEK_SET) != 0) throw std::runtime_error("cannot read the file from its start");
        // With an owner text the file is written under a lock in its name,
        // which other clients see while the upload runs.
        if (!OwnerRes.trimmed().isEmpty()) lock = LockForUpload(url);
        THttpRequest r;
        r.Method = "PUT";
        r.Url = WireUrl(url).toStdString();
        r.BodyFd = fd;
        r.BodySize = size;
        // A locked file accepts the write only with its token. The token still has the angle
        // brackets of the LOCK answer, which the If form needs.
        if (!lock.empty()) r.Headers.push_back("If: (" + lock + ")");
        const THttpResponse answer = Http.Perform(r);
        // Unlocked before the answer is judged, so a refused PUT does not leave the lock standing.
        // lock is cleared after that to keep the handler below from unlocking again; if UNLOCK
        // itself throws, it is still set and tried once more.
        if (!lock.empty()) {
            const THttpResponse u = Request(QStringLiteral("UNLOCK"), url, {"Lock-Token: " + lock});
            if (!Ok(u.Code)) Log(1, QStringLiteral("UNLOCK ") + url + QStringLiteral(": ") + StatusText(u));
            lock.clear();
        }
        MultiStatusErrors(answer, 1);
        if (!Ok(answer.Code) || answer.Code == 207) throw std::runtime_error(StatusText(answer).toStdString());
        TDavEntry e;
        QString why;
        if (Probe(url, &e, &why) != TDavKind::File)
            throw std::runtime_error((url + QStringLiteral(" is not on the server afterwards ") + why).toStdString());
        if (e.Size != size)
            throw std::runtime_error("size on the server " + std::to_string(e.Size) + " differs from the file's " +
                                     std::to_string(size));
        return true;
    } catch (const std::exception& e) {
        error = Text(e);
        if (!lock.empty()) {
            try {
                Request(QStringLiteral("UNLOCK"), url, {"Lock-Token: " + lock});
            } catch (const std::exception&) {
                // The lock ends by its time-out.
            }
        }
        return false;
    }
}

// Hands fd to the session as the place for the data, so after a failure the file may hold a part.
// fd is neither rewound nor closed here.
bool TDmWebDAV::DownloadWebDAV(const QString& url, int fd, qint64& got, QString& error)
{
    got = 0;
    try {
        THttpRequest r;
        r.Method = "GET";
        r.Url = WireUrl(url).toStdString();
        r.SinkFd = fd;
        const THttpResponse answer = Http.Perform(r);
        // Taken before the status check, so got is known for a refused answer too; it stays 0 when
        // Perform throws.
        got = answer.Received;
        // Stricter than the 2xx test: a 206 would be only a part of the file.
        if (answer.Code != 200) throw std::runtime_error(StatusText(answer).toStdString());
        return true;
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}

// items is filled after the whole answer was read, so on false it is empty.
bool TDmWebDAV::ListWebDAV(const QString& url, std::vector<TDavItem>& items, QString& error)
{
    items.clear();
    const QString listed = WireUrl(WithSlash(url));
    TDavMultiStatusReader reader;
    try {
        THttpRequest r;
        r.Method = "PROPFIND";
        r.Url = listed.toStdString();
        r.Headers = {"Depth: 1", "Content-Type: application/xml; charset=utf-8"};
        r.Body = kPropfindBody;
        r.OnBody = [&reader](const char* data, size_t size) { return reader.Feed(data, qint64(size)); };
        const THttpResponse answer = Http.Perform(r);
        if (answer.Code != 207) throw std::runtime_error(StatusText(answer).toStdString());
        if (!reader.Finish()) throw std::runtime_error(reader.Error.toStdString());
    } catch (const EHttpError& e) {
        // When the reader refused the data, its own text says more than the HTTP error. This
        // handler must stand before the one for std::exception, which would catch it first.
        error = reader.Error.isEmpty() ? Text(e) : reader.Error;
        return false;
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
    for (const TDavEntry& e : reader.Entries) {
        QString name, why;
        bool self = false;
        // Compared with the address as it was sent, not with the url passed in. A refused entry is
        // logged and skipped and does not fail the listing.
        if (!DavChildName(listed, e.Href, name, self, why)) {
            Log(1, QStringLiteral("Entry refused: ") + ServerText(e.Href) + QStringLiteral(" (") + why +
                       QLatin1Char(')'));
            continue;
        }
        // Depth 1 also reports the folder itself, which is not one of its own items.
        if (self || !e.HasProps) continue;
        TDavItem item;
        item.Entry = e;
        item.Name = name;
        item.FullUrl = listed + QString::fromLatin1(QUrl::toPercentEncoding(name)) +
                       (e.IsCollection ? QStringLiteral("/") : QString());
        items.push_back(std::move(item));
    }
    return true;
}

// Serves two questions: with size it adds up file sizes, with empty it stops at the first file.
// False means a folder could not be listed or lies too deep, not that it has files.
bool TDmWebDAV::Walk(const QString& url, int depth, QStringList& seen, qint64* size, bool* empty)
{
    // Slash and case are evened out so that the same folder under two spellings is visited once,
    // which also ends loops.
    const QString key = WithSlash(url).toLower();
    if (seen.contains(key)) return true;
    seen << key;
    if (depth > kMaxDepth) return false;
    std::vector<TDavItem> items;
    QString error;
    if (!ListWebDAV(url, items, error)) {
        Log(1, (empty ? QStringLiteral("FolderIsEmpty List Exception Error: ")
                      : QStringLiteral("Get Folder Size Exception Error: ")) +
                   error);
        return false;
    }
    for (const TDavItem& i : items) {
        if (i.Entry.IsCollection) {
            if (!Walk(i.FullUrl, depth + 1, seen, size, empty)) return false;
            if (empty && !*empty) return true;
        } else {
            if (size && i.Entry.Size > 0) *size += i.Entry.Size;
            if (empty) {
                *empty = false;
                return true;
            }
        }
    }
    return true;
}

qint64 TDmWebDAV::GetFolderSizeWebDAV(const QString& url)
{
    qint64 size = 0;
    QStringList seen;
    // -1 rather than a part sum, which would look like a real size.
    return Walk(url, 0, seen, &size, nullptr) ? size : -1;
}

// Folders do not count: a tree of empty folders is empty. A failed walk gives false, so a folder
// that could not be read is not taken for empty.
bool TDmWebDAV::FolderIsEmptyWebDAV(const QString& url)
{
    bool empty = true;
    QStringList seen;
    if (!Walk(url, 0, seen, nullptr, &empty)) return false;
    return empty;
}

bool TDmWebDAV::SetLastModifiedWebDAV(const QString& url, qint64 secs, QString& error)
{
    const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                             "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><D:lastmodified>" +
                             std::to_string(secs) + "</D:lastmodified></D:prop></D:set></D:propertyupdate>";
    try {
        const THttpResponse r = Request(QStringLiteral("PROPPATCH"), url, {}, body);
        if (!Ok(r.Code)) throw std::runtime_error(StatusText(r).toStdString());
        // A 207 is the usual answer to PROPPATCH and no failure by itself; a refusal of the
        // property is inside it and has to be looked for.
        if (r.Code == 207) {
            TDavMultiStatusReader reader;
            if (!reader.Feed(r.Body.data(), qint64(r.Body.size())) || !reader.Finish())
                throw std::runtime_error(reader.Error.toStdString());
            for (const TDavEntry& e : reader.Entries)
                if (e.ErrorStatus != 0)
                    throw std::runtime_error("the server refused the property (" + std::to_string(e.ErrorStatus) + ")");
        }
        return true;
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}

// Reads the list FRegExFileData points to, which must be set before the call. Closing deactivates
// the set and does not touch that pointer.
void TDmWebDAV::LoadCdsFileRegexFromData()
{
    cdsRegexFile.LoadFromStrings(*FRegExFileData);
}
void TDmWebDAV::CloseCdsFileRegEx()
{
    cdsRegexFile.SetActive(false);
}
void TDmWebDAV::LoadCdsDirRegexFromData()
{
    cdsRegexDir.LoadFromStrings(*FRegExDirData);
}
void TDmWebDAV::CloseCdsDirRegEx()
{
    cdsRegexDir.SetActive(false);
}
