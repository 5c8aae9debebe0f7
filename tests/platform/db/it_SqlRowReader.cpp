// The row reader over SQLite files: a query that runs past its time-out
// fails with a text that says so, a cancel from another thread ends it at
// once, and a file that is not there is never made.
#include "SqlRowReader.h"

#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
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

}  // namespace
