#pragma once

#include "PageProducer.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <utility>
#include <vector>

class TDmRule;

// What the rule report shows, copied from the rule under its lock so the page
// is formatted from a snapshot: the editor, the rule's threads and the IPC
// thread may change options and modules meanwhile.
struct TRuleReportData {
    QString RuleName;
    int RuleId = 0;
    QString AppName;
    QString AppVersion;
    QString Source;
    QStringList Destinations;
    int ScanTimeFunction = 0;
    int ScanTime = 0;    // milliseconds
    int CyclusTime = 0;  // the host's common cycle, milliseconds
    bool UseScheduledEvents = false;
    QStringList ScheduledEventNames;
    bool ChangeNotify = false;  // the rule has the module and it is active
    bool ForceScan = false;
    int DestRuleFunction = 0;
    bool FileMemory = false;
    bool Backup = false;
    QString BackupPath;
    // Published values of the two filters by property name; empty when the
    // rule lacks the filter.
    std::map<QString, QVariant> FileFilter;
    std::map<QString, QVariant> DirFilter;
    // (report label, command line) of each command moment switched on.
    std::vector<std::pair<QString, QString>> Commands;
    bool AddInfoToReport = false;
    QStringList Information;
};

TRuleReportData TakeRuleReportData(TDmRule& rule);

// The report's fixed template.
const QString& RuleReportTemplate();

// The replacement of one tag of the template (any case); empty for unknown
// tags. Every text from the settings is escaped.
QString ppRuleHTMLTag(const TRuleReportData& data, const QString& tagString);

// The rule's page producer: the template and a handler bound to a snapshot
// of the rule taken now. Its Content() is the report.
TPageProducer ppRule(TDmRule& rule);
TPageProducer ppRule(TRuleReportData data);

// Text made safe for the page: markup characters escaped, control characters
// and lone surrogates (names that were not UTF-8) shown as U+FFFD.
QString ReportEscape(const QString& text);
