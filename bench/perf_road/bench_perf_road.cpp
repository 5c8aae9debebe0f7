// One folder-to-folder rule run in-process: the folder source, its filter
// pipeline and the real destination stage with one folder destination,
// copy or move, over a generated tree; cp -r on the same tree for reference.
//
//   bench_perf_road [--files N] [--size BYTES] [--per-folder N] [--move]
//                   [--inuse] [--locked] [--filemem] [--destmem] [--stabilize]
//                   [--runs N] [--dir FOLDER] [--no-cp]
//
// Every run starts from a fresh destination (and, for a move, a fresh
// source). Times are wall times of the rule run alone; the best of the runs
// is printed with the matching cp -r figure. Run under `perf record -g` to
// see where the time goes.

#include "DestMem.h"
#include "DestStage.h"
#include "FileMem.h"
#include "Kinds.h"
#include "LockedFilesRule.h"
#include "RuleObject.h"
#include "SourceFolder.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "WINPut.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Generates a tree of equal files, runs a rule over it several times and sets the best time beside
// that of cp -r. main parses the switches into TArgs, registers the module factories before any
// rule is built, and calls MakeTree once. Each round then clears the destination, flushes the disk
// and calls RunRule, which builds a complete rule, times its cycles and takes it down again.
// CountFiles checks the result on disk, apart from the rule's own counts. After a move the
// delivered tree is renamed back to become the next source.
struct TArgs {
    int Files = 10000;
    qint64 Size = 4096;
    int PerFolder = 1000;
    bool Move = false;
    bool InUse = false;
    bool Locked = false;
    bool FileMem = false;
    bool DestMem = false;
    bool Stabilize = false;
    int Runs = 3;
    QString Dir;
    bool Cp = true;
};

// Fills a from the switches and answers false after printing the usage for an unknown one. next()
// steps i past the value it takes; at the end of the line it gives an empty text, which reads as
// 0. PerFolder is held to at least 1 because MakeTree would otherwise add folders for ever without
// making a file.
bool ParseArgs(int argc, char** argv, TArgs& a)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        auto next = [&]() -> QByteArray { return i + 1 < argc ? QByteArray(argv[++i]) : QByteArray(); };
        if (arg == "--files")
            a.Files = next().toInt();
        else if (arg == "--size")
            a.Size = next().toLongLong();
        else if (arg == "--per-folder")
            a.PerFolder = std::max(1, next().toInt());
        else if (arg == "--move")
            a.Move = true;
        else if (arg == "--inuse")
            a.InUse = true;
        else if (arg == "--locked")
            a.Locked = true;
        else if (arg == "--filemem")
            a.FileMem = true;
        else if (arg == "--destmem")
            a.DestMem = true;
        else if (arg == "--stabilize")
            a.Stabilize = true;
        else if (arg == "--runs")
            a.Runs = std::max(1, next().toInt());
        else if (arg == "--dir")
            a.Dir = QString::fromLocal8Bit(next());
        else if (arg == "--no-cp")
            a.Cp = false;
        else {
            std::fprintf(
                stderr,
                "usage: %s [--files N] [--size BYTES] [--per-folder N] [--move] [--inuse] [--locked]\n"
                "          [--filemem] [--destmem] [--stabilize] [--runs N] [--dir FOLDER] [--no-cp]\n",
                argv[0]);
            return false;
        }
    }
    return true;
}

void MakeTree(const QString& root, const TArgs& a)
{
    // Content is written from one block of at most 1 MiB, so large files need little memory: 2.5
    // MiB goes out as 1, 1 and 0.5 MiB. With size 0 the write loop is skipped and the files stay
    // empty.
    const qint64 blockSize = std::min<qint64>(a.Size, 1 << 20);
    const QByteArray block(int(std::max<qint64>(blockSize, 1)), 'x');
    int made = 0;
    // Folders are added until enough files are made: 2,500 files at 1,000 per folder give d0000
    // and d0001 full and d0002 with 500.
    for (int d = 0; made < a.Files; ++d) {
        const QString folder = QStringLiteral("%1/d%2").arg(root).arg(d, 4, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int i = 0; i < a.PerFolder && made < a.Files; ++i, ++made) {
            const QByteArray path = QFile::encodeName(QStringLiteral("%1/file%2.dat").arg(folder).arg(i));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The step of the loop still counts this file, so a folder that refuses files cannot
            // keep the loop running.
            if (fd < 0) continue;
            for (qint64 left = a.Size; left > 0;) {
                const size_t n = size_t(std::min<qint64>(left, block.size()));
                if (::write(fd, block.constData(), n) != ssize_t(n)) {
                    std::perror("write");
                    break;
                }
                left -= qint64(n);
            }
            ::close(fd);
        }
    }
}

// Called before each timed part, so that write-back left over from earlier work is not charged to
// it.
void Sync()
{
    ::sync();
}

double RunCp(const QString& src, const QString& dst)
{
    // cp -r into an existing folder would create the copy inside it, so dst must not exist.
    QDir(dst).removeRecursively();
    Sync();
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("cp"), {QStringLiteral("-r"), src, dst});
    // -1 waits without a limit; the default of 30 seconds could cut off a large tree.
    p.waitForFinished(-1);
    const double s = t.nsecsElapsed() / 1e9;
    QDir(dst).removeRecursively();
    return s;
}

int CountFiles(const QString& root)
{
    int n = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// One rule run over src into dst; answers the seconds it took.
double RunRule(const TArgs& a, const QString& work, const QString& src, const QString& dst, int run)
{
    // The rule gets plain pointers to locked and stage, so they are declared first and outlive it.
    TDmLockedFiles locked;
    TDestStage stage;
    RegisterBuiltInKindBlocks(stage);
    // An empty wait function keeps pauses made through it out of the measured time.
    stage.SetWaitFunction([](TDmRule&, int) {});
    auto rule = std::make_unique<TDmRule>(1);
    rule->SetDestinationStage(&stage);
    TRuleOptions& options = *rule->DmRuleOptions;
    options.SetDisplayName(QStringLiteral("Road"));
    options.SetSource(QStringLiteral("[WIN]") + src + QLatin1Char('/'));
    // 0 moves, 1 copies.
    options.SetDestRuleFunction(a.Move ? 0 : 1);
    options.SetActive(true);
    auto* put = new TDmWINPut;
    put->SetPath(dst + QLatin1Char('/'));
    options.Destinations()->AddObject(QStringLiteral("ID1[WIN]") + dst + QLatin1Char('/'), put);
    rule->CreateFileFilter(true);
    rule->CreateDirFilter(true);
    rule->CreateSourceModule(QStringLiteral("DmWINGet"), true);
    // The slots are looked up only after the Create calls above have made the modules.
    auto* ff = qobject_cast<TFileFilter*>(rule->Slot(QStringLiteral("DmFF")));
    auto* df = qobject_cast<TDmDirFilter*>(rule->Slot(QStringLiteral("DmDF")));
    auto* win = qobject_cast<TDmWINGet*>(rule->Slot(QStringLiteral("DmWINGet")));
    // MakeTree puts no file directly into src, only into its subfolders.
    df->SetIncSub(true);
    win->SetPath(src + QLatin1Char('/'));
    ff->SetExclInUse(a.InUse);
    ff->SetExclLocked(a.Locked);
    ff->SetUseStabilize(a.Stabilize);
    win->SetLockedFiles(&locked);
    // The link asks the filter at the time of use, through the lambda, instead of keeping a copy
    // of the setting.
    TRuleLockedFilesLink link(locked, [ff] { return ff->ExclLocked(); });
    rule->SetLockedFiles(&link);
    if (a.FileMem) {
        rule->CreateFileMem(true);
        auto* mem = qobject_cast<TDmFileMem*>(rule->Slot(QStringLiteral("DmFileMem")));
        mem->SetActive(true);
        // Well above what one run records: 101,000 for the default 10,000 files.
        mem->SetMaxRec(10 * a.Files + 1000);
        // The run number in the name gives each run an empty memory. With a shared one, later runs
        // would meet the files recorded by the first.
        mem->InitdmFileMem(QStringLiteral("%1/mem%2.sqlite").arg(work).arg(run), {});
    }
    if (a.DestMem) {
        // The same 5 is passed to InitdmDestMem below.
        options.SetDestRuleFunctionEx(5);
        rule->CreateDestMem(true);
        if (auto* mem = qobject_cast<TDmDestMem*>(rule->Slot(QStringLiteral("DmDestMem")))) {
            mem->InitdmDestMem(QStringLiteral("%1/dmem%2.sqlite").arg(work).arg(run), 5, {});
            mem->SetActive(true);
        }
    }
    rule->RuleInitialised = true;

    // Started after all set-up, so creating modules and opening memories is not measured.
    QElapsedTimer t;
    t.start();
    // A stabilising rule takes a file on its second sighting.
    for (int cycle = 0; cycle < (a.Stabilize ? 2 : 1); ++cycle) {
        if (!rule->StartSourceThread()) {
            std::fprintf(stderr, "the rule did not start\n");
            return -1;
        }
        // Waits in slices of 200 ms until the thread reports its end; there is no overall limit.
        while (!rule->SourceThread.WaitFor(std::chrono::milliseconds(200))) {
        }
    }
    // Taken before the threads are stopped, so the shutdown is not measured either.
    const double s = t.nsecsElapsed() / 1e9;
    const TRuleCycleCounts counts = rule->LastCycleCounts();
    rule->StopThreads();
    // Done by hand because link is declared after rule and would otherwise be destroyed before it,
    // while the rule still points to it.
    rule.reset();
    // A shortfall is only reported; the time is still returned and can become the best.
    if (counts.Done != a.Files)
        std::fprintf(stderr, "run %d: %d of %d files done (redo %d, none %d, todo %d)\n", run, counts.Done,
                     a.Files, counts.Redo, counts.None, counts.Todo);
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TArgs a;
    if (!ParseArgs(argc, argv, a)) return 2;
    RegisterFolderSources();
    RegisterMemoryModules();
    TRuleModuleRegistry& registry = TRuleModuleRegistry::Global();
    registry.Register(QStringLiteral("TFileFilter"), [](TDmRule&) -> QObject* { return new TFileFilter; });
    registry.Register(QStringLiteral("TDmDirFilter"), [](TDmRule&) -> QObject* { return new TDmDirFilter; });

    // --dir chooses the file system under test. Source, destination, cp copy and temporary folder
    // all lie in this one folder.
    QTemporaryDir temp(a.Dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/perf_road-XXXXXX")
                                       : a.Dir + QStringLiteral("/perf_road-XXXXXX"));
    if (!temp.isValid()) {
        std::fprintf(stderr, "cannot make a work folder in %s\n",
                     qPrintable(a.Dir.isEmpty() ? QDir::tempPath() : a.Dir));
        return 2;
    }
    const QString work = temp.path();
    RuleEnv().TempFolder = work + QStringLiteral("/tmp");
    QDir().mkpath(RuleEnv().TempFolder);
    const QString src = work + QStringLiteral("/src"), dst = work + QStringLiteral("/dst");
    const QString cpDst = work + QStringLiteral("/cp");
    std::printf("%d files of %lld bytes, %s%s%s%s%s%s\n", a.Files, a.Size, a.Move ? "move" : "copy",
                a.InUse ? ", in-use test" : "", a.Locked ? ", claims" : "", a.FileMem ? ", file memory" : "",
                a.DestMem ? ", destination memory" : "", a.Stabilize ? ", stabilize" : "");
    MakeTree(src, a);

    double best = 1e99, bestCp = 1e99;
    for (int run = 0; run < a.Runs; ++run) {
        // cp and the rule alternate, so a change in the machine's load tends to reach both.
        if (a.Cp) bestCp = std::min(bestCp, RunCp(src, cpDst));
        QDir(dst).removeRecursively();
        QDir().mkpath(dst);
        Sync();
        const double s = RunRule(a, work, src, dst, run);
        // A negative time means the rule did not start and must not win the minimum.
        if (s >= 0) best = std::min(best, s);
        const int got = CountFiles(dst);
        if (got != a.Files)
            std::fprintf(stderr, "run %d: %d of %d files in the destination\n", run, got, a.Files);
        if (a.Move) {
            // The next run moves a fresh tree.
            QDir(src).removeRecursively();
            // The old src has to be gone first, since a rename does not replace a folder that
            // still holds something.
            QDir(dst).rename(dst, src);
        }
    }
    QDir(dst).removeRecursively();
    // 10,000 files of 4,096 bytes are 39.06 MiB, so a best time of 0.5 s prints as 78.1 MiB/s.
    const double mib = double(a.Files) * double(a.Size) / (1024.0 * 1024.0);
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("rule   %8.3f s  %10.0f files/s  %8.1f MiB/s\n", best, a.Files / best, mib / best);
    if (a.Cp) {
        std::printf("cp -r  %8.3f s  %10.0f files/s  %8.1f MiB/s\n", bestCp, a.Files / bestCp, mib / bestCp);
        // Above 1 the rule is slower than cp -r.
        std::printf("ratio  %8.2f x cp -r\n", best / bestCp);
    }
    // Linux gives ru_maxrss in KiB. RUSAGE_SELF leaves out child processes such as cp.
    std::printf("peak RSS %ld MiB\n", ru.ru_maxrss / 1024);
    return 0;
}
