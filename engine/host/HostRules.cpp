#include "HostRules.h"

#include "AppStorage.h"
#include "ChangeNotifyModule.h"
#include "HostRunLock.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleInterfaces.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "RuleStatusInputs.h"
#include "ScheduleEvents.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"

#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// A property of a rule's change notification ("Active", "ForceScan").
bool ChangeNotifyFlag(const TDmRule& rule, const char* name)
{
    QObject* notify = rule.Slot(QStringLiteral("DmChangeNotify"));
    return notify && notify->property(name).toBool();
}

}  // namespace

int HostCompareAsciiNoCase(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        ushort x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int HostCompareRuleDisplayNames(const TDmRule* a, const TDmRule* b)
{
    if (!a || !b) return 0;
    try {
        return HostCompareAsciiNoCase(a->DmRuleOptions->DisplayName(), b->DmRuleOptions->DisplayName());
    } catch (...) {
        return 0;
    }
}

int HostRuleStatusCode(const TDmRule& rule, bool scanning)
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

void HostSetRuleTriggers(bool on, TDmRule& rule, bool startupComplete)
{
    const TRuleOptions& o = *rule.DmRuleOptions;
    if (o.ScanTimeFunction() == 1) rule.SetScanTimerEnabled(on);
    if (o.UseScheduledEvents())
        if (auto* schedule = rule.SlotAs<IRuleTrigger>(QStringLiteral("MRScheduledEvents")))
            on ? schedule->StartAll() : schedule->StopAll();
    if (ChangeNotifyFlag(rule, "Active"))
        if (auto* notify = rule.SlotAs<IRuleTrigger>(QStringLiteral("DmChangeNotify"))) {
            on ? notify->StartAll() : notify->StopAll();
            // The forced first scan belongs to the start-up alone, not to a
            // continue; it is served like a noticed change (retried while refused).
            if (on && !startupComplete && ChangeNotifyFlag(rule, "ForceScan"))
                if (auto* module =
                        qobject_cast<TdmChangeNotify*>(rule.Slot(QStringLiteral("DmChangeNotify"))))
                    module->tmrChangeNotifierTimer();
        }
}

void HostStopRuleTriggers(TDmRule& rule)
{
    rule.tmrMRScan->stop();
    if (auto* schedule = rule.SlotAs<IRuleTrigger>(QStringLiteral("MRScheduledEvents"))) schedule->StopAll();
    if (auto* notify = rule.SlotAs<IRuleTrigger>(QStringLiteral("DmChangeNotify"))) notify->StopAll();
    if (rule.SourceThread.Running() && !rule.SourceThread.Terminated()) rule.SourceThread.Terminate();
}

std::set<int> HostStoredRuleIds(TJvCustomAppStorage& settings)
{
    TStringList stored;
    settings.ReadStringList(QStringLiteral("Quillorex\\RuleIDList"), stored, true, QStringLiteral("Item"));
    std::set<int> ids;
    for (int i = 0; i < stored.Count(); ++i) {
        bool ok = false;
        const int id = stored.Get(i).trimmed().toInt(&ok);
        if (ok && id != 0) ids.insert(id);
    }
    return ids;
}

bool HostLoadRules(const TStringList& ruleIds, bool sorted, TJvCustomAppStorage& settings,
                   TJvCustomAppStorage& runTime, const THostLoadHooks& hooks, int* storedCount)
{
    auto log = [&](const QString& line) {
        if (hooks.Log) hooks.Log(line);
    };
    std::vector<TDmRule*> loaded;
    std::set<int> seen;
    int storedRules = 0;
    bool stopped = false;
    const int total = ruleIds.Count();
    for (int i = 0; i < total; ++i) {
        if (hooks.StopRequested && hooks.StopRequested()) {
            stopped = true;
            break;
        }
        bool isNumber = false;
        const int id = ruleIds.Get(i).trimmed().toInt(&isNumber);
        if (!isNumber || id == 0) continue;
        if (!seen.insert(id).second) {
            log(QStringLiteral("RuleId %1 is listed twice; loaded once").arg(id));
            continue;
        }
        if (hooks.Loading) hooks.Loading(id, i, total);
        auto* rule = new TDmRule(id);
        bool stored = false;
        if (!SrvReadRule(*rule, settings, &runTime, stored))
            log(QStringLiteral("RuleId %1: some stored settings could not be read").arg(id));
        if (stored) ++storedRules;
        loaded.push_back(rule);
    }
    if (sorted)
        std::stable_sort(loaded.begin(), loaded.end(), [](const TDmRule* a, const TDmRule* b) {
            return HostCompareRuleDisplayNames(a, b) < 0;
        });
    // Also after a stop request: the stop then stops and saves these.
    for (TDmRule* rule : loaded)
        if (TRuleList::Global().Add(rule) && hooks.Added) hooks.Added(*rule);
    if (storedCount) *storedCount = storedRules;
    return !stopped;
}

void HostCommonCycle()
{
    // Only the rules on the common cycle are taken out of the list (a copy of
    // the whole list every cycle was most of an idle host's time); they start
    // outside its lock, since a start reads the list.
    std::vector<std::shared_ptr<TDmRule>> due;
    TRuleList::Global().ForEach([&](const TRuleList::TEntry& entry) {
        if (entry.second && entry.second->DmRuleOptions->ScanTimeFunction() == 0) due.push_back(entry.second);
    });
    for (const auto& rule : due) rule->StartSourceThread();
}

void HostUpdateRuleStatus(bool scanning, const THostStatusVisit& visit)
{
    // Where the last pass left the status inputs' counter.
    struct TPassMark {
        bool Valid = false;
        bool Scanning = false;
        quint64 Version = 0;
    };
    static std::mutex lock;
    static TPassMark last;
    std::lock_guard passLock(lock);
    // Read before any rule: what changes after this is seen by the next pass.
    const quint64 version = RuleStatusInputsVersion();
    const bool unchanged = last.Valid && last.Scanning == scanning && last.Version == version;
    if (unchanged && !visit) return;
    quint64 own = 0;
    // Every 200 ms over every rule: no copy of the list.
    TRuleList::Global().ForEach([&](const TRuleList::TEntry& entry) {
        TDmRule* rule = entry.second.get();
        if (!rule) return;
        // A rule that is not ready keeps its code; the rules after it go on
        // (one such rule froze every later rule's code, also over IPC).
        if (!rule->RuleInitialised.load()) {
            if (visit) visit(entry.first, *rule, false);
            return;
        }
        if (!unchanged) {
            const int code = HostRuleStatusCode(*rule, scanning);
            if (code != rule->RuleStatus.load() && rule->RuleStatus.exchange(code) != code) ++own;
        }
        if (visit) visit(entry.first, *rule, true);
    });
    // The codes this pass wrote are no news to the next one; any other
    // change counted meanwhile is.
    const bool quiet = RuleStatusInputsVersion() == version + own;
    last = {true, scanning, quiet ? version + own : version};
}

void HostSetAllRuleTriggers(bool on, bool startupComplete)
{
    for (const auto& entry : TRuleList::Global().Snapshot())
        if (entry.second) HostSetRuleTriggers(on, *entry.second, startupComplete);
}

bool HostAnyRuleBusy()
{
    bool busy = false;
    TRuleList::Global().ForEach([&](const TRuleList::TEntry& e) {
        if (e.second && (e.second->SourceThread.Running() || e.second->DestinationThread.Running()))
            busy = true;
    });
    return busy;
}

THostRuleSettings HostReadRuleSettings(TJvCustomAppStorage& settings, TStringList& ruleIds,
                                       const std::function<void(const QString&)>& log)
{
    THostRuleSettings read;
    read.CyclusTime = settings.ReadInteger(QStringLiteral("Quillorex\\Options\\CyclusTime"), 5000);
    if (read.CyclusTime < 1) {
        if (log)
            log(QStringLiteral("Quillorex\\Options\\CyclusTime %1 is not a time: 5000 ms used")
                    .arg(read.CyclusTime));
        read.CyclusTime = 5000;
    }
    // The rule report shows the common cycle.
    RuleEnv().CyclusTime.store(read.CyclusTime);
    const QString listPath = QStringLiteral("Quillorex\\RuleIDList");
    ruleIds.Clear();
    settings.ReadStringList(listPath, ruleIds, true, QStringLiteral("Item"));
    if (ruleIds.Count() == 0) {
        ruleIds.Add(QStringLiteral("1"));
        settings.WriteStringList(listPath, ruleIds, QStringLiteral("Item"));
    }
    read.Sorted = settings.ReadBoolean(QStringLiteral("Quillorex\\Options\\Sorted"), false);
    return read;
}

void HostInstallCycleGate(const std::atomic<bool>& closing, THostRunLock& runLock)
{
    RuleEnv().SetCycleGate([&closing, &runLock] { return !closing.load() && runLock.TryHold(); });
}

void HostFreeRules(THostRunLock& runLock)
{
    // No schedule hands a due event over while the rules' schedulers go.
    TScheduleThread::Instance().SetPolling(false);
    TRuleList::Global().Clear();
    RuleEnv().SetCycleGate({});
    runLock.Release();
    TScheduleThread::Shutdown();
}
