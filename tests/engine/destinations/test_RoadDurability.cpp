// The folder road's durability: a moved source goes only when its copies
// are on the disk and it is still the file that was copied; temporary and
// unique names are never shared, truncated or seen empty.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DestStage.h"
#include "GlobalProgram.h"
#include "Kinds.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "WINPut.h"
#include "support_Destinations.h"
#include "support_FolderRule.h"

namespace {

// Repeats 23 consecutive characters starting at seed: 'a' gives a to w and 'A' gives A to W. Those
// two ranges share no byte, so a single byte from the wrong file shows up in a comparison even
// when both files have the same length.
QByteArray Pattern(char seed, int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) data[i] = char(seed + i % 23);
    return data;
}

bool Put(const QString& path, const QByteArray& data)
{
    return WriteBytes(path.toUtf8(), data);
}

// A move whose source is changed between its copy and the commit.
struct TChangeCase {
    // Becomes the suffix of the generated test name, so it must be unique within the suite and
    // hold only characters gtest accepts there.
    const char* Name;
    bool RenameOver;  // a new file renamed over it; else data appended
};

class ChangedSourceTest : public ::testing::TestWithParam<TChangeCase> {};

// Delivers with a pending removal, changes the source, then commits. The two cases differ in what
// gives the change away: appending keeps the inode and grows the file from 14 to 28 bytes, while
// renaming puts another inode under the same path.
TEST_P(ChangedSourceTest, IsKeptAndNotRemovedUnread)
{
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(0);
    ASSERT_TRUE(Put(f.Src + "a.txt", "first version\n"));
    TPendingSourceRemoval p;
    // Passing &p defers the removal: the source is still in place afterwards, which leaves room to
    // change it before the commit.
    ASSERT_TRUE(f.Stage->DeliverOrDefer(*f.Rule, RequestForFile(f.Src, "a.txt", 0), &p)) << f.Log.Text().toStdString();
    ASSERT_TRUE(p.Valid);

    QByteArray now;
    if (GetParam().RenameOver) {
        ASSERT_TRUE(Put(f.Src + "a.new", "second\n"));
        ASSERT_EQ(::rename((f.Src + "a.new").toUtf8().constData(), (f.Src + "a.txt").toUtf8().constData()), 0);
        now = "second\n";
    } else {
        QFile file(f.Src + "a.txt");
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("appended line\n");
        // Closing writes out QFile's buffer, so the appended bytes are in the file before the
        // commit looks at it.
        file.close();
        now = "first version\nappended line\n";
    }
    std::vector<TPendingSourceRemoval> batch;
    batch.push_back(std::move(p));
    // The result has one entry per batch item; false means that the source was kept. The copy
    // still arrives with the content it was made from, as the check of the destination shows.
    EXPECT_EQ(f.Stage->CommitSourceRemovals(*f.Rule, batch), std::vector<bool>{false});
    EXPECT_EQ(ReadAll(f.Src + "a.txt"), now) << "the new data was deleted unread";
    EXPECT_EQ(ReadAll(f.Dst + "a.txt"), QByteArray("first version\n"));
    EXPECT_TRUE(f.Log.Contains("changed after it was copied")) << f.Log.Text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedSourceTest,
                         ::testing::Values(TChangeCase{"Appended", false}, TChangeCase{"RenamedOver", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TempExtension, AFileOfTheTemporaryNameIsNeverOverwritten)
{
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(0);
    f.Destination().SetUseTmpExtention(true);
    // a.tmp is moved first, then a: a's temporary name is a.tmp.
    ASSERT_TRUE(Put(f.Src + "a.tmp", "the file called a.tmp\n"));
    // This pass has to finish before a is written, so that a.tmp already lies in the destination
    // when a needs that name for its temporary file.
    ASSERT_EQ(f.DeliverAll(), 0) << f.Log.Text().toStdString();
    ASSERT_TRUE(Put(f.Src + "a", "the file called a\n"));
    ASSERT_EQ(f.DeliverAll(), 0) << f.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(f.Dst + "a.tmp"), QByteArray("the file called a.tmp\n"));
    EXPECT_EQ(ReadAll(f.Dst + "a"), QByteArray("the file called a\n"));
}

// Both sources end up as f.dat in the same folder, so both copies would want f.dat.tmp at the same
// time. Which of them wins is left open; the result only has to be one complete file.
TEST(TempExtension, SameNamesOfTwoFoldersWrittenAtOnceStayWhole)
{
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(1);
    TDmWINPut& d = f.Destination();
    d.SetUseTmpExtention(true);
    d.SetCopyFileFunction(1);  // chunked and slowed down, so the two copies overlap
    d.SetCopyFileBufSize(4);
    d.SetChunkSleep(2);
    // Equal lengths mean that a mixture could not be told by its size, so the contents are
    // compared.
    const QByteArray x = Pattern('a', 96 * 1024), y = Pattern('A', 96 * 1024);
    ASSERT_TRUE(Put(f.Src + "x/f.dat", x));
    ASSERT_TRUE(Put(f.Src + "y/f.dat", y));
    std::atomic<int> failed{0};
    auto deliver = [&](const char* sub) {
        if (!f.Stage->DeliverToDestinations(*f.Rule, RequestForFile(f.Src + sub, "f.dat", 1))) ++failed;
    };
    // The lambda refers to locals of the test, so both threads must be joined before these go out
    // of scope and before the failure count is read.
    std::thread t1(deliver, "x/"), t2(deliver, "y/");
    t1.join();
    t2.join();
    EXPECT_EQ(failed.load(), 0) << f.Log.Text().toStdString();
    const QByteArray got = ReadAll(f.Dst + "f.dat");
    EXPECT_TRUE(got == x || got == y) << "mixed bytes under the final name";
    EXPECT_FALSE(QFile::exists(f.Dst + "f.dat.tmp"));
}

TEST(TempExtension, APlantedTemporaryFileOfAnotherUserGetsNothing)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(1);
    f.Destination().SetUseTmpExtention(true);
    // World-writable with the sticky bit, like /tmp: the other user can create a file here.
    ASSERT_EQ(::chmod(f.Dst.toUtf8().constData(), 01777), 0);
    // The other user needs search permission on the parent folder to reach the destination.
    ASSERT_EQ(::chmod(f.Temp.Path().toUtf8().constData(), 0755), 0);
    const QString planted = f.Dst + "secret.txt.tmp";
    // With umask 0 the planted file is writable by everyone, so opening it for writing would
    // succeed. The echo runs only if the file was written, so empty output means that the setup
    // failed.
    ASSERT_FALSE(Shell("setpriv --reuid 65534 --regid 65534 --clear-groups sh -c 'umask 0; printf planted > " +
                       planted + " && echo ok'")
                     .isEmpty());
    ASSERT_TRUE(Put(f.Src + "secret.txt", "decrypted secret\n"));
    // Mode 0600 gives the later check its meaning: the delivered file must grant nothing to group
    // or others.
    ASSERT_EQ(::chmod((f.Src + "secret.txt").toUtf8().constData(), 0600), 0);
    ASSERT_EQ(f.DeliverAll(), 0) << f.Log.Text().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat((f.Dst + "secret.txt").toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid()) << "the other user's file was renamed into place";
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(ReadAll(f.Dst + "secret.txt"), QByteArray("decrypted secret\n"));
    EXPECT_EQ(ReadAll(planted), QByteArray("planted"));
}

// a.txt and a user's a.txt.tmp (a.txt's temporary name) moved by one
// lane, their names given when the batch is committed, or by two lanes at
// once; with retries, in either order.
struct TTwinCase {
    const char* Name;
    bool TempFirst;  // a.txt.tmp is handed over first
    bool Lanes;      // delivered by two threads at once, not batched by one
};

class TempTwinsTest : public ::testing::TestWithParam<TTwinCase> {};

// Delivery results are ignored on purpose, because either file may be refused while the other
// holds its name. What counts is that each file is whole in the source or, once gone from there,
// whole in the destination, and that one more pass delivers the rest.
TEST_P(TempTwinsTest, EachEndsWholeUnderItsOwnNameOrStaysInTheSource)
{
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(0);
    TDmWINPut& d = f.Destination();
    d.SetUseTmpExtention(true);
    d.Retries = 2;
    d.RetriesTime = 0;
    // The sizes differ threefold, so with the same chunk settings the copy of a.txt should still
    // be running when that of a.txt.tmp ends.
    const std::map<QString, QByteArray> files{{"a.txt", Pattern('a', 192 * 1024)},
                                              {"a.txt.tmp", Pattern('T', 64 * 1024)}};
    for (const auto& [name, data] : files) ASSERT_TRUE(Put(f.Src + name, data));
    QStringList order{"a.txt", "a.txt.tmp"};
    if (GetParam().TempFirst) std::swap(order[0], order[1]);
    if (GetParam().Lanes) {
        // Chunked and slowed down, so that the two copies overlap.
        d.SetCopyFileFunction(1);
        d.SetCopyFileBufSize(4);
        d.SetChunkSleep(1);
        std::vector<std::thread> lanes;
        for (const QString& name : order) {
            // The name is captured by value and f by reference; the joins below keep f alive for
            // as long as the lanes use it.
            lanes.emplace_back([&f, name] { f.Stage->DeliverToDestinations(*f.Rule, RequestForFile(f.Src, name, 0)); });
            // A head start, so that the order chosen by TempFirst also holds between threads.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (std::thread& lane : lanes) lane.join();
    } else {
        std::vector<TPendingSourceRemoval> batch;
        for (const QString& name : order) {
            TPendingSourceRemoval p;
            f.Stage->DeliverOrDefer(*f.Rule, RequestForFile(f.Src, name, 0), &p);
            // A delivery that left nothing pending has no removal to commit, and its source is
            // judged by the checks below.
            if (p.Valid) batch.push_back(std::move(p));
        }
        f.Stage->CommitSourceRemovals(*f.Rule, batch);
    }
    for (const auto& [name, data] : files) {
        const bool waiting = QFile::exists(f.Src + name);
        if (waiting) EXPECT_EQ(ReadAll(f.Src + name), data) << name.toStdString();
        if (!waiting) EXPECT_EQ(ReadAll(f.Dst + name), data) << name.toStdString() << " gone from the source\n"
                                                             << f.Log.Text().toStdString();
    }
    // What stayed goes in the next pass.
    EXPECT_EQ(f.DeliverAll(), 0) << f.Log.Text().toStdString();
    for (const auto& [name, data] : files) {
        EXPECT_FALSE(QFile::exists(f.Src + name)) << name.toStdString();
        EXPECT_EQ(ReadAll(f.Dst + name), data) << name.toStdString();
    }
    // Hidden files are counted too, so a leftover temporary file with a leading dot would also
    // fail this.
    EXPECT_EQ(QDir(f.Dst).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << QDir(f.Dst).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Orders, TempTwinsTest,
                         ::testing::Values(TTwinCase{"FileFirstBatched", false, false},
                                           TTwinCase{"TempFirstBatched", true, false},
                                           TTwinCase{"FileFirstLanes", false, true},
                                           TTwinCase{"TempFirstLanes", true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(UniqueName, IsNeverSeenEmptyWhileTheCopyRuns)
{
    TFolderRule f;
    TDmWINPut& d = f.Destination();
    d.SetFailIfExistId(4);  // x exists: the copy becomes x.1
    d.SetCopyFileFunction(1);
    d.SetCopyFileBufSize(4);
    d.SetChunkSleep(2);
    const QByteArray data = Pattern('q', 128 * 1024);
    ASSERT_TRUE(Put(f.Dst + "x", "older x\n"));
    ASSERT_TRUE(Put(f.Src + "x", data));
    std::atomic<bool> done{false};
    // -1 stands for "nothing short seen", which keeps it distinct from 0, the size of an empty
    // file.
    std::atomic<qint64> seenShort{-1};
    std::thread watcher([&] {
        const QByteArray name = (f.Dst + "x.1").toUtf8();
        while (!done.load()) {
            struct stat st {};
            // A failing stat only means that x.1 has no name yet, which is fine; once visible, it
            // must have its full size.
            if (::stat(name.constData(), &st) == 0 && st.st_size != data.size()) seenShort.store(st.st_size);
        }
    });
    // The result is kept and checked after the join: a fatal assertion here would return while the
    // watcher is still joinable, and destroying such a thread ends the process.
    const int failed = f.DeliverAll();
    done.store(true);
    watcher.join();
    EXPECT_EQ(failed, 0) << f.Log.Text().toStdString();
    EXPECT_EQ(seenShort.load(), -1) << "x.1 was visible with " << seenShort.load() << " bytes";
    EXPECT_EQ(ReadAll(f.Dst + "x.1"), data);
    EXPECT_EQ(ReadAll(f.Dst + "x"), QByteArray("older x\n"));
}

TEST(AppendMove, AKillBetweenAppendAndCommitNeverAppendsTwice)
{
    TTempDir state;
    // The data folder is shared by the whole process, so the old one is remembered and set again
    // at the end.
    const QString oldData = DataFolder();
    SetDataFolder(state.Path());
    {
        // Lives in an inner scope so that the rule and its stage are gone before the data folder
        // is switched back.
        TFolderRule f(7);
        f.Rule->DmRuleOptions->SetDestRuleFunction(0);
        f.Destination().SetFailIfExistId(10);
        ASSERT_TRUE(Put(f.Dst + "log.txt", "line 1\n"));
        ASSERT_TRUE(Put(f.Src + "log.txt", "line 2\n"));
        {
            // The first run appends and dies before its batch is committed.
            TPendingSourceRemoval p;
            ASSERT_TRUE(f.Stage->DeliverOrDefer(*f.Rule, RequestForFile(f.Src, "log.txt", 0), &p))
                << f.Log.Text().toStdString();
            // The pending removal goes out of scope uncommitted, which stands for the kill: the
            // line is appended, but the source is still there.
            ASSERT_TRUE(p.Valid);
        }
        // The restarted process: a new stage, nothing in memory.
        f.Stage = std::make_unique<TDestStage>();
        // A new stage needs its kind blocks registered before it is asked to deliver.
        RegisterBuiltInKindBlocks(*f.Stage);
        TPendingSourceRemoval p;
        EXPECT_TRUE(f.Stage->DeliverOrDefer(*f.Rule, RequestForFile(f.Src, "log.txt", 0), &p))
            << f.Log.Text().toStdString();
        std::vector<TPendingSourceRemoval> batch;
        batch.push_back(std::move(p));
        EXPECT_EQ(f.Stage->CommitSourceRemovals(*f.Rule, batch), std::vector<bool>{true});
        EXPECT_EQ(ReadAll(f.Dst + "log.txt"), QByteArray("line 1\nline 2\n"));
        EXPECT_FALSE(QFile::exists(f.Src + "log.txt"));
    }
    SetDataFolder(oldData);
}

}  // namespace
