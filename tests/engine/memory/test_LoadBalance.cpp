#include "GlobalScans.h"
#include "LoadBalance.h"
#include "StringList.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A folder destination module as the rule's destination list holds it.
class TFolderModule : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Path READ Path WRITE SetPath)
public:
    QString Path() const { return FPath; }
    void SetPath(const QString& v) { FPath = v; }

private:
    QString FPath;
};

// A remote destination whose count can fail.
class TRemoteModule : public TObject, public IDestinationFileCount {
public:
    bool Reachable = true;
    int Files = 0;
    bool CountDestinationFiles(const QString&, bool, int& count, QString& error) override
    {
        if (!Reachable) {
            error = QStringLiteral("connection refused");
            return false;
        }
        count = Files;
        return true;
    }
};

class LoadBalanceTest : public ::testing::Test {
protected:
    // Counts taken from a table instead of folders.
    void UseCounts(std::map<int, int>* counts)
    {
        Lbi.SetCounter([counts](int position, const QString&, TObject*, int& count) {
            auto it = counts->find(position);
            if (it == counts->end()) return false;
            count = it->second;
            return true;
        });
    }
    void AddEntries(int n)
    {
        for (int i = 0; i < n; ++i) Dirs.Add(QStringLiteral("ID%1[WIN]/out%1").arg(i + 1));
    }
    int Choose(int previous)
    {
        Lbi.GetLBIntelligentId(previous, Dirs);
        return previous;
    }
    TDmLBI Lbi;
    TStringList Dirs{true};
};

TEST_F(LoadBalanceTest, FewestFilesThenRotationAmongEquals)
{
    std::map<int, int> counts{{0, 5}, {1, 2}, {2, 2}};
    UseCounts(&counts);
    AddEntries(3);
    Lbi.InitdmLBI({});
    EXPECT_EQ(Choose(2), 1);  // first call: least loaded, whatever came before
    EXPECT_EQ(Choose(0), 1);
    EXPECT_EQ(Choose(1), 2);
    EXPECT_EQ(Choose(2), 1);
}

TEST_F(LoadBalanceTest, EstimatesBetweenRecounts)
{
    std::map<int, int> counts{{0, 4}, {1, 4}};
    UseCounts(&counts);
    AddEntries(2);
    Lbi.SetRecount(3);
    Lbi.InitdmLBI({});
    int id = 0;
    id = Choose(id);
    EXPECT_EQ(id, 0);  // counted: 4,4 -> first; now 5,4
    id = Choose(id);
    EXPECT_EQ(id, 1);  // estimate 5,4 -> 1; now 5,5
    id = Choose(id);
    EXPECT_EQ(id, 0);  // estimate 5,5 after 1 -> wraps to 0
    counts[0] = 9;
    id = Choose(id);
    EXPECT_EQ(id, 1);  // recounted
}

TEST_F(LoadBalanceTest, UnreachableDestinationIsNeverChosen)
{
    TTempDir dir;
    dir.Write(QStringLiteral("a/x1.txt"), "1");
    dir.Write(QStringLiteral("a/x2.txt"), "1");
    dir.Write(QStringLiteral("a/skip.doc"), "1");
    auto* folder = new TFolderModule;
    folder->SetPath(dir.File(QStringLiteral("a")));
    auto* remote = new TRemoteModule;
    remote->Reachable = false;
    auto* missing = new TFolderModule;
    missing->SetPath(dir.File(QStringLiteral("not-there")));
    Dirs.AddObject(QStringLiteral("ID1[WIN]a"), folder);
    Dirs.AddObject(QStringLiteral("ID2[FTP]host"), remote);
    Dirs.AddObject(QStringLiteral("ID3[WIN]missing"), missing);
    Dirs.Add(QStringLiteral("ID4[SMTP]mail"));
    Lbi.SetFilenameFilter(QStringLiteral("*.txt"));
    Lbi.InitdmLBI({});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Choose(i % 4), 0) << "call " << i;

    remote->Reachable = true;  // reachable and emptier: chosen at the next recount
    EXPECT_EQ(Choose(0), 1);
    remote->Reachable = false;
    Lbi.SetRecount(2);
    Lbi.ResetRecount();
    EXPECT_EQ(Choose(0), 0);  // recount: the remote has no row
    EXPECT_EQ(Choose(0), 0);  // estimate from that recount only
}

// Only the leading tag says an entry's kind: a folder whose path holds another
// kind's tag is still counted as a folder.
TEST_F(LoadBalanceTest, ATagInAFolderPathLeavesItAFolder)
{
    TTempDir dir;
    dir.Write(QStringLiteral("a/x1.txt"), "1");
    dir.Write(QStringLiteral("a/x2.txt"), "1");
    dir.Write(QStringLiteral("[SFTP]b/x1.txt"), "1");
    auto* busy = new TFolderModule;
    busy->SetPath(dir.File(QStringLiteral("a")));
    auto* quiet = new TFolderModule;
    quiet->SetPath(dir.File(QStringLiteral("[SFTP]b")));
    Dirs.AddObject(QStringLiteral("ID1[WIN]") + busy->Path(), busy);
    Dirs.AddObject(QStringLiteral("ID2[WIN]") + quiet->Path(), quiet);
    Lbi.SetFilenameFilter(QStringLiteral("*"));
    Lbi.InitdmLBI({});
    EXPECT_EQ(Choose(0), 1);  // counted, and it holds fewer files
    EXPECT_EQ(Choose(0), 1);
}

// An empty file-name filter names no file: every folder counts 0, so the
// first one is taken and the others follow in turn.
TEST_F(LoadBalanceTest, EmptyFilenameFilterCountsNoFile)
{
    TTempDir dir;
    for (int i = 0; i < 5; ++i) dir.Write(QStringLiteral("full/f%1.txt").arg(i), "1");
    dir.Write(QStringLiteral("empty/.keep"), "");
    auto* full = new TFolderModule;
    full->SetPath(dir.File(QStringLiteral("full")));
    auto* empty = new TFolderModule;
    empty->SetPath(dir.File(QStringLiteral("empty")));
    Dirs.AddObject(QStringLiteral("ID1[WIN]full"), full);
    Dirs.AddObject(QStringLiteral("ID2[WIN]empty"), empty);
    for (const char* filter : {"", "  "}) {
        TDmLBI lbi;
        lbi.SetFilenameFilter(QString::fromLatin1(filter));
        lbi.InitdmLBI({});
        int id = 1;
        lbi.GetLBIntelligentId(id, Dirs);
        EXPECT_EQ(id, 0) << "'" << filter << "'";
        lbi.GetLBIntelligentId(id, Dirs);
        EXPECT_EQ(id, 1);
    }
    int count = -1;
    CountFiles(QString(), false, count, full->Path(), QString(), true);
    EXPECT_EQ(count, 0);
    CountFiles(QString(), false, count, full->Path(), QStringLiteral("*"), true);
    EXPECT_EQ(count, 5);
}

TEST_F(LoadBalanceTest, NothingCountableKeepsChoice)
{
    Dirs.Add(QStringLiteral("ID1[SMTP]mail"));
    Dirs.Add(QStringLiteral("ID2[ZIP]z"));
    Lbi.InitdmLBI({});
    EXPECT_EQ(Choose(1), 1);
    Lbi.SetRecount(0);
    QStringList lines;
    Lbi.InitdmLBI([&](int, const QString& tag, const QString& text) { lines << tag + text; });
    EXPECT_EQ(Lbi.Recount(), 1);
    EXPECT_EQ(lines, QStringList{"[LBI]InitdmLBI Successful"});
}

}  // namespace

#include "test_LoadBalance.moc"
