/*
 * Runs the folder helpers on real temporary trees: deleting a tree and its refusals, deleting and
 * listing files by mask, and making temporary names and folders. Refusal turns the exception of
 * DSiDeleteTree into its message, so that a table of paths can be compared with the expected
 * texts. The data folder is process-wide state that both the deletion guards and DSiGetTempPath
 * depend on, so a test that moves it saves the old value and puts it back at its end.
 */
#include "DSiWin32.h"
#include "UnitFiltersMasks.h"
#include "GlobalProgram.h"
#include "StringList.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
// The mask keeps the permission, set-id and sticky bits and drops the file type. A failed stat
// gives -1, which no real mode can equal.
int Mode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// This performs the real deletion: an empty result means nothing was refused, and the tree is then
// gone.
QString Refusal(const QString& path, bool allowRoot = false)
{
    try {
        DSiDeleteTree(path, false, allowRoot);
    } catch (const EDSiDeleteTree& e) {
        return e.Message();
    }
    return QString();
}
}  // namespace

TEST(DSiDeleteTree, GuardsRefuseSystemFolders)
{
    TTempDir dir;
    const QString oldData = DataFolder();
    SetDataFolder(dir.File("data"));
    QDir().mkpath(dir.File("data/Temp/rule.1"));
    struct Case {
        QString path;
        QString refusal;
    };
    // Paths are judged after ".." is resolved: "/tmp/.." counts as "/", and "/tmp/../etc/x" as a
    // path below /etc. The data folder is refused with or without a closing slash, yet a rule's
    // folder under its Temp may go.
    const Case cases[] = {
        {"  ", "DSiDeleteTree: Path is empty"},
        {"relative/dir", "DSiDeleteTree: Path is not in absolute format"},
        {"/", "DSiDeleteTree: System root path"},
        {"/tmp/..", "DSiDeleteTree: System root path"},
        {"/etc", "DSiDeleteTree: System path"},
        {"/usr/share/doc", "DSiDeleteTree: System path"},
        {"/home", "DSiDeleteTree: System path"},
        {"/tmp/../etc/x", "DSiDeleteTree: System path"},
        {QDir::homePath(), "DSiDeleteTree: System path"},
        {dir.File("data"), "DSiDeleteTree: System path"},
        {dir.File("data/"), "DSiDeleteTree: System path"},
        {dir.File("data/Temp/rule.1"), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Refusal(c.path), c.refusal) << c.path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.File("data/Temp/rule.1")));
    // A link to a system folder is judged by where it leads through its parents.
    QDir().mkpath(dir.File("links"));
    ASSERT_TRUE(QFile::link("/usr", dir.File("links/usr")));
    EXPECT_EQ(Refusal(dir.File("links/usr/share")), "DSiDeleteTree: System path");
    SetDataFolder(oldData);
}

// The precious file lives in a second temporary folder, reachable from the tree only through
// links. Deleting must remove the links as entries and never descend through them.
TEST(DSiDeleteTree, NeverFollowsSymbolicLinks)
{
    TTempDir outside;
    const QString precious = outside.Write("keep/precious.txt", "data");
    TTempDir dir;
    dir.Write("tree/a.txt", "a");
    dir.Write("tree/sub/b.txt", "b");
    ASSERT_TRUE(QFile::link(outside.File("keep"), dir.File("tree/sub/dirlink")));
    ASSERT_TRUE(QFile::link(precious, dir.File("tree/filelink")));
    DSiDeleteTree(dir.File("tree"), false);
    EXPECT_FALSE(QFileInfo::exists(dir.File("tree")));
    EXPECT_EQ(ReadAll(precious), "data");
    // A start folder that is itself a link: the link goes, its target stays.
    ASSERT_TRUE(QFile::link(outside.File("keep"), dir.File("startlink")));
    DSiDeleteTree(dir.File("startlink"), false);
    // isSymLink asks about the entry itself, whereas exists() would answer for the target.
    EXPECT_FALSE(QFileInfo(dir.File("startlink")).isSymLink());
    EXPECT_EQ(ReadAll(precious), "data");
}

// With the second argument true, the start folder and its own files stay and only the folders
// below it are emptied and removed, nested ones such as s2/s3 included.
TEST(DSiDeleteTree, SubFoldersOnlyKeepsTheFolderAndItsFiles)
{
    TTempDir dir;
    dir.Write("t/own.txt", "x");
    dir.Write("t/s1/f", "x");
    dir.Write("t/s2/s3/f", "x");
    dir.Write("t/s4/.hidden", "x");
    DSiDeleteTree(dir.File("t"), true);
    EXPECT_TRUE(QFileInfo::exists(dir.File("t/own.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir.File("t/s1")));
    EXPECT_FALSE(QFileInfo::exists(dir.File("t/s2")));
    EXPECT_TRUE(QFileInfo::exists(dir.File("t/s4/.hidden")));  // hidden entries stay, and so their folder
}

TEST(DSiDeleteFiles, MaskIsCaseInsensitiveAndSkipsFoldersAndHidden)
{
    TTempDir dir;
    dir.Write("a.TXT", "1");
    dir.Write("b.txt", "1");
    dir.Write("c.log", "1");
    dir.Write(".d.txt", "1");
    dir.Write("sub/e.txt", "1");
    DSiDeleteFiles(dir.Path(), "*.txt");
    EXPECT_FALSE(QFileInfo::exists(dir.File("a.TXT")));
    EXPECT_FALSE(QFileInfo::exists(dir.File("b.txt")));
    EXPECT_TRUE(QFileInfo::exists(dir.File("c.log")));
    EXPECT_TRUE(QFileInfo::exists(dir.File(".d.txt")));
    EXPECT_TRUE(QFileInfo::exists(dir.File("sub/e.txt")));
    // "*.*" also matches a name without a dot, and "?" stands for exactly one character, so
    // "report10.csv" fails where "Report7.csv" passes.
    EXPECT_TRUE(MatchesFileMask("x", "*.*"));
    EXPECT_TRUE(MatchesFileMask("Report7.csv", "report?.CSV"));
    EXPECT_FALSE(MatchesFileMask("report10.csv", "report?.csv"));
}

// The folder helpers match as the filters do: one matcher for both.
TEST(DSiWin32, MasksMatchAsTheFiltersDo)
{
    const char* masks[] = {"*.txt", "[ab]*.log", "[!0-9]?.csv", "übersicht*", "data[.txt", "x*y?z", "*"};
    const char* names[] = {"a.TXT", "B1.log", "c1.log", "x1.csv", "71.csv", "Übersicht.pdf",
                           "data[.txt", "xAAyBz", "xyz", ""};
    for (const char* mask : masks) {
        TMask m;
        // A mask that cannot be built must match no name at all, so the expected value is false
        // without asking the unbuilt mask.
        const bool built = m.Build(QString::fromUtf8(mask));
        for (const char* name : names)
            EXPECT_EQ(MatchesFileMask(QString::fromUtf8(name), QString::fromUtf8(mask)),
                      built && m.Matches(QString::fromUtf8(name)))
                << mask << " ~ " << name;
    }
    EXPECT_TRUE(MatchesFileMask("B1.log", "[ab]*.log"));
    EXPECT_TRUE(MatchesFileMask("Übersicht_2024.pdf", "übersicht*.pdf"));
    EXPECT_FALSE(MatchesFileMask("data[.txt", "data[.txt"));  // cannot be built: matches nothing
}

TEST(DSiWin32, FileSizeTempNamesAndWritableFolders)
{
    TTempDir dir;
    EXPECT_EQ(DSiFileSize(dir.Write("f", "12345")), 5);
    EXPECT_EQ(DSiFileSize(dir.File("missing")), -1);
    EXPECT_EQ(DSiFileSize(dir.Path()), -1);
    // Only the first three characters of the prefix are used. The file is created at once, which
    // reserves the name, so the later call with "abc" must return another.
    const QString t = DSiGetTempFileName("abcd", dir.Path());
    EXPECT_TRUE(QFileInfo(t).fileName().startsWith("abc"));
    EXPECT_TRUE(t.endsWith(".tmp"));
    EXPECT_TRUE(QFileInfo::exists(t));
    EXPECT_NE(DSiGetTempFileName("abc", dir.Path()), t);
    EXPECT_TRUE(DSiCanWriteToFolder(dir.Path()));
    EXPECT_FALSE(DSiCanWriteToFolder(dir.File("nope")));
    // Testing a missing folder for writing must not create it.
    EXPECT_FALSE(QFileInfo::exists(dir.File("nope")));
    EXPECT_EQ(DSiGetWindowsVersion(), 0);
}

TEST(DSiWin32, TempPathIsPrivateBelowTheDataFolder)
{
    TTempDir dir;
    const QString oldData = DataFolder();
    SetDataFolder(dir.File("data"));
    const QString t = DSiGetTempPath();
    EXPECT_EQ(t, dir.File("data/Temp/"));
    EXPECT_EQ(Mode(t), 0700);
    // With no data folder set, a private folder elsewhere has to serve, with the same 0700 mode.
    SetDataFolder("");
    const QString fallback = DSiGetTempPath();
    EXPECT_FALSE(fallback.isEmpty());
    EXPECT_NE(QFileInfo(fallback).fileName(), "CorventaX");  // never a predictable shared name
    EXPECT_EQ(Mode(fallback), 0700);
    // The fallback is not tied to dir, so the test has to remove it itself.
    QDir(fallback).removeRecursively();
    SetDataFolder(oldData);
}

TEST(DSiEnumFilesToList, ListsMatchesWithAndWithoutSubFolders)
{
    TTempDir dir;
    dir.Write("a.txt", "1");
    dir.Write("b.log", "1");
    dir.Write(".h.txt", "1");
    dir.Write("s/c.txt", "1");
    dir.Write(".hs/d.txt", "1");
    TStringList l;
    // Each call replaces the list's former content. With true as fourth argument the entries are
    // full paths, with false bare names.
    DSiEnumFilesToList(dir.File("*.txt"), faAnyFile & ~faHidden, &l, true);
    EXPECT_EQ(l.ToQStringList(), QStringList{dir.File("a.txt")});
    DSiEnumFilesToList(dir.File("*.TXT"), faAnyFile, &l, false);
    EXPECT_EQ(l.ToQStringList(), (QStringList{".h.txt", "a.txt"}));
    // Leaving out faHidden skips the hidden folder .hs as well as .h.txt, so d.txt is not listed.
    // The comparison fixes the order too: c.txt from the subfolder comes before a.txt.
    DSiEnumFilesToList(dir.File("*.txt"), faAnyFile & ~faHidden, &l, false, true, 0, true);
    EXPECT_EQ(l.ToQStringList(), (QStringList{"c.txt", "a.txt"}));
}
