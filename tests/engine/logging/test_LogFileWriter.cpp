/*
 * Tests the writer that takes log lines from many threads and puts them into a file, rotating it
 * into numbered generations. A test configures a writer, starts it, sends lines, stops it and then
 * reads the files back; reading after the stop matters, because stopping is what writes the lines
 * still queued. The fixture catches error reports in a list, so tests can also check how often a
 * failure is told. The cases cover concurrency, rotation, file permissions, unwritable targets and
 * restarts.
 */
#include "LogFileWriter.h"
#include "LogText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Splitting text that ends in CRLF leaves one empty piece, which is removed. Just one is dropped,
// so a blank line at the end of a log would still show up; an empty file gives an empty list.
QStringList Lines(const QString& path)
{
    const QByteArray data = ReadAll(path);
    QStringList lines = QString::fromUtf8(data).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Collects what the writers report instead of standard error.
class TSinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lock lets a report arrive from another thread while the test reads the list.
        SetLogErrorSink([this](const QString& text) {
            std::lock_guard<std::mutex> g(FLock);
            FReports.append(text);
        });
    }
    // The sink captures this fixture, so it has to be removed before the fixture is destroyed. The
    // writers are locals of the test bodies and are gone by then.
    void TearDown() override { SetLogErrorSink({}); }
    QStringList Reports()
    {
        std::lock_guard<std::mutex> g(FLock);
        return FReports;
    }

    TTempDir Dir;

private:
    std::mutex FLock;
    QStringList FReports;
};

// Call it while the writer is stopped. Tests that want a single file pass 0 for both the size and
// the generations.
void Configure(TLogFileWriter& w, const QString& name, qint64 maxSize, int generations)
{
    w.SetWriterFilename(name);
    w.SetWriterUseFileSizeLimit(true);
    w.SetWriterLogFileMaxSize(maxSize);
    w.SetWriterAppend(true);
    w.SetWriterGDGMax(generations);
}

class LogFileWriterTest : public TSinkFixture {};

// Every thread numbers its lines; the files must hold each line once, whole,
// and each thread's lines in the order it sent them, across generations too.
void CheckConcurrentLines(const QStringList& lines, int threads, int perThread)
{
    static const QRegularExpression form(QStringLiteral("^T(\\d+) N(\\d+) (x*) end$"));
    ASSERT_EQ(lines.size(), threads * perThread);
    // Holds the next number expected from each thread, which exposes a lost, repeated or swapped
    // line. The order between threads is left open.
    std::vector<int> next(threads, 0);
    for (const QString& line : lines) {
        const auto m = form.match(line);
        ASSERT_TRUE(m.hasMatch()) << "broken line: " << line.toStdString();
        const int t = m.captured(1).toInt();
        const int n = m.captured(2).toInt();
        ASSERT_EQ(m.captured(3).size(), (n * 7 + t) % 200) << line.toStdString();
        ASSERT_EQ(n, next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
}

// The filler length must use the same formula as CheckConcurrentLines. The threads are joined here
// so that nobody is still sending when the caller stops the writer, which refuses lines after
// that.
void SendConcurrently(TLogFileWriter& w, int threads, int perThread)
{
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&w, t, perThread] {
            for (int n = 0; n < perThread; ++n)
                w.Send(QStringLiteral("T%1 N%2 %3 end").arg(t).arg(n).arg(QString((n * 7 + t) % 200, u'x')));
        });
    for (auto& th : pool) th.join();
}

TEST_F(LogFileWriterTest, ManyThreadsLoseNoLineAndInterleaveNone)
{
    const QString name = Dir.File("all.log");
    TLogFileWriter w;
    Configure(w, name, 0, 0);
    ASSERT_TRUE(w.StartLogging());
    SendConcurrently(w, 8, 2000);
    ASSERT_TRUE(w.StopLogging());
    CheckConcurrentLines(Lines(name), 8, 2000);
    EXPECT_TRUE(Reports().isEmpty());
}

TEST_F(LogFileWriterTest, ManyThreadsAcrossRotationsLoseNoLine)
{
    const QString name = Dir.File("rot.log");
    TLogFileWriter w;
    // 999 generations are far more than this run fills, so no line is lost by dropping an old
    // file.
    Configure(w, name, 32 * 1024, 999);
    ASSERT_TRUE(w.StartLogging());
    SendConcurrently(w, 6, 1500);
    ASSERT_TRUE(w.StopLogging());
    QStringList all;
    // Counts upward from generation 1 until a name is missing.
    int gens = 0;
    while (QFile::exists(TLogFileWriter::GenerationName(name, gens + 1))) ++gens;
    ASSERT_GT(gens, 3);
    // The highest number is the oldest file, so going down to 1 and ending with the current file
    // restores the order of sending.
    for (int g = gens; g >= 1; --g) {
        const QString gen = TLogFileWriter::GenerationName(name, g);
        // A file is rotated once it has reached the limit, so it may exceed it by part of a line.
        // The longest line here, such as T5 N1499 with 199 x, takes 214 bytes, which is below the
        // 300 allowed.
        EXPECT_GE(QFileInfo(gen).size(), 32 * 1024) << gen.toStdString();
        EXPECT_LT(QFileInfo(gen).size(), 32 * 1024 + 300) << gen.toStdString();
        all += Lines(gen);
    }
    all += Lines(name);
    CheckConcurrentLines(all, 6, 1500);
}

TEST_F(LogFileWriterTest, SizeLimitRotatesIntoNumberedGenerations)
{
    const QString name = Dir.File("sub/size.log");
    QDir().mkpath(Dir.File("sub"));
    TLogFileWriter w;
    Configure(w, name, 30, 3);  // three lines of 10 bytes fill a file
    ASSERT_TRUE(w.StartLogging());
    for (int i = 1; i <= 13; ++i) w.Send(QStringLiteral("line%1..").arg(i, 2, 10, QLatin1Char('0')));
    ASSERT_TRUE(w.StopLogging());
    EXPECT_EQ(Lines(name), (QStringList{"line13.."}));
    EXPECT_EQ(Lines(TLogFileWriter::GenerationName(name, 1)),
              (QStringList{"line10..", "line11..", "line12.."}));
    EXPECT_EQ(Lines(TLogFileWriter::GenerationName(name, 2)),
              (QStringList{"line07..", "line08..", "line09.."}));
    EXPECT_EQ(Lines(TLogFileWriter::GenerationName(name, 3)),
              (QStringList{"line04..", "line05..", "line06.."}));
    EXPECT_FALSE(QFile::exists(TLogFileWriter::GenerationName(name, 4)));
    EXPECT_EQ(TLogFileWriter::GenerationName(name, 7), name + ".007");
}

// Log lines name files, folders and servers: only the user reads them, in
// every generation, whatever the umask lets through.
TEST_F(LogFileWriterTest, LogFilesAreReadableByTheUserOnly)
{
    const QString name = Dir.File("private.log");
    // With a mask of 0 nothing but the writer's own choice of mode limits access. The mask belongs
    // to the whole process, so it is restored only after the writer has stopped and its files
    // exist.
    const mode_t oldMask = ::umask(0);
    TLogFileWriter w;
    Configure(w, name, 30, 2);
    ASSERT_TRUE(w.StartLogging());
    for (int i = 1; i <= 7; ++i) w.Send(QStringLiteral("line%1..").arg(i, 2, 10, QLatin1Char('0')));
    ASSERT_TRUE(w.StopLogging());
    ::umask(oldMask);
    for (const QString& file : {name, TLogFileWriter::GenerationName(name, 1), TLogFileWriter::GenerationName(name, 2)}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << file.toStdString();
        EXPECT_EQ(st.st_mode & 0777, mode_t(0600)) << file.toStdString();
    }
}

TEST_F(LogFileWriterTest, StartNewLogRotatesBetweenLinesOnlyWithGenerations)
{
    struct TCase {
        int Generations;
        bool SizeLimit;
        QStringList Current, First;
    };
    // StartNewLog rotates in the first case alone. Without generations, or with the size limit
    // switched off, both lines stay in one file. The limit of 1 MiB is never reached, so size
    // plays no part.
    const TCase cases[] = {{2, true, {"b"}, {"a"}}, {0, true, {"a", "b"}, {}}, {2, false, {"a", "b"}, {}}};
    int k = 0;
    for (const TCase& c : cases) {
        const QString name = Dir.File(QStringLiteral("new%1.log").arg(k++));
        TLogFileWriter w;
        Configure(w, name, 1 << 20, c.Generations);
        w.SetWriterUseFileSizeLimit(c.SizeLimit);
        ASSERT_TRUE(w.StartLogging());
        w.Send(QStringLiteral("a"));
        w.StartNewLog();
        w.Send(QStringLiteral("b"));
        ASSERT_TRUE(w.StopLogging());
        EXPECT_EQ(Lines(name), c.Current) << c.Generations;
        EXPECT_EQ(Lines(TLogFileWriter::GenerationName(name, 1)), c.First) << c.Generations;
    }
}

TEST_F(LogFileWriterTest, RotationDropsGenerationsBeyondTheCountAndKeepsOtherFiles)
{
    const QString name = Dir.File("gdg.log");
    Dir.Write("gdg.log", "current\r\n");
    for (int g = 1; g <= 5; ++g)
        Dir.Write(QStringLiteral("gdg.log.%1").arg(g, 3, 10, QLatin1Char('0')),
                  QByteArray::number(g) + "\r\n");
    // These three look like generations but do not have exactly three digits after the dot, so the
    // rotation must leave them alone.
    Dir.Write("gdg.log.01", "x");
    Dir.Write("gdg.log.0010", "x");
    Dir.Write("gdg.log.abc", "x");
    TLogFileWriter w;
    Configure(w, name, 1 << 20, 2);
    ASSERT_TRUE(w.StartLogging());
    w.StartNewLog();
    ASSERT_TRUE(w.StopLogging());
    // Nothing was sent after the rotation, so no new current file appears. The old one became .001
    // and the former .001 became .002.
    EXPECT_FALSE(QFile::exists(name));
    EXPECT_EQ(Lines(name + ".001"), QStringList{"current"});
    EXPECT_EQ(Lines(name + ".002"), QStringList{"1"});
    for (const char* gone : {".003", ".004", ".005"}) EXPECT_FALSE(QFile::exists(name + gone)) << gone;
    for (const char* kept : {".01", ".0010", ".abc"}) EXPECT_TRUE(QFile::exists(name + kept)) << kept;
}

// A writer that opened the next file right after rotating, instead of waiting for a line, would
// leave an empty log behind.
TEST_F(LogFileWriterTest, StopRightAfterARotationLeavesNoEmptyCurrentLog)
{
    const QString name = Dir.Write("quiet.log", "only line\r\n");
    TLogFileWriter w;
    Configure(w, name, 1 << 20, 2);
    ASSERT_TRUE(w.StartLogging());
    w.StartNewLog();
    w.Flush();  // the rotation is written in a batch of its own before the stop
    ASSERT_TRUE(w.StopLogging());
    EXPECT_FALSE(QFile::exists(name));
    EXPECT_EQ(Lines(name + ".001"), QStringList{"only line"});
}

TEST_F(LogFileWriterTest, AppendsToAnExistingFileAndRotatesItWhenAlreadyFull)
{
    const QString name = Dir.Write("old.log", "0123456789abcdef\r\n");
    TLogFileWriter w;
    // The existing file has 16 characters plus CRLF, 18 bytes, which is already over the limit of
    // 16. It is rotated before the new line is written.
    Configure(w, name, 16, 1);
    ASSERT_TRUE(w.StartLogging());
    w.Send(QStringLiteral("new"));
    ASSERT_TRUE(w.StopLogging());
    EXPECT_EQ(Lines(name + ".001"), QStringList{"0123456789abcdef"});
    EXPECT_EQ(Lines(name), QStringList{"new"});
}

TEST_F(LogFileWriterTest, StopWritesEverythingQueuedAndRefusesLaterLines)
{
    const QString name = Dir.File("stop.log");
    TLogFileWriter w;
    Configure(w, name, 0, 0);
    ASSERT_TRUE(w.StartLogging());
    for (int i = 0; i < 20000; ++i) w.Send(QStringLiteral("line %1 \u00e4\u20ac").arg(i));
    // Stopping has to wait for the whole queue; the count below would be short if it discarded
    // lines.
    ASSERT_TRUE(w.StopLogging());
    EXPECT_FALSE(w.Send(QStringLiteral("late")));
    const QStringList lines = Lines(name);
    ASSERT_EQ(lines.size(), 20000);
    EXPECT_EQ(lines.last(), QStringLiteral("line 19999 \u00e4\u20ac"));  // UTF-8 on disk
    EXPECT_TRUE(ReadAll(name).endsWith("\u20ac\r\n"));
}

TEST_F(LogFileWriterTest, UnwritableFolderIsReportedOnceWithoutBlocking)
{
    // A regular file stands where the folder should be, so opening the log below it fails whatever
    // rights the user has.
    Dir.Write("notafolder", "x");
    const QString name = Dir.File("notafolder/rule.log");
    TLogFileWriter w;
    Configure(w, name, 0, 0);
    ASSERT_TRUE(w.StartLogging());
    for (int i = 0; i < 500; ++i) {
        // Send still accepts the line: a failure to write is not passed on to the caller.
        EXPECT_TRUE(w.Send(QStringLiteral("lost %1").arg(i)));
        if (i % 50 == 0) w.Flush();  // several batches, several attempts
    }
    w.Flush();
    ASSERT_EQ(Reports().size(), 1);
    EXPECT_TRUE(Reports().first().contains(name)) << Reports().first().toStdString();

    // The folder comes back: writing resumes; a later failure would be reported anew.
    QFile::remove(Dir.File("notafolder"));
    ASSERT_TRUE(QDir().mkpath(Dir.File("notafolder")));
    w.Send(QStringLiteral("back"));
    ASSERT_TRUE(w.StopLogging());
    // The lines sent during the failure are gone; they are not kept for later.
    EXPECT_EQ(Lines(name), QStringList{"back"});
    EXPECT_EQ(Reports().size(), 1);
}

TEST_F(LogFileWriterTest, FullDiskIsReportedOnceAndNeverRotatesADevice)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
    TLogFileWriter w;
    // Writing to /dev/full fails as on a full disk. The limit of 1 byte and the ten calls of
    // StartNewLog would rotate an ordinary file; renaming the device would take it away from the
    // rest of the system.
    Configure(w, QStringLiteral("/dev/full"), 1, 1);
    ASSERT_TRUE(w.StartLogging());
    for (int i = 0; i < 200; ++i) {
        w.Send(QStringLiteral("line %1").arg(i));
        if (i % 20 == 0) w.StartNewLog();
    }
    ASSERT_TRUE(w.StopLogging());
    ASSERT_EQ(Reports().size(), 1);
    EXPECT_TRUE(Reports().first().contains(QStringLiteral("/dev/full")));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/dev/full")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/dev/full.001")));
}

// The same writer can be started again after a stop, and the name set in between applies from that
// start on.
TEST_F(LogFileWriterTest, RestartsWithNewSettings)
{
    TLogFileWriter w;
    Configure(w, Dir.File("one.log"), 0, 0);
    ASSERT_TRUE(w.StartLogging());
    w.Send(QStringLiteral("1"));
    ASSERT_TRUE(w.StopLogging());
    Configure(w, Dir.File("two.log"), 0, 0);
    ASSERT_TRUE(w.StartLogging());
    w.Send(QStringLiteral("2"));
    ASSERT_TRUE(w.StopLogging());
    EXPECT_EQ(Lines(Dir.File("one.log")), QStringList{"1"});
    EXPECT_EQ(Lines(Dir.File("two.log")), QStringList{"2"});
}

}  // namespace
