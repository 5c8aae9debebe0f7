#pragma once

// The S3 worker module ("DmAWSS3Get" of an S3 source, "DmAWSS3Put" + id of
// each S3 destination): its stored settings (secrets scrambled), one HTTP
// session kept alive between requests, and the bucket and object
// operations over the REST interface, every request signed by our own
// signer. Operations log their failures under "[AWSS3]" and never raise.
//
// What an operation never does here: take a failed probe for "absent",
// take a cut-short listing or object for the whole, leave a multipart
// upload open on the service after a failure, or upload a protected
// object in the clear.

#include "Connector.h"
#include "DeliverySettings.h"
#include "GlobalFilters.h"
#include "HttpClient.h"
#include "HttpConnectionSettings.h"
#include "LoadBalance.h"
#include "Persistent.h"
#include "RuleDestinationInit.h"
#include "RuleInterfaces.h"
#include "S3Protection.h"
#include "S3Xml.h"
#include "StringList.h"
#include "UniqueName.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "Crypto.h"
#include "GlobalScans.h"
#include "UnitTypesSmall.h"

// Endpoint and region a module talks to, from its settings.
struct TS3Endpoint {
    QString Scheme;  // "http" or "https"
    QString Host;    // host[:port]
    QString Region;
    bool Aws = false;    // an AWS preset (virtual-hosted style where the name allows)
    bool SigV2 = false;  // the custom endpoint with UseVersion4Signatures off
};
// The region identifier of a preset (Region 0 gives regionId; others as
// the table, any unknown value the default preset).
QString S3PresetRegion(int region, const QString& regionId);
TS3Endpoint S3ResolveEndpoint(int region, const QString& baseUrl, const QString& regionId, bool useSSL,
                              bool useV4);

class TDmAWSS3 : public TDmRemoteFileDelivery,
                 public THttpConnectionSettings,
                 public TConnectorModule,
                 public IRenameTables,
                 public IRuleSession,
                 public IDestinationFileCount {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties",
                "KeyID,AccessKey,CertFilePassword,PrivateKeyFilePassword,HTTPProxyPassword")
    Q_PROPERTY(QString BaseUrl MEMBER BaseUrl)
    Q_PROPERTY(QString RegionID MEMBER RegionID)
    Q_PROPERTY(int Region MEMBER Region)
    Q_PROPERTY(QString KeyID MEMBER KeyID)
    Q_PROPERTY(QString AccessKey MEMBER AccessKey)
    Q_PROPERTY(int BucketId MEMBER BucketId)
    Q_PROPERTY(QString BucketName MEMBER BucketName)
    Q_PROPERTY(QString BucketInclName MEMBER BucketInclName)
    Q_PROPERTY(QString BucketExclName MEMBER BucketExclName)
    Q_PROPERTY(bool AddBucketName MEMBER AddBucketName)
    Q_PROPERTY(int Protocol MEMBER Protocol)
    Q_PROPERTY(bool UseSSL MEMBER UseSSL)
    CX_HTTP_CONNECTION_PROPERTIES
    Q_PROPERTY(bool UseUrlEncoding MEMBER UseUrlEncoding)
    Q_PROPERTY(bool UseVersion4Signatures MEMBER UseVersion4Signatures)
    Q_PROPERTY(bool UseCrcCheck MEMBER UseCrcCheck)
    Q_PROPERTY(bool UseDelayedPut MEMBER UseDelayedPut)
    Q_PROPERTY(int RetryCount MEMBER RetryCount)
    Q_PROPERTY(bool UseProtection MEMBER UseProtection)
    Q_PROPERTY(QString CertFile MEMBER CertFile)
    Q_PROPERTY(QString CertFilePassword MEMBER CertFilePassword)
    Q_PROPERTY(QString PrivateKeyFile MEMBER PrivateKeyFile)
    Q_PROPERTY(QString PrivateKeyFilePassword MEMBER PrivateKeyFilePassword)
    Q_PROPERTY(int IntegrityProtection MEMBER IntegrityProtection)
    Q_PROPERTY(int ServerSideEnc MEMBER ServerSideEnc)
    Q_PROPERTY(int StartOffset MEMBER StartOffset)
    Q_PROPERTY(int DirectionId MEMBER DirectionId)
public:
    Q_INVOKABLE explicit TDmAWSS3(QObject* parent = nullptr);
    ~TDmAWSS3() override;

    QString BaseUrl = QStringLiteral("s3.amazonaws.com");
    QString RegionID = QStringLiteral("us-east-1");
    int Region = 1;
    QString KeyID;      // scrambled
    QString AccessKey;  // scrambled
    int BucketId = 0;
    QString BucketName;
    QString BucketInclName;
    QString BucketExclName;
    bool AddBucketName = true;
    int Protocol = 0;
    bool UseSSL = true;
    bool UseUrlEncoding = true;
    bool UseVersion4Signatures = false;
    bool UseCrcCheck = false;
    bool UseDelayedPut = true;
    int RetryCount = 0;
    bool UseProtection = false;
    QString CertFile;
    QString CertFilePassword;  // scrambled
    QString PrivateKeyFile;
    QString PrivateKeyFilePassword;  // scrambled
    int IntegrityProtection = 0;
    int ServerSideEnc = 0;
    int StartOffset = 0;
    QStringList FBucketsSeen;   // known to exist in this connection and cycle

    QString GetDecKeyID() const;
    bool SetEncKeyID(const QString& plain, QString* error = nullptr);
    QString GetDecAccessKey() const;
    bool SetEncAccessKey(const QString& plain, QString* error = nullptr);
    QString GetDecCertFilePassword() const;
    bool SetEncCertFilePassword(const QString& plain, QString* error = nullptr);
    QString GetDecPrivateKeyFilePassword() const;
    bool SetEncPrivateKeyFilePassword(const QString& plain, QString* error = nullptr);

    // --- run-time ---
    THttpSession Http;
    TS3Endpoint Endpoint;      // set by InitAWSS3
    TS3Protection Protection;  // loaded by InitAWSS3 from CertFile and PrivateKeyFile
    QStringList BucketLst;
    TMaskArray BucketInclMasks, BucketExclMasks;
    TStringList EmptyPathList;
    TStabilityList StabFiles;
    // Uploads of at least this size go up in parts of PartSize bytes (more
    // where 10,000 parts would not hold the file); a copy above CopyLimit
    // is not made by the service.
    qint64 MultipartThreshold = qint64(64) << 20;
    qint64 PartSize = qint64(16) << 20;
    qint64 CopyLimit = qint64(5) << 30;
    static constexpr int kMaxParts = 10000;
    // What the source cycle keeps between its cycles (its moves awaiting
    // delivery); opaque here.
    std::shared_ptr<void> SourceState;

    // The rule's Init step: ends a running request, applies the settings
    // to the session, rebuilds the bucket masks; its lines go to OnLog.
    void InitAWSS3();
    bool ConnectAWSS3(QString& resultStr);
    bool DisconnectAWSS3(QString& resultStr);
    void UpdateBucketMasksAWSS3(int maskId);
    bool BucketPasses(const QString& bucket) const;

    bool ListBucketsAWSS3(QStringList& buckets, QString& error);
    // Every object below prefix, page by page: each page goes to onPage
    // before the next is asked for (false from it stops the listing, which
    // then counts as done). False with error when a page fails.
    bool ListObjectsAWSS3(const QString& bucket, const QString& prefix,
                          const std::function<bool(const std::vector<TS3Object>&)>& onPage, QString& error);
    TExistProbe BucketExists(const QString& bucket);
    // BucketExists asked once per connection and cycle: a delivery asks it
    // per file, and a bucket gone meanwhile fails that file's upload.
    TExistProbe BucketExistsThisCycle(const QString& bucket);
    // Taken with the object's size and ETag, Free on 404, Failed otherwise.
    TExistProbe HeadObjectAWSS3(const QString& bucket, const QString& key, TS3Object* object = nullptr,
                                QString* error = nullptr);
    TExistProbe ObjectExistsAWSS3(const QString& bucket, const QString& key)
    {
        return HeadObjectAWSS3(bucket, key);
    }
    // The whole object into write; only a 2xx answer of its full length
    // succeeds. The stored bytes of a protected object come with its
    // protection information in protection; without that argument a
    // protected object fails the read.
    bool ReadObjectAWSS3(const QString& bucket, const QString& key,
                         const std::function<bool(const char*, size_t)>& write, QString& error,
                         QByteArray* protection = nullptr);
    // A large object of size bytes in RangedStreams ranges at once, each on
    // a connection of its own, written at its offsets of fd. Each answer is
    // checked: 206 with its own Content-Range, its whole length, one ETag
    // for all (etag when given: the listed one); published(upto) tells how
    // far the file is whole from its start. 1: whole; 0: failed (error);
    // -1: the service sends whole objects instead (what was written is
    // not the object's). Protection as for ReadObjectAWSS3.
    int ReadObjectRangesAWSS3(const QString& bucket, const QString& key, qint64 size, const QString& etag,
                              int fd, const std::function<void(qint64 upto)>& published, QString& error,
                              QByteArray* protection = nullptr);
    // Whether an object of this size goes in ranges (no speed limit set).
    bool RangedRead(qint64 size) const;
    int RangedStreams = 4;
    qint64 RangedThreshold = qint64(64) << 20;
    // A fetched protected object's file made its clear content (through a
    // file beside it, flushed, put in its place); the protection's lines
    // go to CtrlInfo (and the log with UseCtrlInfo). False leaves the file
    // as it was.
    bool UnprotectFileAWSS3(const QByteArray& protection, const QString& file, QString& error);
    // What one PUT sent, for telling it complete without asking again:
    // the MD5 of the bytes as they left (empty: not known, e.g. parts) and
    // the ETag the service answered.
    struct TS3Sent {
        QByteArray Md5;  // hex
        QString ETag;
        // Whether etag (this answer's, or a copy's of it) is a plain MD5
        // equal to the bytes sent.
        bool Confirmed(const QString& etag) const;
    };
    // size bytes of fd (from offset 0) as key; in parts at or above the
    // threshold. noOverwrite sends If-None-Match: *. With UseProtection the
    // object holds the file's ciphertext, or nothing is sent.
    bool UploadFdAWSS3(int fd, qint64 size, const QString& bucket, const QString& key, bool noOverwrite,
                       QString& error, TS3Sent* sent = nullptr);
    bool UploadFileAWSS3(const QString& localFile, const QString& bucket, const QString& key, QString& error);
    bool AddObjectAWSS3(const QString& bucket, const QString& key);
    bool DeleteObjectAWSS3(const QString& bucket, const QString& key);
    // Server-side copy, the copy's size checked, then the old key goes.
    bool RenameObjectAWSS3(const QString& bucket, const QString& oldKey, const QString& newKey);
    bool CopyObjectAWSS3(const QString& bucket, const QString& fromKey, const QString& toKey, QString& error,
                         QString* etag = nullptr);
    bool FilenameIfExistAWSS3(int option, const QString& name, const QString& folderPath,
                              const QString& bucket, QString& result, QString& error);
    // -1 when a listing fails.
    bool FolderIsEmptyAWSS3(const QString& bucket, const QString& prefix);
    qint64 GetFolderSizeAWSS3(const QString& bucket, const QString& prefix);
    // Uploads begun and not completed or aborted (tests, and the abort check).
    bool ListMultipartUploadsAWSS3(const QString& bucket, QStringList& keys, QString& error);

    // IDestinationFileCount: the matching objects of the bucket (its top level, or
    // every key with incSubDir; folder markers are no files); false when
    // the server or the folder was not reached.
    bool CountDestinationFiles(const QString& mask, bool incSubDir, int& count, QString& error) override;
    // IRenameTables
    void LoadCdsFileRegexFromData() override;
    void CloseCdsFileRegEx() override;
    void LoadCdsDirRegexFromData() override;
    void CloseCdsDirRegEx() override;
    // IRuleSession
    bool SessionActive() const override { return FConnected; }
    bool StayConnected() const override { return FStayConnected; }
    QString DisconnectSession(const QString& stepText, bool debug) override;
    void CycleEnded() override { FBucketsSeen.clear(); }

    // One signed request (public for the tests of odd answers).
    struct TS3Call {
        QString Method = QStringLiteral("GET");
        QString Bucket, Key;
        std::vector<std::pair<std::string, std::string>> Query;
        std::vector<std::pair<std::string, std::string>> Headers;
        std::string Body;
        int BodyFd = -1;
        qint64 BodyOffset = 0, BodySize = -1;
        std::function<bool(const char*, size_t)> OnBody;
        std::function<void(int64_t, const char*, size_t)> OnBodyRead;  // THttpRequest's
        qint64 MaxBody = 16 * 1024 * 1024;
        THttpSession* Session = nullptr;  // another connection than Http's
    };
    // Tried again by RetryCount; with UseCtrlInfo its operation's start and
    // end are logged.
    THttpResponse Call(const TS3Call& call);
    // The key as the request names it (UseUrlEncoding).
    QString RequestKey(const QString& key) const;
    // The service's error text of an answer.
    static QString AnswerError(const THttpResponse& r);

protected:
    void DoConnect() override;
    bool DoDisconnect() override;

private:
    THttpResponse CallOnce(const TS3Call& call);
    static QString OperationName(const TS3Call& call);
    static bool Retryable(const THttpResponse& r);
    void Log(int level, const QString& text) const;
    void ApplySettings();
    bool BuildOptions(THttpOptions& o, QString& error) const;
    void LoadProtection();
    bool UploadProtectedAWSS3(int fd, qint64 size, const QString& bucket, const QString& key,
                              bool noOverwrite, std::vector<std::pair<std::string, std::string>> headers,
                              QString& error, TS3Sent* sent);
    bool UploadPlainAWSS3(int fd, qint64 size, const QString& bucket, const QString& key, bool noOverwrite,
                          std::vector<std::pair<std::string, std::string>> headers, QString& error,
                          TS3Sent* sent = nullptr);
    bool Multipart(int fd, qint64 size, const QString& bucket, const QString& key, bool noOverwrite,
                   const std::vector<std::pair<std::string, std::string>>& headers, QString& error);
    void AbortUpload(const QString& bucket, const QString& key, const QString& uploadId);

    bool FConnected = false;
};
