/*
 * Compares the live counter of each initialised rule with the value last committed from here and
 * writes the differences in one store transaction. FWritten is updated after a successful commit
 * and at no other point, so leaving early at any step keeps the comparison right for the next
 * call.
 */
#include "RuleRunTimeSave.h"

#include "AppStorage.h"
#include "RuleObject.h"

bool TFilesCounterWriter::WriteChanged(const std::vector<TDmRule*>& rules, TJvCustomAppStorage& runTime,
                                       QString& error, int* written,
                                       const std::function<bool(int ruleId)>& stillStored)
{
    if (written) *written = 0;
    std::vector<std::pair<TDmRule*, quint32>> due;
    for (TDmRule* rule : rules) {
        if (!rule || !rule->RuleInitialised.load()) continue;
        // Read once: the same value is written and later remembered, so a count that rises
        // meanwhile differs again at the next call.
        const quint32 count = rule->MRFilesCounter.load();
        const auto it = FWritten.find(rule->RuleIdPath);
        if (it == FWritten.end() || it->second != count) due.emplace_back(rule, count);
    }
    if (due.empty()) return true;  // nothing changed: not even the write lock is taken

    TJvCustomAppStorage::TUpdate update(runTime);
    if (!update.Active()) {
        error = update.Error();
        return false;
    }
    if (stillStored) {
        // Refused rules also stay out of FWritten, because the loop after the commit walks this
        // same list.
        std::erase_if(due, [&](const auto& d) { return !stillStored(d.first->RuleID); });
        if (due.empty()) return true;
    }
    for (const auto& [rule, count] : due)
        if (!runTime.WriteInteger(rule->RuleIdPath + QStringLiteral("Options\\FilesCounter"), int(count))) {
            error = QStringLiteral("RuleId ") + QString::number(rule->RuleID) + QStringLiteral(": ") +
                    runTime.LastError();
            return false;
        }
    if (!update.Commit()) {
        error = update.Error();
        return false;
    }
    for (const auto& [rule, count] : due) FWritten[rule->RuleIdPath] = count;
    if (written) *written = int(due.size());
    return true;
}
