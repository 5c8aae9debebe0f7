#include "GlobalFilters.h"
#include "ScriptVars.h"
#include "UnitFilters.h"

#include <gtest/gtest.h>

namespace {

TMaskArray Build(const QString& text, const QString& def = QString(), QString* err = nullptr)
{
    TMaskArray a;
    BuildMaskArray(text, def, a, err);
    return a;
}

}  // namespace

TEST(AdjustFileMask, AppendsReplacementAfterEachMask)
{
    const QString r = QStringLiteral(".tmpdwnld;");
    EXPECT_EQ(AdjustFileMask("", false, ";*.txt;;*.doc", ";", r), "*.txt.tmpdwnld;.tmpdwnld;*.doc.tmpdwnld;");
    EXPECT_EQ(AdjustFileMask("", false, "  *.a  ", ";", r), "*.a.tmpdwnld;");
    EXPECT_EQ(AdjustFileMask("", false, "", ";", r), "");
    EXPECT_EQ(AdjustFileMask("", false, ";;;", ";", r), "");
}

TEST(BuildMaskArray, DefaultOnlyWhenTheTextHoldsNoMask)
{
    EXPECT_EQ(Build(" ; ;", "*").Count(), 1);
    EXPECT_TRUE(Build(" ; ;").IsEmpty());
    QString err;
    const TMaskArray mixed = Build("[bad;*.txt", "*", &err);
    EXPECT_EQ(mixed.Count(), 1);
    EXPECT_TRUE(mixed.HasInvalid());
    EXPECT_TRUE(err.contains("[bad")) << err.toStdString();
    // Only invalid masks: never the default, which would take every file.
    const TMaskArray broken = Build("[a;[b", "*");
    EXPECT_EQ(broken.Count(), 0);
    EXPECT_EQ(broken.InvalidMasks().size(), 2);
    EXPECT_FALSE(MaskTextIsValid("*.txt;[x"));
    EXPECT_TRUE(MaskTextIsValid("*.txt; a?.doc"));
}

TEST(FileMatchesMasks, TableOfIncludeAndExcludeLists)
{
    struct {
        const char* incl;
        const char* excl;
        const char* name;
        bool pass;
    } rows[] = {
        {"", "*.TMP", "report.tmp", false},  // exclude ignores case
        {"", "", "anything", true},          // empty include is "*"
        {"*.txt;*.csv", "", "a.csv", true}, {"*.txt", "", "a.csv", false},
        {"*.txt", "a*", "abc.txt", false},  {"[bad", "", "x.txt", false},  // broken include takes nothing
        {"*", "[bad", "x.txt", false},      // broken exclude takes nothing either
        {"*.txt;[bad", "", "x.txt", true},  // the good mask beside it still works
        {"*", "", " padded ", true},        // names are not trimmed
        {"padded", "", " padded ", false},
    };
    for (const auto& r : rows) {
        const TMaskArray incl = Build(QString::fromUtf8(r.incl), "*");
        const TMaskArray excl = Build(QString::fromUtf8(r.excl));
        EXPECT_EQ(FileMatchesMasks(QString::fromUtf8(r.name), incl, excl), r.pass)
            << r.incl << " / " << r.excl << " : " << r.name;
    }
}

TEST(DirMatchesMasks, NameRelativeAndFullFormsWithRootAsPrefixOnly)
{
    const QString root = "/in";
    const QString folder = "/in/A/";
    struct {
        const char* incl;
        const char* excl;
        bool pass;
    } rows[] = {
        {"B", "", true},       {"b", "", true},     // masks ignore case
        {"A/B", "", true},     {"A/B/", "", true},  // relative to the start folder
        {"/in/A/B", "", true}, {"/in/A/B/", "", true}, {"X", "", false},
        {"*", "A/*", false},   {"*", "[x", false},
    };
    for (const auto& r : rows) {
        const TMaskArray incl = Build(QString::fromUtf8(r.incl), "*");
        const TMaskArray excl = Build(QString::fromUtf8(r.excl));
        EXPECT_EQ(DirMatchesMasks(root, folder, "B", incl, excl), r.pass) << r.incl << " / " << r.excl;
    }
    // The root is removed from the front only, never from the middle.
    const TMaskArray rel = Build("x/in/B");
    EXPECT_FALSE(DirMatchesMasks("/in", "/data/x/in/", "B", rel, TMaskArray()));
    EXPECT_TRUE(DirMatchesMasks("/data", "/data/x/in/", "B", rel, TMaskArray()));
    // A trailing slash on the name and a leading one inside a folder are dropped.
    EXPECT_TRUE(DirMatchesMasks("", "/in/A", "/B/", Build("/in/A/B"), TMaskArray()));
}

TEST(RegExNameFilter, CommaTextPatternsOptionsAndBrokenPatterns)
{
    TPerlRegEx rx;
    EXPECT_TRUE(RegExNameFilterMatches(true, &rx, "x", "  ", 3, nullptr));
    EXPECT_FALSE(RegExNameFilterMatches(false, &rx, "x", "", 3, nullptr));
    EXPECT_TRUE(RegExNameFilterMatches(true, &rx, "b.doc", "^a,\\.doc$", 3, nullptr));
    EXPECT_FALSE(
        RegExNameFilterMatches(true, &rx, "B.DOC", "^b\\.doc$", 0, nullptr));  // case kept without bit 1
    EXPECT_TRUE(RegExNameFilterMatches(true, &rx, "B.DOC", "^b\\.doc$", 1, nullptr));
    // Extended ignores blanks, so a quoted item with a blank still matches.
    EXPECT_TRUE(RegExNameFilterMatches(true, &rx, "ab", "\"a b\"", 3, nullptr));
    // Unquoted, a counted repetition splits at its comma: "a{2" and "3}".
    EXPECT_FALSE(RegExNameFilterMatches(true, &rx, "aaa", "^a{2,3}$", 3, nullptr));
    EXPECT_TRUE(RegExNameFilterMatches(true, &rx, "aaa", "\"^a{2,3}$\"", 3, nullptr));
    // Anchored: the match must start at the first character.
    EXPECT_FALSE(RegExNameFilterMatches(true, &rx, "xab", "ab", 4, nullptr));
    // Other option bits of the object are left alone.
    rx.SetOptions(TPerlRegEx::preMultiLine);
    RegExNameFilterMatches(true, &rx, "a", "a", 1, nullptr);
    EXPECT_EQ(rx.Options(), unsigned(TPerlRegEx::preMultiLine | TPerlRegEx::preCaseLess));

    QString err;
    // Include side: a broken pattern matches nothing, the next one still can.
    EXPECT_FALSE(RegExNameFilterMatches(true, &rx, "a.txt", "\"(\"", 3, nullptr, &err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_TRUE(RegExNameFilterMatches(true, &rx, "a.txt", "\"(\",txt", 3, nullptr));
    // Exclude side: a broken pattern counts as a match, so the file is excluded.
    err.clear();
    EXPECT_TRUE(RegExNameFilterMatches(false, &rx, "a.txt", "\"(\"", 3, nullptr, &err));
    EXPECT_TRUE(err.contains("(")) << err.toStdString();
    EXPECT_TRUE(RegExNameFilterMatches(false, nullptr, "a.txt", "txt$", 3, nullptr));
}

TEST(RegExNameFilter, ScriptVariableMacrosExpandInEachPattern)
{
    TDmPSCVar vars;
    vars.SetVarStringA(QStringLiteral("inv"));
    TPerlRegEx rx;
    EXPECT_TRUE(RegExNameFilterMatches(true, &rx, "inv_0042.pdf", "^%VSA_\\d+", 3, &vars));
    EXPECT_FALSE(RegExNameFilterMatches(true, &rx, "ord_0042.pdf", "^%VSA_\\d+", 3, &vars));
}

TEST(FileContentsFilter, KeyAnywhereInTheSelectedContentsAnyCase)
{
    TDmPSCVar vars;
    vars.FCB()->SetFileContents(QStringLiteral("data.txt\r\n  keep.csv  \n/in/sub/x.log\nList: Übersicht.PDF, more\n"));
    vars.FCD()->SetFileContents(QStringLiteral("  \n"));
    TFileFilter f;
    EXPECT_TRUE(FileContentsFilterMatches(nullptr, "/in/", "a", &vars));
    EXPECT_TRUE(FileContentsFilterMatches(&f, "/in/", "a", &vars));  // both sides off

    f.SetInclFCFileContentsId(2);
    struct {
        const char* path;
        const char* name;
        bool addPath;
        bool pass;
    } rows[] = {
        {"/in/", "data.txt", false, true},
        {"/in/", "a.txt", false, true},      // inside the longer name "data.txt"
        {"/in/", "keep.csv", false, true},
        {"/in/", "KEEP.csv", false, true},   // letter case aside
        {"/in/", "übersicht.pdf", false, true},
        {"/in/", "report.txt", false, false},
        {"/in/sub/", "x.log", true, true},
        {"/IN/SUB/", "X.LOG", true, true},
        {"/in/", "x.log", true, false},
    };
    for (const auto& r : rows) {
        f.SetInclFCAddFilePath(r.addPath);
        EXPECT_EQ(FileContentsFilterMatches(&f, r.path, QString::fromUtf8(r.name), &vars), r.pass) << r.name;
    }
    f.SetInclFCAddFilePath(false);

    // Empty contents: the include side rejects all unless told to ignore it.
    f.SetInclFCFileContentsId(4);
    EXPECT_FALSE(FileContentsFilterMatches(&f, "/in/", "data.txt", &vars));
    f.SetInclFCIgnoreEmpty(true);
    EXPECT_TRUE(FileContentsFilterMatches(&f, "/in/", "data.txt", &vars));
    f.SetInclFCFileContentsId(9);  // out of range: passes
    EXPECT_TRUE(FileContentsFilterMatches(&f, "/in/", "zzz", &vars));

    TFileFilter e;
    e.SetExclFCFileContentsId(2);
    EXPECT_FALSE(FileContentsFilterMatches(&e, "/in/", "data.txt", &vars));
    EXPECT_FALSE(FileContentsFilterMatches(&e, "/in/", "A.TXT", &vars));
    EXPECT_TRUE(FileContentsFilterMatches(&e, "/in/", "b.txt", &vars));
    e.SetExclFCFileContentsId(4);  // empty exclude list excludes nothing
    EXPECT_TRUE(FileContentsFilterMatches(&e, "/in/", "data.txt", &vars));
}
