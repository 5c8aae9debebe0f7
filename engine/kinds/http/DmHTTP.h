#pragma once

// The HTTP worker module ("DmHTTPGet" of an HTTP source, "DmHTTPPut" + id of
// each HTTP destination): its stored settings (secrets scrambled), one HTTP
// session kept alive, and the requests of the source cycle and of the
// delivery. Requests never raise; they log under "[HTTP]".

#include "Connector.h"
#include "DeliverySettings.h"
#include "HttpClient.h"
#include "HttpConnectionSettings.h"
#include "Persistent.h"
#include "RuleDestinationInit.h"
#include "RuleInterfaces.h"
#include "StringList.h"

#include <QString>

#include <memory>

#include "Crypto.h"
#include "UnitTypesSmall.h"

class TDmHTTP : public TDmRemoteDelivery,
                public THttpConnectionSettings,
                public TConnectorModule,
                public IRenameTables {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password,HTTPProxyPassword")
    Q_PROPERTY(QString Address MEMBER Address)
    Q_PROPERTY(int Port MEMBER Port)
    Q_PROPERTY(QString Path READ Path WRITE SetPath)
    Q_PROPERTY(int GetId MEMBER GetId)
    Q_PROPERTY(QString ListURLs MEMBER ListURLs)
    Q_PROPERTY(QString FileURLs MEMBER FileURLs)
    Q_PROPERTY(QString LinkURLs MEMBER LinkURLs)
    Q_PROPERTY(QString LinksFilter MEMBER LinksFilter)
    Q_PROPERTY(QString BaseUrl MEMBER BaseUrl)
    Q_PROPERTY(int RequestType MEMBER RequestType)
    Q_PROPERTY(int ContentType MEMBER ContentType)
    Q_PROPERTY(QString ContentText MEMBER ContentText)
    Q_PROPERTY(QString ContentFile MEMBER ContentFile)
    Q_PROPERTY(TStringList* WebFrmFields READ WebFrmFields)
    Q_PROPERTY(QString WebFrmFileField MEMBER WebFrmFileField)
    Q_PROPERTY(QString WebFrmFilename MEMBER WebFrmFilename)
    Q_PROPERTY(QString WebFrmFile MEMBER WebFrmFile)
    Q_PROPERTY(QString WebFrmContentType MEMBER WebFrmContentType)
    Q_PROPERTY(QString SuccessCode MEMBER SuccessCode)
    Q_PROPERTY(int SuccessCodeType MEMBER SuccessCodeType)
    Q_PROPERTY(QString Username MEMBER Username)
    Q_PROPERTY(QString Password MEMBER Password)
    Q_PROPERTY(bool UseNTLMAuth MEMBER UseNTLMAuth)
    Q_PROPERTY(bool ForceNTLMAuth MEMBER ForceNTLMAuth)
    Q_PROPERTY(bool UseDigestAuth MEMBER UseDigestAuth)
    Q_PROPERTY(int HTTPVersion MEMBER HTTPVersion)
    Q_PROPERTY(bool Use100Continue MEMBER Use100Continue)
    Q_PROPERTY(bool UseCompression MEMBER UseCompression)
    Q_PROPERTY(int SSLMode MEMBER SSLMode)
    CX_HTTP_CONNECTION_PROPERTIES
    Q_PROPERTY(int DirectionId MEMBER DirectionId)
public:
    Q_INVOKABLE explicit TDmHTTP(QObject* parent = nullptr);
    ~TDmHTTP() override;

    QString Address = QStringLiteral("127.0.0.1");
    int Port = 8080;
    int GetId = 0;
    QString ListURLs, FileURLs, LinkURLs;
    QString LinksFilter = QStringLiteral("href=");
    QString BaseUrl = QStringLiteral("127.0.0.1");
    int RequestType = 0;
    int ContentType = 0;
    QString ContentText;
    QString ContentFile = QStringLiteral("%SFP%SFN");
    QString WebFrmFileField;
    QString WebFrmFilename = QStringLiteral("%DFN");
    QString WebFrmFile = QStringLiteral("%SFP%SFN");
    QString WebFrmContentType;
    QString SuccessCode = QStringLiteral("200");
    int SuccessCodeType = 0;
    QString Username;
    QString Password;  // scrambled
    bool UseNTLMAuth = false;
    bool ForceNTLMAuth = false;
    bool UseDigestAuth = false;
    int HTTPVersion = 1;
    bool Use100Continue = false;
    bool UseCompression = true;
    int SSLMode = 0;

    // Held trimmed, "\" as "/", with a leading "/".
    QString Path() const { return FPath; }
    void SetPath(const QString& path);

    TStringList* WebFrmFields() const { return FWebFrmFields.get(); }

    QString GetDecUserPassword() const;
    bool SetEncUserPassword(const QString& plain, QString* error = nullptr);
    bool BuildOptions(THttpOptions& options, QString& error) const;

    // --- run-time ---
    THttpSession Http;

    bool ConnectHTTP(QString& resultStr) { return Connect(resultStr); }
    QString DisconnectHTTP();

    bool PostHTTP(const QString& url, const QString& contentText, const QString& contentFile);
    bool PutHTTP(const QString& url, const QString& contentText, const QString& contentFile);
    // Fails without a request when file is not an existing file.
    bool PostHTTPWebFrm(const QString& url, const QStringList& fields, const QString& fileField,
                        const QString& fileName, const QString& file, const QString& contentType);
    bool CheckResultCode(long code);
    static void FollowRedirects(THttpRequest& r);

    // GET of url: the body into fd (only a 2xx answer, all of it; the file
    // given the server's Last-Modified time where it sends one) or, for pages
    // and URL lists, as text of at most maxText bytes. Redirects are followed
    // as for the other requests.
    bool GetToFd(const QString& url, int fd, qint64& got, QString& error);
    bool GetText(const QString& url, QString& text, QString& error, qint64 maxText = 8 * 1024 * 1024);

    // IRenameTables
    void LoadCdsFileRegexFromData() override;
    void CloseCdsFileRegEx() override;
    void LoadCdsDirRegexFromData() override;
    void CloseCdsDirRegEx() override;

protected:
    void DoConnect() override;
    bool DoDisconnect() override;

private:
    bool Send(const char* word, const QString& method, const QString& url, const QString& contentText,
              const QString& contentFile);
    void Log(int level, const QString& text) const;

    QString FPath = QStringLiteral("/");
    std::unique_ptr<TStringList> FWebFrmFields = std::make_unique<TStringList>();
};
