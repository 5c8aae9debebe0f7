#pragma once

#include "SslTypes.h"

#include <QString>

#include <stdexcept>

enum class TSBSMTPState { ssPlain, ssEncrypted };

// Delivery-status notifications asked for per recipient (a set of bits).
enum TSBSMTPDSNOption : unsigned { sdnSuccess = 1, sdnFailure = 2, sdnDelay = 4 };
using TSBSMTPDSNOptions = unsigned;

enum class TSBSMTPDSNReturnType { srtFull, srtHeaders };

// Codes of the client's own that are not reply codes.
constexpr int kSMTPErrTlsTimeout = 73730;  // the TLS handshake did not finish in time
constexpr int kSMTPErrCancelled = 73731;   // the caller cancelled the transfer

// A failure of the command layer; ErrorCode() is the reply code where there is one.
class EElSSLCmdClientError : public std::runtime_error {
public:
    explicit EElSSLCmdClientError(const QString& message, int code = 0)
        : std::runtime_error(message.toStdString()), FMessage(message), FCode(code)
    {
    }
    const QString& Message() const { return FMessage; }
    int ErrorCode() const { return FCode; }

private:
    QString FMessage;
    int FCode;
};

class EElSMTPError : public EElSSLCmdClientError {
public:
    using EElSSLCmdClientError::EElSSLCmdClientError;
};

class EElMIMEError : public std::runtime_error {
public:
    explicit EElMIMEError(const QString& message, int code = 0)
        : std::runtime_error(message.toStdString()), FMessage(message), FCode(code)
    {
    }
    const QString& Message() const { return FMessage; }
    int ErrorCode() const { return FCode; }

private:
    QString FMessage;
    int FCode;
};
