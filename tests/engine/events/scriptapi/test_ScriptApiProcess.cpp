// Starting programs from scripts: exit codes, programs that cannot start,
// arguments that no shell sees, and the rule's stop ending the program.
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"
#include "support_ScriptApi.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>

using namespace std::chrono_literals;

namespace {

// Ended: no such process, or a zombie nobody has reaped yet.
bool Gone(pid_t pid)
{
    // Signal 0 sends nothing and only asks whether the process can be signalled. A zombie still
    // answers, so its state has to be read from /proc.
    if (::kill(pid, 0) != 0) return true;
    const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // The program name stands in parentheses and may itself contain one, so the last one is
    // searched. The state letter follows after a space: in "12 (sleep) Z 1" it is two places on.
    // If there is no such text the answer is False, and a polling caller asks again.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

}  // namespace

// Codes come back as Cardinal, so the -1 of a program that could not start prints as 4294967295. A
// program ended by a signal gives 128 plus its number, hence 137 for signal 9. Without waiting the
// result is 0, whatever the program returns later. Only the failed starts may leave a log line.
TEST(ScriptApiProcess, ExitCodesAndProgramsThatCannotStart)
{
    TTempDir dir;
    struct Row {
        const char* Call;
        const char* Expected;
        bool Logged;
    } rows[] = {
        {"psCreateProcess('/bin/sh', '/bin/sh -c \"exit 7\"', '', 0, True)", "7", false},
        {"psCreateProcess('', 'sh -c \"exit 3\"', '', 1, True)", "3", false},
        {"psCreateProcess('', 'sh -c \"kill -9 $$\"', '', 0, True)", "137", false},
        {"psCreateProcess('/bin/sh', '-c \"exit 5\"', '', 0, False)", "0", false},
        {"psCreateProcess('%D%/no-such-program', '', '', 0, True)", "4294967295", true},
        {"psCreateProcess('', '', '', 0, True)", "4294967295", true},
        {"psCreateProcess('/bin/true', '', '%D%/no-such-folder', 0, True)", "4294967295", true},
        {"psCreateProcess('', 'sh -c \"echo unclosed', '', 0, True)", "4294967295", true},
    };
    for (const Row& r : rows) {
        TTestApiEnv env;
        TApiOutcome o = RunApi(QStringLiteral("begin Print(UIntToStr(%1)); end.").arg(QLatin1String(r.Call)), &env,
                               dir.Path());
        ASSERT_TRUE(o.Ran) << r.Call << ": " << o.Error.toStdString();
        EXPECT_EQ(o.Out.toStdString(), std::string(r.Expected) + ";") << r.Call;
        const QStringList logged = env.Logged();
        EXPECT_EQ(!logged.filter("1|[PSCRIPT]|psCreateProcess").isEmpty(), r.Logged)
            << r.Call << ": " << logged.join('\n').toStdString();
    }
}

// The name contains a complete touch command between semicolons. Without a shell these are just
// words for echo, which prints them and returns 0, and the file "pwned" never appears.
TEST(ScriptApiProcess, AFileNameInTheCommandLineCannotAddCommands)
{
    TTempDir dir;
    const QString name = QStringLiteral("x; touch %1/pwned; y").arg(dir.Path());
    TApiOutcome o = RunApi(QStringLiteral("var f: string; begin f := '%1';"
                                          "Print(UIntToStr(psCreateProcess('', '/bin/echo ' + f, '', 0, True))); end.")
                               .arg(name),
                           nullptr, dir.Path());
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_EQ(o.Out, "0;");
    EXPECT_FALSE(QFile::exists(dir.File("pwned")));
}

TEST(ScriptApiProcess, TheRulesStopEndsTheProgramsGroupAndTheWait)
{
    TTempDir dir;
    TSourceProcedures procedures;
    TApiOutcome outcome;
    std::atomic<bool> done{false};
    TDmRule rule(910);
    // The shell starts a sleep in the background, writes that grandchild's process id to a file
    // and waits. The 300 seconds outlast the time limits below, so an early end can only come from
    // the stop.
    const QString script =
        QStringLiteral("begin Print(UIntToStr(psCreateProcess('', 'sh -c \"sleep 300 & echo $! > %1/child; wait\"', '', 0, True))); end.")
            .arg(dir.Path());
    // Runs on the rule's source thread. The environment names that rule and thread, which is how
    // the waiting routine can learn of the stop.
    procedures.Register(QStringLiteral("[WIN]"), [&](TDmRule& r) {
        TTestApiEnv env;
        env.Rule = &r;
        env.Thread = &r.SourceThread;
        outcome = RunApi(script, &env);
        // Set only after outcome is complete, since the test thread reads outcome as soon as it
        // sees the flag.
        done = true;
    });
    rule.SetSourceProcedures(&procedures);
    rule.DmRuleOptions->SetSource(QStringLiteral("[WIN]/nowhere/"));
    rule.DmRuleOptions->SetActive(true);
    rule.RuleInitialised = true;
    ASSERT_TRUE(rule.StartSourceThread());
    // The file exists for a moment before the number is in it, so the wait is for a positive
    // number and not for the file.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(dir.File("child")).trimmed().toInt() > 0; }, 30s));
    const pid_t child = pid_t(ReadAll(dir.File("child")).trimmed().toInt());
    rule.SourceThread.Terminate();
    ASSERT_TRUE(WaitFor([&] { return done.load(); }, 30s));
    ASSERT_TRUE(outcome.Ran) << outcome.Error.toStdString();
    // The wait was broken off, so the script gets the failure value instead of an exit code, yet
    // runs on to its end.
    EXPECT_EQ(outcome.Out, "4294967295;");
    // The grandchild was in the program's group: it is gone too.
    EXPECT_TRUE(WaitFor([&] { return Gone(child); }, 30s));
    rule.StopThreads();
}
