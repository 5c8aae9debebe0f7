#pragma once

// A rule's "Get" hook of the remote sources ("On FTP Get" and its kin, slot
// DmPSCOnFTPGet) for the source tests: the script module made, switched on
// and given its text. Links the script kind.

#include "DmPSC.h"
#include "EventOptions.h"
#include "RuleObject.h"
#include "StringList.h"

#include <QString>

inline bool AttachGetHook(TDmRule& rule, const QString& text)
{
    RegisterDmPSCModule();
    if (!rule.CreateDmPSCOptions(true) || !rule.CreateDmPSC(true, QStringLiteral("DmPSCOnFTPGet"))) return false;
    rule.DmPSCOptions()->SetUseOnFTPGet(true);
    auto* script = rule.SlotAs<TDmPSC>(QStringLiteral("DmPSCOnFTPGet"));
    if (!script) return false;
    script->LockCS();
    script->ScriptList()->SetText(text);
    script->UnlockCS();
    return true;
}
