// The real service program as a child on a data folder of its own: readiness
// only after a good start-up, the orderly stop on SIGTERM, one instance per
// data folder, and failed start-ups that end non-zero with the reason.

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "Config.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <sys/stat.h>

namespace {

// Runs the built service program as a child process and judges it from outside: by its notify
// messages, output, exit code and the files it leaves. A test that needs settings stores them
// first, starts the child, waits for a notify message or an output line, sends a signal and waits
// for the exit. Saved counters are read only after that exit, when the stop has written them.
class ServiceRun : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test sees an empty
    // State.
    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable())
            GTEST_SKIP() << "the service program is not built: " << TServiceProcess::Binary().toStdString();
        State = MakeStateFolder(Temp);
    }

    // As a fixture member it outlives the service and socket objects, which are locals of the test
    // bodies.
    TTempDir Temp;
    QString State;
};

// The default of -1 tells "nothing stored" from a saved counter of 0; the tests rely on that
// difference.
int StoredCounter(TDmConfig& config, int ruleId)
{
    return config.RunTimeDBStore().ReadInteger(
        QStringLiteral("Quillorex\\RuleID%1\\Options\\FilesCounter").arg(ruleId), -1);
}

}  // namespace

// Starts with no configuration at all. After the stop the rule list holds the single id "1" with a
// stored counter of 0, so an empty folder ends up with one rule.
TEST_F(ServiceRun, EmptyFolderStartsReadyAndStopsInOrderOnSigterm)
{
    // The socket is set up before the child, which is given its path and may send the first
    // message at once.
    TNotifySocket notify(Temp.File("notify.sock"));
    TServiceProcess srv(State, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // No rule stored: the service says how rules are added.
    EXPECT_TRUE(srv.WaitForOutput("No rules are stored yet")) << srv.Output().toStdString();
    EXPECT_TRUE(srv.Output().contains("Service CorventaX v1.0.0.0 Started"));
    EXPECT_TRUE(QFileInfo::exists(State + "/CorventaX.sqlite"));

    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_FALSE(srv.CrashedOrSignalled());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
    EXPECT_TRUE(notify.Messages().join("\n").contains("STOPPING=1"));
    const QString out = srv.Output();
    // The two words part after "Stopp", so neither search can hit the other's line.
    EXPECT_LT(out.indexOf(" Stopping"), out.indexOf(" Stopped"));
    // The program log of the service carries the "Srv" prefix.
    EXPECT_TRUE(QFileInfo::exists(State + "/Log/SrvCorventaX.log"));

    auto config = OpenConfig(State);
    ASSERT_TRUE(config);
    TStringList ids;
    config->AppDBStore().ReadStringList("Quillorex\\RuleIDList", ids);
    EXPECT_EQ(ids.Count(), 1);
    EXPECT_EQ(ids.Get(0), "1");
    // The stop saved the counter of the one rule.
    EXPECT_EQ(StoredCounter(*config, 1), 0);
}

// SIGINT must take the same orderly way out as SIGTERM: exit code 0 and a "Stopped" line, not
// death by the signal.
TEST_F(ServiceRun, SigintStopsInOrderToo)
{
    TNotifySocket notify(Temp.File("notify.sock"));
    TServiceProcess srv(State, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    srv.Signal(SIGINT);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_FALSE(srv.CrashedOrSignalled());
    EXPECT_EQ(srv.ExitCode(), 0);
    EXPECT_TRUE(srv.Output().contains(" Stopped"));
}

// The signal goes out at "Starting", without waiting for READY=1. The stop must queue behind the
// start-up: "Started" still appears, then "Stopped", and the exit code is 0.
TEST_F(ServiceRun, StopBeforeTheStartUpHasRunFollowsTheStartUp)
{
    TNotifySocket notify(Temp.File("notify.sock"));
    TServiceProcess srv(State, notify.Path());
    ASSERT_TRUE(srv.Start());
    // "Starting" is sent once the stop handler is in place, well before the start-up runs.
    ASSERT_TRUE(notify.WaitFor("STATUS=Starting"));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_FALSE(srv.CrashedOrSignalled());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
    const QString out = srv.Output();
    EXPECT_TRUE(out.contains("Initiation not completed")) << out.toStdString();
    EXPECT_LT(out.indexOf(" Started"), out.indexOf(" Stopped"));
}

// Both processes get the same State but a notify socket each, so a READY=1 of the first cannot be
// taken for one of the second.
TEST_F(ServiceRun, SecondInstanceOnTheSameDataFolderIsRefused)
{
    TNotifySocket notify(Temp.File("notify.sock"));
    TServiceProcess first(State, notify.Path());
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << first.Output().toStdString();

    TNotifySocket notify2(Temp.File("notify2.sock"));
    TServiceProcess second(State, notify2.Path());
    ASSERT_TRUE(second.Start());
    // No signal is sent to the second process; it has to give up by itself.
    ASSERT_TRUE(second.WaitForExit());
    EXPECT_NE(second.ExitCode(), 0);
    EXPECT_TRUE(second.Output().contains("already running")) << second.Output().toStdString();
    EXPECT_FALSE(notify2.Messages().join("\n").contains("READY=1"));

    // The first one is untouched and still stops in order.
    EXPECT_FALSE(first.Exited());
    first.Signal(SIGTERM);
    ASSERT_TRUE(first.WaitForExit());
    EXPECT_EQ(first.ExitCode(), 0);
}

// Each case builds its own data folder in its own temporary folder; the fixture's State is not
// used here.
TEST_F(ServiceRun, FailedStartUpExitsNonZeroWithTheReasonAndNeverSignalsReady)
{
    struct TCase {
        const char* Name;
        // The path need not be a folder: the second case returns that of a plain file.
        std::function<QString(TTempDir&)> Prepare;  // returns the data folder
        const char* Reason;
    };
    const TCase cases[] = {
        {"world-writable folder",
         [](TTempDir& t) {
             // The folder is made first and opened up afterwards, because chmod sets the mode
             // exactly while the mode given at creation is cut by the umask.
             const QString f = MakeStateFolder(t, "open");
             ::chmod(QFile::encodeName(f).constData(), 0777);
             return f;
         },
         "can be written by other users"},
        {"file instead of a folder", [](TTempDir& t) { return t.Write("plain", "x"); }, "is not a folder"},
        {"damaged configuration database",
         [](TTempDir& t) {
             const QString f = MakeStateFolder(t, "broken");
             // The file has the name the service gives its database, but its 4096 equal bytes lack
             // the SQLite header, so it exists and cannot be opened as a database.
             t.Write("broken/CorventaX.sqlite", QByteArray(4096, '\x5a'));
             return f;
         },
         "cannot open the configuration database"},
    };
    for (const TCase& c : cases) {
        // The cases share the checks below, so a failure needs the case name to be told apart.
        SCOPED_TRACE(c.Name);
        TTempDir t;
        const QString folder = c.Prepare(t);
        TNotifySocket notify(t.File("notify.sock"));
        TServiceProcess srv(folder, notify.Path());
        ASSERT_TRUE(srv.Start());
        // The process must end without a signal. A failed ASSERT here also leaves the remaining
        // cases unrun.
        ASSERT_TRUE(srv.WaitForExit());
        EXPECT_FALSE(srv.CrashedOrSignalled());
        EXPECT_NE(srv.ExitCode(), 0);
        EXPECT_TRUE(srv.Output().contains("Start-up failed")) << srv.Output().toStdString();
        EXPECT_TRUE(srv.Output().contains(c.Reason)) << srv.Output().toStdString();
        EXPECT_FALSE(notify.Messages().join("\n").contains("READY=1"));
    }
}

// The stored list "5", "abc", "0", "007", "9" must yield rules 5, 7 and 9: "abc" and "0" give no
// rule, and "007" is read as the number 7.
TEST_F(ServiceRun, LoadsTheStoredRuleListAndSavesEachRuleAtTheStop)
{
    {
        // The inner block lets go of the configuration before the service opens the same data
        // folder.
        auto config = OpenConfig(State);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        TStringList ids;
        for (const char* id : {"5", "abc", "0", "007", "9"}) ids.Add(id);
        ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
        // List order would be gamma, Alpha, beta; sorting makes it Alpha, beta, gamma, so the
        // order of the log lines below proves the switch works.
        ASSERT_TRUE(s.WriteBoolean("Quillorex\\Options\\Sorted", true));
        TDmAdvancedApp advanced;
        advanced.SetMigrationCode(1);
        advanced.SetExtServiceLogging(true);
        ASSERT_TRUE(s.WritePersistent(TDmAdvancedApp::StoragePath, &advanced));
        const std::pair<int, const char*> rules[] = {{5, "gamma"}, {7, "Alpha"}, {9, "beta"}};
        for (const auto& [id, name] : rules) {
            TRuleOptions o;
            o.SetDisplayName(name);
            // The rules are inactive and have no source, yet the stop must save a counter for
            // each.
            o.SetActive(false);
            ASSERT_TRUE(s.WritePersistent(QStringLiteral("Quillorex\\RuleID%1\\DmRuleOptions").arg(id), &o));
        }
        // A value other than 0 shows that the service loads the old counter and does not start
        // afresh.
        ASSERT_TRUE(config->RunTimeDBStore().WriteInteger("Quillorex\\RuleID7\\Options\\FilesCounter", 42));
    }
    TNotifySocket notify(Temp.File("notify.sock"));
    TServiceProcess srv(State, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    ASSERT_TRUE(srv.WaitForOutput(" Started"));
    EXPECT_FALSE(srv.Output().contains("No rules are stored yet"));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();

    // Sorted by display name, each rule stopped and saved, in that order.
    const QString out = srv.Output();
    // The checks form a chain: a is at least 0 and a < b < g, so a missing line (-1) fails. The
    // last link puts the first save after the last "Stop Scan Triggers": scanning ends for all
    // three rules before any counter is saved.
    const int a = out.indexOf("RuleId 7: Alpha Stop Scan Triggers");
    const int b = out.indexOf("RuleId 9: beta Stop Scan Triggers");
    const int g = out.indexOf("RuleId 5: gamma Stop Scan Triggers");
    EXPECT_GE(a, 0) << out.toStdString();
    EXPECT_LT(a, b);
    EXPECT_LT(b, g);
    EXPECT_LT(g, out.indexOf("RuleId 7: Alpha Save Moving Rule File Counter"));
    // The lines are in the program log as well.
    EXPECT_TRUE(
        ReadAll(State + "/Log/SrvCorventaX.log").contains("RuleId 9: beta Save Moving Rule File Counter"));

    auto config = OpenConfig(State);
    ASSERT_TRUE(config);
    EXPECT_EQ(StoredCounter(*config, 7), 42);  // "007" is rule 7, its counter kept
    EXPECT_EQ(StoredCounter(*config, 5), 0);
    EXPECT_EQ(StoredCounter(*config, 9), 0);
    // No counter may appear for the rejected id 0, so the default comes back.
    EXPECT_EQ(StoredCounter(*config, 0), -1);
    EXPECT_FALSE(config->RunTimeDBStore().ValueStored("Quillorex\\RuleID007\\Options\\FilesCounter"));
}

// "systemctl kill -s SIGTSTP" pauses the service (scanning off, the process
// goes on) and SIGCONT continues it; a SIGCONT while not paused changes nothing.
TEST_F(ServiceRun, SigtstpPausesAndSigcontContinues)
{
    const QString from = Temp.File("inbox"), to = Temp.File("archive");
    QDir().mkpath(from);
    QDir().mkpath(to);
    {
        auto config = OpenConfig(State);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        WriteOnlyRule(s, 1, "Pausing", "[WIN]" + from, "[WIN]" + to);
        ASSERT_TRUE(s.WriteString("Quillorex\\RuleID1\\DmWINGet\\Path", from));
        ASSERT_TRUE(s.WriteString("Quillorex\\RuleID1\\DmWINPutID1\\Path", to));
    }
    TNotifySocket notify(Temp.File("notify.sock"));
    TServiceProcess srv(State, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // The first file proves that the rule works, so that b.txt staying behind later can only be
    // put down to the pause.
    Temp.Write("inbox/a.txt", "a");
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(to + "/a.txt"); })) << srv.Output().toStdString();

    srv.Signal(SIGTSTP);
    // b.txt is written only after this line shows; earlier, a cycle still running could take it.
    ASSERT_TRUE(srv.WaitForOutput("Service CorventaX v1.0.0.0 Paused")) << srv.Output().toStdString();
    EXPECT_TRUE(notify.WaitFor("STATUS=Paused"));
    Temp.Write("inbox/b.txt", "b");
    // Several common cycles long: paused, nothing moves.
    EXPECT_FALSE(WaitFor([&] { return QFileInfo::exists(to + "/b.txt"); }, std::chrono::milliseconds(1500)));
    EXPECT_TRUE(QFileInfo::exists(from + "/b.txt"));

    srv.Signal(SIGCONT);
    ASSERT_TRUE(srv.WaitForOutput("Service CorventaX v1.0.0.0 Continued")) << srv.Output().toStdString();
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(to + "/b.txt"); })) << srv.Output().toStdString();
    // The service is no longer paused here, so this signal must not log a second "Continued".
    srv.Signal(SIGCONT);
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
    // Counted after the exit, when no further output can come.
    EXPECT_EQ(srv.Output().count("Continued"), 1) << srv.Output().toStdString();
}
