// Many rules with a tiny scan interval, started, held, released, disabled,
// deleted and re-created from the main thread and from a second thread (as
// the IPC and HTTP servers do); and a cycle blocked in I/O that must stop.

#include "RuleList.h"
#include "UnitTypesRuleOptions.h"
#include "support_RuleTest.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTimer>

#include <future>
#include <random>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A rule of the global list with its own source and destination.
struct TLoadRule {
    explicit TLoadRule(int id, const TTempDir& temp)
        : Source(temp.File(QStringLiteral("src%1").arg(id))),
          Destination(temp.File(QStringLiteral("dst%1").arg(id)))
    {
        for (int i = 0; i < 3; ++i) Source.Files.push_back({QStringLiteral("f%1").arg(i), "data", {}});
        Source.Install(Procedures);
    }
    TDmRule* Make(int id, int sort)
    {
        auto* r = new TDmRule(id);
        r->SetSourceProcedures(&Procedures);
        r->SetDestinationStage(&Destination);
        r->DmRuleOptions->SetSource("[WIN]" + Source.Folder + "/");
        r->DmRuleOptions->SetActive(true);
        r->DmRuleOptions->SetRuleInfoSort(sort);
        r->DmRuleOptions->SetScanTimeFunction(1);
        r->DmRuleOptions->SetScanTime(1);
        r->RuleInitialised = true;
        r->SetScanTimerEnabled(true);
        return r;
    }
    TSourceProcedures Procedures;
    TTestSource Source;
    TTestDestination Destination;
};

}  // namespace

TEST(RuleStress, ManyRulesTinyIntervalStartStopHoldDeleteRestart)
{
    RegisterTestModules();
    TTempDir temp;
    RuleEnv().TempFolder = temp.File("tmp");
    constexpr int kRules = 12;
    std::vector<std::unique_ptr<TLoadRule>> rules;
    for (int id = 1; id <= kRules; ++id) {
        rules.push_back(std::make_unique<TLoadRule>(id, temp));
        ASSERT_TRUE(TRuleList::Global().Add(rules.back()->Make(id, id % 3 == 0 ? 1 : 0)));
    }
    auto totalRuns = [&] {
        int n = 0;
        for (auto& r : rules) n += r->Source.Runs.load();
        return n;
    };

    // The "server" thread: holds, releases, enables, disables and starts
    // rules it finds in a snapshot of the list.
    // Its calls are queued to the main thread; like a real server it waits
    // for its earlier requests before sending many more, so on a slow
    // machine the queue cannot grow without end and starve the timers.
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    // Shared: a call still queued when the test ends must not touch a dead local.
    auto handled = std::make_shared<std::atomic<int>>(0);
    std::thread remote([&] {
        std::mt19937 rng(7);
        while (!stop) {
            if (posted.load() - handled->load() > 32) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            auto snapshot = TRuleList::Global().Snapshot();
            if (snapshot.empty()) continue;
            auto& rule = snapshot[rng() % snapshot.size()].second;
            switch (rng() % 5) {
                case 0:
                    rule->SetHoldState(true);
                    break;
                case 1:
                    rule->SetHoldState(false);
                    break;
                case 2:
                    rule->EnableMovingRule(rng() % 2 == 0);
                    break;
                case 3:
                    rule->StartSourceThread();
                    break;
                case 4:
                    rule->CheckRuleIdRunning("1;2;3;x;12");
                    break;
            }
            (void)rule->SourceInfo.Value();
            (void)rule->MRFilesCounter.load();
            ++posted;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handled] { ++*handled; }, Qt::QueuedConnection);
            std::this_thread::yield();
        }
    });

    // The main thread deletes and re-creates rules while all this runs.
    std::mt19937 rng(11);
    int restarts = 0;
    QTimer churn;
    churn.setInterval(5);
    QObject::connect(&churn, &QTimer::timeout, [&] {
        const int id = 1 + int(rng() % kRules);
        if (TRuleList::Global().Remove(QString::number(id))) {
            ASSERT_TRUE(TRuleList::Global().Add(rules[id - 1]->Make(id, id % 3 == 0 ? 1 : 0)));
            ++restarts;
        }
        if (auto r = TRuleList::Global().Find(QString::number(1 + int(rng() % kRules)))) {
            r->SetHoldState(false);
            r->EnableMovingRule(true);
        }
    });
    churn.start();

    EXPECT_TRUE(WaitFor([&] { return totalRuns() >= 150 && restarts >= 20; }, std::chrono::seconds(60)))
        << "runs " << totalRuns() << ", restarts " << restarts;
    churn.stop();
    stop = true;
    remote.join();
    WaitFor([] { return false; }, std::chrono::milliseconds(50));  // drain queued calls

    // Stop everything; every entry left behind is a consistent to-do entry.
    for (auto& entry : TRuleList::Global().Snapshot()) {
        TDmRule& rule = *entry.second;
        rule.StopThreads();
        EXPECT_FALSE(rule.SourceThread.Running());
        EXPECT_FALSE(rule.DestinationThread.Running());
        EXPECT_EQ(rule.RuleSrcFilesDone.Count(), 0);
        TLockedList list(rule.RuleSrcFiles);
        for (int i = 0; i < list->Count(); ++i) {
            auto* info = dynamic_cast<TRuleFileInfo*>(list->Objects(i));
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->FileStatus, TRuleFileInfo::StatusTodo);
        }
    }
    TRuleList::Global().Clear();
    WaitFor([] { return false; }, std::chrono::milliseconds(50));  // deletions posted to the main thread
    for (auto& r : rules) EXPECT_LE(r->Destination.Delivered().size(), size_t(r->Destination.Calls()));
}

TEST(RuleStress, CycleBlockedInIoStopsWhenTheRuleIsDisabled)
{
    TTestRule t;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::atomic<bool> reading{false};
    std::atomic<ssize_t> readResult{-2};
    t.Procedures.Register("[WIN]", [&](TDmRule& rule) {
        // A blocking read of a peer that never answers; the stop request
        // shuts the socket down, which ends the read.
        const int hook = rule.SourceThread.AddCancelHook([&] { ::shutdown(fds[0], SHUT_RDWR); });
        reading = true;
        char c;
        readResult = ::read(fds[0], &c, 1);
        rule.SourceThread.RemoveCancelHook(hook);
    });
    ASSERT_TRUE(t.Rule->StartSourceThread());
    ASSERT_TRUE(WaitFor([&] { return reading.load(); }));
    auto stopped = std::async(std::launch::async, [&] { t.Rule->EnableMovingRule(false); });
    // EnableMovingRule from another thread is posted to this one.
    EXPECT_TRUE(WaitFor([&] { return !t.Rule->SourceThread.Running(); }));
    stopped.wait();
    EXPECT_EQ(readResult.load(), 0);
    EXPECT_FALSE(t.Rule->DmRuleOptions->Active());
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(RuleStress, DeletingARuleMidCycleJoinsItsThreads)
{
    for (int round = 0; round < 20; ++round) {
        auto t = std::make_unique<TTestRule>();
        for (int i = 0; i < 4; ++i) t->Source->Files.push_back({QStringLiteral("f%1").arg(i), "x", {}});
        t->Source->AfterRegister = [](TDmRule& r, int) {
            r.SourceThread.Sleep(std::chrono::milliseconds(2));
        };
        ASSERT_TRUE(t->Rule->StartSourceThread());
        t.reset();  // the destructor stops and joins both threads before freeing
    }
}
