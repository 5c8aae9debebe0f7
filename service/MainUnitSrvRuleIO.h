#pragma once

// How the host loads and stores a rule and reads the application options.
// One narrow place, so the host does not care which module does the work.

class TDmRule;
class TJvCustomAppStorage;

// Loads the whole rule from the settings store below its key root (and its
// counter and run-time log from the run-time store when given) and marks it
// initialised. stored tells whether options were stored for the rule at all.
bool SrvReadRule(TDmRule& rule, TJvCustomAppStorage& settings, TJvCustomAppStorage* runTime, bool& stored);
// Writes the rule's options object ("DmRuleOptions" below its key root).
bool SrvWriteRuleOptions(TDmRule& rule, TJvCustomAppStorage& settings);
// Stores the rule's files counter and, when kept, its run-time log.
bool SrvWriteRuleRunTime(TDmRule& rule, TJvCustomAppStorage& runTime);

// The application options the service reads ("Quillorex\Options\Advanced").
struct TSrvAdvancedApp {
    bool ExtServiceLogging = false;
};
bool SrvReadAdvancedApp(TJvCustomAppStorage& settings, TSrvAdvancedApp& options);

// Registers the engine's source procedures, worker modules and destination
// stage (once per process).
void SrvRegisterEngineModules();
