#pragma once

// The SFTP worker module ("DmSFTPGet" of an SFTP source, "DmSFTPPut" + id of
// each SFTP destination): its stored settings (secrets scrambled), the
// session's client and run-time lists, and the session helpers the source
// cycle and the delivery use (connect and check, folders, exists, free
// names, disconnect). The server's host key must be in the program's
// known_hosts store (SetSftpKnownHostsFile) before anything is sent.

#include "Connector.h"
#include "DeliverySettings.h"
#include "GlobalScans.h"
#include "KnockKnock.h"
#include "LoadBalance.h"
#include "Persistent.h"
#include "RemoteStore.h"
#include "RuleDestinationInit.h"
#include "RuleInterfaces.h"
#include "SftpClient.h"
#include "SftpFlusher.h"
#include "StringList.h"
#include "ThreadStringList.h"
#include "UniqueName.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Crypto.h"
#include "UnitTypesSmall.h"

// The store of known host keys (an OpenSSH known_hosts file, normally in
// the data folder); set once at start-up.
void SetSftpKnownHostsFile(const QString& path);
QString SftpKnownHostsFile();

class TDmSFTP : public TDmRemoteFileDelivery,
                public TConnectionKnock,
                public TConnectorModule,
                public IRenameTables,
                public IRuleSession,
                public IDestinationFileCount {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Password,PrivateKeyPassword,SocksPassword,WebTunnelPassword")
    Q_PROPERTY(QString AccountInfo MEMBER AccountInfo)
    Q_PROPERTY(QString Address MEMBER Address)
    Q_PROPERTY(int Port MEMBER Port)
    Q_PROPERTY(QString Username MEMBER Username)
    Q_PROPERTY(QString Password MEMBER Password)
    Q_PROPERTY(QString Directory MEMBER Directory)
    Q_PROPERTY(int AuthTypes MEMBER AuthTypes)
    Q_PROPERTY(QString PrivateKey MEMBER PrivateKey)
    Q_PROPERTY(QString PrivateKeyPassword MEMBER PrivateKeyPassword)
    Q_PROPERTY(QString PublicKey MEMBER PublicKey)
    Q_PROPERTY(int SSHVersions MEMBER SSHVersions)
    Q_PROPERTY(bool AutoAdjustTransferBlock MEMBER AutoAdjustTransferBlock)
    Q_PROPERTY(int PipelineLength MEMBER PipelineLength)
    Q_PROPERTY(bool AutoAdjustCiphers MEMBER AutoAdjustCiphers)
    Q_PROPERTY(bool RestrictAlgo MEMBER RestrictAlgo)
    Q_PROPERTY(int CipherMode MEMBER CipherMode)
    Q_PROPERTY(bool ASCIIMode MEMBER ASCIIMode)
    Q_PROPERTY(bool Append MEMBER Append)
    Q_PROPERTY(bool Resume MEMBER Resume)
    Q_PROPERTY(int KeepAlivePeriod MEMBER KeepAlivePeriod)
    Q_PROPERTY(int CommandTimeout MEMBER CommandTimeout)
    Q_PROPERTY(int SocketTimeout MEMBER SocketTimeout)
    Q_PROPERTY(bool UseIPv6 MEMBER UseIPv6)
    Q_PROPERTY(bool SuppressAdditionalOp MEMBER SuppressAdditionalOp)
    CX_CONNECTION_KNOCK_PROPERTIES
    Q_PROPERTY(bool UseMoveFile MEMBER UseMoveFile)
    Q_PROPERTY(int DirectionId MEMBER DirectionId)
public:
    Q_INVOKABLE explicit TDmSFTP(QObject* parent = nullptr);
    ~TDmSFTP() override;

    QString AccountInfo;
    QString Address = QStringLiteral("127.0.0.1");
    int Port = 22;
    QString Username;
    QString Password;  // scrambled
    QString Directory;
    int AuthTypes = 3;
    QString PrivateKey;
    QString PrivateKeyPassword;  // scrambled
    QString PublicKey;
    int SSHVersions = 124;
    bool AutoAdjustTransferBlock = true;
    int PipelineLength = 32;
    bool AutoAdjustCiphers = true;
    bool RestrictAlgo = false;
    int CipherMode = 0;
    bool ASCIIMode = false;
    bool Append = false;
    bool Resume = false;
    int KeepAlivePeriod = 0;
    int CommandTimeout = 60000;
    int SocketTimeout = 60000;
    bool UseIPv6 = false;
    bool SuppressAdditionalOp = false;
    bool UseMoveFile = false;


    QString GetDecUserPassword() const;
    bool SetEncUserPassword(const QString& plain, QString* error = nullptr);
    QString GetDecPrivateKeyPassword() const;
    bool SetEncPrivateKeyPassword(const QString& plain, QString* error = nullptr);

    // The client options the settings give (secrets unscrambled, in memory
    // only). A sequence or password that cannot be read fails (error set).
    bool BuildOptions(TSftpOptions& options, QString& error) const;

    // --- run-time ---
    TSftpClient Client;
    QString RootPath;      // absolute start folder of the session, trailing "/"
    TStringList SubPaths;  // remote folders of the source, trailing "/"
    // The source cycle's memory between cycles (RemoteStore.h).
    TRemoteSourceState SourceState;
    // Uploads of moves whose flush on the server waits for their batch:
    // flushed meanwhile on a second session where one can be had, else the
    // first asked flushes them all at once on this one. False with error
    // when path is not flushed.
    void FlushLater(const QString& path);
    bool FlushWaiting(const QString& path, QString& error);

    // Session helpers. Each logs through OnLog and never raises.
    // Connects (or probes an open session and reconnects), resolves the
    // start folder once to an absolute path (RootPath).
    bool CheckSFTPConnected(QString& errorText);
    bool SFTPChangePath(const QString& folder);
    // Creates every missing level of folder (an absolute path).
    bool SFTPMakeDir(const QString& folder, QString& errorText);
    TExistProbe SFTPFileExist(const QString& folder, const QString& name);
    // A free name by the option (4..9, 11, 12); false with error when none.
    bool SFTPFilenameIfExist(int option, const QString& name, const QString& folder, QString& result,
                             QString& error);
    QString DisconnectSFTP();

    // The remote sub-folders below folder into SubPaths (trailing "/"),
    // depth-limited, each real folder once; maxDepth 0: the built-in limit.
    // keep decides for each found folder (full path, name, depth) whether
    // it is kept; descend whether it is searched further. With DeleteEmpty
    // a kept folder that holds nothing is removed on the server instead of
    // kept. kept is told of each folder kept (removed ones included).
    struct TScanRules {
        int MaxDepth = 0;
        std::function<bool(const QString& path, const QString& name, int depth)> Keep;
        std::function<bool(const QString& path, int depth, bool kept)> Descend;
        bool DeleteEmpty = false;
        std::function<void(const QString& path)> Kept;
    };
    static constexpr int kMaxScanDepth = 64;
    void ScanPath(const QString& folder, const TScanRules& rules);

    // IRenameTables
    void LoadCdsFileRegexFromData() override;
    void CloseCdsFileRegEx() override;
    void LoadCdsDirRegexFromData() override;
    void CloseCdsDirRegEx() override;
    // IDestinationFileCount: the plain files matching mask (any case) in the
    // start folder and, with incSubDir, below it; a session opened here is
    // closed again. False when the server or folder was not reached.
    bool CountDestinationFiles(const QString& mask, bool incSubDir, int& count, QString& error) override;

    // IRuleSession
    bool SessionActive() const override { return Client.Connected(); }
    bool StayConnected() const override { return FStayConnected; }
    QString DisconnectSession(const QString& stepText, bool debug) override;

protected:
    void DoConnect() override;
    bool DoDisconnect() override;

private:
    void Log(int level, const QString& text) const;
    void ScanLevel(const QString& folder, int depth, const TScanRules& rules, QSet<QString>& seen);
    bool RemovedWhenEmpty(const QString& folder);

    // Hands what the second session has not told back to this one.
    void StopFlusher();

    std::vector<QString> FWaitingFlush;
    std::unique_ptr<TSftpFlusher> FFlusher;
    bool FFlusherRefused = false;         // the second session failed once on this connection
    std::map<QString, QString> FFlushed;  // path -> error text, empty when flushed
};

// A name from a server that may become a local path level: not empty, not
// "." or "..", no "/", "\", NUL or control characters.
bool SafeRemoteName(const QString& name);
