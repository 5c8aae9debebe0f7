// Times script API routines, called from a compiled script as a rule runs
// them, side by side with the shell tools: medians of several runs, each
// after a sync (not timed), with a warm page cache. Prints a table with the
// ratio of our time to the tool's.

#include "Script.h"
#include "ScriptApi.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Works on its own copy, so sorting leaves the caller's run order alone. Five runs give the third
// smallest value; an even count gives the upper of the two middle ones, and an empty list gives 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Blocks until the tool exits, so writes left over from earlier steps are not still going out
// during the next measurement.
void Sync()
{
    QProcess::execute(QStringLiteral("sync"), {});
}

// The clock starts before the process does, so the result includes starting the shell and the
// tool. A failing command is only reported on stderr; its time is still returned and enters the
// median.
double Shell(const QString& command)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // -1 turns off QProcess's default limit of 30 seconds, which a large copy could exceed.
    p.waitForFinished(-1);
    if (p.exitCode() != 0) std::fprintf(stderr, "failed: %s\n", qPrintable(command));
    return double(t.nsecsElapsed()) / 1e9;
}

TScriptHost& Host()
{
    static TScriptHost host;
    // The initialiser of a function-local static runs once, so the routines are registered on the
    // first call only. Script() makes that call while compiling, before its timer starts.
    static bool done = [] {
        QString error;
        if (!RegisterScriptApi(host, &error)) std::fprintf(stderr, "%s\n", qPrintable(error));
        return true;
    }();
    (void)done;
    return host;
}

// Seconds for one run of the script; its psExitCode must come back 1.
double Script(const QString& source)
{
    std::vector<TScriptMessage> messages;
    auto program = TScriptProgram::Compile(source, &Host(), &messages);
    if (!program) {
        for (const auto& m : messages) std::fprintf(stderr, "%s\n", qPrintable(m.ToString()));
        std::exit(2);
    }
    TScriptRun run(program);
    // About 1.1e12 steps, so that the budget does not end a long copy loop early.
    run.SetStepBudget(1LL << 40);
    // Preset to success: the scripts below write 0 only when a routine fails or returns the wrong
    // count.
    run.SetInt(QStringLiteral("psExitCode"), 1);
    // Started after compiling, so only the execution is measured.
    QElapsedTimer t;
    t.start();
    const bool ok = run.Execute();
    const double s = double(t.nsecsElapsed()) / 1e9;
    if (!ok || run.Int(QStringLiteral("psExitCode")) != 1)
        std::fprintf(stderr, "script failed: %s\n", qPrintable(run.Error().Text));
    return s;
}

void WriteFile(const QString& path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::exit(2);
    QByteArray block(1 << 20, Qt::Uninitialized);
    unsigned x = 12345;
    // Unsigned arithmetic wraps, and the shift skips the low bits, which repeat quickly in this
    // kind of generator. The fixed seed gives every file the same repeatable content.
    for (char& c : block) c = char((x = x * 1103515245 + 12345) >> 16);
    // The last write is cut to what remains: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    for (qint64 done = 0; done < bytes; done += block.size()) f.write(block.constData(), std::min<qint64>(block.size(), bytes - done));
}

// A ratio below 1 means the script routine was faster. The goal is only printed; missing it does
// not change the exit code.
void Row(const char* what, const char* tool, double ours, double theirs, double goal)
{
    std::printf("| %s | %.3f | %s %.3f | %.2fx | <= %.1fx |\n", what, ours, tool, theirs, ours / theirs, goal);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    qint64 largeMib = 1024;
    int medium = 1000, small = 100000;
    // Options are read in pairs, so a last option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray a = argv[i];
        if (a == "--runs") runs = atoi(argv[i + 1]);
        if (a == "--large-mib") largeMib = atoll(argv[i + 1]);
        if (a == "--medium") medium = atoi(argv[i + 1]);
        if (a == "--small") small = atoi(argv[i + 1]);
    }
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/cx-bench-script-api-XXXXXX"));
    const QString d = tmp.path();
    std::printf("| routine | ours s | tool s | ratio | goal |\n|---|---|---|---|---|\n");

    // One large file.
    WriteFile(d + "/large.bin", largeMib << 20);
    Shell("cat " + d + "/large.bin > /dev/null");
    std::vector<double> ours, cp;
    for (int r = 0; r < runs; ++r) {
        QFile::remove(d + "/large.copy");
        Sync();
        ours.push_back(Script("begin if not psCopyFile('" + d + "/large.bin', '" + d +
                              "/large.copy', True) then psExitCode := 0; end."));
        QFile::remove(d + "/large.copy");  // one copy on the disk at a time
        QFile::remove(d + "/large.cp");
        Sync();
        cp.push_back(Shell("cp " + d + "/large.bin " + d + "/large.cp"));
        QFile::remove(d + "/large.cp");
    }
    Row(qPrintable(QStringLiteral("psCopyFile 1 x %1 MiB").arg(largeMib)), "cp", Median(ours), Median(cp), 1.1);
    QFile::remove(d + "/large.bin");
    QFile::remove(d + "/large.copy");
    QFile::remove(d + "/large.cp");

    // Many 1 MiB files: one script loop against one cp of the folder.
    QDir().mkpath(d + "/medium");
    for (int i = 0; i < medium; ++i) WriteFile(d + QStringLiteral("/medium/f%1.bin").arg(i), 1 << 20);
    Shell("cat " + d + "/medium/* > /dev/null");
    ours.clear();
    cp.clear();
    // The script's loop includes its upper bound, hence medium - 1: 1000 files are f0 to f999. The
    // second arg() fills both places marked %2.
    const QString loop = QStringLiteral(
                             "var i: Integer; begin for i := 0 to %1 do if not psCopyFile('%2/medium/f' + IntToStr(i) + "
                             "'.bin', '%2/mcopy/f' + IntToStr(i) + '.bin', True) then psExitCode := 0; end.")
                             .arg(medium - 1)
                             .arg(d);
    for (int r = 0; r < runs; ++r) {
        QDir(d + "/mcopy").removeRecursively();
        QDir().mkpath(d + "/mcopy");
        Sync();
        ours.push_back(Script(loop));
        QDir(d + "/mcopy").removeRecursively();
        // cp -r must find no mcp folder; otherwise it would copy into mcp/medium instead.
        QDir(d + "/mcp").removeRecursively();
        Sync();
        cp.push_back(Shell("cp -r " + d + "/medium " + d + "/mcp"));
        QDir(d + "/mcp").removeRecursively();
    }
    Row(qPrintable(QStringLiteral("psCopyFile %1 x 1 MiB").arg(medium)), "cp -r", Median(ours), Median(cp), 1.1);
    QDir(d + "/medium").removeRecursively();
    QDir(d + "/mcopy").removeRecursively();
    QDir(d + "/mcp").removeRecursively();

    // Counting a tree of small files, 100 folders of equal share.
    for (int f = 0; f < 100; ++f) {
        // Ten folders with ten subfolders each: f = 37 gives tree/d7/e37.
        const QString sub = d + QStringLiteral("/tree/d%1/e%2").arg(f % 10).arg(f);
        QDir().mkpath(sub);
        // Folder 37 gets n37, n137, n237 and so on, so each number below small is used exactly
        // once.
        for (int i = f; i < small; i += 100) {
            QFile x(sub + QStringLiteral("/n%1.txt").arg(i));
            x.open(QIODevice::WriteOnly);
        }
    }
    Shell("find " + d + "/tree -type f > /dev/null");
    ours.clear();
    cp.clear();
    const QString count = QStringLiteral("begin if psCountFiles('%1/tree', '*.txt', True) <> %2 then psExitCode := 0; end.")
                              .arg(d)
                              .arg(small);
    for (int r = 0; r < runs; ++r) {
        ours.push_back(Script(count));
        cp.push_back(Shell("find " + d + "/tree -type f -name '*.txt' | wc -l > /dev/null"));
    }
    Row(qPrintable(QStringLiteral("psCountFiles %1 files").arg(small)), "find | wc -l", Median(ours), Median(cp), 1.5);
    return 0;
}
