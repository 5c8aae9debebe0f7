// A script that does not end by itself: the calling rule thread's stop
// request ends the run, and so does the time limit when one is set; either
// way the result is 0 with the error line.

#include "DmPSC.h"
#include "RuleObject.h"
#include "StringList.h"
#include "TestSupport.h"
#include "support_Destinations.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A script that outlasts the tests' waits, with a name for the failure trace. The sleeping loop,
// for example, takes 3000 * 20 ms = 60 s, well over the 20 s allowed for a stop, so ending by
// itself cannot pass for being stopped.
struct TEndless {
    const char* Name;
    const char* Script;
};

// Each would hold its thread for a minute or more.
const TEndless kEndless[] = {
    {"sleeping loop", "var i: Integer; begin for i := 1 to 3000 do psSleep(20); end."},
    {"one long sleep", "begin psSleep(120000); end."},
    {"busy loop", "var i, j: Integer; begin j := 0; for i := 1 to 2000000000 do j := j + 1; end."},
    {"waiting program", "begin psCreateProcess('', 'sleep 120', '', 0, True); end."},
};

class DmPSCStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Through its owner the module's lines reach Log, where the stop test looks for them.
        Module.SetOwnerRule(&Rule);
        Rule.SetExtraLogger(&Log);
    }
    void TearDown() override
    {
        // A test that gave up early may leave a run going, so the threads end before the logger is
        // detached.
        Rule.StopThreads();
        Rule.SetExtraLogger(nullptr);
        RuleEnv().ScriptTimeLimitMs.store(0);
    }
    void SetScript(const char* text)
    {
        Module.LockCS();
        Module.ScriptList()->SetText(QString::fromLatin1(text));
        Module.UnlockCS();
    }
    // The log is never cleared within a test, so callers compare with an earlier count or keep a
    // running total.
    int Count(const QString& part) const
    {
        int n = 0;
        for (const QString& line : Log.Lines()) n += line.contains(part) ? 1 : 0;
        return n;
    }
    int Execute()
    {
        return Module.Execute(QString(), false, QStringLiteral("f"), QString(), QString(), QString(), 0,
                              QDateTime(), 0, QString());
    }

    // Declared first and so destroyed last, after the rule that logs to it.
    TLogCollector Log;
    TDmRule Rule{9};
    TDmPSC Module;
};

}  // namespace

TEST_F(DmPSCStop, TheRuleThreadsStopRequestEndsTheRun)
{
    int errors = 0;
    for (const TEndless& c : kEndless) {
        SCOPED_TRACE(c.Name);
        SetScript(c.Script);
        // A value none of the scripts returns, so a run that never stored its result cannot look
        // like 0.
        std::atomic<int> result{-100};
        // Taken before the thread starts, or a quick compile would already be in the count and the
        // wait below would never see it rise.
        const int compiled = Count(QStringLiteral("Compiled succesfully"));
        ASSERT_TRUE(Rule.SourceThread.Execute([&] { result.store(Execute()); }, [] {},
                                              [](const QString&, const QString&) {}));
        // Each case has a new text and so compiles again; waiting for that line makes the request
        // arrive once the compile is over.
        ASSERT_TRUE(WaitFor([&] { return Count(QStringLiteral("Compiled succesfully")) > compiled; }));
        Rule.SourceThread.Terminate();
        ASSERT_TRUE(WaitFor([&] { return !Rule.SourceThread.Running(); }, std::chrono::seconds(20)))
            << "the script held the thread";
        EXPECT_EQ(result.load(), 0);
        // Exactly one more error line for each case, so the total runs from 1 to 4.
        EXPECT_EQ(Count(QStringLiteral("1 [PSCRIPT] Execute error code: Stopped at ")), ++errors) << Log.Text().toStdString();
    }
}

TEST_F(DmPSCStop, TheTimeLimitEndsTheRunAlsoOffTheRuleThreads)
{
    RuleEnv().ScriptTimeLimitMs.store(300);
    for (const TEndless& c : kEndless) {
        SCOPED_TRACE(c.Name);
        SetScript(c.Script);
        // Called on the test's own thread, where no rule thread exists to receive a stop request;
        // only the 300 ms limit can end it.
        EXPECT_EQ(Execute(), 0);
        const QStringList log = Module.CompilerLogLines();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().startsWith(QLatin1String("Execute error code: Time limit exceeded at ")))
            << log.last().toStdString();
    }
    // A script that ends in time is not touched by the limit.
    SetScript("begin psSleep(10); psExitCode := 5; end.");
    EXPECT_EQ(Execute(), 5);
}

TEST_F(DmPSCStop, NoLimitByDefault)
{
    EXPECT_EQ(RuleEnv().ScriptTimeLimitMs.load(), 0);
    // Sleeps 20 * 50 ms = 1 s in all, longer than the limit used in the test above, and still
    // reaches its own exit code.
    SetScript("var i: Integer; begin for i := 1 to 20 do psSleep(50); psExitCode := 6; end.");
    EXPECT_EQ(Execute(), 6);
}
