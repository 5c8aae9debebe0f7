// Counting, listing and searching below a folder, one script per group of
// routines over one tree (links are never entered):
//   a.TXT b.txt .h.txt c.log flink->a.TXT lnk->s1
//   s1/x.txt s1/deep/y.txt s1/deep/deeper/z.txt s2/x.txt
#include "support_ScriptApi.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

namespace {

// Sets access and modification time alike, in whole seconds. A failing ASSERT here returns from
// this helper only, so SetUp would carry on with the next file.
void SetMTime(const QString& path, qint64 secs)
{
    struct timeval tv[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), tv), 0);
}

// GoogleTest builds a new fixture for each row, so a row starts from a fresh tree, and the folders
// that one row creates under v cannot change the counts of another.
class ScriptApiSearch : public ::testing::TestWithParam<TApiCase> {
protected:
    void SetUp() override
    {
        // The offsets decide the OldestFilename row: b.txt (+50) is the oldest *.txt at the top,
        // c.log (+10) the oldest of all files there. With subfolders x.txt (+20) wins although
        // s1/deep/y.txt (+1) is older, which shows that the search goes one level down and no
        // further.
        const qint64 base = QDateTime(QDate(2021, 3, 1), QTime(12, 0)).toSecsSinceEpoch();
        SetMTime(Dir.Write("a.TXT", "a"), base + 100);
        SetMTime(Dir.Write("b.txt", "b"), base + 50);
        SetMTime(Dir.Write(".h.txt", "h"), base + 300);
        SetMTime(Dir.Write("c.log", "c"), base + 10);
        SetMTime(Dir.Write("s1/x.txt", "x"), base + 20);
        SetMTime(Dir.Write("s1/deep/y.txt", "y"), base + 1);
        // Keeps the time of its writing, far later than base, so it can never be taken for the
        // oldest file.
        Dir.Write("s1/deep/deeper/z.txt", "z");
        // Same name and same time as s1/x.txt: the expected oldest name holds whichever of the two
        // is found first.
        SetMTime(Dir.Write("s2/x.txt", "x"), base + 20);
        // Both link targets are relative and resolve from the folder that holds the link. flink
        // counts as a file of the top folder; lnk leads to a folder.
        ASSERT_EQ(::symlink("a.TXT", QFile::encodeName(Dir.File("flink")).constData()), 0);
        ASSERT_EQ(::symlink("s1", QFile::encodeName(Dir.File("lnk")).constData()), 0);
    }
    TTempDir Dir;
};

}  // namespace

TEST_P(ScriptApiSearch, Script)
{
    // The variables declared here serve all rows. %D% in the script is left for RunApi, which is
    // given the folder's path.
    const TApiCase& c = GetParam();
    TApiOutcome o = RunApi(QStringLiteral("var l, p: TStringList; s: string; ok: Boolean;\nbegin\n") +
                               QString::fromUtf8(c.Script) + QStringLiteral("\nend."),
                           nullptr, Dir.Path());
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    QString expected = QString::fromUtf8(c.Expected);
    // Expected texts name folders by %D% too, and the path differs from run to run, so it is
    // filled in before comparing.
    expected.replace(QStringLiteral("%D%"), Dir.Path());
    EXPECT_EQ(o.Out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptApiSearch,
    ::testing::Values(
        TApiCase{"CountFiles",
                 "Print(IntToStr(psCountFiles('%D%', '*.txt', False))); Print(IntToStr(psCountFiles('%D%', '*', False)));"
                 "Print(IntToStr(psCountFiles('%D%', '*.TXT', True))); Print(IntToStr(psCountFiles('%D%', '', True)));"
                 "Print(IntToStr(psCountFiles('%D%/none', '*', True))); Print(IntToStr(psCountFiles('%D%/lnk/', 'x*', True)));",
                 "3;5;7;9;0;1;"},
        TApiCase{"ListFilesLooksOneLevelDeep",
                 "l := psListFiles('%D%', '*.txt', True); Print(l.CommaText); l.Free;"
                 "l := psListFiles('%D%/', '*.log', False); Print(l.CommaText); l.Free;"
                 "l := psListFiles('%D%/none', '*', True); Print(IntToStr(l.Count)); l.Free;",
                 ".h.txt,a.TXT,b.txt,x.txt,x.txt;c.log;0;"},
        TApiCase{"OldestFilename",
                 "Print(psGetOldestFilename('%D%', '*.txt', False)); Print(psGetOldestFilename('%D%', '*', False));"
                 "Print(psGetOldestFilename('%D%', '*.txt', True)); Print(psGetOldestFilename('%D%', '*.doc', True) + '|');",
                 "b.txt;c.log;x.txt;|;"},
        TApiCase{"ListPathsByLevel",
                 "p := nil; psListPaths('%D%', '', 2, p); Print(p.CommaText); p.Free;"
                 "p := TStringList.Create; p.Add('kept'); psListPaths('%D%/', '', 1, p); Print(p.CommaText); p.Free;"
                 "p := nil; psListPaths('%D%', '', 0, p); Print(IntToStr(p.Count)); p.Free;"
                 "p := nil; psListPaths('%D%', 'S*', 0, p); Print(IntToStr(p.Count)); p.Free;"
                 "p := nil; psListPaths('%D%', '', -3, p); Print(IntToStr(p.Count)); p.Free;",
                 "%D%/s1/,%D%/s1/deep/,%D%/s2/;kept,%D%/s1/,%D%/s2/;4;2;2;"},
        TApiCase{"PathsOfFile",
                 "Print(psPathOfFile('%D%', 'x.txt')); Print(psPathsOfFile('%D%', 'x.txt'));"
                 "Print(psPathOfFile('%D%', 'A.txt')); Print(psPathOfFile('%D%', 'none') + '|');"
                 "Print(psPathOfFileMask('%D%', '*.log')); Print(psPathOfFileMask('%D%', 'Z*'));"
                 "Print(psPathOfFileMask('%D%', 'q*') + '|'); Print(psPathOfFile('%D%', 's1') + '|');",
                 "%D%/s1/;%D%/s1/;%D%/s2/;;%D%/;|;%D%/;%D%/s1/deep/deeper/;|;|;"},
        TApiCase{"VersionFiltersHandBackTheirText",
                 "CreateDir('%D%/v'); CreateDir('%D%/v/v1'); CreateDir('%D%/v/v2'); CreateDir('%D%/v/v10');"
                 "s := 'old;'; ok := psCustomDirFilter01('%D%/v', s, 1); Print(B(ok)); Print(s);"
                 "s := ''; ok := psCustomFileFilter01('%D%/v', s, 1); Print(B(ok) + IntToStr(Length(s)));",
                 "T;old;%D%/v/v1/*;%D%/v/v2/*;;F0;"}),
    [](const ::testing::TestParamInfo<TApiCase>& i) { return std::string(i.param.Name); });
