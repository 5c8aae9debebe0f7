// The host's work on the rule list: loading, the common cycle, the status
// pass and switching the rules' triggers, through the steps both hosts share.

#include "HostRules.h"
#include "Config.h"
#include "MainUnitSrv.h"
#include "RuleList.h"

#include <QElapsedTimer>
#include <QTimer>

#include <exception>

int TDmMainUnitSrv::CompareRuleDisplayNames(const TDmRule* a, const TDmRule* b)
{
    return HostCompareRuleDisplayNames(a, b);
}

bool TDmMainUnitSrv::LoadRules()
{
    ProgramLog(QStringLiteral("Loading %1 stored rules").arg(FRuleIdList.Count()));
    QElapsedTimer progress;
    progress.start();
    THostLoadHooks hooks;
    hooks.Log = [this](const QString& line) { ProgramLog(line); };
    hooks.StopRequested = [this] { return StopRequested(); };
    hooks.Loading = [&](int, int index, int total) {
        if (progress.elapsed() < 10000) return;
        ProgramLog(QStringLiteral("Loaded %1 of %2 rules").arg(index).arg(total));
        progress.restart();
    };
    return HostLoadRules(FRuleIdList, FSorted, FConfig->AppDBStore(), FConfig->RunTimeDBStore(), hooks,
                         &FStoredRules);
}

void TDmMainUnitSrv::tmrCyclusTimer()
{
    try {
        HostCommonCycle();
    } catch (const std::exception& e) {
        ProgramLog(QStringLiteral("TDmMainUnitSrv tmrCyclusTimer Exception Message: ") +
                   QString::fromLocal8Bit(e.what()));
    }
}

int TDmMainUnitSrv::RuleStatusCode(const TDmRule& rule, bool scanning)
{
    return HostRuleStatusCode(rule, scanning);
}

void TDmMainUnitSrv::UpdateRuleStatus()
{
    // A service that waits for the run lock does not scan: its rules show
    // "Scan Disabled" until the desktop program lets go.
    HostUpdateRuleStatus(FScanning && (FRunLock.Held() || !FRunLock.HeldByOther()));
}

void TDmMainUnitSrv::tmrStatusUpdTimer()
{
    if (!FStartupComplete) return;
    try {
        UpdateRuleStatus();
        ReleaseRunLockWhenPaused();
    } catch (const std::exception& e) {
        ProgramLog(QStringLiteral("TDmMainUnitSrv tmrStatusUpdTimer Exception Message: ") +
                   QString::fromLocal8Bit(e.what()));
    }
}

void TDmMainUnitSrv::SetScanningStatus(bool on)
{
    if (on)
        tmrCyclus->start();
    else
        tmrCyclus->stop();
    HostSetAllRuleTriggers(on, FStartupComplete);
}
