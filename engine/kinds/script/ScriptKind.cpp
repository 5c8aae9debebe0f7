/*
 * Describes the script destination to the kind registry, with its class, module prefix, step and
 * stage block, and starts the script modules' registration.
 */
#include "ScriptKind.h"

#include "DestStage.h"
#include "ScriptDestination.h"

TKindInfo ScriptKindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[PS]");
    k.DestKind = dkPS;
    k.DestClass = QStringLiteral("TDmPSC");
    k.DestPrefix = QStringLiteral("DmPSCPut");
    k.DestStep = 20;
    k.RegisterBlock = RegisterScriptKindBlock;
    return k;
}

void RegisterScriptKind()
{
    TKindRegistry::Global().Add(ScriptKindInfo());
    RegisterScriptModules();
}
