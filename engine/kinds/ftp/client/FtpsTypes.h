#pragma once

#include "SslTypes.h"

#include <QString>

#include <stdexcept>

enum class TSBFTPState { fsDisconnected, fsConnected, fsLoggedIn };
enum class TSBFTPSSLState { fsPlain, fsEncrypted };
enum class TSBFTPTransferType { ttASCII, ttBinary };
enum class TSBFTPAuthCmd { acAuto, acAuthTLS, acAuthSSL, acAuthTLSP, acAuthTLSC };
enum class TSBFTPProxyType { ptNone, ptUserSite, ptSite, ptOpen, ptUserPass, ptTransparent };
enum class TSBFileTransferMode {
    ftmOverwrite,
    ftmSkip,
    ftmAppendToEnd,
    ftmResume,
    ftmOverwriteIfDiffSize,
    ftmSaveWithNewName,
    ftmRenameExistingTarget
};
enum class TSBParamQuoteMode { pqmNone, pqmWithSpace, pqmAll };
enum class TSBFileCopyMode { fcmCopy, fcmCopyAndDeleteImmediate, fcmCopyAndDeleteOnCompletion };
enum class TSBCaseConversion { sccNone, sccLower, sccUpper };
enum class TSBOperationErrorHandling { oehTryAllItems, oehStopOnFailure, oehIgnoreErrors };
enum class TSBFtpFileOperation { ffoDownloadFile, ffoUploadFile, ffoDeleteFile, ffoMakeDir };
enum class TSBFTPCheckMethod { cmCRC, cmMD5, cmSHA1 };

// Options (a set of bits).
enum TSBFTPOption : unsigned {
    foCCCSiteWorkaround = 1,
    foSyncDataChannel = 2,
    foSmartSSLSetup = 4,
    foStreamingASCIIMode = 8,
    foPreallocateStorage = 16,
};
using TSBFTPOptions = unsigned;

// The outcome of the server certificate check, as handlers see it.
enum class TSBCertificateValidity { cvOk, cvSelfSigned, cvInvalid, cvStorageError, cvChainUnvalidated };

struct TElFTPProxySettings {
    TSBFTPProxyType ProxyType = TSBFTPProxyType::ptNone;
    int Port = 0;
    QString Host;
    QString Username;
    QString Password;
};

// Every failure of the client. Code: a reply code, a socket error code
// (10060 time-out, ...) or one of the client's own codes.
class EElFTPSError : public std::runtime_error {
public:
    explicit EElFTPSError(const QString& message, int code = 0)
        : std::runtime_error(message.toStdString()), FMessage(message), FCode(code)
    {
    }
    const QString& Message() const { return FMessage; }
    int ErrorCode() const { return FCode; }

private:
    QString FMessage;
    int FCode;
};

constexpr int kFtpsCancelled = 116742;
constexpr int kFtpsControlLostAfterTransfer = 114689;
constexpr int kFtpsResumeOffsetTooLarge = 116739;
constexpr int kFtpsCriteriaNotMet = 116740;  // the transfer mode left the file out

// A reply whose code the command does not accept; ErrorCode() is that code.
class EElFTPSUnacceptedReplyError : public EElFTPSError {
public:
    explicit EElFTPSUnacceptedReplyError(int code, const QString& message = QStringLiteral("Unaccepted server reply"))
        : EElFTPSError(message, code)
    {
    }
};
