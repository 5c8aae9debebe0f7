// The real CorventaXSrv runs the rules of the window's data folder (it holds
// the run lock): the window's rule commands go to it over its IPC socket,
// deleting rules is refused with the reason, and when it stops the window
// scans again.

#include "AppStorage.h"
#include "Config.h"
#include "HostRunLock.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Desktop.h"
#include "DmIPCClient.h"
#include "RuleListModel.h"
#include "ServiceLink.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QLineEdit>
#include <QStatusBar>

#include <csignal>

#include <unistd.h>

namespace {

// The service of the build run as a child on the rig's data folder.
class TService {
public:
    // Only prepares the process; Start() launches it. STATE_DIRECTORY points the service at the
    // rig's data folder. NOTIFY_SOCKET is removed so that a test run under systemd does not let
    // the child report its state to that manager. Merged channels put standard error into Output()
    // as well.
    explicit TService(const QString& dataFolder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STATE_DIRECTORY"), dataFolder);
        env.remove(QStringLiteral("NOTIFY_SOCKET"));
        Process.setProcessEnvironment(env);
        Process.setProcessChannelMode(QProcess::MergedChannels);
    }
    // Ends a service that is still running when a failed ASSERT leaves the test early. The tests
    // declare the service after the rig, so it is destroyed first, while the rig still exists.
    ~TService()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(60000);
        }
    }
    static QString Binary()
    {
        // build/tests/desktop/shell/<test> -> build/service/CorventaXSrv
        return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../../../service/CorventaXSrv"));
    }
    // True means only that the process was launched. The tests then wait for the run lock to learn
    // that the service has taken the data folder.
    bool Start()
    {
        Process.start(Binary(), {});
        return Process.waitForStarted(60000);
    }
    // readAll() empties the process buffer, so the text is collected in FOutput and each call
    // returns everything printed so far.
    QString Output()
    {
        FOutput += QString::fromLocal8Bit(Process.readAll());
        return FOutput;
    }
    // Asks for an orderly end with SIGTERM and waits up to 120 seconds. The result says that the
    // process ended, not how; the exit code has to be checked separately.
    bool Stop()
    {
        ::kill(static_cast<pid_t>(Process.processId()), SIGTERM);
        return WaitFor([&] { return Process.state() == QProcess::NotRunning; }, std::chrono::seconds(120));
    }
    QProcess Process;

private:
    QString FOutput;
};

}  // namespace

// The service starts first and takes the run lock, so the window comes up without scanning. The
// test then tries both delete commands, adds a rule, executes one, and reads the stored data back.
TEST(RuleCommandsService, WhileTheRealServiceRunsTheRulesDeleteIsRefusedAndExecuteRunsInTheService)
{
    if (!QFileInfo(TService::Binary()).isExecutable()) GTEST_SKIP() << "CorventaXSrv is not built";
    TDesktopRig rig;
    const QString from = rig.Temp.File("inbox"), to = rig.Temp.File("outbox");
    QDir().mkpath(from);
    QDir().mkpath(to);
    // The common cycle an hour apart: neither host runs a cycle of its own
    // during the test, so a moved file can only be the window's doing.
    StoreRules(rig.Data(), {{1, "Rule 1", "", from, to}, {2, "Rule 2", "", from, to}, {3, "Rule 3", "", from, to}},
               3600000);
    rig.Temp.Write("inbox/b.txt", "beta");

    TService service(rig.Data());
    ASSERT_TRUE(service.Start());
    THostRunLock probe;
    probe.SetFileName(THostRunLock::FileNameFor(rig.Data(), "CorventaX"));
    // The window may start only once the lock is held by the service; started earlier, it could
    // take the lock and scan the rules itself. The probe only looks at the lock and does not take
    // it.
    ASSERT_TRUE(WaitFor([&] { return probe.HeldByOther(); }, std::chrono::seconds(60))) << service.Output().toStdString();

    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    rig.Main()->show();
    ASSERT_FALSE(rig.Main()->RunLock().Held());
    ASSERT_FALSE(rig.Main()->Scanning()) << "the service scans this data folder";
    rig.Main()->SetRuleActive(false, TRuleList::Global().Find("2"));
    rig.Main()->SetRuleActive(false, TRuleList::Global().Find("3"));
    // Yes is ready for a delete question, so if the refusal did not come, the rules would really
    // go and the checks on rules 2 and 3 would fail.
    rig.Questions.Answers = {{"delete", qbYes}};

    struct Case {
        QAction* action;
        const char* select;  // a rule the command would act on
        const char* what;
    };
    const Case cases[] = {
        {rig.Main()->mniDeleteRule, "2", "Delete Rule"},
        {rig.Main()->mniDeleteRules, "3", "Delete Rule(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.Main()->SelectRule(c.select);
        rig.Questions.Asked.clear();
        c.action->trigger();
        // Exactly one message: the refusal comes alone, with no confirmation asked before it.
        ASSERT_EQ(rig.Questions.Asked.size(), 1);
        EXPECT_EQ(rig.Questions.Asked[0],
                  QString(c.what) + " is refused: CorventaXSrv runs the rules of this data folder.");
        EXPECT_FALSE(TRuleList::Global().Find("1")->SourceThread.Running());
    }
    EXPECT_TRUE(TRuleList::Global().Find("2"));
    EXPECT_TRUE(TRuleList::Global().Find("3"));
    EXPECT_TRUE(QFileInfo::exists(from + "/b.txt")) << "a cycle ran";
    // A rule added here is stored, and the window says the service runs it
    // only from its next start.
    rig.Questions.Asked.clear();
    // The three stored rules have the ids 1 to 3, so the new one is expected as 4.
    rig.Main()->mniAddRule1->trigger();
    ASSERT_TRUE(TRuleList::Global().Find("4"));
    ASSERT_FALSE(rig.Questions.Asked.isEmpty());
    // Only the fixed start and end of the message are compared; the text between them is left
    // open.
    EXPECT_TRUE(rig.Questions.Asked[0].startsWith("CorventaXSrv runs the rules of this data folder: the new rule"))
        << rig.Questions.Asked[0].toStdString();
    EXPECT_TRUE(rig.Questions.Asked[0].endsWith("is stored and runs when CorventaXSrv starts again."))
        << rig.Questions.Asked[0].toStdString();
    // Execute goes to the service, which runs the cycle (the window does not scan).
    rig.Main()->SelectRule("1");
    rig.Questions.Asked.clear();
    rig.Main()->mniExecuteRule->trigger();
    EXPECT_TRUE(rig.Questions.Asked.isEmpty()) << rig.Questions.Asked.join("|").toStdString();
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(to + "/b.txt"); }, std::chrono::seconds(60)))
        << service.Output().toStdString();
    // The file has moved although this window's thread for the rule is not running, so the service
    // did the work.
    EXPECT_FALSE(TRuleList::Global().Find("1")->SourceThread.Running());
    {
        // Reads the stored data through a fresh config instead of the window's lists. Ids 1 to 4
        // show that nothing was deleted and the new rule was saved; rule 2's DisplayName shows
        // that its settings are still there too, not just its id.
        auto config = OpenDesktopConfig(rig.Data());
        TStringList ids;
        config->AppDBStore().ReadStringList("Quillorex\\RuleIDList", ids);
        EXPECT_EQ(ids.ToQStringList(), QStringList({"1", "2", "3", "4"}));
        EXPECT_TRUE(config->AppDBStore().ValueStored("Quillorex\\RuleID2\\DmRuleOptions\\DisplayName"));
    }

    // The window stops first; if the service went first, the window would begin to scan the rules
    // itself.
    ASSERT_TRUE(rig.Stop());
    ASSERT_TRUE(service.Stop()) << service.Output().toStdString();
    EXPECT_EQ(service.Process.exitCode(), 0) << service.Output().toStdString();
}

namespace {

// Whether path holds no file named name after the service has run full
// cycles: a witness rule's files arrive twice, one written after the other.
bool StaysWhile(const QString& path, TTempDir& temp, const QString& witnessFrom, const QString& witnessTo)
{
    // Two files are needed because the first may be picked up by a cycle that was already under
    // way when the watched file was written. The second is written only after the first has
    // arrived, so a later scan must fetch it. Only the last part of witnessFrom is used, as in
    // "in2/w1.txt", so that folder must lie directly in temp.
    for (const char* name : {"w1.txt", "w2.txt"}) {
        temp.Write(QFileInfo(witnessFrom).fileName() + "/" + name, "witness");
        if (!WaitFor([&] { return QFileInfo::exists(witnessTo + "/" + name); }, std::chrono::seconds(60))) return false;
        // The same two names are used on each call, so a copy left behind would make the next wait
        // succeed at once.
        QFile::remove(witnessTo + "/" + name);
    }
    // True means that the file is still in place. False can also come from the loop above, when a
    // witness file does not arrive within 60 seconds.
    return QFileInfo::exists(path);
}

}  // namespace

// Takes rule 1 through disable, rename, enable, hold and release from the window, and checks each
// step by what the service does with files. Rule 2 stays enabled throughout as the witness that
// cycles are still running.
TEST(RuleCommandsService, TheWindowsRuleCommandsGoToTheRunningServiceAndItsListShowsTheServicesCodes)
{
    if (!QFileInfo(TService::Binary()).isExecutable()) GTEST_SKIP() << "CorventaXSrv is not built";
    TDesktopRig rig;
    const QString in1 = rig.Temp.File("in1"), out1 = rig.Temp.File("out1");
    const QString in2 = rig.Temp.File("in2"), out2 = rig.Temp.File("out2");
    for (const QString& d : {in1, out1, in2, out2}) QDir().mkpath(d);
    // The short cycle of 300 milliseconds lets files move soon after they are written, and lets
    // the witness rule prove quickly that a file was left alone.
    StoreRules(rig.Data(), {{1, "Rule 1", "", in1, out1}, {2, "Witness", "", in2, out2}}, 300);

    TService service(rig.Data());
    ASSERT_TRUE(service.Start());
    THostRunLock probe;
    probe.SetFileName(THostRunLock::FileNameFor(rig.Data(), "CorventaX"));
    ASSERT_TRUE(WaitFor([&] { return probe.HeldByOther(); }, std::chrono::seconds(60))) << service.Output().toStdString();
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    rig.Main()->show();
    ASSERT_TRUE(rig.Main()->ServiceRunsRules());
    rig.Main()->SelectRule("1");
    rig.Temp.Write("in1/a.txt", "alpha");
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(out1 + "/a.txt"); })) << service.Output().toStdString();
    // The list shows the service's code (enabled, scanning, move), not this
    // window's "scan disabled".
    ASSERT_TRUE(WaitFor([&] { return rig.Main()->RuleModel->Code("1") == 3; }, std::chrono::seconds(10)))
        << rig.Main()->RuleModel->Code("1");

    // Disabled in the window: the service stops running it, and stores it.
    rig.Questions.Asked.clear();
    // The same menu item works both ways: here it disables the active rule, and triggered again
    // further down it enables it.
    rig.Main()->mniEnableRule->trigger();
    EXPECT_TRUE(rig.Questions.Asked.isEmpty()) << rig.Questions.Asked.join("|").toStdString();
    EXPECT_FALSE(TRuleList::Global().Find("1")->DmRuleOptions->Active());
    // The window's own rule object has changed by now, but the list shows the service's code,
    // which arrives later and so has to be waited for.
    EXPECT_TRUE(WaitFor([&] { return rig.Main()->RuleModel->Code("1") == 4; }, std::chrono::seconds(10)))
        << rig.Main()->RuleModel->Code("1");
    // This file stays in the source folder until the rule is enabled again, and its arrival then
    // proves that the service runs the rule once more.
    rig.Temp.Write("in1/b.txt", "beta");
    EXPECT_TRUE(StaysWhile(in1 + "/b.txt", rig.Temp, in2, out2)) << "the service still runs the disabled rule";
    EXPECT_FALSE(QFileInfo::exists(out1 + "/b.txt"));
    {
        auto config = OpenDesktopConfig(rig.Data());
        // The default is true, so a missing value would fail the check; false must really have
        // been stored.
        EXPECT_FALSE(config->AppDBStore().ReadBoolean("Quillorex\\RuleID1\\DmRuleOptions\\Active", true));
    }

    // A setting changed here says when the service takes it; Yes sends the options.
    rig.Questions.Asked.clear();
    rig.Questions.Answers = {{"Send the rule's options", qbYes}};
    rig.Main()->edtMovingRuleShortname->setText("Renamed here");
    rig.Main()->edtMovingRuleShortnameChange();
    rig.Main()->edtMovingRuleShortnameRightButtonClick();
    // Two messages are expected: the notice that the change is stored, with the offer to send it,
    // and the confirmation after Yes.
    ASSERT_EQ(rig.Questions.Asked.size(), 2) << rig.Questions.Asked.join("|").toStdString();
    EXPECT_TRUE(rig.Questions.Asked[0].contains(
        "the change to rule \"Renamed here\" is stored and takes effect when CorventaXSrv loads the rule again"))
        << rig.Questions.Asked[0].toStdString();
    EXPECT_EQ(rig.Questions.Asked[1], "CorventaXSrv has taken the rule's options and file filter.");
    {
        // A second IPC client asks the service directly, so the values checked are the service's
        // and not the window's. Active must still be false, since sending the options must not
        // enable the rule.
        TDmIPCClient console;
        console.SetIPCDestinationID(0);
        console.SetSocketFolders({rig.Data()});
        console.SetServerName("CorventaXSrv");
        QString info;
        ASSERT_TRUE(console.Connect(3000, info)) << info.toStdString();
        auto options = console.GetRuleOptions(1, info);
        ASSERT_TRUE(options) << info.toStdString();
        EXPECT_EQ(options->DisplayName(), "Renamed here");
        EXPECT_FALSE(options->Active());
    }

    // Enabled again: the service runs it.
    rig.Questions.Asked.clear();
    rig.Main()->mniEnableRule->trigger();
    EXPECT_TRUE(rig.Questions.Asked.isEmpty()) << rig.Questions.Asked.join("|").toStdString();
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(out1 + "/b.txt"); })) << service.Output().toStdString();

    // Hold and release through the service.
    rig.Main()->mniHold->trigger();
    // HoldState is read from the window's rule at once, while the list code 6 has to come from the
    // service.
    EXPECT_TRUE(TRuleList::Global().Find("1")->DmRuleOptions->HoldState());
    EXPECT_TRUE(WaitFor([&] { return rig.Main()->RuleModel->Code("1") == 6; }, std::chrono::seconds(10)));
    rig.Temp.Write("in1/c.txt", "gamma");
    EXPECT_TRUE(StaysWhile(in1 + "/c.txt", rig.Temp, in2, out2)) << "the service ran the rule on hold";
    rig.Main()->mniRelease->trigger();
    EXPECT_FALSE(TRuleList::Global().Find("1")->DmRuleOptions->HoldState());
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(out1 + "/c.txt"); })) << service.Output().toStdString();

    ASSERT_TRUE(rig.Stop());
    ASSERT_TRUE(service.Stop()) << service.Output().toStdString();
}

// Here the service stops before the window, so that the window has to take the run lock and carry
// on with the rules as the service left them.
TEST(RuleCommandsService, WhenTheServiceStopsTheWindowScansAgainWithTheStatesTheServiceLeft)
{
    if (!QFileInfo(TService::Binary()).isExecutable()) GTEST_SKIP() << "CorventaXSrv is not built";
    TDesktopRig rig;
    const QString in1 = rig.Temp.File("in1"), out1 = rig.Temp.File("out1");
    const QString in2 = rig.Temp.File("in2"), out2 = rig.Temp.File("out2");
    for (const QString& d : {in1, out1, in2, out2}) QDir().mkpath(d);
    StoreRules(rig.Data(), {{1, "Rule 1", "", in1, out1}, {2, "Rule 2", "", in2, out2}}, 300);

    TService service(rig.Data());
    ASSERT_TRUE(service.Start());
    THostRunLock probe;
    probe.SetFileName(THostRunLock::FileNameFor(rig.Data(), "CorventaX"));
    ASSERT_TRUE(WaitFor([&] { return probe.HeldByOther(); }, std::chrono::seconds(60))) << service.Output().toStdString();
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    rig.Main()->show();
    rig.Main()->SelectRule("1");
    ASSERT_FALSE(rig.Main()->Scanning());
    // The console (not this window) disables rule 2 in the service.
    {
        // The command goes straight to the service over its own link, so this window's rule
        // objects are not touched by it.
        TServiceLink console;
        console.SetSocket(rig.Data(), "CorventaXSrv");
        QString why;
        ASSERT_TRUE(console.Action({"2"}, raDisable, why)) << why.toStdString();
    }
    // The two views now differ on purpose: the list shows the service's code 4 for rule 2, while
    // the window's own object still says active. The takeover must settle this in favour of the
    // service.
    ASSERT_TRUE(WaitFor([&] { return rig.Main()->RuleModel->Code("2") == 4; }, std::chrono::seconds(10)));
    EXPECT_TRUE(TRuleList::Global().Find("2")->DmRuleOptions->Active()) << "not selected: not read yet";

    ASSERT_TRUE(service.Stop()) << service.Output().toStdString();
    ASSERT_TRUE(WaitFor([&] { return rig.Main()->Scanning(); }, std::chrono::seconds(30)))
        << "scanning stays off after the service stopped";
    EXPECT_TRUE(rig.Main()->RunLock().Held());
    EXPECT_FALSE(rig.Main()->ServiceRunsRules());
    EXPECT_EQ(rig.Main()->statusBar()->currentMessage(),
              "CorventaXSrv has stopped: this program scans the rules again");
    EXPECT_FALSE(TRuleList::Global().Find("2")->DmRuleOptions->Active()) << "the service's state was not taken";
    // Written before the files of rule 1, so it is already waiting while they are moved. b.txt
    // follows only after a.txt has arrived, which needs a later scan; a rule 2 that was still
    // active would have had its chance by then.
    rig.Temp.Write("in2/x.txt", "stays");
    rig.Temp.Write("in1/a.txt", "alpha");
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(out1 + "/a.txt"); })) << "the window does not scan";
    rig.Temp.Write("in1/b.txt", "beta");
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(out1 + "/b.txt"); }));
    EXPECT_TRUE(QFileInfo::exists(in2 + "/x.txt")) << "the rule the service left disabled ran";
    ASSERT_TRUE(rig.Stop());
}
