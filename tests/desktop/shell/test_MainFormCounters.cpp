// The files counters reach the database once a minute while the desktop
// program runs, as in the service (a crash or a kill loses at most the last
// minute's counts), and only those of rules still stored: a rule the other
// program deleted meanwhile keeps no row, and the options of the rules kept
// are not written, so the other program's edits stand.

#include "AppStorage.h"
#include "Config.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "StringList.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QTimer>

TEST(MainFormCounters, MinuteWriterWritesOnlyCountersOfRulesStillStored)
{
    TDesktopRig rig;
    const QString from = rig.Temp.File("inbox"), to = rig.Temp.File("archive");
    QDir().mkpath(from);
    QDir().mkpath(to);
    StoreRules(rig.Data(), {{1, "Kept", "", from, to}, {2, "Deleted elsewhere", "", rig.Temp.File("x"), to}});
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    EXPECT_TRUE(rig.Main()->tmrRunTime->isActive());
    EXPECT_EQ(rig.Main()->tmrRunTime->interval(), 60000);
    rig.Main()->tmrRunTime->stop();
    auto kept = TRuleList::Global().Find("1");
    auto gone = TRuleList::Global().Find("2");
    ASSERT_TRUE(kept && gone);
    QString error;
    ASSERT_TRUE(rig.Main()->SaveRunTimeValues(error)) << error.toStdString();

    auto other = OpenDesktopConfig(rig.Data());
    ASSERT_TRUE(other);
    TJvCustomAppStorage& s = other->AppDBStore();
    TJvCustomAppStorage& runTime = other->RunTimeDBStore();
    ASSERT_TRUE(s.WriteString("Quillorex\\RuleID1\\DmRuleOptions\\DisplayName", "Renamed elsewhere"));
    TStringList ids;
    ids.Add("1");
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.DeleteSubTree("Quillorex\\RuleID2\\"));
    ASSERT_TRUE(runTime.DeleteSubTree("Quillorex\\RuleID2\\"));

    kept->MRFilesCounter.store(7);
    gone->MRFilesCounter.store(5);
    ASSERT_TRUE(rig.Main()->SaveRunTimeValues(error)) << error.toStdString();
    EXPECT_EQ(runTime.ReadInteger("Quillorex\\RuleID1\\Options\\FilesCounter", -1), 7);
    EXPECT_FALSE(runTime.ValueStored("Quillorex\\RuleID2\\Options\\FilesCounter"))
        << "a deleted rule's counter row is not revived";
    EXPECT_FALSE(s.PathExists("Quillorex\\RuleID2\\DmRuleOptions"));
    EXPECT_EQ(s.ReadString("Quillorex\\RuleID1\\DmRuleOptions\\DisplayName"), "Renamed elsewhere");

    // The timer itself, the minute shortened.
    kept->MRFilesCounter.store(8);
    gone->MRFilesCounter.store(6);
    rig.Main()->tmrRunTime->setInterval(20);
    rig.Main()->tmrRunTime->start();
    EXPECT_TRUE(
        WaitFor([&] { return runTime.ReadInteger("Quillorex\\RuleID1\\Options\\FilesCounter", -1) == 8; }));
    EXPECT_FALSE(runTime.ValueStored("Quillorex\\RuleID2\\Options\\FilesCounter"));
    kept.reset();
    gone.reset();
    ASSERT_TRUE(rig.Stop());
    EXPECT_FALSE(rig.Main()->tmrRunTime->isActive()) << "the stop writes the counters itself";
}
