/*
 * Turns the target text of a report link into an enum value, with an index for destination
 * folders. Those are recognised by their prefix, other targets by an exact match in a fixed table,
 * and an unknown one gives None.
 */
#include "ReportLinks.h"

namespace {
struct TNamed {
    const char* Name;
    TReportLink Link;
};
// Names here have to be lower case, because the target is lowered before the comparison.
const TNamed kLinks[] = {
    {"opensource", TReportLink::OpenSource},
    {"openbackup", TReportLink::OpenBackup},
    {"rulesetup", TReportLink::RuleSetup},
    {"source", TReportLink::Source},
    {"sourcefilefilter", TReportLink::SourceFileFilter},
    {"sourcedirectoryfilter", TReportLink::SourceDirectoryFilter},
    {"sourcefilememory", TReportLink::SourceFileMemory},
    {"sourcebackup", TReportLink::SourceBackup},
    {"scansetup", TReportLink::ScanSetup},
    {"function", TReportLink::Function},
    {"destination", TReportLink::Destination},
    {"commandoptions", TReportLink::CommandOptions},
    {"ruleinfo", TReportLink::RuleInfo},
};
}  // namespace

TReportLink ParseReportLink(const QString& target, int& index)
{
    index = -1;
    QString t = target.trimmed().toLower();
    // A viewer may hand over "#name" for an in-page anchor.
    if (t.startsWith(QLatin1Char('#'))) t.remove(0, 1);
    const QLatin1String dest("opendestination");
    if (t.startsWith(dest)) {
        const QString rest = t.mid(dest.size());
        bool ok = false;
        const int n = rest.toInt(&ok);
        // "opendestination3" gives 3, while "opendestination", "opendestinationx" and
        // "opendestination-1" give -1. The link is OpenDestination in each case, so callers have
        // to check index.
        index = ok && n >= 0 ? n : -1;
        return TReportLink::OpenDestination;
    }
    for (const TNamed& l : kLinks)
        if (t == QLatin1String(l.Name)) return l.Link;
    return TReportLink::None;
}
