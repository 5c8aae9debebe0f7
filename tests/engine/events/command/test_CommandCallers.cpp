// What the rule's cycle does with a command that did not run, and with the
// codes of one that did.

#include "CommandLine.h"
#include "EventOptions.h"
#include "UnitTypesRuleOptions.h"
#include "support_Command.h"

#include <gtest/gtest.h>

namespace {

// A rule wired up so that a whole cycle can run. A test switches a moment on in DmCMDOptions,
// fills the matching slot through Add and calls RunCycle; Scans then tells whether the source was
// read, and Stage what was delivered. Rule is given the addresses of Log, Procedures and Stage, so
// it is declared after them and destroyed before them.
struct TCycle {
    TCycle()
    {
        RegisterDmCommandModules();
        Source.Folder = Temp.File("src");
        RuleEnv().TempFolder = Temp.File("tmp");
        Rule = std::make_unique<TDmRule>(9);
        Rule->SetExtraLogger(&Log);
        // The key is the prefix of the source set below, which leads the rule to this procedure.
        Procedures.Register(QStringLiteral("[WIN]"), [this](TDmRule& rule) {
            ++Scans;
            Source(rule);
        });
        Rule->SetSourceProcedures(&Procedures);
        Rule->SetDestinationStage(&Stage);
        Rule->DmRuleOptions->SetSource("[WIN]" + Source.Folder + "/");
        Rule->DmRuleOptions->SetDisplayName(QStringLiteral("Callers"));
        Rule->DmRuleOptions->SetActive(true);
        Rule->RuleInitialised = true;
        Rule->CreateDmCMDOptions(true);
    }
    ~TCycle()
    {
        Rule->StopThreads();
        Rule->SetExtraLogger(nullptr);
    }
    TDmCommand* Add(const char* slot)
    {
        // Null means that the slot was not created or holds something other than a TDmCommand, so
        // callers check it before use.
        if (!Rule->CreateDmCommand(true, QString::fromLatin1(slot))) return nullptr;
        return qobject_cast<TDmCommand*>(Rule->Slot(QString::fromLatin1(slot)));
    }
    bool RunCycle()
    {
        // False covers both a thread that did not start and a cycle longer than 60 seconds. The
        // tests read Scans and Stage right afterwards, so they rely on the delivery being over by
        // then.
        return Rule->StartSourceThread() && Rule->SourceThread.WaitFor(std::chrono::seconds(60));
    }

    TTempDir Temp;
    TLines Log;
    TSourceProcedures Procedures;
    TOneFileSource Source;
    TSpyStage Stage;
    std::unique_ptr<TDmRule> Rule;
    std::atomic<int> Scans{0};
};

const QString kMissing = QStringLiteral("/nonexistent/program");

QString Exit(int code)
{
    // Only the program path is quoted, so exit:N stays an argument of its own, which the helper
    // turns into its exit code.
    return QuoteCommandLineItem(Helper()) + QStringLiteral(" exit:") + QString::number(code);
}

}  // namespace

// A command that did not run never passes a guard, whatever code it expects.
TEST(CommandCallers, ACommandThatDidNotRunPassesNoGuard)
{
    struct TCase {
        const char* What;
        bool OnScan;
        QString Line;
        quint32 Expected;
        int Scans, Deliveries;
    };
    // A guard at rule begin stops the cycle before the scan, giving 0 scans and 0 deliveries. The
    // later guard stops it after the scan, giving 1 and 0. With Exit(3) and 3 expected, both
    // counts are 1.
    const TCase cases[] = {
        {"rule begin, expects 0", true, kMissing, 0, 0, 0},
        {"rule begin, expects the did-not-run value", true, kMissing, IRuleCommand::DidNotRun, 0, 0},
        {"rule begin, right code", true, Exit(3), 3, 1, 1},
        {"rule begin, wrong code", true, Exit(3), 4, 0, 0},
        {"before, expects 0", false, kMissing, 0, 1, 0},
        {"before, expects the did-not-run value", false, kMissing, IRuleCommand::DidNotRun, 1, 0},
        {"before, right code", false, Exit(0), 0, 1, 1},
    };
    for (const TCase& c : cases) {
        TCycle t;
        if (c.OnScan)
            t.Rule->DmCMDOptions()->SetUseOnScan(true);
        else
            t.Rule->DmCMDOptions()->SetUseBefore(true);
        TDmCommand* cmd = t.Add(c.OnScan ? "DmCMDOnScan" : "DmCMDBefore");
        ASSERT_NE(cmd, nullptr);
        cmd->SetCommandLine(c.Line);
        cmd->SetUseExitCode2Continue(true);
        cmd->SetExitCode2Continue(c.Expected);
        ASSERT_TRUE(t.RunCycle()) << c.What;
        EXPECT_EQ(t.Scans.load(), c.Scans) << c.What;
        EXPECT_EQ(int(t.Stage.Calls().size()), c.Deliveries) << c.What;
        EXPECT_EQ(t.Log.Has("wrong ExitCode", 1), c.Deliveries == 0) << c.What;
    }
}

// The code chooses the destinations; a command that did not run matches no
// line, so the file goes nowhere (the stage fails such a delivery).
TEST(CommandCallers, ExitCodeChoosesDestinations)
{
    struct TCase {
        const char* What;
        QString Line;
        QStringList Mapping;
        bool Restricted;
        QStringList Ids;
    };
    const TCase cases[] = {
        {"code 3", Exit(3), {"3=2", "4=1", "3=5"}, true, {"ID2", "ID5"}},
        {"code 4", Exit(4), {"3=2", "4=1"}, true, {"ID1"}},
        {"no line for the code", Exit(7), {"3=2", "4=1"}, true, {}},
        {"did not run", kMissing, {"4294967295=1", "-1=2", "0=3"}, true, {}},
        {"every destination", Exit(3), {"3=0"}, false, {}},
    };
    for (const TCase& c : cases) {
        TCycle t;
        t.Rule->DmCMDOptions()->SetUseBefore(true);
        TDmCommand* cmd = t.Add("DmCMDBefore");
        ASSERT_NE(cmd, nullptr);
        cmd->SetCommandLine(c.Line);
        cmd->SetUseExitCode2Destination(true);
        cmd->ExitCode2DestinationData()->AddStrings(c.Mapping);
        ASSERT_TRUE(t.RunCycle()) << c.What;
        const auto calls = t.Stage.Calls();
        ASSERT_EQ(calls.size(), 1u) << c.What;
        // An empty Ids list occurs both for no destination and for every destination; Restricted
        // tells the two apart.
        EXPECT_EQ(calls[0].Restricted, c.Restricted) << c.What;
        EXPECT_EQ(calls[0].Ids, c.Ids) << c.What;
    }
}
