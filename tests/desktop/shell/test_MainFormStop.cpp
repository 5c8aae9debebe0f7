// The stop: no nested event loop (the call returns at once and the window
// names the rules still busy), a closing switch that refuses every start, a
// second request that is ignored or cancels transfers, and at the end only
// what the stop owns is written: hold states and counters of rules that are
// still stored, so another program's edits and deletions stand.

#include "AppStorage.h"
#include "Config.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "SourceFolder.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

QByteArray Big(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131) & 0xff);
    return data;
}

}  // namespace

TEST(MainFormStop, WaitsFromTheEventLoopNamingTheBusyRuleAndRefusesStarts)
{
    // The slow rule stays busy until the checks below are made, whatever the
    // machine's speed: its scan waits on a latch (deaf to the stop), then runs.
    // Made before the window so that they outlive its rules.
    std::atomic<bool> entered{false}, release{false};
    TSourceProcedures latched;
    latched.Register("[WIN]", [&](TDmRule& r) {
        entered = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        CyclusWINGet(r);
    });
    struct TRelease {
        std::atomic<bool>& Flag;
        ~TRelease() { Flag = true; }
    } releaseOnExit{release};
    TDesktopRig rig;
    const QString from = rig.Temp.File("inbox"), to = rig.Temp.File("archive");
    QDir().mkpath(from);
    QDir().mkpath(to);
    StoreRules(rig.Data(), {{4, "Slow copy", "", from, to, true}, {5, "Idle", "", rig.Temp.File("none"), to}});
    const QByteArray data = Big(8 << 20);
    rig.Temp.Write("inbox/big.bin", data);
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    // Before the first cycle: that starts from the event loop.
    TRuleList::Global().Find("4")->SetSourceProcedures(&latched);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));

    bool stopped = false;
    QObject::connect(rig.Main(), &TfrmMain::Stopped, [&] { stopped = true; });
    rig.Main()->close();
    // Returned without waiting for the rule: the wait is the event loop's.
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(rig.Main()->Stopping());
    EXPECT_EQ(rig.Main()->mniCommonScanning->text(), "Exit Scanning");
    EXPECT_FALSE(rig.Main()->mniCommonScanning->isEnabled());
    EXPECT_FALSE(rig.Main()->tmrCyclus->isActive());
    EXPECT_TRUE(WaitFor([&] { return rig.Main()->statusBar()->currentMessage().contains("Slow copy (4)"); }))
        << rig.Main()->statusBar()->currentMessage().toStdString();
    EXPECT_FALSE(rig.Main()->statusBar()->currentMessage().contains("Idle"));
    // The closing switch: no rule starts again, not even by hand.
    auto idle = TRuleList::Global().Find("5");
    ASSERT_TRUE(idle);
    EXPECT_FALSE(idle->StartSourceThread());
    idle.reset();
    rig.Main()->close();  // a second close is ignored
    EXPECT_FALSE(stopped);
    release = true;
    rig.Main()->SetStopTimeLimit(std::chrono::seconds(30), std::chrono::seconds(10));
    ASSERT_TRUE(WaitFor([&] { return stopped; }, std::chrono::seconds(120)));
    EXPECT_EQ(TRuleList::Global().Count(), 0) << "rules freed at the end of the stop";
    // Nothing lost: the copy is whole or the source is still there.
    const bool delivered = QFileInfo::exists(to + "/big.bin") && ReadAll(to + "/big.bin") == data;
    EXPECT_TRUE(delivered || ReadAll(from + "/big.bin") == data);
}

TEST(MainFormStop, SecondRequestCancelsTheTransfers)
{
    TDesktopRig rig;
    const QString from = rig.Temp.File("inbox"), to = rig.Temp.File("archive");
    QDir().mkpath(from);
    QDir().mkpath(to);
    StoreRules(rig.Data(), {{4, "Slow copy", "", from, to, true}});
    const QByteArray data = Big(32 << 20);  // some ten seconds of copying
    rig.Temp.Write("inbox/huge.bin", data);
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    auto slow = TRuleList::Global().Find("4");
    ASSERT_TRUE(WaitFor([&] { return slow->DestinationThread.Running(); }));
    bool stopped = false;
    QObject::connect(rig.Main(), &TfrmMain::Stopped, [&] { stopped = true; });
    rig.Main()->SetStopTimeLimit(std::chrono::hours(1), std::chrono::seconds(30));
    rig.Main()->StopRequested();
    EXPECT_FALSE(stopped);
    rig.Main()->StopRequested();  // the second signal
    ASSERT_TRUE(WaitFor([&] { return stopped; }, std::chrono::seconds(60)));
    // Cut short, long before the hour's limit: the copy goes, the source stays whole.
    EXPECT_EQ(ReadAll(from + "/huge.bin"), data);
    EXPECT_FALSE(QFileInfo::exists(to + "/huge.bin"));
}

TEST(MainFormStop, WritesOnlyHoldStateAndCountersOfRulesStillStored)
{
    TDesktopRig rig;
    const QString from = rig.Temp.File("inbox"), to = rig.Temp.File("archive");
    QDir().mkpath(from);
    QDir().mkpath(to);
    StoreRules(rig.Data(), {{1, "Kept", "", from, to}, {2, "Deleted elsewhere", "", rig.Temp.File("x"), to}});
    rig.Temp.Write("inbox/a.txt", "alpha");
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    auto kept = TRuleList::Global().Find("1");
    auto gone = TRuleList::Global().Find("2");
    ASSERT_TRUE(WaitFor([&] { return kept->MRFilesCounter.load() == 1 && !kept->SourceThread.Running(); }));
    // A remote request put both rules on hold while they ran.
    for (auto* r : {kept.get(), gone.get()}) {
        r->DmRuleOptions->SetHoldState(true);
        r->RuleSaveHoldState.store(true);
    }
    // Meanwhile the other program renamed rule 1 and deleted rule 2.
    {
        auto config = OpenDesktopConfig(rig.Data());
        TJvCustomAppStorage& s = config->AppDBStore();
        ASSERT_TRUE(s.WriteString("Quillorex\\RuleID1\\DmRuleOptions\\DisplayName", "Renamed elsewhere"));
        TStringList ids;
        ids.Add("1");
        ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
        ASSERT_TRUE(s.DeleteSubTree("Quillorex\\RuleID2\\"));
        ASSERT_TRUE(config->RunTimeDBStore().DeleteSubTree("Quillorex\\RuleID2\\"));
    }
    ASSERT_TRUE(rig.Stop());
    auto config = OpenDesktopConfig(rig.Data());
    TJvCustomAppStorage& s = config->AppDBStore();
    EXPECT_EQ(s.ReadString("Quillorex\\RuleID1\\DmRuleOptions\\DisplayName"), "Renamed elsewhere");
    EXPECT_TRUE(s.ReadBoolean("Quillorex\\RuleID1\\DmRuleOptions\\HoldState", false));
    EXPECT_EQ(config->RunTimeDBStore().ReadInteger("Quillorex\\RuleID1\\Options\\FilesCounter", -1), 1);
    EXPECT_FALSE(s.PathExists("Quillorex\\RuleID2\\DmRuleOptions")) << "a deleted rule's rows are not revived";
    EXPECT_FALSE(config->RunTimeDBStore().ValueStored("Quillorex\\RuleID2\\Options\\FilesCounter"));
}
