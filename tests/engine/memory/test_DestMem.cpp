#include "DestMem.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

namespace {

QDateTime At(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

class DestMemTest : public ::testing::Test {
protected:
    void SetUp() override { Mem = Make(); }
    std::unique_ptr<TDmDestMem> Make()
    {
        auto mem = std::make_unique<TDmDestMem>();
        mem->SetActive(true);
        mem->InitdmDestMem(FileName(), 5, {});
        return mem;
    }
    QString FileName() const
    {
        return TDmDestMem::MemoryFileName(Dir.Path(), QStringLiteral("CorventaX"), 7);
    }

    // What the destination stage does for one file: skip what the memory
    // holds, deliver the rest in list order, record what was reached.
    QList<int> Deliver(const QString& file, qint64 size, const QDateTime& date, int count,
                       const QSet<int>& failing = {})
    {
        bool found = false;
        QSet<int> reached = Mem->ReachedDestinations(file, size, date, found);
        QList<int> attempted;
        for (int i = 0; i < count; ++i) {
            if (reached.contains(i)) continue;
            attempted << i;
            if (!failing.contains(i)) reached.insert(i);
        }
        EXPECT_TRUE(Mem->StoreReached(file, size, date, reached, count));
        return attempted;
    }

    TTempDir Dir;
    std::unique_ptr<TDmDestMem> Mem;
};

TEST_F(DestMemTest, FileName)
{
    EXPECT_EQ(TDmDestMem::MemoryFileName(QStringLiteral("/d/"), QStringLiteral("CorventaX"), 7),
              QStringLiteral("/d/CorventaX.DMem7.sqlite"));
}

TEST_F(DestMemTest, ResumesWithMissingDestinationsOnly)
{
    const QDateTime d = At("2024-05-01 10:00:00.000");
    ASSERT_TRUE(Mem->InsertDB(QStringLiteral("/in/a.txt"), 5, d, QStringLiteral("0;2;")));
    EXPECT_EQ(Deliver(QStringLiteral("/in/a.txt"), 5, d, 3), QList<int>{1});
    EXPECT_TRUE(Mem->SelectAll().isEmpty());  // done everywhere: row removed

    EXPECT_EQ(Deliver(QStringLiteral("/in/b.txt"), 5, d, 3, {1}), (QList<int>{0, 1, 2}));
    QString text;
    EXPECT_TRUE(Mem->SelectDB(QStringLiteral("/in/b.txt"), 5, d, text));
    EXPECT_EQ(text, QStringLiteral("0;2;"));
    EXPECT_EQ(Deliver(QStringLiteral("/in/b.txt"), 5, d, 3, {1}), QList<int>{1});  // fails again: row stays
    EXPECT_EQ(Mem->SelectAll().size(), 1);
    EXPECT_EQ(Deliver(QStringLiteral("/in/b.txt"), 5, d, 3), QList<int>{1});
    EXPECT_TRUE(Mem->SelectAll().isEmpty());
}

TEST_F(DestMemTest, NewVersionStartsOverAndReplacesOldRow)
{
    const QDateTime d = At("2024-05-01 10:00:00.000");
    ASSERT_TRUE(Mem->InsertDB(QStringLiteral("/in/a.txt"), 5, d, QStringLiteral("0;")));
    EXPECT_EQ(Deliver(QStringLiteral("/in/a.txt"), 6, d, 3, {2}), (QList<int>{0, 1, 2}));
    const auto rows = Mem->SelectAll();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].Filesize, 6);
    EXPECT_EQ(rows[0].Destination, QStringLiteral("0;1;"));
}

TEST_F(DestMemTest, NamesKeepLetterCase)
{
    const QDateTime d = At("2024-05-01 10:00:00.000");
    EXPECT_EQ(Deliver(QStringLiteral("/in/A.txt"), 5, d, 2, {1}), (QList<int>{0, 1}));
    // The twin in other letter case is another file: it goes everywhere.
    EXPECT_EQ(Deliver(QStringLiteral("/in/a.txt"), 5, d, 2, {1}), (QList<int>{0, 1}));
    EXPECT_FALSE(Mem->DeleteNameDB(QStringLiteral("/IN/A.TXT")));
    EXPECT_EQ(Mem->SelectAll().size(), 2);
}

TEST_F(DestMemTest, UpdateChangesTheRowSelectFound)
{
    ASSERT_TRUE(
        Mem->InsertDB(QStringLiteral("/in/a"), 5, At("2024-05-01 10:00:00.200"), QStringLiteral("0;")));
    QString text;
    ASSERT_TRUE(Mem->SelectDB(QStringLiteral("/in/a"), 5, At("2024-05-01 10:00:00.700"), text));
    EXPECT_TRUE(
        Mem->UpdateDB(QStringLiteral("/in/a"), 5, At("2024-05-01 10:00:00.700"), QStringLiteral("0;1;")));
    ASSERT_TRUE(Mem->SelectDB(QStringLiteral("/in/a"), 5, At("2024-05-01 10:00:00.200"), text));
    EXPECT_EQ(text, QStringLiteral("0;1;"));
    EXPECT_FALSE(
        Mem->UpdateDB(QStringLiteral("/in/a"), 6, At("2024-05-01 10:00:00.200"), QStringLiteral("1;")));
}

TEST_F(DestMemTest, EmptyCycleKeepsPartialDeliveriesOfExistingFiles)
{
    const QString present = Dir.Write(QStringLiteral("in/present.txt"), "x");
    const QDateTime d = At("2024-05-01 10:00:00.000");
    ASSERT_TRUE(Mem->InsertDB(present, 1, d, QStringLiteral("0;")));
    ASSERT_TRUE(Mem->InsertDB(Dir.File(QStringLiteral("in/gone.txt")), 1, d, QStringLiteral("1;")));
    Mem->DeleteDB();
    const auto rows = Mem->SelectAll();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].Filename, present);
    EXPECT_EQ(Mem->InsertCounter(), 0);
}

TEST_F(DestMemTest, SurvivesRestart)
{
    const QDateTime d = At("2024-05-01 10:00:00.000");
    Deliver(QStringLiteral("/in/a"), 1, d, 3, {2});
    Mem.reset();
    Mem = Make();
    EXPECT_EQ(Deliver(QStringLiteral("/in/a"), 1, d, 3), QList<int>{2});
}

// A process that dies after delivering but before recording repeats the
// delivery; one that recorded resumes where it stopped. Nothing is skipped
// that was not delivered.
TEST_F(DestMemTest, CrashBeforeRecordRepeatsNeverSkips)
{
    const QDateTime d = At("2024-05-01 10:00:00.000");
    Mem.reset();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TDmDestMem mem;
        mem.InitdmDestMem(FileName(), 5, {});
        // File a: delivered to 0 and 1, recorded; 2 failed.
        mem.StoreReached(QStringLiteral("/in/a"), 1, d, {0, 1}, 3);
        // File b: looked up, delivered to 0, then the process dies before the record.
        bool found = false;
        mem.ReachedDestinations(QStringLiteral("/in/b"), 1, d, found);
        _exit(found ? 3 : 0);  // no destructor, no close
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    Mem = Make();
    EXPECT_EQ(Deliver(QStringLiteral("/in/a"), 1, d, 3), QList<int>{2});
    EXPECT_EQ(Deliver(QStringLiteral("/in/b"), 1, d, 3), (QList<int>{0, 1, 2}));
}

TEST_F(DestMemTest, TrimKeepsNewest)
{
    double clock = 45000;
    Mem->SetClock([&] { return clock += 1; });
    Mem->SetMaxRec(2);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Mem->InsertDB(QStringLiteral("/in/f%1").arg(i), 1, At("2024-05-01 10:00:00.000"), "0;"));
    Mem->CheckMaxRecDB();
    const auto rows = Mem->SelectAll();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].Filename, QStringLiteral("/in/f2"));
    Mem->ClearMemory();
    EXPECT_TRUE(Mem->SelectAll().isEmpty());
}

TEST_F(DestMemTest, UnreadableMemoryMeansNotFound)
{
    TDmDestMem mem;
    mem.InitdmDestMem(Dir.Write(QStringLiteral("bad"), QByteArray(4096, 'x')), 5, {});
    QString text = QStringLiteral("junk");
    EXPECT_FALSE(mem.SelectDB(QStringLiteral("/in/a"), 1, QDateTime::currentDateTime(), text));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(mem.StoreReached(QStringLiteral("/in/a"), 1, QDateTime::currentDateTime(), {0}, 2));
}

TEST_F(DestMemTest, InitOpensOnlyForDestinationMemoryFunction)
{
    TDmDestMem mem;
    QStringList lines;
    const QString file = Dir.File(QStringLiteral("x.sqlite"));
    mem.InitdmDestMem(file, 1, [&](int, const QString& tag, const QString& text) { lines << tag + text; });
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(lines, QStringList{"[DSTMEM]InitdmDestMem Successful"});
    EXPECT_EQ(TDmDestMem::DestinationText({2, 0}), QStringLiteral("0;2;"));
    EXPECT_EQ(TDmDestMem::ParseDestinationText(QStringLiteral("0;x;2;")), (QSet<int>{0, 2}));
}

}  // namespace
