// A stored MaxRec below 1 is no bound: the file memory and the destination
// memory keep every row at open and at the periodic trim, and say once, at
// level 1, that the default is used.

#include "DestMem.h"
#include "FileMem.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDateTime>

namespace {

const QDateTime kDate = QDateTime(QDate(2024, 5, 1), QTime(10, 0));

// Counts through a connection of its own, so it sees what is in the file and not what the memory
// believes. The table name is joined into the text because SQL cannot bind a name as a parameter.
int Rows(const QString& file, const QString& table)
{
    TSqliteDb db;
    if (!db.Open(file)) return -1;
    TSqliteStatement q = db.Prepare(QStringLiteral("SELECT count(*) FROM ") + table);
    return q.Next() ? int(q.Int64(0)) : -1;
}

struct TLogged {
    QStringList Lines;
    TMemoryLog Sink()
    {
        // The sink writes into this object, so a TLogged has to outlive the memory that logs to
        // it; the tests declare it first for that reason.
        return [this](int level, const QString& tag, const QString& text) {
            Lines << QString::number(level) + tag + text;
        };
    }
};

}  // namespace

TEST(MemoryMaxRec, ABoundBelowOneKeepsTheFileMemory)
{
    for (int stored : {0, -1, -100000}) {
        SCOPED_TRACE(stored);
        TTempDir dir;
        const QString file = TDmFileMem::MemoryFileName(dir.Path(), QStringLiteral("CorventaX"), 3);
        {
            // Written under the default bound by an object that ends with this block, so the 150
            // rows are in the file before the invalid bound comes into play.
            TDmFileMem mem;
            mem.SetActive(true);
            mem.InitdmFileMem(file, {});
            for (int i = 0; i < 150; ++i) ASSERT_TRUE(mem.InsertDB(QStringLiteral("/in/f%1").arg(i), 1, kDate));
        }
        ASSERT_EQ(Rows(file, QStringLiteral("tblFileMemory")), 150);

        TLogged log;
        TDmFileMem mem;  // the next start, with the damaged setting
        mem.SetActive(true);
        // Has to come before init, because opening the database already trims.
        mem.SetMaxRec(stored);
        mem.InitdmFileMem(file, log.Sink());
        EXPECT_EQ(Rows(file, QStringLiteral("tblFileMemory")), 150);
        // The first 1 is the log level, so a stored -1 gives "1[FILEMEM]MaxRec -1 is not valid,
        // ...". Being the first line, it comes before any other message of init.
        EXPECT_EQ(log.Lines.first(), QStringLiteral("1[FILEMEM]MaxRec %1 is not valid, the default 100000 is used")
                                         .arg(stored));
        // 100 is the trim step that goes with the default bound of 100000; it does not follow from
        // the stored value.
        EXPECT_EQ(mem.MaxInsertCnt(), 100);
        QString info;
        EXPECT_TRUE(mem.CheckQrySelect(QStringLiteral("/in/f0"), 1, kDate, info));

        // Adds 110 rows, more than the step of 100, so the check below really trims. 260 rows are
        // far below 100000, so the counter returns to 0 and no row goes.
        for (int i = 150; i < 260; ++i) ASSERT_TRUE(mem.InsertDB(QStringLiteral("/in/f%1").arg(i), 1, kDate));
        mem.CheckMaxRecDB();  // the counter passed the default's trim step: a trim to 100000 rows
        EXPECT_EQ(mem.InsertCounter(), 0);
        EXPECT_EQ(Rows(file, QStringLiteral("tblFileMemory")), 260);
    }
}

TEST(MemoryMaxRec, ABoundBelowOneKeepsTheDestinationMemory)
{
    for (int stored : {0, -7}) {
        SCOPED_TRACE(stored);
        TTempDir dir;
        const QString file = TDmDestMem::MemoryFileName(dir.Path(), QStringLiteral("CorventaX"), 3);
        {
            TDmDestMem mem;
            // Unlike the file memory, this one is ready after init alone, with no SetActive call.
            mem.InitdmDestMem(file, 5, {});
            for (int i = 0; i < 120; ++i)
                ASSERT_TRUE(mem.InsertDB(QStringLiteral("/in/f%1").arg(i), 1, kDate, QStringLiteral("0;")));
        }
        ASSERT_EQ(Rows(file, QStringLiteral("tblDestMemory")), 120);

        TLogged log;
        TDmDestMem mem;
        mem.SetMaxRec(stored);
        mem.InitdmDestMem(file, 5, log.Sink());
        EXPECT_EQ(Rows(file, QStringLiteral("tblDestMemory")), 120);
        EXPECT_EQ(log.Lines.first(),
                  QStringLiteral("1[DSTMEM]MaxRec %1 is not valid, the default 100000 is used").arg(stored));
        mem.CheckMaxRecDB();
        EXPECT_EQ(Rows(file, QStringLiteral("tblDestMemory")), 120);
        QString reached;
        // Beyond the row count, this shows that the text stored with a row is still readable after
        // the open and the check.
        EXPECT_TRUE(mem.SelectDB(QStringLiteral("/in/f7"), 1, kDate, reached));
        EXPECT_EQ(reached, QStringLiteral("0;"));
    }
}

TEST(MemoryMaxRec, ATrimNeverRemovesRowsForAnInvalidBound)
{
    TTempDir dir;
    // Works on the store directly, with a table reduced to EntryId, the column that decides which
    // rows are oldest.
    TMemoryStore store(QStringLiteral("t"), QStringLiteral("CREATE TABLE t (EntryId DOUBLE NULL)"), {});
    ASSERT_TRUE(store.Open(dir.File(QStringLiteral("m.sqlite")), 10));
    ASSERT_TRUE(store.Db().Exec(QStringLiteral("INSERT INTO t VALUES (1), (2), (3)")));
    // TrimToMax returns the number of rows it removed, so 0 means that the table was left as it
    // was.
    EXPECT_EQ(store.TrimToMax(0), 0);
    EXPECT_EQ(store.TrimToMax(-1), 0);
    EXPECT_EQ(store.TrimToMax(2), 1);  // a real bound still trims
    TSqliteStatement q = store.Db().Prepare(QStringLiteral("SELECT min(EntryId), count(*) FROM t"));
    ASSERT_TRUE(q.Next());
    // With a bound of 2 the row with EntryId 1 went, so 2 is now the smallest of the two that
    // remain.
    EXPECT_EQ(q.Int64(0), 2);
    EXPECT_EQ(q.Int64(1), 2);
}
