#pragma once

#include "ConfigPaths.h"
#include "HostRunLock.h"
#include "NetworkMount.h"
#include "ServiceAppLock.h"
#include "StringList.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QTimer;
class TDmConfig;
class TDmRule;
class THostMinuteWriter;
class THotLogger;
class TJvCustomAppStorage;

// The engine host of the service: builds the program-wide state (data
// folder, configuration database, program log, global modules), loads the
// rules, runs the common cycle and the status pass, switches scanning for
// pause and continue, and on destruction stops every rule and frees
// everything in order. Lives on the main thread; its timers run in the
// main event loop.
class TDmMainUnitSrv : public QObject {
    Q_OBJECT
public:
    // Arms the one-shot start-up timer (startupDelayMs after creation).
    explicit TDmMainUnitSrv(const QStringList& arguments, QObject* parent = nullptr,
                            int startupDelayMs = 1000);
    ~TDmMainUnitSrv() override;  // the stop sequence

    QTimer* tmrCyclus = nullptr;
    QTimer* tmrStartup = nullptr;
    QTimer* tmrStatusUpd = nullptr;
    QTimer* tmrRunLock = nullptr;  // retries the run lock each second until held
    // Writes changed files counters once a minute while the service runs
    // (the minute writer's timer).
    QTimer* tmrRunTime = nullptr;

    void tmrStartupTimer();
    void tmrCyclusTimer();
    void tmrStatusUpdTimer();
    // Writes the files counters changed since the last write (one
    // transaction); false with the reason when the write failed.
    bool SaveRunTimeValues(QString& error);
    void SetScanningStatus(bool on);
    void TerminateRuleThreads();

    // Set when the start-up has ended, also when it failed; never reset.
    bool StartupComplete() const { return FStartupComplete; }
    bool StartupOk() const { return FStartupOk; }
    QString StartupError() const { return FStartupError; }
    // Stop requests counted outside the event loop (the service's signals),
    // which does not run while the start-up does: one that arrives during
    // the start-up ends it at the next rule or step.
    void SetStopRequestCounter(std::function<int()> counter) { FStopCounter = std::move(counter); }
    // The start-up was ended by a stop request (StartupOk is false then);
    // the orderly stop of what it made follows.
    bool StartupStopped() const { return FStartupStopped; }

    bool Scanning() const { return FScanning; }
    // Also the engine's switch that automatic triggers (schedules, change
    // notification) test before they start a rule.
    void SetScanning(bool on);
    bool MemLeak() const { return FMemLeak; }

    // How long the stop lets running cycles finish before it cancels them,
    // and how long it then waits for the cancelled ones.
    void SetStopTimeLimit(std::chrono::milliseconds wait, std::chrono::milliseconds cancelGrace);
    // Cancels running transfers and the stop's unmount commands at once (a
    // second stop request while stopping).
    void CancelNow()
    {
        FCancelNow.store(true);
        FStopCancel.Cancel();
    }

    const TDataFolders& Folders() const { return FFolders; }
    QString ConfigDatabase() const { return FConfigDatabase; }
    QString ProgramLogFile() const { return FProgramLogFile; }
    TDmConfig* Config() const { return FConfig; }
    THotLogger* GLogger() const { return FGLogger.get(); }
    int CyclusTime() const { return FCyclusTime; }
    // Rules loaded from stored options (not merely default ones).
    int StoredRuleCount() const { return FStoredRules; }

    // The status code of a rule as the status pass computes it.
    static int RuleStatusCode(const TDmRule& rule, bool scanning);
    // Compares two rules' display names for the sorted list (ASCII letters
    // without regard to case); negative when a sorts first.
    static int CompareRuleDisplayNames(const TDmRule* a, const TDmRule* b);

    // The run lock shared with the desktop program: held from the end of the
    // start-up to the stop, let go while paused and idle.
    const THostRunLock& RunLock() const { return FRunLock; }

    // A line to the program log (and the terminal when run by hand).
    void ProgramLog(const QString& text);

Q_SIGNALS:
    // Emitted once at the end of the start-up.
    void StartupFinished(bool ok, const QString& error);

private:
    bool RunStartup(QString& error);
    bool ResolveFolders(QString& error);
    void StartProgramLog();
    void ReadGlobalSettings(TJvCustomAppStorage& settings);
    // False when a stop request ended the loading.
    bool LoadRules();
    bool StopRequested() const;
    bool StartupStop(QString& error);
    void UpdateRuleStatus();
    void StepLog(const TDmRule& rule, const QString& step);
    void StartNetworkDrives(TJvCustomAppStorage& settings);
    void StopNetworkDrives();
    void InstallCycleGate();
    void HoldRunLock();
    void ReleaseRunLockWhenPaused();

    QStringList FArguments;
    bool FStartupComplete = false;
    bool FStartupOk = false;
    QString FStartupError;
    bool FScanning = false;
    bool FMemLeak = false;
    bool FSorted = false;
    bool FExtServiceLogging = false;
    bool FLockedFilesMade = false;
    bool FSMTPSetupMade = false;
    bool FIPCServerMade = false;
    bool FIPCServerNamed = false;
    int FCyclusTime = 5000;
    int FStoredRules = 0;
    std::chrono::milliseconds FStopWait{30000};
    std::chrono::milliseconds FCancelGrace{10000};
    // The whole stop, below the unit's TimeoutStopSec (90 s), whose SIGKILL
    // would skip unmounting: the unmount commands get what is left of it.
    std::chrono::milliseconds FStopBudget{80000};
    std::atomic<bool> FCancelNow{false};
    TMountCancel FStopCancel;
    std::function<int()> FStopCounter;
    int FStopBase = 0;
    bool FStartupStopped = false;

    TInstanceLock FInstanceLock;
    THostRunLock FRunLock;
    std::atomic<bool> FClosing{false};
    bool FRunLockWaitLogged = false;
    TDataFolders FFolders;
    QString FConfigDatabase;
    QString FProgramLogFile;
    QString FFileMemPrefix;
    QString FDestMemPrefix;
    std::unique_ptr<TStringList> FLogNameList;
    TStringList FRuleIdList;
    TDmConfig* FConfig = nullptr;  // owned (child)
    std::unique_ptr<THotLogger> FGLogger;
    THostMinuteWriter* FMinuteWriter = nullptr;  // owned (child)
};
