// Other rules from a script: start, stop, wait, error flags. The rules are
// real rules in the global list whose source blocks until it is told to stop
// (or released); the waiting scripts run on a real rule thread of their own.
#include "RuleList.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"
#include "support_ScriptApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A rule whose cycle lasts until it is told to stop, or released.
struct TBusyRule {
    explicit TBusyRule(int id)
    {
        Procedures.Register(QStringLiteral("[WIN]"), [this](TDmRule& r) {
            Cycles.fetch_add(1);
            while (!r.SourceThread.Terminated() && !Release.load()) r.SourceThread.Sleep(20ms);
        });
        Rule = new TDmRule(id);
        Rule->SetSourceProcedures(&Procedures);
        Rule->SetExtraLogger(&Lines);
        Rule->DmRuleOptions->SetSource(QStringLiteral("[WIN]/nowhere/"));
        Rule->DmRuleOptions->SetActive(true);
        Rule->RuleInitialised = true;
        Rule->SyncStateFromOptions();
        EXPECT_TRUE(TRuleList::Global().Add(Rule));
        Id = QString::number(id);
    }
    ~TBusyRule()
    {
        Release = true;
        TRuleList::Global().Remove(Id);
    }
    TSourceProcedures Procedures;
    TDmRule* Rule = nullptr;
    QString Id;
    std::atomic<int> Cycles{0};
    std::atomic<bool> Release{false};
    struct TLines : IRuleLogger {
        void RuleLog(int, int level, const QString& tag, const QString& text) override
        {
            std::lock_guard lock(M);
            L.append(QString::number(level) + '|' + tag + '|' + text);
        }
        QStringList Get()
        {
            std::lock_guard lock(M);
            return L;
        }
        std::mutex M;
        QStringList L;
    } Lines;
};

// Runs a script on the source thread of its own rule (id 900), as a hook does.
struct TScriptRule {
    TScriptRule()
    {
        Procedures.Register(QStringLiteral("[WIN]"), [this](TDmRule& r) {
            TTestApiEnv env;
            env.Rule = &r;
            env.Thread = &r.SourceThread;
            Entered = true;
            Outcome = RunApi(Script, &env);
            Done = true;
        });
        Rule = new TDmRule(900);
        Rule->SetSourceProcedures(&Procedures);
        Rule->SetExtraLogger(&Lines);
        Rule->DmRuleOptions->SetSource(QStringLiteral("[WIN]/nowhere/"));
        Rule->DmRuleOptions->SetActive(true);
        Rule->RuleInitialised = true;
        EXPECT_TRUE(TRuleList::Global().Add(Rule));
    }
    ~TScriptRule() { TRuleList::Global().Remove(QStringLiteral("900")); }
    bool Start(const QString& script)
    {
        Script = script;
        Done = false;
        Entered = false;
        return Rule->StartSourceThread();
    }
    bool WaitDone(std::chrono::milliseconds t = 30s) { return WaitFor([this] { return Done.load(); }, t); }

    TSourceProcedures Procedures;
    TDmRule* Rule = nullptr;
    QString Script;
    TApiOutcome Outcome;
    std::atomic<bool> Done{false};
    std::atomic<bool> Entered{false};
    TBusyRule::TLines Lines;
};

}  // namespace

TEST(ScriptApiRules, LookupsAndFlags)
{
    TBusyRule busy(901);
    busy.Rule->RuleError = false;
    TApiOutcome o = RunApi(
        "begin\n"
        "  Print(B(psGetRuleError(901))); Print(B(psSetRuleError(901, True))); Print(B(psGetRuleError(901)));\n"
        "  Print(B(psGetRuleError(777))); Print(B(psSetRuleError(777, True)));\n"
        "  Print(B(psRuleIsRunning(901))); Print(B(psRuleIsRunning(777)));\n"
        "  Print(B(psExecuteRule(777))); Print(B(psTerminateRule(777)));\n"
        "  Print(B(psExecuteRuleAndWait(777, 0))); Print(B(psTerminateRuleAndWait(777, 0)));\n"
        "end.");
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_EQ(o.Out, "F;T;T;T;F;F;F;F;F;F;F;");  // 777 is no rule
    EXPECT_TRUE(busy.Rule->RuleError.load());
}

TEST(ScriptApiRules, ExecuteStartsOnceAndTerminateStops)
{
    TBusyRule busy(902);
    TApiOutcome o = RunApi("begin Print(B(psExecuteRule(902))); Print(B(psExecuteRule(902))); end.");
    ASSERT_TRUE(o.Ran);
    EXPECT_EQ(o.Out, "T;T;");  // the second start finds the cycle running and starts none
    ASSERT_TRUE(WaitFor([&] { return busy.Cycles.load() == 1; }));
    EXPECT_TRUE(busy.Rule->SourceThread.Running());
    o = RunApi("begin Print(B(psRuleIsRunning(902))); Print(B(psTerminateRule(902))); end.");
    EXPECT_EQ(o.Out, "T;T;");
    ASSERT_TRUE(busy.Rule->SourceThread.WaitFor(30s));
    EXPECT_EQ(busy.Cycles.load(), 1);
}

TEST(ScriptApiRules, WaitsEndByTheCycleTheTimeOutOrTheCallersStop)
{
    TBusyRule busy(903);
    TScriptRule caller;
    // The answer tells that the rule exists, not how the wait ended: after
    // the time-out the other rule keeps running.
    ASSERT_TRUE(caller.Start("begin Print(B(psExecuteRuleAndWait(903, 300))); Print(B(psRuleIsRunning(903))); end."));
    ASSERT_TRUE(caller.WaitDone());
    ASSERT_TRUE(caller.Outcome.Ran) << caller.Outcome.Error.toStdString();
    EXPECT_EQ(caller.Outcome.Out, "T;T;");
    ASSERT_TRUE(caller.Rule->SourceThread.WaitFor(30s));

    // The cycle's end gives True.
    ASSERT_TRUE(caller.Start("begin Print(B(psExecuteRuleAndWait(903, 0))); end."));
    ASSERT_TRUE(WaitFor([&] { return busy.Cycles.load() >= 1 && caller.Rule->SourceThread.Running(); }));
    busy.Release = true;
    ASSERT_TRUE(caller.WaitDone());
    EXPECT_EQ(caller.Outcome.Out, "T;");
    ASSERT_TRUE(caller.Rule->SourceThread.WaitFor(30s));
    ASSERT_TRUE(busy.Rule->SourceThread.WaitFor(30s));
    busy.Release = false;

    // Without a limit, the caller's stop ends the wait at once.
    ASSERT_TRUE(caller.Start("begin Print(B(psExecuteRuleAndWait(903, 0))); Print('after'); end."));
    ASSERT_TRUE(WaitFor([&] { return busy.Rule->SourceThread.Running(); }));
    const auto t0 = std::chrono::steady_clock::now();
    caller.Rule->SourceThread.Terminate();
    ASSERT_TRUE(caller.WaitDone());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    EXPECT_EQ(caller.Outcome.Out, "T;after;");
    EXPECT_TRUE(busy.Rule->SourceThread.Running());  // the other rule goes on
    ASSERT_TRUE(caller.Rule->SourceThread.WaitFor(30s));

    // Terminate and wait: True once the other cycle has ended.
    ASSERT_TRUE(caller.Start("begin Print(B(psTerminateRuleAndWait(903, 0))); Print(B(psRuleIsRunning(903))); end."));
    ASSERT_TRUE(caller.WaitDone());
    EXPECT_EQ(caller.Outcome.Out, "T;F;");
}

// Its own rule exists, so the answer is True; without a limit the script
// does not wait for a cycle that cannot end while it waits.
TEST(ScriptApiRules, AScriptWaitsForItsOwnRuleOnlyUpToItsTimeOut)
{
    TScriptRule self;
    ASSERT_TRUE(self.Start("begin Print(B(psExecuteRuleAndWait(900, 0))); Print(B(psTerminateRuleAndWait(900, 0))); end."));
    ASSERT_TRUE(self.WaitDone(60s));
    EXPECT_EQ(self.Outcome.Out, "T;T;");
    const QStringList lines = self.Lines.Get();
    EXPECT_EQ(lines.filter("not waiting").size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter("not waiting").first().startsWith("1|[PSCRIPT]|psExecuteRuleAndWait"));
    ASSERT_TRUE(self.Rule->SourceThread.WaitFor(30s));

    // With a limit the wait ends by it.
    ASSERT_TRUE(self.Start("begin Print(B(psExecuteRuleAndWait(900, 400))); end."));
    ASSERT_TRUE(self.WaitDone(60s));
    EXPECT_EQ(self.Outcome.Out, "T;");
    EXPECT_TRUE(self.Lines.Get().filter("not waiting").size() == 2);
}

TEST(ScriptApiRules, SleepWakesOnTheRulesStop)
{
    TScriptRule sleeper;
    ASSERT_TRUE(sleeper.Start("begin psSleep(600000); Print('woke'); end."));
    ASSERT_TRUE(WaitFor([&] { return sleeper.Entered.load(); }));
    const auto t0 = std::chrono::steady_clock::now();
    sleeper.Rule->SourceThread.Terminate();
    ASSERT_TRUE(sleeper.WaitDone());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    EXPECT_EQ(sleeper.Outcome.Out, "woke;");
    // A short sleep without a stop sleeps it out.
    TApiOutcome o = RunApi("begin psSleep(50); Print('done'); end.");
    EXPECT_EQ(o.Out, "done;");
}
