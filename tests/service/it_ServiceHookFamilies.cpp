// A stored rule with all three hook families (events, commands, scripts)
// run by the service: each hook is read from its row and acts as
// configured, and the rule read back and written again leaves those rows
// exactly as they were.

#include "AppStorage.h"
#include "Backup.h"
#include "Config.h"
#include "DmCommand.h"
#include "DmEvent.h"
#include "DmPSC.h"
#include "EventOptions.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SqliteDb.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <map>
#include <tuple>

namespace {

const QString kRoot = QStringLiteral("Quillorex\\RuleID1\\");

// Rule 1 moves inbox -> out with a backup; rule 2 only runs when started.
void WriteRules(TJvCustomAppStorage& s, const TTempDir& t)
{
    TStringList ids;
    ids.Add(QStringLiteral("1"));
    ids.Add(QStringLiteral("2"));
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));

    TRuleOptions o;
    o.SetDisplayName(QStringLiteral("Three families"));
    o.SetSource("[WIN]" + t.File("inbox") + "/");
    o.Destinations()->Add("ID1[WIN]" + t.File("out") + "/");
    o.SetDestRuleFunction(0);
    o.SetScanTimeFunction(0);
    o.SetActive(true);
    ASSERT_TRUE(s.WritePersistent(kRoot + "DmRuleOptions", &o));
    ASSERT_TRUE(s.WriteString(kRoot + "DmWINGet\\Path", t.File("inbox") + "/"));
    ASSERT_TRUE(s.WriteString(kRoot + "DmWINPutID1\\Path", t.File("out") + "/"));
    ASSERT_TRUE(s.WriteBoolean(kRoot + "HotLogger\\Logging", true));
    ASSERT_TRUE(s.WriteInteger(kRoot + "HotLogger\\Level", 2));
    TDmBackup backup;
    backup.SetActive(true);
    backup.SetPath(t.File("bak") + "/");
    ASSERT_TRUE(s.WritePersistent(kRoot + "DmBackup", &backup));

    // Events: a delivered file starts rule 2; a backup restarts its scan timer.
    TDmEventOptions events;
    events.SetUseOnSuccess(true);
    events.SetUseOnBKPSuccess(true);
    ASSERT_TRUE(s.WritePersistent(kRoot + "DmEvtOptions", &events));
    // Each event is stored with its mail module, as the editor stores it.
    TDmRule scratch(99);
    TDmEvent onSuccess(&scratch);
    ASSERT_NE(onSuccess.DmSMTPevt(), nullptr);
    onSuccess.SetUseRuleTrigger(true);
    onSuccess.SetRuleTriggerId(2);
    onSuccess.setObjectName("DmEvtOnSuccess");  // a module is stored with its name
    ASSERT_TRUE(s.WritePersistent(kRoot + "DmEvtOnSuccess", &onSuccess));
    TDmEvent onBackup(&scratch);
    onBackup.SetUseResetRuleScanTimer(true);
    onBackup.SetResetRuleScanTimerId(2);
    onBackup.setObjectName("DmEvtOnBkpSuccess");
    ASSERT_TRUE(s.WritePersistent(kRoot + "DmEvtOnBkpSuccess", &onBackup));

    // Commands: each delivered name is listed; each cycle's end is marked.
    TDmCMDOptions commands;
    commands.SetUseAfterSuccess(true);
    commands.SetUseAfterScan(true);
    ASSERT_TRUE(s.WritePersistent(kRoot + "DmCMDOptions", &commands));
    TDmCommand listed;
    listed.SetCommandLine("/bin/sh -c 'echo \"$1\" >> \"$2\"' sh %SFN " + t.File("listed"));
    listed.SetUseWaitForTerminate(true);
    listed.setObjectName("DmCMDAfterSuccess");
    ASSERT_TRUE(s.WritePersistent(kRoot + "DmCMDAfterSuccess", &listed));
    TDmCommand end;
    end.SetCommandLine("/usr/bin/touch " + t.File("end"));
    end.SetUseWaitForTerminate(true);
    end.setObjectName("DmCMDAfterScan");
    ASSERT_TRUE(s.WritePersistent(kRoot + "DmCMDAfterScan", &end));

    // Scripts: a file whose name begins with "keep" is not delivered.
    TDmPSCOptions scripts;
    scripts.SetUseOnDestination(true);
    ASSERT_TRUE(s.WritePersistent(kRoot + "DmPSCOptions", &scripts));
    TDmPSC onDestination;
    onDestination.ScriptList()->SetText(
        QStringLiteral("begin\n  if Pos('keep', psFileName) = 1 then psExitCode := 0 else psExitCode := 1;\nend."));
    onDestination.setObjectName("DmPSCOnDestination");
    ASSERT_TRUE(s.WritePersistent(kRoot + "DmPSCOnDestination", &onDestination));

    TRuleOptions two;
    two.SetDisplayName(QStringLiteral("Started by rule 1"));
    two.SetSource("[WIN]" + t.File("inbox2") + "/");
    two.Destinations()->Add("ID1[WIN]" + t.File("out2") + "/");
    two.SetDestRuleFunction(0);
    two.SetScanTimeFunction(1);
    two.SetScanTime(3600000);  // its own timer never fires within the test
    two.SetActive(true);
    ASSERT_TRUE(s.WritePersistent("Quillorex\\RuleID2\\DmRuleOptions", &two));
    ASSERT_TRUE(s.WriteString("Quillorex\\RuleID2\\DmWINGet\\Path", t.File("inbox2") + "/"));
    ASSERT_TRUE(s.WriteString("Quillorex\\RuleID2\\DmWINPutID1\\Path", t.File("out2") + "/"));
}

using TRows = std::map<std::pair<QString, QString>, QString>;

// The rows of the hook families below rule 1 (sections as stored).
TRows HookRows(TDmConfig& config)
{
    TRows rows;
    TSqliteStatement st = config.dbConfig().Prepare(
        QStringLiteral("SELECT Section, Key, Value FROM %1").arg(config.AppDBStore().TableName()));
    while (st.Next()) {
        const QString section = st.Text(0);
        if (!section.startsWith(kRoot)) continue;
        const QString below = section.mid(kRoot.size());
        if (below.startsWith(QLatin1String("DmEvt")) || below.startsWith(QLatin1String("DmCMD")) ||
            below.startsWith(QLatin1String("DmPSC")))
            rows[{section, st.Text(1)}] = st.Text(2);
    }
    return rows;
}

QString RuleLogText(const QString& state, int id)
{
    QDirIterator it(state, {QStringLiteral("*.RuleId%1.log").arg(id)}, QDir::Files, QDirIterator::Subdirectories);
    QString text;
    while (it.hasNext()) text += QString::fromUtf8(ReadAll(it.next()));
    return text;
}

}  // namespace

TEST(ServiceHookFamilies, StoredEventsCommandsAndScriptsActAndRoundTripUnchanged)
{
    if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    const QString state = MakeStateFolder(t);
    for (const char* d : {"inbox", "out", "bak", "inbox2", "out2"}) QDir().mkpath(t.File(d));
    // The engine's modules, as the service has them (the events' mail modules too).
    SrvRegisterEngineModules(t.File("log"), true);
    TRows stored;
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        WriteRules(config->AppDBStore(), t);
        stored = HookRows(*config);
    }
    ASSERT_FALSE(stored.empty());
    // The backup-success event is stored under its own spelling.
    EXPECT_TRUE(stored.count({kRoot + "DmEvtOnBkpSuccess", "ResetRuleScanTimerId"}));
    t.Write("inbox/a.txt", "alpha");
    t.Write("inbox/keep.txt", "kept");
    t.Write("inbox2/b.txt", "beta");

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // Rule 2 runs only because rule 1's success event started it.
    const bool acted = WaitFor([&] {
        return QFileInfo::exists(t.File("out/a.txt")) && QFileInfo::exists(t.File("out2/b.txt"));
    });
    // A whole cycle after the one that delivered has ended.
    const bool cycled = acted && WaitFor([&] { return QFileInfo::exists(t.File("end")); }) &&
                        QFile::remove(t.File("end")) && WaitFor([&] { return QFileInfo::exists(t.File("end")); });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0);
    const QString log = RuleLogText(state, 1);
    ASSERT_TRUE(acted && cycled) << log.toStdString() << srv.Output().toStdString();

    // Events: both rows were read and acted.
    EXPECT_TRUE(log.contains(QStringLiteral(" Trigger RuleId 2"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Reset Rule Scan Timer of RuleId 2"))) << log.toStdString();
    EXPECT_EQ(ReadAll(t.File("bak/a.txt")), QByteArray("alpha"));
    // Commands: the delivered file was listed once, by its name only.
    EXPECT_EQ(ReadAll(t.File("listed")), QByteArray("a.txt\n"));
    // Scripts: the file the script refused stays where it was.
    EXPECT_EQ(QDir(t.File("inbox")).entryList(QDir::Files), QStringList{"keep.txt"});
    EXPECT_EQ(QDir(t.File("out")).entryList(QDir::Files), QStringList{"a.txt"});
    EXPECT_FALSE(log.contains(QStringLiteral("not loaded ("))) << log.toStdString();

    // Read back as the service reads it, written again: the rows stay as stored.
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    {
        TDmRule rule(1);
        ReadDMZuraDo(rule, &config->AppDBStore(), nullptr);
        ASSERT_TRUE(rule.SlotAs<TDmEvent>(QStringLiteral("DmEvtOnBKPSuccess")));
        ASSERT_TRUE(rule.SlotAs<TDmCommand>(QStringLiteral("DmCMDAfterSuccess")));
        ASSERT_TRUE(rule.SlotAs<TDmPSC>(QStringLiteral("DmPSCOnDestination")));
        QString error;
        ASSERT_TRUE(WriteRuleSettings(rule, config->AppDBStore(), error)) << error.toStdString();
    }
    const TRows after = HookRows(*config);
    for (const auto& [key, value] : stored) {
        auto it = after.find(key);
        ASSERT_NE(it, after.end()) << key.first.toStdString() << " " << key.second.toStdString();
        EXPECT_EQ(it->second, value) << key.first.toStdString() << " " << key.second.toStdString();
    }
    for (const auto& [key, value] : after)
        EXPECT_TRUE(stored.count(key)) << "new row " << key.first.toStdString() << " " << key.second.toStdString();
}
