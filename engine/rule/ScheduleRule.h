#pragma once

#include "ScheduleEvents.h"

class TDmRule;
class TJvCustomAppStorage;

// The rule's scheduler: OnStartEvent starts the rule's cycle (while the
// host scans), errors go to the rule's log. Made by the rule's factory.
TJvScheduledEvents* CreateRuleScheduledEvents(TDmRule& rule);
// The rule loader's part: storage path below the rule's key root, load
// with clearing, stop everything. False when a group could not be read.
bool ReadRuleScheduledEvents(TDmRule& rule, TJvCustomAppStorage& storage);
// Registers "TJvScheduledEvents" and "TdmChangeNotify" with the rule's module registry.
void RegisterRuleTriggerModules();
