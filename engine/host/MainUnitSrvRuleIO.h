#pragma once

// What the host calls in the rule engine to load and store rules, to make
// and read the application options and to register the engine's per-kind
// parts, in one place.

#include <QString>

class TDmRule;
class TJvCustomAppStorage;

// Loads the whole rule from the settings store below its key root (and its
// counter and run-time log from the run-time store when given) and marks it
// initialised. stored tells whether options were stored for the rule at all.
bool SrvReadRule(TDmRule& rule, TJvCustomAppStorage& settings, TJvCustomAppStorage* runTime, bool& stored);
// Writes the rule's options object ("DmRuleOptions" below its key root).
bool SrvWriteRuleOptions(TDmRule& rule, TJvCustomAppStorage& settings);
// Writes only the hold state of the rule's options: what a stop owns of
// options another program may have edited meanwhile.
bool SrvWriteRuleHoldState(TDmRule& rule, TJvCustomAppStorage& settings);
// Stores the rule's files counter and, when kept, its run-time log; false
// when the counter could not be written (the store's LastError says why).
bool SrvWriteRuleRunTime(TDmRule& rule, TJvCustomAppStorage& runTime);

// The application options the service reads ("Quillorex\Options\Advanced").
struct TSrvAdvancedApp {
    bool ExtServiceLogging = false;
};
bool SrvCreateAdvancedApp(bool create);
// Reads the options (the service always scans); false without the module.
bool SrvReadAdvancedApp(TJvCustomAppStorage& settings, TSrvAdvancedApp& options);

// The common mail setup: with a store, made unless it exists and then read
// from "Quillorex\Options\DmSMTPSetup" over its defaults (true when it
// exists); without one (nullptr, false create) freed. Never raises.
bool SrvCreateSMTPSetup(bool create, TJvCustomAppStorage* settings);

// Registers the engine's source procedures, worker modules and destination
// stage (once per process) and tells the loader which host it runs in.
void SrvRegisterEngineModules(const QString& logFolder, bool service = true);
