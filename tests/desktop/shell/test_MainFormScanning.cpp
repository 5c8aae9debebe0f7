// Which host runs the rules: the window runs a folder rule from the common
// cycle while it holds the data folder's run lock; held by another program
// (the service) it shows the rules with scanning off, refuses to switch on
// and says why; it lets go of the lock when scanning is off and idle.

#include "HostRunLock.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>
#include <QTimer>

class MainFormScanning : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(from);
        QDir().mkpath(to);
        StoreRules(rig.Data(), {{1, "Inbox to archive", "", from, to}});
        other.SetFileName(THostRunLock::FileNameFor(rig.Data(), "CorventaX"));
    }
    bool Arrived(const QString& name) { return QFileInfo::exists(to + "/" + name); }

    TDesktopRig rig;
    const QString from = rig.Temp.File("inbox"), to = rig.Temp.File("archive");
    THostRunLock other;  // stands for the service
};

TEST_F(MainFormScanning, RunsAFolderRuleFromTheCommonCycleUnderTheRunLock)
{
    rig.Temp.Write("inbox/a.txt", "alpha");
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    EXPECT_TRUE(rig.Main()->Scanning());
    EXPECT_EQ(rig.Main()->mniCommonScanning->text(), "Disable Scanning");
    EXPECT_EQ(rig.Tray()->Picture(), 3);
    ASSERT_TRUE(WaitFor([&] { return Arrived("a.txt") && !QFileInfo::exists(from + "/a.txt"); }));
    EXPECT_EQ(ReadAll(to + "/a.txt"), "alpha");
    EXPECT_TRUE(other.HeldByOther()) << "the window holds the run lock while scanning";

    // Scanning off: the lock goes once no cycle runs.
    rig.Main()->mniCommonScanningClick();
    EXPECT_FALSE(rig.Main()->Scanning());
    EXPECT_EQ(rig.Main()->mniCommonScanning->text(), "Enable Scanning");
    EXPECT_EQ(rig.Main()->StartStop1->text(), "Enable Scanning");
    EXPECT_EQ(rig.Tray()->Picture(), 1);
    EXPECT_FALSE(rig.Main()->tmrCyclus->isActive());
    EXPECT_TRUE(WaitFor([&] { return !other.HeldByOther(); }));
    ASSERT_TRUE(rig.Stop());
}

TEST_F(MainFormScanning, ServiceHoldingTheRunLockKeepsScanningOffAndRefusesTheSwitch)
{
    ASSERT_TRUE(other.TryHold());
    rig.Temp.Write("inbox/b.txt", "beta");
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    EXPECT_FALSE(rig.Main()->Scanning());
    EXPECT_EQ(rig.Main()->mniCommonScanning->text(), "Enable Scanning");
    EXPECT_EQ(rig.Tray()->Picture(), 1);
    EXPECT_EQ(rig.Main()->statusBar()->currentMessage(), "CorventaXSrv runs the rules of this data folder");
    ASSERT_TRUE(WaitFor([] {
        auto r = TRuleList::Global().Find("1");
        return r && r->RuleStatus.load() == 1;
    }));
    // A start by hand is refused too.
    EXPECT_FALSE(TRuleList::Global().Find("1")->StartSourceThread());

    rig.Main()->mniCommonScanningClick();
    EXPECT_FALSE(rig.Main()->Scanning());
    ASSERT_EQ(rig.Questions.Asked.size(), 1);
    EXPECT_EQ(rig.Questions.Asked[0], "Corventa Service Version 'CorventaXSrv' already running. Scanning stays off.");
    EXPECT_TRUE(QFileInfo::exists(from + "/b.txt"));

    // The service lets go: this program takes the scanning back by itself and says so.
    other.Release();
    EXPECT_TRUE(WaitFor([&] {
        return rig.Main()->statusBar()->currentMessage() ==
               "CorventaXSrv has stopped: this program scans the rules again";
    })) << rig.Main()->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(rig.Main()->Scanning());
    EXPECT_TRUE(WaitFor([&] { return Arrived("b.txt"); }));
    EXPECT_FALSE(other.TryHold());
    ASSERT_TRUE(rig.Stop());
    EXPECT_TRUE(other.TryHold()) << "the stop lets go of the run lock";
}

TEST_F(MainFormScanning, ServiceTakingOverLaterSwitchesScanningOff)
{
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    ASSERT_TRUE(rig.Main()->Scanning());
    // Scanning off lets the lock go; the service takes it; switching on is refused.
    rig.Main()->mniCommonScanningClick();
    ASSERT_TRUE(WaitFor([&] { return other.TryHold(); }));
    rig.Main()->mniCommonScanningClick();
    EXPECT_FALSE(rig.Main()->Scanning());
    EXPECT_TRUE(WaitFor([&] { return !rig.Main()->ServiceText().isEmpty(); }));
    ASSERT_TRUE(rig.Stop());
}
