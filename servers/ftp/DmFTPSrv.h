#pragma once

#include "DmServerModule.h"
#include "LogHotLogger.h"

#include <QString>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct TFtpSrvSettings;
class TFtpSrvSession;
typedef struct ssl_ctx_st SSL_CTX;

// The built-in FTP server: one configured user confined to one home folder,
// plain or with explicit or implicit TLS, a thread per connection. Settings
// are published properties; InitServer closes the server and takes an
// immutable snapshot of them, which every connection made afterwards reads.
class TDmFTPSrv : public TDmServerModule {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password,PrivateKeyPassword")
    Q_PROPERTY(QString Address READ Address WRITE SetAddress)
    Q_PROPERTY(int Port READ Port WRITE SetPort)
    Q_PROPERTY(int DataPort READ DataPort WRITE SetDataPort)
    Q_PROPERTY(int MaxCon READ MaxCon WRITE SetMaxCon)
    Q_PROPERTY(bool AnonymousLogin READ AnonymousLogin WRITE SetAnonymousLogin)
    Q_PROPERTY(bool AnonymousCheck READ AnonymousCheck WRITE SetAnonymousCheck)
    Q_PROPERTY(bool Compressor READ Compressor WRITE SetCompressor)
    Q_PROPERTY(int SecType READ SecType WRITE SetSecType)
    Q_PROPERTY(int SecMethod READ SecMethod WRITE SetSecMethod)
    Q_PROPERTY(QString Username READ Username WRITE SetUsername)
    Q_PROPERTY(QString Password READ Password WRITE SetPassword)
    Q_PROPERTY(QString HomePath READ HomePath WRITE SetHomePath)
    Q_PROPERTY(bool AllowRead READ AllowRead WRITE SetAllowRead)
    Q_PROPERTY(bool AllowWrite READ AllowWrite WRITE SetAllowWrite)
    Q_PROPERTY(bool Logging READ Logging WRITE SetLogging)
    Q_PROPERTY(THotLogger* Logger READ Logger)
    Q_PROPERTY(QString CertKey READ CertKey WRITE SetCertKey)
    Q_PROPERTY(QString PrivateKey READ PrivateKey WRITE SetPrivateKey)
    Q_PROPERTY(QString PrivateKeyPassword READ PrivateKeyPassword WRITE SetPrivateKeyPassword)
    Q_PROPERTY(QString RootCertKey READ RootCertKey WRITE SetRootCertKey)
    Q_PROPERTY(int VerifyMode READ VerifyMode WRITE SetVerifyMode)
    Q_PROPERTY(int PasvPortFrom READ PasvPortFrom WRITE SetPasvPortFrom)
    Q_PROPERTY(int PasvPortTo READ PasvPortTo WRITE SetPasvPortTo)
public:
    Q_INVOKABLE explicit TDmFTPSrv(QObject* parent = nullptr);
    ~TDmFTPSrv() override;  // closes the server, joins every connection

    bool InitServer() override;
    bool OpenServer() override;
    bool CloseServer() override;
    // Builds the TLS context of the snapshot; false (and no TLS) when the
    // certificate and key do not load or do not match.
    bool ApplyTLSSettings();

    QString GetDecUserPassword() const;
    bool SetEncUserPassword(const QString& plain, QString* error = nullptr);
    QString GetDecPrivateKeyPassword() const;
    bool SetEncPrivateKeyPassword(const QString& plain, QString* error = nullptr);

    // The home folder as the server uses it (set by InitServer).
    QString HomeDir() const;
    // The port the server listens on once open (Port 0 picks a free one).
    int ListeningPort() const { return FListeningPort.load(); }
    int ConnectionCount() const;

    // Not stored: where the host's own TLS key is made (default: the data
    // folder), the idle time-out and the login delay step (tests shorten them).
    void SetKeyFolder(const QString& folder) { FKeyFolder = folder; }
    void SetIdleTimeoutMs(int ms) { FIdleTimeoutMs = ms; }
    void SetLoginDelayMs(int ms) { FLoginDelayMs = ms; }
    // Not stored: how long after connecting a session must have logged in.
    void SetLoginTimeoutMs(int ms) { FLoginTimeoutMs = ms; }
    // Debug lines go here as well as to the debug trace (tests).
    void SetTraceSink(std::function<void(const QString&)> sink);

    QString Address() const { return FAddress; }
    void SetAddress(const QString& v) { FAddress = v; }
    int Port() const { return FPort; }
    void SetPort(int v) { FPort = v; }
    int DataPort() const { return FDataPort; }
    void SetDataPort(int v) { FDataPort = v; }
    int MaxCon() const { return FMaxCon; }
    void SetMaxCon(int v) { FMaxCon = v; }
    bool AnonymousLogin() const { return FAnonymousLogin; }
    void SetAnonymousLogin(bool v) { FAnonymousLogin = v; }
    bool AnonymousCheck() const { return FAnonymousCheck; }
    void SetAnonymousCheck(bool v) { FAnonymousCheck = v; }
    bool Compressor() const { return FCompressor; }
    void SetCompressor(bool v) { FCompressor = v; }
    int SecType() const { return FSecType; }
    void SetSecType(int v) { FSecType = v; }
    int SecMethod() const { return FSecMethod; }
    void SetSecMethod(int v) { FSecMethod = v; }
    QString Username() const { return FUsername; }
    void SetUsername(const QString& v) { FUsername = v; }
    QString Password() const { return FPassword; }  // scrambled, as stored
    void SetPassword(const QString& v) { FPassword = v; }
    QString HomePath() const { return FHomePath; }
    void SetHomePath(const QString& v) { FHomePath = v; }
    bool AllowRead() const { return FAllowRead; }
    void SetAllowRead(bool v) { FAllowRead = v; }
    bool AllowWrite() const { return FAllowWrite; }
    void SetAllowWrite(bool v) { FAllowWrite = v; }
    bool Logging() const { return FLogging; }
    void SetLogging(bool v) { FLogging = v; }
    THotLogger* Logger() const { return FLogger; }
    QString CertKey() const { return FCertKey; }
    void SetCertKey(const QString& v) { FCertKey = v; }
    QString PrivateKey() const { return FPrivateKey; }
    void SetPrivateKey(const QString& v) { FPrivateKey = v; }
    QString PrivateKeyPassword() const { return FPrivateKeyPassword; }  // scrambled
    void SetPrivateKeyPassword(const QString& v) { FPrivateKeyPassword = v; }
    QString RootCertKey() const { return FRootCertKey; }
    void SetRootCertKey(const QString& v) { FRootCertKey = v; }
    int VerifyMode() const { return FVerifyMode; }
    void SetVerifyMode(int v) { FVerifyMode = v; }
    int PasvPortFrom() const { return FPasvPortFrom; }
    void SetPasvPortFrom(int v) { FPasvPortFrom = v; }
    int PasvPortTo() const { return FPasvPortTo; }
    void SetPasvPortTo(int v) { FPasvPortTo = v; }

    // Used by the connections.
    void Debug(const QString& text) const;
    void ProtocolLog(const QString& text) const;
    // Registers a new connection from peerIp; false (and the reason) when a
    // limit is reached. At most half of the connections may wait for their
    // login: past that, or when all are taken, the oldest waiting session of
    // the address that has the most waiting ones makes room, so neither a
    // flood of idle connections nor the total cap keeps a real user out.
    bool Admit(const std::string& peerIp, const TFtpSrvSettings& s, std::string& reason);
    void Leave(const std::string& peerIp);

    // The default home: a folder below the data folder.
    static QString DefaultHomePath();

private:
    void ListenLoop(int listenFd, std::shared_ptr<const TFtpSrvSettings> settings, std::shared_ptr<SSL_CTX> tls);
    void ReapFinished();

    QString FAddress;
    int FPort = 21;
    int FDataPort = 20;
    int FMaxCon = 0;
    bool FAnonymousLogin = false;
    bool FAnonymousCheck = true;
    bool FCompressor = false;
    int FSecType = 0;
    int FSecMethod = 0;
    QString FUsername;
    QString FPassword;
    QString FHomePath;
    bool FAllowRead = true;
    bool FAllowWrite = true;
    bool FLogging = false;
    THotLogger* FLogger = nullptr;
    QString FCertKey;
    QString FPrivateKey;
    QString FPrivateKeyPassword;
    QString FRootCertKey;
    int FVerifyMode = 0;
    int FPasvPortFrom = 0;
    int FPasvPortTo = 0;

    QString FKeyFolder;
    int FIdleTimeoutMs = 300000;
    int FLoginDelayMs = 1000;
    int FLoginTimeoutMs = 45000;

    std::shared_ptr<const TFtpSrvSettings> FSettings;  // the snapshot of the last InitServer
    std::shared_ptr<SSL_CTX> FTls;
    bool FTlsFailed = false;

    std::mutex FLock;  // the listener, the sessions, the counts
    int FListenFd = -1;
    int FStopPipe[2] = {-1, -1};
    std::thread FListener;
    std::atomic<int> FListeningPort{0};
    struct TConn {
        std::shared_ptr<TFtpSrvSession> Session;
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
        std::string Ip;
    };
    std::list<TConn> FConns;
    std::list<std::pair<std::string, int>> FPerAddress;
    int FTotal = 0;

    mutable std::mutex FTraceLock;
    std::function<void(const QString&)> FTraceSink;
};
