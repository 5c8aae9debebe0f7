#pragma once

#include "RuleInterfaces.h"
#include "RuleObject.h"
#include "TestSupport.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

// Collects a rule's log lines.
class TTestLog : public IRuleLogger {
public:
    void RuleLog(int options, int level, const QString& tag, const QString& text) override;
    QStringList Lines() const;
    int Count(const QString& text) const;  // lines equal to text
    bool Has(const QString& text) const { return Count(text) > 0; }
    int CountContaining(const QString& part) const;
    void Clear();

private:
    mutable std::mutex FLock;
    QStringList FLines;
};

// One file of the in-memory source.
struct TTestFile {
    QString Name;
    QByteArray Data;
    QDateTime MTimeUTC;
    bool Missing = false;  // registered, but not on disk
};

// A source that registers a fixed set of files: they are written into a
// folder of its own and registered as a folder source does.
class TTestSource {
public:
    explicit TTestSource(const QString& folder) : Folder(folder) {}
    void Install(TSourceProcedures& table, const QString& tag = QStringLiteral("[WIN]"));
    void operator()(TDmRule& rule);

    QString Folder;
    std::vector<TTestFile> Files;
    std::atomic<int> Runs{0};
    // Called after every registration (e.g. to block or to stop the rule).
    std::function<void(TDmRule&, int)> AfterRegister;
    // Raised at the end of the listing.
    std::function<void(TDmRule&)> AfterListing;
};

// A destination that copies each file into its folder; named files fail.
class TTestDestination : public IDestinationStage {
public:
    explicit TTestDestination(const QString& folder) : Folder(folder) {}
    bool DeliverToDestinations(TDmRule& rule, const TDeliveryRequest& request) override;
    QStringList Delivered() const;
    std::vector<TDeliveryRequest> Requests() const;
    int Calls() const { return FCalls.load(); }

    QString Folder;
    std::set<QString> FailNames;
    // Blocks delivery of this name until Release() or the thread is told to stop.
    QString BlockName;
    std::atomic<bool> Blocked{false};
    void Release();
    // Called first for every delivery, on the destination thread.
    std::function<void(TDmRule&, const TDeliveryRequest&)> OnDeliver;

private:
    mutable std::mutex FLock;
    std::condition_variable FCond;
    bool FReleased = false;
    QStringList FDelivered;
    std::vector<TDeliveryRequest> FRequests;
    std::atomic<int> FCalls{0};
};

// Hook modules of the test folder: real classes implementing the rule's
// interfaces, registered under the module class names.
class TTestEvent : public QObject, public IRuleEvent {
    Q_OBJECT
public:
    struct TCall {
        bool Success;
        int Id, Cat;
        QString FileName;
    };
    void ExecuteEvents(TDmRule& rule, bool success, int eventId, int eventCat, const QString& fileName,
                       const QString& readPath, const QString& readSubPath, const QString& writePath,
                       const QString& checksum, qint64 size, const QDateTime& dateTime,
                       const QString& controlInfo) override;
    void ExecuteEventAfterScan(bool success, int eventCat) override;
    std::vector<TCall> Calls() const;
    int AfterScanCalls() const { return FAfterScan.load(); }

private:
    mutable std::mutex FLock;
    std::vector<TCall> FCalls;
    std::atomic<int> FAfterScan{0};
};

class TTestCommand : public QObject, public IRuleCommand {
    Q_OBJECT
public:
    quint32 Execute(const QString& stepText, bool debug, const QString& fileName, const QString& filePath,
                    const QString& fileSubPath, const QString& outputName,
                    const QString& outputPath) override;
    bool UseExitCode2Continue() const override { return FUseContinue; }
    quint32 ExitCode2Continue() const override { return FContinueCode; }
    bool UseExitCode2Destination() const override { return FUseMapping; }
    QStringList ExitCode2Destination() const override { return FMapping; }
    bool UseExecuteOnce() const override { return FOnce; }

    std::function<quint32(const QString& fileName)> Code = [](const QString&) { return 0u; };
    bool FUseContinue = false;
    quint32 FContinueCode = 0;
    bool FUseMapping = false;
    QStringList FMapping;
    bool FOnce = false;
    std::atomic<int> Runs{0};
};

class TTestScript : public QObject, public IRuleScript {
    Q_OBJECT
public:
    int Execute(const QString& stepName, bool debug, const QString& fileName, const QString& readPath,
                const QString& readSubPath, const QString& checksum, qint64 size, const QDateTime& dateTime,
                quint32 filesCounter, const QString& controlInfo) override;
    std::atomic<int> Result{1};
    std::atomic<int> Runs{0};
};

class TTestPrecondition : public QObject, public IRulePrecondition {
    Q_OBJECT
public:
    bool UseRuleIdNotRunning() const override { return FUseRuleIdNotRunning; }
    QString RuleIdNotRunning() const override { return FRuleIdNotRunning; }
    bool UseExcludeDates() const override { return FUseExcludeDates; }
    QStringList ExcludeDates() const override { return FExcludeDates; }
    bool UseIncludeIP() const override { return FUseIncludeIP; }
    QString IncludeIP() const override { return QStringLiteral("10.0.0.1"); }
    bool UseIncludePing() const override { return false; }
    QString IncludePing() const override { return QString(); }
    bool UseIncludePingFail() const override { return false; }
    QString IncludePingFail() const override { return QString(); }
    bool UseFreeDiskSpace() const override { return FUseFreeDiskSpace; }
    QString FreeDiskSpaceDir() const override { return QStringLiteral("/data"); }
    bool UseUsedDiskSpace() const override { return false; }
    QString UsedDiskSpaceDir() const override { return QString(); }
    bool UseFileExists() const override { return FUseFileExists; }
    QString FileExists() const override { return FFileExists; }
    bool FileExistsDelAfterSuccess() const override { return FDelAfterSuccess; }
    bool FileExistsDelAfterTransfer() const override { return false; }
    bool CheckIncludeIP(QString& error) override;
    bool CheckIncludePing(QString&) override { return true; }
    bool CheckIncludePingFail(QString&) override { return false; }
    bool CheckFreeDiskSpace(qint64& percent, QString& error) override;
    bool CheckUsedDiskSpace(qint64&, QString&) override { return true; }

    bool FUseRuleIdNotRunning = false;
    QString FRuleIdNotRunning;
    bool FUseExcludeDates = false;
    QStringList FExcludeDates;
    bool FUseIncludeIP = false;
    bool FIPResult = true;
    QString FIPError;
    std::atomic<int> IPChecks{0};
    bool FUseFreeDiskSpace = false;
    qint64 FFreePercent = 50;
    bool FFreeResult = true;
    bool FUseFileExists = false;
    QString FFileExists;
    bool FDelAfterSuccess = false;
};

class TTestDestMem : public QObject, public IRuleDestMemory {
    Q_OBJECT
public:
    bool Active() const override { return true; }
    bool DelAtStartup() const override { return false; }
    void ClearMemory() override { ++Clears; }
    void TrimToMaxRecords() override { ++Trims; }
    void DeleteMemory() override { ++Deletes; }
    std::atomic<int> Clears{0}, Trims{0}, Deletes{0};
};

// Registers the test module classes under the engine's class names.
void RegisterTestModules();

// A rule ready to run: initialised, active, the test source and destination.
struct TTestRule {
    explicit TTestRule(int id = 1, int sortOrder = 0);
    ~TTestRule();
    // Runs one cycle and waits until the source thread (and its summary) ended.
    bool RunCycle(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    template <class T>
    T* Module(const QString& slot) const
    {
        return dynamic_cast<T*>(Rule->Slot(slot));
    }

    TTempDir Temp;
    TTestLog Log;
    TSourceProcedures Procedures;
    std::unique_ptr<TTestSource> Source;
    std::unique_ptr<TTestDestination> Destination;
    std::unique_ptr<TDmRule> Rule;
};
