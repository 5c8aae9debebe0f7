// The one flush path of moved files: each copy's own descriptor is flushed
// (syncfs only as a speed-up, and never on file systems it does not reach),
// the folders that received them too, and only then does a source go.

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DestStage.h"
#include "DurableDelivery.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "WINPut.h"
#include "WINPutCopy.h"
#include "support_Destinations.h"
#include "support_FolderRule.h"

namespace {

struct THookGuard {
    ~THookGuard() { TDurableDelivery::ResetHooks(); }
};

bool Put(const QString& path, const QByteArray& data)
{
    return WriteBytes(path.toUtf8(), data);
}

ino_t InodeOf(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

ino_t InodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(path.toUtf8().constData(), &st) == 0 ? st.st_ino : 0;
}

std::vector<TPendingSourceRemoval> DeliverDeferred(TFolderRule& f, const QStringList& names, bool fetched = false)
{
    std::vector<TPendingSourceRemoval> batch;
    for (const QString& n : names) {
        EXPECT_TRUE(Put(f.Src + n, n.toUtf8()));
        TPendingSourceRemoval p;
        TDeliveryRequest req = RequestForFile(f.Src, n, 0);
        req.FromTempFolder = fetched;
        EXPECT_TRUE(f.Stage->DeliverOrDefer(*f.Rule, req, &p)) << f.Log.Text().toStdString();
        EXPECT_TRUE(p.Valid);
        batch.push_back(std::move(p));
    }
    return batch;
}

// Hooks that record the inode of every fdatasync (done for real).
TDurableDelivery::THooks RecordingFlushes(std::multiset<ino_t>& flushed)
{
    TDurableDelivery::THooks hooks;
    hooks.DataSync = [&flushed](int fd) {
        flushed.insert(InodeOf(fd));
        return ::fdatasync(fd);
    };
    return hooks;
}

struct TFsCase {
    const char* Name;
    long FsType;
    bool SyncFsUsed;
};

class PerFileFlushTest : public ::testing::TestWithParam<TFsCase> {};

// syncfs sends nothing to a FUSE server and may not reach a CIFS one: every
// copy is flushed by its own descriptor whatever syncfs answered.
TEST_P(PerFileFlushTest, EveryCopyIsFlushedByItsOwnDescriptor)
{
    THookGuard guard;
    int syncFs = 0;
    std::multiset<ino_t> flushed;
    TDurableDelivery::THooks hooks = RecordingFlushes(flushed);
    const long type = GetParam().FsType;
    hooks.FsType = [type](int) { return type; };
    hooks.SyncFs = [&](int) {
        ++syncFs;
        return 0;  // what a FUSE mount answers, having done nothing
    };
    TDurableDelivery::SetHooks(hooks);
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(0);
    std::vector<TPendingSourceRemoval> batch = DeliverDeferred(f, {"a.txt", "b.txt", "c.txt"});
    EXPECT_EQ(f.Stage->CommitSourceRemovals(*f.Rule, batch), (std::vector<bool>{true, true, true}));
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_EQ(flushed.count(InodeOf(f.Dst + n)), 1u) << n;
        EXPECT_FALSE(QFile::exists(f.Src + n));
    }
    EXPECT_EQ(syncFs > 0, GetParam().SyncFsUsed);
}

// A lone copy needs its own fdatasync only: a syncfs would also wait for
// whatever else is being written to that file system.
TEST(PerFileFlush, ALoneCopyIsNotSyncfsd)
{
    THookGuard guard;
    int syncFs = 0, dataSyncs = 0;
    TDurableDelivery::THooks hooks;
    hooks.SyncFs = [&](int fd) {
        ++syncFs;
        return ::syncfs(fd);
    };
    hooks.DataSync = [&](int fd) {
        ++dataSyncs;
        return ::fdatasync(fd);
    };
    TDurableDelivery::SetHooks(hooks);
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(0);
    std::vector<TPendingSourceRemoval> batch = DeliverDeferred(f, {"a.txt"});
    EXPECT_EQ(f.Stage->CommitSourceRemovals(*f.Rule, batch), std::vector<bool>{true});
    EXPECT_EQ(syncFs, 0);
    EXPECT_EQ(dataSyncs, 1);
    EXPECT_FALSE(QFile::exists(f.Src + "a.txt"));
    EXPECT_EQ(ReadAll(f.Dst + "a.txt"), QByteArray("a.txt"));
}

// Copies of download copies are flushed each by its own descriptor: a
// syncfs would also write the download copies, unflushed on purpose, only
// for them to be removed.
TEST(PerFileFlush, CopiesOfDownloadCopiesAreNotSyncfsd)
{
    THookGuard guard;
    int syncFs = 0;
    std::multiset<ino_t> flushed;
    TDurableDelivery::THooks hooks = RecordingFlushes(flushed);
    hooks.SyncFs = [&](int fd) {
        ++syncFs;
        return ::syncfs(fd);
    };
    TDurableDelivery::SetHooks(hooks);
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(0);
    std::vector<TPendingSourceRemoval> batch = DeliverDeferred(f, {"a.txt", "b.txt", "c.txt"}, true);
    EXPECT_EQ(f.Stage->CommitSourceRemovals(*f.Rule, batch), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(syncFs, 0);
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_EQ(flushed.count(InodeOf(f.Dst + n)), 1u) << n;
        EXPECT_FALSE(QFile::exists(f.Src + n));
    }
}

// A download copy whose original stays on its server and is fetched again
// after a loss (a copy rule that remembers nothing) is copied as a copy
// rule copies: named at once, left to the write-back, and the download copy
// goes. Any other download copy's copies reach the disk before it goes.
TEST(PerFileFlush, CopiesOfAKeptOriginalWaitForNoFlush)
{
    THookGuard guard;
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "original kept and fetched again" : "original gone or remembered");
        std::multiset<ino_t> flushed;
        TDurableDelivery::THooks hooks = RecordingFlushes(flushed);
        TDurableDelivery::SetHooks(hooks);
        TFolderRule f;
        f.Rule->DmRuleOptions->SetDestRuleFunction(0);
        // Large enough for the write-back to be started while copying.
        const QByteArray data(4 << 20, 'k');
        ASSERT_TRUE(Put(f.Src + "big.bin", data));
        TDeliveryRequest req = RequestForFile(f.Src, "big.bin", 0);
        req.FromTempFolder = true;
        req.OriginalKept = kept;
        TPendingSourceRemoval p;
        ASSERT_TRUE(f.Stage->DeliverOrDefer(*f.Rule, req, &p)) << f.Log.Text().toStdString();
        ASSERT_TRUE(p.Valid);
        // Named at once only when nothing waits for its flush.
        EXPECT_EQ(QFile::exists(f.Dst + "big.bin"), kept);
        std::vector<TPendingSourceRemoval> batch;
        batch.push_back(std::move(p));
        EXPECT_EQ(f.Stage->CommitSourceRemovals(*f.Rule, batch), std::vector<bool>{true});
        EXPECT_EQ(flushed.count(InodeOf(f.Dst + "big.bin")), kept ? 0u : 1u);
        EXPECT_EQ(ReadAll(f.Dst + "big.bin"), data);
        EXPECT_FALSE(QFile::exists(f.Src + "big.bin"));
        TDurableDelivery::ResetHooks();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PerFileFlushTest,
                         ::testing::Values(TFsCase{"Ext4", 0xEF53, true}, TFsCase{"Fuse", 0x65735546, false},
                                           TFsCase{"Cifs", long(0xFF534D42), false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A write-back error reaches the descriptor of the copy it hit, never
// another lane's flush: only that copy's source stays.
TEST(WriteBackError, KeepsTheSourceOfTheFailedCopyOnly)
{
    THookGuard guard;
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(0);
    std::vector<TPendingSourceRemoval> laneA = DeliverDeferred(f, {"a.txt"});
    std::vector<TPendingSourceRemoval> laneB = DeliverDeferred(f, {"b.txt"});
    // The error hit b's copy; lane A's syncfs took the report of it, so
    // syncfs says nothing to anyone, and only b's own descriptor tells.
    std::atomic<bool> failing{false};
    TDurableDelivery::THooks hooks;
    hooks.SyncFs = [](int) { return 0; };
    hooks.DataSync = [&failing](int fd) {
        if (failing.load()) {
            errno = EIO;
            return -1;
        }
        return ::fdatasync(fd);
    };
    TDurableDelivery::SetHooks(hooks);
    EXPECT_EQ(f.Stage->CommitSourceRemovals(*f.Rule, laneA), std::vector<bool>{true});
    failing.store(true);
    EXPECT_EQ(f.Stage->CommitSourceRemovals(*f.Rule, laneB), std::vector<bool>{false});
    EXPECT_FALSE(QFile::exists(f.Src + "a.txt"));
    EXPECT_EQ(ReadAll(f.Dst + "a.txt"), QByteArray("a.txt"));
    EXPECT_EQ(ReadAll(f.Src + "b.txt"), QByteArray("b.txt"));
    EXPECT_FALSE(QFile::exists(f.Dst + "b.txt")) << "a copy not on the disk got its final name";
    EXPECT_TRUE(f.Log.Contains("Delete Input File " + f.Src + "b.txt Error, flush " + f.Dst + "b.txt"))
        << f.Log.Text().toStdString();
}

TEST(FolderFlush, AFolderThatCannotBeFlushedKeepsTheSources)
{
    THookGuard guard;
    TDurableDelivery::THooks hooks;
    hooks.FolderSync = [](int) {
        errno = EIO;
        return -1;
    };
    TDurableDelivery::SetHooks(hooks);
    TFolderRule f;
    f.Rule->DmRuleOptions->SetDestRuleFunction(0);
    ASSERT_TRUE(Put(f.Src + "a.txt", "a"));
    EXPECT_FALSE(f.Stage->DeliverToDestinations(*f.Rule, RequestForFile(f.Src, "a.txt", 0)));
    EXPECT_TRUE(QFile::exists(f.Src + "a.txt"));
    std::vector<TPendingSourceRemoval> batch = DeliverDeferred(f, {"b.txt"});
    EXPECT_EQ(f.Stage->CommitSourceRemovals(*f.Rule, batch), std::vector<bool>{false});
    EXPECT_TRUE(QFile::exists(f.Src + "b.txt"));
}

// A native move to another file system copies; the source goes only after
// the copy and the new folder entry are on the disk.
TEST(NativeMove, AcrossFileSystemsKeepsTheSourceUntilTheFolderIsFlushed)
{
    THookGuard guard;
    TFolderRule f;
    struct stat a {}, b {};
    TTempDir other;  // may be on the same file system: then look for tmpfs
    QString otherDst;
    if (::stat("/dev/shm", &b) == 0 && ::stat(f.Src.toUtf8().constData(), &a) == 0 && a.st_dev != b.st_dev) {
        char tmpl[] = "/dev/shm/cx-native-XXXXXX";
        if (::mkdtemp(tmpl)) otherDst = QString::fromUtf8(tmpl) + "/";
    }
    if (otherDst.isEmpty()) GTEST_SKIP() << "no second file system here";
    TDmWINPut& d = f.Destination();
    d.SetPath(otherDst);
    d.SetUseMoveFile(true);
    f.Rule->DmRuleOptions->Destinations()->Put(0, "ID1[WIN]" + otherDst);
    f.Rule->DmRuleOptions->SetDestRuleFunction(0);
    TDurableDelivery::THooks hooks;
    hooks.FolderSync = [](int) {
        errno = EIO;
        return -1;
    };
    TDurableDelivery::SetHooks(hooks);
    ASSERT_TRUE(Put(f.Src + "a.txt", "native"));
    EXPECT_FALSE(f.Stage->DeliverToDestinations(*f.Rule, RequestForFile(f.Src, "a.txt", 0)))
        << f.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(f.Src + "a.txt"), QByteArray("native"));
    TDurableDelivery::ResetHooks();
    ::unlink((otherDst + "a.txt").toUtf8().constData());
    EXPECT_TRUE(f.Stage->DeliverToDestinations(*f.Rule, RequestForFile(f.Src, "a.txt", 0)))
        << f.Log.Text().toStdString();
    EXPECT_FALSE(QFile::exists(f.Src + "a.txt"));
    EXPECT_EQ(ReadAll(otherDst + "a.txt"), QByteArray("native"));
    ::unlink((otherDst + "a.txt").toUtf8().constData());
    ::rmdir(otherDst.toUtf8().constData());
}

// A download copy renamed into place by a native move may never have been
// flushed (its remote original waits for this delivery): its data is
// flushed by its own descriptor before the move counts. A file of the
// folder source is renamed as it is.
TEST(NativeMove, ARenamedDownloadCopyIsFlushedFirst)
{
    for (const bool fetched : {true, false}) {
        SCOPED_TRACE(fetched ? "a download copy" : "a folder source's file");
        THookGuard guard;
        std::multiset<ino_t> flushed;
        TDurableDelivery::SetHooks(RecordingFlushes(flushed));
        TFolderRule f;
        f.Destination().SetUseMoveFile(true);
        f.Rule->DmRuleOptions->SetDestRuleFunction(0);
        ASSERT_TRUE(Put(f.Src + "a.txt", "fetched"));
        const ino_t inode = InodeOf(f.Src + "a.txt");
        TDeliveryRequest req = RequestForFile(f.Src, "a.txt", 0);
        req.FromTempFolder = fetched;
        EXPECT_TRUE(f.Stage->DeliverToDestinations(*f.Rule, req)) << f.Log.Text().toStdString();
        EXPECT_FALSE(QFile::exists(f.Src + "a.txt"));
        ASSERT_EQ(InodeOf(f.Dst + "a.txt"), inode) << "not a rename";
        EXPECT_EQ(flushed.count(inode), fetched ? 1u : 0u);
    }
}

// Without /proc an unnamed copy cannot be named: found out once, and no
// file is copied twice for it.
TEST(UnnamedCopy, WithoutProcEachFileIsCopiedOnce)
{
    struct TReset {
        ~TReset() { SetProcFdFolderForTests(QByteArray()); }
    } reset;
    SetProcFdFolderForTests("/nonexistent-proc/self/fd/");
    TFolderRule f;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) ASSERT_TRUE(Put(f.Src + n, n));
    const quint64 before = PlaceCopyDataRuns();
    ASSERT_EQ(f.DeliverAll(), 0) << f.Log.Text().toStdString();
    EXPECT_EQ(PlaceCopyDataRuns() - before, 3u);
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(ReadAll(f.Dst + n), QByteArray(n));
}

}  // namespace
