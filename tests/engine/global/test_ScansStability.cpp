#include "GlobalDebug.h"
#include "GlobalFiltersEntry.h"
#include "GlobalFiltersTypes.h"
#include "GlobalScans.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

TEST(CheckStabilized, SameValueOnTheNextScanThenStartsOver)
{
    TStringList list;
    EXPECT_FALSE(CheckStabilized("", false, true, "/in/", "a.txt", 10, list));
    EXPECT_EQ(list.ToQStringList(), QStringList{"/in/a.txt;10"});
    EXPECT_TRUE(CheckStabilized("", false, true, "/in/", "a.txt", 10, list));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(CheckStabilized("", false, true, "/in/", "a.txt", 10, list));
    EXPECT_EQ(list.Count(), 1);
}

TEST(CheckStabilized, ChangedValueIsStoredAndSwitchOffLeavesTheList)
{
    TStringList list;
    CheckStabilized("", false, true, "/in/", "a.txt", 10, list);
    EXPECT_FALSE(CheckStabilized("", false, true, "/in/", "a.txt", 20, list));
    EXPECT_EQ(list.ToQStringList(), QStringList{"/in/a.txt;20"});
    EXPECT_FALSE(CheckStabilized("", false, false, "/in/", "a.txt", 20, list));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(CheckStabilized("", false, true, "/in/", "a.txt", 20, list));
}

TEST(CheckStabilized, KeysNameFilesExactly)
{
    TStringList list;
    CheckStabilized("", false, true, "/in/", "A.txt", 5, list);
    // Two Linux files whose names differ in case are two entries.
    EXPECT_FALSE(CheckStabilized("", false, true, "/in/", "a.txt", 5, list));
    EXPECT_EQ(list.Count(), 2);
    // A ";" in a file name does not split the key from its value.
    EXPECT_FALSE(CheckStabilized("", false, true, "/in/", "x;1", 7, list));
    EXPECT_TRUE(CheckStabilized("", false, true, "/in/", "x;1", 7, list));
    // Key that is a prefix of another key is not confused with it.
    EXPECT_FALSE(CheckStabilized("", false, true, "/in/", "A.tx", 5, list));
    // A value that is not a number counts as 0.
    list.Add("/in/bad;xyz");
    EXPECT_TRUE(CheckStabilized("", false, true, "/in/", "bad", 0, list));
}

TEST(CheckStabilized, TraceLinesUnderTheDebugSwitch)
{
    QStringList lines;
    SetDebugSink([&lines](const QString& line) { lines << line.section(QStringLiteral(": "), 1); });
    TStringList list;
    CheckStabilized("R1 ", true, true, "/in/", "a.txt", 10, list);
    CheckStabilized("R1 ", true, true, "/in/", "a.txt", 11, list);
    CheckStabilized("R1 ", true, true, "/in/", "a.txt", 11, list);
    CheckStabilized("R1 ", false, true, "/in/", "b.txt", 1, list);
    SetDebugSink({});
    EXPECT_EQ(lines, (QStringList{
                         "R1 CheckStabilized /in/a.txt;10", "R1 CheckStabilized, add /in/a.txt",
                         "R1 CheckStabilized /in/a.txt;11", "R1 CheckStabilized, /in/a.txt Not Stabilized;10",
                         "R1 CheckStabilized /in/a.txt;11", "R1 CheckStabilized /in/a.txt Stabilized;11"}));
}

// The keyed list used by the folder source answers and traces as the line list.
TEST(CheckStabilized, KeyedListAnswersAndTracesAsTheLineList)
{
    struct TCall {
        bool Folder;
        bool Use;
        const char* Name;
        qint64 Value;
    };
    const TCall calls[] = {
        {false, true, "a.txt", 10},  {false, true, "A.txt", 10},  {false, true, "a.txt", 11},
        {false, true, "a.txt", 11},  {false, true, "a.txt", 11},  {false, false, "b.txt", 3},
        {false, true, "x;1", 7},     {false, true, "x;1", 7},     {false, true, "A.tx", 10},
        {true, true, "/in/s/", 100}, {true, true, "/in/s/", 150}, {true, true, "/in/s/", 150},
    };
    QStringList lines;
    SetDebugSink([&lines](const QString& line) { lines << line.section(QStringLiteral(": "), 1); });
    TStringList plain;
    TStabilityList keyed;
    for (const TCall& c : calls) {
        SCOPED_TRACE(c.Name);
        lines.clear();
        const bool expected = c.Folder ? CheckPathStabilized("R ", true, c.Name, c.Value, plain)
                                       : CheckStabilized("R ", true, c.Use, "/in/", c.Name, c.Value, plain);
        const QStringList expectedLines = lines;
        lines.clear();
        const bool got = c.Folder ? CheckPathStabilized("R ", true, c.Name, c.Value, keyed)
                                  : CheckStabilized("R ", true, c.Use, "/in/", c.Name, c.Value, keyed);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(lines, expectedLines);
        QStringList a = plain.ToQStringList(), b = keyed.Lines();
        a.sort();
        b.sort();
        EXPECT_EQ(b, a);
    }
    SetDebugSink({});
    keyed.Clear();
    EXPECT_TRUE(keyed.IsEmpty());
}

TEST(CheckPathStabilized, FolderTreeSizeBetweenScans)
{
    TStringList list;
    EXPECT_FALSE(CheckPathStabilized("", false, "/in/sub/", 100, list));
    EXPECT_FALSE(CheckPathStabilized("", false, "/in/sub/", 150, list));
    EXPECT_TRUE(CheckPathStabilized("", false, "/in/sub/", 150, list));
}

namespace {

// Another process appending to a file: each Write() adds 100 bytes and waits
// until they are written; Close() ends the process and so its descriptor.
class TWriter {
public:
    explicit TWriter(const QString& file)
    {
        FProc.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import sys\n"
                                    "f=open(sys.argv[1],'a')\n"
                                    "print('ready',flush=True)\n"
                                    "for line in sys.stdin:\n"
                                    "    f.write('x'*100); f.flush(); print('ok',flush=True)\n"),
                     file});
        Wait();
    }
    ~TWriter() { Close(); }
    bool Write()
    {
        FProc.write("w\n");
        return Wait();
    }
    void Close()
    {
        if (FProc.state() == QProcess::NotRunning) return;
        FProc.closeWriteChannel();
        if (!FProc.waitForFinished(60000)) FProc.kill();
        FProc.waitForFinished(60000);
    }

private:
    bool Wait()
    {
        return WaitFor([this] {
                   FProc.waitForReadyRead(20);
                   return FProc.canReadLine() || FProc.state() == QProcess::NotRunning;
               }) &&
               !FProc.readLine().isEmpty();
    }
    QProcess FProc;
};

}  // namespace

// Scans a file while another process is still writing it; each scan is one
// tick of the scan clock. The file is taken only once its size and write time
// stop changing between two scans and no other process has it open for writing.
TEST(Stability, FileStillBeingWrittenIsTakenOnlyAfterItSettles)
{
    TTempDir dir;
    const QString path = dir.Write("grow.dat", "");
    TWriter writer(path);
    TStringList stab;
    int accepted = -1;
    const auto scan = [&](int tick) {
        TFindData fd;
        ASSERT_TRUE(ReadFindData(path, fd));
        const bool inUse = IsFileInUse("", false, path);
        const qint64 value = FileStabilityValue(fd.Size, fd.LastWriteTime);
        const bool stable = CheckStabilized("", false, true, dir.Path() + "/", "grow.dat", value, stab);
        if (stable && !inUse && accepted < 0) accepted = tick;
    };
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_TRUE(writer.Write());
        scan(tick);
    }
    scan(3);  // the writer pauses: unchanged, but still held open for writing
    EXPECT_EQ(accepted, -1);
    writer.Close();
    scan(4);  // the line was used up at tick 3, so this scan starts over
    scan(5);
    EXPECT_EQ(accepted, 5);

    // Same size, new write time: a rewrite in place is a change.
    EXPECT_NE(FileStabilityValue(400, 1000), FileStabilityValue(400, 2000));
    EXPECT_NE(FileStabilityValue(400, 1000), FileStabilityValue(401, 1000));
}
