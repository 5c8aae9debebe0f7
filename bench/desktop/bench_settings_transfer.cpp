// Settings export and import of 200 rules of 300 rows each: the export into
// a new file (temporary file, flushed, renamed), and the import into a fresh
// configuration in one transaction followed by loading every imported rule.
// The longest gap between two progress calls is where the window would not
// repaint.

#include "AppStorage.h"
#include "Config.h"
#include "GlobalProgram.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleObject.h"
#include "SettingsTransfer.h"
#include "StringList.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace {

// Fills one source configuration with synthetic rules on the first call of Source() and lets both
// benchmarks export from it. The import benchmark reads the exported file into a new, empty
// configuration in each iteration and then builds every rule from what was stored. Both report
// their longest gap as a counter, which is the maximum over all iterations and not an average.
// main sets the program name and version and registers the engine modules before any benchmark,
// and so Source(), can run.
constexpr int kRules = 200;
constexpr int kRowsPerRule = 300;

std::unique_ptr<TDmConfig> OpenConfig(const QString& folder)
{
    auto config = std::make_unique<TDmConfig>();
    config->SetGlobalVar(false);
    config->OpenDBConfig(QString(), false, folder + QStringLiteral("/CorventaX.sqlite"));
    return config;
}

void StoreRules(TDmConfig& config)
{
    TJvCustomAppStorage& s = config.AppDBStore();
    TJvCustomAppStorage::TUpdate update(s);
    TStringList ids;
    for (int id = 1; id <= kRules; ++id) {
        ids.Add(QString::number(id));
        const QString root = SettingsTransfer::RuleRoot(id);
        s.WriteString(root + QStringLiteral("DmRuleOptions\\DisplayName"), QStringLiteral("Rule %1").arg(id));
        s.WriteString(root + QStringLiteral("DmRuleOptions\\Active"), QStringLiteral("TRUE"));
        // With the two options above, rows 2 to 299 make 300 per rule. The division spreads them
        // over ten sections: row 2 goes to DmFill0\Key2, row 299 to DmFill9\Key299.
        for (int r = 2; r < kRowsPerRule; ++r)
            s.WriteString(
                root + QStringLiteral("DmFill%1\\Key%2").arg(r / 30).arg(r),
                QStringLiteral("value of row %1 of rule %2, long enough to be a path").arg(r).arg(id));
    }
    s.WriteStringList(QStringLiteral("Quillorex\\RuleIDList"), ids);
    update.Commit();
}

struct TSource {
    // Declared before Config and so destroyed after it: the folder goes only once the
    // configuration using it is gone.
    QTemporaryDir Dir;
    std::unique_ptr<TDmConfig> Config;
    QString File;
    TSource()
    {
        Config = OpenConfig(Dir.path());
        StoreRules(*Config);
        File = Dir.path() + QStringLiteral("/transfer.sqlite");
    }
};

TSource& Source()
{
    static TSource source;
    return source;
}

SettingsTransfer::TExportJob Job(qint64* longestGap)
{
    SettingsTransfer::TExportJob job;
    job.File = Source().File;
    for (int id = 1; id <= kRules; ++id) job.RuleIds << id;
    // The callback outlives this function, so it shares ownership of the clock, and longestGap
    // must stay valid as long as the job. The clock starts after Source() and the id list, which
    // keeps their time out of the first gap. Progress calls at 5, 30 and 42 ms give gaps of 5, 25
    // and 12, and 25 is kept.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    job.Progress = [clock, longestGap](int, int) { *longestGap = std::max(*longestGap, clock->restart()); };
    return job;
}

void BM_Export200Rules(benchmark::State& state)
{
    qint64 gap = 0;
    for (auto _ : state) {
        const SettingsTransfer::TTransferResult r = SettingsTransfer::Export(*Source().Config, Job(&gap));
        if (!r.Ok) state.SkipWithError(r.Error.toStdString().c_str());
    }
    state.counters["longest_gap_ms"] = double(gap);
}
BENCHMARK(BM_Export200Rules)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Import200RulesWithLoading(benchmark::State& state)
{
    qint64 gap = 0;
    // Makes its own file, so this benchmark also runs when a filter leaves the export out. The gap
    // of this export is not reported.
    if (!SettingsTransfer::Export(*Source().Config, Job(&gap)).Ok) {
        state.SkipWithError("export failed");
        return;
    }
    QList<QPair<int, int>> ids;
    for (int id = 1; id <= kRules; ++id) ids << qMakePair(id, id);
    qint64 longest = 0;
    for (auto _ : state) {
        // Setting up the target and opening the file stay out of the measured time.
        state.PauseTiming();
        QTemporaryDir dir;
        std::unique_ptr<TDmConfig> target = OpenConfig(dir.path());
        SettingsTransfer::TImportFile file;
        QString error;
        file.Open(Source().File, error);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const SettingsTransfer::TTransferResult r = SettingsTransfer::Import(
            *target, file, ids, false, [&](int) { longest = std::max(longest, clock.restart()); });
        if (!r.Ok) {
            state.SkipWithError(r.Error.toStdString().c_str());
            break;
        }
        // Adds the stretch between the last progress call and the return of Import, which no
        // callback sees.
        longest = std::max(longest, clock.restart());
        for (int id = 1; id <= kRules; ++id) {
            auto rule = std::make_unique<TDmRule>(id);
            bool stored = false;
            SrvReadRule(*rule, target->AppDBStore(), nullptr, stored);
            longest = std::max(longest, clock.restart());
        }
    }
    state.counters["longest_gap_ms"] = double(longest);
}
BENCHMARK(BM_Import200RulesWithLoading)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SetProgramBaseName(QStringLiteral("CorventaX"));
    SetProgramVersion(QStringLiteral("1.0.0.0"));
    QTemporaryDir logs;
    SrvRegisterEngineModules(logs.path(), false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
