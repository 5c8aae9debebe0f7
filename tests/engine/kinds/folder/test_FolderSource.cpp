// A rule with a folder source and a copying destination, run through whole
// cycles on its own threads.

#include "support_SourceRig.h"

#include "FileArchiveMark.h"
#include "FileMem.h"
#include "FileSearchNames.h"
#include "GlobalChecksums.h"
#include "SourceFolder.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The fixture tree: files of several names, sizes and depths, plus links
// that lead out of the base folder.
void MakeTree(TSourceRig& rig)
{
    // The sizes are picked for the size filters: big.bin with 5000 bytes is the one file above 1
    // KB, and only b.csv with 100 bytes and big.bin reach 50 bytes.
    rig.Put("a.txt", QByteArray(10, 'a'));
    rig.Put("b.csv", QByteArray(100, 'b'));
    rig.Put("noext", QByteArray(5, 'n'));
    // The name starts with a dot but still ends in ".txt", so it counts as having an extension and
    // matches "*.txt".
    rig.Put(".hidden.txt", QByteArray(3, 'h'));
    rig.Put("empty.txt", QByteArray());
    rig.Put("big.bin", QByteArray(5000, 'g'));
    rig.Put("report_01.txt", QByteArray(7, 'r'));
    rig.Put("sub/c.txt", QByteArray(20, 'c'));
    rig.Put("sub/deep/d.txt", QByteArray(30, 'd'));
    rig.Put("skip/e.txt", QByteArray(40, 'e'));
    // Both links point at this folder beside the base. No expected list names link.txt or anything
    // under linkdir, so a scan that followed either one would deliver an extra file and fail the
    // comparison.
    const QString outside = rig.Temp.Write("outside/x.txt", "outside");
    QFile::link(outside, rig.Src + "/link.txt");
    QFile::link(rig.Temp.File("outside"), rig.Src + "/linkdir");
    QFile::link(rig.Src, rig.Src + "/sub/loop");  // a folder link back up: never entered
}

// One row of the filter table. Set changes the rig's options before the cycle, and Expected must
// be in sorted order, because the two lists are compared element by element.
struct TFilterCase {
    const char* Name;
    std::function<void(TSourceRig&)> Set;
    QStringList Expected;
};

class FolderSourceFilters : public ::testing::TestWithParam<TFilterCase> {};

// Builds the whole tree, applies one row's filters and runs one cycle. The comparison is exact, so
// a file too many fails just like a missing one.
TEST_P(FolderSourceFilters, PicksExactlyTheAllowedFiles)
{
    TSourceRig rig;
    MakeTree(rig);
    GetParam().Set(rig);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), GetParam().Expected) << GetParam().Name;
    // Leaving files out is normal work: a filter that rejects something must not mark the rule as
    // failed.
    EXPECT_FALSE(rig.Rule->RuleError.load());
}

// What the default settings take from the base folder itself: no empty.txt, no links and nothing
// from sub-folders. The list is already sorted, with the dot before the letters.
const QStringList kRoot = {".hidden.txt", "a.txt", "b.csv", "big.bin", "noext", "report_01.txt"};

// Takes the list by value, so kRoot stays as it is for the other rows.
QStringList With(QStringList list, const QStringList& more)
{
    list << more;
    // Sorting again is needed because the additions were put at the end. With(kRoot,
    // {"empty.txt"}), for example, ends with empty.txt between big.bin and noext.
    std::sort(list.begin(), list.end());
    return list;
}

// Each row names its whole expected result. The test names are built from the index, giving Case0,
// Case1 and so on, because gtest does not accept the spaces and brackets of the Name texts; Name
// appears in the failure message instead.
INSTANTIATE_TEST_SUITE_P(
    Table, FolderSourceFilters,
    ::testing::Values(
        TFilterCase{"defaults", [](TSourceRig&) {}, kRoot},
        TFilterCase{"empty files", [](TSourceRig& r) { r.FF().SetInclEmpty(true); },
                    With(kRoot, {"empty.txt"})},
        TFilterCase{"include mask",
                    [](TSourceRig& r) { r.FF().SetInclName("*.txt"); },
                    {".hidden.txt", "a.txt", "report_01.txt"}},
        TFilterCase{
            "exclude mask", [](TSourceRig& r) { r.FF().SetExclName("*.txt;*.csv"); }, {"big.bin", "noext"}},
        TFilterCase{"without extension", [](TSourceRig& r) { r.FF().SetExtensionFilter(1); }, {"noext"}},
        TFilterCase{"with extension",
                    [](TSourceRig& r) { r.FF().SetExtensionFilter(2); },
                    {".hidden.txt", "a.txt", "b.csv", "big.bin", "report_01.txt"}},
        TFilterCase{
            "prefix in any case", [](TSourceRig& r) { r.FF().SetPreFixName("REP"); }, {"report_01.txt"}},
        TFilterCase{"larger than 1 KB",
                    [](TSourceRig& r) {
                        // The limit has its own switch, so the switch and the value are set
                        // together. At 1 KB big.bin passes and b.csv, the next largest in the base
                        // folder, does not.
                        r.FF().SetInclSizeLarger(true);
                        r.FF().SetInclSizeLargerKB(1);
                    },
                    {"big.bin"}},
        TFilterCase{"not smaller than 50 B",
                    [](TSourceRig& r) {
                        r.FF().SetExclSizeSmaller(true);
                        // This limit is in bytes, not KB: 50 keeps b.csv (100) and big.bin (5000)
                        // and drops a.txt (10) and report_01.txt (7).
                        r.FF().SetExclSizeSmallerB(50);
                    },
                    {"b.csv", "big.bin"}},
        TFilterCase{"include pattern",
                    [](TSourceRig& r) { r.FF().SetInclNameRegEx("^[ab]\\."); },
                    {"a.txt", "b.csv"}},
        TFilterCase{"exclude pattern",
                    [](TSourceRig& r) { r.FF().SetExclNameRegEx("^\\.|\\.bin$"); },
                    {"a.txt", "b.csv", "noext", "report_01.txt"}},
        TFilterCase{"sub-folders", [](TSourceRig& r) { r.DF().SetIncSub(true); },
                    With(kRoot, {"skip/e.txt", "sub/c.txt", "sub/deep/d.txt"})},
        TFilterCase{"sub-folders without the root's files",
                    [](TSourceRig& r) {
                        r.DF().SetIncSub(true);
                        // Excluding the root drops the files lying directly in the base folder,
                        // while the search still starts there and goes down.
                        r.DF().SetExclRoot(true);
                    },
                    {"skip/e.txt", "sub/c.txt", "sub/deep/d.txt"}},
        TFilterCase{"one level down",
                    [](TSourceRig& r) {
                        r.DF().SetIncSub(true);
                        // Depth 1 enters sub and skip but not sub/deep, so c.txt and e.txt arrive
                        // and d.txt does not.
                        r.DF().SetSubScanDepth(1);
                    },
                    With(kRoot, {"skip/e.txt", "sub/c.txt"})},
        TFilterCase{"folder excluded",
                    [](TSourceRig& r) {
                        r.DF().SetIncSub(true);
                        // The mask is matched against folder names, so e.txt goes with its folder.
                        // The files of the base folder are not touched by it.
                        r.DF().SetExclName("skip");
                    },
                    With(kRoot, {"sub/c.txt", "sub/deep/d.txt"})},
        TFilterCase{"rejected folder searched below (mode 0)",
                    [](TSourceRig& r) {
                        r.DF().SetIncSub(true);
                        // The mask rejects sub, so c.txt is left out, yet the search goes on below
                        // sub and finds deep with d.txt. The search mode is left at its default
                        // here.
                        r.DF().SetInclName("deep");
                    },
                    With(kRoot, {"sub/deep/d.txt"})},
        TFilterCase{"rejected folder skipped with its tree (mode 1)",
                    [](TSourceRig& r) {
                        r.DF().SetIncSub(true);
                        r.DF().SetInclName("deep");
                        // With mode 1 the rejected sub closes the way to sub/deep. The matching
                        // folder is not reached and just the base folder's files remain.
                        r.DF().SetSubDirSearchMode(1);
                    },
                    kRoot},
        TFilterCase{"file locked by another rule",
                    [](TSourceRig& r) {
                        r.FF().SetExclLocked(true);
                        // Claims a.txt under the id 99 before the cycle starts, so the rig's own
                        // rule finds it held by someone else and passes over it.
                        r.Locked->CheckDBLockedFiles(QString(), false, 99, r.Src + "/a.txt");
                    },
                    {".hidden.txt", "b.csv", "big.bin", "noext", "report_01.txt"}}),
    [](const ::testing::TestParamInfo<TFilterCase>& info) { return "Case" + std::to_string(info.index); });

// What the filters leave out by default (empty files, sub-folders) is told
// at the debug level, one line each.
TEST(FolderSource, EmptyFilesAndSubFoldersLeftOutAreLoggedAtTheDebugLevel)
{
    TSourceRig rig;
    MakeTree(rig);
    ASSERT_TRUE(rig.RunCycle());
    // The whole log is joined once so that a failing check can print it.
    const QString lines = rig.Log.Lines().join('\n');
    // The last argument is the level the line must have been logged at; the same text at another
    // level does not pass.
    EXPECT_TRUE(rig.Log.HasContainingAt("\"" + rig.Src + "/empty.txt\" skipped: empty files are not included", 10))
        << lines.toStdString();
    // Only the two folders directly below the base are expected. sub/deep lies under a folder that
    // is not entered, so the scan does not meet it.
    for (const char* sub : {"sub", "skip"})
        EXPECT_TRUE(rig.Log.HasContainingAt(
            "Sub-folder \"" + rig.Src + "/" + sub + "\" skipped: sub-folders are not included", 10))
            << sub << "\n" << lines.toStdString();
    // Taken in: no such line.
    TSourceRig in;
    // A second rig gives a log of its own. With the first one the lines of the earlier cycle would
    // still be there and the checks for their absence would fail.
    MakeTree(in);
    in.FF().SetInclEmpty(true);
    in.DF().SetIncSub(true);
    ASSERT_TRUE(in.RunCycle());
    EXPECT_FALSE(in.Log.HasContaining("skipped: empty files")) << in.Log.Lines().join('\n').toStdString();
    EXPECT_FALSE(in.Log.HasContaining("skipped: sub-folders")) << in.Log.Lines().join('\n').toStdString();
}

// With sub-folders and empty ones included, every folder the scan met that
// no handed-on file lies in is made at the destinations once the cycle's
// deliveries are done; without the option, or when deleting, none.
TEST(FolderSource, EmptySubFoldersAreMadeAtTheDestinations)
{
    // Function takes the rule's number for what to do with a file: 1 copies, 0 moves and 2
    // deletes, as the rows are named. Made lists the expected folders, sorted and with a closing
    // slash.
    struct TCase {
        const char* Name;
        bool InclEmpty;
        int Function;
        QStringList Made;
    };
    for (const TCase& c : {TCase{"copy", true, 1, {"a/", "a/empty/", "lone/"}},
                           TCase{"move", true, 0, {"a/", "a/empty/", "lone/"}},
                           TCase{"option off", false, 1, {}}, TCase{"delete", true, 2, {}}}) {
        SCOPED_TRACE(c.Name);
        TSourceRig rig;
        rig.Rule->DmRuleOptions->SetDestRuleFunction(c.Function);
        ASSERT_TRUE(QDir().mkpath(rig.Src + QStringLiteral("/a/empty")));
        ASSERT_TRUE(QDir().mkpath(rig.Src + QStringLiteral("/lone")));
        // This file gives b/in something to deliver, so neither b/ nor b/in/ may turn up in Made.
        // a, a/empty and lone hold no file at any depth.
        rig.Put(QStringLiteral("b/in/f.txt"), "x");
        rig.DF().SetIncSub(true);
        rig.DF().SetInclEmptySub(c.InclEmpty);
        ASSERT_TRUE(rig.RunCycle());
        QStringList made = rig.Destination->SubFolders();
        // The order in which the folders are made is not part of the expectation, so it is removed
        // before comparing.
        made.sort();
        EXPECT_EQ(made, c.Made) << rig.Log.Lines().join('\n').toStdString();
        // The list of collected folders must be empty after the cycle in all four cases, also
        // where nothing was made, or the next cycle would start with old entries.
        EXPECT_EQ(rig.DF().CreatePaths()->Count(), 0);
    }
}

// Five files wait in each of two base folders. With a limit of 2 per folder 2 + 2 = 4 arrive; a
// limit shared by the whole rule would give 2.
TEST(FolderSource, MaximumFilesAtOnceCountsPerBaseFolder)
{
    TSourceRig rig;
    for (int i = 0; i < 5; ++i) {
        rig.Put(QStringLiteral("one/f%1").arg(i), "x");
        rig.Put(QStringLiteral("two/g%1").arg(i), "y");
    }
    // A semicolon separates the base folders within the one path setting.
    rig.WIN().SetPath(rig.Src + "/one;" + rig.Src + "/two");
    rig.Rule->DmRuleOptions->SetMaxFilesAtOnce(2);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered().size(), 4);
}

// Moves 300 files spread over seven folders and then looks at both ends, so that a file deleted
// without a good copy shows as well as one left behind.
TEST(FolderSource, MoveRuleLeavesNothingBehindAndLosesNothing)
{
    TSourceRig rig;
    rig.DF().SetIncSub(true);
    // Each file holds its own number as contents, so a mix-up between two files is noticed and not
    // just a missing one. File 8, for example, is d1/f8.dat with the text "8".
    for (int i = 0; i < 300; ++i)
        rig.Put(QStringLiteral("d%1/f%2.dat").arg(i % 7).arg(i), QByteArray::number(i));
    rig.Rule->DmRuleOptions->SetDestRuleFunction(0);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered().size(), 300);
    for (int i = 0; i < 300; ++i) {
        const QString rel = QStringLiteral("d%1/f%2.dat").arg(i % 7).arg(i);
        EXPECT_FALSE(QFile::exists(rig.Src + "/" + rel)) << rel.toStdString();
        EXPECT_EQ(ReadAll(rig.Dst + "/" + rel), QByteArray::number(i)) << rel.toStdString();
    }
}

// The destination defers the moves here and records the size of each batch it commits. 700 files
// at no more than 256 a batch need at least three batches.
TEST(FolderSource, BatchedMoveRemovesEverySourceInBoundedBatchesAndKeepsARefusedOne)
{
    TSourceRig rig;
    rig.DF().SetIncSub(true);
    constexpr int kFiles = 700;
    for (int i = 0; i < kFiles; ++i)
        rig.Put(QStringLiteral("d%1/f%2.dat").arg(i % 3).arg(i), QByteArray::number(i));
    rig.Rule->DmRuleOptions->SetDestRuleFunction(0);
    rig.Destination->DeferMoves = true;
    // f5.dat lies in d2, since 5 % 3 is 2. It is the single file whose source may not be removed.
    rig.Destination->RefuseRemoval = {"f5.dat"};
    ASSERT_TRUE(rig.RunCycle());
    const TRuleCycleCounts counts = rig.Rule->LastCycleCounts();
    // The refused file is counted under Redo and not under Done, giving 699 and 1. Together they
    // still account for all 700.
    EXPECT_EQ(counts.Done, kFiles - 1);
    EXPECT_EQ(counts.Redo, 1);
    size_t committed = 0;
    for (size_t n : rig.Destination->CommitSizes) {
        EXPECT_LE(n, 256u);
        committed += n;
    }
    // The batch sizes add up to 700 and not 699, because the refused file was part of a batch too;
    // the refusal comes during the commit.
    EXPECT_EQ(committed, size_t(kFiles));
    for (int i = 0; i < kFiles; ++i) {
        const QString rel = QStringLiteral("d%1/f%2.dat").arg(i % 3).arg(i);
        // Just file 5 may still have its source. Its copy at the destination is expected all the
        // same, as the next check covers every number.
        EXPECT_EQ(QFile::exists(rig.Src + "/" + rel), i == 5) << rel.toStdString();
        EXPECT_EQ(ReadAll(rig.Dst + "/" + rel), QByteArray::number(i)) << rel.toStdString();
    }
}

// ---------------------------------------------------------------- base folders

class RefusedBaseFolder : public ::testing::TestWithParam<const char*> {};

// Gives the rule a path it must refuse. The cycle itself still completes with true; the refusal
// shows in the error flag, in the log and in the absence of any request.
TEST_P(RefusedBaseFolder, IsNeverSearched)
{
    TSourceRig rig;
    rig.Put("keep.txt", "k");
    QString path = QString::fromUtf8(GetParam());
    // An empty script variable ("%VSA"): with the separator added before the
    // expansion it became "/", and a move rule walked the whole file system.
    rig.WIN().SetPath(path);
    // A move is the harshest setting for this: if the path were searched after all, files would be
    // taken away and not merely read.
    rig.Rule->DmRuleOptions->SetDestRuleFunction(0);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Destination->Requests().empty());
    EXPECT_TRUE(rig.Rule->RuleError.load());
    EXPECT_TRUE(rig.Log.HasContaining("refused")) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_TRUE(QFile::exists(rig.Src + "/keep.txt"));
}

// The rows cover a variable that expands to nothing, the root in two spellings, a relative path, a
// path that leads back to the root through "..", and a blank.
INSTANTIATE_TEST_SUITE_P(Table, RefusedBaseFolder,
                         ::testing::Values("%VSA", "%VSA/", "/", "//", "relative/in/", "/tmp/../", " "));

TEST(FolderSource, MissingBaseFolderIsAnErrorWithAClearLine)
{
    TSourceRig rig;
    // The parent folder is missing as well. The expected text holds the path as configured and the
    // system's own wording for a path that does not exist.
    rig.WIN().SetPath(rig.Temp.File("not-mounted/in/"));
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Rule->RuleError.load());
    EXPECT_TRUE(rig.Log.HasContaining("not-mounted/in/ failed: No such file or directory"))
        << rig.Log.Lines().join('\n').toStdString();
}

TEST(FolderSource, UnreadableBaseFolderIsAnErrorWithAClearLine)
{
    // Permission bits do not stop root from listing a folder, so the expected failure could not be
    // produced.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TSourceRig rig;
    rig.Put("closed/x.txt", "x");
    // With the write bit alone the owner can no longer list the folder, which is what makes the
    // scan fail.
    QFile::setPermissions(rig.Src + "/closed", QFileDevice::WriteOwner);
    rig.WIN().SetPath(rig.Src + "/closed/");
    ASSERT_TRUE(rig.RunCycle());
    // The rights are given back before the checks. Without them the folder could neither be listed
    // nor emptied afterwards.
    QFile::setPermissions(rig.Src + "/closed",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(rig.Rule->RuleError.load());
    EXPECT_TRUE(rig.Log.HasContaining("failed: Permission denied"));
}

// ---------------------------------------------------------------- names

TEST(FolderSource, NameThatIsNotUtf8KeepsItsBytes)
{
    TSourceRig rig;
    // 0xFF and 0xFE cannot occur in valid UTF-8. The path is put together as bytes and the file is
    // made with open(), so no text conversion can alter the name on its way to the disk.
    const QByteArray raw = NameToBytes(rig.Src) + "/bad\xff\xfe.txt";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "payload", 7), 7);
    ::close(fd);
    // The source alone, on this thread: what it hands over stays in the list.
    rig.Rule->RuleInitialised = false;
    // Calling the source directly runs no destination, so nothing takes the records out of the
    // list before they are looked at.
    CyclusWINGet(*rig.Rule);
    QStringList keys;
    QString name;
    {
        // Holds the list's lock for this block alone. Key and name are copied out, so the checks
        // below no longer need the list.
        TLockedList list(rig.Rule->RuleSrcFiles);
        for (int i = 0; i < list->Count(); ++i) {
            keys << list->Get(i);
            name = static_cast<TRuleFileInfo*>(list->Objects(i))->FileName;
        }
    }
    ASSERT_EQ(keys.size(), 1);
    // The key is the full path and FileName the bare name. Both must turn back into exactly the
    // bytes on disk, or the file could not be opened later.
    EXPECT_EQ(NameToBytes(keys[0]), raw);
    EXPECT_EQ(NameToBytes(name), QByteArray("bad\xff\xfe.txt"));
    // In the log the two bytes appear as readable \xFF and \xFE, not as raw bytes.
    EXPECT_TRUE(rig.Log.HasContaining("File found bad\\xFF\\xFE.txt"))
        << rig.Log.Lines().join('\n').toStdString();
}

// ---------------------------------------------------------------- archive

TEST(FolderSource, ArchiveFilterTakesNewAndChangedFilesOnly)
{
    TSourceRig rig;
    const QString a = rig.Put("a.txt", "one");
    rig.Put("b.txt", "two");
    QString why;
    // Clearing the mark doubles as a probe: where the file system has no user attributes it fails,
    // and the test is skipped.
    if (!ClearFileArchiveBit(NameToBytes(a), &why))
        GTEST_SKIP() << "no user attributes here: " << why.toStdString();
    // Undoes the probe, so that a.txt starts the first cycle marked as not yet processed.
    SetFileArchiveBit(NameToBytes(a));
    rig.FF().SetCheckArchivebit(true);

    ASSERT_TRUE(rig.RunCycle());
    // b.txt has not had its mark touched and is taken too: a fresh file counts as new.
    EXPECT_EQ(rig.Destination->Delivered(), QStringList({"a.txt", "b.txt"}));

    // What the destination does after a delivery with archive-bit reset on.
    ASSERT_TRUE(ClearFileArchiveBit(NameToBytes(a)));
    ASSERT_TRUE(ClearFileArchiveBit(NameToBytes(rig.Src + "/b.txt")));
    // Forgets the first cycle's deliveries, so that the next check sees the second cycle alone.
    rig.Destination->Clear();
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Destination->Delivered().isEmpty());

    // A write sets the bit again.
    rig.Put("a.txt", "one, changed");
    rig.Destination->Clear();
    ASSERT_TRUE(rig.RunCycle());
    // b.txt was not written again, so its mark is still cleared and it stays out.
    EXPECT_EQ(rig.Destination->Delivered(), QStringList({"a.txt"}));
}

// ---------------------------------------------------------------- hand-over

TEST(FolderSource, ScanWaitsWhileTheDestinationLagsAndDeliversEverything)
{
    // Thirty files against a hand-over limit of 10: the scan has to pause and go on again to get
    // all of them across.
    constexpr int kLimit = 10;
    TSourceRig rig;
    for (int i = 0; i < 3 * kLimit; ++i) rig.Put(QString("f%1.txt").arg(i, 2, 10, QChar('0')), "x");
    rig.Rule->SetHandOverLimit(kLimit);
    // Counts the records still waiting, under the list's lock because the scan may be adding to
    // it. The dynamic_cast passes over entries that are empty or of another type.
    auto records = [](TDmRule& rule) {
        TLockedList list(rule.RuleSrcFiles);
        int n = 0;
        for (int i = 0; i < list->Count(); ++i)
            if (auto* info = dynamic_cast<TRuleFileInfo*>(list->Objects(i));
                info && info->FileStatus == TRuleFileInfo::StatusTodo)
                ++n;
        return n;
    };
    // The first delivery is held until the scan has filled the list.
    std::mutex lock;
    std::condition_variable cond;
    bool open = false;
    // Atomic because the test's thread polls it without taking the mutex.
    std::atomic<bool> held{false};
    std::atomic<int> most{0};
    // Counts first and takes the mutex afterwards, so the list's lock and this one are not held
    // together. The first call blocks until open is set; later calls go straight through, as open
    // stays true.
    rig.Destination->OnDeliver = [&](TDmRule& rule, const TDeliveryRequest&) {
        const int n = records(rule);
        if (n > most.load()) most.store(n);
        std::unique_lock l(lock);
        held = true;
        // The condition is tested before sleeping and after each wake-up, so neither an early
        // release nor a spurious wake-up does harm.
        cond.wait(l, [&] { return open; });
    };
    auto release = [&] {
        {
            std::lock_guard l(lock);
            open = true;
        }
        cond.notify_all();
    };
    // Releases the held delivery on every way out. A failing ASSERT returns early, and without
    // this guard the delivery would wait for ever. Being declared last, it is destroyed before the
    // mutex, the condition variable and the rig.
    struct TRelease {
        std::function<void()> F;
        ~TRelease() { F(); }
    } guard{release};

    // Started without waiting, because this thread has to watch the list and open the gate while
    // the cycle is running.
    ASSERT_TRUE(rig.Rule->StartSourceThread());
    // More than 10 waiting records show that the scan has filled the list while the first delivery
    // was held.
    ASSERT_TRUE(WaitFor([&] { return held.load() && records(*rig.Rule) > kLimit; }));
    release();
    ASSERT_TRUE(rig.Rule->SourceThread.WaitFor(std::chrono::seconds(60)));
    EXPECT_EQ(rig.Destination->Delivered().size(), 3 * kLimit);
    EXPECT_EQ(rig.Rule->LastCycleCounts().Done, 3 * kLimit);
    // The scan may go one record past the limit before it pauses, so 11 is accepted. Without the
    // pause the count could climb towards 30.
    EXPECT_LE(most.load(), kLimit + 1);
}

// ---------------------------------------------------------------- claims

TEST(FolderSource, ClaimOfAFileNotHandedOverIsReleased)
{
    RegisterMemoryModules();
    TSourceRig rig;
    const QString file = rig.Put("new.txt", "n");
    // With this option the scan claims each file it takes, and that claim has to be given up again
    // when the file is not handed over.
    rig.FF().SetExclLocked(true);
    ASSERT_TRUE(rig.Rule->CreateFileMem(true));
    auto* mem = qobject_cast<TDmFileMem*>(rig.Rule->Slot("DmFileMem"));
    mem->SetActive(true);
    // The file is then only noted in the file memory and goes to no destination: the case in which
    // a claim could be left behind.
    mem->SetSkipInsert(true);
    mem->SetAddDir(true);
    mem->InitdmFileMem(rig.Temp.File("mem.sqlite"), {});
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Destination->Requests().empty());
    EXPECT_TRUE(rig.Log.HasContaining("SkipInsert, Add to File Memory"));
    // Another rule may take the file now: nobody holds it.
    EXPECT_EQ(rig.Locked->CheckDBLockedFiles(QString(), false, 2, file), 0);
}

TEST(FolderSource, ClaimOfAFileInUseIsReleased)
{
    TSourceRig rig;
    const QString file = rig.Put("busy.txt", "b");
    rig.FF().SetExclLocked(true);
    rig.FF().SetExclInUse(true);
    QProcess writer;  // holds the file far longer than any cycle takes; killed below
    // The shell opens the file for appending on descriptor 3 ("$0" is the path) and only then
    // prints "ready". exec puts sleep in the shell's place, so kill() ends the very process that
    // holds the file.
    writer.start("/bin/sh", {"-c", "exec 3>>\"$0\"; echo ready; exec sleep 300", file});
    // Waiting for "ready" makes sure the file is open before the cycle looks at it.
    ASSERT_TRUE(writer.waitForReadyRead(60000));
    ASSERT_TRUE(rig.RunCycle());
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(60000));
    EXPECT_TRUE(rig.Destination->Requests().empty());
    // The question is asked under another id. The result 0 means that no other rule holds the
    // file.
    EXPECT_EQ(rig.Locked->CheckDBLockedFiles(QString(), false, 2, file), 0);
}

// ---------------------------------------------------------------- deleting remembered files

struct TDeleteCase {
    const char* Name;
    // The rows use 1 for SHA-256, 5 for MD5 and 9 for CRC32.
    int Algorithm;
    // Added to the true size when the file is recorded. With 1 the checksum still matches but the
    // size does not.
    qint64 RememberedSizeDelta;
    bool Stabilize;
    bool Deleted;  // after one cycle
};

class DelFilesInDb : public ::testing::TestWithParam<TDeleteCase> {};

// Puts the file into the file memory by hand, so that the cycle meets it as already known. No row
// hands it to the destination; they differ in whether the source is deleted.
TEST_P(DelFilesInDb, DeletesOnlyOnAStrongChecksumAndSizeMatch)
{
    RegisterMemoryModules();
    const TDeleteCase& c = GetParam();
    TSourceRig rig;
    const QString file = rig.Put("again.dat", "the same contents");
    ASSERT_TRUE(rig.Rule->CreateFileMem(true));
    auto* mem = qobject_cast<TDmFileMem*>(rig.Rule->Slot("DmFileMem"));
    mem->SetActive(true);
    mem->SetConfig(5);
    mem->SetAddDir(false);
    mem->SetFileChecksumAlg(c.Algorithm);
    mem->SetDelFilesInDb(true);
    mem->InitdmFileMem(rig.Temp.File("mem.sqlite"), {});
    bool error = false;
    QString alg;
    // Taken from the real file with the row's algorithm, so the checksum matches in every row.
    // What varies is how strong it is, the size and the stability check.
    const QString sum = GetCrcFromFile(false, file, c.Algorithm, error, alg);
    ASSERT_FALSE(error);
    ASSERT_TRUE(mem->RecordFile(rig.Src + "/", "again.dat", sum,
                                QFileInfo(file).size() + c.RememberedSizeDelta,
                                QFileInfo(file).lastModified()));
    rig.FF().SetUseStabilize(c.Stabilize);

    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Destination->Requests().empty()) << c.Name;
    EXPECT_EQ(!QFile::exists(file), c.Deleted) << c.Name;
    // Picks the one row that failed for lack of stability alone. The others would still not be
    // deleted in a second cycle.
    if (c.Stabilize && c.Deleted == false && c.RememberedSizeDelta == 0 && c.Algorithm == 1) {
        // Stable in the second look: deleted then.
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_FALSE(QFile::exists(file));
    }
}

// Of the five rows one deletes at once: SHA-256 with the right size. A size off by one byte or a
// weaker checksum keeps the file, and the last row delays the deletion by a cycle.
INSTANTIATE_TEST_SUITE_P(Table, DelFilesInDb,
                         ::testing::Values(TDeleteCase{"sha256 and size", 1, 0, false, true},
                                           TDeleteCase{"sha256, other size", 1, 1, false, false},
                                           TDeleteCase{"crc32 alone", 9, 0, false, false},
                                           TDeleteCase{"md5 alone", 5, 0, false, false},
                                           TDeleteCase{"not yet stable", 1, 0, true, false}));

// Checksum and size both match here, so the open descriptor is the one thing that stands against
// the deletion.
TEST(FolderSource, RememberedFileInUseIsNotDeleted)
{
    RegisterMemoryModules();
    TSourceRig rig;
    const QString file = rig.Put("open.dat", "open contents");
    ASSERT_TRUE(rig.Rule->CreateFileMem(true));
    auto* mem = qobject_cast<TDmFileMem*>(rig.Rule->Slot("DmFileMem"));
    mem->SetActive(true);
    mem->SetConfig(5);
    mem->SetFileChecksumAlg(1);
    mem->SetDelFilesInDb(true);
    mem->InitdmFileMem(rig.Temp.File("mem.sqlite"), {});
    bool error = false;
    QString alg;
    const QString sum = GetCrcFromFile(false, file, 1, error, alg);
    ASSERT_TRUE(mem->RecordFile(rig.Src + "/", "open.dat", sum, QFileInfo(file).size(),
                                QFileInfo(file).lastModified()));
    QProcess writer;  // holds the file far longer than any cycle takes; killed below
    writer.start("/bin/sh", {"-c", "exec 3>>\"$0\"; echo ready; exec sleep 300", file});
    ASSERT_TRUE(writer.waitForReadyRead(60000));
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(QFile::exists(file));
    // Ending the process closes its descriptor; waiting for its end makes sure of that before the
    // next cycle.
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(60000));
    ASSERT_TRUE(rig.RunCycle());
    // The same file goes in the second cycle, which shows that its use, and no other condition,
    // had kept it in the first.
    EXPECT_FALSE(QFile::exists(file));
}

}  // namespace
