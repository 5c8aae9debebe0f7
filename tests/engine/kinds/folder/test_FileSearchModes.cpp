// The folder search's depth limit and directory options as one table: which
// files are found, which folders are offered to the check, which are entered.

#include "FileSearch.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QStringList Sorted(QStringList l)
{
    std::sort(l.begin(), l.end());
    return l;
}

// root/r.txt, A/a.txt, A/B/b.txt, A/B/C/c.txt, and X (which the check
// rejects) with X/x.txt and X/Y/y.txt.
struct TTree {
    TTempDir Temp;
    QString Root;
    TTree()
    {
        Root = Temp.File("root");
        for (const char* f : {"r.txt", "A/a.txt", "A/B/b.txt", "A/B/C/c.txt", "X/x.txt", "X/Y/y.txt"})
            Temp.Write(QStringLiteral("root/") + QLatin1String(f), "x");
    }
    // Drops the root and the slash after it. For the root itself the start lies past the end and
    // mid gives an empty string, which is why the root appears as "@0" in the table.
    QString Below(const QString& path) const { return path.mid(Root.size() + 1); }
};

// One row of the table. Name becomes part of the test's name, so it may hold only letters and
// digits and must differ from row to row.
struct TModeCase {
    const char* Name;
    TJvDirOption Option;
    // 0 sets no limit: the IncludeAll row goes down to depth 3 with it. From 1 on it is the
    // deepest level that is still listed.
    int Depth;
    QStringList Files;    // found, below the root
    QStringList Offered;  // folders the check saw
    QStringList Entered;  // folders listed, "path@depth" ("" the root)
};

class FileSearchModes : public ::testing::TestWithParam<TModeCase> {};

}  // namespace

TEST_P(FileSearchModes, FilesOfferedAndEnteredFolders)
{
    const TModeCase& c = GetParam();
    TTree t;
    TJvSearchFiles s;
    s.RootDirectory = t.Root;
    s.DirOption = c.Option;
    s.RecurseDepth = c.Depth;
    QStringList offered, entered;
    // Sees files and folders alike. It refuses only folders called X, so X/x.txt goes missing
    // because of its folder and not because the check turned the file down.
    s.OnCheck = [&](TJvSearchFiles& sender, bool& result) {
        const bool dir = sender.FindData().Directory;
        if (dir) offered << sender.FindData().Name;
        result = !(dir && sender.FindData().Name == QLatin1String("X"));
    };
    // Runs when a folder is about to be listed, so it records what was entered, whereas the check
    // records what was offered.
    s.OnBeginScanDir = [&](TJvSearchFiles& sender, const QString& folder) {
        QString below = t.Below(folder);
        // A trailing slash is cut so that "A/B/" at depth 2 is written as "A/B@2", the form the
        // table uses.
        if (below.endsWith(QLatin1Char('/'))) below.chop(1);
        entered << below + QLatin1Char('@') + QString::number(sender.CurrentDepth);
    };
    ASSERT_TRUE(s.Search());
    QStringList files;
    for (const QString& f : s.Files) files << t.Below(f);
    // Both sides are sorted, so the rows can be written in reading order whatever order the disk
    // gives.
    EXPECT_EQ(Sorted(files), Sorted(c.Files));
    EXPECT_EQ(Sorted(offered), Sorted(c.Offered));
    EXPECT_EQ(Sorted(entered), Sorted(c.Entered));
    EXPECT_EQ(s.TotalFiles, c.Files.size());
}

// Under doIncludeSubDirs no folder is offered to the check, so X is walked like the others. The
// two excluding modes part at X: InvalidDepth1 still lists it ("X@1") and so offers its child Y,
// while CompleteDepth1 leaves it closed and Y does not turn up at all. Depth 2 in CompleteDepth2
// offers C while B is listed but does not enter it.
INSTANTIATE_TEST_SUITE_P(
    Table, FileSearchModes,
    ::testing::Values(
        TModeCase{"IncludeAll", doIncludeSubDirs, 0,
                  {"r.txt", "A/a.txt", "A/B/b.txt", "A/B/C/c.txt", "X/x.txt", "X/Y/y.txt"},
                  {},
                  {"@0", "A@1", "A/B@2", "A/B/C@3", "X@1", "X/Y@2"}},
        TModeCase{"IncludeDepth1", doIncludeSubDirs, 1, {"r.txt", "A/a.txt", "X/x.txt"}, {}, {"@0", "A@1", "X@1"}},
        TModeCase{"IncludeDepth2", doIncludeSubDirs, 2,
                  {"r.txt", "A/a.txt", "A/B/b.txt", "X/x.txt", "X/Y/y.txt"},
                  {},
                  {"@0", "A@1", "A/B@2", "X@1", "X/Y@2"}},
        TModeCase{"ExcludeSubDirs", doExcludeSubDirs, 0, {"r.txt"}, {}, {"@0"}},
        // A rejected folder's own files are skipped; its sub-tree is walked.
        TModeCase{"InvalidAll", doExcludeInvalidDirs, 0,
                  {"r.txt", "A/a.txt", "A/B/b.txt", "A/B/C/c.txt", "X/Y/y.txt"},
                  {"A", "B", "C", "X", "Y"},
                  {"@0", "A@1", "A/B@2", "A/B/C@3", "X@1", "X/Y@2"}},
        // Two levels down folders are offered while their parent is listed, never entered.
        TModeCase{"InvalidDepth1", doExcludeInvalidDirs, 1, {"r.txt", "A/a.txt"}, {"A", "B", "X", "Y"},
                  {"@0", "A@1", "X@1"}},
        // A rejected folder goes with its whole sub-tree.
        TModeCase{"CompleteAll", doExcludeCompleteInvalidDirs, 0, {"r.txt", "A/a.txt", "A/B/b.txt", "A/B/C/c.txt"},
                  {"A", "B", "C", "X"},
                  {"@0", "A@1", "A/B@2", "A/B/C@3"}},
        TModeCase{"CompleteDepth1", doExcludeCompleteInvalidDirs, 1, {"r.txt", "A/a.txt"}, {"A", "B", "X"},
                  {"@0", "A@1"}},
        TModeCase{"CompleteDepth2", doExcludeCompleteInvalidDirs, 2, {"r.txt", "A/a.txt", "A/B/b.txt"},
                  {"A", "B", "C", "X"},
                  {"@0", "A@1", "A/B@2"}}),
    [](const ::testing::TestParamInfo<TModeCase>& i) { return std::string(i.param.Name); });

namespace {

// An owner that replaces the walk's own steps.
class TCountingSearch : public TJvSearchFiles {
public:
    // Steps in the order they ran, with the entry's name for those that concern one entry.
    QStringList Steps;

protected:
    void ResetCounters() override
    {
        // The base step runs first, so the override only adds a record and takes nothing away from
        // the search.
        TJvSearchFiles::ResetCounters();
        Steps << QStringLiteral("reset");
    }
    void EnterScanDir(const QString& directory) override
    {
        TJvSearchFiles::EnterScanDir(directory);
        Steps << QStringLiteral("enter");
    }
    // The base version is not called, so this answer alone decides: b.txt is refused and any other
    // entry accepted.
    bool CheckFileEntry() override
    {
        Steps << QStringLiteral("check ") + FindData().Name;
        return FindData().Name != QLatin1String("b.txt");
    }
    void FileAccepted() override
    {
        // Needed so that an accepted file still goes through the search's own handling; the test
        // compares Files at the end.
        TJvSearchFiles::FileAccepted();
        Steps << QStringLiteral("found ") + FindData().Name;
    }
};

}  // namespace

TEST(FileSearchSteps, TheWalkRunsThroughItsNamedSteps)
{
    TTempDir temp;
    temp.Write("root/a.txt", "a");
    temp.Write("root/b.txt", "b");
    TCountingSearch s;
    s.RootDirectory = temp.File("root");
    ASSERT_TRUE(s.Search());
    ASSERT_GE(s.Steps.size(), 2);
    // Only the first two steps have a fixed place. Which of the two files comes first depends on
    // the disk, so the later steps are just looked up.
    EXPECT_EQ(s.Steps.mid(0, 2), (QStringList{"reset", "enter"}));
    EXPECT_TRUE(s.Steps.contains("found a.txt"));
    EXPECT_TRUE(s.Steps.contains("check b.txt"));
    // A refused entry must stop at the check and not reach FileAccepted.
    EXPECT_FALSE(s.Steps.contains("found b.txt"));
    EXPECT_EQ(s.Files, QStringList{temp.File("root/a.txt")});
}
