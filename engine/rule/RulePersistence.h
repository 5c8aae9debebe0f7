#pragma once

// Loading a rule from the configuration database and saving its run-time
// values. Every object travels through the published-property walker under
// its storage name below the rule's key root ("Quillorex\RuleID7\DmFF").
// A damaged rule loads with defaults for what is missing and logs what was
// wrong; nothing of one rule's load reaches another rule.

#include "RuleObject.h"

#include <QString>

#include <functional>

class QObject;
class TDmAdvRuleOptions;
class TJvCustomAppStorage;
class TStringList;

// Host values the loader needs besides the rule's environment.
struct TRulePersistenceEnv {
    bool Service = false;  // the run-time log file name gets "Srv" in front
    QString LogFolder;     // empty: the data folder's "Log/", else the data folder
    // The host's list of log file names in use ("RULEID;NAME" lines, the
    // program log as rule 0); nullptr: the engine keeps its own.
    TStringList* LogNameList = nullptr;
};
TRulePersistenceEnv& RulePersistenceEnv();

// A module's Init routine (file memory, scripts, a destination kind ...),
// registered by its subsystem under the module's storage name or, for
// destinations, the kind's prefix ("DmFTPPut"). False when the module cannot
// be used; error says why. Option objects with hooks (script, command and
// event options) read themselves and their hooks in their routine; without
// one, the loader reads the options object alone.
using TRuleInitRoutine =
    std::function<bool(TDmRule& rule, QObject* module, TJvCustomAppStorage& settings, QString& error)>;
class TRuleInitRoutines : public TNamedRegistry<TRuleInitRoutine> {
public:
    static TRuleInitRoutines& Global();
};

// Whether anything of obj is stored below path (its own values, a list or a
// sub-object).
bool RuleObjectStored(TJvCustomAppStorage& settings, const QString& path, const QObject* obj);

// Offers the option classes the loader makes (advanced options, filters,
// schedule, change notification, the database-log claim) to the rule's
// factories and the Init routines of the database logger and the change
// notification to the loader, unless their subsystem already did.
void RegisterRulePersistenceModules();
// The Init routines of the rule's memories, load balancing, directory filter
// and file log (called by RegisterRulePersistenceModules).
void RegisterRuleModuleInits();
// The Init routines of the three hook families ("DmEvtOptions",
// "DmCMDOptions", "DmPSCOptions"), registered unless already there.
void RegisterRuleHookInits();

// Builds the rule from settings; restores its file counter and run-time log
// from runTime when given. Without settings only the work folder is made.
// Objects already in their slot are not read again, except the rule options,
// the advanced options, the source tab, the schedule and the run-time values.
void ReadDMZuraDo(TDmRule& rule, TJvCustomAppStorage* settings, TJvCustomAppStorage* runTime);
// Makes, reads and prepares the module of every destination entry that has
// none, as the loader does (after the entries were replaced at run time).
void ReadRuleDestinations(TDmRule& rule, TJvCustomAppStorage& settings);
// Saves the file counter below ruleIdPath and, when the run-time logger
// keeps its lines, the run-time log file. False when the counter could not
// be written (runTime's LastError says why).
bool WriteDMZuraDo2(TDmRule& rule, TJvCustomAppStorage* runTime, const QString& ruleIdPath);

// Writes every settings object the rule holds (options, advanced options,
// loggers, filters, option objects, memories, source and destination
// modules, HTTP user, change notification, schedule) in one transaction: on failure
// the stored rule stays as it was. Used by duplication and export.
bool WriteRuleSettings(TDmRule& rule, TJvCustomAppStorage& settings, QString& error);

// The rule's advanced options (nullptr before the first load).
TDmAdvRuleOptions* RuleAdvOptions(const TDmRule& rule);
// The run-time log file: log folder + ["Srv"] + base name + ".RuleId" + id + ".rtl".
QString RuleRunTimeLogFile(const TDmRule& rule);
QString RuleLogFolder();
// The folder the rule's downloads go below: its configured work folder while
// it exists, else the program's temporary folder.
QString RuleTempRoot(const TDmRule& rule);
// The rule's download folder: RuleTempRoot + base name + RuleExt + "/".
QString RuleDownloadFolder(const TDmRule& rule);
// Before a cycle: a configured work folder that is missing gives way to the
// default folder (the setting is kept); its loss and its return are each
// logged once. True: the cycle goes on.
bool CheckRuleTemporaryPath(TDmRule& rule);
