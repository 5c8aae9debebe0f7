// The time a per-file command adds to a folder rule: one copy rule (sorted,
// so one delivery thread) cycles over N small files without a command and
// with an "After Move/Copy/Delete Success" command "/bin/true %SFN" that is
// waited for; find -type f -exec /bin/true {} \; runs over the same files.
// The figure is the command's added time per file against find's time per
// exec (find -exec less a plain find); goal: at most 1.5x.
//
// Usage: bench_command [--files N] [--runs R]

#include "AppStorage.h"
#include "Config.h"
#include "ConfigPaths.h"
#include "DmCommand.h"
#include "EventOptions.h"
#include "GlobalProgram.h"
#include "LockedFiles.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Writes the rule under its own RuleID key. The paths are stored twice: with the [WIN] prefix in
// the rule options, and bare under the Path keys of the source and of destination ID1. The &&
// chain stops at the first failed write and the result is then false.
bool StoreRule(TJvCustomAppStorage& s, int id, const QString& source, const QString& dest, bool command)
{
    TRuleOptions o;
    o.SetDisplayName(QStringLiteral("Bench %1").arg(id));
    o.SetSource(QStringLiteral("[WIN]") + source);
    o.Destinations()->Add(QStringLiteral("ID1[WIN]") + dest);
    o.SetDestRuleFunction(1);
    o.SetRuleInfoSort(1);
    o.SetScanTimeFunction(2);
    o.SetActive(true);
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(id);
    bool ok = s.WritePersistent(root + QStringLiteral("DmRuleOptions"), &o) &&
              s.WriteString(root + QStringLiteral("DmWINGet\\Path"), source) &&
              s.WriteString(root + QStringLiteral("DmWINPutID1\\Path"), dest);
    if (ok && command) {
        TDmCMDOptions options;
        // The switch and the command are separate objects under separate keys, and both are
        // written for the rule with a command.
        options.SetUseAfterSuccess(true);
        TDmCommand cmd;
        cmd.SetCommandLine(QStringLiteral("/bin/true %SFN"));
        // With the wait on, the command's whole run lies inside the cycle, as find waits for each
        // -exec; without it the two figures could not be compared.
        cmd.SetUseWaitForTerminate(true);
        ok = s.WritePersistent(root + QStringLiteral("DmCMDOptions"), &options) &&
             s.WritePersistent(root + QStringLiteral("DmCMDAfterSuccess"), &cmd);
    }
    return ok;
}

// Gives the seconds of one cycle, or -1 when it did not start or when its Done count differs from
// the number of files, so a partial copy cannot pass as a fast one.
double Cycle(TDmRule& rule, int files)
{
    QElapsedTimer clock;
    clock.start();
    if (!rule.StartSourceThread()) return -1;
    // Both threads must have ended, since deliveries can outlast the scan. Events are processed
    // meanwhile for work the threads may post to this thread, and the short wait keeps the loop
    // from spinning.
    while (rule.SourceThread.Running() || rule.DestinationThread.Running()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        rule.SourceThread.WaitFor(std::chrono::milliseconds(5));
    }
    const double s = clock.nsecsElapsed() / 1e9;
    return rule.LastCycleCounts().Done == files ? s : -1;
}

// std::system waits for the command, so the time includes starting the shell. Both find commands
// pay that cost, and it drops out when one is subtracted from the other.
double Shell(const QByteArray& command)
{
    QElapsedTimer clock;
    clock.start();
    if (std::system(command.constData()) != 0) return -1;
    return clock.nsecsElapsed() / 1e9;
}

// Needs at least one sample; main refuses a run count below 1, which guarantees that. With an even
// count the upper middle value is taken.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Leaves an empty folder whether or not it existed before, so every cycle delivers all files anew
// instead of meeting the copies of the previous run.
void Clear(const QString& folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int files = 1000, runs = 5;
    const QStringList args = app.arguments();
    // Options are read as pairs, hence the step of two. toInt() gives 0 for text that is no
    // number, which the check below turns into the usage message.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--files"))
            files = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
    }
    if (files <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_command [--files N] [--runs R]\n");
        return 1;
    }
    QTemporaryDir temp;
    if (!temp.isValid()) return 2;
    const QString src = temp.path() + QStringLiteral("/src"), plain = temp.path() + QStringLiteral("/plain"),
                  with = temp.path() + QStringLiteral("/with");
    QDir().mkpath(src);
    for (int i = 0; i < files; ++i) {
        QFile f(src + QStringLiteral("/f%1.txt").arg(i, 5, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write("x") != 1) return 2;
    }

    const QString data = temp.path() + QStringLiteral("/data");
    SetDataFolder(data);
    const TDataFolders folders = DataSubFolders(data, 0700);
    TRuleEnv& env = RuleEnv();
    env.BaseName = ProgramBaseName();
    env.TempFolder = PrivateTempFolder();
    TDmConfig config;
    config.SetBackupFolder(folders.Bak);
    SrvCreateAdvancedApp(true);
    config.SetGlobalVar(true);
    if (!config.OpenDBConfig(QString(), false, data + QStringLiteral("/CorventaX.sqlite"))) return 2;
    if (!StoreRule(config.AppDBStore(), 1, src, plain, false) || !StoreRule(config.AppDBStore(), 2, src, with, true))
        return 2;
    // The table is made only if none is assigned yet. The flag remembers this, so that the end of
    // main removes only a table made here.
    const bool lockedFilesMade = !DmLockedFilesAssigned() && CreateDmLockedFiles(true);
    SrvRegisterEngineModules(folders.Log);
    // Index 0 is the rule without a command and index 1 the one with it; Cycle() below relies on
    // this order.
    TDmRule* rules[2] = {new TDmRule(1), new TDmRule(2)};
    for (TDmRule* r : rules) {
        bool stored = false;
        // Both results count: the call has to succeed and stored has to be set, otherwise the
        // cycle would run on a rule that was not read from the database.
        if (!SrvReadRule(*r, config.AppDBStore(), &config.RunTimeDBStore(), stored) || !stored ||
            !TRuleList::Global().Add(r))
            return 2;
    }
    const QByteArray s = QFile::encodeName(src);
    // The quotes keep a path with spaces in one piece, and the escaped semicolon reaches find as
    // its end of -exec instead of ending the shell command.
    const QByteArray findExec = "find '" + s + "' -type f -exec /bin/true {} \\;";
    const QByteArray findPlain = "find '" + s + "' -type f > /dev/null";

    std::vector<double> tPlain, tWith, tExec, tFind;
    // The four measurements take turns within each run, so a slow spell of the machine touches all
    // of them and not just one series.
    for (int run = 0; run < runs; ++run) {
        Clear(plain);
        Clear(with);
        tPlain.push_back(Cycle(*rules[0], files));
        tWith.push_back(Cycle(*rules[1], files));
        tExec.push_back(Shell(findExec));
        tFind.push_back(Shell(findPlain));
        // A value of -1 from Cycle() or Shell() would distort the medians, so one failed run ends
        // the bench.
        if (tPlain.back() < 0 || tWith.back() < 0 || tExec.back() < 0 || tFind.back() < 0) {
            std::fprintf(stderr, "bench_command: a run failed\n");
            return 3;
        }
    }
    TRuleList::Global().Clear();
    if (lockedFilesMade) CreateDmLockedFiles(false);

    const double p = Median(tPlain), w = Median(tWith), e = Median(tExec), f = Median(tFind);
    // Milliseconds per file, each with its baseline removed. For 1,000 files, w = 3.0 s and p =
    // 1.0 s give 2.0 ms added; e = 1.6 s and f = 0.1 s give 1.5 ms per exec, a ratio of 1.33.
    const double added = (w - p) / files * 1e3, perExec = (e - f) / files * 1e3;
    std::printf("files %d, runs %d (medians)\n", files, runs);
    std::printf("rule without command      %8.3f s\n", p);
    std::printf("rule with /bin/true %%SFN  %8.3f s\n", w);
    std::printf("find -exec /bin/true      %8.3f s\n", e);
    std::printf("find alone                %8.3f s\n", f);
    std::printf("command added per file    %8.3f ms\n", added);
    std::printf("find per exec             %8.3f ms\n", perExec);
    // When find with -exec came out no slower than find alone there is nothing to divide by, and 0
    // is printed.
    std::printf("ratio (goal <= 1.5)       %8.2f\n", perExec > 0 ? added / perExec : 0.0);
    return 0;
}
