// The power-loss file system itself: a writer that skips a flush loses what
// that flush guards after a cut, and one that flushes file and folder keeps
// its file; close and syncfs make nothing durable; an injected write-back
// error is reported once and its data never lands.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "PowerFs.h"
#include "TestSupport.h"

namespace {

using TCut = TPowerFs::TCut;

QByteArray Pattern(int size, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char& c : data) c = char(gen() & 0xFF);
    return data;
}

enum class TFate { Whole, Short, Missing };

const char* FateName(TFate f)
{
    return f == TFate::Whole ? "whole" : f == TFate::Short ? "short" : "missing";
}

TFate FateOf(const QString& path, const QByteArray& data)
{
    if (!QFile::exists(path)) return TFate::Missing;
    return ReadAll(path) == data ? TFate::Whole : TFate::Short;
}

struct TWriterCase {
    const char* Name;
    bool FsyncFile;    // fsync of the written file before the rename
    bool SyncFs;       // syncfs on the folder (a no-op here, as on every FUSE mount)
    bool FsyncFolder;  // fsync of the folder after the rename
    TCut Cut;
    TFate Expected;
};

class PowerFsWriter : public ::testing::TestWithParam<TWriterCase> {};

// Write to a temporary name, rename to the final name, cut the power.
TEST_P(PowerFsWriter, KeepsExactlyWhatWasFlushed)
{
    const TWriterCase c = GetParam();
    TTempDir tmp;
    TPowerFs fs(tmp.File(QStringLiteral("power")));
    if (!MountForTest(fs)) return;
    ASSERT_TRUE(MakeFolderDurably(fs.File(QStringLiteral("out"))));
    const QByteArray data = Pattern(300 * 1024, 7);  // several write requests
    const QByteArray temp = QFile::encodeName(fs.File(QStringLiteral("out/.final.part")));
    const QByteArray final = QFile::encodeName(fs.File(QStringLiteral("out/final")));

    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    if (c.FsyncFile) {
        ASSERT_EQ(::fsync(fd), 0);
    }
    ASSERT_EQ(::close(fd), 0);
    ASSERT_EQ(::rename(temp.constData(), final.constData()), 0);
    const int dir = ::open(QFile::encodeName(fs.File(QStringLiteral("out"))).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    if (c.SyncFs) {
        ASSERT_EQ(::syncfs(dir), 0);
    }
    if (c.FsyncFolder) {
        ASSERT_EQ(::fsync(dir), 0);
    }
    ::close(dir);
    EXPECT_EQ(ReadAll(QString::fromLocal8Bit(final)), data) << "before the cut the file reads whole";

    QString error;
    ASSERT_TRUE(fs.Cut(c.Cut, 1, error)) << qPrintable(error);
    // A frozen file system answers nothing but errors, as a dead disk.
    EXPECT_LT(::open(final.constData(), O_RDONLY | O_CLOEXEC), 0);
    ASSERT_TRUE(fs.Remount(error)) << qPrintable(error);
    const TFate fate = FateOf(QString::fromLocal8Bit(final), data);
    EXPECT_EQ(fate, c.Expected) << "got " << FateName(fate) << ", expected " << FateName(c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerFsWriter,
    ::testing::Values(
        // Nothing flushed: the journal may keep the rename, never the data.
        TWriterCase{"noFlushKeep", false, false, false, TCut::Keep, TFate::Short},
        TWriterCase{"noFlushDrop", false, false, false, TCut::Drop, TFate::Missing},
        // The data flushed, the folder not: the new name is lost.
        TWriterCase{"fileOnlyDrop", true, false, false, TCut::Drop, TFate::Missing},
        TWriterCase{"fileOnlyKeep", true, false, false, TCut::Keep, TFate::Whole},
        // The folder flushed, the data not: the name holds an empty file.
        TWriterCase{"folderOnlyDrop", false, false, true, TCut::Drop, TFate::Short},
        // syncfs and close make nothing durable.
        TWriterCase{"syncfsAndFolderDrop", false, true, true, TCut::Drop, TFate::Short},
        // Both flushed: whatever the cut keeps of the rest.
        TWriterCase{"bothDrop", true, false, true, TCut::Drop, TFate::Whole},
        TWriterCase{"bothKeep", true, false, true, TCut::Keep, TFate::Whole},
        TWriterCase{"bothRandom", true, true, true, TCut::Random, TFate::Whole}),
    [](const ::testing::TestParamInfo<TWriterCase>& info) { return info.param.Name; });

TEST(PowerFs, RemovalAndNewFolderNeedTheirFolderFlushed)
{
    TTempDir tmp;
    TPowerFs fs(tmp.File(QStringLiteral("power")));
    if (!MountForTest(fs)) return;
    const QByteArray old = Pattern(5000, 1), fresh = Pattern(7000, 2);
    ASSERT_TRUE(WriteDurably(fs.File(QStringLiteral("a/old")), old));
    ASSERT_TRUE(WriteDurably(fs.File(QStringLiteral("a/gone")), old));
    ASSERT_TRUE(QFile::remove(fs.File(QStringLiteral("a/old"))));  // folder not flushed
    ASSERT_TRUE(QFile::remove(fs.File(QStringLiteral("a/gone"))));
    ASSERT_TRUE(QFile::exists(fs.File(QStringLiteral("a"))));
    ASSERT_TRUE(SyncPath(fs.File(QStringLiteral("a"))));  // this one is gone for good
    ASSERT_TRUE(WriteDurably(fs.File(QStringLiteral("a/x")), fresh));
    ASSERT_TRUE(QFile::remove(fs.File(QStringLiteral("a/x"))));
    // A new folder flushed with its file, its parent not: the folder is lost.
    ASSERT_TRUE(MakeFolderDurably(fs.File(QStringLiteral("p"))));
    ASSERT_EQ(::mkdir(QFile::encodeName(fs.File(QStringLiteral("p/b"))).constData(), 0755), 0);
    ASSERT_TRUE(WriteDurably(fs.File(QStringLiteral("p/b/f")), fresh));
    // A hard link, flushed: a second durable name of the same data.
    ASSERT_TRUE(WriteDurably(fs.File(QStringLiteral("c/one")), fresh));
    ASSERT_EQ(::link(QFile::encodeName(fs.File(QStringLiteral("c/one"))).constData(),
                     QFile::encodeName(fs.File(QStringLiteral("c/two"))).constData()),
              0);
    ASSERT_TRUE(SyncPath(fs.File(QStringLiteral("c"))));

    QString error;
    ASSERT_TRUE(fs.Cut(TCut::Drop, 1, error)) << qPrintable(error);
    ASSERT_TRUE(fs.Remount(error)) << qPrintable(error);
    // The flush of "a" after the first two removals made them durable.
    EXPECT_FALSE(QFile::exists(fs.File(QStringLiteral("a/old"))));
    EXPECT_FALSE(QFile::exists(fs.File(QStringLiteral("a/gone"))));
    EXPECT_EQ(ReadAll(fs.File(QStringLiteral("a/x"))), fresh) << "an unflushed removal is undone";
    EXPECT_FALSE(QFile::exists(fs.File(QStringLiteral("p/b"))));
    EXPECT_TRUE(QFile::exists(fs.File(QStringLiteral("p"))));
    EXPECT_EQ(ReadAll(fs.File(QStringLiteral("c/one"))), fresh);
    EXPECT_EQ(ReadAll(fs.File(QStringLiteral("c/two"))), fresh);

    // Keep: every folder change reaches the disk, unflushed data does not.
    ASSERT_TRUE(QFile::remove(fs.File(QStringLiteral("a/x"))));
    ASSERT_TRUE(WriteDurably(fs.File(QStringLiteral("d/y")), fresh));
    {
        QFile f(fs.File(QStringLiteral("d/y")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write("tail not flushed");
    }
    ASSERT_TRUE(fs.Cut(TCut::Keep, 1, error)) << qPrintable(error);
    ASSERT_TRUE(fs.Remount(error)) << qPrintable(error);
    EXPECT_FALSE(QFile::exists(fs.File(QStringLiteral("a/x"))));
    EXPECT_EQ(ReadAll(fs.File(QStringLiteral("d/y"))), fresh);
}

TEST(PowerFs, WriteBackErrorIsReportedOnceAndTheDataNeverLands)
{
    TTempDir tmp;
    TPowerFs fs(tmp.File(QStringLiteral("power")));
    if (!MountForTest(fs)) return;
    QString error;
    ASSERT_TRUE(fs.FailFsync(QStringLiteral("*bad*"), error)) << qPrintable(error);
    ASSERT_TRUE(MakeFolderDurably(fs.File(QStringLiteral("w"))));
    const QByteArray data = Pattern(9000, 3);
    auto writeAndSync = [&](const QString& name, int& first, int& second) {
        const int fd = ::open(QFile::encodeName(fs.File(name)).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        first = ::fdatasync(fd) == 0 ? 0 : errno;
        second = ::fsync(fd) == 0 ? 0 : errno;
        ::close(fd);
    };
    int first = 0, second = 0;
    writeAndSync(QStringLiteral("w/.bad.tmp"), first, second);
    EXPECT_EQ(first, EIO);
    EXPECT_EQ(second, 0) << "the error is reported once, as Linux does";
    ASSERT_EQ(::rename(QFile::encodeName(fs.File(QStringLiteral("w/.bad.tmp"))).constData(),
                       QFile::encodeName(fs.File(QStringLiteral("w/bad"))).constData()),
              0);
    writeAndSync(QStringLiteral("w/good"), first, second);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    ASSERT_TRUE(SyncPath(fs.File(QStringLiteral("w"))));
    EXPECT_EQ(fs.Stats()[QStringLiteral("fsync_failed")], 1);

    ASSERT_TRUE(fs.Cut(TCut::Random, 5, error)) << qPrintable(error);
    ASSERT_TRUE(fs.Remount(error)) << qPrintable(error);
    EXPECT_EQ(FateOf(fs.File(QStringLiteral("w/bad")), data), TFate::Short);
    EXPECT_EQ(FateOf(fs.File(QStringLiteral("w/good")), data), TFate::Whole);
}

TEST(PowerFs, OrderlyUnmountKeepsEverythingAndStopsItsProcess)
{
    TTempDir tmp;
    TPowerFs fs(tmp.File(QStringLiteral("power")));
    if (!MountForTest(fs)) return;
    tmp.Write(QStringLiteral("power/mnt/n/plain"), "written, never flushed");
    QString error;
    ASSERT_TRUE(fs.Unmount(error)) << qPrintable(error);
    EXPECT_FALSE(fs.Mounted());
    EXPECT_FALSE(QFile::exists(fs.File(QStringLiteral("n/plain"))));  // the bare mount point
    ASSERT_TRUE(fs.Mount(error)) << qPrintable(error);
    EXPECT_EQ(ReadAll(fs.File(QStringLiteral("n/plain"))), QByteArray("written, never flushed"));
}

}  // namespace
