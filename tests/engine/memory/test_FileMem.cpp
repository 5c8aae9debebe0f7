/*
 * Runs TDmFileMem against real SQLite files in a temporary directory: keys are stored with a size
 * and a date, and lookups then have to answer known or not known. The fixture builds a memory per
 * test, and calling Make again opens the same file, so rows outlive the object that wrote them.
 * The tests cover how a mode compares size and date, how keys are built and folded, deletion,
 * trimming and purging, and what a database that cannot be opened answers. The last tests queue
 * deliveries with AddFile and count rows through a second connection, which tells what is queued
 * from what is written.
 */
#include "FileMem.h"
#include "RuleFileInfo.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QFile>

namespace {

// The text needs all three millisecond digits; without them the format does not match and Qt
// returns an invalid QDateTime.
QDateTime At(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

class FileMemTest : public ::testing::Test {
protected:
    void SetUp() override { Mem = Make(); }
    // Active and the mode are set before InitdmFileMem because init opens the database only for an
    // active memory. The file name is built with a fixed 7 whatever the config is, so Make(6)
    // after Make() works on the same rows in another mode.
    std::unique_ptr<TDmFileMem> Make(int config = 7)
    {
        auto mem = std::make_unique<TDmFileMem>();
        mem->SetActive(true);
        mem->SetConfig(config);
        mem->InitdmFileMem(TDmFileMem::MemoryFileName(Dir.Path(), QStringLiteral("CorventaX"), 7), {});
        return mem;
    }
    // A lookup that fails also returns true and puts its reason in info. The check for an empty
    // info keeps such a failure from passing as a remembered file.
    bool Known(const QString& key, qint64 size = 10, const QDateTime& date = At("2024-05-01 10:00:00.000"))
    {
        QString info;
        const bool known = Mem->CheckQrySelect(key, size, date, info);
        EXPECT_TRUE(info.isEmpty()) << info.toStdString();
        return known;
    }
    // Declared before Mem, so Mem is destroyed first and closes its database while the directory
    // object still exists.
    TTempDir Dir;
    std::unique_ptr<TDmFileMem> Mem;
};

TEST_F(FileMemTest, FileNameFollowsRule)
{
    EXPECT_EQ(TDmFileMem::MemoryFileName(QStringLiteral("/var/lib/cx"), QStringLiteral("CorventaX"), 7),
              QStringLiteral("/var/lib/cx/CorventaX.Mem7.sqlite"));
}

// Size and Date are what the lookup asks with, not what is stored; Known is the answer expected
// for them.
struct TModeCase {
    int Mode;
    qint64 Size;
    const char* Date;
    bool Known;
};

class FileMemModeTest : public FileMemTest, public ::testing::WithParamInterface<TModeCase> {};

// The remembered row: size 10, dated 10:00:00.300.
TEST_P(FileMemModeTest, MatchMode)
{
    const TModeCase c = GetParam();
    // Replaces the memory SetUp made with one in the mode under test. Nothing has been inserted
    // yet, so the shared file is still empty.
    Mem = Make(c.Mode);
    ASSERT_TRUE(Mem->InsertDB(QStringLiteral("/in/a.txt"), 10, At("2024-05-01 10:00:00.300")));
    EXPECT_EQ(Known(QStringLiteral("/in/a.txt"), c.Size, At(c.Date)), c.Known)
        << "mode " << c.Mode << " size " << c.Size << " " << c.Date;
}

// Mode 0 wants the same size and the same second, mode 1 the size alone, mode 2 the second alone.
// Mode 3 also accepts a lookup date later than the stored one and mode 4 an earlier one: against
// 10:00, 11:00 is known in mode 3 and unknown in mode 4. Modes 5 to 7 find the key whatever size
// and date are given. The out-of-range mode 42 still compares the date to the second.
INSTANTIATE_TEST_SUITE_P(
    Modes, FileMemModeTest,
    ::testing::Values(
        TModeCase{0, 10, "2024-05-01 10:00:00.900", true},  // same second, other ms
        TModeCase{0, 10, "2024-05-01 10:00:01.000", false},
        TModeCase{0, 11, "2024-05-01 10:00:00.300", false}, TModeCase{1, 10, "2024-06-01 00:00:00.000", true},
        TModeCase{1, 11, "2024-05-01 10:00:00.300", false}, TModeCase{2, 11, "2024-05-01 10:00:00.000", true},
        TModeCase{2, 10, "2024-05-01 10:00:02.000", false}, TModeCase{3, 10, "2024-05-01 11:00:00.000", true},
        TModeCase{3, 10, "2024-05-01 09:00:00.000", false}, TModeCase{4, 10, "2024-05-01 09:00:00.000", true},
        TModeCase{4, 10, "2024-05-01 11:00:00.000", false}, TModeCase{5, 99, "2020-01-01 00:00:00.000", true},
        TModeCase{6, 99, "2020-01-01 00:00:00.000", true}, TModeCase{7, 99, "2020-01-01 00:00:00.000", true},
        TModeCase{42, 10, "2024-05-01 10:00:00.000", true},
        TModeCase{42, 10, "2024-05-01 10:00:05.000", false}));

// Keys keep their letter case unless LowerCase folds them, when stored and
// when looked up alike.
TEST_F(FileMemTest, LowerCaseFoldsKeysOtherwiseTheyKeepTheirCase)
{
    for (const bool lower : {false, true}) {
        // The pass without folding leaves its row behind, as its prefix delete matches nothing.
        // Without this clear the second pass would start with that row and its counts would be
        // off.
        Mem->ExecuteClear();
        Mem->SetLowerCase(lower);
        ASSERT_TRUE(Mem->InsertDB(QStringLiteral("/in/Übersicht.TXT"), 10, At("2024-05-01 10:00:00.000")));
        EXPECT_TRUE(Known(QStringLiteral("/in/Übersicht.TXT")));
        // The Ü matters here: SQLite's built-in lower() and NOCASE fold ASCII letters only, so
        // this lookup succeeds only if the folding knows Unicode.
        EXPECT_EQ(Known(QStringLiteral("/in/übersicht.txt")), lower);
        EXPECT_EQ(Known(QStringLiteral("/IN/ÜBERSICHT.txt")), lower);
        QString info;
        EXPECT_EQ(Mem->CountDB(QStringLiteral("/in/übersicht.Txt"), info), lower ? 1 : 0);
        EXPECT_EQ(Mem->CheckKeySize(QStringLiteral("/in/ÜBERSICHT.TXT"), 10, info), lower);
        EXPECT_EQ(Mem->SelectAll().value(0).Filename,
                  lower ? QStringLiteral("/in/übersicht.txt") : QStringLiteral("/in/Übersicht.TXT"));
        // A prefix goes through the same folding as a key. Unfolded, the stored key starts with
        // /in/Ü and the prefix /in/ü removes nothing, which DeleteDB reports as false.
        EXPECT_EQ(Mem->DeleteDB(QStringLiteral("/in/ü"), true), lower);
        EXPECT_EQ(Mem->SelectAll().size(), lower ? 0 : 1);
    }
}

TEST_F(FileMemTest, DeleteTakesWildcardCharactersLiterally)
{
    // The underscore and the percent sign are wildcards in SQL LIKE, which in SQLite also ignores
    // ASCII case by default. Taken as a pattern, /in/a_c.txt would remove abc.txt and A_C.txt as
    // well, and /in/a%.txt would remove aX.txt.
    const QStringList keys = {"/in/a_c.txt",    "/in/abc.txt", "/in/a%.txt",
                              "/in/a%.txt.bak", "/in/aX.txt",  "/in/A_C.txt"};
    for (const QString& k : keys) ASSERT_TRUE(Mem->InsertDB(k, 1, At("2024-05-01 10:00:00.000")));
    EXPECT_TRUE(Mem->DeleteDB(QStringLiteral("/in/a_c.txt")));
    EXPECT_TRUE(Mem->DeleteDB(QStringLiteral("/in/a%.txt")));
    EXPECT_FALSE(Mem->DeleteDB(QStringLiteral("/in/a%")));  // no such key
    QStringList left;
    // The expected list is compared in sequence, so this also checks that SelectAll returns the
    // rows in the order they were inserted.
    for (const auto& row : Mem->SelectAll()) left << row.Filename;
    EXPECT_EQ(left, (QStringList{"/in/abc.txt", "/in/a%.txt.bak", "/in/aX.txt", "/in/A_C.txt"}));

    // Prefix mode: only keys that begin with exactly these characters.
    EXPECT_TRUE(Mem->DeleteDB(QStringLiteral("/in/a%"), true));
    left.clear();
    for (const auto& row : Mem->SelectAll()) left << row.Filename;
    EXPECT_EQ(left, (QStringList{"/in/abc.txt", "/in/aX.txt", "/in/A_C.txt"}));
}

TEST_F(FileMemTest, OneInstanceReplacesOnlyVersionsOfTheSameName)
{
    // In mode 6 the checksum is part of the key, so a changed file gets a new row instead of
    // meeting its old one. That is why SetOneInstance has work to do here.
    Mem = Make(6);
    Mem->SetOneInstance(true);
    const QDateTime d = At("2024-05-01 10:00:00.000");
    ASSERT_TRUE(
        Mem->RecordFile(QStringLiteral("/in/"), QStringLiteral("a.txt"), QStringLiteral("AAAA"), 1, d));
    ASSERT_TRUE(
        Mem->RecordFile(QStringLiteral("/in/"), QStringLiteral("a.txt.bak"), QStringLiteral("BBBB"), 1, d));
    ASSERT_TRUE(
        Mem->RecordFile(QStringLiteral("/in/"), QStringLiteral("a_txt"), QStringLiteral("CCCC"), 1, d));
    ASSERT_TRUE(
        Mem->RecordFile(QStringLiteral("/in/"), QStringLiteral("A.txt"), QStringLiteral("DDDD"), 1, d));
    // Recording a.txt with EEEE has to remove /in/a.txt|AAAA and nothing else. The row of
    // a.txt.bak begins with the same characters and the one of A.txt differs only in case, so a
    // loose prefix or a case-blind match would take them too.
    ASSERT_TRUE(
        Mem->RecordFile(QStringLiteral("/in/"), QStringLiteral("a.txt"), QStringLiteral("EEEE"), 1, d));
    QStringList left;
    for (const auto& row : Mem->SelectAll()) left << row.Filename;
    EXPECT_EQ(left,
              (QStringList{"/in/a.txt.bak|BBBB", "/in/a_txt|CCCC", "/in/A.txt|DDDD", "/in/a.txt|EEEE"}));

    // Same file again, so the mode 6 rows are still in it. In mode 7 the key is the plain path,
    // and recording /in/a.txt must not take /in/a.txt.bak|BBBB for one of its versions.
    Mem = Make(7);
    Mem->SetOneInstance(true);
    ASSERT_TRUE(Mem->RecordFile(QStringLiteral("/in/"), QStringLiteral("a.txt"), QString(), 2, d));
    QString info;
    EXPECT_EQ(Mem->CountDB(QStringLiteral("/in/a.txt"), info), 1);
    EXPECT_EQ(Mem->CountDB(QStringLiteral("/in/a.txt.bak|BBBB"), info), 1);
}

TEST_F(FileMemTest, KeyByMode)
{
    Mem->SetConfig(5);
    EXPECT_EQ(Mem->BuildKey("/in/", "a.txt", "AB"), QStringLiteral("/in/AB"));
    Mem->SetConfig(6);
    EXPECT_EQ(Mem->BuildKey("/in/", "a.txt", "AB"), QStringLiteral("/in/a.txt|AB"));
    // Without the directory the key starts at the file name, so the folder argument no longer
    // shows in it.
    Mem->SetAddDir(false);
    Mem->SetConfig(0);
    EXPECT_EQ(Mem->BuildKey("/in/", "a.txt", "AB"), QStringLiteral("a.txt"));
}

TEST_F(FileMemTest, SurvivesRestartAndTrimsOnOpen)
{
    Mem->SetMaxRec(3);
    double clock = 45000.0;
    // Each call moves the clock on, so the five rows get different, rising times and it is clear
    // which of them are the oldest.
    Mem->SetClock([&] { return clock += 0.001; });
    // Inserting does not trim by itself: all five rows go in although the bound is 3.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(Mem->InsertDB(QStringLiteral("/in/f%1").arg(i), 1, At("2024-05-01 10:00:00.000")));
    Mem.reset();  // the program ends
    Mem = Make();
    Mem->SetMaxRec(3);
    // Make has already opened the database, before the bound of 3 was set. Closing and opening
    // again lets the trim at open work with that bound, which drops f0 and f1.
    Mem->CloseDB();
    ASSERT_TRUE(Mem->OpenDB());
    QStringList left;
    for (const auto& row : Mem->SelectAll()) left << row.Filename;
    EXPECT_EQ(left, (QStringList{"/in/f2", "/in/f3", "/in/f4"}));
    EXPECT_TRUE(Known(QStringLiteral("/in/f4")));
}

TEST_F(FileMemTest, TrimAndPurge)
{
    double clock = 45000.0;
    // The clock counts in days and is read by reference, so assigning to the variable later moves
    // the memory's "now".
    Mem->SetClock([&] { return clock; });
    Mem->SetMaxRec(2);  // below 1000: every check trims
    for (int i = 0; i < 4; ++i) {
        clock += 1.0;
        ASSERT_TRUE(Mem->InsertDB(QStringLiteral("/in/f%1").arg(i), 1, At("2024-05-01 10:00:00.000")));
    }
    // The left number is the insert counter after four inserts, the right one the trim step, which
    // is 0 for a bound of 2. The counter has reached it, so the next check trims, keeps two rows
    // and sets the counter back to 0.
    EXPECT_EQ(Mem->MaxRecordsInfo(), QStringLiteral("4 >= 0"));
    Mem->CheckMaxRecDB();
    EXPECT_EQ(Mem->SelectAll().size(), 2);
    EXPECT_EQ(Mem->InsertCounter(), 0);

    // Older than one day and twelve hours before "now" (45004.0).
    Mem->SetDelOldDbFilesDays(1);
    Mem->SetDelOldDbFilesHours(12);
    // The limit is 45004.0 - 1.5 = 45002.5, and the two rows left by the trim are both newer.
    Mem->OldRecDB();  // rows at 45003 and 45004 stay
    EXPECT_EQ(Mem->SelectAll().size(), 2);
    // Now the limit is 45004.9 - 1.5 = 45003.4, so f2 from 45003 goes and f3 from 45004 stays.
    clock = 45004.9;
    Mem->OldRecDB();
    ASSERT_EQ(Mem->SelectAll().size(), 1);
    EXPECT_EQ(Mem->SelectAll()[0].Filename, QStringLiteral("/in/f3"));

    // No bound (0) means the default, never an empty memory.
    Mem->SetMaxRec(0);
    Mem->CheckMaxRecDB();
    EXPECT_EQ(Mem->SelectAll().size(), 1);
}

TEST_F(FileMemTest, UnreadableMemoryRemembersEverything)
{
    // 4096 letters x do not start with the SQLite file header, so the file exists but cannot be
    // used as a database.
    const QString bad = Dir.Write(QStringLiteral("bad.sqlite"), QByteArray(4096, 'x'));
    TDmFileMem mem;
    mem.SetActive(true);
    mem.InitdmFileMem(bad, {});
    QString info;
    // Without its database the memory answers "known", so a caller has to read info to tell this
    // from a real match. CountDB signals the same state with -1 and InsertDB with false.
    EXPECT_TRUE(mem.CheckQrySelect(QStringLiteral("/in/a"), 1, QDateTime::currentDateTime(), info));
    EXPECT_EQ(info, QStringLiteral("CheckQrySelect, DBConnection not Connected"));
    EXPECT_EQ(mem.CountDB(QStringLiteral("/in/a"), info), -1);
    EXPECT_EQ(info, QStringLiteral("CountDB, DBConnection not Connected"));
    EXPECT_FALSE(mem.InsertDB(QStringLiteral("/in/a"), 1, QDateTime::currentDateTime()));
}

TEST_F(FileMemTest, CountOnMissingFileCreatesIt)
{
    TDmFileMem mem;
    const QString file = Dir.File(QStringLiteral("new.sqlite"));
    mem.InitdmFileMem(file, {});  // not active: stays closed
    QString info;
    // Being closed is no failure for CountDB: it creates the file with its table and answers 0,
    // unlike the -1 for a file it cannot read.
    EXPECT_EQ(mem.CountDB(QStringLiteral("/in/a"), info), 0);
    EXPECT_TRUE(QFile::exists(file));
    TSqliteDb db;
    ASSERT_TRUE(db.Open(file));
    EXPECT_TRUE(db.TableExists(QStringLiteral("tblFileMemory")));
}

TEST_F(FileMemTest, LookupIsIndexed)
{
    TSqliteDb db;
    ASSERT_TRUE(db.Open(Mem->DBFilename()));
    // The plan is made for the SQL text written here, so keep it in step with the memory's own
    // lookup. datetime() cuts both dates to whole seconds.
    TSqliteStatement plan = db.Prepare(QStringLiteral(
        "EXPLAIN QUERY PLAN SELECT 1 FROM tblFileMemory WHERE Filename = ?1 AND Filesize = ?2 AND "
        "datetime(Filedate) = datetime(?3)"));
    ASSERT_TRUE(plan.Next());
    // Column 3 of EXPLAIN QUERY PLAN holds the description of the step; a plain table scan does
    // not mention an index there.
    EXPECT_TRUE(plan.Text(3).contains(QLatin1String("USING INDEX"))) << plan.Text(3).toStdString();
}

TEST_F(FileMemTest, InitLogsAndOpensWhenActive)
{
    QStringList lines;
    TDmFileMem mem;
    mem.SetActive(true);
    mem.InitdmFileMem(Dir.File(QStringLiteral("m.sqlite")),
                      [&](int level, const QString& tag, const QString& text) {
                          lines << QString::number(level) + tag + text;
                      });
    // Level, tag and text are joined without separators, so the leading 10 is the level. The exact
    // list also proves that init logged nothing else.
    EXPECT_EQ(lines, QStringList{"10[FILEMEM]InitdmFileMem Successful"});
    EXPECT_TRUE(QFile::exists(Dir.File(QStringLiteral("m.sqlite"))));
}

}  // namespace

namespace {

// Size and time equal the defaults of Known, so a delivered file can be looked up by its key
// alone.
TRuleFileInfo Delivered(const QString& folder, const QString& name, const QString& checksum = QString())
{
    TRuleFileInfo f;
    f.FilePath = folder;
    f.FileName = name;
    f.FileChecksum = checksum;
    f.FileSize = 10;
    f.FileMTime = At("2024-05-01 10:00:00.000");
    return f;
}

// Rows as another connection (the other program) sees them.
int RowsOnDisk(const QString& file)
{
    // A separate connection sees committed rows only, so records still queued in the memory are
    // not counted. The result is -1 if the file cannot be opened, which no expected count equals.
    TSqliteDb db;
    if (!db.Open(file)) return -1;
    TSqliteStatement q = db.Prepare(QStringLiteral("SELECT count(*) FROM tblFileMemory"));
    return q.Next() ? int(q.Int64(0)) : -1;
}

}  // namespace

TEST_F(FileMemTest, DeliveredFilesAreWrittenTogetherAndSeenByEveryLookup)
{
    const QString file = TDmFileMem::MemoryFileName(Dir.Path(), QStringLiteral("CorventaX"), 7);
    for (int i = 0; i < 3; ++i) Mem->AddFile(Delivered("/in/", QStringLiteral("f%1").arg(i)));
    EXPECT_EQ(Mem->PendingCount(), 3);
    EXPECT_EQ(RowsOnDisk(file), 0);
    // A lookup of a queued key answers as if it had been written singly.
    EXPECT_TRUE(Known(QStringLiteral("/in/f1")));
    // Asking for f1 wrote the whole queue, not just that record, and the insert counter took in
    // all three rows.
    EXPECT_EQ(Mem->PendingCount(), 0);
    EXPECT_EQ(RowsOnDisk(file), 3);
    EXPECT_EQ(Mem->InsertCounter(), 3);

    // A lookup of another key leaves the queue for the next commit.
    Mem->AddFile(Delivered("/in/", "g"));
    EXPECT_FALSE(Known(QStringLiteral("/in/other")));
    EXPECT_EQ(Mem->PendingCount(), 1);
    EXPECT_TRUE(Mem->CommitPending());
    EXPECT_EQ(RowsOnDisk(file), 4);

    // Closing (the program ends) writes what is queued.
    Mem->AddFile(Delivered("/in/", "h"));
    Mem.reset();
    EXPECT_EQ(RowsOnDisk(file), 5);
}

TEST_F(FileMemTest, QueuedRecordsReplaceOlderVersionsAsSingleRecordsDo)
{
    Mem = Make(6);
    Mem->SetOneInstance(true);
    ASSERT_TRUE(Mem->RecordFile("/in/", "a.txt", "AAAA", 1, At("2024-05-01 10:00:00.000")));
    Mem->AddFile(Delivered("/in/", "a.txt.bak", "BBBB"));
    // The key asked for below, a.txt|AAAA, is not in the queue itself, but this queued record
    // replaces it. A lookup that searched the queue for equal keys alone would still count the old
    // row.
    Mem->AddFile(Delivered("/in/", "a.txt", "EEEE"));
    QString info;
    // The old version's row goes with the queue, before any lookup answers.
    EXPECT_EQ(Mem->CountDB(QStringLiteral("/in/a.txt|AAAA"), info), 0);
    QStringList left;
    for (const auto& row : Mem->SelectAll()) left << row.Filename;
    EXPECT_EQ(left, (QStringList{"/in/a.txt.bak|BBBB", "/in/a.txt|EEEE"}));
}
