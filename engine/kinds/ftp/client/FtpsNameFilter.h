#pragma once

// The name filter of remote listings and multi-file operations: "expr:"
// and an expression (FtpsExpression.h), "regex:" and a Perl-compatible
// pattern (case-sensitive, found anywhere in the name, an empty match does
// not count), else wildcard masks joined by "|". The prefixes are read in
// any letter case.

#include "FtpsExpression.h"
#include "FtpsListing.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

class TFtpsNameFilter {
public:
    // Raises EElFTPSError when the pattern or the expression cannot be
    // read. CurrentTime of an expression is UTC with utcNow, else local.
    TFtpsNameFilter(const QString& mask, bool caseSensitive, bool utcNow);
    bool Matches(const TElFTPFileInfo& entry) const;

private:
    bool FCaseSensitive;
    bool FUtcNow;
    std::optional<TFtpsExpression> FExpression;
    bool FUseRegex = false;
    QRegularExpression FRegex;
    QStringList FMasks;
};
