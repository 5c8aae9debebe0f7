// The folder search on its own: options, depth, abort, masks, links and names.

#include "FileSearch.h"
#include "FileSearchNames.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The order in which a folder lists its entries is not fixed, so results are sorted before they
// are compared with a literal list.
QStringList Sorted(QStringList l)
{
    std::sort(l.begin(), l.end());
    return l;
}

// One file on each level, from the root (depth 0) down to A/B/C (depth 3), so the list of files
// found shows how deep a search went.
struct TTree {
    TTempDir Temp;
    QString Root;
    TTree()
    {
        Root = Temp.File("root");
        Temp.Write("root/r.txt", "r");
        Temp.Write("root/A/a.txt", "a");
        Temp.Write("root/A/B/b.txt", "b");
        Temp.Write("root/A/B/C/c.txt", "c");
    }
    // Files reported with their path below the root.
    QStringList Files(TJvSearchFiles& s)
    {
        QStringList out;
        // Root has no trailing slash, so one more character is dropped: "<root>/A/a.txt" becomes
        // "A/a.txt".
        for (const QString& f : s.Files) out << f.mid(Root.size() + 1);
        return Sorted(out);
    }
};

TEST(FileSearch, DepthLimitListsTheRootAndItsDirectSubFolders)
{
    TTree t;
    TJvSearchFiles s;
    s.RootDirectory = t.Root;
    // The root is depth 0 and A is depth 1, so the limit lets A be listed, while B at depth 2
    // stays closed and b.txt is missing from the result.
    s.RecurseDepth = 1;
    s.DirOption = doExcludeInvalidDirs;
    QStringList checkedDirs;
    s.OnCheck = [&](TJvSearchFiles& sender, bool& result) {
        // The check is called for files as well as folders, and only the folders are of interest
        // here.
        if (sender.FindData().Directory) checkedDirs << sender.FindData().Name;
        result = true;
    };
    ASSERT_TRUE(s.Search());
    EXPECT_EQ(t.Files(s), QStringList({"A/a.txt", "r.txt"}));
    // B is offered while A is listed, but never entered.
    EXPECT_EQ(Sorted(checkedDirs), QStringList({"A", "B"}));
}

TEST(FileSearch, ExcludedRootFilesWithoutSubFoldersListNothing)
{
    TTree t;
    TJvSearchFiles s;
    s.RootDirectory = t.Root;
    s.DirOption = doExcludeSubDirs;
    // Added to the default options with |=. Together with doExcludeSubDirs nothing is left to look
    // at, yet the search still counts as successful.
    s.Options |= soExcludeFilesInRootDir;
    int checks = 0;
    s.OnCheck = [&](TJvSearchFiles&, bool& r) {
        ++checks;
        r = true;
    };
    EXPECT_TRUE(s.Search());
    EXPECT_EQ(checks, 0);
}

TEST(FileSearch, RejectedFolderModes)
{
    TTree t;
    // The check refuses A in both runs. The first mode drops only A's own a.txt and still walks B
    // and C below it; the second drops everything under A, which leaves r.txt.
    for (auto [option, expected] :
         {std::pair{doExcludeInvalidDirs, QStringList({"A/B/C/c.txt", "A/B/b.txt", "r.txt"})},
          std::pair{doExcludeCompleteInvalidDirs, QStringList({"r.txt"})}}) {
        TJvSearchFiles s;
        s.RootDirectory = t.Root;
        s.DirOption = option;
        s.OnCheck = [](TJvSearchFiles& sender, bool& r) { r = sender.FindData().Name != QLatin1String("A"); };
        ASSERT_TRUE(s.Search());
        EXPECT_EQ(t.Files(s), expected);
    }
}

TEST(FileSearch, AbortStopsAfterTheCurrentEntryAndTheNextSearchStartsClean)
{
    TTree t;
    for (int i = 0; i < 20; ++i) t.Temp.Write(QStringLiteral("root/n%1").arg(i), "n");
    TJvSearchFiles s;
    s.RootDirectory = t.Root;
    bool stop = true;
    s.OnCheck = [&](TJvSearchFiles& sender, bool& r) {
        r = true;
        // Called from inside the check, after the entry was accepted: that entry still counts, so
        // TotalFiles is 1 although Search returns false.
        if (stop) sender.Abort();
    };
    EXPECT_FALSE(s.Search());
    EXPECT_EQ(s.TotalFiles, 1);
    stop = false;
    EXPECT_TRUE(s.Search());
    // Neither the abort nor the count of 1 may carry over to the second run; a kept count would
    // give 25.
    EXPECT_EQ(s.TotalFiles, 24);  // the tree's four files and the twenty
}

TEST(FileSearch, PrefixMaskMatchesInAnyCaseUnlessCaseSensitive)
{
    TTempDir temp;
    for (const char* n : {"Report1.txt", "report2.txt", "REPORT3", "xreport.txt"})
        temp.Write(QString("r/") + n, "x");
    TJvSearchFiles s;
    s.RootDirectory = temp.File("r");
    s.FileParams.SearchTypes = stFileMask;
    s.FileParams.SetFileMasks({"report*"});
    ASSERT_TRUE(s.Search());
    // Report1.txt, report2.txt and REPORT3 match. xreport.txt does not, because the mask has to
    // cover the name from its first character.
    EXPECT_EQ(s.TotalFiles, 3);
    // Adds the flag and keeps the mask search switched on; now only report2.txt starts with the
    // lower-case prefix.
    s.FileParams.SearchTypes |= stFileMaskCaseSensitive;
    ASSERT_TRUE(s.Search());
    EXPECT_EQ(s.TotalFiles, 1);
}

TEST(FileSearch, LinksAreNeverFollowedAndLoopsEnd)
{
    TTree t;
    const QString outside = t.Temp.Write("outside/o.txt", "o");
    QFile::link(outside, t.Root + "/o-link.txt");
    QFile::link(t.Temp.File("outside"), t.Root + "/out-dir");
    // Points from A back to the root, so a search that followed links would run round in a circle.
    QFile::link(t.Root, t.Root + "/A/up");  // loop
    TJvSearchFiles s;
    s.RootDirectory = t.Root;
    s.Options |= soSearchDirs;
    ASSERT_TRUE(s.Search());
    EXPECT_EQ(t.Files(s), QStringList({"A/B/C/c.txt", "A/B/b.txt", "A/a.txt", "r.txt"}));
    // A, B and C; neither link to a folder is counted as a directory.
    EXPECT_EQ(s.TotalDirectories, 3);
}

TEST(FileSearch, MissingRootCountsAsEmptyAndIsReported)
{
    TTempDir temp;
    TJvSearchFiles s;
    s.RootDirectory = temp.File("gone");
    EXPECT_TRUE(s.Search());
    EXPECT_EQ(s.TotalFiles, 0);
    // The failure shows only here, since Search returns true and finds nothing, just as for an
    // empty folder.
    EXPECT_EQ(s.RootError, ENOENT);
}

TEST(FileSearchNames, RoundTripKeepsEveryByte)
{
    // Valid UTF-8 stands next to byte runs that are not. File names on Linux are plain bytes, so
    // both kinds must survive the way through QString and back.
    const QByteArray cases[] = {
        "plain.txt",    "caf\xc3\xa9",        "\xff\xfe",         "a\xc3",    "\xc0\xaf",  // overlong "/"
        "\xed\xa0\x80", "\xf0\x9f\x98\x80.x", "\xf4\x90\x80\x80", "\xe2\x82", "mix\x80\xc3\xa9\x80",
    };
    for (const QByteArray& c : cases) {
        const QString name = NameFromBytes(c);
        EXPECT_EQ(NameToBytes(name), c) << c.toHex().toStdString();
    }
    // Valid UTF-8 has to decode to ordinary text without escapes; only a byte that cannot be
    // decoded is kept apart and shown as \xFF.
    EXPECT_EQ(NameFromBytes("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_FALSE(HasEscapedBytes(NameFromBytes("caf\xc3\xa9")));
    EXPECT_EQ(EscapedName(NameFromBytes("bad\xff.txt")), QStringLiteral("bad\\xFF.txt"));
}

TEST(FileSearchNames, WildcardsCoverWholeNames)
{
    // '*' may stand for nothing, '?' needs exactly one character, and the mask must reach the end
    // of the name: "*.txt" refuses "x.txt.bak", and "a*b*c" refuses "axxbyy" for want of a final
    // c. The false passed below turns case sensitivity off, so "a*" takes "ABC".
    struct {
        const char* Mask;
        const char* Name;
        bool Match;
    } cases[] = {{"*", "", true},
                 {"a*", "ABC", true},
                 {"a?c", "abc", true},
                 {"a?c", "ac", false},
                 {"*.txt", "x.TXT", true},
                 {"*.txt", "x.txt.bak", false},
                 {"a*b*c", "axxbyyc", true},
                 {"a*b*c", "axxbyy", false}};
    for (const auto& c : cases)
        EXPECT_EQ(TJvSearchParams::WildcardMatch(QString(c.Mask), QString(c.Name), false), c.Match)
            << c.Mask << " " << c.Name;
}

}  // namespace
