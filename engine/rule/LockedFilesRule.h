#pragma once

#include "LockedFiles.h"
#include "RuleInterfaces.h"

#include <functional>

// A rule's view of the claims: whether its filter excludes locked files, and
// releasing its files after delivery or when it is disabled.
class TRuleLockedFilesLink : public IRuleLockedFiles {
public:
    TRuleLockedFilesLink(TDmLockedFiles& lockedFiles, std::function<bool()> exclLocked);
    bool ExclLocked() const override;
    void ReleaseFile(TDmRule& rule, const QString& sourceName) override;
    void ReleaseAll(TDmRule& rule) override;

private:
    TDmLockedFiles& FLockedFiles;
    std::function<bool()> FExclLocked;
};
