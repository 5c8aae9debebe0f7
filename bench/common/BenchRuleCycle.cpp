/*
 * Sets up the program-wide rule state and times a single rule cycle on it. BenchServiceState comes
 * first, and the folders it returns go into RunBenchRuleCycle, which opens the database, has the
 * caller store a rule, loads it back and runs it. Each set-up step depends on the one before, and
 * a failure returns early with Fault filled in. The rule environment, the rule list and the
 * locked-files table are global, so cycles have to run one after another.
 */
#include "BenchRuleCycle.h"

#include "AppStorage.h"
#include "Config.h"
#include "GlobalProgram.h"
#include "LockedFiles.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleList.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

qint64 CountFiles(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as 0, also when it is a subfolder reached by the
    // recursion.
    if (!dir) return 0;
    qint64 n = 0;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string path = folder + '/' + e->d_name;
        unsigned char type = e->d_type;
        // Some file systems do not report the type while listing. lstat does not follow links, so
        // a link is neither counted nor entered and cannot lead the recursion in circles.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : (S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN);
        }
        if (type == DT_DIR)
            n += CountFiles(path);
        else if (type == DT_REG)
            ++n;
    }
    ::closedir(dir);
    return n;
}

TDataFolders BenchServiceState(const QString& data)
{
    SetDataFolder(data);
    const TDataFolders folders = DataSubFolders(data, 0700);
    TRuleEnv& env = RuleEnv();
    env.BaseName = ProgramBaseName();
    env.VersionText = ProgramVersion();
    env.TempFolder = PrivateTempFolder();
    return folders;
}

TBenchCycle RunBenchRuleCycle(const TDataFolders& folders, const QString& db,
                              const std::function<bool(TJvCustomAppStorage&)>& store, const TBenchCycleSetup& setup)
{
    TBenchCycle run;
    TDmConfig config;
    config.SetBackupFolder(folders.Bak);
    config.SetFileMode(0600);
    SrvCreateAdvancedApp(true);
    config.SetGlobalVar(true);
    if (!config.OpenDBConfig(QString(), false, db)) {
        run.Fault = QStringLiteral("cannot open %1: %2").arg(db, config.LastError());
        return run;
    }
    if (!store(config.AppDBStore())) {
        run.Fault = QStringLiteral("cannot store the rule in %1").arg(db);
        return run;
    }
    TSrvAdvancedApp advanced;
    SrvReadAdvancedApp(config.AppDBStore(), advanced);
    const bool lockedFilesMade = setup.LockedFiles && !DmLockedFilesAssigned() && CreateDmLockedFiles(true);
    SrvRegisterEngineModules(folders.Log);

    auto* rule = new TDmRule(setup.RuleId);
    bool stored = false;
    if (!SrvReadRule(*rule, config.AppDBStore(), &config.RunTimeDBStore(), stored) || !stored) {
        // The rule is not in the list yet, so it has to be freed here.
        delete rule;
        run.Fault = QStringLiteral("the stored rule did not load");
        return run;
    }
    if (!TRuleList::Global().Add(rule)) {
        run.Fault = QStringLiteral("the rule list refused the rule");
        return run;
    }

    QElapsedTimer clock;
    clock.start();
    if (!rule->StartSourceThread()) {
        run.Fault = QStringLiteral("the cycle did not start");
        return run;
    }
    // Rule threads may post work to the main thread and wait for it.
    while (rule->SourceThread.Running() || rule->DestinationThread.Running()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        rule->SourceThread.WaitFor(std::chrono::milliseconds(5));
    }
    // The clock is read before the counts are fetched and the run-time values written, so neither
    // adds to Seconds.
    run.Seconds = clock.nsecsElapsed() / 1e9;
    run.Counts = rule->LastCycleCounts();
    // This still needs the rule, so it must come before the list is cleared.
    if (setup.WriteRunTime) SrvWriteRuleRunTime(*rule, config.RunTimeDBStore());
    TRuleList::Global().Clear();
    if (lockedFilesMade) CreateDmLockedFiles(false);
    return run;
}
