#include "GlobalFiltersTypes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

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
        if (!FProc.waitForFinished(5000)) FProc.kill();
        FProc.waitForFinished(1000);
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
