/*
 * Tests the logger that lies between a rule and the file writer: its defaults, the way its setters
 * tidy values, what Assign copies, and the text that reaches the file. The first tests work on the
 * object alone. The fixture then gives each test a logger with a fixed clock and a file in a
 * temporary folder, and the tests initialise it, send lines, stop it and read the file.
 */
#include "LogFileWriter.h"
#include "LogHotLogger.h"
#include "LogText.h"
#include "Persistent.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

namespace {

QStringList Lines(const QString& path)
{
    QStringList lines = QString::fromUtf8(ReadAll(path)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// A fixed time makes the expected prefix an exact text, 2017-05-04 13:45:12.345.
const QDateTime Fixed(QDate(2017, 5, 4), QTime(13, 45, 12, 345));

TEST(THotLogger, DefaultsAndStoredOrder)
{
    THotLogger log;
    // The list is compared as a whole, so a changed order of the properties fails as well as a
    // changed default.
    EXPECT_EQ(Published::Dump(&log),
              (QStringList{"Active=false", "FileSize=1", "FileName=", "SrvPrefix=Srv", "HisCnt=1",
                           "StartTag=", "StopTag=", "PrefixTag={now}", "Level=1", "UseDebug=false",
                           "Filter=", "NewEachDay=false", "Logging=false", "ShowSource=true"}));
    EXPECT_EQ(log.DayOfYear(), QDate::currentDate().dayOfYear());
}

TEST(THotLogger, SettersNormalise)
{
    THotLogger log;
    log.SetSrvPrefix(QStringLiteral("   "));
    EXPECT_EQ(log.SrvPrefix(), QStringLiteral("Srv"));
    log.SetSrvPrefix(QString());
    EXPECT_EQ(log.SrvPrefix(), QStringLiteral("Srv"));
    log.SetSrvPrefix(QStringLiteral("Svc"));
    EXPECT_EQ(log.SrvPrefix(), QStringLiteral("Svc"));
    // The filter is put in lower case, its blank entry is dropped and it ends with a semicolon, so
    // " ;Error" becomes "error;".
    log.SetFilter(QStringLiteral(" ;Error"));
    EXPECT_EQ(log.Filter(), QStringLiteral("error;"));
    // The storage walker reads the same form back.
    EXPECT_EQ(Published::Get(&log, QStringLiteral("Filter")).toString(), QStringLiteral("error;"));
}

TEST(THotLogger, AssignCopiesSettingsButNotTheRunState)
{
    THotLogger source;
    // The settings get values other than their defaults, so one that Assign forgets shows up as a
    // difference.
    source.SetActive(true);
    source.SetLogging(true);
    source.SetFileSize(7);
    source.SetFileName(QStringLiteral("/x/y.log"));
    source.SetSrvPrefix(QStringLiteral("Svc"));
    source.SetHisCnt(4);
    source.SetStartTag(QStringLiteral("a;b"));
    source.SetStopTag(QStringLiteral("c"));
    source.SetPrefixTag(QStringLiteral("P"));
    source.SetLevel(9);
    source.SetUseDebug(true);
    source.SetFilter(QStringLiteral("Warn"));
    source.SetNewEachDay(true);
    source.SetShowSource(false);
    THotLogger copy;
    copy.Assign(source);
    EXPECT_FALSE(copy.Active());
    EXPECT_EQ(copy.Writer(), nullptr);
    // Active is part of the comparison but is not copied, so it is set by hand to leave just the
    // settings to compare.
    copy.SetActive(true);
    QString diff;
    EXPECT_TRUE(Published::Equal(&copy, &source, &diff)) << diff.toStdString();
}

class THotLoggerFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log.SetClock([] { return Fixed; });
        Log.SetFileName(Dir.File("deep/er/rule.log"));
        Log.SetLogging(true);
    }
    // Declared before Log so that the logger, which may still write on destruction, goes first.
    TTempDir Dir;
    THotLogger Log;
};

TEST_F(THotLoggerFile, StartLinesPrefixedLinesStopLines)
{
    // The tag is split at semicolons and blank pieces are skipped, which leaves two lines. {now}
    // is replaced, but start and stop lines get no prefix.
    Log.SetStartTag(QStringLiteral(";;Log started {now};; ;Second"));
    Log.SetStopTag(QStringLiteral("Log stopped"));
    Log.InitLogger();  // makes the missing folders
    ASSERT_TRUE(Log.Active());
    Log.SendLogger(QStringLiteral("Invoices [DSTMEM] InitdmDestMem Successful"));
    // The line break becomes a single space, so one message cannot appear as two log lines.
    Log.SendLogger(QStringLiteral("Invoices [FTPGET] got a\r\nforged line"));
    Log.StopLogger();
    EXPECT_FALSE(Log.Active());
    EXPECT_EQ(Lines(Log.FileName()), (QStringList{
                                         "Log started 2017-05-04 13:45:12.345",
                                         "Second",
                                         "2017-05-04 13:45:12.345 Invoices [DSTMEM] InitdmDestMem Successful",
                                         "2017-05-04 13:45:12.345 Invoices [FTPGET] got a forged line",
                                         "Log stopped",
                                     }));
}

TEST_F(THotLoggerFile, EmptyPrefixAndRestartAppend)
{
    Log.SetPrefixTag(QString());
    Log.InitLogger();
    Log.SendLogger(QStringLiteral("one"));
    // The file must be continued, not emptied, and the line sent after the stop must not reach it.
    Log.InitLogger();  // restarts the same writer on the same file
    Log.SendLogger(QStringLiteral("two"));
    Log.StopLogger();
    Log.SendLogger(QStringLiteral("after stop"));
    Log.Flush();
    EXPECT_EQ(Lines(Log.FileName()), (QStringList{"one", "two"}));
}

TEST_F(THotLoggerFile, NoFileNameOrFolderLeavesItInactive)
{
    QStringList reports;
    SetLogErrorSink([&](const QString& t) { reports.append(t); });
    // A blank name leaves the logger inactive without a report, whereas a folder that cannot be
    // made gives one.
    Log.SetFileName(QStringLiteral("  "));
    Log.InitLogger();
    EXPECT_FALSE(Log.Active());
    EXPECT_TRUE(reports.isEmpty());

    Dir.Write("file", "x");
    Log.SetFileName(Dir.File("file/sub/rule.log"));
    Log.InitLogger();
    EXPECT_FALSE(Log.Active());
    Log.SendLogger(QStringLiteral("dropped"));
    // The sink refers to the local list, and Log outlives this function, so it is removed here.
    SetLogErrorSink({});
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(THotLoggerFile, GenerationSettingsReachTheWriter)
{
    Log.SetHisCnt(2);
    Log.InitLogger();
    Log.SendLogger(QStringLiteral("a"));
    Log.StartNewLog();
    Log.SendLogger(QStringLiteral("b"));
    Log.StopLogger();
    // With HisCnt at 2 the writer keeps generations, so StartNewLog moves the first line to .001.
    EXPECT_EQ(Lines(Log.FileName() + ".001"), QStringList{"2017-05-04 13:45:12.345 a"});
    EXPECT_EQ(Lines(Log.FileName()), QStringList{"2017-05-04 13:45:12.345 b"});
}

TEST_F(THotLoggerFile, DestructionStopsAndWritesStopLines)
{
    const QString name = Log.FileName();
    {
        THotLogger local;
        // With an empty prefix the lines do not depend on the clock.
        local.Assign(Log);
        local.SetPrefixTag(QString());
        local.SetStopTag(QStringLiteral("bye"));
        local.InitLogger();
        for (int i = 0; i < 1000; ++i) local.SendLogger(QString::number(i));
    }
    const QStringList lines = Lines(name);
    // The destructor has to write the 1000 queued lines and then the stop line.
    ASSERT_EQ(lines.size(), 1001);
    EXPECT_EQ(lines.last(), QStringLiteral("bye"));
}

}  // namespace
