// The row reader over SQLite files: a query that runs past its time-out
// fails with a text that says so, a cancel from another thread ends it at
// once, and a file that is not there is never made.
#include "SqlRowReader.h"

#include "Odbc.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

const QString kEndless =
    QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");

QString MakeDb(const TTempDir& dir)
{
    const QString file = dir.File(QStringLiteral("r.sqlite"));
    TSqliteDb db;
    db.Open(file);
    db.Exec(QStringLiteral("CREATE TABLE t (n INT)"));
    return file;
}

TEST(SqlRowReader, QueryPastItsTimeOutFails)
{
    TTempDir dir;
    QString error;
    auto reader = OpenSqliteRowReader(MakeDb(dir), 1000, 1, error);
    ASSERT_TRUE(reader) << error.toStdString();
    ASSERT_TRUE(reader->Execute(kEndless, {}, error)) << error.toStdString();
    EXPECT_EQ(reader->Next(error), -1);
    EXPECT_TRUE(error.contains(QLatin1String("longer than 1 seconds"))) << error.toStdString();
}

TEST(SqlRowReader, CancelFromAnotherThreadEndsTheQuery)
{
    TTempDir dir;
    QString error;
    auto reader = OpenSqliteRowReader(MakeDb(dir), 1000, 0, error);
    ASSERT_TRUE(reader) << error.toStdString();
    ASSERT_TRUE(reader->Execute(kEndless, {}, error));
    std::atomic<bool> started{false};
    std::thread stopper([&] {
        while (!started.load()) std::this_thread::yield();
        reader->Cancel();
    });
    started.store(true);
    EXPECT_EQ(reader->Next(error), -1);
    stopper.join();
    EXPECT_TRUE(error.contains(QLatin1String("cancelled"))) << error.toStdString();
}

TEST(SqlRowReader, MissingFileIsNotMade)
{
    TTempDir dir;
    QString error;
    EXPECT_FALSE(OpenSqliteRowReader(dir.File(QStringLiteral("none.sqlite")), 1000, 0, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.File(QStringLiteral("none.sqlite"))));
}

// Through ODBC the query time-out reaches the driver: the SQLite driver
// waits for another connection's lock only that long (its own wait would
// be 100 s), and the failure says it ran out of time.
TEST(SqlRowReader, OdbcQueryTimeOutEndsTheWaitForALock)
{
    const QString driver = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so");
    if (!QFile::exists(driver)) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    TTempDir dir;
    const QString file = MakeDb(dir);
    TSqliteDb holder;
    TSqliteOpenOptions o;
    o.Wal = false;
    ASSERT_TRUE(holder.Open(file, o));
    ASSERT_TRUE(holder.Exec(QStringLiteral("BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);")));
    QString error;
    auto reader = OpenOdbcRowReader(
        OdbcConnectionPair(QStringLiteral("Driver"), driver) + OdbcConnectionPair(QStringLiteral("Database"), file), 5,
        1, error);
    ASSERT_TRUE(reader) << error.toStdString();
    const auto start = std::chrono::steady_clock::now();
    const bool ran = reader->Execute(QStringLiteral("SELECT n FROM t"), {}, error) && reader->Next(error) >= 0;
    EXPECT_FALSE(ran);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "the driver's own wait ran";
    EXPECT_TRUE(error.contains(QLatin1String("longer than 1 seconds"))) << error.toStdString();
    holder.Exec(QStringLiteral("ROLLBACK"));
}

}  // namespace
