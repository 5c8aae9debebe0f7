/*
 * Exercises the notifier that turns folder changes into rule starts, using real folders and a real
 * watcher thread. InitWatch chooses the folder and StartAll starts the watcher; a change then
 * reaches StartCycle by way of a short timer, and the answer decides whether the change is settled
 * or kept for another try. A separate watchdog handler brings back a watcher whose thread has
 * ended. The fixture supplies the callbacks, so tests can count starts, refuse them and read the
 * log. The closing cases cover the item list, the interval rules and the published defaults.
 */
#include "ChangeNotifyModule.h"
#include "RuleObject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

class ChangeNotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RuleEnv().Scanning.store(true);
        FWatched = FDir.File(QStringLiteral("src"));
        ASSERT_TRUE(QDir().mkpath(FWatched));
        FCn.SetActive(true);
        // Refused attempts are counted too, so FStarts is the number of requests and not of
        // accepted cycles.
        FCn.StartCycle = [this] {
            ++FStarts;
            return FAccept;
        };
        FCn.LogLine = [this](int, const QString& line) { FLog << line; };
        // Both members are read at the time of the call, so a test that sets FIncludeSub after
        // SetUp gets a matching watch.
        FCn.Reinit = [this] { FCn.InitWatch(FWatched, FIncludeSub); };
        // Far below the default of 1000 ms, so that retries come quickly.
        FCn.tmrChangeNotifier->setInterval(10);
    }
    void TearDown() override
    {
        // FStarts and FLog are declared after FCn and are destroyed before it. Stopping here keeps
        // the callbacks from touching them during that time.
        FCn.StopAll();
        RuleEnv().Scanning.store(true);
    }
    void Burst(const QString& folder, int count, int tag)
    {
        // Tag 1 with a count of 25 gives f1_0.txt to f1_24.txt. Use a new tag for each burst,
        // since a repeated one only rewrites the same files. A failed open ends this helper, not
        // the calling test.
        for (int i = 0; i < count; ++i) {
            QFile f(folder + QStringLiteral("/f%1_%2.txt").arg(tag).arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("data");
        }
    }
    bool Watching()
    {
        // StartAll does not promise that the thread is already up, and files written before it
        // watches may go unnoticed, so tests wait here before changing anything.
        return WaitFor([this] { return FCn.ChangeNotifier->ChangeThreadIsRunning(); });
    }

    TTempDir FDir;
    QString FWatched;
    TdmChangeNotify FCn;
    int FStarts = 0;
    bool FAccept = true;
    bool FIncludeSub = false;
    QStringList FLog;
};

TEST_F(ChangeNotifyTest, ABurstOfFilesStartsTheRuleOnce)
{
    ASSERT_TRUE(FCn.InitWatch(FWatched, false));
    FCn.StartAll();
    ASSERT_TRUE(Watching());
    for (int burst = 0; burst < 3; ++burst) {
        // The wait below is content with burst + 1 or more starts, so the exact count is asserted
        // here, at the beginning of the following turn.
        EXPECT_EQ(FStarts, burst);  // the previous burst gave exactly one start
        Burst(FWatched, 25, burst);
        EXPECT_TRUE(WaitFor([&] { return FStarts >= burst + 1; })) << "burst " << burst;
    }
    EXPECT_TRUE(FLog.contains(QStringLiteral(" ChangeNotify, Directory: ") + FWatched));
    EXPECT_FALSE(FCn.Memory);
}

TEST_F(ChangeNotifyTest, ARefusedStartIsRetriedUntilACycleStarts)
{
    ASSERT_TRUE(FCn.InitWatch(FWatched, false));
    FCn.StartAll();
    ASSERT_TRUE(Watching());
    FAccept = false;  // a cycle is running
    Burst(FWatched, 5, 0);
    // Reaching 3 after a single burst shows the timer asking again after a refusal, while Memory
    // records that a change is still waiting.
    ASSERT_TRUE(WaitFor([&] { return FStarts >= 3; }));
    EXPECT_TRUE(FCn.Memory);
    EXPECT_TRUE(FCn.tmrChangeNotifier->isActive());
    EXPECT_TRUE(FLog.contains(QStringLiteral(" ChangeNotify, Directory: Notify Timer")));
    FAccept = true;
    // Waits for the timer to go idle and not for FStarts, because that counter also rises on
    // refused attempts.
    ASSERT_TRUE(WaitFor([&] { return !FCn.tmrChangeNotifier->isActive(); }));
    EXPECT_FALSE(FCn.Memory);
}

TEST_F(ChangeNotifyTest, StopAllForgetsAWaitingChangeAndScanningOffStartsNothing)
{
    FAccept = false;
    // Calling the handler directly takes the place of a watcher report. The refusal leaves the
    // timer active with no watcher started, so StopAll has a waiting change to forget.
    FCn.tmrChangeNotifierTimer();
    EXPECT_TRUE(FCn.tmrChangeNotifier->isActive());
    FCn.StopAll();
    EXPECT_FALSE(FCn.tmrChangeNotifier->isActive());
    EXPECT_FALSE(FCn.Memory);

    RuleEnv().Scanning.store(false);
    const int before = FStarts;
    // With scanning off the handler neither asks StartCycle nor arms the timer for a retry.
    FCn.tmrChangeNotifierTimer();
    EXPECT_EQ(FStarts, before);
    EXPECT_FALSE(FCn.tmrChangeNotifier->isActive());
}

TEST_F(ChangeNotifyTest, OptionOffLogsButStartsNothing)
{
    FCn.SetActive(false);
    FCn.tmrChangeNotifierTimer();  // a forced scan at start-up
    EXPECT_EQ(FStarts, 0);
    EXPECT_TRUE(FLog.contains(QStringLiteral(" ChangeNotify, Directory: Notify Timer")));
}

TEST_F(ChangeNotifyTest, SubTreesAreWatchedAsFoldersAppear)
{
    FIncludeSub = true;
    ASSERT_TRUE(FCn.InitWatch(FWatched, true));
    FCn.StartAll();
    ASSERT_TRUE(Watching());
    const QString sub = FWatched + QStringLiteral("/a/b");
    ASSERT_TRUE(QDir().mkpath(sub));
    ASSERT_TRUE(WaitFor([&] { return FStarts >= 1; }));
    const int after = FStarts;
    // The new folder's watch may be added just after the folder appears:
    // write until a change inside it is seen.
    int tag = 0;
    // The predicate has a side effect: each poll writes one more file, under a new tag so that its
    // name is new as well.
    EXPECT_TRUE(WaitFor([&] {
        Burst(sub, 1, tag++);
        return FStarts > after;
    }));
}

TEST_F(ChangeNotifyTest, OnlyChosenActionsAreReported)
{
    FCn.SetUseFileName(false);
    FCn.SetUSeDirName(false);
    FCn.SetSize(false);
    FCn.SetLastWrite(false);
    FCn.SetSecurity(true);
    // f0_0.txt must exist before the watch starts, so that its permission change is the only thing
    // done to it while watched.
    Burst(FWatched, 1, 0);
    ASSERT_TRUE(FCn.InitWatch(FWatched, false));
    FCn.StartAll();
    ASSERT_TRUE(Watching());
    Burst(FWatched, 3, 1);  // names only: not reported
    QFile::setPermissions(FWatched + QStringLiteral("/f0_0.txt"), QFile::ReadOwner);
    ASSERT_TRUE(WaitFor([&] { return FStarts >= 1; }));
    EXPECT_EQ(FStarts, 1);

    TdmChangeNotify none;
    for (auto set : {&TdmChangeNotify::SetUseFileName, &TdmChangeNotify::SetUSeDirName,
                     &TdmChangeNotify::SetSize, &TdmChangeNotify::SetLastWrite})
        (none.*set)(false);
    // Switching off the four actions that are on by default would leave nothing to watch.
    // File-name changes are then chosen again, in ChosenActions as well as in UseFileName.
    EXPECT_EQ(none.ChosenActions(), ChangeActionBit(caChangeFileName));
    EXPECT_TRUE(none.UseFileName());
}

TEST_F(ChangeNotifyTest, WatchdogRestartsTheWatcherOnceTheFolderIsBack)
{
    ASSERT_TRUE(FCn.InitWatch(FWatched, false));
    FCn.StartAll();
    ASSERT_TRUE(Watching());
    ASSERT_TRUE(QDir(FWatched).removeRecursively());
    // The watchdog acts on a thread that is not running, so the handler may only be called once
    // the removal has really ended it.
    ASSERT_TRUE(WaitFor([&] { return !FCn.ChangeNotifier->ChangeThreadIsRunning(); }));
    // The folder is still missing, so this restart fails and the timer is left active for another
    // try. The test calls the handler a second time itself and does not wait the 60000 ms.
    FCn.tmrCheckChangeNotifierTimer();
    EXPECT_TRUE(FLog.contains(QStringLiteral(" ChangeNotify, Change Thread not Running .. restarting")));
    EXPECT_TRUE(FLog.contains(
        QStringLiteral(" ChangeNotify, Change Thread not Running .. retry restart after 60000ms")));
    EXPECT_TRUE(FCn.tmrCheckChangeNotifier->isActive());
    ASSERT_TRUE(QDir().mkpath(FWatched));
    // Emptied so that the success line below can only come from the second call.
    FLog.clear();
    FCn.tmrCheckChangeNotifierTimer();
    EXPECT_TRUE(
        FLog.contains(QStringLiteral(" ChangeNotify, Change Thread not Running .. restart successful")));
    Burst(FWatched, 2, 0);
    EXPECT_TRUE(WaitFor([&] { return FStarts >= 1; }));
}

TEST_F(ChangeNotifyTest, StoppingWhileChangesPourInNeverWaitsForTheMainThread)
{
    ASSERT_TRUE(FCn.InitWatch(FWatched, false));
    FCn.StartAll();
    ASSERT_TRUE(Watching());
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            // The index modulo 50 reuses the same 50 names, so changes keep coming without the
            // folder growing.
            QFile f(FWatched + QStringLiteral("/w%1").arg(i % 50));
            if (f.open(QIODevice::WriteOnly)) f.write("x");
            ++written;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return written.load() > 200 && FStarts >= 1; }));
    // The main thread does not run its event loop here and waits for the watcher.
    FCn.StopAll();
    // This line is reached only if StopAll returned. A watcher thread that needed this thread's
    // event loop to finish would have left both waiting for each other. The writer is kept going
    // until after this check for that reason.
    EXPECT_FALSE(FCn.ChangeNotifier->Active());
    stop.store(true);
    writer.join();
}

TEST(ChangeNotifier, ItemsAndIntervalRules)
{
    TTempDir dir;
    TJvChangeNotify n;
    TJvChangeItem& item = n.Add();
    EXPECT_THROW(item.SetDirectory(dir.File("missing")), EJVCLChangeNotifyException);
    // The refused folder is not kept, so the item still has the empty path that makes SetActive
    // throw below.
    EXPECT_TRUE(item.Directory().isEmpty());
    try {
        n.SetActive(true);
        FAIL();
    } catch (const EJVCLChangeNotifyException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid or empty path (\"\") at index 0"));
    }
    EXPECT_FALSE(n.Active());
    item.SetDirectory(dir.Path());
    // Zero is replaced by 100 and not refused; only a change while active throws.
    n.SetCheckInterval(0);
    EXPECT_EQ(n.CheckInterval(), 100);
    n.SetActive(true);
    try {
        n.SetCheckInterval(50);
        FAIL();
    } catch (const EJVCLChangeNotifyException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot change Interval when active"));
    }
    n.SetActive(false);
    // One item is already in the list. It has to go first for exactly MaxItems additions to fit
    // and the next one to throw.
    n.ClearItems();
    for (int i = 0; i < TJvChangeNotify::MaxItems; ++i) n.Add();
    EXPECT_THROW(n.Add(), EJVCLChangeNotifyException);
}

}  // namespace

namespace {

TEST(ChangeNotifyOptions, PublishedInStoredOrderWithTheirDefaults)
{
    TdmChangeNotify cn;
    QStringList names;
    for (const TPropInfo& p : Published::Properties(&cn)) names << p.Name;
    // Names and order are compared literally, including the spelling USeDirName, so renaming or
    // moving a published property breaks this check.
    EXPECT_EQ(names, (QStringList{"Active", "ForceScan", "UseFileName", "USeDirName", "Attributes", "Size",
                                  "LastWrite", "Security"}));
    EXPECT_FALSE(cn.Active());
    EXPECT_TRUE(cn.UseFileName() && cn.USeDirName() && cn.Size() && cn.LastWrite());
    EXPECT_FALSE(cn.Attributes() || cn.Security() || cn.ForceScan());
    EXPECT_EQ(cn.tmrChangeNotifier->interval(), 1000);
    EXPECT_EQ(cn.tmrCheckChangeNotifier->interval(), 60000);
    EXPECT_FALSE(cn.tmrChangeNotifier->isActive() || cn.tmrCheckChangeNotifier->isActive());
}

}  // namespace
