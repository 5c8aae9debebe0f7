#pragma once

// The FTP worker module of a rule's FTP source ("DmFTPGet") or of one FTP
// destination ("DmFTPPut" + id): the stored connection and transfer
// settings, the client they configure, and the client's handlers that feed
// the rule's log and progress. Passwords are published scrambled; GetDec /
// SetEnc convert.

#include "Connector.h"
#include "Crypto.h"
#include "DeliverySettings.h"
#include "FtpsClient.h"
#include "GlobalScans.h"
#include "KnockKnock.h"
#include "LoadBalance.h"
#include "Persistent.h"
#include "RemoteStore.h"
#include "RuleInterfaces.h"
#include "UnitTypesSmall.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TDmDirFilter;

// What a stored SSLVersions value allows: the client's version bits, or an
// error text when the value cannot be used any more; warning is set for the
// old TLS versions a user chose explicitly.
struct TFtpTlsChoice {
    TSBVersions Versions = 0;
    QString Error;
    QString Warning;
};
TFtpTlsChoice FtpTlsVersions(int sslVersions);

// The decision on a server certificate by the VerifyMode bits: bit 1 only a
// certificate that verifies; bit 2 one that verifies or a self-signed one
// whose SHA-256 fingerprint is pinned; neither as bit 1.
bool FtpCertificateAccepted(int verifyMode, TSBCertificateValidity validity, const QString& sha256,
                            const QStringList& pinned);
// Fingerprints as stored: hexadecimal, any case, with or without ":",
// separated by blanks, commas or semicolons. Upper case, without ":".
QStringList NormalisedFingerprints(const QString& text);

class TdmFTP : public TDmRemoteFileDelivery,
               public TConnectionKnock,
               public TConnectorModule,
               public IRuleSession,
               public IDestinationFileCount {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password,CertFilePassword,ProxyPassword,SocksPassword,WebTunnelPassword")
    Q_PROPERTY(QString AccountInfo MEMBER AccountInfo)
    Q_PROPERTY(QString Address MEMBER Address)
    Q_PROPERTY(int Port MEMBER Port)
    Q_PROPERTY(QString Username MEMBER Username)
    Q_PROPERTY(QString Password MEMBER Password)
    Q_PROPERTY(QString Directory MEMBER Directory)
    Q_PROPERTY(int BufferSize MEMBER BufferSize)
    Q_PROPERTY(int ConnectTimeout MEMBER ConnectTimeout)
    Q_PROPERTY(int TransferTimeOut MEMBER TransferTimeOut)
    Q_PROPERTY(int ListenTimeOut MEMBER ListenTimeOut)
    Q_PROPERTY(bool Append MEMBER Append)
    Q_PROPERTY(bool Resume MEMBER Resume)
    Q_PROPERTY(bool MLSD MEMBER MLSD)
    Q_PROPERTY(bool PassiveMode MEMBER PassiveMode)
    Q_PROPERTY(bool Compressor MEMBER Compressor)
    Q_PROPERTY(bool UseIpv6 MEMBER UseIpv6)
    Q_PROPERTY(int SSLMode MEMBER SSLMode)
    Q_PROPERTY(int SSLVersions MEMBER SSLVersions)
    Q_PROPERTY(bool SSLUseSessionResumption MEMBER SSLUseSessionResumption)
    Q_PROPERTY(QString CertFile MEMBER CertFile)
    Q_PROPERTY(QString CertFilePassword MEMBER CertFilePassword)
    Q_PROPERTY(int VerifyMode MEMBER VerifyMode)
    Q_PROPERTY(QString PinnedFingerprints MEMBER PinnedFingerprints)
    Q_PROPERTY(bool ASCIIMode MEMBER ASCIIMode)
    Q_PROPERTY(int ProxyType MEMBER ProxyType)
    Q_PROPERTY(QString ProxyHost MEMBER ProxyHost)
    Q_PROPERTY(int ProxyPort MEMBER ProxyPort)
    Q_PROPERTY(QString ProxyUsername MEMBER ProxyUsername)
    Q_PROPERTY(QString ProxyPassword MEMBER ProxyPassword)
    Q_PROPERTY(bool UseProxySettingsForDataChannel MEMBER UseProxySettingsForDataChannel)
    Q_PROPERTY(bool UseKeepAlive MEMBER UseKeepAlive)
    Q_PROPERTY(bool EncryptDataChannel MEMBER EncryptDataChannel)
    Q_PROPERTY(int IdleTime MEMBER IdleTime)
    Q_PROPERTY(int Interval MEMBER Interval)
    Q_PROPERTY(bool UseMoveFile MEMBER UseMoveFile)
    Q_PROPERTY(bool UseSizeCmd MEMBER UseSizeCmd)
    Q_PROPERTY(bool UseFeatCmd MEMBER UseFeatCmd)
    Q_PROPERTY(bool UseGetFileTime MEMBER UseGetFileTime)
    Q_PROPERTY(bool UseAdjustPasvAddress MEMBER UseAdjustPasvAddress)
    Q_PROPERTY(int TransferKeepAlivePeriod MEMBER TransferKeepAlivePeriod)
    Q_PROPERTY(QString VirtualHostname MEMBER VirtualHostname)
    Q_PROPERTY(int DirectionId MEMBER DirectionId)
    CX_CONNECTION_KNOCK_PROPERTIES
public:
    Q_INVOKABLE explicit TdmFTP(QObject* parent = nullptr);
    ~TdmFTP() override;

    // --- published settings (defaults as a new module has them) ---
    QString AccountInfo;
    QString Address = QStringLiteral("127.0.0.1");
    int Port = 21;
    QString Username;
    QString Password;  // scrambled
    QString Directory;
    int BufferSize = 32768;
    int ConnectTimeout = 60000;
    int TransferTimeOut = 60000;
    int ListenTimeOut = 60000;
    bool Append = false;
    bool Resume = false;
    bool MLSD = true;
    bool PassiveMode = true;
    bool Compressor = false;
    bool UseIpv6 = false;
    int SSLMode = 0;      // 0 none, 1 implicit, 2 explicit
    int SSLVersions = 0;  // see FtpTlsVersions
    bool SSLUseSessionResumption = false;
    QString CertFile;          // client certificate and key (PEM)
    QString CertFilePassword;  // scrambled
    int VerifyMode = 0;
    QString PinnedFingerprints;  // SHA-256 of self-signed server certificates trusted by VerifyMode bit 2
    bool ASCIIMode = false;
    int ProxyType = 0;
    QString ProxyHost;
    int ProxyPort = 0;
    QString ProxyUsername;
    QString ProxyPassword;  // scrambled
    bool UseProxySettingsForDataChannel = false;
    bool UseKeepAlive = false;
    bool EncryptDataChannel = true;
    int IdleTime = 7200;
    int Interval = 1;
    bool UseMoveFile = false;
    bool UseSizeCmd = true;
    bool UseFeatCmd = true;
    bool UseGetFileTime = false;
    bool UseAdjustPasvAddress = true;
    int TransferKeepAlivePeriod = 0;
    QString VirtualHostname;


    QString GetDecUserPassword() const;
    QString GetDecCertFilePassword() const;
    QString GetDecProxyPassword() const;
    // False (the stored value unchanged) when the text cannot be scrambled.
    bool SetEncUserPassword(const QString& plain, QString* error = nullptr);
    bool SetEncCertFilePassword(const QString& plain, QString* error = nullptr);
    bool SetEncProxyPassword(const QString& plain, QString* error = nullptr);

    // --- run-time members ---
    TElSimpleFTPSClient ElFTPS;
    // The session's folder after connecting (trailing "/"), and the folder
    // the server put the login in: relative paths are resolved against it.
    QString RootPath;
    QString LoginPath;
    QStringList SubPaths;
    QStringList StabFiles;
    // --- the source cycle's memory between cycles ---
    TRemoteSourceState SourceState;
    // Partial downloads of this run and what each was fetched from, so a
    // resumed one continues the same server file.
    QHash<QString, QByteArray> PartialOrigins;
    // What the uploads learnt of the current session (FTPPutBlock.cpp): the
    // folder a CWD confirmed there and when the last upload was confirmed,
    // so files that follow one another into one folder are neither probed
    // nor sent a CWD each. Any failure forgets it.
    struct TPutSession {
        quint64 Session = 0;  // the client's SessionNumber (0: nothing known)
        QString Folder;
        std::chrono::steady_clock::time_point LastUpload{};
    };
    TPutSession PutSession;
    void LockCS() { FLock.lock(); }
    void UnlockCS() { FLock.unlock(); }

    // --- hooks of the owner (the rule) ---
    // Percent of the current transfer, for the rule's source or destination
    // progress by DirectionId.
    std::function<void(int direction, qint64 percent)> OnRuleProgress;
    // The same report in bytes (current of total), for the hosts' progress texts.
    std::function<void(int direction, qint64 current, qint64 total)> OnRuleBytes;
    // Whether the thread that uses the module has been asked to stop.
    std::function<bool(int direction)> IsTerminated;

    // Copies the settings into the client (closing an open session first).
    // False, with the reasons logged and in error, when a setting cannot be
    // used (a TLS version no longer supported, a password that does not
    // unscramble, a client certificate that is not there); the client is
    // then left unable to connect securely rather than with weaker settings.
    bool ConfigureClient(QString& error);
    // The same into another client (a remote browser's own): the module's
    // session and port knock are left as they are.
    bool ConfigureClient(TElSimpleFTPSClient& client, QString& error) const;

    // Connects (or checks a kept session) and resolves Directory once into
    // RootPath; false with the text to log.
    bool CheckConnected(const QString& stepText, bool debug, bool reconnect, QString& errorText);

    // --- Part of the scan and the verification (UnitFTPScan.cpp, UnitFTPVerify.cpp) ---
    struct TScanContext {
        TDmDirFilter* DirFilter = nullptr;
        int DestRuleFunction = 0;  // 0 move, 1 copy, 2 delete
    };
    // Collects the sub-folders below scanPath into subPaths (each once, by
    // absolute path, never deeper than kMaxScanDepth levels).
    void ScanPath(const QString& stepInfo, bool debug, const QString& scanPath, QStringList& subPaths,
                  int subDirScanDepthCnt, bool ignoreFilters, const TScanContext& context);
    static constexpr int kMaxScanDepth = 64;
    // True when verified, or not checked: verification off, or a server
    // without a usable checksum command (a debug line says so).
    bool VerifyFile(const QString& stepInfo, bool debug, bool inputIsWin32, const QString& inputFile,
                    const QString& outputFile, QString& sourceCRC, QString& destinationCRC);

    // IDestinationFileCount: the matching files of the destination folder
    // (FTPCountFiles); false when the server or folder was not reached.
    bool CountDestinationFiles(const QString& mask, bool incSubDir, int& count, QString& error) override;

    // IRuleSession: the rule closes the session when it is switched off or a cycle ends.
    bool SessionActive() const override { return ElFTPS.Active(); }
    bool StayConnected() const override { return FStayConnected; }
    QString DisconnectSession(const QString& stepText, bool debug) override;

protected:
    void DoConnect() override;
    bool DoDisconnect() override;

private:
    void Log(int level, const QString& text) const;
    struct TScanState;
    void ScanLevel(const QString& stepInfo, bool debug, const QString& scanPath, QStringList& subPaths,
                   int depthCnt, bool ignoreFilters, TScanState& state);
    bool OnCertificate(TSBCertificateValidity validity, const net::TCertCheck& check);
    bool CopySettings(TElSimpleFTPSClient& client, std::shared_ptr<TPortKnock>& portKnock,
                      QString& error) const;

    std::shared_ptr<TPortKnock> FPortKnock;
    std::recursive_mutex FLock;
};
