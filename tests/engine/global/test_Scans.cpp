#include "GlobalFilters.h"
#include "GlobalScans.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void MakeDir(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

void Link(const QString& target, const QString& link)
{
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

bool Exists(const QString& path)
{
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

TMaskArray Masks(const QString& text, const QString& def = QString())
{
    TMaskArray a;
    BuildMaskArray(text, def, a);
    return a;
}

// base/          a.txt (3)  b.TXT (4)  .hidden (5)
//   sub/         c.txt (6)
//     deep/      d.log (7)
//   .dot/        e.txt (8)
//   loop -> ..   (a link back up)
//   out -> outside folder with big.txt (1000)
class ScanTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        Base = Dir.File("base");
        Dir.Write("base/a.txt", "aaa");
        Dir.Write("base/b.TXT", "bbbb");
        Dir.Write("base/.hidden", "hhhhh");
        Dir.Write("base/sub/c.txt", "cccccc");
        Dir.Write("base/sub/deep/d.log", "ddddddd");
        Dir.Write("base/.dot/e.txt", "eeeeeeee");
        Dir.Write("outside/big.txt", QByteArray(1000, 'x'));
        Link("..", Base + "/loop");
        Link(Dir.File("outside"), Base + "/out");
        Link(Dir.File("outside/big.txt"), Base + "/big-link.txt");
    }
    TTempDir Dir;
    QString Base;
};

}  // namespace

TEST_F(ScanTree, CountFilesNeverFollowsLinksAndSkipsHiddenFolders)
{
    int count = -1;
    CountFiles("", false, count, Base, "*.*", false);
    EXPECT_EQ(count, 3);  // a.txt, b.TXT, .hidden: links are no files
    CountFiles("", false, count, Base + "/", "*.txt", true);
    EXPECT_EQ(count, 3);  // a.txt, b.TXT, sub/c.txt; .dot is hidden, out/ is a link
    CountFiles("", true, count, Base, "*", true);
    EXPECT_EQ(count, 5);
    CountFiles("", false, count, Dir.File("missing"), "*", true);
    EXPECT_EQ(count, 0);
}

TEST_F(ScanTree, FolderSizeCountsHiddenFilesButNoLinkTargets)
{
    EXPECT_EQ(GetFolderSize(Base), 3 + 4 + 5 + 6 + 7 + 8);
    EXPECT_EQ(GetFolderSize(Base + "/sub/"), 6 + 7);
    EXPECT_EQ(GetFolderSize(Dir.File("missing")), 0);
}

TEST_F(ScanTree, PathSizeEmptySeesEveryEntry)
{
    EXPECT_FALSE(PathSizeEmpty("", false, Base));
    MakeDir(Base + "/empty");
    EXPECT_TRUE(PathSizeEmpty("", false, Base + "/empty"));
    MakeDir(Base + "/onlylink");
    Link("/", Base + "/onlylink/root");
    EXPECT_FALSE(PathSizeEmpty("", false, Base + "/onlylink"));
    EXPECT_TRUE(PathSizeEmpty("", false, Dir.File("missing")));
}

TEST_F(ScanTree, DeleteFolderContentsByMaskLeavesTheRestAndLinkTargets)
{
    Dir.Write("base/x.tmpdwnld", "1");
    Dir.Write("base/sub/y.tmpdwnld", "2");
    ASSERT_TRUE(DeleteFolderContents(Base, "*.tmpdwnld", false));
    EXPECT_FALSE(Exists(Base + "/x.tmpdwnld"));
    EXPECT_TRUE(Exists(Base + "/sub/y.tmpdwnld"));
    EXPECT_TRUE(Exists(Base + "/a.txt"));

    ASSERT_TRUE(DeleteFolderContents(Base + "/", "*", true));
    EXPECT_FALSE(Exists(Base + "/sub"));
    EXPECT_FALSE(Exists(Base + "/a.txt"));
    EXPECT_FALSE(Exists(Base + "/out"));               // the link itself goes
    EXPECT_TRUE(Exists(Dir.File("outside/big.txt")));  // never what it points to
    EXPECT_TRUE(Exists(Dir.File("base/.dot/e.txt")));  // hidden folders stay
    EXPECT_TRUE(Exists(Base));
}

TEST(DeleteFolderContents, RefusesEmptyRelativeAndRootPaths)
{
    for (const char* bad : {"", "   ", "relative/dir", "./x", "/", "//", "/tmp/..", "/./"})
        EXPECT_FALSE(DeleteFolderContents(QString::fromUtf8(bad), "*", true)) << bad;
    TTempDir dir;
    Link("/", dir.File("root"));
    EXPECT_FALSE(DeleteFolderContents(dir.File("root"), "*", true));
}

TEST_F(ScanTree, RemoveEmptyFolderTreeKeepsTheChainOfAFile)
{
    MakeDir(Dir.File("tree/a/b/c"));
    MakeDir(Dir.File("tree/x/y"));
    Dir.Write("tree/k/keep.txt", "k");
    MakeDir(Dir.File("tree/k/empty"));
    EXPECT_FALSE(RemoveEmptyFolderTree(Dir.File("tree")));
    EXPECT_FALSE(Exists(Dir.File("tree/a")));
    EXPECT_FALSE(Exists(Dir.File("tree/x")));
    EXPECT_FALSE(Exists(Dir.File("tree/k/empty")));
    EXPECT_TRUE(Exists(Dir.File("tree/k/keep.txt")));
    ASSERT_EQ(unlink(QFile::encodeName(Dir.File("tree/k/keep.txt")).constData()), 0);
    EXPECT_TRUE(RemoveEmptyFolderTree(Dir.File("tree/")));
    EXPECT_FALSE(Exists(Dir.File("tree")));
    // A link to an empty folder outside keeps its folder, and the target stays.
    MakeDir(Dir.File("t2"));
    MakeDir(Dir.File("target"));
    Link(Dir.File("target"), Dir.File("t2/l"));
    EXPECT_FALSE(RemoveEmptyFolderTree(Dir.File("t2")));
    EXPECT_TRUE(Exists(Dir.File("target")));
}

TEST(RemovePath, RemovesOnlyAnEmptyFolder)
{
    TTempDir dir;
    MakeDir(dir.File("e"));
    dir.Write("f/x", "1");
    EXPECT_TRUE(RemovePath(dir.File("e/")));
    EXPECT_FALSE(RemovePath(dir.File("f")));
    EXPECT_FALSE(RemovePath(dir.File("missing")));
}

TEST(ScanPath, CollectsMatchingSubFoldersAndRemovesEmptyOnes)
{
    TTempDir dir;
    const QString base = dir.File("dest");
    TStringList list;
    ScanPath("", false, true, dir.File("nowhere"), list, false, Masks("", "*"), TMaskArray());
    EXPECT_EQ(list.ToQStringList(), QStringList{dir.File("nowhere/")});

    MakeDir(base);
    list.Clear();
    ScanPath("", false, true, base, list, false, Masks("", "*"), TMaskArray());
    EXPECT_EQ(list.Count(), 0);
    list.Clear();
    ScanPath("", false, false, base, list, false, Masks("", "*"), TMaskArray());
    EXPECT_EQ(list.ToQStringList(), QStringList{base + "/"});

    dir.Write("dest/in/a/f.txt", "1");
    MakeDir(base + "/in/empty");
    MakeDir(base + "/other/empty");
    Link(dir.File("dest/in"), base + "/link");
    list.Clear();
    // The masks meet the whole path too: none may match the temporary
    // folder's random name.
    ScanPath("", true, true, base, list, true, Masks("in;*/in/*;empty", ""), TMaskArray());
    list.Sort();
    // "in" and "in/a" match; in/empty matched and was removed; other/empty
    // matched too (its name), other itself does not match and is kept.
    EXPECT_EQ(list.ToQStringList(), (QStringList{base + "/in/", base + "/in/a/"}));
    EXPECT_FALSE(Exists(base + "/in/empty"));
    EXPECT_FALSE(Exists(base + "/other/empty"));
    EXPECT_TRUE(Exists(base + "/other"));
    // An empty folder that fails the masks is neither removed nor listed.
    MakeDir(base + "/skip");
    list.Clear();
    ScanPath("", false, true, base, list, true, Masks("in"), TMaskArray());
    EXPECT_TRUE(Exists(base + "/skip"));
    EXPECT_EQ(list.ToQStringList(), QStringList{base + "/in/"});
}

TEST(FilterDrivesBySize, LimitsAndAppendedSize)
{
    TTempDir dir;
    TStringList list;
    list.Add(dir.Path() + "/");
    list.Add("/no/such/mount/");
    FilterDrivesBySize(list, false, true, false, 0, 0);  // lower 0: drives of at least 1 MB stay
    EXPECT_EQ(list.ToQStringList(), QStringList{dir.Path() + "/"});
    FilterDrivesBySize(list, true, false, false, 0, 0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_TRUE(list[0].startsWith(dir.Path() + "/  Size: ")) << list[0].toStdString();
    EXPECT_TRUE(list[0].endsWith(" MByte"));
    FilterDrivesBySize(list, false, false, true, 0, 1);  // upper 1 MB: nothing real is that small
    EXPECT_EQ(list.Count(), 0);
    TStringList drives;
    GetRemovableDrives(drives);  // whatever the machine has: only roots with a trailing "/"
    for (int i = 0; i < drives.Count(); ++i) EXPECT_TRUE(drives[i].endsWith("/"));
}
