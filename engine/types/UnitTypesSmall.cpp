/*
 * Implements the option classes for a rule's HTTP user, verification, deletion and the database
 * connection. The HTTP user takes its lock in every accessor, while the others rely on their
 * owner. Both classes with a password keep only the scrambled text and convert it through the same
 * two helpers.
 */
#include "UnitTypesSmall.h"

#include "Cipher.h"

namespace {

// Secrets are held in the stored scrambled form; these are the only two
// places the option classes convert.
bool Scramble(const QString& plain, QString& scrambled, QString* error)
{
    bool ok = false;
    // Encodes into a local first, so a failure leaves the caller's stored password untouched.
    QString out = EncodePassword(plain, ScramblerKey(), &ok, error);
    if (ok) scrambled = out;
    return ok;
}

QString Unscramble(const QString& scrambled)
{
    return DecodePassword(scrambled, ScramblerKey());
}

}  // namespace

// ---- TDmHTTPUser

TDmHTTPUser::TDmHTTPUser(QObject* parent) : TPersistent(parent) {}

TDmHTTPUser::~TDmHTTPUser() = default;

QString TDmHTTPUser::ClearTimeRTLog() const
{
    // The return value is copied while the lock is still held, so the caller gets a string of its
    // own. The accessors below follow the same pattern.
    std::lock_guard<std::mutex> lock(FLock);
    return FClearTimeRTLog;
}

void TDmHTTPUser::SetClearTimeRTLog(const QString& value)
{
    std::lock_guard<std::mutex> lock(FLock);
    FClearTimeRTLog = value;
}

QString TDmHTTPUser::ClearTimeRTLogs() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FClearTimeRTLogs;
}

void TDmHTTPUser::SetClearTimeRTLogs(const QString& value)
{
    std::lock_guard<std::mutex> lock(FLock);
    FClearTimeRTLogs = value;
}

bool TDmHTTPUser::EnaClearRTLog() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FEnaClearRTLog;
}

void TDmHTTPUser::SetEnaClearRTLog(bool value)
{
    std::lock_guard<std::mutex> lock(FLock);
    FEnaClearRTLog = value;
}

bool TDmHTTPUser::EnaClearRTLogs() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FEnaClearRTLogs;
}

void TDmHTTPUser::SetEnaClearRTLogs(bool value)
{
    std::lock_guard<std::mutex> lock(FLock);
    FEnaClearRTLogs = value;
}

bool TDmHTTPUser::EnaExecute() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FEnaExecute;
}

void TDmHTTPUser::SetEnaExecute(bool value)
{
    std::lock_guard<std::mutex> lock(FLock);
    FEnaExecute = value;
}

bool TDmHTTPUser::EnaHold() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FEnaHold;
}

void TDmHTTPUser::SetEnaHold(bool value)
{
    std::lock_guard<std::mutex> lock(FLock);
    FEnaHold = value;
}

bool TDmHTTPUser::HideRule() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FHideRule;
}

void TDmHTTPUser::SetHideRule(bool value)
{
    std::lock_guard<std::mutex> lock(FLock);
    FHideRule = value;
}

QString TDmHTTPUser::Password() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FPassword;
}

void TDmHTTPUser::SetPassword(const QString& value)
{
    std::lock_guard<std::mutex> lock(FLock);
    FPassword = value;
}

// Each call locks on its own, so reading this and then Password() is two steps, between which
// another thread may change either.
QString TDmHTTPUser::Username() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FUsername;
}

void TDmHTTPUser::SetUsername(const QString& value)
{
    std::lock_guard<std::mutex> lock(FLock);
    FUsername = value;
}

QString TDmHTTPUser::GetDecUserPassword() const
{
    std::lock_guard<std::mutex> lock(FLock);
    // Reads the field directly: Password() would take FLock a second time, and std::mutex is not
    // recursive.
    return Unscramble(FPassword);
}

bool TDmHTTPUser::SetEncUserPassword(const QString& Value, QString* error)
{
    std::lock_guard<std::mutex> lock(FLock);
    // FPassword is the output argument, so the lock must span the whole conversion. Going through
    // SetPassword() would lock twice.
    return Scramble(Value, FPassword, error);
}

// ---- TDmVerify

TDmVerify::TDmVerify(QObject* parent) : TPersistent(parent) {}

TDmVerify::~TDmVerify() = default;

// ---- TDmDelete

TDmDelete::TDmDelete(QObject* parent) : TPersistent(parent) {}

TDmDelete::~TDmDelete() = default;

// ---- TDmDBConnection

TDmDBConnection::TDmDBConnection(QObject* parent)
    : TPersistent(parent), FServer(QStringLiteral("LOCALHOST\\SQLEXPRESS"))
{
}

TDmDBConnection::~TDmDBConnection() = default;

QString TDmDBConnection::GetDecUserPassword() const
{
    // No lock is taken here, so the owner must keep other threads from changing the password
    // meanwhile.
    return Unscramble(FPassword);
}

bool TDmDBConnection::SetEncUserPassword(const QString& Value, QString* error)
{
    return Scramble(Value, FPassword, error);
}
