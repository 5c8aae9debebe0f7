// The files counters written during the run: at most once a minute, only
// those that changed, in one small transaction of the run-time table.

#include "Config.h"
#include "MainUnitSrv.h"
#include "RuleList.h"
#include "RuleRunTimeSave.h"

void TDmMainUnitSrv::tmrRunTimeTimer()
{
    QString error;
    if (!SaveRunTimeValues(error))
        ProgramLog(QStringLiteral("Save Moving Rule File Counters failed: ") + error);
}

bool TDmMainUnitSrv::SaveRunTimeValues(QString& error)
{
    if (!FConfig || !FConfig->Connected()) {
        error = QStringLiteral("the configuration database is not open");
        return false;
    }
    if (!FCounterWriter) FCounterWriter = std::make_unique<TFilesCounterWriter>();
    const std::vector<TRuleList::TEntry> entries = TRuleList::Global().Snapshot();
    std::vector<TDmRule*> rules;
    for (const auto& e : entries) rules.push_back(e.second.get());
    return FCounterWriter->WriteChanged(rules, FConfig->RunTimeDBStore(), error);
}
