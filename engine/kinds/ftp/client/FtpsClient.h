#pragma once

#include "FtpsDownloadFinish.h"
#include "FtpsListing.h"
#include "FtpsRate.h"
#include "FtpsTypes.h"

#include "Address.h"
#include "Proxy.h"
#include "ReplyBuffer.h"
#include "Tls.h"
#include "TlsAlerts.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class TFtpsModeZ;

// The FTP/FTPS client: one control connection and one data connection at a
// time, used by one thread. Every wait ends at the connection's time-out.
class TElSimpleFTPSClient {
public:
    using TCodes = std::vector<int>;  // empty or {999}: any code is accepted

    TElSimpleFTPSClient();
    ~TElSimpleFTPSClient();
    TElSimpleFTPSClient(const TElSimpleFTPSClient&) = delete;
    TElSimpleFTPSClient& operator=(const TElSimpleFTPSClient&) = delete;

    // --- settings ---
    QString Address() const { return FAddress; }
    void SetAddress(const QString& a) { FAddress = a.trimmed(); }
    int Port = 21;
    QString Username, Password, AccountInfo, VirtualHostName;
    bool PassiveMode = false;
    TSBFTPTransferType TransferType = TSBFTPTransferType::ttBinary;
    bool UseIPv6 = false;
    bool UseSSL = true;
    TSBSSLMode SSLMode = TSBSSLMode::smExplicit;
    TSBFTPAuthCmd AuthCmd = TSBFTPAuthCmd::acAuto;
    bool EncryptDataChannel = false;
    TSBVersions Versions = sbTLS1 | sbTLS11 | sbTLS12;
    bool UseSSLSessionResumption = false;
    // Trusted certificates beyond the system store (PEM file), and a client certificate.
    QString CAFile, ClientCertFile, ClientKeyFile;
    QString ClientCertPassword;  // of a PKCS#12 client certificate
    // Accept a server certificate that only fails for being self-signed
    // (logged on each use). A host-name mismatch is never accepted this way.
    bool AllowSelfSignedCertificate = false;
    int FTPBufferSize() const { return FBufferSize; }
    void SetFTPBufferSize(int v) { if (v > 0) FBufferSize = v; }
    // A download reads blocks of FTPBufferSize, but never smaller than this:
    // at 32 KiB a block the calls cost more than the copying on fast links
    // (1 GiB over loopback, 3.6-3.9 s against 3.1-3.2 s at 256 KiB). Uploads
    // keep FTPBufferSize: larger writes cost them more system time. A speed
    // limit still cuts every block to its pace.
    static constexpr int kMinDataBlock = 256 * 1024;
    size_t DataBlockSize() const { return size_t(FBufferSize > kMinDataBlock ? FBufferSize : kMinDataBlock); }
    int SocketTimeout() const { return FSocketTimeout; }
    void SetSocketTimeout(int v) { if (v >= 0) FSocketTimeout = v; }
    int TransferTimeout = 20000;
    // Milliseconds between NOOPs on the control connection while data move
    // (0: none).
    int TransferKeepAliveInterval = 0;
    int ListenTimeout = 60000;  // -1: no limit
    // Bytes per second (0: no limit) on the control connection and on each
    // data connection, each held apart, taken up by the next block moved.
    long long IncomingSpeedLimit = 0, OutgoingSpeedLimit = 0;
    bool UseSIZECmd = true;
    // MODE Z (zlib-compressed data connections) where the server offers it;
    // set before Login, or apply with ApplyModeZ.
    bool ModeZ = false;
    int ModeZLevel = 8;
    bool UseFEATCmd = true;
    // Passive replies: connect to the control connection's peer instead of
    // the announced host. Off, another host is used only when it is not a
    // loopback or link-local address.
    bool AdjustPasvAddress = true;
    TSBFTPOptions Options = foSmartSSLSetup;
    TSBParamQuoteMode QuoteParameters = TSBParamQuoteMode::pqmNone;
    QChar QuoteParamChar = QLatin1Char('"');
    QString RemoteCharset() const { return FRemoteCharset; }
    void SetRemoteCharset(const QString& name);
    TElFTPProxySettings ProxySettings;
    // A SOCKS or HTTP CONNECT proxy that the control connection and the
    // passive data connections go through.
    net::TProxySettings NetProxy;
    // Off: passive data connections go straight to the server, only the
    // control connection uses NetProxy.
    bool UseProxySettingsForDataChannel = true;
    // Port knocking: called before the control connection is opened (true)
    // and after a session opened that way is closed (false). A failure of
    // the knock before connecting fails the connect.
    std::function<void(bool beforeConnect, const std::string& server, const net::TDeadline& deadline)> OnPortKnock;
    // Local address for the data listener in active mode (empty: the control connection's).
    int DataPortFrom = 0, DataPortTo = 0;

    // --- events ---
    std::function<void(const QString&)> OnControlSendAsString;    // without CR LF, PASS masked
    std::function<void(const QString&)> OnControlReceiveAsString;
    std::function<void(const QString&)> OnTextDataLineAsString;
    // The certificate check of the control and of every data connection;
    // when unset, only a certificate that verifies (or a self-signed one with
    // AllowSelfSignedCertificate) is accepted.
    std::function<bool(TSBCertificateValidity, const net::TCertCheck&)> OnCertificateValidate;
    std::function<void(int level, const QString&)> OnLog;
    // Each TLS alert of the control and data connections (set before Open).
    net::TTlsAlertSink OnSSLError;

    // --- state ---
    bool Active() const { return FActive; }
    // Counts the control connections opened: what a caller learnt of the
    // server in one session (a folder there) says nothing of the next.
    quint64 SessionNumber() const { return FSessionNumber; }
    TSBFTPState FTPState() const { return FFTPState; }
    TSBFTPSSLState SSLState() const { return FState; }
    QString LastReceivedReply() const { return FLastReply; }
    bool ExtMLSTSupported = false, ExtMDTMSupported = false, ExtMFMTSupported = false, ExtSIZESupported = false,
         ExtRESTSupported = false, ExtXCRCSupported = false, ExtXMD5Supported = false, ExtXSHA1Supported = false,
         ExtOPTSUTF8Supported = false, ExtHOSTSupported = false, ModeZSupported = false;
    bool ExtRANGSupported = false;  // RANG STREAM: byte ranges for RETR
    bool UsingIPv6() const;
    QString RemoteIP() const;
    long long TotalBytesSent = 0, TotalBytesReceived = 0, TotalDataBytesSent = 0, TotalDataBytesReceived = 0;
    // TLS facts of the control and of the last data connection.
    QString Version() const;
    QString CipherSuite() const;
    bool LastDataSessionReused() const { return FLastDataReused; }
    bool LastDataEncrypted() const { return FLastDataEncrypted; }

    // --- connection ---
    void Open();
    QString Login();
    void Close(bool silent);
    void Interrupt();

    // --- commands ---
    int SendCmd(const QString& command, const TCodes& accept);
    int SendCmd(const QString& command, const TCodes& accept, const TCodes& intermediate);
    int ReadReply();
    // The final reply of a data command, after the answers of the NOOPs
    // sent while it ran.
    int ReadTransferReply();
    void Abort();
    void Acct(const QString& info);
    void Allocate(long long size);
    void CDUp();
    void Cwd(const QString& path);
    void Delete(const QString& name);
    void MakeDir(const QString& path);
    void MountStruct(const QString& path);
    void NOOP();
    QString GetCurrentDir();
    QString GetServerSystem();
    bool DirectoryExists(const QString& path);
    QString QuoteParameter(const QString& s) const;

    // --- TLS ---
    void EstablishSSLSession();
    // MODE Z on (when the server offers it) or MODE S.
    void ApplyModeZ(bool on);
    bool ModeZActive() const { return FModeZOn; }
    void ClearCommandChannel(bool gracefulSSLClosure = true);

    // --- listings and transfers over the data connection ---
    void GetNameList(QStringList& lines, const QString& parameters = QString());
    void GetFileList(QStringList& lines, const QString& parameters = QString());
    void GetFileList(TElFTPFileInfoList& entries, const QString& parameters = QString());
    void MLSD(QStringList& lines, const QString& path = QString());
    void MLSD(TElFTPFileInfoList& entries, const QString& path = QString());
    bool MLST(const QString& path, TElFTPFileInfo& info);
    // Lists one folder (MLSD when the server has it, else LIST) and keeps
    // the entries of the wanted kinds whose names match the mask: wildcards
    // joined by "|", "regex:" a regular expression. Names that contain "/",
    // "\" or NUL are logged and left out.
    void ListDirectory(const QString& path, TElFTPFileInfoList& listing, const QString& mask, bool caseSensitive,
                       bool includeFiles, bool includeDirectories);
    // -1 when the server does not know the file.
    qint64 GetFileSize(const QString& fileName);
    bool FileExists(const QString& fileName);
    // The file's time in UTC; EElFTPSError when the server has none for it.
    QDateTime GetFileTime(const QString& fileName);
    // Sets the file's time (local or UTC, sent as UTC); false without MFMT.
    bool SetFileTime(const QString& fileName, const QDateTime& newDate);
    // The server's checksum of a file (FtpsChecksum.cpp): XCRC, XMD5 or
    // XSHA1 over a byte range (startPoint below 0: the whole file), or HASH
    // after OPTS HASH; the hexadecimal value as the server wrote it.
    QString ExtHASHAlgorithms;  // FEAT's list after "HASH" (";"-separated, "*" marks the current one)
    bool HashSupported(TSBFTPCheckMethod method) const;
    QString GetRemoteChecksum(const QString& fileName, TSBFTPCheckMethod method, qint64 startPoint = -1,
                              qint64 endPoint = -1);
    QString GetRemoteHash(const QString& fileName, TSBFTPCheckMethod method);
    // Downloads one file from startPos on to a sink; the data must end
    // cleanly and the server confirm it (226/250), unless every byte of
    // expectedSize (the remote size, -1 unknown) arrived, which succeeds
    // whatever the final reply. More bytes than that fail the transfer. An
    // unknown size is asked in binary type once TYPE and PASV are done. A
    // control connection lost after a TLS-closed data connection raises
    // 114689 "Server stopped responding on control channel (transfer succeeded)".
    void Receive(const QString& fileName, const std::function<void(const char*, size_t)>& sink, qint64 startPos = 0,
                 qint64 expectedSize = -1);
    // Uploads what the source hands out (0 bytes: done): STOR, APPE when
    // append, STOU for an empty name; REST restartFrom first when above 0.
    void Send(const QString& fileName, const std::function<size_t(char*, size_t)>& source, bool append = false,
              qint64 restartFrom = 0, qint64 total = -1);
    // Whole files. A download goes to the name + ".tmpdwnld" and takes its
    // name only when complete; resume continues that partial file only when
    // the remote size and time are those it was started from. Without one,
    // resume continues a shorter file under the name itself (binary type)
    // and leaves one of the remote size alone. Returns false when the mode
    // left the transfer out.
    bool DownloadFile(const QString& remoteFileName, const QString& localFileName,
                      TSBFileTransferMode mode = TSBFileTransferMode::ftmOverwrite);
    // As above; when later is given, a transfer that needs its last step
    // (flush, rename) hands that step out instead of running it.
    bool DownloadFile(const QString& remoteFileName, const QString& localFileName, TSBFileTransferMode mode,
                      std::unique_ptr<TDownloadFinish>* later);
    bool UploadFile(const QString& localFileName, const QString& remoteFileName,
                    TSBFileTransferMode mode = TSBFileTransferMode::ftmOverwrite);
    void Rename(const QString& sourceFile, const QString& destFile);
    void RemoveDir(const QString& path);
    // Downloads of at least this size keep the remote size and time beside
    // their partial file, so that a later ftmResume can continue them;
    // smaller ones start again from 0. A download in ftmResume keeps them
    // whatever its size.
    qint64 ResumableMinSize = 2 * 1024 * 1024;
    // Uploads under a temporary remote name first and renames it at the end,
    // so a reader never sees half a file (the suffix; empty: direct).
    QString UploadTempSuffix;
    // A whole-file download of at least MinSizeForConcurrentDownload bytes
    // in binary type runs over this many sessions at once, one byte range
    // each (RANG where offered, else REST). The extra sessions copy this
    // client's settings and handlers, and call the handlers from their own
    // threads.
    int ConcurrentConnections = 1;
    qint64 MinSizeForConcurrentDownload = 5242880;
    // Modes ftmSaveWithNewName and ftmRenameExistingTarget with an existing
    // target: asked for another name until it gives one that is free (or
    // sets force); an empty name, or no handler, leaves the file out.
    std::function<void(QString& fileName, bool& force)> OnFileNameChangeNeeded;
    // --- many files at once ---
    // Masks: wildcards joined by "|", or "regex:" a pattern found in the
    // name. Each item is announced (skip, cancel) and its result reported
    // (0 or an error code; 116740 when the mode left it out: such a source
    // is never deleted). Cancel ends the operation without an error; item
    // errors are raised at the end as OperationErrorHandling says.
    bool CopyEmptyDirs = true;
    TSBOperationErrorHandling OperationErrorHandling = TSBOperationErrorHandling::oehTryAllItems;
    std::function<void(TSBFtpFileOperation, const QString& remotePath, const QString& localPath, bool& skip,
                       bool& cancel)>
        OnFileOperation;
    std::function<void(TSBFtpFileOperation, const QString& remotePath, const QString& localPath, int errorCode,
                       const QString& comment, bool& cancel)>
        OnFileOperationResult;
    void DownloadFiles(const QString& remotePath, const QString& remoteMask, const QString& localPath,
                       TSBFileTransferMode mode, TSBFileCopyMode copyMode, bool caseSensitive,
                       TSBCaseConversion caseConversion, bool recursive);
    void UploadFiles(const QString& localPath, const QString& localMask, const QString& remotePath,
                     TSBFileTransferMode mode, TSBFileCopyMode copyMode, bool caseSensitive,
                     TSBCaseConversion caseConversion, bool recursive);
    void RemoveFiles(const QString& path, const QString& mask, bool caseSensitive, bool recursive);
    void RemoveFiles(const QStringList& names);
    // Total, current, cancel: called after each block.
    std::function<void(qint64, qint64, bool&)> OnProgress;

    // Parsing of passive replies: host text (may be empty for EPSV) and port;
    // EElFTPSUnacceptedReplyError "Invalid server reply" when the reply is not usable.
    static void ParsePasvReply(const QString& reply, QString& host, int& port);
    static void ParseEpsvReply(const QString& reply, int& port);
    static QString PortArgument(const net::TAddress& local, int port);

private:
    friend class TFtpsDataGuard;
    friend class TElFTPSTransferManager;
    struct TTransferGuard;

    int SendCmdInternal(const QString& command, const TCodes& accept, const TCodes& intermediate,
                        bool opensDataChannel);
    static bool IsAcceptedCode(int code, const TCodes& set);
    void SendLine(const QString& command);
    void FillControlBuffer(bool nonBlocking);
    bool ExtractReply();
    QByteArray EncodeRemoteText(const QString& text) const;
    QString DecodeRemoteText(const QByteArray& bytes) const;
    void Log(int level, const QString& text) const;

    net::TDeadline ControlDeadline() const { return net::TDeadline::After(FSocketTimeout); }
    net::TDeadline DataDeadline() const { return net::TDeadline::After(TransferTimeout); }
    QString TlsHost() const;
    void MakeTlsContext();
    void CheckCertificate(const net::TStream& stream, bool dataChannel);
    bool NegotiateImplicitTLS();
    void ReadServerFeatures();
    void ApplyDataProtection();

    void PrepareDataConnection(bool imageType);
    int ConnectPassiveDataChannel(const TCodes& accept);
    void ListenActiveDataChannel();
    void AcceptActiveDataChannel();
    bool OpenSecureDataChannel();
    bool WatchControl();
    void CloseDataChannel();
    // One read of the data connection; 0 at its end. Time-outs and errors
    // raise "Data channel transfer error".
    size_t ReadDataBlock(char* buf, size_t size);
    size_t ReadRawDataBlock(char* buf, size_t size);
    void WriteDataBlock(const char* data, size_t size);
    // Every byte on the control connection (control) or the data connection,
    // within its time-out and the speed limit; counted in the totals.
    void SendRaw(bool control, const char* data, size_t size);
    // Ends the compressed stream of an upload (a no-op without MODE Z).
    void FinishModeZStream();
    // A listing command: lines of its output.
    void ListCommand(const QString& command, QStringList& lines);
    // SIZE of a file in the current type: -1 unless answered with 213, 0
    // when the number cannot be read.
    qint64 SizeCommand(const QString& fileName);
    // How a data command ended, for its final reply: 226 or 250 confirm a
    // listing, an upload or a download, except a download that received
    // every announced byte, which stands whatever the final reply says.
    enum class TTransferEnd { Listing, Upload, Download, CompleteDownload };
    void FinishDataCommand(TTransferEnd end);
    // Ends a transfer in progress: ABOR, close the data connection, and read
    // up to a NOOP's answer so the control connection is in step again.
    void AbortTransfer();
    void DrainFinalReply();
    void ResyncAfterDataFailure();
    void RecoverFromDataFailure();
    void DropOutOfStep(const EElFTPSError& e);
    bool Progress(qint64 total, qint64 current);
    void KeepAlive(uint32_t& last);
    // Bytes [start, start + length) of a file; the sink gets exactly those.
    void ReceiveRange(const QString& fileName, const std::function<void(const char*, size_t)>& sink, qint64 start,
                      qint64 length);
    // Bytes [start, end) of a file over several sessions, written at their
    // offsets into fd (TElFTPSTransferManager). On failure fd is cut back to
    // what arrived in order.
    void ReceiveSegments(const QString& fileName, int fd, qint64 start, qint64 end);

    TFtpsRate FInRate, FOutRate;                // the data connections'
    TFtpsRate FControlInRate, FControlOutRate;  // the control connection's own
    QString FAddress;
    int FBufferSize = 262144;
    int FSocketTimeout = 60000;
    QString FRemoteCharset;

    TSBFTPState FFTPState = TSBFTPState::fsDisconnected;
    TSBFTPSSLState FState = TSBFTPSSLState::fsPlain;
    bool FActive = false;
    quint64 FSessionNumber = 0;
    bool FKnocked = false;  // the session was opened after a knock
    std::unique_ptr<net::TTlsContext> FTls;
    std::unique_ptr<net::TStream> FControl;
    std::unique_ptr<net::TStream> FData;
    net::TSocket FListener;
    net::TReplyBuffer FReplies;
    QString FLastReply;
    QString FPasvHost;
    int FPasvPort = 0;
    // The control connection's watch while a data connection is made:
    // the data command's first reply when the watch read it, whether that
    // reply is still awaited, a failure reply after it that ended the wait,
    // and replies read ahead that ReadReply hands out first.
    int FAsyncReply = 0;
    bool FAsyncFirst = false;
    int FAsyncFinal = 0;
    std::deque<QString> FHeldReplies;
    int FPendingNoops = 0;  // keep-alive NOOPs not answered yet
    bool FModeZOn = false;  // the server was told MODE Z
    std::unique_ptr<TFtpsModeZ> FZ;  // the current data connection's streams
    std::string FZOut;               // inflated, not handed out yet
    size_t FZOutPos = 0;
    TCodes FAsyncCodes;
    std::string FControlCertDer;
    // Sessions the server handed out (control and data connections), newest
    // last: a TLS 1.3 ticket may serve one resumption only, so each is used once.
    std::vector<net::TTlsSession> FSessions;
    void KeepSession(const net::TTlsSession& s);
    bool FImageType = false;  // the server's TYPE is I
    bool FLastDataReused = false;
    bool FLastDataEncrypted = false;
};
