// The orderly stop: rule triggers off, running cycles ended within the stop
// time limit (then cancelled), hold states and counters saved, rules freed,
// then the global modules and the configuration database.

#include "Config.h"
#include "DmServers.h"
#include "GlobalProgramLog.h"
#include "HostRules.h"
#include "HostStop.h"
#include "IPCServer.h"
#include "LockedFiles.h"
#include "LogHotLogger.h"
#include "MainUnitSrv.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScheduleEvents.h"

#include <QTimer>

#include <chrono>

namespace {
using TClock = std::chrono::steady_clock;
}  // namespace

void TDmMainUnitSrv::StepLog(const TDmRule& rule, const QString& step)
{
    if (FExtServiceLogging)
        ProgramLog(QStringLiteral("RuleId ") + QString::number(rule.RuleID) + QStringLiteral(": ") +
                   rule.DisplayName() + step);
}

void TDmMainUnitSrv::TerminateRuleThreads()
{
    auto log = [this](const QString& line) { ProgramLog(line); };
    auto step = [this](const TDmRule& rule, const QString& text) { StepLog(rule, text); };
    THostStopWait wait;
    wait.Begin(FStopWait, FCancelGrace, log, step);
    wait.Wait(FCancelNow);
    HostSaveWhatTheStopOwns(FConfig, wait.Rules(), log, step);
}

TDmMainUnitSrv::~TDmMainUnitSrv()
{
    FStopCancel.SetDeadline(TClock::now() + FStopBudget);
    if (FCancelNow.load()) FStopCancel.Cancel();
    tmrStartup->stop();
    // From here on no cycle starts, by a trigger, a rule's event or a request.
    FClosing.store(true);
    if (tmrRunLock) tmrRunLock->stop();
    // The IPC server first: no request in hand, its thread joined, before the rules stop.
    if (FIPCServerMade) CreateDmIPCServer(false);
    CreateDmServers(false);  // stops both built-in servers, joins their connections
    tmrCyclus->stop();
    FMinuteWriter->Stop();
    try {
        TerminateRuleThreads();
    } catch (const std::exception& e) {
        ProgramLog(QStringLiteral("TDmMainUnitSrv TerminateRuleThreads Exception Message: ") +
                   QString::fromLocal8Bit(e.what()));
    }
    tmrStatusUpd->stop();
    // The rules go first: they use the locked-files list, the loggers and the
    // stores freed below.
    HostFreeRules(FRunLock);
    if (FLockedFilesMade) CreateDmLockedFiles(false);
    if (FSMTPSetupMade) SrvCreateSMTPSetup(false, nullptr);
    RulePersistenceEnv().LogNameList = nullptr;
    FLogNameList.reset();
    StopNetworkDrives();
    SrvCreateAdvancedApp(false);
    delete FConfig;
    FConfig = nullptr;
    SetProgramLogSink(nullptr);
    if (FGLogger) FGLogger->StopLogger();
    FGLogger.reset();
    FInstanceLock.Release();
}
