// The command options' Init run again (as the editor does after its dialog)
// while the rule's cycle is inside one of the commands: the running command
// keeps its object, the cycle goes on to its delivery, and the replaced
// object is freed only after the run has ended.

#include "CommandLine.h"
#include "Config.h"
#include "EventOptions.h"
#include "RulePersistence.h"
#include "UnitTypesRuleOptions.h"
#include "support_Command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>

namespace {

QString Shell(const QString& script)
{
    return QuoteCommandLineItem(QStringLiteral("/bin/sh")) + QStringLiteral(" -c ") + QuoteCommandLineItem(script);
}

QString Quoted(const QString& path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

struct TRerunRule {
    TRerunRule()
    {
        RegisterDmCommandModules();
        RegisterRulePersistenceModules();
        RuleEnv().TempFolder = Temp.File("tmp");
        Source.Folder = Temp.File("src");
        Config.SetBackupFolder(Temp.File("bak"));
        EXPECT_TRUE(Config.OpenDBConfig(QString(), false, Temp.File("c.sqlite")));
        Rule = std::make_unique<TDmRule>(12);
        Rule->SetExtraLogger(&Log);
        Procedures.Register(QStringLiteral("[WIN]"), [this](TDmRule& rule) { Source(rule); });
        Rule->SetSourceProcedures(&Procedures);
        Rule->SetDestinationStage(&Stage);
        Rule->DmRuleOptions->SetSource("[WIN]" + Source.Folder + "/");
        Rule->DmRuleOptions->SetDisplayName(QStringLiteral("Rerun"));
        Rule->DmRuleOptions->SetActive(true);
        Rule->RuleInitialised = true;
        Rule->CreateDmCMDOptions(true);
    }
    ~TRerunRule()
    {
        QFile gate(Gate());
        gate.open(QIODevice::WriteOnly);  // a failed test never leaves the command waiting
        Rule->StopThreads();
        Rule->SetExtraLogger(nullptr);
    }
    TJvCustomAppStorage& Settings() { return Config.AppDBStore(); }
    QString Gate() const { return Temp.File("gate"); }
    QString Started() const { return Temp.File("started"); }
    QString Mark() const { return Temp.File("mark"); }

    void StoreOptions(bool onScan, bool afterScan)
    {
        TDmCMDOptions options;
        options.SetUseOnScan(onScan);
        options.SetUseAfterScan(afterScan);
        ASSERT_TRUE(Settings().WritePersistent(Rule->RuleIdPath + "DmCMDOptions", &options));
    }
    void StoreCommand(const char* slot, const QString& commandLine)
    {
        TDmCommand command;
        command.SetCommandLine(commandLine);
        command.SetUseWaitForTerminate(true);
        // The scan goes on only when the command ran to its end with 0: a
        // command ended by a stop never lets it.
        command.SetUseExitCode2Continue(true);
        command.SetExitCode2Continue(0);
        ASSERT_TRUE(Settings().WritePersistent(Rule->RuleIdPath + QLatin1String(slot), &command));
    }

    TTempDir Temp;
    TDmConfig Config;
    TLines Log;
    TSourceProcedures Procedures;
    TOneFileSource Source;
    TSpyStage Stage;
    std::unique_ptr<TDmRule> Rule;
};

}  // namespace

TEST(CommandRerun, ARerunDuringARunningCommandNeitherFreesItNorStopsTheCycle)
{
    TRerunRule r;
    // "On Rule Begin" says it runs, then waits for the gate; "On Rule End" marks.
    r.StoreOptions(true, true);
    r.StoreCommand("DmCMDOnScan", Shell(": > " + Quoted(r.Started()) + "; while [ ! -e " + Quoted(r.Gate()) +
                                        " ]; do sleep 0.02; done; exit 0"));
    r.StoreCommand("DmCMDAfterScan", Shell("echo old > " + Quoted(r.Mark())));
    ASSERT_TRUE(r.Rule->InitDmCMDOptions(r.Settings(), r.Rule->RuleIdPath, false));

    ASSERT_TRUE(r.Rule->StartSourceThread());
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(r.Started()); })) << r.Log.Lines().join('\n').toStdString();
    QPointer<QObject> running = r.Rule->Slot(QStringLiteral("DmCMDOnScan"));
    QPointer<QObject> options = r.Rule->Slot(QStringLiteral("DmCMDOptions"));
    ASSERT_TRUE(running);

    // The editor saved new settings: "On Rule Begin" switched off, "On Rule End" changed.
    r.StoreOptions(false, true);
    r.StoreCommand("DmCMDAfterScan", Shell("echo new > " + Quoted(r.Mark())));
    ASSERT_TRUE(r.Rule->InitDmCMDOptions(r.Settings(), r.Rule->RuleIdPath, false));
    EXPECT_EQ(r.Rule->Slot(QStringLiteral("DmCMDOnScan")), nullptr);
    EXPECT_NE(r.Rule->Slot(QStringLiteral("DmCMDOptions")), options.data());
    EXPECT_FALSE(r.Rule->DmCMDOptions()->UseOnScan());
    // The command still runs on its own object, and nothing told the cycle to stop.
    EXPECT_TRUE(running);
    EXPECT_TRUE(options);
    EXPECT_TRUE(r.Rule->SourceThread.Running());
    EXPECT_FALSE(r.Rule->SourceThread.Terminated());

    QFile gate(r.Gate());
    ASSERT_TRUE(gate.open(QIODevice::WriteOnly));
    gate.close();
    ASSERT_TRUE(r.Rule->SourceThread.WaitFor(std::chrono::seconds(60)));
    // The command ended with 0, the scan went on and the file was delivered.
    EXPECT_EQ(r.Stage.Calls().size(), 1u) << r.Log.Lines().join('\n').toStdString();
    // The end of the run found the new "On Rule End".
    EXPECT_EQ(ReadAll(r.Mark()).trimmed(), QByteArray("new"));
    // Once the run has ended the replaced objects go (on the main thread).
    EXPECT_TRUE(WaitFor([&] { return !running && !options; }, std::chrono::seconds(30)));
}

TEST(CommandRerun, ARerunWhileNothingRunsFreesTheReplacedObjectAtOnce)
{
    TRerunRule r;
    r.StoreOptions(true, false);
    r.StoreCommand("DmCMDOnScan", Shell("exit 0"));
    ASSERT_TRUE(r.Rule->InitDmCMDOptions(r.Settings(), r.Rule->RuleIdPath, false));
    QPointer<QObject> first = r.Rule->Slot(QStringLiteral("DmCMDOnScan"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(r.Rule->InitDmCMDOptions(r.Settings(), r.Rule->RuleIdPath, false));
    EXPECT_FALSE(first);
    // A re-run reads the stored command into its fresh object.
    auto* again = r.Rule->SlotAs<TDmCommand>(QStringLiteral("DmCMDOnScan"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->CommandLine(), Shell("exit 0"));
}
