#pragma once

#include <QString>

// The links of the rule report that act: each names a setup or a folder of
// the rule. Nothing else in the report opens anything (no address, no file).
enum class TReportLink {
    None,
    OpenSource,
    OpenDestination,  // with the destination's 0-based index
    OpenBackup,
    RuleSetup,
    Source,
    SourceFileFilter,
    SourceDirectoryFilter,
    SourceFileMemory,
    SourceBackup,
    ScanSetup,
    Function,
    Destination,
    CommandOptions,
    RuleInfo,
};

// The link a report target names (trimmed, letters in any case). For
// OpenDestination, index is the number after it, -1 when there is none.
TReportLink ParseReportLink(const QString& target, int& index);
