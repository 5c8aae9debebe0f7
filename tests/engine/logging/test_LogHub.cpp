#include "LogDatabaseQueue.h"
#include "LogHotLogger.h"
#include "LogHub.h"
#include "LogRunTime.h"
#include "Persistent.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

QStringList Lines(const QString& path)
{
    QStringList lines = QString::fromUtf8(ReadAll(path)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// A database that is up or down at the test's wish and records the rows it took.
class TFakeDatabase : public IDatabaseLogWriter {
public:
    bool InsertDmDBLogging(const QString& stepInfo, bool, const QString& commaText,
                           QString& errorMsg) override
    {
        std::lock_guard<std::mutex> g(Lock);
        Steps.append(stepInfo);
        if (!Up) {
            errorMsg = QStringLiteral("Login timeout expired");
            return false;
        }
        QStringList fields;
        if (!TDatabaseLogger::SplitEntry(commaText, fields)) return false;
        Rows.append(fields);
        return true;
    }
    std::mutex Lock;
    bool Up = true;
    QList<QStringList> Rows;
    QStringList Steps;
};

std::mutex gDebugLock;
QStringList gDebugLines;
void CaptureDebug(bool enabled, const QString& text)
{
    std::lock_guard<std::mutex> g(gDebugLock);
    if (enabled) gDebugLines.append(text);
}

// A clock the test moves.
class TClock {
public:
    explicit TClock(const QDateTime& start) : FNow(start) {}
    void Set(const QDateTime& t)
    {
        std::lock_guard<std::mutex> g(FLock);
        FNow = t;
    }
    QDateTime operator()() const
    {
        std::lock_guard<std::mutex> g(FLock);
        return FNow;
    }
    TLogClock Fn() const
    {
        return [this] { return (*this)(); };
    }

private:
    mutable std::mutex FLock;
    QDateTime FNow;
};

class LogHubTest : public ::testing::Test {
protected:
    LogHubTest() : Clock(QDateTime(QDate(2017, 5, 4), QTime(13, 45, 12, 345))) {}
    void SetUp() override
    {
        gDebugLines.clear();
        Hot.SetClock(Clock.Fn());
        Hot.ResetDayOfYear();
        Hot.SetFileName(Dir.File("Log/CorventaX.RuleId7.log"));
        Hot.SetLogging(true);
        Hot.InitLogger();
        Db.SetClock(Clock.Fn());
        Db.SetLogging(true);
        T.HotLogger = &Hot;
        T.RunTimeLogger = &Rtl;
        T.DatabaseLogger = &Db;
        T.RunTimeLoggerUpd = &Upd;
        T.DisplayName = QStringLiteral("Invoices");
        T.RuleID = 7;
        T.HostName = QStringLiteral("host1");
        T.UseDebug = true;
        T.DebugLine = &CaptureDebug;
        T.DatabaseWriter = &Fake;
    }
    void Log(int level, const QString& source, const QString& text, int options = 0)
    {
        HubUpdateLogging(T, options, level, source, text);
    }
    QStringList FileLines()
    {
        Hot.Flush();
        return Lines(Hot.FileName());
    }
    // Run-time lines without their time stamp.
    QStringList RtlTexts()
    {
        QStringList out;
        for (const QString& l : Rtl.LogList()->Snapshot())
            out.append(l.mid(Rtl.LogList()->StampLine({}).size()));
        return out;
    }

    TTempDir Dir;
    TClock Clock;
    THotLogger Hot;
    TRunTimeLogger Rtl;
    TDatabaseLogger Db;
    TFakeDatabase Fake;
    std::atomic<bool> Upd{false};
    TLogTargets T;
};

TEST_F(LogHubTest, OneLineReachesEverySinkInItsForm)
{
    Log(10, QStringLiteral("[DSTMEM]"), QStringLiteral("InitdmDestMem Successful"));
    Hot.SetLevel(10);
    Rtl.SetLevel(10);
    Db.SetLevel(10);
    Log(10, QStringLiteral("[DSTMEM]"), QStringLiteral("InitdmDestMem Successful"));

    EXPECT_EQ(FileLines(), QStringList{"2017-05-04 13:45:12.345 Invoices [DSTMEM] InitdmDestMem Successful"});
    EXPECT_EQ(RtlTexts(), QStringList{"InitdmDestMem Successful"});  // no source by default, no rule name
    EXPECT_TRUE(Upd.load());
    ASSERT_EQ(Fake.Rows.size(), 1);
    EXPECT_EQ(Fake.Rows[0], (QStringList{"2017-05-04 13:45:12.345", "host1", "7", "Invoices", "[DSTMEM]",
                                         "InitdmDestMem Successful"}));
    EXPECT_EQ(Fake.Steps, QStringList{"Invoices [DSTMEM]"});
    // The debug line goes out for every call, whatever the levels.
    EXPECT_EQ(gDebugLines, (QStringList{"Invoices [DSTMEM] InitdmDestMem Successful",
                                        "Invoices [DSTMEM] InitdmDestMem Successful"}));
}

TEST_F(LogHubTest, TextIsCleanedOnceForAllSinks)
{
    Rtl.SetShowSource(true);
    Log(1, QStringLiteral("[FTPGET]"), QStringLiteral("  a\nb  "));
    Log(1, QStringLiteral("[FTPGET]"), QStringLiteral("a\r\nb"));
    Log(1, QStringLiteral("[FTPGET]"), QStringLiteral("Connect ftp://u:pw@h\r\n2017-01-01 fake"));
    EXPECT_EQ(RtlTexts(), (QStringList{"[FTPGET] Connect ftp://u:*****@h 2017-01-01 fake", "[FTPGET] a b",
                                       "[FTPGET] a b"}));
    EXPECT_EQ(FileLines().size(), 3);
    ASSERT_EQ(Fake.Rows.size(), 3);
    EXPECT_EQ(Fake.Rows.last()[5], QStringLiteral("Connect ftp://u:*****@h 2017-01-01 fake"));
}

TEST_F(LogHubTest, EmptyTextWritesOnlyTheDebugLine)
{
    Log(1, QStringLiteral("[SRCTHREAD]"), QStringLiteral(" \r\n "));
    EXPECT_EQ(gDebugLines, QStringList{"Invoices [SRCTHREAD] "});
    EXPECT_TRUE(FileLines().isEmpty());
    EXPECT_EQ(Rtl.LogList()->Count(), 0);
    EXPECT_FALSE(Upd.load());
    EXPECT_TRUE(Fake.Rows.isEmpty());
    T.UseDebug = false;
    Log(1, QStringLiteral("[SRCTHREAD]"), QStringLiteral("x"));
    EXPECT_EQ(gDebugLines.size(), 1);
}

TEST_F(LogHubTest, EachSinkTakesLevelsUpToItsOwn)
{
    struct TCase {
        int SinkLevel, LineLevel;
        bool Taken;
    };
    const TCase cases[] = {{1, 0, true}, {1, 1, true},  {1, 2, false},
                           {0, 0, true}, {0, 1, false}, {10, 10, true}};
    int expected = 0;
    for (const TCase& c : cases) {
        Hot.SetLevel(c.SinkLevel);
        Rtl.SetLevel(c.SinkLevel);
        Db.SetLevel(c.SinkLevel);
        Log(c.LineLevel, QStringLiteral("[X]"), QStringLiteral("line"));
        expected += c.Taken;
        EXPECT_EQ(FileLines().size(), expected) << c.SinkLevel << "/" << c.LineLevel;
        EXPECT_EQ(Rtl.LogList()->Count(), expected) << c.SinkLevel << "/" << c.LineLevel;
        EXPECT_EQ(Fake.Rows.size(), expected) << c.SinkLevel << "/" << c.LineLevel;
    }
}

TEST_F(LogHubTest, FileFilterSeesTheSourceTagDatabaseFilterNever)
{
    Hot.SetFilter(QStringLiteral("[dstmem]"));
    Rtl.SetFilter(QStringLiteral("[dstmem]"));  // ShowSource off: the tag is not in its line
    Db.SetFilter(QStringLiteral("[dstmem]"));
    Log(1, QStringLiteral("[DSTMEM]"), QStringLiteral("kept"));
    Log(1, QStringLiteral("[FILEMEM]"), QStringLiteral("dropped"));
    EXPECT_EQ(FileLines(), QStringList{"2017-05-04 13:45:12.345 Invoices [DSTMEM] kept"});
    EXPECT_EQ(Rtl.LogList()->Count(), 0);
    EXPECT_TRUE(Fake.Rows.isEmpty());

    Db.SetFilter(QStringLiteral("KEPT"));
    Log(1, QStringLiteral("[DSTMEM]"), QStringLiteral("Kept again"));
    ASSERT_EQ(Fake.Rows.size(), 1);
    EXPECT_EQ(Fake.Rows[0][5], QStringLiteral("Kept again"));
}

TEST_F(LogHubTest, SwitchedOffSinksAndMissingOnesStaySilent)
{
    Hot.SetLogging(false);
    Db.SetLogging(false);
    Log(1, QStringLiteral("[X]"), QStringLiteral("a"));
    EXPECT_TRUE(FileLines().isEmpty());
    EXPECT_TRUE(Fake.Rows.isEmpty());
    EXPECT_EQ(Rtl.LogList()->Count(), 1);  // the run-time log has no switch

    TLogTargets none;
    none.DisplayName = QStringLiteral("Nobody");
    HubUpdateLogging(none, 0, 1, QStringLiteral("[X]"), QStringLiteral("into nothing"));

    // No database-log module in the process: nothing is queued.
    Db.SetLogging(true);
    T.DatabaseWriter = nullptr;
    SetDatabaseLogWriter(nullptr);
    Log(1, QStringLiteral("[X]"), QStringLiteral("b"));
    EXPECT_EQ(Db.LogList()->Count(), 0);
}

TEST_F(LogHubTest, RunTimeLogKeepsTheNewestMaxCnt)
{
    for (int i = 1; i <= 101; ++i) Log(1, QStringLiteral("[X]"), QStringLiteral("line %1").arg(i));
    ASSERT_EQ(Rtl.LogList()->Count(), 100);
    EXPECT_EQ(RtlTexts().first(), QStringLiteral("line 101"));
    EXPECT_EQ(RtlTexts().last(), QStringLiteral("line 2"));

    ASSERT_TRUE(QMetaObject::invokeMethod(&Rtl, "ClearLog", Qt::DirectConnection));
    EXPECT_EQ(Rtl.LogList()->Count(), 0);

    Rtl.SetMaxCnt(0);
    Log(1, QStringLiteral("[X]"), QStringLiteral("gone"));
    EXPECT_EQ(Rtl.LogList()->Count(), 0);
    Rtl.SetMaxCnt(-3);
    Log(1, QStringLiteral("[X]"), QStringLiteral("gone"));
    EXPECT_EQ(Rtl.LogList()->Count(), 0);
}

TEST_F(LogHubTest, ManyThreadsThroughTheHubLoseNothingAndReadersSeeWholeLines)
{
    Rtl.SetMaxCnt(50);
    constexpr int threads = 6, perThread = 1500;
    std::atomic<int> running{threads};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int n = 0; n < perThread; ++n)
                HubUpdateLogging(
                    T, 0, 1, QStringLiteral("[T%1]").arg(t),
                    QStringLiteral("n=%1\r\nforged line %2").arg(n).arg(QString(n % 97 + 1, u'y')));
            --running;
        });
    // The main thread reads the run-time log while the rule threads write it.
    static const QRegularExpression rtlForm(QStringLiteral(" n=\\d+ forged line y+$"));
    int reads = 0;
    qsizetype largest = 0;
    QString broken;
    while (running.load() > 0 || reads == 0) {
        const QStringList snap = Rtl.LogList()->Snapshot();
        largest = qMax(largest, snap.size());
        for (const QString& line : snap)
            if (broken.isEmpty() && !rtlForm.match(line).hasMatch()) broken = line;
        ++reads;
    }
    for (auto& th : pool) th.join();
    EXPECT_LE(largest, 50);
    EXPECT_TRUE(broken.isEmpty()) << broken.toStdString();
    EXPECT_EQ(Rtl.LogList()->Count(), 50);

    static const QRegularExpression fileForm(
        QStringLiteral("^2017-05-04 13:45:12\\.345 Invoices \\[T(\\d)\\] n=(\\d+) forged line (y+)$"));
    const QStringList lines = FileLines();
    ASSERT_EQ(lines.size(), threads * perThread);
    std::vector<int> next(threads, 0);
    for (const QString& line : lines) {
        const auto m = fileForm.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int t = m.captured(1).toInt(), n = m.captured(2).toInt();
        ASSERT_EQ(n, next[t]++);
        ASSERT_EQ(m.captured(3).size(), n % 97 + 1);
    }
    EXPECT_EQ(Fake.Rows.size(), threads * perThread);
}

TEST_F(LogHubTest, NewEachDayStartsAFileOnTheFirstLineOfADay)
{
    Hot.SetNewEachDay(true);
    Hot.SetHisCnt(2);
    Hot.InitLogger();
    Log(1, QStringLiteral("[X]"), QStringLiteral("day one"));
    Clock.Set(QDateTime(QDate(2017, 5, 5), QTime(0, 0, 1)));
    Log(1, QStringLiteral("[X]"), QStringLiteral("day two"));
    Log(1, QStringLiteral("[X]"), QStringLiteral("day two again"));
    EXPECT_EQ(FileLines(), (QStringList{"2017-05-05 00:00:01.000 Invoices [X] day two",
                                        "2017-05-05 00:00:01.000 Invoices [X] day two again"}));
    EXPECT_EQ(Lines(Hot.FileName() + ".001"), QStringList{"2017-05-04 13:45:12.345 Invoices [X] day one"});

    // Exactly a year without a line: the same day number, no new file.
    Clock.Set(QDateTime(QDate(2018, 5, 5), QTime(9, 0)));
    Log(1, QStringLiteral("[X]"), QStringLiteral("a year on"));
    EXPECT_EQ(FileLines().size(), 3);
    EXPECT_FALSE(QFile::exists(Hot.FileName() + ".002"));
}

TEST_F(LogHubTest, NewEachDayWithoutGenerationsNeverRotates)
{
    Hot.SetNewEachDay(true);
    Hot.SetHisCnt(0);
    Hot.InitLogger();
    Log(1, QStringLiteral("[X]"), QStringLiteral("day one"));
    Clock.Set(QDateTime(QDate(2017, 5, 5), QTime(0, 0, 1)));
    Log(1, QStringLiteral("[X]"), QStringLiteral("day two"));
    EXPECT_EQ(FileLines().size(), 2);
    EXPECT_FALSE(QFile::exists(Hot.FileName() + ".001"));
    EXPECT_EQ(Hot.DayOfYear(), QDate(2017, 5, 5).dayOfYear());
}

TEST_F(LogHubTest, DatabaseQueueHoldsFailedRowsAndFlushesThemOldestFirst)
{
    Db.SetMaxCnt(5);
    Fake.Up = false;
    for (int i = 1; i <= 6; ++i) Log(1, QStringLiteral("[X]"), QStringLiteral("row %1").arg(i));
    // The sixth queued row dropped the oldest; the failure was logged once and never queued.
    ASSERT_EQ(Db.LogList()->Count(), 5);
    QStringList fields;
    ASSERT_TRUE(TDatabaseLogger::SplitEntry(Db.LogList()->Strings(4), fields));
    EXPECT_EQ(fields[5], QStringLiteral("row 2"));
    ASSERT_TRUE(TDatabaseLogger::SplitEntry(Db.LogList()->Strings(0), fields));
    EXPECT_EQ(fields[5], QStringLiteral("row 6"));
    const QString down = QStringLiteral("Login timeout expired");
    const QString up = QStringLiteral("Logging database reachable again, queued lines written");
    EXPECT_EQ(RtlTexts().count(down), 1);
    EXPECT_EQ(FileLines().count(QStringLiteral("2017-05-04 13:45:12.345 Invoices [DBLOG] ") + down), 1);

    Fake.Up = true;
    Log(1, QStringLiteral("[X]"), QStringLiteral("row 7"));
    Log(1, QStringLiteral("[X]"), QStringLiteral("row 8"));
    EXPECT_EQ(Db.LogList()->Count(), 0);
    QStringList inserted;
    for (const QStringList& row : Fake.Rows) inserted.append(row[5]);
    EXPECT_EQ(inserted, (QStringList{"row 2", "row 3", "row 4", "row 5", "row 6", "row 7", "row 8"}));
    EXPECT_EQ(RtlTexts().count(up), 1);

    // A second outage is reported again, once.
    Fake.Up = false;
    Log(1, QStringLiteral("[X]"), QStringLiteral("row 9"));
    Log(1, QStringLiteral("[X]"), QStringLiteral("row 10"));
    EXPECT_EQ(RtlTexts().count(down), 2);
    EXPECT_EQ(RtlTexts().count(up), 1);
}

TEST_F(LogHubTest, DatabaseFailureReportsAreNeverQueued)
{
    Log(1, QStringLiteral("[DBLOG]"), QStringLiteral("an own failure"), LogOptionDatabaseFailure);
    EXPECT_EQ(Db.LogList()->Count(), 0);
    EXPECT_TRUE(Fake.Rows.isEmpty());
    EXPECT_EQ(RtlTexts(), QStringList{"an own failure"});
}

TEST_F(LogHubTest, DefaultCapOfTheQueue)
{
    Fake.Up = false;
    Hot.SetLogging(false);
    for (int i = 1; i <= 5001; ++i) Log(1, QStringLiteral("[X]"), QStringLiteral("r%1").arg(i));
    ASSERT_EQ(Db.LogList()->Count(), 5000);
    QStringList fields;
    ASSERT_TRUE(TDatabaseLogger::SplitEntry(Db.LogList()->Strings(4999), fields));
    EXPECT_EQ(fields[5], QStringLiteral("r2"));
}

TEST(TDatabaseLogger, EntriesRoundTripAndMidnightStampsParse)
{
    TDatabaseLogger db;
    db.SetClock([] { return QDateTime(QDate(2017, 5, 4), QTime(0, 0)); });
    const QString entry = db.MakeEntry(QStringLiteral("h"), 3, QStringLiteral("My, \"rule\""), QString(),
                                       QStringLiteral("a b,c"));
    QStringList fields;
    ASSERT_TRUE(TDatabaseLogger::SplitEntry(entry, fields));
    EXPECT_EQ(fields, (QStringList{"2017-05-04", "h", "3", "My, \"rule\"", "", "a b,c"}));
    QDateTime when;
    ASSERT_TRUE(TDatabaseLogger::ParseTimestamp(fields[0], when));
    EXPECT_EQ(when, QDateTime(QDate(2017, 5, 4), QTime(0, 0)));
    ASSERT_TRUE(TDatabaseLogger::ParseTimestamp(QStringLiteral("2017-05-04 13:45:12.345"), when));
    EXPECT_EQ(when, QDateTime(QDate(2017, 5, 4), QTime(13, 45, 12, 345)));
    EXPECT_FALSE(TDatabaseLogger::ParseTimestamp(QStringLiteral("yesterday"), when));
    EXPECT_FALSE(TDatabaseLogger::SplitEntry(QStringLiteral("a,b"), fields));

    EXPECT_EQ(Published::Dump(&db),
              (QStringList{"Logging=false", "MaxCnt=5000", "Level=1", "Filter=", "ShowSource=true"}));
    TRunTimeLogger rtl;
    EXPECT_EQ(Published::Dump(&rtl),
              (QStringList{"MaxCnt=100", "Level=1", "Filter=", "Save=false", "ShowSource=false"}));
}

// A module freed by another rule while this rule's flush still inserts through it.
struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Entered = false, Release = false;
};

class TSlowDatabase : public IDatabaseLogWriter {
public:
    TSlowDatabase(TGate& gate, std::atomic<bool>& destroyed) : FGate(gate), FDestroyed(destroyed) {}
    ~TSlowDatabase() override { FDestroyed = true; }
    bool InsertDmDBLogging(const QString&, bool, const QString&, QString&) override
    {
        std::unique_lock<std::mutex> l(FGate.Lock);
        FGate.Entered = true;
        FGate.Changed.notify_all();
        FGate.Changed.wait(l, [&] { return FGate.Release; });
        return true;
    }

private:
    TGate& FGate;
    std::atomic<bool>& FDestroyed;
};

TEST_F(LogHubTest, FreeingTheModuleDuringAFlushWaitsForIt)
{
    TGate gate;
    std::atomic<bool> destroyed{false};
    SetDatabaseLogWriter(std::make_shared<TSlowDatabase>(gate, destroyed));
    T.DatabaseWriter = nullptr;
    std::thread rule([&] { Log(1, QStringLiteral("[X]"), QStringLiteral("slow")); });
    {
        std::unique_lock<std::mutex> l(gate.Lock);
        gate.Changed.wait(l, [&] { return gate.Entered; });
    }
    SetDatabaseLogWriter(nullptr);  // the module is freed while the insert runs
    EXPECT_FALSE(destroyed.load());
    {
        std::lock_guard<std::mutex> l(gate.Lock);
        gate.Release = true;
    }
    gate.Changed.notify_all();
    rule.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(Db.LogList()->Count(), 0);
}

}  // namespace
