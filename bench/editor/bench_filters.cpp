// The filter and memory dialogs' interactive paths: the first rows of the
// file-memory grid over 100,000 remembered files (goal: at most 300 ms), and
// the rename dialog's live test of a 200-row table per keystroke (goal: at
// most 20 ms). Run: build/bench/editor/bench_editor_filters (offscreen).

#include "FileMem.h"
#include "GlobalRegEx.h"
#include "SqliteDb.h"
#include "TfrmAddFileMem.h"
#include "TfrmRename.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QTemporaryDir& Folder()
{
    static QTemporaryDir dir;
    return dir;
}

TDmFileMem& Memory()
{
    static TDmFileMem* mem = [] {
        const QString file = TDmFileMem::MemoryFileName(Folder().path(), "CorventaX", 1);
        {
            TDmFileMem maker;  // the module makes the file with its table and indexes
            maker.SetDBFilename(file);
            maker.OpenDB();
        }
        {
            TSqliteDb db;
            db.Open(file);
            TSqliteTransaction tx(db);
            TSqliteStatement ins = db.Prepare(QStringLiteral(
                "INSERT INTO tblFileMemory (EntryId, Filename, Filesize, Filedate) VALUES (?1, ?2, ?3, ?4)"));
            for (int i = 0; i < 100000; ++i) {
                ins.Reset(true);
                ins.BindDouble(1, 45000.0 + i / 86400.0)
                    .BindText(2, QStringLiteral("/data/in/sub%1/file-%2.pdf").arg(i % 100).arg(i))
                    .BindInt64(3, i)
                    .BindText(4, QStringLiteral("2024-05-01 10:00:00.000"));
                ins.Run();
            }
            tx.Commit();
        }
        auto* m = new TDmFileMem;
        m->SetMaxRec(200000);
        m->SetDBFilename(file);
        return m;
    }();
    return *mem;
}

void BM_MemoryGridFirstRows(benchmark::State& state)
{
    TDmFileMem& mem = Memory();
    for (auto _ : state) {
        mem.OpenDB();
        {
            TfrmFileMemGrid grid(mem);
            benchmark::DoNotOptimize(grid.Model->rowCount());
        }
        mem.CloseDB();
    }
}
BENCHMARK(BM_MemoryGridFirstRows)->Unit(benchmark::kMillisecond);

void BM_RenameKeystroke200Rows(benchmark::State& state)
{
    TRegExTable table;
    for (int i = 0; i < 200; ++i)
        table.Append(QStringLiteral("^(\\w+)-%1(\\d*)\\.txt$").arg(i), QStringLiteral("$1_%1$2.txt").arg(i),
                     i % 3 ? QStringLiteral("CE") : QStringLiteral("CER"));
    TfrmFileRename dialog(table, nullptr);
    int n = 0;
    for (auto _ : state) {
        dialog.EdtInput->setText(QStringLiteral("invoice-%1.txt").arg(n++ % 200));
        benchmark::DoNotOptimize(dialog.EdtOutput->text());
    }
}
BENCHMARK(BM_RenameKeystroke200Rows)->Unit(benchmark::kMillisecond);

}  // namespace
