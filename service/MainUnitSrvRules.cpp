// The host's work on the rule list: loading, the common cycle, the status
// pass and switching the rules' triggers.

#include "HostRules.h"
#include "Config.h"
#include "MainUnitSrv.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleInterfaces.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <set>

int TDmMainUnitSrv::CompareRuleDisplayNames(const TDmRule* a, const TDmRule* b)
{
    return HostCompareRuleDisplayNames(a, b);
}

bool TDmMainUnitSrv::LoadRules()
{
    TJvCustomAppStorage& settings = FConfig->AppDBStore();
    TJvCustomAppStorage& runTime = FConfig->RunTimeDBStore();
    std::vector<TDmRule*> loaded;
    std::set<int> seen;
    FStoredRules = 0;
    const int total = FRuleIdList.Count();
    ProgramLog(QStringLiteral("Loading %1 stored rules").arg(total));
    QElapsedTimer progress;
    progress.start();
    bool stopped = false;
    for (int i = 0; i < total; ++i) {
        if (StopRequested()) {
            stopped = true;
            break;
        }
        if (progress.elapsed() >= 10000) {
            ProgramLog(QStringLiteral("Loaded %1 of %2 rules").arg(int(loaded.size())).arg(total));
            progress.restart();
        }
        bool isNumber = false;
        const int id = FRuleIdList.Get(i).trimmed().toInt(&isNumber);
        if (!isNumber || id == 0) continue;
        if (!seen.insert(id).second) {
            ProgramLog(QStringLiteral("RuleId %1 is listed twice; loaded once").arg(id));
            continue;
        }
        auto* rule = new TDmRule(id);
        bool stored = false;
        if (!SrvReadRule(*rule, settings, &runTime, stored))
            ProgramLog(QStringLiteral("RuleId %1: some stored settings could not be read").arg(id));
        if (stored) ++FStoredRules;
        loaded.push_back(rule);
    }
    if (FSorted)
        std::stable_sort(loaded.begin(), loaded.end(), [](const TDmRule* a, const TDmRule* b) {
            return CompareRuleDisplayNames(a, b) < 0;
        });
    // Also after a stop request: the stop then stops and saves these.
    for (TDmRule* rule : loaded) TRuleList::Global().Add(rule);
    return !stopped;
}

void TDmMainUnitSrv::tmrCyclusTimer()
{
    try {
        for (const auto& entry : TRuleList::Global().Snapshot())
            if (entry.second && entry.second->DmRuleOptions->ScanTimeFunction() == 0)
                entry.second->StartSourceThread();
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
    // Every 200 ms over every rule: no copy of the list.
    bool stopped = false;
    TRuleList::Global().ForEach([&](const TRuleList::TEntry& entry) {
        TDmRule* rule = entry.second.get();
        if (stopped || !rule) return;
        if (!rule->RuleInitialised.load()) {
            stopped = true;
            return;
        }
        const int code = RuleStatusCode(*rule, FScanning);
        if (code != rule->RuleStatus.load()) rule->RuleStatus.store(code);
    });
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
    for (const auto& entry : TRuleList::Global().Snapshot())
        if (entry.second) HostSetRuleTriggers(on, *entry.second, FStartupComplete);
}
