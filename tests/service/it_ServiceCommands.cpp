// The service running a folder rule whose "Before Move/Copy/Delete" command
// chooses the destination by its exit code, end to end.

#include "AppStorage.h"
#include "Config.h"
#include "DmCommand.h"
#include "EventOptions.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace {

// A move rule from inbox to red (ID1) or blue (ID2), as the command's code says.
void WriteMappedRule(TJvCustomAppStorage& s, int id, const QString& from, const QString& red, const QString& blue,
                     const QString& app, const QString& commandLine, const QString& marker)
{
    TRuleOptions o;
    o.SetDisplayName(QStringLiteral("Sort by colour %1").arg(id));
    o.SetSource("[WIN]" + from);
    o.Destinations()->Add("ID1[WIN]" + red);
    o.Destinations()->Add("ID2[WIN]" + blue);
    o.SetDestRuleFunction(0);
    o.SetScanTimeFunction(0);
    o.SetActive(true);
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(id);
    ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
    ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", from));
    ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", red));
    ASSERT_TRUE(s.WriteString(root + "DmWINPutID2\\Path", blue));
    ASSERT_TRUE(s.WriteBoolean(root + "RunTimeLogger\\Save", true));
    TDmCMDOptions options;
    options.SetUseBefore(true);
    // Each cycle's end shows as the marker file.
    options.SetUseAfterScan(true);
    TDmCommand end;
    end.SetCommandLine("/usr/bin/touch " + marker);
    end.SetUseWaitForTerminate(true);
    ASSERT_TRUE(s.WritePersistent(root + "DmCMDAfterScan", &end));
    ASSERT_TRUE(s.WritePersistent(root + "DmCMDOptions", &options));
    TDmCommand command;
    command.SetApplicationName(app);
    command.SetCommandLine(commandLine);
    command.SetUseWaitForTerminate(true);
    command.SetUseExitCode2Destination(true);
    command.ExitCode2DestinationData()->AddStrings(QStringList{"1=1", "2=2"});
    ASSERT_TRUE(s.WritePersistent(root + "DmCMDBefore", &command));
}

// The rule's run-time log, saved when the service stops.
QString RuleLog(const QString& state, int id)
{
    return QString::fromUtf8(ReadAll(QStringLiteral("%1/Log/SrvCorventaX.RuleId%2.rtl").arg(state).arg(id)));
}

}  // namespace

TEST(ServiceCommands, TheBeforeCommandsExitCodeChoosesTheDestination)
{
    if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    const QString state = MakeStateFolder(t);
    for (const char* d : {"in", "red", "blue", "in2", "red2", "blue2"}) QDir().mkpath(t.File(d));
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        TStringList ids;
        ids.Add("1");
        ids.Add("2");
        ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
        ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
        // The shell is named by the administrator; the file name reaches it
        // as its parameter only.
        WriteMappedRule(s, 1, t.File("in"), t.File("red"), t.File("blue"), QString(),
                        "/bin/sh -c 'case \"$1\" in red*) exit 1;; blue*) exit 2;; *) exit 9;; esac' sh %SFN",
                        t.File("end1"));
        // A program that cannot start: its files go nowhere and stay.
        WriteMappedRule(s, 2, t.File("in2"), t.File("red2"), t.File("blue2"), "/nonexistent/sorter", "%SFN",
                        t.File("end2"));
    }
    const QStringList names = {"red one.txt", "blue;$(id).txt", "green.txt"};
    for (const QString& n : names) {
        t.Write("in/" + n, n.toUtf8());
        t.Write("in2/" + n, n.toUtf8());
    }

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool sorted = WaitFor([&] {
        return QFileInfo::exists(t.File("red/red one.txt")) && QFileInfo::exists(t.File("blue/blue;$(id).txt"));
    });
    // A whole cycle after the delivery (which tried every file too) has ended,
    // and one of the rule that cannot run its command.
    const bool cycled = sorted && WaitFor([&] { return QFileInfo::exists(t.File("end1")); }) &&
                        QFile::remove(t.File("end1")) &&
                        WaitFor([&] { return QFileInfo::exists(t.File("end1")) && QFileInfo::exists(t.File("end2")); });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0);
    ASSERT_TRUE(sorted && cycled);

    EXPECT_EQ(ReadAll(t.File("red/red one.txt")), QByteArray("red one.txt"));
    EXPECT_EQ(QDir(t.File("red")).entryList(QDir::Files), QStringList{"red one.txt"});
    EXPECT_EQ(QDir(t.File("blue")).entryList(QDir::Files), QStringList{"blue;$(id).txt"});
    EXPECT_EQ(QDir(t.File("in")).entryList(QDir::Files), QStringList{"green.txt"});
    // The rule that cannot run its command keeps every file and says why.
    EXPECT_EQ(QDir(t.File("in2")).entryList(QDir::Files).size(), 3);
    EXPECT_TRUE(QDir(t.File("red2")).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(t.File("blue2")).entryList(QDir::Files).isEmpty());
    const QString one = RuleLog(state, 1), two = RuleLog(state, 2);
    EXPECT_TRUE(one.contains("No destination took " + t.File("in/green.txt"))) << one.toStdString();
    for (const QString& n : names)
        EXPECT_TRUE(two.contains("No destination took " + t.File("in2/" + n))) << two.toStdString();
    EXPECT_TRUE(two.contains("Execute Command did not run: ")) << two.toStdString();
}
