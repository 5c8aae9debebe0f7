#pragma once

// One cycle of one stored rule, end to end, as the service runs it: the rule
// is stored in a fresh configuration database, loaded through the service's
// loader and registrations, and one scan cycle runs to its end.

#include "ConfigPaths.h"
#include "RuleObject.h"

#include <QString>

#include <functional>
#include <string>

class TJvCustomAppStorage;

// Regular files below folder (d_type, so no stat per entry on ext4/xfs/tmpfs).
qint64 CountFiles(const std::string& folder);

// Program-wide state as the service's start-up makes it, on the data folder.
TDataFolders BenchServiceState(const QString& data);

struct TBenchCycleSetup {
    int RuleId = 1;
    bool LockedFiles = true;    // the locked-files table, as the service makes it
    bool WriteRunTime = false;  // the run-time values written back after the cycle
};

struct TBenchCycle {
    QString Fault;  // why the set-up failed; empty once the cycle ran
    double Seconds = 0;
    TRuleCycleCounts Counts;
};

// Opens the database db, lets store write the rule into it and runs the
// rule's cycle; Seconds is the cycle alone, from its start to its end.
TBenchCycle RunBenchRuleCycle(const TDataFolders& folders, const QString& db,
                              const std::function<bool(TJvCustomAppStorage&)>& store, const TBenchCycleSetup& setup);
