// The host's work on the rule list: loading, the common cycle, the status
// pass and switching the rules' triggers.

#include "ChangeNotifyModule.h"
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

namespace {

// A property of a rule's change notification ("Active", "ForceScan").
bool ChangeNotifyFlag(const TDmRule& rule, const char* name)
{
    QObject* notify = rule.Slot(QStringLiteral("DmChangeNotify"));
    return notify && notify->property(name).toBool();
}

int CompareAsciiNoCase(const QString& a, const QString& b)
{
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        ushort x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

int TDmMainUnitSrv::CompareRuleDisplayNames(const TDmRule* a, const TDmRule* b)
{
    if (!a || !b) return 0;
    try {
        return CompareAsciiNoCase(a->DmRuleOptions->DisplayName(), b->DmRuleOptions->DisplayName());
    } catch (...) {
        return 0;
    }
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
    int code = rule.RuleStatus.load();
    const TRuleOptions& o = *rule.DmRuleOptions;
    const int function = o.DestRuleFunction();
    if (!o.Active()) {
        if (function == 2)
            code = 9;
        else if (function == 0)
            code = 4;
        else if (function == 1)
            code = 11;
        return code;
    }
    if (rule.SourceThread.Running()) return rule.SourceThread.Terminated() ? 4 : 5;
    if (o.HoldState()) return 6;
    if (!scanning) return 1;
    if (rule.RuleError.load()) return 7;
    if (function == 2)
        code = 8;
    else if (function == 0)
        code = 3;
    else if (function == 1)
        code = 10;
    return code;
}

void TDmMainUnitSrv::UpdateRuleStatus()
{
    for (const auto& entry : TRuleList::Global().Snapshot()) {
        TDmRule* rule = entry.second.get();
        if (!rule) continue;
        if (!rule->RuleInitialised.load()) return;
        const int code = RuleStatusCode(*rule, FScanning);
        if (code != rule->RuleStatus.load()) rule->RuleStatus.store(code);
    }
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
    for (const auto& entry : TRuleList::Global().Snapshot()) {
        TDmRule* rule = entry.second.get();
        if (!rule) continue;
        const TRuleOptions& o = *rule->DmRuleOptions;
        if (o.ScanTimeFunction() == 1) rule->SetScanTimerEnabled(on);
        if (o.UseScheduledEvents())
            if (auto* schedule = rule->SlotAs<IRuleTrigger>(QStringLiteral("MRScheduledEvents")))
                on ? schedule->StartAll() : schedule->StopAll();
        if (ChangeNotifyFlag(*rule, "Active"))
            if (auto* notify = rule->SlotAs<IRuleTrigger>(QStringLiteral("DmChangeNotify"))) {
                on ? notify->StartAll() : notify->StopAll();
                // The forced first scan belongs to the start-up alone, not to a
                // continue; it is served like a noticed change (retried while refused).
                if (on && !FStartupComplete && ChangeNotifyFlag(*rule, "ForceScan"))
                    if (auto* module =
                            qobject_cast<TdmChangeNotify*>(rule->Slot(QStringLiteral("DmChangeNotify"))))
                        module->tmrChangeNotifierTimer();
            }
    }
}
