// A command module reached by the rule's two threads, and a rule stop in
// the middle of a run.

#include "CommandLine.h"
#include "support_Command.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <thread>

#include <signal.h>

namespace {

QString Cmd(const QStringList& steps)
{
    return QuoteCommandLineItem(Helper()) + QLatin1Char(' ') + JoinCommandLine(steps);
}

}  // namespace

// Two runs of one module at the same time each get their own code and output.
TEST(CommandThreads, RunsAtTheSameTimeKeepTheirOwnCodeAndOutput)
{
    TCommandRule r;
    r.Command.SetCommandLine(Cmd({"out:start %SFN\\n", "pause:300", "out:end %SFN\\n", "exit:%SFN"}));
    r.Command.SetUseWaitForTerminate(true);
    r.Command.SetUseRedirect(true);
    for (int round = 0; round < 3; ++round) {
        std::atomic<quint32> a{0}, b{0};
        std::thread one([&] { a = r.Run(QStringLiteral("11")); });
        std::thread two([&] { b = r.Run(QStringLiteral("22")); });
        one.join();
        two.join();
        EXPECT_EQ(a.load(), 11u) << round;
        EXPECT_EQ(b.load(), 22u) << round;
    }
    const QStringList lines = r.Log.Lines(1);
    for (const char* line : {"start 11", "end 11", "start 22", "end 22"})
        EXPECT_EQ(lines.filter(QStringLiteral("Execute Command Output, ") + line).size(), 3) << line;
    EXPECT_FALSE(r.Log.Has("did not run"));
}

// A program that never ends holds the rule only until the rule is told to
// stop: its whole process group ends and the run did not happen.
TEST(CommandThreads, TheRuleStopEndsTheWaitAndTheProgram)
{
    TCommandRule r;
    const QString pidFile = r.Temp.File("pid");
    r.Command.SetCommandLine(Cmd({"pidfile:" + pidFile, "child:120000", "pause:120000", "exit:0"}));
    r.Command.SetUseWaitForTerminate(true);
    r.Command.SetUseRedirect(true);
    std::atomic<quint32> code{0};
    std::atomic<bool> done{false};
    ASSERT_TRUE(r.Rule->SourceThread.Execute(
        [&] {
            code = r.Command.Execute(QStringLiteral("Cmd rule On Rule Begin: "), false, QString(), QString(),
                                     QString(), QString(), QString(), &r.Vars);
            done = true;
        },
        [] {}, [](const QString&, const QString&) {}));
    ASSERT_TRUE(WaitFor([&] { return QFile(pidFile).size() > 0; }));
    const pid_t pid = ReadAll(pidFile).trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(done.load());
    r.Rule->SourceThread.Terminate();
    ASSERT_TRUE(r.Rule->SourceThread.WaitFor(std::chrono::seconds(30)));
    EXPECT_TRUE(done.load());
    EXPECT_EQ(code.load(), IRuleCommand::DidNotRun);
    EXPECT_TRUE(r.Log.Has("Execute Command did not run: ended by the rule's stop", 1));
    EXPECT_TRUE(WaitFor([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(10)));
}
