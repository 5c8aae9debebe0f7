/*
 * Checks the splitting and joining of path strings, and the tests and calls that touch real files
 * in a temporary folder. The slash is the only path delimiter here: a backslash or a drive colon
 * is an ordinary character of a name.
 */
#include "PathUtils.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {
struct Case {
    QString in;
    QString out;
};

void Check(QString (*f)(const QString&), std::initializer_list<Case> cases, const char* what)
{
    for (const Case& c : cases) EXPECT_EQ(f(c.in), c.out) << what << ": " << c.in.toStdString();
}
}  // namespace

TEST(PathUtils, DelimitersAsTheRunTimeLibraryHandlesThem)
{
    // Include adds a slash unless one is already last, even to an empty path. Exclude removes a
    // single slash, so "/a//" keeps one and the root becomes empty.
    Check(IncludeTrailingPathDelimiter, {{"", "/"}, {"/a", "/a/"}, {"/a/", "/a/"}, {"a\\", "a\\/"}},
          "Include");
    Check(ExcludeTrailingPathDelimiter, {{"", ""}, {"/", ""}, {"/a/", "/a"}, {"/a//", "/a/"}}, "Exclude");
}

TEST(PathUtils, ExtractParts)
{
    Check(ExtractFilePath, {{"/a/b.txt", "/a/"}, {"b.txt", ""}, {"/b", "/"}, {"c:b", ""}}, "Path");
    // Unlike Exclude above, the folder of "/b" stays "/".
    Check(ExtractFileDir, {{"/a/b.txt", "/a"}, {"/b", "/"}, {"b", ""}, {"/a/b/", "/a/b"}}, "Dir");
    Check(ExtractFileName, {{"/a/b.txt", "b.txt"}, {"/a/", ""}, {"x:y\\z", "x:y\\z"}}, "Name");
    // Only a dot after the last slash counts, and a leading dot counts too.
    Check(ExtractFileExt,
          {{"/a/b.txt", ".txt"}, {"/a/b.tar.gz", ".gz"}, {"/a.d/b", ""}, {"b.", "."}, {".bashrc", ".bashrc"}},
          "Ext");
}

TEST(PathUtils, ChangeFileExtReplacesOnlyTheLastExtension)
{
    EXPECT_EQ(ChangeFileExt("/a/my.docs.doc", ".pdf"), "/a/my.docs.pdf");
    EXPECT_EQ(ChangeFileExt("/a.d/b", ".x"), "/a.d/b.x");
    EXPECT_EQ(ChangeFileExt("/a/b.txt", ""), "/a/b");
}

TEST(PathUtils, ExistenceTellsFilesFromFolders)
{
    TTempDir dir;
    const QString file = dir.Write("f.txt", "x");
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(dir.Path()));
    EXPECT_TRUE(DirectoryExists(dir.Path()));
    EXPECT_FALSE(DirectoryExists(file));
    EXPECT_FALSE(FileExists(""));
    // None of the three levels exists yet, so one call has to create them all.
    const QString deep = dir.File("x/y/z");
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_FALSE(ForceDirectories(""));
}
