// The options dialog's immediate backup of a large file memory: the copy of
// the database's files under its write lock on the worker thread (flushed
// and checked) against `cp` of the same file, and `cp` followed by a sync
// of the copy (what a backup must wait for as well), while a 10 ms timer on
// the GUI thread measures how late it fires.
//
// Run: build/bench/desktop/bench_backup [--mib 500] [--runs 3] [--tmp DIR]
// Goals: backup at most 1.5x cp's time; probe lateness p99 at most 20 ms.

#include "DbBackupNow.h"
#include "SqliteDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Sorts its own copy and picks the value at index p times the count, rounded down: 150 samples at
// 0.99 give index 148. The cap at the last index covers p = 1.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Fills the table with 64 KiB bodies, 16 rows to the MiB, so 500 MiB takes 8,000 rows; the names
// and the index come on top of that.
bool MakeMemory(const QString& file, int mib)
{
    TSqliteDb db;
    if (!db.Open(file) ||
        !db.Exec(QStringLiteral("CREATE TABLE mem (id INTEGER PRIMARY KEY, name TEXT, size INTEGER, body BLOB);"
                                "CREATE INDEX mem_name ON mem(name);")))
        return false;
    // One transaction around all inserts; otherwise SQLite would commit every row separately.
    TSqliteTransaction tx(db);
    TSqliteStatement st = db.Prepare(QStringLiteral("INSERT INTO mem (name, size, body) VALUES (?1, ?2, ?3)"));
    QByteArray body(64 * 1024, '\0');
    for (qint64 i = 0; i < qint64(mib) * 16; ++i) {
        // Changes every eighth byte with the row and the position, so the bodies are not plain
        // zeros and neighbouring rows differ.
        for (int k = 0; k < body.size(); k += 8) body[k] = char((i * 31 + k) & 0xff);
        st.BindText(1, QStringLiteral("file-%1.dat").arg(i)).BindInt64(2, body.size()).BindBlob(3, body);
        if (!st.Run()) return false;
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        st.Reset();
    }
    return tx.Commit();
}

// cp, and with flush: cp followed by sync of the copy (its data on the disk, as the backup's).
double RunCp(const QString& from, const QString& to, bool flush)
{
    // Removed before the clock starts, so cp creates a new file each time and is not charged for
    // truncating the old one.
    QFile::remove(to);
    QElapsedTimer t;
    t.start();
    // execute() blocks until the process has ended, so its start-up is part of the time.
    QProcess::execute(QStringLiteral("cp"), {from, to});
    if (flush) QProcess::execute(QStringLiteral("sync"), {to});
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int mib = 500, runs = 3;
    QString tmp = QStringLiteral("/var/tmp");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--mib")) mib = args[i + 1].toInt();
        if (args[i] == QLatin1String("--runs")) runs = args[i + 1].toInt();
        if (args[i] == QLatin1String("--tmp")) tmp = args[i + 1];
    }
    QTemporaryDir dir(tmp + QStringLiteral("/cx-bench-backup-XXXXXX"));
    const QString mem = dir.filePath(QStringLiteral("CorventaX.Mem1.sqlite"));
    std::printf("making a %d MiB file memory in %s\n", mib, qPrintable(dir.path()));
    if (!MakeMemory(mem, mib)) return 1;
    // Reads the file through once to bring it into the page cache, so that the first timed copy
    // does not alone pay for reading it from disk.
    QFile warm(mem);
    if (warm.open(QIODevice::ReadOnly))
        while (!warm.read(1 << 20).isEmpty()) {
        }

    std::vector<double> cp, cpSync, backup, late;
    for (int r = 0; r < runs; ++r) {
        // Flushes what earlier steps left unwritten, so the next timed step does not compete with
        // their disk writes.
        QProcess::execute(QStringLiteral("sync"), {});
        cp.push_back(RunCp(mem, dir.filePath(QStringLiteral("cp-copy.sqlite")), false));
        QProcess::execute(QStringLiteral("sync"), {});
        cpSync.push_back(RunCp(mem, dir.filePath(QStringLiteral("cp-copy.sqlite")), true));
        QFile::remove(dir.filePath(QStringLiteral("cp-copy.sqlite")));
        QProcess::execute(QStringLiteral("sync"), {});

        QString why;
        const QString target = MakeBackupTargetFolder(dir.filePath(QStringLiteral("Bak/")),
                                                      QDateTime::currentDateTime(), why);
        if (target.isEmpty()) {
            std::printf("no target folder: %s\n", qPrintable(why));
            return 1;
        }
        QList<TDbBackupJob> jobs;
        jobs.append({TDbBackupJob::FileMem, mem, nullptr});
        // The loop keeps this thread handling events while the worker does the backup, which is
        // what lets the probe fire.
        QEventLoop loop;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(10);
        QElapsedTimer since;
        // Counts from the previous firing: a gap of 35 ms is 25 ms late, and an early firing
        // counts as 0. The samples of all runs collect in one vector.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            late.push_back(std::max(0.0, double(since.nsecsElapsed()) / 1e6 - 10.0));
            since.restart();
        });
        // Set from the worker by the ending of a report line, which is how success is recognised
        // here.
        std::atomic<bool> ok{false};
        QElapsedTimer t;
        t.start();
        since.start();
        probe.start();
        std::thread worker([&] {
            RunBackupJobs(jobs, target, why, [&](const QString& line) {
                if (line.endsWith(QLatin1String(" Successful"))) ok = true;
                std::printf("  %s\n", qPrintable(line));
            });
            // Posted to the loop's thread instead of called directly. If the backup ends before
            // exec() has begun, the event waits in the queue and still ends the loop; a direct
            // quit() at that moment would be lost.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        // The worker uses jobs, target, why and ok by reference, so it has to be finished before
        // they are read or go away.
        worker.join();
        probe.stop();
        backup.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!ok) return 1;
        // Each backup is as large as the memory itself; removing it keeps the disk use from
        // growing with the runs.
        QDir(target).removeRecursively();
    }
    const double c = Median(cp), b = Median(backup);
    std::printf("\n| what | median ms |\n|---|---|\n| cp | %.0f |\n| cp + sync of the copy | %.0f |\n"
                "| immediate backup (files under the write lock, fsync, integrity_check) | %.0f |\n",
                c, Median(cpSync), b);
    std::printf("backup / cp = %.2fx (goal <= 1.5x)\n", c > 0 ? b / c : 0);
    // A cp time of 0 prints a ratio of 0 instead of dividing by it.
    std::printf("backup / (cp + sync) = %.2fx\n", Median(cpSync) > 0 ? b / Median(cpSync) : 0);
    std::printf("GUI probe lateness p99 = %.1f ms, max = %.1f ms (goal p99 <= 20 ms)\n", Percentile(late, 0.99),
                late.empty() ? 0 : *std::max_element(late.begin(), late.end()));
    return 0;
}
