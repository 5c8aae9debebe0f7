#pragma once

// The Drive worker module ("DmDriveGet" of a Drive source, "DmDrivePut" +
// id of each Drive destination): its stored settings (secrets scrambled),
// an OAuth access token held in memory with its expiry, and the folder and
// file operations of the Drive v3 API the source cycle and the delivery
// use. Every operation logs its failures under "[DRIVE]" and never raises.
//
// What the module never does: write a token, secret or token answer to a
// log, CtrlInfo or trace; count a held token as valid after its expiry;
// create a file before its content (metadata and content travel in one
// request or one resumable upload); report a probe that failed as "free".

#include "Connector.h"
#include "Crypto.h"
#include "DeliverySettings.h"
#include "DriveJson.h"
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
#include "UnitTypesSmall.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// The address with the scheme the TLS flag asks for.
class TDigestWorker;
class TDriveSink;

QString AdjustDriveURL(const QString& url, bool useSSL);
int GetCurrentDepthDrive(const QString& path);

// Where the API, the uploads and the token exchange are reached: the public
// service for the default or any Google address, else the host of RootURL.
struct TDriveEndpoints {
    QString Api, Upload, Token;
};
TDriveEndpoints DriveEndpointsFor(const QString& rootUrl, bool useSSL);

class TDmDrive : public TDmRemoteFileDelivery,
                 public THttpConnectionSettings,
                 public TConnectorModule,
                 public IRenameTables,
                 public IRuleSession,
                 public IDestinationFileCount {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "ClientID,ClientSecret,RefreshToken,HTTPProxyPassword")
    Q_PROPERTY(QString RootURL MEMBER RootURL)
    Q_PROPERTY(QString ClientID MEMBER ClientID)
    Q_PROPERTY(QString ClientSecret MEMBER ClientSecret)
    Q_PROPERTY(QString RefreshToken MEMBER RefreshToken)
    Q_PROPERTY(QString AccountInfo MEMBER AccountInfo)
    Q_PROPERTY(QString Directory MEMBER Directory)
    Q_PROPERTY(QString DirectoryID MEMBER DirectoryID)
    Q_PROPERTY(bool UseTrashNotDelete MEMBER UseTrashNotDelete)
    Q_PROPERTY(bool UseSSL MEMBER UseSSL)
    CX_HTTP_CONNECTION_PROPERTIES
    Q_PROPERTY(int DirectionId MEMBER DirectionId)
public:
    Q_INVOKABLE explicit TDmDrive(QObject* parent = nullptr);
    ~TDmDrive() override;

    static const QString kDefaultRootURL;
    QString RootURL = kDefaultRootURL;
    QString ClientID;      // scrambled
    QString ClientSecret;  // scrambled
    QString RefreshToken;  // scrambled
    QString AccountInfo;
    QString Directory;
    QString DirectoryID;
    bool UseTrashNotDelete = true;
    bool UseSSL = true;

    QString GetDecClientID() const;
    bool SetEncClientID(const QString& plain, QString* error = nullptr);
    QString GetDecClientSecret() const;
    bool SetEncClientSecret(const QString& plain, QString* error = nullptr);
    QString GetDecRefreshToken() const;
    bool SetEncRefreshToken(const QString& plain, QString* error = nullptr);

    // --- run-time ---
    THttpSession Http;
    TDriveEndpoints Endpoints;
    QHash<QString, QString> PathIDList;  // cache form of a folder path (lower-case) -> ID
    // Folders the walk entered, candidates for removal once empty: path in
    // cache form and ID.
    std::vector<std::pair<QString, QString>> EmptyPathList;
    TStabilityList StabFiles;
    bool OneFileFound = false;
    int TotalFilesAdded = 0;
    bool TotalFilesAbort = false;
    // Server files of moves fetched and registered, removed once delivered.
    // Remote: the file's ID; ETag: its MD5 when fetched; Shown: its path
    // in cache form and title.
    std::vector<TRemotePendingRemoval> PendingRemovals;
    // The download folder's marker names this boot: copies may stay
    // unflushed until their delivery.
    bool DownloadBootMarked = false;

    // Back-off of rate limits and server errors: the first wait, doubled
    // per attempt with jitter, at most MaxAttempts tries in all; a
    // Retry-After is waited for up to MaxRetryAfterSecs.
    int BackoffBaseMs = 1000;
    int MaxAttempts = 6;
    int MaxRetryAfterSecs = 60;
    // Files up to this size go in one multipart request, larger ones in a
    // resumable upload.
    qint64 ResumableThreshold = 5 * 1024 * 1024;
    // The clock of the token's expiry (tests move it).
    std::function<std::chrono::steady_clock::time_point()> Now = [] {
        return std::chrono::steady_clock::now();
    };

    // Authorises from the refresh token and logs the account; false with
    // "Start Authorization failed" when the refresh token is refused.
    bool ConnectDrive(QString& resultStr);
    // A destination's session: a held token that has not expired serves;
    // otherwise a new one, and the configured folder (DirectoryID, else the
    // root) must be a folder out of the trash; an empty DirectoryID takes
    // its id, Directory its name. Its lines go to log (level 1).
    bool ConnectDestinationDrive(QString& error, const std::function<void(const QString&)>& log);
    QString DisconnectDrive();
    bool HoldsValidToken() const;
    // The account's name and root folder ID.
    bool LoadAccountInfo();
    QString RootFolderID;

    // Items of a folder, every page; refused items logged and left out.
    bool ListDrive(const QString& folderId, std::vector<TDriveItem>& items, QString& error);
    bool GetItemDrive(const QString& id, TDriveItem& item, QString& error);
    QString GetIDFromPath(const QString& path, bool create);
    QString AddPathDrive(const QString& parentId, const QString& name);
    bool PathExistsDrive(const QString& id);
    // Taken (id set) for a file of that title (case-insensitive), Free,
    // or Failed when the search failed. Answered from the folder's listing
    // of this cycle when UseFolderListings is set (made at the first
    // question about the folder).
    TExistProbe FileExistsDrive(const QString& parentId, const QString& title, QString* id = nullptr);
    bool FilenameIfExistDrive(int option, const QString& wanted, const QString& folderId, QString& result,
                              QString& error);
    // A new file with its content in one go (size bytes of fd from its
    // start); mtime, when valid, is its modified date. Checked against the
    // server's size and checksum afterwards; the new item in out.
    bool UploadFileDrive(const QString& parentId, int fd, qint64 size, const QString& title,
                         const QDateTime& mtime, TDriveItem& out, QString& error);
    // The file's content replaced in place (a new revision), its title set
    // when it differs other than in case.
    bool UpdateFileDrive(const QString& id, int fd, qint64 size, const QString& title, const QDateTime& mtime,
                         TDriveItem& out, QString& error);
    bool RenameFileDrive(const QString& id, const QString& title);
    QDateTime GetDateTimeFileDrive(const QString& id, const QDateTime& fallback);
    bool SetDateTimeFileDrive(const QString& id, const QDateTime& time);
    bool DeleteFileDrive(const QString& id, const QString& shown = QString());
    bool TrashFileDrive(const QString& id, const QString& shown = QString());
    bool DeleteFolderDrive(const QString& id, const QString& title);
    bool TrashFolderDrive(const QString& id, const QString& title);
    bool FolderIsEmptyDrive(const QString& id);
    bool GetFolderSizeDrive(const QString& id, quint64& total);
    // The file's content into fd; got and the MD5 (hex) of what arrived.
    bool DownloadDrive(const QString& id, int fd, qint64& got, QString& md5, QString& error);
    // DownloadDrive in two steps: Begin transfers the content into fd and
    // leaves its digest in hand (on the module's digest thread, so that the
    // next file may come meanwhile); Finish waits for the digest. The sink
    // (DriveSink.h) is null after a failed Begin.
    bool BeginDownloadDrive(const QString& id, int fd, std::unique_ptr<TDriveSink>& sink, QString& error);
    bool FinishDownloadDrive(TDriveSink& sink, qint64& got, QString& md5, QString& error);

    // What the folder browser of the setup dialog asks: one folder with
    // its first parent's ID (empty for the root), the sub-folders of a
    // folder not in the trash (every page, in the service's order), and the
    // account's name and storage quota (-1 where the service gives none).
    bool GetFolderDrive(const QString& id, TDriveItem& item, QString& parentId, QString& error);
    bool ListFoldersDrive(const QString& folderId, std::vector<TDriveItem>& folders, QString& error);
    bool AboutDrive(QString& displayName, qint64& quotaTotal, qint64& quotaUsed, QString& error);

    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxPages = 10000;

    // IDestinationFileCount: the matching files of the configured folder (DirectoryID, else
    // the folder the connection found), trashed ones left out; false when
    // the server or the folder was not reached.
    bool CountDestinationFiles(const QString& mask, bool incSubDir, int& count, QString& error) override;
    // IRenameTables
    void LoadCdsFileRegexFromData() override;
    void CloseCdsFileRegEx() override;
    void LoadCdsDirRegexFromData() override;
    void CloseCdsDirRegEx() override;
    // IRuleSession
    bool SessionActive() const override { return HoldsValidToken(); }
    bool StayConnected() const override { return FStayConnected; }
    QString DisconnectSession(const QString& stepText, bool debug) override;
    void CycleEnded() override;

    // What deliveries know of the folders they write to, for one cycle:
    // one listing per folder answers every existence question of the
    // cycle. The module's own uploads, renames and deletes keep it true; a
    // failed one drops the folder's listing, which is then made again.
    // Files put there by others meanwhile are seen from the next cycle on.
    bool UseFolderListings = true;
    static constexpr int kMaxListedFiles = 50000;  // larger folders are probed title by title

protected:
    void DoConnect() override;
    bool DoDisconnect() override;

private:
    void Log(int level, const QString& text) const;
    void RefreshAccessToken();
    // One API call: a fresh token, Authorization, one refresh on a 401,
    // back-off on rate limits and 5xx. make builds each attempt's request.
    // With UseCtrlInfo its operation's start and end are logged.
    static QString OperationName(const THttpRequest& r);
    THttpResponse Call(const std::function<THttpRequest()>& make);
    THttpResponse CallJson(const std::string& method, const QString& url,
                           const QByteArray& json = QByteArray());
    bool Search(const QString& query, std::vector<TDriveItem>& items, QString& error);
    bool SendContent(const QString& id, const QString& parentId, int fd, qint64 size, const QString& title,
                     const QDateTime& mtime, TDriveItem& out, QString& error);
    bool Resumable(const std::string& method, const QString& url, const QByteArray& meta, int fd, qint64 size,
                   QByteArray& answer);
    bool Walk(const QString& id, int depth, QStringList& seen, quint64* size, bool* empty,
              const QString& what);
    void Wait(int ms);
    // The module's digest thread, started at its first use; null when no
    // thread can be had.
    TDigestWorker* Digest();
    // The folder's listing (made now if need be), nullptr when the folder
    // is probed title by title instead; false when the listing failed.
    using TTitleIds = QHash<QString, QStringList>;  // title in lower case -> file IDs, listed order
    bool FolderListing(const QString& folderId, const TTitleIds*& files);
    void ListedFile(const QString& folderId, const QString& id, const QString& title);
    void UnlistFile(const QString& id);
    void ForgetListingOf(const QString& folderId, const QString& fileId = QString());

    QHash<QString, TTitleIds> FListings;                    // by folder ID
    QHash<QString, std::pair<QString, QString>> FListedAs;  // file ID -> folder ID, title in lower case
    QSet<QString> FProbedFolders;                           // too large to keep listed
    std::unique_ptr<TDigestWorker> FDigest;
    std::string FUploadBody;  // a multipart upload's request, its buffer kept between files
    std::string FAccessToken;
    std::chrono::steady_clock::time_point FExpiry{};
};

// The line with the value of every upload_id replaced by "***".
std::string RedactDriveLine(std::string line);
QString RedactDriveLine(const QString& line);

// The error text of a failed call: status, reason and the server's message.
QString DriveErrorText(const THttpResponse& r);
