// The service starts cycles only while it holds the run lock of its data
// folder: held by another program (the desktop program) the service waits,
// says so once, and runs the rules as soon as the lock is let go.

#include "AppStorage.h"
#include "Config.h"
#include "HostRunLock.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

#include <csignal>

namespace {

void WriteMoveRule(const QString& state, const QString& from, const QString& to)
{
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    TJvCustomAppStorage& s = config->AppDBStore();
    TStringList ids;
    ids.Add("1");
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
    TRuleOptions o;
    o.SetDisplayName("Inbox to archive");
    o.SetSource("[WIN]" + from);
    o.Destinations()->Add("ID1[WIN]" + to);
    o.SetActive(true);
    ASSERT_TRUE(s.WritePersistent("Quillorex\\RuleID1\\DmRuleOptions", &o));
    ASSERT_TRUE(s.WriteString("Quillorex\\RuleID1\\DmWINGet\\Path", from));
    ASSERT_TRUE(s.WriteString("Quillorex\\RuleID1\\DmWINPutID1\\Path", to));
}

}  // namespace

TEST(ServiceRunLock, WaitsWhileAnotherProgramHoldsItThenRuns)
{
    if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    const QString state = MakeStateFolder(t);
    const QString from = t.File("inbox"), to = t.File("archive");
    QDir().mkpath(from);
    QDir().mkpath(to);
    WriteMoveRule(state, from, to);
    t.Write("inbox/a.txt", "alpha");

    THostRunLock desktop;
    desktop.SetFileName(THostRunLock::FileNameFor(state, "CorventaX"));
    ASSERT_TRUE(desktop.TryHold());

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    ASSERT_TRUE(srv.WaitForOutput("runs the rules of this data folder")) << srv.Output().toStdString();
    // Several common cycles (200 ms) pass without a start.
    EXPECT_FALSE(WaitFor([&] { return QFileInfo::exists(to + "/a.txt"); }, std::chrono::milliseconds(1500)));
    EXPECT_TRUE(QFileInfo::exists(from + "/a.txt"));
    EXPECT_EQ(srv.Output().count("runs the rules of this data folder"), 1) << "said once, not every retry";

    desktop.Release();
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(to + "/a.txt"); })) << srv.Output().toStdString();
    EXPECT_TRUE(srv.WaitForOutput("taken: rules run"));
    // Now the service holds it until it stops.
    EXPECT_FALSE(desktop.TryHold());
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
    EXPECT_TRUE(desktop.TryHold());
}
