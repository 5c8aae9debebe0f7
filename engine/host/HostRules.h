#pragma once

// What both hosts (the desktop program and the service) do with the rule
// list: loading it, the common cycle, the status pass and the status code
// of a rule, the display-name order, switching a rule's own triggers,
// ending them at the stop, and the ids still stored when a host writes.
// Each host's own part comes in through the hooks.

#include <QString>

#include <atomic>
#include <functional>
#include <set>

class TDmRule;
class THostRunLock;
class TJvCustomAppStorage;
class TStringList;

// The settings of the rule list both hosts read at start-up.
struct THostRuleSettings {
    int CyclusTime = 5000;  // the common cycle, milliseconds
    bool Sorted = false;    // rules in display-name order
};
// Reads "Quillorex\Options\CyclusTime" (zero or negative would make the
// common cycle spin: 5000, logged), the rule id list "Quillorex\RuleIDList"
// (an empty one becomes "1" and is written back) and
// "Quillorex\Options\Sorted".
THostRuleSettings HostReadRuleSettings(TJvCustomAppStorage& settings, TStringList& ruleIds,
                                       const std::function<void(const QString&)>& log);
// Every start of a cycle, by a trigger, a rule's event, a request or by
// hand, asks for the run lock; none once closing is set.
void HostInstallCycleGate(const std::atomic<bool>& closing, THostRunLock& runLock);
// The rules go first at the stop, before the modules they use: the
// schedules stop handing events over, the rules are freed, the gate and
// the run lock let go.
void HostFreeRules(THostRunLock& runLock);

// What a host adds to the loading of the rules.
struct THostLoadHooks {
    // The program log.
    std::function<void(const QString&)> Log;
    // Asked before each entry of the id list: true ends the loading there.
    std::function<bool()> StopRequested;
    // Before a rule is read: its id, the entry's place in the id list and
    // the list's length (progress).
    std::function<void(int id, int index, int total)> Loading;
    // After the rule entered the global rule list, in list order.
    std::function<void(TDmRule&)> Added;
};
// Loads the rules of the rule id list in its order into the global rule
// list: entries that are not integers or are 0 are skipped, an id listed
// twice is loaded once; sorted orders them by display name. storedCount
// receives the number of rules loaded from stored options. False when a
// stop request ended the loading (the rules loaded so far are in the list,
// for the stop to stop and save).
bool HostLoadRules(const TStringList& ruleIds, bool sorted, TJvCustomAppStorage& settings,
                   TJvCustomAppStorage& runTime, const THostLoadHooks& hooks, int* storedCount = nullptr);
// The common cycle: asks every rule whose scan-time function is 0, in list
// order, to start a cycle (the rule refuses when it may not).
void HostCommonCycle();
// The status pass: every rule's status code, written only on a change. A
// rule not initialised keeps its code and the pass goes on. When none of the
// codes' inputs changed since the last pass (RuleStatusInputs.h) and scanning
// is as it was, no code is computed again. visit (optional, called under the
// list's lock: it must not call into the list) sees each rule after its code,
// with whether it is initialised.
using THostStatusVisit = std::function<void(const QString& ruleId, TDmRule& rule, bool initialised)>;
void HostUpdateRuleStatus(bool scanning, const THostStatusVisit& visit = {});
// Switches the own triggers of every rule in list order.
void HostSetAllRuleTriggers(bool on, bool startupComplete);
// Whether any rule runs a cycle (its source or destination thread).
bool HostAnyRuleBusy();

// The status code of a rule as the status pass computes it (the codes are
// also the indexes of the rule status pictures).
int HostRuleStatusCode(const TDmRule& rule, bool scanning);
// Compares two rules' display names for the sorted list (ASCII letters
// without regard to case); negative when a sorts first, 0 when either is
// missing or reading them raises.
// Names compared with only ASCII letters folded, as rule and group names sort.
int HostCompareAsciiNoCase(const QString& a, const QString& b);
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
