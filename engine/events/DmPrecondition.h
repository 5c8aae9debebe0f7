#pragma once

// A rule's preconditions: the settings the rule's check reads and the
// tests it asks (own address, pings, space windows). Stored as
// "DmPrecondition" under the rule's key root. The tests run on the rule's
// source thread; a ping wait ends at once when that thread is told to stop.

#include "Address.h"
#include "Persistent.h"
#include "ProcessStop.h"
#include "RuleInterfaces.h"
#include "StringList.h"

#include <QDate>
#include <QList>
#include <QString>

#include <functional>

class TDmRule;

// What one host's ping came to.
enum class TPingVerdict { Answered, NoAnswer, CannotPing };

class TDmPrecondition : public TPersistent, public IRulePrecondition {
    Q_OBJECT
    Q_PROPERTY(bool UseRuleIdNotRunning READ UseRuleIdNotRunning WRITE SetUseRuleIdNotRunning)
    Q_PROPERTY(QString RuleIdNotRunning READ RuleIdNotRunning WRITE SetRuleIdNotRunning)
    Q_PROPERTY(bool UseExcludeDates READ UseExcludeDates WRITE SetUseExcludeDates)
    Q_PROPERTY(TStringList* ExcludeDates READ ExcludeDatesList)
    Q_PROPERTY(bool UseIncludeIP READ UseIncludeIP WRITE SetUseIncludeIP)
    Q_PROPERTY(QString IncludeIP READ IncludeIP WRITE SetIncludeIP)
    Q_PROPERTY(bool UseIncludePing READ UseIncludePing WRITE SetUseIncludePing)
    Q_PROPERTY(QString IncludePing READ IncludePing WRITE SetIncludePing)
    Q_PROPERTY(bool UseIncludePingFail READ UseIncludePingFail WRITE SetUseIncludePingFail)
    Q_PROPERTY(QString IncludePingFail READ IncludePingFail WRITE SetIncludePingFail)
    Q_PROPERTY(bool UseFreeDiskSpace READ UseFreeDiskSpace WRITE SetUseFreeDiskSpace)
    Q_PROPERTY(QString FreeDiskSpaceDir READ FreeDiskSpaceDir WRITE SetFreeDiskSpaceDir)
    Q_PROPERTY(qint64 FreeDiskSpaceStart READ FreeDiskSpaceStart WRITE SetFreeDiskSpaceStart)
    Q_PROPERTY(qint64 FreeDiskSpaceStop READ FreeDiskSpaceStop WRITE SetFreeDiskSpaceStop)
    Q_PROPERTY(bool UseUsedDiskSpace READ UseUsedDiskSpace WRITE SetUseUsedDiskSpace)
    Q_PROPERTY(QString UsedDiskSpaceDir READ UsedDiskSpaceDir WRITE SetUsedDiskSpaceDir)
    Q_PROPERTY(qint64 UsedDiskSpaceStart READ UsedDiskSpaceStart WRITE SetUsedDiskSpaceStart)
    Q_PROPERTY(qint64 UsedDiskSpaceStop READ UsedDiskSpaceStop WRITE SetUsedDiskSpaceStop)
    Q_PROPERTY(bool UseFileExists READ UseFileExists WRITE SetUseFileExists)
    Q_PROPERTY(QString FileExists READ FileExists WRITE SetFileExists)
    Q_PROPERTY(bool FileExistsDelAfterSuccess READ FileExistsDelAfterSuccess WRITE SetFileExistsDelAfterSuccess)
    Q_PROPERTY(bool FileExistsDelAfterTransfer READ FileExistsDelAfterTransfer WRITE SetFileExistsDelAfterTransfer)
    Q_PROPERTY(bool UseFileNotExists READ UseFileNotExists WRITE SetUseFileNotExists)
    Q_PROPERTY(QString FileNotExists READ FileNotExists WRITE SetFileNotExists)
public:
    Q_INVOKABLE explicit TDmPrecondition(QObject* parent = nullptr);
    ~TDmPrecondition() override;

    // The rule whose log gets the ping lines and whose source thread's stop
    // ends a ping wait (none: lines go to OnLog only).
    void SetRule(TDmRule* rule) { FRule = rule; }

    // --- published settings ---
    bool UseRuleIdNotRunning() const override { return FUseRuleIdNotRunning; }
    void SetUseRuleIdNotRunning(bool v) { FUseRuleIdNotRunning = v; }
    QString RuleIdNotRunning() const override { return FRuleIdNotRunning; }
    void SetRuleIdNotRunning(const QString& v) { FRuleIdNotRunning = v; }
    bool UseExcludeDates() const override { return FUseExcludeDates; }
    void SetUseExcludeDates(bool v) { FUseExcludeDates = v; }
    QStringList ExcludeDates() const override { return FExcludeDates.ToQStringList(); }
    TStringList* ExcludeDatesList() { return &FExcludeDates; }
    // Copies the entries into the module's own list.
    void SetExcludeDates(const TStringList& v) { FExcludeDates.Assign(v); }
    bool UseIncludeIP() const override { return FUseIncludeIP; }
    void SetUseIncludeIP(bool v) { FUseIncludeIP = v; }
    QString IncludeIP() const override { return FIncludeIP; }
    void SetIncludeIP(const QString& v) { FIncludeIP = v; }
    bool UseIncludePing() const override { return FUseIncludePing; }
    void SetUseIncludePing(bool v) { FUseIncludePing = v; }
    QString IncludePing() const override { return FIncludePing; }
    void SetIncludePing(const QString& v) { FIncludePing = v; }
    bool UseIncludePingFail() const override { return FUseIncludePingFail; }
    void SetUseIncludePingFail(bool v) { FUseIncludePingFail = v; }
    QString IncludePingFail() const override { return FIncludePingFail; }
    void SetIncludePingFail(const QString& v) { FIncludePingFail = v; }
    bool UseFreeDiskSpace() const override { return FUseFreeDiskSpace; }
    void SetUseFreeDiskSpace(bool v) { FUseFreeDiskSpace = v; }
    QString FreeDiskSpaceDir() const override { return FFreeDiskSpaceDir; }
    void SetFreeDiskSpaceDir(const QString& v) { FFreeDiskSpaceDir = v; }
    qint64 FreeDiskSpaceStart() const { return FFreeDiskSpaceStart; }
    void SetFreeDiskSpaceStart(qint64 v) { FFreeDiskSpaceStart = v; }
    qint64 FreeDiskSpaceStop() const { return FFreeDiskSpaceStop; }
    void SetFreeDiskSpaceStop(qint64 v) { FFreeDiskSpaceStop = v; }
    bool UseUsedDiskSpace() const override { return FUseUsedDiskSpace; }
    void SetUseUsedDiskSpace(bool v) { FUseUsedDiskSpace = v; }
    QString UsedDiskSpaceDir() const override { return FUsedDiskSpaceDir; }
    void SetUsedDiskSpaceDir(const QString& v) { FUsedDiskSpaceDir = v; }
    qint64 UsedDiskSpaceStart() const { return FUsedDiskSpaceStart; }
    void SetUsedDiskSpaceStart(qint64 v) { FUsedDiskSpaceStart = v; }
    qint64 UsedDiskSpaceStop() const { return FUsedDiskSpaceStop; }
    void SetUsedDiskSpaceStop(qint64 v) { FUsedDiskSpaceStop = v; }
    bool UseFileExists() const override { return FUseFileExists; }
    void SetUseFileExists(bool v) { FUseFileExists = v; }
    QString FileExists() const override { return FFileExists; }
    void SetFileExists(const QString& v) { FFileExists = v; }
    bool FileExistsDelAfterSuccess() const override { return FFileExistsDelAfterSuccess; }
    void SetFileExistsDelAfterSuccess(bool v) { FFileExistsDelAfterSuccess = v; }
    bool FileExistsDelAfterTransfer() const override { return FFileExistsDelAfterTransfer; }
    void SetFileExistsDelAfterTransfer(bool v) { FFileExistsDelAfterTransfer = v; }
    bool UseFileNotExists() const { return FUseFileNotExists; }
    void SetUseFileNotExists(bool v) { FUseFileNotExists = v; }
    QString FileNotExists() const { return FFileNotExists; }
    void SetFileNotExists(const QString& v) { FFileNotExists = v; }

    // --- the tests ---
    bool CheckIncludeIP(QString& error) override;
    bool CheckIncludePing(QString& error) override;
    bool CheckIncludePingFail(QString& error) override;
    bool CheckFreeDiskSpace(qint64& percent, QString& error) override;
    bool CheckUsedDiskSpace(qint64& percent, QString& error) override;
    QDate Today() const override { return Clock ? Clock() : QDate::currentDate(); }
    // One host: the datagram ping, the raw one when that is refused.
    TPingVerdict CheckPing(const QString& host, QString& error);
    TPingVerdict CheckPingIndy(const QString& host, QString& error);

    // The editor's reset on saving: the space windows start closed again and
    // their next outcome is logged.
    void ResetSpaceWindows();

    // State of the two space windows (open: the test passes).
    bool FreeDiskSpaceMemory = false;
    bool UsedDiskSpaceMemory = false;

    // --- what the tests stand on (replaced by tests) ---
    using TPingFunction = std::function<int(const QString& host, int timeoutMs, int& status,
                                            const TProcessStop* stop)>;
    TPingFunction Ping;     // datagram: PingHost
    TPingFunction PingRaw;  // raw, 32 bytes of data
    std::function<int(const QString& dir)> FreePercentOf, UsedPercentOf;
    // The machine's addresses; false (error) when they cannot be listed.
    std::function<bool(QList<net::TAddress>& addresses, QString& error)> OwnAddresses;
    std::function<QDate()> Clock;
    // Lines beside the rule's log (level, text).
    std::function<void(int level, const QString& text)> OnLog;

private:
    bool CheckPingList(const QString& list, QString& error);
    void Log(int level, const QString& text);

    TDmRule* FRule = nullptr;
    TProcessStop FStop;  // set when the rule's source thread is told to stop
    bool FUseRuleIdNotRunning = false;
    QString FRuleIdNotRunning;
    bool FUseExcludeDates = false;
    TStringList FExcludeDates;
    bool FUseIncludeIP = false;
    QString FIncludeIP;
    bool FUseIncludePing = false;
    QString FIncludePing;
    bool FUseIncludePingFail = false;
    QString FIncludePingFail;
    bool FUseFreeDiskSpace = false;
    QString FFreeDiskSpaceDir;
    qint64 FFreeDiskSpaceStart = 0;
    qint64 FFreeDiskSpaceStop = 0;
    bool FUseUsedDiskSpace = false;
    QString FUsedDiskSpaceDir;
    qint64 FUsedDiskSpaceStart = 0;
    qint64 FUsedDiskSpaceStop = 0;
    bool FUseFileExists = false;
    QString FFileExists;
    bool FFileExistsDelAfterSuccess = false;
    bool FFileExistsDelAfterTransfer = false;
    bool FUseFileNotExists = false;
    QString FFileNotExists;
};

// The machine's IPv4 and IPv6 addresses of interfaces that are up (getifaddrs).
bool ListOwnAddresses(QList<net::TAddress>& addresses, QString& error);

// The text logged when neither socket kind may be opened.
QString PingNotPermittedText();

// Offers "TDmPrecondition" to the rule's factories.
void RegisterPreconditionModule();
