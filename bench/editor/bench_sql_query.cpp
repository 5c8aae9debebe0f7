// The SQL source setup's query test on an SQLite table of 1,000,000 rows:
// time until the first rows show (goal: at most 300 ms after the SQL
// button), time until the record count, peak memory growth over the run
// (goal: flat, the rows beyond the shown 1,000 are only counted) and the
// lateness of a 10 ms GUI timer meanwhile (goal: no tick held up by the
// query). Run: build/bench/editor/bench_editor_sql [--rows N --runs R]
// (offscreen unless QT_QPA_PLATFORM says otherwise).

#include "DmSQL.h"
#include "EditorPrompt.h"
#include "RuleObject.h"
#include "SetupTask.h"
#include "SqlEditor.h"
#include "SqliteDb.h"
#include "TfrmZuraDoAddSQL.h"
#include "UnitTypesSmall.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

long StatusKiB(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

void Pump(const std::function<bool()>& done)
{
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rows = 1000000, runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--rows") == 0) rows = atoi(argv[i + 1]);
        if (qstrcmp(argv[i], "--runs") == 0) runs = atoi(argv[i + 1]);
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("big.sqlite"));
    {
        TSqliteDb db;
        TSqliteOpenOptions o;
        o.Wal = false;
        db.Open(file, o);
        db.Exec(QStringLiteral("CREATE TABLE t(id INTEGER, name TEXT, amount REAL, note TEXT)"));
        db.Exec(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO t SELECT i, 'customer ' || i, i * 1.5, 'a note of some length ' || i "
                           "FROM n")
                .arg(rows));
    }
    TDmRule rule(1);
    std::printf("rows %d, runs %d\n%-6s %14s %14s %16s %18s\n", rows, runs, "run", "first rows ms",
                "count ms", "peak growth KiB", "max tick late ms");
    for (int run = 1; run <= runs; ++run) {
        TfrmZuraDoAddSQL dialog(rule);
        TDmSQL module;
        module.DBC()->SetDriverId(0);
        module.DBC()->SetDatabaseFile(file);
        dialog.LoadFromModule(module);
        dialog.mmSQL->setPlainText(QStringLiteral("SELECT id, name, amount, note FROM t"));
        dialog.show();
        dialog.btnDBOpen->click();
        Pump([&] { return !dialog.Task->Running(); });
        dialog.mmInfo->clear();

        QElapsedTimer clock;
        qint64 lastTick = 0, maxLate = 0;
        QTimer probe;
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            if (lastTick) maxLate = std::max(maxLate, now - lastTick - 10);
            lastTick = now;
        });
        const long hwmBefore = StatusKiB("VmHWM:"), rssBefore = StatusKiB("VmRSS:");
        clock.start();
        probe.start();
        dialog.btnExecSQL->click();
        Pump([&] { return dialog.mmInfo->document()->blockCount() > 2 || !dialog.Task->Running(); });
        const qint64 first = clock.elapsed();
        Pump([&] { return !dialog.Task->Running(); });
        QCoreApplication::processEvents();
        const qint64 count = clock.elapsed();
        probe.stop();
        const long hwmAfter = StatusKiB("VmHWM:");
        const bool counted =
            dialog.mmInfo->toPlainText().endsWith(QStringLiteral("RecordCount: ") + QString::number(rows));
        std::printf("%-6d %14lld %14lld %16ld %18lld%s\n", run, first, count,
                    std::max(0L, hwmAfter - std::max(hwmBefore, rssBefore)), maxLate,
                    counted ? "" : "  (record count missing)");
    }
    return 0;
}
