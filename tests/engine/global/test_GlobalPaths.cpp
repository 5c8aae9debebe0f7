/*
 * Checks the path helpers in three groups: pure text rules for local and remote paths, folder
 * creation and tests on a real temporary tree, and the making of unique file names. The text rules
 * run through a table helper. Unique names are also claimed on disk, so the order of calls within
 * those tests matters: a name handed out earlier is taken for every later call.
 */
#include "GlobalPaths.h"
#include "TestSupport.h"

#include <QFileInfo>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {
struct Case {
    QString in;
    QString out;
};
// Runs one path function over its table. The label and the input go into the failure text, because
// every failure is reported from this one line.
void Check(QString (*f)(const QString&), std::initializer_list<Case> cases, const char* what)
{
    for (const Case& c : cases) EXPECT_EQ(f(c.in), c.out) << what << ": [" << c.in.toStdString() << "]";
}
}  // namespace

TEST(GlobalPaths, LocalNormalisers)
{
    // For a local path the backslash is an ordinary character, so "a\b" only gains a slash at its
    // end.
    Check(LocalPathWithTrailingDelimiter,
          {{"   ", ""}, {" /a/b ", "/a/b/"}, {"/a/", "/a/"}, {"a\\b", "a\\b/"}}, "WithTrailing");
    Check(LocalPathWithLeadingDelimiter, {{"", ""}, {" rel/dir", "/rel/dir"}, {"/x", "/x"}}, "WithLeading");
    // Blanks and delimiters are stripped from the end together, yet the root stays "/" and never
    // becomes empty.
    Check(LocalPathNoTrailingDelimiter,
          {{" /a/b// ", "/a/b"}, {"/a/ /", "/a"}, {"/", "/"}, {"//", "/"}, {"", ""}}, "NoTrailing");
    Check(LocalPathNoLeadingDelimiter, {{" // a/b", "a/b"}, {"a", "a"}}, "NoLeading");
}

TEST(GlobalPaths, ExtractSubPathSignalsPathsOutsideTheRoot)
{
    bool below = false;
    EXPECT_EQ(ExtractSubPath("/data/in", "/data/in/x/y", &below), "x/y/");
    EXPECT_TRUE(below);
    // An empty result is ambiguous: the root itself and a path outside it both give "". The flag
    // tells them apart, true here and false for the outside paths below.
    EXPECT_EQ(ExtractSubPath("/data/in/", "/data/in", &below), "");
    EXPECT_TRUE(below);
    EXPECT_EQ(ExtractSubPath("/Data/in", "/data/in/x", &below),
              "");  // case-sensitive, and never the whole path
    EXPECT_FALSE(below);
    // "/data/inbox" begins with the text "/data/in" but is a different folder, so the comparison
    // must respect folder boundaries.
    EXPECT_EQ(ExtractSubPath("/data/in", "/data/inbox/x", &below), "");
    EXPECT_FALSE(below);
    // With an empty root every path lies below it, and the path comes back whole with its closing
    // slash.
    EXPECT_EQ(ExtractSubPath("", " /x/y", &below), "/x/y/");
    EXPECT_TRUE(below);
}

TEST(GlobalPaths, RemoteNormalisers)
{
    // Unlike the local helpers, the remote ones turn backslashes into slashes.
    Check(RemotePathWithLeadingSlash, {{"a\\b", "/a/b"}, {"", ""}, {"/x", "/x"}}, "Leading");
    Check(RemotePathWithTrailingSlash, {{" rel\\dir ", "rel/dir/"}, {"", ""}}, "Trailing");
    Check(RemotePathNoTrailingSlash, {{"/", "/"}, {"/a// ", "/a"}, {"//", "/"}}, "NoTrailing");
    // This one empties the root, where the two lines around it follow the NoTrailingSlash pattern
    // for ordinary folders.
    Check(RemotePathStripTrailingSlashes, {{"/", ""}, {"/a/ /", "/a"}}, "Strip");
    Check(RemoteFolderNoTrailingSlashes, {{"/a/", "/a"}}, "Folder");
    Check(RemotePathNoLeadingSlash, {{" //a/", "a/"}}, "NoLeading");
    Check(RemotePathSingleSlashes, {{"a\\\\b///c", "a/b/c"}, {" //x", " /x"}}, "Single");
    Check(RemoteExtractFileName, {{"/a/b.txt", "b.txt"}, {"/a/", ""}, {"b", "b"}, {"a\\b", "b"}}, "Name");
    Check(RemoteExtractFilePath, {{"/a/b.txt", "/a/"}, {"b", ""}}, "Path");
}

TEST(GlobalPaths, FoldersAndWritability)
{
    TTempDir dir;
    EXPECT_FALSE(ForceFolder(""));
    EXPECT_TRUE(ForceFolder(" " + dir.File("a/b/") + " "));
    EXPECT_TRUE(FolderExists(dir.File("a/b//")));
    EXPECT_TRUE(ForceFolderOfFile(dir.File("c/d/file.txt")));
    EXPECT_TRUE(FolderExists(dir.File("c/d")));
    // A bare file name has no folder part to create, which counts as failure.
    EXPECT_FALSE(ForceFolderOfFile("file.txt"));
    EXPECT_TRUE(FolderOfFileExists(dir.File("c/d/x")));
    EXPECT_FALSE(FolderOfFileExists(dir.File("nope/x")));
    EXPECT_TRUE(IsFolderWritable(dir.Path() + "/"));
    EXPECT_FALSE(IsFolderWritable(dir.File("nope")));
    EXPECT_TRUE(GetTempFolder().endsWith("/"));
    EXPECT_EQ(RuleIdToExt(17), ".17");
}

TEST(GlobalPaths, MakeUniqueFileNameModes)
{
    TTempDir dir;
    // The extra dot in the name shows that only the last one starts the extension: mode 5 gives
    // "my.docs1.doc".
    const QString f = dir.Write("my.docs.doc", "x");
    struct Case {
        int mode;
        QString name;
    };
    const Case cases[] = {
        {4, "my.docs.doc.1"},
        {5, "my.docs1.doc"},
        {6, "1.my.docs.doc"},
        {11, "my.docs_1.doc"},
        {12, "my.docs.1.doc"},
        {7, "my.docs.doc.20260102030405"},
        {8, "my.docs20260102030405.doc"},
        {9, "20260102030405.my.docs.doc"},
        {10, "my.docs.doc"},
        {0, "my.docs.doc"},
    };
    // A fixed clock makes the names of the time-stamp modes predictable.
    const TNowFunc clock = [] { return EncodeDateTime(2026, 1, 2, 3, 4, 5, 0); };
    for (const Case& c : cases) EXPECT_EQ(MakeUniqueFileName(c.mode, f, clock), dir.File(c.name)) << c.mode;
    // The name is taken on the spot: the next call in mode 11 gets number 2.
    EXPECT_TRUE(QFileInfo::exists(dir.File("my.docs_1.doc")));
    EXPECT_EQ(MakeUniqueFileName(11, f, clock), dir.File("my.docs_2.doc"));
    // A time-stamp mode waits for a fresh stamp instead of reusing the taken one.
    int calls = 0;
    // The first call gives second 05, whose name mode 7 already took in the loop above; later
    // calls give 06, so the function has to ask the clock again.
    const TNowFunc ticking = [&] { return EncodeDateTime(2026, 1, 2, 3, 4, 5 + (calls++ > 0 ? 1 : 0), 0); };
    EXPECT_EQ(MakeUniqueFileName(7, f, ticking), dir.File("my.docs.doc.20260102030406"));
    // Without a folder part the name comes back unchanged.
    EXPECT_EQ(MakeUniqueFileName(5, "noFolder.txt"), "noFolder.txt");
}

TEST(GlobalPaths, MakeUniqueFileNameNeverHandsOutOneNameTwice)
{
    TTempDir dir;
    const QString f = dir.Write("in.dat", "x");
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    // Sized before the threads start, and each thread appends only to its own element, so no lock
    // is needed; the lists are read after all threads have joined.
    std::vector<QStringList> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) got[t].append(MakeUniqueFileName(11, f));
        });
    for (auto& th : threads) th.join();
    std::set<QString> all;
    for (const QStringList& l : got) all.insert(l.begin(), l.end());
    // The set drops duplicates, so fewer than 8 * 40 = 320 entries would mean that two calls got
    // the same name.
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}
