// Scans of a tree of 100,000 files in 1,000 folders (built once in a temp
// folder, removed at the end). The walks keep one open folder per level and
// no list of the files, so their memory does not grow with the tree; the
// peak resident size is reported beside the times.
#include "GlobalFilters.h"
#include "GlobalFiltersTypes.h"
#include "GlobalScans.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QString>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int KFolders = 1000;
constexpr int KFilesPerFolder = 100;

const QString& Tree()
{
    static QString root;
    if (!root.isEmpty()) return root;
    QByteArray tmpl = QDir::tempPath().toLocal8Bit() + "/cxbench-scan-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    root = QString::fromLocal8Bit(tmpl);
    for (int d = 0; d < KFolders; ++d) {
        const QByteArray folder = tmpl + "/g" + QByteArray::number(d / 100) + "/d" + QByteArray::number(d);
        QDir().mkpath(QString::fromLocal8Bit(folder));
        for (int f = 0; f < KFilesPerFolder; ++f) {
            const QByteArray name =
                folder + "/file" + QByteArray::number(f) + (f % 10 == 0 ? ".csv" : ".txt");
            const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) abort();
            if (write(fd, "0123456789", size_t(f % 11)) < 0) abort();
            close(fd);
        }
    }
    atexit([] { QDir(Tree()).removeRecursively(); });
    return root;
}

long PeakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_CountFiles(benchmark::State& state)
{
    const QString root = Tree();
    int count = 0;
    for (auto _ : state) {
        CountFiles(QString(), false, count, root, QStringLiteral("*.csv"), true);
        benchmark::DoNotOptimize(count);
    }
    if (count != KFolders * KFilesPerFolder / 10) state.SkipWithError("wrong count");
    state.counters["files"] = KFolders * KFilesPerFolder;
    state.counters["peak_rss_kb"] = double(PeakRssKb());
}
BENCHMARK(BM_CountFiles)->Unit(benchmark::kMillisecond);

void BM_GetFolderSize(benchmark::State& state)
{
    const QString root = Tree();
    qint64 size = 0;
    for (auto _ : state) {
        size = GetFolderSize(root);
        benchmark::DoNotOptimize(size);
    }
    state.counters["bytes"] = double(size);
    state.counters["peak_rss_kb"] = double(PeakRssKb());
}
BENCHMARK(BM_GetFolderSize)->Unit(benchmark::kMillisecond);

void BM_FileMatchesMasks(benchmark::State& state)
{
    TMaskArray incl;
    TMaskArray excl;
    BuildMaskArray(QStringLiteral("*.txt;*.csv;report_??.*"), QStringLiteral("*"), incl);
    BuildMaskArray(QStringLiteral("*.tmp;~*;*.bak"), QString(), excl);
    const QString name = QStringLiteral("some_longer_file_name_0042.csv");
    for (auto _ : state) benchmark::DoNotOptimize(FileMatchesMasks(name, incl, excl));
}
BENCHMARK(BM_FileMatchesMasks);

// One in-use test: a look at the kernel's lock table and at the open
// descriptors of every process the user may inspect.
void BM_IsFileInUse(benchmark::State& state)
{
    const QString file = Tree() + QStringLiteral("/g0/d0/file1.txt");
    for (auto _ : state) benchmark::DoNotOptimize(IsFileInUse(QString(), false, file));
}
BENCHMARK(BM_IsFileInUse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
