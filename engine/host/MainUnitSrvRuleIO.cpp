/*
 * Connects the hosts to the engine's rule storage and modules. The rule functions build their
 * paths from RuleIdPath and pass the reading and writing on to the storage and persistence code;
 * the SrvCreate functions make or drop shared modules. SrvRegisterEngineModules sets up what rules
 * rely on and belongs before the first rule is loaded or run.
 */
#include "MainUnitSrvRuleIO.h"

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "DestStage.h"
#include "DmEvent.h"
#include "DmPrecondition.h"
#include "DmCommand.h"
#include "FileMem.h"
#include "GlobalProgram.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScheduleRule.h"
#include "HttpClient.h"
#include "Kinds.h"
#include "UnitTypesRuleOptions.h"

#include <mutex>

bool SrvReadRule(TDmRule& rule, TJvCustomAppStorage& settings, TJvCustomAppStorage* runTime, bool& stored)
{
    // Tells whether options exist for this id, apart from whether the read works. RuleIdPath is
    // joined without a separator, so it must end with one.
    stored = settings.PathExists(rule.RuleIdPath + QStringLiteral("DmRuleOptions"));
    ReadDMZuraDo(rule, &settings, runTime);
    return rule.RuleInitialised.load();
}

bool SrvWriteRuleOptions(TDmRule& rule, TJvCustomAppStorage& settings)
{
    // Writes the whole options object; the stop uses SrvWriteRuleHoldState, which leaves the other
    // stored options alone.
    return settings.WritePersistent(rule.RuleIdPath + QStringLiteral("DmRuleOptions"), rule.DmRuleOptions);
}

bool SrvWriteRuleHoldState(TDmRule& rule, TJvCustomAppStorage& settings)
{
    return settings.WriteBoolean(rule.RuleIdPath + QStringLiteral("DmRuleOptions\\HoldState"),
                                 rule.DmRuleOptions->HoldState());
}

bool SrvWriteRuleRunTime(TDmRule& rule, TJvCustomAppStorage& runTime)
{
    return WriteDMZuraDo2(rule, &runTime, rule.RuleIdPath);
}

bool SrvCreateAdvancedApp(bool create)
{
    return CreateDmAdvancedApp(create);
}

bool SrvReadAdvancedApp(TJvCustomAppStorage& settings, TSrvAdvancedApp& options)
{
    // On false, options keeps the values the caller gave it.
    if (!ReadDmAdvancedApp(settings, true) || !DmAdvancedApp()) return false;
    options.ExtServiceLogging = DmAdvancedApp()->ExtServiceLogging();
    return true;
}

bool SrvCreateSMTPSetup(bool create, TJvCustomAppStorage* settings)
{
    if (!create) return CreateDmSMTPSetup(false);
    // A set-up that already exists stays as it is; its settings are not read again.
    if (DmSMTPSetupAssigned()) return true;
    if (!CreateDmSMTPSetup(true)) return false;
    try {
        std::shared_ptr<TDmSMTPSetup> setup = DmSMTPSetup();
        if (setup && settings) {
            setup->LockCS();
            settings->ReadPersistent(QStringLiteral("Quillorex\\Options\\DmSMTPSetup"), setup.get());
            setup->UnlockCS();
        }
    } catch (...) {
    }
    return DmSMTPSetupAssigned();
}

void SrvRegisterEngineModules(const QString& logFolder, bool service)
{
    // These values are set on every call, so a later call can change the folder or the service
    // flag.
    TRulePersistenceEnv& env = RulePersistenceEnv();
    env.Service = service;
    env.LogFolder = logFolder;
    // Downloads wait for their delivery in the data folder, not in a /tmp
    // that may be memory only.
    if (RuleEnv().TempFolder.isEmpty()) RuleEnv().TempFolder = PrivateTempFolder();
    // libcurl's global set-up, before any rule thread can make a request.
    HttpGlobalInit();
    // The registrations run once per process, even when several threads call; a later call skips
    // them.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterRulePersistenceModules();
        RegisterMemoryModules();
        RegisterRuleTriggerModules();
        RegisterKinds();
        RegisterDmEventModules();
        RegisterPreconditionModule();
        RegisterDmCommandModules();
        InstallDestinationStage();
    });
}
