// The per-file work of the memories on a large memory: every file of a big
// copy is looked up before it is handed on and recorded after delivery.

#include "DestMem.h"
#include "FileMem.h"
#include "LockedFiles.h"
#include "SqliteDb.h"

#include <benchmark/benchmark.h>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <random>

namespace {

// Times single memory operations against tables of a million rows, using Google Benchmark.
// MemoryFile fills one database per kind of memory on first use, and the benchmarks of that kind
// share it. Key ties the parts together: a number below kRows names a stored row, a higher one a
// file that was never stored. Set-up stands before each state loop, so it is not timed.
constexpr int kRows = 1000000;

// Key(2345) is /srv/in/folder345/file-2345.dat. The full number in the file name keeps keys unique
// although the folders repeat after 1,000.
QString Key(int i)
{
    return QStringLiteral("/srv/in/folder%1/file-%2.dat").arg(i % 1000).arg(i);
}

// Builds a memory file of kRows rows once per process (bulk insert in one
// transaction, as the rows would have come over many runs).
const QString& MemoryFile(bool dest)
{
    // The static folder keeps the files until the process ends. The framework may call a benchmark
    // several times, and the filled name makes later calls return at once.
    static QTemporaryDir dir;
    static QString files[2];
    QString& file = files[dest ? 1 : 0];
    if (!file.isEmpty()) return file;
    file = dir.filePath(dest ? QStringLiteral("CorventaX.DMem1.sqlite")
                             : QStringLiteral("CorventaX.Mem1.sqlite"));
    {
        // The module creates the file with its table and indexes.
        if (dest) {
            // The inner scope ends the module before the file is opened again directly for the
            // bulk insert.
            TDmDestMem mem;
            mem.SetDBFilename(file);
            mem.OpenDB();
        } else {
            TDmFileMem mem;
            mem.SetDBFilename(file);
            mem.OpenDB();
        }
    }
    TSqliteDb db;
    db.Open(file);
    // Without a surrounding transaction SQLite would commit each of the million inserts on its
    // own.
    TSqliteTransaction tx(db);
    TSqliteStatement ins = db.Prepare(
        dest
            ? QStringLiteral("INSERT INTO tblDestMemory (EntryId, Filename, Filesize, Filedate, Destination) "
                             "VALUES (?1, ?2, ?3, ?4, '0;')")
            : QStringLiteral(
                  "INSERT INTO tblFileMemory (EntryId, Filename, Filesize, Filedate) VALUES (?1, ?2, "
                  "?3, ?4)"));
    for (int i = 0; i < kRows; ++i) {
        ins.Reset(true);
        // Each EntryId is 1/86400 above the last, so row 86,400 gets 45001.0 and no two are equal.
        ins.BindDouble(1, 45000.0 + i / 86400.0)
            .BindText(2, Key(i))
            .BindInt64(3, i)
            .BindText(4, QStringLiteral("2024-05-01 10:00:00.000"));
        ins.Run();
    }
    tx.Commit();
    return file;
}

void BM_FileMemoryLookup(benchmark::State& state)
{
    TDmFileMem mem;
    mem.SetConfig(0);
    mem.SetMaxRec(2 * kRows);
    mem.InitdmFileMem(MemoryFile(false), {});
    mem.OpenDB();
    // The fixed seed gives the same sequence of keys on every call, which keeps runs comparable.
    std::mt19937 rng(7);
    // Date and size (i) repeat what MemoryFile stored for the row, so that lookups can match. A
    // hit_rate of 1 means every lookup did.
    const QDateTime date = QDateTime::fromString(QStringLiteral("2024-05-01 10:00:00"), Qt::ISODate);
    qint64 hits = 0;
    for (auto _ : state) {
        const int i = int(rng() % kRows);
        QString info;
        hits += mem.CheckQrySelect(Key(i), i, date, info);
    }
    state.counters["hit_rate"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_FileMemoryLookup)->Unit(benchmark::kMicrosecond);

void BM_FileMemoryMiss(benchmark::State& state)
{
    TDmFileMem mem;
    mem.SetConfig(7);
    mem.SetMaxRec(2 * kRows);
    mem.InitdmFileMem(MemoryFile(false), {});
    mem.OpenDB();
    int i = 0;
    for (auto _ : state) {
        // Numbering starts at kRows + 1, just past the stored keys 0 to 999,999.
        QString info;
        benchmark::DoNotOptimize(mem.CheckQrySelect(Key(kRows + ++i), 1, QDateTime(), info));
    }
}
BENCHMARK(BM_FileMemoryMiss)->Unit(benchmark::kMicrosecond);

// Look-up plus record of a new file (one commit per file, WAL).
void BM_FileMemoryRecord(benchmark::State& state)
{
    TDmFileMem mem;
    mem.SetConfig(0);
    mem.SetOneInstance(true);
    mem.SetMaxRec(4 * kRows);
    mem.InitdmFileMem(MemoryFile(false), {});
    mem.OpenDB();
    const QDateTime date = QDateTime::currentDateTime();
    int i = 0;
    for (auto _ : state) {
        const QString name = QStringLiteral("new-%1.dat").arg(++i);
        QString info;
        // The lookup takes the joined path, while RecordFile takes folder and name apart; both
        // must describe the same file.
        if (!mem.CheckQrySelect(QStringLiteral("/srv/in/new/") + name, 1, date, info))
            mem.RecordFile(QStringLiteral("/srv/in/new/"), name, QString(), 1, date);
    }
}
BENCHMARK(BM_FileMemoryRecord)->Unit(benchmark::kMicrosecond);

void BM_DestMemoryLookup(benchmark::State& state)
{
    TDmDestMem mem;
    mem.SetMaxRec(2 * kRows);
    mem.InitdmDestMem(MemoryFile(true), 5, {});
    std::mt19937 rng(7);
    const QDateTime date = QDateTime::fromString(QStringLiteral("2024-05-01 10:00:00"), Qt::ISODate);
    for (auto _ : state) {
        const int i = int(rng() % kRows);
        bool found = false;
        benchmark::DoNotOptimize(mem.ReachedDestinations(Key(i), i, date, found));
    }
}
BENCHMARK(BM_DestMemoryLookup)->Unit(benchmark::kMicrosecond);

void BM_LockedFilesClaimRelease(benchmark::State& state)
{
    TDmLockedFiles lf;
    int i = 0;
    for (auto _ : state) {
        // A new name each time, released before the next, so claims do not pile up and slow later
        // iterations.
        const QString name = Key(++i);
        benchmark::DoNotOptimize(lf.CheckDBLockedFiles(QString(), false, 1, name));
        lf.DeleteDBLockedFileNames(QString(), false, 1, name);
    }
}
BENCHMARK(BM_LockedFilesClaimRelease)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
