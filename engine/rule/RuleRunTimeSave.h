#pragma once

// The rules' files counters written while the host runs, not only at an
// orderly stop: a crash or a kill then loses at most the counts since the
// last write.

#include <QString>

#include <functional>
#include <map>
#include <vector>

class TDmRule;
class TJvCustomAppStorage;

class TFilesCounterWriter {
public:
    // Writes the counter of every rule whose counter changed since this
    // writer last wrote it (all of them the first time), in one transaction
    // of the run-time store. False, with the reason, when the write failed;
    // the counters then stay due for the next call. written receives the
    // number of counters written. stillStored, when given, is asked inside
    // the transaction (so a rule deleted by another program up to then is
    // seen) for each rule due; a rule it refuses is not written.
    bool WriteChanged(const std::vector<TDmRule*>& rules, TJvCustomAppStorage& runTime, QString& error,
                      int* written = nullptr, const std::function<bool(int ruleId)>& stillStored = {});

private:
    std::map<QString, quint32> FWritten;  // by the rule's key root
};
