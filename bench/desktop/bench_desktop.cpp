// The main window's 200 ms status pass over 1,000 stored rules in 20 groups,
// offscreen with the window shown: a tick with nothing changed, one with
// every status code changed, one whose selected rule brings a new 500-line
// log (coloured and painted). Then a busy log: MaxCnt 10,000 with a thread
// logging 1,000 lines/s, five ticks a second, against the literal refresh
// (the whole text set on every change) in the same run, with a 10 ms probe
// timer's lateness for how responsive the window stays.

#include "AppStorage.h"
#include "Config.h"
#include "ConfigPaths.h"
#include "GlobalProgram.h"
#include "LogRunTime.h"
#include "LogView.h"
#include "MainForm.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "StringList.h"
#include "SynCorventaSyn.h"
#include "TfrmSource.h"
#include "UnitTypesRuleOptions.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr int kRules = 1000;
constexpr int kGroups = 20;

// The window and the folder its data lives in. Main is a plain pointer and is deleted by hand
// before this struct, so the folder outlasts the window.
struct TWindow {
    QTemporaryDir Dir;
    TfrmMain* Main = nullptr;
};

// Stays null until a benchmark first calls Window(), so a filter that matches nothing starts no
// window.
TWindow* gWindow = nullptr;

// Writes the ID list and, for each ID, the rule under its RuleID key. The configuration object is
// local, so it is gone before the main window starts on the same database.
void StoreRules(const QString& data)
{
    TDmConfig config;
    config.OpenDBConfig(QString(), false, data + QStringLiteral("/CorventaX.sqlite"));
    TJvCustomAppStorage& s = config.AppDBStore();
    TStringList ids;
    for (int i = 1; i <= kRules; ++i) ids.Add(QString::number(i));
    s.WriteStringList("Quillorex\\RuleIDList", ids);
    s.WriteInteger("Quillorex\\Options\\CyclusTime", 3600000);
    // One empty folder serves as source and destination of every rule, so there is nothing for a
    // cycle to copy.
    const QString box = data + QStringLiteral("/box");
    QDir().mkpath(box);
    for (int i = 1; i <= kRules; ++i) {
        TRuleOptions o;
        o.SetDisplayName(QStringLiteral("Rule %1").arg(i, 4, 10, QLatin1Char('0')));
        // The remainder spreads the rules evenly: 1,000 rules over 20 groups put 50 in each, with
        // rule 20 in Group 0.
        o.SetGroupName(QStringLiteral("Group %1").arg(i % kGroups));
        o.SetSource("[WIN]" + box);
        o.Destinations()->Add("ID1[WIN]" + box);
        o.SetActive(true);
        const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(i);
        s.WritePersistent(root + "DmRuleOptions", &o);
        s.WriteString(root + "DmWINGet\\Path", box);
        s.WriteString(root + "DmWINPutID1\\Path", box);
    }
}

// Builds the window on the first call and hands out the same one afterwards. The benchmarks
// therefore share its state, and one that changes the highlighter, the wrapping or the active
// flags has to put them back.
TWindow& Window()
{
    if (gWindow) return *gWindow;
    gWindow = new TWindow;
    const QString data = gWindow->Dir.path() + QStringLiteral("/state");
    QDir().mkpath(data);
    StoreRules(data);
    TDesktopFolders folders;
    folders.Folders = DataSubFolders(data, 0700);
    gWindow->Main = new TfrmMain({QStringLiteral("CorventaX")}, folders);
    QString error;
    if (!gWindow->Main->FormCreate(nullptr, error)) {
        std::fprintf(stderr, "start-up failed: %s\n", error.toLocal8Bit().constData());
        std::exit(2);
    }
    // From here on a status pass happens only when a benchmark calls it, so none slips in between
    // two measurements.
    gWindow->Main->tmrStatusUpd->stop();
    gWindow->Main->mniCommonScanningClick();  // scanning off: no cycle changes a code meanwhile
    gWindow->Main->resize(1024, 700);
    gWindow->Main->show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    // The first pass fills a window that has shown nothing yet; running it here keeps that cost
    // out of the first benchmark.
    gWindow->Main->tmrStatusUpdTimer();
    return *gWindow;
}

// Delivers the posted events and then handles what is pending, so that work a tick only queued is
// done and counted within the same iteration.
void Settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Finds the logger by its slot name. The cast gives null when the slot holds another type, and the
// benchmarks use the result directly, so the rule must have a run-time logger.
TRunTimeLogger* LoggerOf(TDmRule& rule)
{
    return qobject_cast<TRunTimeLogger*>(rule.Slot(QStringLiteral("RunTimeLogger")));
}

void BM_TickNothingChanged(benchmark::State& state)
{
    TfrmMain* main = Window().Main;
    // Clears events left by the set-up or the previous benchmark before the timing begins.
    Settle();
    for (auto _ : state) {
        main->tmrStatusUpdTimer();
        Settle();
    }
}
BENCHMARK(BM_TickNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_TickEveryCodeChanged(benchmark::State& state)
{
    TfrmMain* main = Window().Main;
    std::vector<std::shared_ptr<TDmRule>> rules;
    // The copied shared pointers keep the rules alive for the whole benchmark, whatever happens to
    // the list.
    for (const auto& e : TRuleList::Global().Snapshot()) rules.push_back(e.second);
    bool active = true;
    for (auto _ : state) {
        state.PauseTiming();
        // The rules are stored active, so the first iteration switches them off and each later one
        // reverses the last; every tick thus meets a change in all rules. The switching itself is
        // not timed.
        active = !active;
        for (auto& r : rules) r->DmRuleOptions->SetActive(active);
        state.ResumeTiming();
        main->tmrStatusUpdTimer();
        Settle();
    }
    // Leaves the rules active, and the window showing them so, for the benchmarks that follow.
    for (auto& r : rules) r->DmRuleOptions->SetActive(true);
    main->tmrStatusUpdTimer();
}
BENCHMARK(BM_TickEveryCodeChanged)->Unit(benchmark::kMicrosecond);

void BM_TickSelectedRuleNewLog500(benchmark::State& state)
{
    TfrmMain* main = Window().Main;
    main->SelectRule(QStringLiteral("7"));
    auto rule = TRuleList::Global().Find(QStringLiteral("7"));
    TRunTimeLogger* log = LoggerOf(*rule);
    // The limit equals the number of lines added per iteration, so each round brings one full log.
    log->SetMaxCnt(500);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The round number goes into each line, so no line equals one of the previous iteration
        // and the old text cannot be reused.
        log->ClearLog();
        for (int i = 0; i < 500; ++i)
            log->AddLine(QStringLiteral("[WINGET] round %1: File copied to \"/srv/archive/%2.txt\" Error %3")
                             .arg(round)
                             .arg(i)
                             .arg(i % 7));
        // Marks the log as changed, so that the timed tick has something new to show.
        rule->RunTimeLoggerUpd.store(true);
        ++round;
        state.ResumeTiming();
        main->tmrStatusUpdTimer();
        // Paints at once; without it the drawing would depend on when the queued update is
        // handled.
        main->frmSource->mmRunTimeLog->viewport()->repaint();
        Settle();
    }
}
BENCHMARK(BM_TickSelectedRuleNewLog500)->Unit(benchmark::kMillisecond);

// The log view alone: 10,000 lines, 200 new on top and 200 gone at the
// bottom per step (what one tick of the busy log brings).
void BM_LogViewStep(benchmark::State& state)
{
    TfrmMain* main = Window().Main;
    QPlainTextEdit* view = main->frmSource->mmRunTimeLog;
    QStringList lines, shown;
    for (int i = 0; i < 10000; ++i) lines.prepend(QStringLiteral("[WINGET] line %1 copied \"/x/%1\"").arg(i));
    // The argument picks the variant: 0 updates the text without a forced repaint, 1 repaints as
    // well, 2 repaints with the highlighter detached, and 3 repaints with wrapping off. Comparing
    // them separates the costs.
    if (state.range(0) == 2) main->frmSource->HL->setDocument(nullptr);
    if (state.range(0) == 3) view->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Loads all 10,000 lines before the timing, so the loop measures the steps alone. The same
    // shown list goes into each call.
    UpdateLogView(*view, shown, lines);
    Settle();
    int n = 10000;
    for (auto _ : state) {
        state.PauseTiming();
        // As many lines leave at the bottom as arrive on top, so the length stays at 10,000.
        for (int i = 0; i < 200; ++i) {
            lines.prepend(QStringLiteral("[WINGET] line %1 copied \"/x/%1\"").arg(n++));
            lines.removeLast();
        }
        state.ResumeTiming();
        UpdateLogView(*view, shown, lines);
        if (state.range(0)) view->viewport()->repaint();
    }
    // The view belongs to the shared window, so the highlighter and the wrapping are restored for
    // later benchmarks.
    main->frmSource->HL->setDocument(view->document());
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
}
BENCHMARK(BM_LogViewStep)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// Processor time of the calling thread alone. Time spent asleep or waiting for a core does not
// count, and neither does the writer thread's work.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Takes the sorted value at index p times the count, rounded down and capped at the last one. The
// 50 ticks of a ten-second run give index 49 at 0.99, so p99 is then simply the slowest tick.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// One busy run: a thread logs 1,000 lines/s into the selected rule's log
// (MaxCnt 10,000); every 200 ms a tick; a 10 ms probe timer. literal: the
// tick sets the whole text whenever the log changed.
void BusyRun(benchmark::State& state, bool literal)
{
    TfrmMain* main = Window().Main;
    main->SelectRule(QStringLiteral("11"));
    auto rule = TRuleList::Global().Find(QStringLiteral("11"));
    TRunTimeLogger* log = LoggerOf(*rule);
    log->SetMaxCnt(10000);
    log->ClearLog();
    // Fills the log to its limit, so that from the first measured tick on new lines push old ones
    // out. The tick below shows this text before any timing starts.
    for (int i = 0; i < 10000; ++i) log->AddLine(QStringLiteral("[WINGET] warm-up line %1 copied \"/x/%1\"").arg(i));
    rule->RunTimeLoggerUpd.store(true);
    main->tmrStatusUpdTimer();
    Settle();
    QPlainTextEdit* view = main->frmSource->mmRunTimeLog;
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        // Read by the writer and cleared by this thread, hence atomic.
        std::atomic<bool> run{true};
        std::thread writer([&] {
            int n = 0;
            auto next = std::chrono::steady_clock::now();
            while (run) {
                rule->UpdateLogging(0, 1, QStringLiteral("[WINGET]"),
                                    QStringLiteral("File copied to \"/srv/in/%1.txt\"").arg(n++));
                // The due time advances by a fixed millisecond from the last due time, not from
                // now. After a delay the writer catches up, and the rate stays at 1,000 lines a
                // second.
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
        });
        std::vector<double> ticks, cpu, lateness;
        QElapsedTimer clock;
        clock.start();
        QTimer tick;
        tick.setInterval(200);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            QElapsedTimer t;
            t.start();
            const double cpu0 = ThreadCpuMs();
            if (literal) {
                // Reads and clears the flag in one step, before the text is taken. A line logged
                // during the refresh can set it again, so the next tick picks it up.
                if (rule->RunTimeLoggerUpd.exchange(false)) {
                    view->setUpdatesEnabled(false);
                    view->setPlainText(log->LogList()->Snapshot().join(QLatin1Char('\n')));
                    view->setUpdatesEnabled(true);
                }
            } else {
                main->tmrStatusUpdTimer();
            }
            // Both variants paint inside the measured time, so their figures compare the same
            // result on screen.
            view->viewport()->repaint();
            ticks.push_back(double(t.nsecsElapsed()) / 1e6);
            cpu.push_back(ThreadCpuMs() - cpu0);
        });
        qint64 expected = 10;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(10);
        QElapsedTimer since;
        since.start();
        QObject::connect(&probe, &QTimer::timeout, [&] {
            // The time since the last firing less the interval, and 0 for an early one: a tick
            // that blocks the thread for 60 ms makes the probe about 50 ms late.
            lateness.push_back(std::max(0.0, double(since.nsecsElapsed()) / 1e6 - double(expected)));
            since.restart();
        });
        tick.start();
        probe.start();
        // A real event loop sleeps between events; polling it here would
        // take a core from the tick it measures.
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        tick.stop();
        probe.stop();
        run = false;
        // The writer refers to run, which lives in this iteration, and a std::thread destroyed
        // without a join ends the program; so it is stopped and joined here.
        writer.join();
        if (qEnvironmentVariableIsSet("CX_BENCH_TICKS"))
            for (size_t i = 0; i < ticks.size(); ++i) std::fprintf(stderr, "tick %zu wall %.2f cpu %.2f\n", i, ticks[i], cpu[i]);
        state.counters["tick_p50_ms"] = Percentile(ticks, 0.50);
        state.counters["tick_p99_ms"] = Percentile(ticks, 0.99);
        // The main thread's own time in the tick: what the tick costs, apart
        // from the time other processes of a loaded machine took from it.
        state.counters["tick_cpu_p50_ms"] = Percentile(cpu, 0.50);
        state.counters["tick_cpu_p99_ms"] = Percentile(cpu, 0.99);
        state.counters["probe_late_p99_ms"] = Percentile(lateness, 0.99);
        // About 50 are expected in ten seconds at 200 ms. Qt does not make up for missed timeouts,
        // so a clearly lower count means that ticks took longer than their interval.
        state.counters["ticks"] = double(ticks.size());
    }
}

void BM_BusyLogTick(benchmark::State& state)
{
    BusyRun(state, false);
}
// One iteration already lasts the ten seconds given by Arg, so the library must not repeat it to
// gather time. Real time is used because this thread sleeps in its event loop for much of the run.
BENCHMARK(BM_BusyLogTick)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_BusyLogLiteralRefresh(benchmark::State& state)
{
    BusyRun(state, true);
}
BENCHMARK(BM_BusyLogLiteralRefresh)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The name and version are set before a benchmark can build the window.
    SetProgramBaseName(QStringLiteral("CorventaX"));
    SetProgramVersion(QStringLiteral("1.0.0.0"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gWindow) {
        // Asks the window to stop and keeps handling events until it reports that it has, for at
        // most a minute.
        gWindow->Main->StartStop();
        QElapsedTimer t;
        t.start();
        while (!gWindow->Main->HasStopped() && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The window goes first; deleting the struct then removes the temporary folder with the
        // database.
        delete gWindow->Main;
        delete gWindow;
    }
    return 0;
}
