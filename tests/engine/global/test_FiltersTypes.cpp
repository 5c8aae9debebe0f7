#include "GlobalFiltersTypes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(FileTypes, NamesExtensionsAndBits)
{
    EXPECT_EQ(FileTypeName(32), "JLS");
    EXPECT_EQ(FileTypeExtension(16), ".tif");
    EXPECT_EQ(FileTypeName(3), "???");
    EXPECT_EQ(FileTypeExtension(0), ".???");
    EXPECT_EQ(FileTypeFromName("PDF"), 64);
    EXPECT_EQ(FileTypeFromName("pdf"), 0);
    EXPECT_EQ(FileTypeFromName("???"), 0);
}

TEST(FileTypes, DetectBySignature)
{
    TTempDir dir;
    struct {
        const char* name;
        QByteArray head;
        int bit;
    } rows[] = {
        {"a.jpg", QByteArray("\xFF\xD8\xFF\xE0\x00", 5), 1},
        {"a.jls", QByteArray("\xFF\xD8\xFF\xF7\x00", 5), 32},  // shares the JPEG start
        {"a.gif", "GIF89a", 2},
        {"a.bmp", "BM\x01\x02\x03", 4},
        {"a.png", QByteArray("\x89PNG\r\n", 6), 8},
        {"a.tif", QByteArray("II*\x00\x01", 5), 16},
        {"b.tif", QByteArray("MM\x00\x2B\x01", 5), 16},
        {"c.tif", "I I\x01\x02", 16},
        {"a.pdf", "%PDF-1.7", 64},
        {"a.txt", "hello", 0},
    };
    for (const auto& r : rows) {
        const QString path = dir.Write(r.name, r.head + QByteArray(10, 'z'));
        QString log;
        int type = 0;
        const bool hit = DetectFileType(log, type, 0x7F, path);
        EXPECT_EQ(type, r.bit) << r.name;
        EXPECT_EQ(hit, r.bit != 0) << r.name;
        EXPECT_TRUE(log.startsWith("File Type of " + path + ", Result: ")) << log.toStdString();
        if (r.bit) {
            type = 0;
            EXPECT_FALSE(DetectFileType(log, type, 0x7F & ~r.bit, path)) << r.name;  // not in the mask
            EXPECT_EQ(type, r.bit);
        }
    }
    QString log;
    int type = 0;
    EXPECT_FALSE(DetectFileType(log, type, 0x7F, dir.Write("short.png", QByteArray("\x89PNG", 4))));
    EXPECT_TRUE(log.startsWith("ChkTypesFileFilter of ")) << log.toStdString();
    EXPECT_FALSE(DetectFileType(log, type, 0x7F, dir.File("none")));
    EXPECT_EQ(log, "File: " + dir.File("none") + " doesn't exist!");
}

namespace {

// A child process that opens the file in the given way and waits for its
// stdin to close; the test waits for its "ready" line.
class THolder {
public:
    THolder(const QString& file, const QString& how)
    {
        FProc.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import sys,fcntl\n"
                                    "how=sys.argv[2]\n"
                                    "f=open(sys.argv[1], 'r' if how in ('read','lock') else 'a')\n"
                                    "if how=='lock': fcntl.flock(f, fcntl.LOCK_SH)\n"
                                    "print('ready', flush=True)\n"
                                    "sys.stdin.read()\n"),
                     file, how});
    }
    bool Ready()
    {
        return WaitFor([this] {
                   FProc.waitForReadyRead(20);
                   return FProc.canReadLine() || FProc.state() == QProcess::NotRunning;
               }) &&
               FProc.readLine().startsWith("ready");
    }
    ~THolder()
    {
        FProc.closeWriteChannel();
        if (!FProc.waitForFinished(60000)) FProc.kill();
        FProc.waitForFinished(60000);
    }

private:
    QProcess FProc;
};

}  // namespace

TEST(IsFileInUse, AnotherProcessWritingOrLockingCountsReadingDoesNot)
{
    TTempDir dir;
    const QString file = dir.Write("busy.dat", "x");
    EXPECT_FALSE(IsFileInUse("", false, file));
    EXPECT_FALSE(IsFileInUse("", false, dir.File("missing.dat")));
    {
        THolder writer(file, "write");
        ASSERT_TRUE(writer.Ready());
        EXPECT_TRUE(IsFileInUse("", true, file));
    }
    EXPECT_TRUE(WaitFor([&] { return !IsFileInUse("", false, file); }));
    {
        THolder reader(file, "read");
        ASSERT_TRUE(reader.Ready());
        EXPECT_FALSE(IsFileInUse("", false, file));
    }
    {
        THolder locker(file, "lock");
        ASSERT_TRUE(locker.Ready());
        EXPECT_TRUE(IsFileInUse("", false, file));
    }
    // Our own descriptors do not count: only other processes hold a file.
    const int fd = open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(IsFileInUse("", false, file));
    close(fd);
}

TEST(IsFileInUse, ReadOnlyFileStaysReadOnly)
{
    TTempDir dir;
    const QString file = dir.Write("ro.dat", "x");
    const QByteArray native = QFile::encodeName(file);
    ASSERT_EQ(chmod(native.constData(), 0444), 0);
    EXPECT_FALSE(IsFileInUse("", false, file));
    struct stat st {};
    ASSERT_EQ(stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

namespace {

// A snapshot whose clocks stand still; wall time an hour ahead makes every
// file older than the snapshot, an hour back makes every file newer.
struct TStillSnapshot {
    explicit TStillSnapshot(qint64 wallShiftSeconds)
    {
        const qint64 wall = QDateTime::currentMSecsSinceEpoch() * 1000000 + wallShiftSeconds * 1000000000LL;
        Snapshot.SetClocks([this] { return Now; }, [wall] { return wall; });
    }
    std::chrono::steady_clock::time_point Now{};
    TInUseSnapshot Snapshot{std::chrono::milliseconds(1000)};
};

}  // namespace

TEST(InUseSnapshot, OneReadAnswersAsTheFileTestForManyFiles)
{
    TTempDir dir;
    const QString written = dir.Write("w.dat", "x"), locked = dir.Write("l.dat", "x"),
                  read = dir.Write("r.dat", "x");
    THolder writer(written, "write"), locker(locked, "lock"), reader(read, "read");
    ASSERT_TRUE(writer.Ready());
    ASSERT_TRUE(locker.Ready());
    ASSERT_TRUE(reader.Ready());
    // Made before the tables are read: the still wall clock makes any file look
    // older than the read, so one made later could take the inode of a file
    // another test process had locked then and look locked itself.
    QStringList files;
    for (int i = 0; i < 20; ++i) files << dir.Write(QString("f%1").arg(i), "x");
    TStillSnapshot s(3600);
    for (const QString& f : files) EXPECT_FALSE(s.Snapshot.IsFileInUse("", false, f));
    EXPECT_TRUE(s.Snapshot.IsFileInUse("", false, written));
    EXPECT_TRUE(s.Snapshot.IsFileInUse("", false, locked));
    EXPECT_FALSE(s.Snapshot.IsFileInUse("", false, read));
    EXPECT_FALSE(s.Snapshot.IsFileInUse("", false, dir.File("missing.dat")));
    EXPECT_EQ(s.Snapshot.Reads(), 1);
    // Our own writers do not count.
    const int fd = open(QFile::encodeName(read).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(s.Snapshot.IsFileInUse("", false, read));
    close(fd);
}

TEST(InUseSnapshot, ClosedSinceTheReadIsFreeAndAStaleSnapshotIsReadAgain)
{
    TTempDir dir;
    const QString file = dir.Write("a.dat", "x"), later = dir.Write("b.dat", "x");
    TStillSnapshot s(3600);
    {
        THolder writer(file, "write");
        ASSERT_TRUE(writer.Ready());
        EXPECT_TRUE(s.Snapshot.IsFileInUse("", false, file));
    }
    // The descriptor seen at the read is gone: confirmed live, not from the table.
    EXPECT_TRUE(WaitFor([&] { return !s.Snapshot.IsFileInUse("", false, file); }));
    EXPECT_EQ(s.Snapshot.Reads(), 1);

    // A writer that opened after the read, without changing the file, is
    // seen once the snapshot is older than its age limit.
    THolder writer(later, "write");
    ASSERT_TRUE(writer.Ready());
    EXPECT_FALSE(s.Snapshot.IsFileInUse("", false, later));
    s.Now += std::chrono::milliseconds(1001);
    EXPECT_TRUE(s.Snapshot.IsFileInUse("", false, later));
    EXPECT_EQ(s.Snapshot.Reads(), 2);
}

TEST(InUseSnapshot, FileChangedAfterTheReadIsTestedOnFreshTables)
{
    TTempDir dir;
    const QString file = dir.Write("a.dat", "x");
    TStillSnapshot s(-3600);  // every file looks changed after any read
    EXPECT_FALSE(s.Snapshot.IsFileInUse("", false, file));
    THolder writer(file, "write");
    ASSERT_TRUE(writer.Ready());
    EXPECT_TRUE(s.Snapshot.IsFileInUse("", false, file));
    EXPECT_EQ(s.Snapshot.Reads(), 2);
}
