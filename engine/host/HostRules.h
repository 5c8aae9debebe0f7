#pragma once

// What both hosts (the desktop program and the service) do with the rule
// list besides loading it: the status code of a rule, the display-name
// order, switching a rule's own triggers, ending them at the stop, and the
// ids still stored when the stop writes.

#include <set>

class TDmRule;
class TJvCustomAppStorage;

// The status code of a rule as the status pass computes it (the codes are
// also the indexes of the rule status pictures).
int HostRuleStatusCode(const TDmRule& rule, bool scanning);
// Compares two rules' display names for the sorted list (ASCII letters
// without regard to case); negative when a sorts first, 0 when either is
// missing or reading them raises.
int HostCompareRuleDisplayNames(const TDmRule* a, const TDmRule* b);
// Switches the rule's own triggers: its scan timer (scan-time function 1),
// its schedule and its change notification. A change notification with
// ForceScan scans once when switched on before the start-up completed.
void HostSetRuleTriggers(bool on, TDmRule& rule, bool startupComplete);
// The stop's first step for a rule: its triggers off and its running cycle
// told to end.
void HostStopRuleTriggers(TDmRule& rule);
// The rule ids of the stored rule list ("Quillorex\RuleIDList") now: the
// other program may have deleted rules since they were loaded, and a stop
// writes nothing of those.
std::set<int> HostStoredRuleIds(TJvCustomAppStorage& settings);
