// How a run ends: exit codes and signals, deadlines, stops and Terminate
// (the whole process group goes), runs nobody waits for, and that no
// descriptor or zombie outlives a run.

#include "JvCreateProcess.h"
#include "ProcessReaper.h"
#include "ProcessStop.h"
#include "TestSupport.h"
#include "support_Process.h"

#include <QFile>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

// Every test starts a helper program whose command line is a list of small steps, runs it through
// TJvCreateProcess, and then checks outcome, exit code, state and recorded events. The recorder is
// attached before Run so that no event is missed, and its events are read once the waiting is
// over. Checks on pids, children and open descriptors look past the object at what the system
// itself still holds. Where a test needs the helper at a known point, it waits for a line of
// output or releases the helper with SIGUSR1.
extern char** environ;

namespace {

// The pid a helper's grandchild reported.
pid_t GrandchildOf(const TRecorded& rec)
{
    // The prefix is 11 characters long, so mid(11) leaves just the number: "grandchild 4711" gives
    // 4711.
    for (const QString& line : rec.Lines())
        if (line.startsWith("grandchild ")) return pid_t(line.mid(11).toInt());
    // Zero is never the pid of a child, so a caller can tell a missing report from a real one.
    return 0;
}

}  // namespace

TEST(ProcessRunnerEnd, ExitCodesAndSignalsAreTheOutcome)
{
    struct TCase {
        QStringList Steps;
        TJvCPSOutcome Outcome;
        int ExitCode;
    };
    // A death by signal is expected as 128 plus the signal number, as shells report it: signal:9
    // gives 137, signal:13 gives 141. The outcome, not the code, tells it from a plain exit with
    // the same number.
    const TCase cases[] = {
        {{"exit:0"}, poExited, 0},           {{"exit:3"}, poExited, 3},
        {{"exit:255"}, poExited, 255},       {{"signal:9"}, poKilled, 128 + 9},
        {{"signal:15"}, poKilled, 128 + 15}, {{"signal:13"}, poKilled, 128 + 13},
    };
    for (const bool redirect : {true, false})
        for (const TCase& c : cases) {
            TJvCreateProcess p;
            TRecorded rec;
            rec.Attach(p);
            p.SetCommandLine(HelperCommand(c.Steps));
            p.SetConsoleOptions(redirect ? TJvConsoleOptions(coRedirect) : TJvConsoleOptions(coOwnerData));
            ASSERT_TRUE(p.Run());
            // Even a helper that has already exited leaves the state at psWaiting. The change to
            // psReady comes with WaitFor.
            EXPECT_EQ(p.State(), psWaiting);
            EXPECT_EQ(p.WaitFor(60s), c.Outcome) << c.Steps.join(' ').toStdString();
            EXPECT_EQ(p.ExitCode(), c.ExitCode);
            EXPECT_EQ(p.State(), psReady);
            // An ASSERT, because back() below must not be called on an empty list.
            ASSERT_EQ(rec.Terminates(), 1);
            EXPECT_EQ(rec.Events.back().Kind, 't');
            EXPECT_EQ(rec.Events.back().ExitCode, c.ExitCode);
        }
}

TEST(ProcessRunnerEnd, EventsArriveInOrderOnTheWaitingThread)
{
    TJvCreateProcess p;
    TRecorded rec;
    rec.Attach(p);
    // The pauses keep the writes to stdout and stderr apart in time, so that the order of the
    // three lines is fixed.
    p.SetCommandLine(
        HelperCommand({R"(out:one\n)", "sleep:50", R"(err:two\n)", "sleep:50", R"(out:three\n)"}));
    p.SetConsoleOptions(coRedirect);
    ASSERT_TRUE(p.Run());
    // Another thread waits: every event is delivered there, none elsewhere.
    std::thread::id waiter;
    // The thread writes waiter and, through the recorder, the events. Both are read only after
    // join, which orders the accesses without a lock.
    std::thread t([&] {
        waiter = std::this_thread::get_id();
        p.WaitFor(60s);
    });
    t.join();
    ASSERT_FALSE(rec.Events.empty());
    for (const auto& e : rec.Events) EXPECT_EQ(e.Thread, waiter);
    EXPECT_EQ(rec.Events.back().Kind, 't');
    EXPECT_EQ(rec.Terminates(), 1);
    QStringList lines = rec.Lines();
    // Empty entries are dropped before the comparison: only the three texts and their order matter
    // here.
    lines.removeAll(QString());
    EXPECT_EQ(lines, (QStringList{"one", "two", "three"}));
}

TEST(ProcessRunnerEnd, RunWhileWaitingIsRefusedAndTheRunGoesOn)
{
    TJvCreateProcess p;
    // The signal goes once the helper is ready for it.
    p.OnRead = [](TJvCreateProcess& sender, const QString& s, bool) {
        if (s == "ready") ::kill(sender.ProcessId(), SIGUSR1);
    };
    // Events are delivered on the waiting thread, so the signal cannot go out before WaitFor
    // below. The helper therefore stays in wait-usr1 while the refusals are checked.
    p.SetCommandLine(HelperCommand({R"(out:ready\n)", "wait-usr1", R"(out:done\n)"}));
    p.SetConsoleOptions(coRedirect);
    ASSERT_TRUE(p.Run());
    const pid_t pid = p.ProcessId();
    QString error;
    // A refused Run must give its reason and leave the current run alone: the pid, the wait
    // setting and the final result stay those of the first Run.
    EXPECT_FALSE(p.Run(&error));
    EXPECT_EQ(error, "Cannot perform this operation when process is running");
    EXPECT_FALSE(p.SetWaitForTerminate(false));
    EXPECT_TRUE(p.WaitForTerminate());
    EXPECT_EQ(p.ProcessId(), pid);
    EXPECT_FALSE(p.Write("x"));
    EXPECT_FALSE(p.CloseApplication(true));
    EXPECT_EQ(p.WaitFor(60s), poExited);
    EXPECT_EQ(p.ExitCode(), 0);
    // The empty last entry is what follows the final newline.
    EXPECT_EQ(p.ConsoleOutput(), (QStringList{"ready", "done", ""}));
    // The same change was refused during the run and is accepted once it has ended.
    EXPECT_TRUE(p.SetWaitForTerminate(false));
}

TEST(ProcessRunnerEnd, ADeadlineEndsTheWholeGroupEvenWhatIgnoresSigterm)
{
    TJvCreateProcess p;
    TRecorded rec;
    rec.Attach(p);
    // The grandchild keeps stdout, and both ignore SIGTERM.
    p.SetCommandLine(HelperCommand({"ignore-term", "grandchild", "sleep:120000"}));
    p.SetConsoleOptions(coRedirect);
    ASSERT_TRUE(p.Run());
    const pid_t pid = p.ProcessId();
    EXPECT_EQ(p.State(), psWaiting);
    // The helper sleeps far past this deadline, and 1500 ms leaves it time to start the grandchild
    // and report its pid.
    EXPECT_EQ(p.WaitFor(1500ms), poTimedOut);
    // No exact code is asked for, only that a timed-out run cannot pass for a success.
    EXPECT_NE(p.ExitCode(), 0);
    EXPECT_EQ(p.State(), psReady);
    EXPECT_EQ(rec.Terminates(), 1);
    EXPECT_NE(rec.Events.back().ExitCode, 0);
    // The helper must be gone as soon as WaitFor returns, so it is checked once. The grandchild is
    // the helper's child, not ours, and its end is polled for.
    EXPECT_TRUE(ProcessGone(pid));
    const pid_t grandchild = GrandchildOf(rec);
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(grandchild); })) << "the grandchild outlived the time-out";
    EXPECT_TRUE(ChildrenSettled());
}

TEST(ProcessRunnerEnd, ABackgroundProcessHoldingTheOutputKeepsTheRunWaiting)
{
    TJvCreateProcess p;
    TRecorded rec;
    rec.Attach(p);
    // A pipe reports its end only when the last writing end is closed, and the grandchild keeps
    // one open after the helper's exit:0.
    p.SetCommandLine(HelperCommand({"grandchild", R"(out:parent done\n)", "exit:0"}));
    p.SetConsoleOptions(coRedirect);
    ASSERT_TRUE(p.Run());
    // The program itself ends at once; its output pipe is still held.
    EXPECT_EQ(p.WaitFor(3s), poTimedOut);
    EXPECT_TRUE(rec.Lines().contains("parent done"));
    // The helper itself exited with 0, but the run ended by its deadline, and the code must show
    // that.
    EXPECT_NE(p.ExitCode(), 0);
    const pid_t grandchild = GrandchildOf(rec);
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(grandchild); }));
    EXPECT_TRUE(ChildrenSettled());
}

TEST(ProcessRunnerEnd, StopAndTerminateEndTheGroupFromAnotherThread)
{
    for (const bool useStop : {true, false}) {
        TProcessStop stop;
        TJvCreateProcess p;
        TRecorded rec;
        rec.Attach(p);
        p.SetCommandLine(HelperCommand({"grandchild", "sleep:120000"}));
        p.SetConsoleOptions(coRedirect);
        ASSERT_TRUE(p.Run());
        // Atomic, because the waiting thread sets it while the other thread polls it.
        std::atomic<bool> seen{false};
        // The recorder's handler is kept and called first, so the grandchild's line is already
        // recorded when seen turns true.
        auto read = p.OnRead;
        p.OnRead = [&](TJvCreateProcess& s, const QString& line, bool starts) {
            read(s, line, starts);
            if (line.startsWith("grandchild")) seen.store(true);
        };
        std::thread other([&] {
            // The stop waits for the grandchild's line, so that the group really has two members.
            // Should the line never come, it goes ahead after 60 seconds, well before WaitFor's
            // own 120.
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (!seen.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
            if (useStop)
                stop.Stop();
            else
                EXPECT_TRUE(p.Terminate());
        });
        EXPECT_EQ(p.WaitFor(120s, &stop), poStopped) << useStop;
        other.join();
        // A stopped run has the code -1, not 128 plus a signal, whichever of the two ways ended
        // it.
        EXPECT_EQ(p.ExitCode(), -1);
        EXPECT_EQ(rec.Terminates(), 1);
        EXPECT_EQ(rec.Events.back().ExitCode, -1);
        const pid_t grandchild = GrandchildOf(rec);
        ASSERT_NE(grandchild, 0);
        EXPECT_TRUE(WaitFor([&] { return ProcessGone(grandchild); }));
        EXPECT_FALSE(p.Terminate());  // nothing runs now
    }
    EXPECT_TRUE(ChildrenSettled());
}

TEST(ProcessRunnerEnd, ARunNobodyWaitsForReturnsAtOnceAndIsReaped)
{
    TJvCreateProcess p;
    TRecorded rec;
    rec.Attach(p);
    // This has to come before Run, since it is refused while a run is being waited for.
    ASSERT_TRUE(p.SetWaitForTerminate(false));
    p.SetCommandLine(HelperCommand({"wait-usr1", "exit:4"}));
    ASSERT_TRUE(p.Run());
    const pid_t pid = p.ProcessId();
    EXPECT_EQ(p.State(), psRunning);
    // With waiting switched off there is nothing to wait for: the call gives poNone and does not
    // count as a time-out.
    EXPECT_EQ(p.WaitFor(10ms), poNone);
    EXPECT_EQ(p.Outcome(), poNone);
    ::kill(pid, SIGUSR1);
    // Settling comes first, because the pid is then checked just once, without polling.
    EXPECT_TRUE(ChildrenSettled());
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_EQ(rec.Terminates(), 0);
    EXPECT_EQ(p.State(), psRunning);  // until the next run

    // Terminate reaches such a run through the reaper, group and all.
    TRecorded rec2;
    rec2.Attach(p);
    p.SetCommandLine(HelperCommand({"ignore-term", "wait-usr1"}));
    ASSERT_TRUE(p.Run());
    const pid_t second = p.ProcessId();
    EXPECT_TRUE(p.Terminate());
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(second); }));
    EXPECT_TRUE(ChildrenSettled());
    EXPECT_FALSE(p.Terminate());
}

// A program left to the reaper may write as much as it likes afterwards:
// its output is read and dropped, never a closed or full pipe that ends it.
TEST(ProcessRunnerEnd, AProgramLeftToTheReaperMayGoOnWriting)
{
    // Declared outside the block, since the pid is still needed after p is destroyed.
    pid_t pid = 0;
    {
        TJvCreateProcess p;
        // The second wait-usr1 makes the two checks below telling. A helper ended by a closed pipe
        // is gone too early, and one stuck on a full pipe never reaches that wait, so the second
        // signal does not end it.
        p.SetCommandLine(HelperCommand({"wait-usr1", "spew:300000", "err:done\\n", "wait-usr1"}));
        p.SetConsoleOptions(coRedirect | coSeparateError);
        ASSERT_TRUE(p.Run());
        pid = p.ProcessId();
        p.StopWaiting();
        EXPECT_EQ(p.State(), psReady);
    }
    // SIGUSR1 only once the helper holds it back (before, it would end it):
    // blocked in its mask, or being waited for (the kernel clears the mask
    // bit for the length of the wait).
    ASSERT_TRUE(WaitFor([&] {
        QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid));
        if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("sigtimedwait")) return true;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly)) return false;
        // SigBlk is a hexadecimal mask in which signal n is bit n-1. Where SIGUSR1 is 10, the mask
        // 0000000000000200 shifted right by 9 leaves 1, so the signal is blocked.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigBlk:"))
                return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGUSR1 - 1)) & 1) != 0;
        return false;
    }));
    ::kill(pid, SIGUSR1);
    // False is the good answer here, so a passing run spends the full two seconds.
    EXPECT_FALSE(WaitFor([&] { return ProcessGone(pid); }, std::chrono::seconds(2)))
        << "the program ended on writing after the wait was given up";
    ::kill(pid, SIGUSR1);
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(pid); }));
    EXPECT_TRUE(ChildrenSettled());
}

TEST(ProcessRunnerEnd, GivingUpTheWaitLeavesTheProgramToTheReaper)
{
    pid_t pid = 0;
    {
        TJvCreateProcess p;
        TRecorded rec;
        rec.Attach(p);
        p.SetCommandLine(HelperCommand({R"(out:x\n)", "wait-usr1"}));
        p.SetConsoleOptions(coRedirect);
        ASSERT_TRUE(p.Run());
        pid = p.ProcessId();
        p.StopWaiting();
        EXPECT_EQ(p.State(), psReady);
        // Giving up the wait is not an end of the program, so no terminate event may be sent.
        EXPECT_EQ(rec.Terminates(), 0);
        EXPECT_FALSE(ProcessGone(pid));
    }
    ::kill(pid, SIGUSR1);
    EXPECT_TRUE(ChildrenSettled());
    EXPECT_TRUE(ProcessGone(pid));
    {
        // Destroyed while it waits: the same.
        TJvCreateProcess p;
        p.SetCommandLine(HelperCommand({"wait-usr1"}));
        p.SetConsoleOptions(coRedirect | coSeparateError);
        ASSERT_TRUE(p.Run());
        pid = p.ProcessId();
    }
    ::kill(pid, SIGUSR1);
    EXPECT_TRUE(ChildrenSettled());
}

TEST(ProcessRunnerEnd, NoDescriptorOrZombieOutlivesARun)
{
    {
        // The reaper's own descriptor lives as long as the process.
        TJvCreateProcess warm;
        warm.SetWaitForTerminate(false);
        warm.SetCommandLine(HelperCommand({"exit:0"}));
        ASSERT_TRUE(warm.Run());
        ASSERT_TRUE(ChildrenSettled());
    }
    // Counted after the warm-up run; otherwise the reaper's descriptor would look like a leak of
    // the first run below.
    const int before = OpenDescriptors();
    const QStringList programs[] = {{"exit:0"}, {R"(out:a\n)", R"(err:b\n)"}, {"signal:9"}};
    for (const QStringList& steps : programs)
        for (const TJvConsoleOptions options :
             {TJvConsoleOptions(coOwnerData), TJvConsoleOptions(coRedirect), coRedirect | coSeparateError}) {
            TJvCreateProcess p;
            p.SetCommandLine(HelperCommand(steps));
            p.SetConsoleOptions(options);
            ASSERT_TRUE(p.Run());
            p.WaitFor(60s);
            // p still exists at this point, so WaitFor itself must have closed the pipes, not the
            // destructor.
            EXPECT_EQ(OpenDescriptors(), before) << steps.join(' ').toStdString();
            EXPECT_TRUE(NoZombieChildren());
        }
    {
        TJvCreateProcess p;
        p.SetCommandLine(HelperCommand({"sleep:120000"}));
        p.SetConsoleOptions(coRedirect | coSeparateError);
        ASSERT_TRUE(p.Run());
        EXPECT_EQ(p.WaitFor(10ms), poTimedOut);
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_TRUE(NoZombieChildren());
        // A start that fails must also give back whatever was opened for it.
        p.SetCommandLine("no-such-program-cx42");
        EXPECT_FALSE(p.Run());
        EXPECT_EQ(OpenDescriptors(), before);
    }
    ASSERT_TRUE(ChildrenSettled());
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ProcessRunnerEnd, ShortRunsBesideProgramsOthersStartEndOnTime)
{
    // Another part of the process starts long-lived programs the plain way
    // while short runs go on: none of them may hold a short run's output.
    std::atomic<bool> done{false};
    // The main thread reads this count because it must not touch the vector while the starter
    // appends to it.
    std::atomic<int> started{0};
    std::vector<pid_t> others;
    std::thread starter([&] {
        char sleepName[] = "sleep";
        char seconds[] = "60";
        char* argv[] = {sleepName, seconds, nullptr};
        while (!done.load() && others.size() < 200) {
            pid_t pid = 0;
            // Without file actions the new program inherits every descriptor not marked
            // close-on-exec. A pipe end of a short run left unmarked even briefly would stay open
            // in a sleep for 60 seconds.
            if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) break;
            others.push_back(pid);
            started.store(int(others.size()));
        }
    });
    int runs = 0;
    const auto start = std::chrono::steady_clock::now();
    // At least 40 runs are made, and more until 200 programs were started or 30 seconds have
    // passed.
    while (runs < 40 || (started.load() < 200 && std::chrono::steady_clock::now() - start < 30s)) {
        TJvCreateProcess p;
        p.SetCommandLine(HelperCommand({R"(out:short\n)"}));
        p.SetConsoleOptions(coRedirect);
        ASSERT_TRUE(p.Run());
        // The limit of 20 seconds lies below the 60 of the sleeps, so a run whose output one of
        // them holds times out instead of ending late.
        ASSERT_EQ(p.WaitFor(20s), poExited) << "run " << runs << " waited for a program it never started";
        ++runs;
    }
    done.store(true);
    starter.join();
    // These are plain children of the test process: after the kill, waitpid removes the zombies
    // they would leave.
    for (const pid_t pid : others) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}
