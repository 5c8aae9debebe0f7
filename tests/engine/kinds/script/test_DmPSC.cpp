// The script module on its own: what a run sees, what it hands back, what
// it logs, and that runs share the compiled program but never their state.

#include "DmPSC.h"
#include "EventOptions.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "StringList.h"

#include <gtest/gtest.h>
#include <QDate>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The text is replaced under the module's own lock, because a run on another thread may be using
// the same list.
void SetScript(TDmPSC& module, const QString& text)
{
    module.LockCS();
    module.ScriptList()->SetText(text);
    module.UnlockCS();
}

// Runs the module with fixed file values, which the expected strings in the tests repeat: checksum
// CAFE, size 1234, counter 7, 2 January 2020 at noon. The last two texts arrive in the script as
// psLRT and psLCI. vars may be null when a test needs only the exit code.
int RunScript(TDmPSC& module, TDmPSCVar* vars, const QString& file = QStringLiteral("a.txt"))
{
    return module.Execute(QStringLiteral("Rule [PSCPUT] "), false, file, QStringLiteral("/base/"),
                          QStringLiteral("/base/sub/"), QStringLiteral("CAFE"), 1234,
                          QDateTime(QDate(2020, 1, 2), QTime(12, 0)), 7, vars, QStringLiteral("log line"),
                          QStringLiteral("ctrl"));
}

}  // namespace

TEST(DmPSC, TheRunSeesTheFileAndTheRulesValuesAndKeepsOnlyStringsAndContents)
{
    TDmPSC module;
    // The script joins each value it sees into psVSA, so one comparison covers them all. The last
    // item checks the date base: noon on 2 January 2020 is 43832.5 days after 30 December 1899,
    // and times 10 that is 438325, which shows the half day survived.
    SetScript(module, QStringLiteral(
                          "begin\n"
                          "  psVSA := psFileName + '|' + psFilePath + '|' + psSourcePath + '|' + psFileChecksum + '|' +\n"
                          "    IntToStr(psFileSize) + '|' + UIntToStr(psCounter) + '|' + psDestinationID + '|' +\n"
                          "    psQST + '|' + psFSO + '|' + psVSB + '|' + psFCB + '|' + psLRT + '|' + psLCI + '|' +\n"
                          "    IntToStr(Trunc(psFileDateTime * 10));\n"
                          "  psFCC := 'new contents';\n"
                          "  psQST := 'x'; psFSO := 'x'; psDestinationID := 'x';\n"
                          "  psExitCode := 3;\n"
                          "end."));
    TDmPSCVar vars;
    vars.SetVarDestinationID(QStringLiteral("ID4"));
    vars.SetVarQuerySQLtxt(QStringLiteral("select 1"));
    vars.SetVarSourceFileOrder(QStringLiteral("2"));
    vars.SetVarStringB(QStringLiteral("vsb"));
    vars.FCB()->SetFileContents(QStringLiteral("fcb"));

    EXPECT_EQ(RunScript(module, &vars), 3);
    // psFilePath is the file's folder, psSourcePath the source's base path.
    EXPECT_EQ(vars.VarStringA(),
              QStringLiteral("a.txt|/base/sub/|/base/|CAFE|1234|7|ID4|select 1|2|vsb|fcb|log line|ctrl|438325"));
    EXPECT_EQ(vars.FCC()->FileContents(), QStringLiteral("new contents"));
    // psVSB was read but not assigned, so it keeps the value set before the run.
    EXPECT_EQ(vars.VarStringB(), QStringLiteral("vsb"));
    // The run-time fields a script assigns are not kept.
    EXPECT_EQ(vars.VarDestinationID(), QStringLiteral("ID4"));
    EXPECT_EQ(vars.VarQuerySQLtxt(), QStringLiteral("select 1"));
    EXPECT_EQ(vars.VarSourceFileOrder(), QStringLiteral("2"));
    // A first run logs the compile lines as well as the result; a repeat with the same text logs
    // the result alone.
    EXPECT_EQ(module.CompilerLogLines(),
              (QStringList{"Compiling..", "Compiled succesfully", "Execute succesfully, psExitCode = 3"}));
}

// The exit code starts at 1, so a script that never assigns it counts as a success. Run errors,
// exceptions and syntax errors all come back as 0, the same as a script that sets 0, and only the
// last log line tells them apart.
TEST(DmPSC, ResultsAndLinesOfEachKindOfScript)
{
    struct TCase {
        const char* Name;
        const char* Script;
        int Result;
        const char* LastLine;  // start of the last CompilerLog line
    } const cases[] = {
        {"never sets the exit code", "begin psVSA := 'ran'; end.", 1, "Execute succesfully, psExitCode = 1"},
        {"sets 0", "begin psExitCode := 0; end.", 0, "Execute succesfully, psExitCode = 0"},
        {"sets -1", "begin psExitCode := -1; end.", -1, "Execute succesfully, psExitCode = -1"},
        {"run error", "var i: Integer; begin i := 0; psVSA := 'ran'; psExitCode := 10 div i; end.", 0,
         "Execute error code: "},
        {"raises", "procedure P; begin raise Exception.Create('boom'); end;\nbegin psVSA := 'ran'; P; end.", 0,
         "Execute error code: boom at 1.1"},
        {"syntax error", "begin psExitCode := ; end.", 0, "Compiler Message: "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new module and new variables for each case, so neither a compiled program nor a psVSA
        // value carries over.
        TDmPSC module;
        SetScript(module, QString::fromLatin1(c.Script));
        TDmPSCVar vars;
        EXPECT_EQ(RunScript(module, &vars), c.Result);
        const QStringList log = module.CompilerLogLines();
        // last() needs a non-empty list, so the test stops here if nothing was logged.
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().startsWith(QString::fromLatin1(c.LastLine))) << log.join('\n').toStdString();
        // Only a run that ended well hands its values back.
        const bool ranWell = !log.last().startsWith(QLatin1String("Execute error")) && c.Result != 0;
        // Applies to the three scripts that mention psVSA. The two failing ones assign 'ran'
        // before they fail, and the assignment must still not reach vars.
        if (QByteArray(c.Script).contains("psVSA")) EXPECT_EQ(vars.VarStringA() == QLatin1String("ran"), ranWell);
    }
}

// Follows one module through a good text, a bad one and a good one again, telling from the log
// whether a run compiled.
TEST(DmPSC, CompilesOnceForAnUnchangedTextAndEveryTimeAfterAFailure)
{
    TDmPSC module;
    TDmPSCVar vars;
    SetScript(module, QStringLiteral("begin psExitCode := 2; end."));
    EXPECT_EQ(RunScript(module, &vars), 2);
    EXPECT_TRUE(module.Compiled());
    EXPECT_EQ(RunScript(module, &vars), 2);
    // A single line shows two things: the second run did not compile, and the log holds the latest
    // run only.
    EXPECT_EQ(module.CompilerLogLines(), QStringList{"Execute succesfully, psExitCode = 2"});

    // A syntax error gives 0 and its messages at every run.
    SetScript(module, QStringLiteral("begin psExitCode := 2 end end."));
    // Replacing the text is enough to drop the compiled state; no run is needed in between.
    EXPECT_FALSE(module.Compiled());
    // Two passes, because a failure must not be remembered: the second run has to start with
    // "Compiling.." again and repeat its messages.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(RunScript(module, &vars), 0);
        const QStringList log = module.CompilerLogLines();
        ASSERT_GE(log.size(), 3);
        EXPECT_EQ(log[0], "Compiling..");
        EXPECT_EQ(log[1], "Compile error");
        EXPECT_TRUE(log[2].startsWith("Compiler Message: [Error] (1:")) << log[2].toStdString();
    }

    // A good text after a failure compiles and runs as usual, so the failure leaves nothing behind
    // in the module.
    SetScript(module, QStringLiteral("begin psExitCode := 4; end."));
    EXPECT_EQ(RunScript(module, &vars), 4);
    EXPECT_EQ(module.CompilerLogLines().first(), "Compiling..");
}

TEST(DmPSC, RunsOnSeveralThreadsShareTheProgramButNotTheirState)
{
    // An editor's test run may meet the rule's run of the same module.
    TDmPSC module;
    // n is a script global, so if runs shared their state, another thread's length would show up
    // in the exit code. The module is not compiled beforehand, so the first runs on the threads
    // also meet the compile step.
    SetScript(module, QStringLiteral("var n: Integer;\n"
                                     "begin\n"
                                     "  n := Length(psFileName);\n"
                                     "  psExitCode := n * 10 + StrToInt(Copy(psFileName, 1, 1));\n"
                                     "end."));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t)
        threads.emplace_back([&, t] {
            // Thread 3 uses "3xxx": length 4 and first digit 3 give 4 * 10 + 3 = 43. The four
            // threads expect 21, 32, 43 and 54, so a value taken from another run cannot pass for
            // the right one.
            const QString name = QString::number(t) + QString(t, QLatin1Char('x'));
            for (int i = 0; i < 200; ++i)
                if (RunScript(module, nullptr, name) != (t + 1) * 10 + t) ++wrong;
        });
    // Joined before wrong is read, and before the module and the counter the threads refer to go
    // away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(DmPSC, TheTemplateIsTheFiveLinesAndAnswersOne)
{
    EXPECT_EQ(DmPSCTemplateScript(),
              (QStringList{"Begin", "  psExitCode:= 1;", "  // ... add your code here", "", "End."}));
    TDmPSC module;
    // Joined with line breaks the template must compile as it stands and return its own exit code
    // of 1.
    SetScript(module, DmPSCTemplateScript().join('\n'));
    EXPECT_EQ(RunScript(module, nullptr), 1);
}

namespace {

// Stands for a command or the other rule thread: sets psVSA's variable and
// an FCE contents while the script runs (when the script logs "now").
class TMeanwhile : public IRuleLogger {
public:
    // Keeps a reference, so the variables must outlive the logger.
    explicit TMeanwhile(TDmPSCVar& vars) : Vars(vars) {}
    void RuleLog(int, int, const QString&, const QString& text) override
    {
        // The compile and result lines come through the same logger; without this test they would
        // set the values outside the script's own run.
        if (text != QLatin1String("now")) return;
        Vars.SetVarStringA(QStringLiteral("set meanwhile"));
        Vars.FCE()->SetFileContents(QStringLiteral("loaded meanwhile"));
    }
    TDmPSCVar& Vars;
};

}  // namespace

// A run works on its own copy of the variables and writes back only those it changed. Writing
// everything back would overwrite what another thread or a command stored during the run.
TEST(DmPSC, ARunHandsBackOnlyWhatItChanged)
{
    TDmRule rule(3);
    // Asserted because the next line dereferences the options.
    ASSERT_TRUE(rule.CreateDmPSCOptions(true));
    TDmPSCVar& vars = *rule.DmPSCOptions()->DmPSCVar();
    vars.SetVarStringA(QStringLiteral("before"));
    TMeanwhile meanwhile(vars);
    rule.SetExtraLogger(&meanwhile);
    TDmPSC module;
    // Execute gets no variables below, so the run takes those of the owner rule, the same object
    // the logger changes.
    module.SetOwnerRule(&rule);
    // The log call comes first, so psVSA's variable is already "set meanwhile" when the script
    // copies psVSA. psVSB still receives "before", the value the run started with.
    SetScript(module, QStringLiteral("begin psLogWrite(1, '[T]', 'now'); psVSB := psVSA; end."));
    EXPECT_EQ(module.Execute(QString(), false, QString(), QString(), QString(), QString(), 0, QDateTime(), 0,
                             QString()),
              1);
    // meanwhile is destroyed before rule, so the rule must let go of it first.
    rule.SetExtraLogger(nullptr);
    // psVSA and psFCE were left alone by the script: what was set meanwhile stays.
    EXPECT_EQ(vars.VarStringA(), QStringLiteral("set meanwhile"));
    EXPECT_EQ(vars.FCE()->FileContents(), QStringLiteral("loaded meanwhile"));
    // What the script wrote is kept.
    EXPECT_EQ(vars.VarStringB(), QStringLiteral("before"));
}
