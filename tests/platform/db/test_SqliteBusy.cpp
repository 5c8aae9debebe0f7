// Waiting for the write lock of a database that other connections use: the
// time-out counts while nothing happens, not while others keep committing.

#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TSqliteOpenOptions Options(int timeoutMs)
{
    TSqliteOpenOptions o;
    o.BusyTimeoutMs = timeoutMs;
    return o;
}

}  // namespace

// Another connection commits short transactions back to back for three time-outs:
// the lock is free only for moments between them; the waiter must still get in.
TEST(SqliteBusy, AWriterThatKeepsCommittingDoesNotStarveAnother)
{
    TTempDir dir;
    const QString file = dir.File(QStringLiteral("b.sqlite"));
    TSqliteDb a, b;
    ASSERT_TRUE(a.Open(file, Options(300)));
    ASSERT_TRUE(a.Exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
    ASSERT_TRUE(b.Open(file, Options(300)));
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread hammer([&] {
        TSqliteStatement insert;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
        while (!stop && std::chrono::steady_clock::now() < end) {
            TSqliteTransaction tx(a);
            if (!tx.Active()) continue;
            a.Exec(QStringLiteral("INSERT INTO t VALUES (1)"));
            if (tx.Commit()) ++commits;
        }
    });
    while (commits.load() < 5) std::this_thread::yield();
    const auto started = std::chrono::steady_clock::now();
    bool gotIn = false;
    {
        TSqliteTransaction tx(b);
        gotIn = tx.Active() && b.Exec(QStringLiteral("INSERT INTO t VALUES (2)")) && tx.Commit();
        if (!gotIn) ADD_FAILURE() << tx.Error().toStdString();
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    stop = true;
    hammer.join();
    EXPECT_TRUE(gotIn) << "waited " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                       << " ms against " << commits.load() << " commits";
}

// A transaction that is held open with nothing written still fails the waiter
// after about the time-out, long before the holder lets go.
TEST(SqliteBusy, ALockHeldWithoutProgressFailsAfterTheTimeout)
{
    TTempDir dir;
    const QString file = dir.File(QStringLiteral("b.sqlite"));
    TSqliteDb a, b;
    ASSERT_TRUE(a.Open(file, Options(300)));
    ASSERT_TRUE(a.Exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
    ASSERT_TRUE(b.Open(file, Options(300)));
    TSqliteTransaction held(a);
    ASSERT_TRUE(held.Active());
    ASSERT_TRUE(a.Exec(QStringLiteral("INSERT INTO t VALUES (1)")));
    const auto started = std::chrono::steady_clock::now();
    {
        TSqliteTransaction tx(b);
        EXPECT_FALSE(tx.Active());
        EXPECT_TRUE(tx.Error().contains(QStringLiteral("locked"))) << tx.Error().toStdString();
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(1300));  // four time-outs at most
    held.Rollback();
}
