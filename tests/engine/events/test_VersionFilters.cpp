// The version-keeping filters on real folders: which versions are older,
// grouping, ordering, and what the walk enters.

#include "TestSupport.h"
#include "VersionFilters.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A tree below a temporary folder: names ending in "/" are folders.
struct TTree {
    TTempDir Dir;
    explicit TTree(const QStringList& entries)
    {
        for (const QString& e : entries) {
            if (e.endsWith('/'))
                QDir().mkpath(Dir.File(e));
            else
                Dir.Write(e, "x");
        }
    }
    QString Root() const { return Dir.Path(); }
    // The path is built, not looked up, so a test may also name something that is missing.
    QString Path(const QString& name) const { return Dir.File(name); }
    // A file entry as the filter writes it.
    QString File(const QString& key, const QString& name) const { return key + "|" + Path(name) + ";"; }
    // A folder entry carries no group key, only the path and a wildcard for its content.
    QString Folder(const QString& name) const { return Path(name) + "/*;"; }
};

// Starts from an empty text, so the result is exactly what one call of the filter adds. The
// filter's own answer is dropped here and has a test further down.
QString Files(const TTree& t, int versions)
{
    QString text;
    psCustomFileFilter01(t.Root(), text, versions);
    return text;
}

QString Folders(const TTree& t, int versions)
{
    QString text;
    psCustomDirFilter01(t.Root(), text, versions);
    return text;
}

}  // namespace

// Four digits at most are read, so v12345 gives 1234. The tag may end a longer word, as in zip5,
// but digits must follow its first occurrence: in "lever v3" the first v is followed by an e, and
// the later v3 is not tried.
TEST(VersionFilters, NamesAreClassifiedByTheirFirstTag)
{
    struct TFolder {
        QString Name;
        int Style, Number;
    };
    for (const TFolder& c : {TFolder{"IP12", 1, 12}, TFolder{"Build v3", 2, 3}, TFolder{"v10", 2, 10},
                             TFolder{"zip5", 1, 5}, TFolder{"v12345", 2, 1234}, TFolder{"lever v3", 0, 0},
                             TFolder{"ip-1", 0, 0}, TFolder{"vip", 0, 0}, TFolder{"docs", 0, 0}}) {
        // A value no case expects, so the 0 of an unversioned name proves that the call wrote it.
        int number = -7;
        EXPECT_EQ(ClassifyVersionFolderName(c.Name, &number), c.Style) << c.Name.toStdString();
        EXPECT_EQ(number, c.Number) << c.Name.toStdString();
    }
    struct TFile {
        QString Name;
        int Style;
        QString Key;
    };
    // The key is the name without its version, with a bar in its place. In report_v12345.txt the
    // fifth digit is left over and lands in the key as "report|5.txt", which sets that file apart
    // from the "report|.txt" group.
    for (const TFile& c : {TFile{"Report_v3.TXT", 3, "Report|.txt"}, TFile{"data.v12.csv", 4, "data|.csv"},
                           TFile{"log.2.txt", 5, "log|.txt"}, TFile{"my.file.3.txt", 0, ""},
                           TFile{"report_v12345.txt", 3, "report|5.txt"}, TFile{"Notes_V7", 3, "Notes|"},
                           TFile{"my_video_v2.txt", 0, ""}, TFile{"plain", 0, ""}}) {
        // A name without a version must clear the key; an old one left behind would put the file
        // into a foreign group.
        QString key = "stale";
        EXPECT_EQ(ClassifyVersionFileName(c.Name, &key), c.Style) << c.Name.toStdString();
        EXPECT_EQ(key, c.Key) << c.Name.toStdString();
    }
}

TEST(VersionFilters, FilesKeepTheNewestOfEachGroup)
{
    // The names are chosen to trip simple comparisons: as text report_v10 sorts before report_v2,
    // and the key of ab ends with the whole key of b. The report files in sub share their key with
    // those above but form a group of their own.
    const TTree t({"report_v1.txt", "report_v2.txt", "report_v10.txt", "ab_v1.txt", "b_v1.txt", "b_v2.txt",
                   "sub/report_v1.txt", "sub/report_v2.txt", "note.txt"});
    const QString v1 = t.File("report|.txt", "report_v1.txt"), v2 = t.File("report|.txt", "report_v2.txt"),
                  v10 = t.File("report|.txt", "report_v10.txt"), b1 = t.File("b|.txt", "b_v1.txt"),
                  b2 = t.File("b|.txt", "b_v2.txt"), ab1 = t.File("ab|.txt", "ab_v1.txt"),
                  s1 = t.File("report|.txt", "sub/report_v1.txt"),
                  s2 = t.File("report|.txt", "sub/report_v2.txt");
    // The sub-folder is searched first (as it is met), then this folder's
    // groups, each taken at the last entry left.
    EXPECT_EQ(Files(t, 1), s1 + v1 + v2 + b1);
    // With nothing kept, every versioned file is listed, while note.txt stays out even so. Groups
    // come from the end of the sorted names: report, then b, then ab.
    EXPECT_EQ(Files(t, 0), s1 + s2 + v1 + v2 + v10 + b1 + b2 + ab1);
    // A negative count means the same as keeping none.
    EXPECT_EQ(Files(t, -3), Files(t, 0));
    // Only the report group of the root has more than two versions, so its oldest is the single
    // entry.
    EXPECT_EQ(Files(t, 2), v1);
    EXPECT_EQ(Files(t, 3), QString());
}

TEST(VersionFilters, FoldersKeepTheNewestByNumber)
{
    // IP and v folders are counted apart, and case does not matter: IP3 is older than ip20, while
    // v1 and v2 are older than v10.
    const TTree t({"v1/", "v2/", "v10/", "IP3/", "ip20/", "projects/v1/", "projects/v2/", "plain/"});
    // Text order would put v10, the newest, among the older ones.
    EXPECT_EQ(Folders(t, 1), t.Folder("projects/v1") + t.Folder("IP3") + t.Folder("v1") + t.Folder("v2"));
    EXPECT_EQ(Folders(t, 2), t.Folder("v1"));
    EXPECT_EQ(Folders(t, 3), QString());
    EXPECT_EQ(Folders(t, -1), Folders(t, 0));
    // Only the start is compared here: the entries of a sub-folder come before those of the folder
    // that holds it.
    EXPECT_TRUE(Folders(t, 0).startsWith(t.Folder("projects/v1") + t.Folder("projects/v2")));
}

// The answer tells whether the text holds anything after the call, not whether this call added to
// it. Five versions are kept and one exists, so "kept;" alone makes the first two answers true.
TEST(VersionFilters, TheTextIsExtendedAndItsStateAnswered)
{
    const TTree t({"report_v1.txt", "v1/"});
    QString text = "kept;";
    EXPECT_TRUE(psCustomFileFilter01(t.Root(), text, 5));
    EXPECT_EQ(text, "kept;");
    EXPECT_TRUE(psCustomDirFilter01(t.Root() + "/", text, 5));
    EXPECT_EQ(text, "kept;");
    QString empty;
    EXPECT_FALSE(psCustomFileFilter01(t.Root(), empty, 5));
    EXPECT_FALSE(psCustomDirFilter01(t.Root(), empty, 5));
    // A missing folder adds nothing, even when no version is to be kept.
    EXPECT_FALSE(psCustomFileFilter01(t.Path("missing"), empty, 0));
    EXPECT_TRUE(psCustomFileFilter01(t.Root(), empty, 0));
    EXPECT_EQ(empty, t.File("report|.txt", "report_v1.txt"));
}

TEST(VersionFilters, PathsKeepTheirCaseAndKeysDoNot)
{
    const TTree t({"Docs/Report_V1.TXT", "Docs/report_v2.txt"});
    // The two names fall into one group only because the key is put in lower case. The path must
    // stay as it is on disk, since a case-sensitive file system would not find it otherwise.
    EXPECT_EQ(Files(t, 1), t.File("report|.txt", "Docs/Report_V1.TXT"));
    EXPECT_TRUE(QFile::exists(t.Path("Docs/Report_V1.TXT")));
}

TEST(VersionFilters, WalksPassOverVersionFoldersAndLinks)
{
    // Each place that must be passed over holds something that would show in the result: v1 has an
    // older report inside, and real has older files and folders that a walk through its link would
    // list twice.
    const TTree t({"v1/report_v1.txt", "v1/report_v2.txt", "real/a_v1.txt", "real/a_v2.txt", "real/v1/",
                   "real/v2/", "x_v1.txt", "x_v2.txt"});
    ASSERT_TRUE(QFile::link(t.Path("real"), t.Path("linked")));
    // If this link counted as version 9, the real v1 beside it would be listed as older.
    ASSERT_TRUE(QFile::link(t.Path("real"), t.Path("v9")));
    // The link counts as version 3, which makes x_v2 an older version too.
    ASSERT_TRUE(QFile::link(t.Path("x_v2.txt"), t.Path("x_v3.txt")));
    // Files: version folders and linked folders are not entered; a link to
    // a file is a file.
    EXPECT_EQ(Files(t, 1), t.File("a|.txt", "real/a_v1.txt") + t.File("x|.txt", "x_v1.txt") +
                               t.File("x|.txt", "x_v2.txt"));
    // Folders: a link to a folder is no version folder and is not entered.
    EXPECT_EQ(Folders(t, 1), t.Folder("real/v1"));
}
