#include "HostRules.h"

#include "AppStorage.h"
#include "ChangeNotifyModule.h"
#include "RuleInterfaces.h"
#include "RuleObject.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"

#include <QTimer>
#include <QVariant>

#include <algorithm>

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

int HostCompareRuleDisplayNames(const TDmRule* a, const TDmRule* b)
{
    if (!a || !b) return 0;
    try {
        return CompareAsciiNoCase(a->DmRuleOptions->DisplayName(), b->DmRuleOptions->DisplayName());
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
                if (auto* module = qobject_cast<TdmChangeNotify*>(rule.Slot(QStringLiteral("DmChangeNotify"))))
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
