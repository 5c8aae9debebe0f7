#pragma once

// The WebDAV worker module ("DmWebDAVGet" of a WebDAV source, "DmWebDAVPut"
// + id of each WebDAV destination): its stored settings (secrets
// scrambled), one HTTP session kept alive between requests, and the
// folder and file operations the source cycle and the delivery use. Every
// operation takes absolute URLs, logs its failures under "[WebDAV]" and
// never raises.

#include "Connector.h"
#include "DavMultiStatus.h"
#include "DeliverySettings.h"
#include "GlobalScans.h"
#include "HttpClient.h"
#include "HttpConnectionSettings.h"
#include "LoadBalance.h"
#include "Persistent.h"
#include "RemoteMoveJournal.h"
#include "RuleDestinationInit.h"
#include "RuleInterfaces.h"
#include "StringList.h"
#include "UniqueName.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

#include "Crypto.h"
#include "UnitTypesSmall.h"

// The URL with the scheme UseSSL asks for: without any, or with "http://"
// while TLS is wanted, every scheme text goes and the wanted one leads;
// otherwise the trimmed URL as it is.
QString NormalizeUrlScheme(const QString& url, bool useSSL);
QString ExtractFilePathWebDAV(const QString& fileName);
QString ExtractFileNameWebDAV(const QString& fileName);
int GetCurrentDepthWebDAV(const QString& path);

enum class TDavKind { Absent, File, Collection, Unknown };

// A member of a listed collection, its name checked (DavChildName).
struct TDavItem {
    TDavEntry Entry;
    QString Name;
    QString FullUrl;  // the listed URL + the encoded name (+ "/" for a collection)
};

class TDmWebDAV : public TDmRemoteFileDelivery,
                  public THttpConnectionSettings,
                  public TConnectorModule,
                  public IRenameTables,
                  public IRuleSession,
                  public IDestinationFileCount {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password,HTTPProxyPassword")
    Q_PROPERTY(QString BaseUrl MEMBER BaseUrl)
    Q_PROPERTY(bool UseSSL MEMBER UseSSL)
    Q_PROPERTY(QString Username MEMBER Username)
    Q_PROPERTY(QString Password MEMBER Password)
    Q_PROPERTY(QString OwnerRes MEMBER OwnerRes)
    Q_PROPERTY(bool UseUrlEncoding MEMBER UseUrlEncoding)
    Q_PROPERTY(bool UseNTLMAuth MEMBER UseNTLMAuth)
    Q_PROPERTY(bool ForceNTLMAuth MEMBER ForceNTLMAuth)
    Q_PROPERTY(bool UseDigestAuth MEMBER UseDigestAuth)
    Q_PROPERTY(int HTTPVersion MEMBER HTTPVersion)
    Q_PROPERTY(bool Use100Continue MEMBER Use100Continue)
    Q_PROPERTY(bool UseCompression MEMBER UseCompression)
    CX_HTTP_CONNECTION_PROPERTIES
    Q_PROPERTY(int DirectionId MEMBER DirectionId)
public:
    Q_INVOKABLE explicit TDmWebDAV(QObject* parent = nullptr);
    ~TDmWebDAV() override;

    QString BaseUrl = QStringLiteral("127.0.0.1");
    bool UseSSL = false;
    QString Username;
    QString Password;            // scrambled
    QString OwnerRes;            // not empty: uploads go under a lock with this owner
    bool UseUrlEncoding = true;  // off: names are given URL-encoded already
    bool UseNTLMAuth = false;
    bool ForceNTLMAuth = false;
    bool UseDigestAuth = false;
    int HTTPVersion = 1;
    bool Use100Continue = false;
    bool UseCompression = true;

    QString GetDecUserPassword() const;
    bool SetEncUserPassword(const QString& plain, QString* error = nullptr);

    // The session's options from the settings (secrets unscrambled, in
    // memory only); false with error when a secret cannot be read.
    bool BuildOptions(THttpOptions& options, QString& error) const;

    // --- run-time ---
    THttpSession Http;
    QString RootUrl;  // the connected base URL, scheme fixed, trailing "/"
    TStringList EmptyPathList;
    TStabilityList StabFiles;
    bool OneFileFound = false;
    int TotalFilesAdded = 0;
    bool TotalFilesAbort = false;
    // Server files of moves fetched and registered, removed once delivered.
    std::vector<TRemotePendingRemoval> PendingRemovals;
    // The download folder's boot marker is written for this boot: copies
    // there may stay unflushed until their delivery.
    bool DownloadBootMarked = false;

    // Takes the settings and the base URL; no traffic.
    bool ConnectWebDAV(const QString& url, QString& resultStr);
    QString DisconnectWebDAV();

    TDavKind Probe(const QString& url, TDavEntry* entry = nullptr, QString* error = nullptr);
    bool PathExistsWebDAV(const QString& url) { return Probe(url) == TDavKind::Collection; }
    // Taken for a file or collection of that URL, Free when the server says
    // there is none, Failed when it cannot tell.
    TExistProbe FileExistsWebDAV(const QString& url);
    bool FilenameIfExistWebDAV(int option, const QString& name, const QString& folderUrl, QString& result,
                               QString& error);
    // Creates every missing collection of sub (relative to baseUrl,
    // "/"-separated, decoded names) from the top.
    bool AddPathWebDAV(const QString& baseUrl, const QString& sub, QString& error);
    bool DeleteUrlWebDAV(const QString& url);
    // MOVE with Overwrite T; where the server refuses it, the old file
    // moves aside, the new one in, and the old one goes last (back on a
    // failure).
    bool RenameFileWebDAV(const QString& source, const QString& destination);
    // PUT of size bytes of fd (from offset 0) to url; the size on the
    // server is checked afterwards.
    bool UploadFileWebDAV(int fd, qint64 size, const QString& url, QString& error);
    // GET of url into fd (a new, empty file); got is what arrived. Only a
    // 2xx answer of the whole body succeeds.
    bool DownloadWebDAV(const QString& url, int fd, qint64& got, QString& error);
    // The members of the collection (depth 1), each href checked; a refused
    // one is logged and left out.
    bool ListWebDAV(const QString& url, std::vector<TDavItem>& items, QString& error);
    // Sum of the sizes of all files below url (depth-capped, each
    // collection once); -1 when a collection could not be listed.
    qint64 GetFolderSizeWebDAV(const QString& url);
    // True only when the tree below url holds no file at all (zero-length
    // ones count) and no listing failed.
    bool FolderIsEmptyWebDAV(const QString& url);
    // PROPPATCH of the "DAV:" "lastmodified" property; a refusal inside a
    // 207 answer fails too.
    bool SetLastModifiedWebDAV(const QString& url, qint64 secsSinceEpoch, QString& error);

    // The names of the properties the server has at url (PROPFIND
    // propname, depth 0): "name" for the "DAV:" ones, "name (namespace)"
    // for the others, as the server wrote them (the caller escapes them).
    bool SupportedPropertiesWebDAV(const QString& url, QStringList& names, QString& error);

    static constexpr int kMaxDepth = 64;

    // IDestinationFileCount: the matching files of the folder at RootUrl (after ConnectWebDAV of
    // BaseUrl); false when
    // the server or the folder was not reached.
    bool CountDestinationFiles(const QString& mask, bool incSubDir, int& count, QString& error) override;
    // IRenameTables
    void LoadCdsFileRegexFromData() override;
    void CloseCdsFileRegEx() override;
    void LoadCdsDirRegexFromData() override;
    void CloseCdsDirRegEx() override;
    // IRuleSession
    bool SessionActive() const override { return !RootUrl.isEmpty(); }
    bool StayConnected() const override { return FStayConnected; }
    QString DisconnectSession(const QString& stepText, bool debug) override;

protected:
    void DoConnect() override;
    bool DoDisconnect() override;

private:
    void Log(int level, const QString& text) const;
    // The URL as it goes out (UseUrlEncoding).
    QString WireUrl(const QString& url) const;
    // An exclusive write lock owned by OwnerRes; empty when the server
    // gives none (the upload then goes without).
    std::string LockForUpload(const QString& url);
    THttpResponse Request(const QString& method, const QString& url, const std::vector<std::string>& headers,
                          const std::string& body = std::string());
    // The 207 errors of an answer, each logged at level; true when none.
    bool MultiStatusErrors(const THttpResponse& r, int level);
    bool Walk(const QString& url, int depth, QStringList& seen, qint64* size, bool* empty);

    QString FPendingUrl;
};

// A "/"-separated text of decoded names, each percent-encoded for a URL.
QString DavEncodePath(const QString& path);
