// The service host with many stored rules, in-process: how long its start-up
// takes (configuration database, global settings, every rule loaded, network
// drives, scanning switched on), what the idle host then costs in CPU, and
// how long the orderly stop takes.
//
//   bench_service_startup [--rules N[,N...]] [--idle SECONDS] [--schedules K]
//                         [--cycle] [--dir FOLDER]
//
// Each size runs in a child process of its own (fresh process-wide state, its
// own peak RSS). A data folder is made below --dir (default: the temporary
// folder) and filled with N copies of one rule as the rule editor stores it:
// every object of the rule written, a folder source and a folder destination,
// active. By default the rules have no timer of their own and are not on the
// common cycle, so that the idle figure is the host's own cost; --cycle puts
// them on the common cycle. --schedules K gives K of them a schedule that
// fires every ten minutes (the poller then has something to wait for).
//
// Figures: start-up wall time and ms per rule, start-up CPU time, peak RSS,
// idle CPU in % of one core over the idle window, polling passes of the
// schedule thread per second while idle, and the stop's wall time.

#include "AppStorage.h"
#include "Config.h"
#include "ConfigPaths.h"
#include "GlobalProgram.h"
#include "MainUnitSrv.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScheduleEvents.h"
#include "SqliteDb.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace {

int Fail(const QString& why)
{
    std::fprintf(stderr, "bench_service_startup: %s\n", why.toLocal8Bit().constData());
    return 2;
}

double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double PeakRssMiB()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Rule 1 as the rule editor stores it (every object of the rule), then copied
// to the ids 2..n with SQL in one transaction.
bool StoreRules(const QString& state, int n, int schedules, bool cycle, QString& error)
{
    const QString inbox = state + QStringLiteral("/inbox"), outbox = state + QStringLiteral("/outbox");
    QDir().mkpath(inbox);
    QDir().mkpath(outbox);
    SetDataFolder(state);
    const TDataFolders folders = DataSubFolders(state, 0700);
    TRuleEnv& env = RuleEnv();
    env.BaseName = ProgramBaseName();
    env.VersionText = ProgramVersion();
    env.TempFolder = PrivateTempFolder();
    SrvRegisterEngineModules(folders.Log);

    TDmConfig config;
    config.SetBackupFolder(folders.Bak);
    config.SetFileMode(0600);
    if (!config.OpenDBConfig(QString(), false, state + QStringLiteral("/CorventaX.sqlite"))) {
        error = config.LastError();
        return false;
    }
    TJvCustomAppStorage& s = config.AppDBStore();
    for (int withSchedule : {0, 1}) {
        if (withSchedule && schedules == 0) break;
        const int id = withSchedule ? 2 : 1;
        const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(id);
        TRuleOptions o;
        o.SetDisplayName(QStringLiteral("Rule %1").arg(id));
        o.SetSource(QStringLiteral("[WIN]") + inbox);
        o.Destinations()->Add(QStringLiteral("ID1[WIN]") + outbox);
        o.SetDestRuleFunction(1);
        o.SetScanTimeFunction(cycle ? 0 : 2);
        o.SetUseScheduledEvents(withSchedule != 0);
        o.SetActive(true);
        if (!s.WritePersistent(root + QStringLiteral("DmRuleOptions"), &o) ||
            !s.WriteString(root + QStringLiteral("DmWINGet\\Path"), inbox) ||
            !s.WriteString(root + QStringLiteral("DmWINPutID1\\Path"), outbox)) {
            error = s.LastError();
            return false;
        }
        // Loaded once, every object made with its defaults, then all written back.
        TDmRule rule(id);
        ReadDMZuraDo(rule, &s, nullptr);
        if (auto* log = rule.Slot(QStringLiteral("HotLogger"))) log->setProperty("FileName", QString());
        if (withSchedule)
            if (auto* events = rule.SlotAs<TJvScheduledEvents>(QStringLiteral("MRScheduledEvents"))) {
                TJvEventCollectionItem* e = events->Add();
                e->SetName(QStringLiteral("every ten minutes"));
                e->Schedule->SetRecurringType(srkDaily);
                e->Schedule->SetStartDate(MakeStamp(2024, 1, 1));
                e->Schedule->Daily().SetInterval(1);
                e->Schedule->DayFrequency().SetInterval(600000);
            }
        if (!WriteRuleSettings(rule, s, error)) return false;
    }

    // Rule 1 is the plain rule, rule 2 (with --schedules) the scheduled one;
    // the scheduled ids are 2..schedules+1, the plain ones the rest.
    TSqliteDb& db = config.dbConfig();
    TSqliteTransaction tx(db);
    auto copy = [&](int from, int lo, int hi) {
        if (lo > hi) return true;
        const QString sql = QStringLiteral(
            "WITH RECURSIVE ids(id) AS (SELECT %2 UNION ALL SELECT id + 1 FROM ids WHERE id < %3) "
            "INSERT INTO tblConfiguration (Section, Key, Value) "
            "SELECT 'Quillorex\\RuleID' || ids.id || substr(c.Section, length('Quillorex\\RuleID%1') + 1), "
            "       c.Key, CASE WHEN c.Key = 'DisplayName' THEN 'Rule ' || ids.id ELSE c.Value END "
            "FROM ids JOIN tblConfiguration c "
            "  ON c.Section = 'Quillorex\\RuleID%1' OR c.Section LIKE 'Quillorex\\RuleID%1\\%'")
                                .arg(from)
                                .arg(lo)
                                .arg(hi);
        return db.Exec(sql, &error);
    };
    if (!tx.Active()) {
        error = tx.Error();
        return false;
    }
    if (!copy(2, 3, schedules + 1) || !copy(1, schedules > 0 ? schedules + 2 : 2, n)) return false;
    if (!tx.Commit()) {
        error = tx.Error();
        return false;
    }
    TStringList ids;
    for (int id = 1; id <= n; ++id) ids.Add(QString::number(id));
    if (!s.WriteStringList(QStringLiteral("Quillorex\\RuleIDList"), ids)) {
        error = s.LastError();
        return false;
    }
    return true;
}

// One size, in this process; prints one table row.
int RunOne(const QString& state, int n, int idleSeconds, int schedules, bool cycle)
{
    QString error;
    if (!StoreRules(state, n, schedules, cycle, error))
        return Fail(QStringLiteral("cannot store the rules: ") + error);
    qputenv("STATE_DIRECTORY", QFile::encodeName(state));

    auto host = std::make_unique<TDmMainUnitSrv>(QStringList{}, nullptr, 0);
    bool ok = false;
    QEventLoop loop;
    QObject::connect(host.get(), &TDmMainUnitSrv::StartupFinished, &loop, [&](bool good, const QString& why) {
        ok = good;
        error = why;
        loop.quit();
    });
    QElapsedTimer wall;
    const double cpu0 = CpuSeconds();
    wall.start();
    loop.exec();
    const double startupS = double(wall.nsecsElapsed()) / 1e9;
    const double startupCpu = CpuSeconds() - cpu0;
    if (!ok) return Fail(QStringLiteral("start-up failed: ") + error);
    const double rss = PeakRssMiB();

    // Idle: the event loop runs the host's timers as the service would.
    const uint64_t passes0 = TScheduleThread::Instance().Passes();
    const double cpu1 = CpuSeconds();
    wall.restart();
    QTimer::singleShot(idleSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double idleWall = double(wall.nsecsElapsed()) / 1e9;
    const double idleCpu = CpuSeconds() - cpu1;
    const double passesPerS = double(TScheduleThread::Instance().Passes() - passes0) / idleWall;

    wall.restart();
    host.reset();
    const double stopS = double(wall.nsecsElapsed()) / 1e9;

    std::printf("| %7d | %9d | %9.2f | %8.3f | %9.2f | %9.1f | %9.2f | %11.0f | %7.2f |\n", n, schedules, startupS,
                startupS * 1000.0 / n, startupCpu, rss, 100.0 * idleCpu / idleWall,
                passesPerS, stopS);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QList<int> sizes{1000, 10000};
    int idle = 10, schedules = 0, one = 0;
    bool cycle = false;
    QString dir = QDir::tempPath(), state;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == QLatin1String("--cycle")) {
            cycle = true;
            continue;
        }
        if (a == QLatin1String("--rules")) {
            sizes.clear();
            for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) sizes << part.toInt();
        } else if (a == QLatin1String("--idle")) {
            idle = value.toInt();
        } else if (a == QLatin1String("--schedules")) {
            schedules = value.toInt();
        } else if (a == QLatin1String("--dir")) {
            dir = value;
        } else if (a == QLatin1String("--one")) {
            one = value.toInt();
        } else if (a == QLatin1String("--state")) {
            state = value;
        } else {
            return Fail(QStringLiteral("usage: bench_service_startup [--rules N,N] [--idle S] [--schedules K] "
                                       "[--cycle] [--dir FOLDER]"));
        }
        ++i;
    }
    if (idle < 1) idle = 1;
    if (one > 0) return RunOne(state, one, idle, qMin(schedules, qMax(0, one - 1)), cycle);

    std::printf("| rules   | schedules | start-up s | ms/rule | start-up CPU s | peak RSS MiB | idle CPU %% | "
                "passes/s | stop s |\n");
    std::printf("|--------:|----------:|----------:|---------:|----------:|----------:|----------:|------------:|--------:|\n");
    std::fflush(stdout);
    for (int n : sizes) {
        if (n < 1) continue;
        QTemporaryDir temp(dir + QStringLiteral("/cx-startup-XXXXXX"));
        if (!temp.isValid()) return Fail(QStringLiteral("cannot make a folder below ") + dir);
        const QString st = temp.path() + QStringLiteral("/state");
        QDir().mkpath(st);
        ::chmod(QFile::encodeName(st).constData(), 0700);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList childArgs{QStringLiteral("--one"),  QString::number(n), QStringLiteral("--state"), st,
                              QStringLiteral("--idle"), QString::number(idle), QStringLiteral("--schedules"),
                              QString::number(schedules)};
        if (cycle) childArgs << QStringLiteral("--cycle");
        child.start(QCoreApplication::applicationFilePath(), childArgs);
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            return Fail(QStringLiteral("the run with %1 rules failed").arg(n));
    }
    return 0;
}
