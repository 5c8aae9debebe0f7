// The bounds of a run: each ends the run as a bound error that no except
// catches, while finally blocks still run.
#include "support_Script.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>

namespace {

// Turns whatever the compiler reports into a test failure, even when a program comes back.
// ADD_FAILURE does not stop the test, so callers still have to assert the pointer before they
// build a run on it.
std::shared_ptr<const TScriptProgram> Compile(const QString& src, TScriptHost* host = nullptr)
{
    std::vector<TScriptMessage> msgs;
    auto p = TScriptProgram::Compile(src, host, &msgs);
    for (const auto& m : msgs) ADD_FAILURE() << m.ToString().toStdString();
    return p;
}

// Body is pasted into the inner try of the shared script, so it must be complete statements using
// the variables declared there. Text is matched as a prefix of the run error.
struct BoundCase {
    const char* Body;
    const char* Text;
};

// Tells the outcomes apart by output: a caught error would print "caught" and resumed execution
// would print "after", so exactly "finally" proves that neither happened. A failed ASSERT leaves
// this helper but not the caller's loop, so the remaining cases still run.
void ExpectBoundPastExcept(const BoundCase& c)
{
    SCOPED_TRACE(c.Body);
    // The declarations serve all the bodies: Deep recurses without a base case, and one TBig holds
    // 1000000 Integers.
    ScriptOutcome o = RunScript(QStringLiteral(
                                    "type TBig = array[0..999999] of Integer;\n"
                                    "var s: string; i: Integer; a: array of array of Integer; b: array of TBig; t: array of string;\n"
                                    "procedure Deep(n: Integer); begin Deep(n + 1) end;\n"
                                    "begin\n"
                                    "  try\n"
                                    "    try\n"
                                    "      %1\n"
                                    "    except\n"
                                    "      Print('caught');\n"
                                    "    end;\n"
                                    "  finally\n"
                                    "    Print('finally');\n"
                                    "  end;\n"
                                    "  Print('after');\n"
                                    "end.")
                                    .arg(QLatin1String(c.Body)),
                                5000000);
    ASSERT_TRUE(o.Compiled) << Lines(o.Messages).toStdString();
    EXPECT_FALSE(o.Ran);
    EXPECT_TRUE(o.Error.Bound);
    EXPECT_TRUE(o.Error.Text.startsWith(QLatin1String(c.Text))) << o.Error.Text.toStdString();
    EXPECT_EQ(o.Out, QStringLiteral("finally\n"));
}

}  // namespace

TEST(ScriptBounds, BoundsEndTheRunPastExceptButFinallyRuns)
{
    // The two endless loops differ in form, since while and repeat jump back in different ways.
    // The last two cases ask for 70000000 elements at once, and the message names that requested
    // count.
    const BoundCase cases[] = {
        {"while True do ;", "Step budget exhausted"},
        {"repeat until False;", "Step budget exhausted"},
        {"Deep(0);", "Call depth exceeds 1000"},
        {"SetLength(a, 70000000);", "Out of memory: 70000000 elements"},
        {"s := StringOfChar('x', 70000000);", "Out of memory: 70000000 elements"},
    };
    for (const BoundCase& c : cases) ExpectBoundPastExcept(c);
}

// Each allocates up to the bound, so they run apart from the quick ones.
TEST(ScriptBounds, LiveValuesBoundEndsTheRun)
{
    // The doubling string grows to 2^26 = 67108864 characters after 26 turns, so its text leaves
    // open which memory message comes. The others build up many smaller values: 2000 TBig hold 2
    // billion Integers, and 12000 copies of 50000 characters make 600000000, above the 536870912
    // bytes of 512 MiB. Copy starts at 2 so that its result differs from s.
    const BoundCase cases[] = {
        {"s := 'x'; while True do s := s + s;", "Out of memory"},
        {"SetLength(a, 1000000); for i := 0 to High(a) do SetLength(a[i], 100);", "Out of memory: live values exceed 512 MiB"},
        {"SetLength(b, 2000); for i := 0 to High(b) do b[i][0] := i;", "Out of memory: live values exceed 512 MiB"},
        {"s := StringOfChar('x', 50001); SetLength(t, 12000); for i := 0 to High(t) do t[i] := Copy(s, 2, 50000);", "Out of memory: live values exceed 512 MiB"},
    };
    for (const BoundCase& c : cases) ExpectBoundPastExcept(c);
}

TEST(ScriptBounds, OneStringHeldManyTimesCountsOnce)
{
    // A million elements of 1000 characters would be 1000000000 characters if counted one by one,
    // far over 512 MiB. The run passes because the assigned strings share one value.
    ScriptOutcome o = RunScript(QStringLiteral(
        "var s: string; t: array of string; i: Integer;\n"
        "begin s := StringOfChar('x', 1000); SetLength(t, 1000000);\n"
        "  for i := 0 to High(t) do t[i] := s; Print(IntToStr(Length(t[5]))) end."));
    EXPECT_TRUE(o.Ran) << o.Error.Text.toStdString();
    EXPECT_EQ(o.Out, QStringLiteral("1000\n"));
}

TEST(ScriptBounds, StepBudgetCountsBackEdgesAndCalls)
{
    // 100 calls of P and 100 turns of the loop make 200 steps, so 200 is just enough and 199 is
    // one short.
    auto prog = Compile(QStringLiteral(
        "var i: Integer; procedure P; begin end;\n"
        "begin for i := 1 to 100 do P end."));
    ASSERT_TRUE(prog);
    TScriptRun run(prog);
    run.SetStepBudget(200);
    EXPECT_TRUE(run.Execute()) << run.Error().Text.toStdString();
    // The same run executes again: the count starts afresh with Execute, otherwise the 200 steps
    // already spent would distort this check.
    run.SetStepBudget(199);
    EXPECT_FALSE(run.Execute());
    EXPECT_EQ(run.Error().Text, QStringLiteral("Step budget exhausted"));
}

TEST(ScriptBounds, TimeLimitAndStopEndAnEndlessLoop)
{
    auto prog = Compile(QStringLiteral("begin while True do ; end."));
    ASSERT_TRUE(prog);
    {
        TScriptRun run(prog);
        // The largest budget keeps the step bound from ending the loop before the time limit does.
        run.SetStepBudget(std::numeric_limits<qint64>::max());
        run.SetTimeLimit(50);
        EXPECT_FALSE(run.Execute());
        EXPECT_EQ(run.Error().Text, QStringLiteral("Time limit exceeded"));
        EXPECT_TRUE(run.Error().Bound);
    }
    {
        // Declared before the run and atomic: the callback and the thread both hold a reference to
        // it, and one thread writes while the other reads.
        std::atomic<bool> stop{false};
        TScriptRun run(prog);
        run.SetStepBudget(std::numeric_limits<qint64>::max());
        run.SetStop([&stop] { return stop.load(); });
        // The delay lets the loop get going, but the result does not hang on it: stop stays true
        // once set.
        QThread* t = QThread::create([&stop] {
            QThread::msleep(20);
            stop = true;
        });
        t->start();
        // EXPECT rather than ASSERT, because returning here would skip the wait and leave a thread
        // writing to a dead local.
        EXPECT_FALSE(run.Execute());
        // A QThread must have finished before it is deleted.
        t->wait();
        delete t;
        EXPECT_EQ(run.Error().Text, QStringLiteral("Stopped"));
    }
}

TEST(ScriptBounds, ParserNestingAndSourceSize)
{
    // 300 open parentheses must be refused and the 100 below accepted, so the limit lies somewhere
    // between.
    QString deep = QStringLiteral("var i: Integer; begin i := ") + QString(300, u'(') + QStringLiteral("1") +
                   QString(300, u')') + QStringLiteral(" end.");
    ScriptOutcome o = RunScript(deep);
    EXPECT_FALSE(o.Compiled);
    ASSERT_FALSE(o.Messages.isEmpty());
    EXPECT_TRUE(o.Messages.front().endsWith(QLatin1String("Nesting too deep"))) << o.Messages.front().toStdString();

    QString ok = QStringLiteral("var i: Integer; begin i := ") + QString(100, u'(') + QStringLiteral("1") +
                 QString(100, u')') + QStringLiteral(" end.");
    EXPECT_TRUE(RunScript(ok).Ran);

    // The program is 10 characters, so with MaxSource blanks the text is 10 over the limit. The
    // blanks follow the final dot, so nothing but size is at fault.
    QString big = QStringLiteral("begin end.") + QString(TScriptProgram::MaxSource, u' ');
    o = RunScript(big);
    EXPECT_FALSE(o.Compiled);
    EXPECT_TRUE(o.Messages.front().contains(QLatin1String("Source too large")));

    // 5001 operands without a parenthesis: a long flat chain has a bound of its own, with a
    // message different from that for nesting.
    QString chain = QStringLiteral("var i: Integer; begin i := 1");
    for (int k = 0; k < 5000; ++k) chain += QStringLiteral(" + i");
    chain += QStringLiteral(" end.");
    o = RunScript(chain);
    EXPECT_FALSE(o.Compiled);
    EXPECT_TRUE(o.Messages.front().endsWith(QLatin1String("Expression too complex")));
}

TEST(ScriptBounds, ARunFreesWhatItMadeAndTwoThreadsShareOneProgram)
{
    TScriptHost host;
    // The script assigns psExitCode without declaring it, so the host has to supply it before the
    // compile.
    host.AddVariable(QStringLiteral("psExitCode"), QStringLiteral("LongInt"));
    auto prog = Compile(QStringLiteral(
                            "var l: TStringList; i, n: Integer;\n"
                            "function Fib(k: Integer): Integer; begin if k < 2 then Result := k else Result := Fib(k - 1) + Fib(k - 2) end;\n"
                            "begin l := TStringList.Create; for i := 1 to 200 do l.Add(IntToStr(i)); n := 0;\n"
                            "  for i := 0 to l.Count - 1 do n := n + StrToInt(l[i]); psExitCode := n + Fib(15) end."),
                        &host);
    ASSERT_TRUE(prog);
    std::atomic<int> good{0};
    auto work = [&] {
        // Each thread has its own run; just the compiled program is shared. The script sets n and
        // l anew, so repeated Execute calls on one run give the same result.
        TScriptRun run(prog);
        for (int k = 0; k < 20; ++k)
            if (run.Execute() && run.Int(QStringLiteral("psExitCode")) == 20100 + 610) ++good;
    };
    QThread* a = QThread::create(work);
    QThread* b = QThread::create(work);
    a->start();
    b->start();
    a->wait();
    b->wait();
    delete a;
    delete b;
    // 1 + ... + 200 is 20100 and Fib(15) is 610, so a good run leaves 20710. Two threads of 20
    // runs make 40.
    EXPECT_EQ(good.load(), 40);
}
