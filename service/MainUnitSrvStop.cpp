// The orderly stop: rule triggers off, running cycles ended within the stop
// time limit (then cancelled), hold states and counters saved, rules freed,
// then the global modules and the configuration database.

#include "AppStorage.h"
#include "Config.h"
#include "LockedFiles.h"
#include "LogHotLogger.h"
#include "GlobalProgramLog.h"
#include "HostRules.h"
#include "MainUnitSrv.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleInterfaces.h"
#include "RuleList.h"
#include "RuleRunTimeSave.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScheduleEvents.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <set>

namespace {

using TClock = std::chrono::steady_clock;

bool Busy(const TDmRule& rule)
{
    return rule.SourceThread.Running() || rule.DestinationThread.Running();
}

// Waits until no rule runs a cycle, the deadline passes or cancel is set.
// The event loop keeps running: rule threads may post work to the main
// thread and wait for it, and a second stop request must be heard.
bool WaitForRules(const std::vector<TRuleList::TEntry>& rules, TClock::time_point deadline,
                  const std::atomic<bool>* cancel)
{
    for (;;) {
        TDmRule* busy = nullptr;
        for (const auto& e : rules)
            if (e.second && Busy(*e.second)) {
                busy = e.second.get();
                break;
            }
        if (!busy) return true;
        if (TClock::now() >= deadline || (cancel && cancel->load())) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        TRuleThread& t = busy->SourceThread.Running() ? busy->SourceThread : busy->DestinationThread;
        t.WaitFor(std::chrono::milliseconds(100));
    }
}

}  // namespace

void TDmMainUnitSrv::StepLog(const TDmRule& rule, const QString& step)
{
    if (FExtServiceLogging)
        ProgramLog(QStringLiteral("RuleId ") + QString::number(rule.RuleID) + QStringLiteral(": ") +
                   rule.DisplayName() + step);
}

void TDmMainUnitSrv::TerminateRuleThreads()
{
    const std::vector<TRuleList::TEntry> rules = TRuleList::Global().Snapshot();
    // Pass 1: no new cycles, then end the running ones. All are told at once
    // so the waits overlap; each finishes its current file or stops at a
    // safe point of its own.
    for (const auto& e : rules) {
        TDmRule* rule = e.second.get();
        if (!rule) continue;
        StepLog(*rule, QStringLiteral(" Stop Scan Triggers"));
        StepLog(*rule, QStringLiteral(" Terminate Source Thread"));
        HostStopRuleTriggers(*rule);
    }
    if (!WaitForRules(rules, TClock::now() + FStopWait, &FCancelNow)) {
        // Time is up: cancel the transfers still under way and go on.
        for (const auto& e : rules) {
            TDmRule* rule = e.second.get();
            if (!rule || !Busy(*rule)) continue;
            ProgramLog(QStringLiteral("RuleId ") + QString::number(rule->RuleID) + QStringLiteral(": ") +
                       rule->DisplayName() + QStringLiteral(" Cancel Running Transfers"));
            rule->SourceThread.Terminate();
            rule->DestinationThread.Terminate();
        }
        if (!WaitForRules(rules, TClock::now() + FCancelGrace, nullptr))
            for (const auto& e : rules)
                if (e.second && Busy(*e.second))
                    ProgramLog(QStringLiteral("RuleId ") + QString::number(e.second->RuleID) +
                               QStringLiteral(": still busy after the stop time limit"));
    }
    if (!FConfig || !FConfig->Connected()) return;
    // The desktop program shares the database and may have edited or deleted
    // rules meanwhile: only ids still stored are written, and of their
    // options only the hold state.
    const std::set<int> stored = HostStoredRuleIds(FConfig->AppDBStore());
    auto stillStored = [&](const TDmRule& rule) {
        if (stored.count(rule.RuleID)) return true;
        ProgramLog(QStringLiteral("RuleId %1 is no longer stored: nothing of it is written").arg(rule.RuleID));
        return false;
    };
    // Pass 2: hold states changed remotely while the service ran.
    for (const auto& e : rules) {
        TDmRule* rule = e.second.get();
        if (!rule || !rule->RuleSaveHoldState.load() || !stored.count(rule->RuleID)) continue;
        StepLog(*rule, QStringLiteral(" Moving Rule Save Hold State"));
        SrvWriteRuleHoldState(*rule, FConfig->AppDBStore());
    }
    // Pass 3: counters and run-time logs, in one transaction: one durable
    // commit for all rules instead of one each.
    TJvCustomAppStorage& runTime = FConfig->RunTimeDBStore();
    TJvCustomAppStorage::TUpdate update(runTime);
    for (const auto& e : rules) {
        TDmRule* rule = e.second.get();
        if (!rule || !stillStored(*rule)) continue;
        StepLog(*rule, QStringLiteral(" Save Moving Rule File Counter"));
        if (!SrvWriteRuleRunTime(*rule, runTime))
            ProgramLog(QStringLiteral("RuleId ") + QString::number(rule->RuleID) + QStringLiteral(": ") +
                       rule->DisplayName() + QStringLiteral(" File Counter not saved: ") + runTime.LastError());
    }
    if (update.Active() && !update.Commit())
        ProgramLog(QStringLiteral("The rules' file counters could not be saved: ") + update.Error());
}

TDmMainUnitSrv::~TDmMainUnitSrv()
{
    FStopCancel.SetDeadline(TClock::now() + FStopBudget);
    if (FCancelNow.load()) FStopCancel.Cancel();
    tmrStartup->stop();
    // From here on no cycle starts, by a trigger, a rule's event or a request.
    FClosing.store(true);
    if (tmrRunLock) tmrRunLock->stop();
    // IPC server and built-in servers: stopped and freed here once they are built.
    tmrCyclus->stop();
    tmrRunTime->stop();  // the stop writes every counter itself
    try {
        TerminateRuleThreads();
    } catch (const std::exception& e) {
        ProgramLog(QStringLiteral("TDmMainUnitSrv TerminateRuleThreads Exception Message: ") +
                   QString::fromLocal8Bit(e.what()));
    }
    tmrStatusUpd->stop();
    // No schedule hands a due event over while the rules' schedulers go.
    TScheduleThread::Instance().SetPolling(false);
    // The rules go first: they use the locked-files list, the loggers and the
    // stores freed below.
    TRuleList::Global().Clear();
    RuleEnv().SetCycleGate({});
    FRunLock.Release();
    TScheduleThread::Shutdown();
    if (FLockedFilesMade) CreateDmLockedFiles(false);
    // Common mail setup: freed here once it is built.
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
