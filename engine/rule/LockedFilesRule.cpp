/*
 * Passes a rule's releases on to the shared claims, together with its display name, debug flag and
 * RuleID.
 */
#include "LockedFilesRule.h"
#include "RuleObject.h"

TRuleLockedFilesLink::TRuleLockedFilesLink(TDmLockedFiles& lockedFiles, std::function<bool()> exclLocked)
    : FLockedFiles(lockedFiles), FExclLocked(std::move(exclLocked))
{
}

bool TRuleLockedFilesLink::ExclLocked() const
{
    // Without a function nothing is excluded; calling an empty one would throw.
    return FExclLocked && FExclLocked();
}

void TRuleLockedFilesLink::ReleaseFile(TDmRule& rule, const QString& sourceName)
{
    FLockedFiles.DeleteDBLockedFileNames(rule.DisplayName(), rule.UseDebug(), rule.RuleID, sourceName);
}

void TRuleLockedFilesLink::ReleaseAll(TDmRule& rule)
{
    FLockedFiles.DeleteDBLockedFiles(rule.DisplayName(), rule.UseDebug(), rule.RuleID);
}
