// The rule's side of change notification: what its watcher watches and how
// the watch follows the rule's enabling and hold state.

#include "ChangeNotifyModule.h"
#include "GlobalKinds.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"

#include <exception>

namespace {

const QString kTag = QStringLiteral("[CNOTIFY]");

TdmChangeNotify* RuleNotify(const TDmRule& rule)
{
    return qobject_cast<TdmChangeNotify*>(rule.Slot(QStringLiteral("DmChangeNotify")));
}

}  // namespace

bool InitDmChangeNotify(TDmRule& rule)
{
    TdmChangeNotify* notify = RuleNotify(rule);
    if (!notify) return false;
    if (!notify->Reinit) notify->Reinit = [&rule] { InitDmChangeNotify(rule); };
    try {
        QString folder;
        bool includeSubTrees = false;
        if (notify->Active() && IsWIN(rule.DmRuleOptions->Source())) {
            if (QObject* source = rule.Slot(QStringLiteral("DmWINGet")))
                folder = Published::Get(source, QStringLiteral("Path")).toString();
            if (QObject* dirFilter = rule.Slot(QStringLiteral("DmDF")))
                includeSubTrees = Published::Get(dirFilter, QStringLiteral("IncSub")).toBool();
            // Any other rule (or an inactive module) keeps no watch item.
        }
        QString error;
        if (!notify->InitWatch(folder, includeSubTrees, &error))
            rule.UpdateLogging(0, 1, kTag, QStringLiteral("Init ChangeNotify Exception: ") + error);
    } catch (const std::exception& e) {
        rule.UpdateLogging(
            0, 1, kTag, QStringLiteral("Init ChangeNotify Exception: ") + QString::fromLocal8Bit(e.what()));
    }
    rule.UpdateLogging(0, 10, kTag, QStringLiteral("InitDmChangeNotify Successful"));
    return true;
}

void RuleChangeNotifyFollowState(TDmRule& rule)
{
    TdmChangeNotify* notify = RuleNotify(rule);
    if (!notify || !notify->Active()) return;
    const bool canRun = rule.DmRuleOptions->Active() && !rule.DmRuleOptions->HoldState();
    if (!canRun) {
        // A disabled or held rule neither watches nor retries refused starts.
        notify->StopAll();
        return;
    }
    if (!RuleEnv().Scanning.load() || notify->ChangeNotifier->Active()) return;
    notify->StartAll();
    // What arrived while nothing watched raised no event: look once now.
    notify->tmrChangeNotifierTimer();
}
