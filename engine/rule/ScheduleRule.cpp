// How a rule holds its scheduler and change notification.

#include "AppStorage.h"
#include "ChangeNotifyModule.h"
#include "RuleObject.h"
#include "ScheduleRule.h"
#include "UnitTypesRuleOptions.h"

TJvScheduledEvents* CreateRuleScheduledEvents(TDmRule& rule)
{
    // The handlers below capture the rule by reference, so it must outlive the scheduler.
    auto* events = new TJvScheduledEvents(&rule);
    events->SetAppStoragePath(QStringLiteral("ScheduledEvents"));
    // Automatic starts only while this host scans: the other host may be running the rule.
    events->OnStartEvent = [&rule](TJvEventCollectionItem&) {
        // Tested at each start event, so a change of the flag takes effect without reloading the
        // schedule.
        if (RuleEnv().Scanning.load()) rule.MRScheduledEventsStartEvent();
    };
    events->SetLogSink(
        [&rule](const QString& line) { rule.UpdateLogging(0, 1, QStringLiteral("[SCHEDULE]"), line); });
    return events;
}

bool ReadRuleScheduledEvents(TDmRule& rule, TJvCustomAppStorage& storage)
{
    // The cast gives null both for an empty slot and for an object of another type.
    auto* events = dynamic_cast<TJvScheduledEvents*>(rule.Slot(QStringLiteral("MRScheduledEvents")));
    if (!events) return false;
    events->SetAppStorage(&storage);
    // Replaces the bare path set at creation, so that each rule reads below its own root.
    events->SetAppStoragePath(rule.RuleIdPath + QStringLiteral("ScheduledEvents"));
    const bool ok = events->LoadEventStates(true);
    // Runs after a failed load too, so reading never leaves events running.
    events->StopAll();
    return ok;
}

void RegisterRuleTriggerModules()
{
    TRuleModuleRegistry::Global().Register(
        QStringLiteral("TJvScheduledEvents"),
        [](TDmRule& rule) -> QObject* { return CreateRuleScheduledEvents(rule); });
    TRuleModuleRegistry::Global().Register(QStringLiteral("TdmChangeNotify"), [](TDmRule& rule) -> QObject* {
        return new TdmChangeNotify(&rule);
    });
}
