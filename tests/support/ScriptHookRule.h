#pragma once

// A rule's "Get" hook of the remote sources ("On FTP Get" and its kin, slot
// DmPSCOnFTPGet) for the source tests: the script module made, switched on
// and given its text. Links the script kind.

#include "DmPSC.h"
#include "EventOptions.h"
#include "RuleObject.h"
#include "StringList.h"

#include <QString>

// The hook in slot, switched on by use, with text.
inline bool AttachHook(TDmRule& rule, void (TDmPSCOptions::*use)(bool), const QString& slot, const QString& text)
{
    RegisterDmPSCModule();
    if (!rule.CreateDmPSCOptions(true) || !rule.CreateDmPSC(true, slot)) return false;
    (rule.DmPSCOptions()->*use)(true);
    auto* script = rule.SlotAs<TDmPSC>(slot);
    if (!script) return false;
    script->LockCS();
    script->ScriptList()->SetText(text);
    script->UnlockCS();
    return true;
}

inline bool AttachGetHook(TDmRule& rule, const QString& text)
{
    return AttachHook(rule, &TDmPSCOptions::SetUseOnFTPGet, QStringLiteral("DmPSCOnFTPGet"), text);
}
