/*
 * Checks a string list guarded by one lock that its holder may take again. Single calls lock for
 * themselves, while LockList or a TLockedList keeps the lock over several steps on the inner list.
 * The tests also follow who frees the attached objects, ending with several threads at work on one
 * list.
 */
#include "ThreadStringList.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {
// Counts its own destruction, so a leak shows as too low a number and a double free as too high.
struct Probe : TObject {
    std::atomic<int>* freed;
    explicit Probe(std::atomic<int>* f) : freed(f) {}
    ~Probe() override { ++*freed; }
};
}  // namespace

TEST(ThreadStringList, InsertIncTimeStampsAtTheFront)
{
    TThreadStringList l;
    l.Add("a");
    l.Add("b");
    const QString line = l.InsertIncTime(0, "msg");
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.Strings(0), line);
    EXPECT_TRUE(line.endsWith(" msg"));
    EXPECT_GT(line.size(), 6);
    EXPECT_EQ(l.Add("a"), 3);  // not sorted: a second equal line
}

TEST(ThreadStringList, LockIsReentrantForItsHolder)
{
    TThreadStringList l;
    TStringList* inner = l.LockList();
    l.Add("x");  // would deadlock with a plain mutex
    EXPECT_EQ(l.Count(), 1);
    EXPECT_EQ(inner->Count(), 1);
    l.UnlockList();
}

TEST(ThreadStringList, FailedOperationLeavesTheLockFree)
{
    TThreadStringList l;
    l.Add("x");
    EXPECT_THROW(l.Delete(1), EStringListError);
    // The add must come from another thread: this one could re-enter a lock left held by the
    // failed Delete and would not notice it. A leaked lock would make join hang.
    std::thread other([&] { l.Add("y"); });
    other.join();
    EXPECT_EQ(l.Count(), 2);
}

TEST(ThreadStringList, DestroyFreesOwnedObjects)
{
    std::atomic<int> freed{0};
    {
        TThreadStringList l;
        {
            // The inner scope gives the lock back as soon as ownership is switched on.
            TLockedList inner(l);
            inner->SetOwnsObjects(true);
        }
        for (int i = 0; i < 5; ++i) l.AddObject(QString::number(i), new Probe(&freed));
        l.Delete(0);
        EXPECT_EQ(freed.load(), 1);
    }
    // One object went with Delete(0), the other four with the list.
    EXPECT_EQ(freed.load(), 5);
}

// Producers add, a trimmer keeps the list short under LockList (as the
// run-time log does), readers walk it; nothing is lost or freed twice.
TEST(ThreadStringList, StressWithSeveralThreads)
{
    std::atomic<int> freed{0};
    std::atomic<int> removed{0};
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 3000;
    {
        TThreadStringList l;
        {
            TLockedList inner(l);
            inner->SetOwnsObjects(true);
        }
        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        for (int p = 0; p < kProducers; ++p)
            threads.emplace_back([&, p] {
                for (int i = 0; i < kPerProducer; ++i) {
                    if (i % 2)
                        l.InsertIncTime(0, QString("p%1-%2").arg(p).arg(i));
                    else
                        l.AddObject(QString("p%1-%2").arg(p).arg(i), new Probe(&freed));
                }
            });
        std::thread trimmer([&] {
            while (!done) {
                TLockedList inner(l);
                // Count and Delete run under one lock; otherwise another thread could change the
                // list in between and make the index wrong.
                while (inner->Count() > 100) {
                    inner->Delete(inner->Count() - 1);
                    ++removed;
                }
            }
        });
        std::thread reader([&] {
            while (!done) {
                const QString text = l.CommaText();
                l.IndexOf("p0-1");
                (void)l.Snapshot();
                (void)text;
            }
        });
        // The producers end first, then the flag stops the trimmer and reader. With nobody left to
        // change the list, the sum below is exact: 4 * 3000 = 12000 lines, present or removed.
        for (int p = 0; p < kProducers; ++p) threads[p].join();
        done = true;
        trimmer.join();
        reader.join();
        EXPECT_EQ(l.Count() + removed.load(), kProducers * kPerProducer);
    }
    // Only even values of i attach a Probe, 1500 per producer. After the list is gone, 6000 must
    // have been freed, by the trimmer or by the list.
    EXPECT_EQ(freed.load(), kProducers * kPerProducer / 2);
}
