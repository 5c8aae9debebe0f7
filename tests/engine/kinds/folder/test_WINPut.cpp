/*
 * Delivers real files through the folder destination and checks the outcome, the files on both
 * sides and the log lines. A fixture sets up a source and a destination folder in a temporary
 * directory; an input is written first, then a request is built from its state on disk and passed
 * to the module's FolderBlock together with hooks. Options are set on the module before a delivery
 * and stay for later ones in the same test. The parameterised tests reuse this fixture for the
 * modes for existing files and for folders that vanish between two deliveries.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
#include "WINPut.h"
#include "support_Destinations.h"

namespace {

class WINPutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rule.SetExtraLogger(&log);
        rule.DmRuleOptions->SetDisplayName(QStringLiteral("R7"));
        // Both paths end in a slash, because the tests join file names to them by plain
        // concatenation.
        src = tmp.Path() + QStringLiteral("/src/");
        dst = tmp.Path() + QStringLiteral("/dst/");
        QDir().mkpath(src);
        QDir().mkpath(dst);
        rule.DmRuleOptions->SetSource(QStringLiteral("[WIN]") + src);
        mod.SetPath(dst);
    }
    // log is declared after rule and is therefore destroyed first. Detaching it here keeps the
    // rule from holding a pointer to a logger that is gone.
    void TearDown() override { rule.SetExtraLogger(nullptr); }

    QString Put(const QString& rel, const QByteArray& data, qint64 mtimeSecs = 1600000000)
    {
        const QString path = tmp.Write(QStringLiteral("src/") + rel, data);
        // The access time lies 100 s before the modification time, and the latter has a fraction
        // of 250 ms, so a copy that loses the part below a second is noticed.
        const struct timespec times[2] = {{mtimeSecs - 100, 0}, {mtimeSecs, 250000000}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
        return path;
    }
    // Describes a file as the source would hand it over. Size and times are read from disk, so the
    // file must exist already. For "sub/b.txt" ReadPath is src/, ReadSubPath is src/sub/ and
    // FileName is b.txt.
    TDeliveryRequest Req(const QString& rel, int fileFunction)
    {
        const QString full = src + rel;
        const QFileInfo fi(full);
        TDeliveryRequest r;
        r.ReadPath = src;
        r.ReadSubPath = fi.absolutePath() + QLatin1Char('/');
        r.FileName = fi.fileName();
        r.MTime = fi.lastModified();
        r.MTimeUTC = r.MTime.toUTC();
        r.ATime = fi.lastRead();
        r.FileSize = fi.size();
        r.OutputName = r.FileName;
        r.FileFunction = fileFunction;
        return r;
    }
    TWINPutOutcome Deliver(const QString& rel, int fileFunction = 1, TWINPutHooks hooks = TWINPutHooks())
    {
        // Unless a test brings its own hook, the native move is off, so a move request copies the
        // data and leaves the input in place.
        if (!hooks.UseMoveFile) hooks.UseMoveFile = [] { return false; };
        // Replaces the pause between attempts, so that failing deliveries do not slow the run
        // down.
        if (!hooks.RetryWait) hooks.RetryWait = [](int) {};
        const TDeliveryRequest r = Req(rel, fileFunction);
        return mod.FolderBlock(rule, r, r.FileName, hooks);
    }
    // No hidden temporary or ".tmp" file was left anywhere below folder.
    bool NoLeftovers(const QString& folder)
    {
        for (const QString& e : Entries(folder)) {
            if (e.startsWith(QLatin1Char('.')) || e.endsWith(QLatin1String(".tmp"))) return false;
            // Entries marks folders with a closing slash, and those are searched in turn, so a
            // temporary file in a deep sub-folder is found too.
            if (e.endsWith(QLatin1Char('/')) && !NoLeftovers(folder + e)) return false;
        }
        return true;
    }

    TTempDir tmp;
    TDmRule rule{7};
    TLogCollector log;
    TDmWINPut mod;
    QString src, dst;
};

TEST_F(WINPutTest, CopiesTreeWithSubFolderTemplateAndKeepsTimes)
{
    Put(QStringLiteral("a.txt"), "alpha");
    Put(QStringLiteral("sub/b.txt"), "beta");
    // 3 << 20 bytes are 3 MiB, large enough that the chunked copy cannot finish in a single small
    // read.
    Put(QStringLiteral("sub/deep/c.bin"), QByteArray(3 << 20, 'c'));
    // The template repeats the input's sub-folder at the destination: src/sub/deep/c.bin arrives
    // as dst/sub/deep/c.bin.
    mod.DestDirSetup = QStringLiteral("%SFS");
    for (int pass = 0; pass < 2; ++pass) {  // the copy function 0, then the chunked one
        for (const char* rel : {"a.txt", "sub/b.txt", "sub/deep/c.bin"}) {
            const TWINPutOutcome out = Deliver(QString::fromLatin1(rel), 1);
            ASSERT_FALSE(out.Failed) << log.Text().toStdString();
            EXPECT_TRUE(out.Delivered);
            EXPECT_EQ(ReadAll(dst + QString::fromLatin1(rel)), ReadAll(src + QString::fromLatin1(rel)));
            // Compared in milliseconds, so the 250 ms that Put sets must survive both ways of
            // copying.
            EXPECT_EQ(MTimeMs(dst + QString::fromLatin1(rel)), MTimeMs(src + QString::fromLatin1(rel)));
            EXPECT_TRUE(QFile::exists(src + QString::fromLatin1(rel)));  // a copy keeps its input
        }
        // Set at the end of the first pass, so it applies to the second, which also writes over
        // the files of the first.
        mod.SetCopyFileFunction(1);
        mod.SetCopyFileBufSize(64);
    }
    EXPECT_TRUE(NoLeftovers(dst));
    // The number after the semicolon matches the four bytes of "beta".
    EXPECT_TRUE(log.Contains(QStringLiteral("Copied ") + src + QStringLiteral("sub/b.txt to ") + dst +
                             QStringLiteral("sub/b.txt;4")));
}

// One row: how the file is written and how much of the destination disappears between the two
// deliveries.
struct TGoneFolderCase {
    const char* Name;
    bool TmpExtention;
    int FailIfExistId;  // 10: append
    bool RemoveRoot;    // else only the sub-folder
};

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in
// ::testing::Test a second time as a base.
class WINPutGoneFolderTest : public WINPutTest, public ::testing::WithParamInterface<TGoneFolderCase> {};

// Folders found once are not looked for again per file; one removed between
// two files must still be made again for the second.
TEST_P(WINPutGoneFolderTest, FolderRemovedBetweenFilesIsMadeAgain)
{
    const TGoneFolderCase& c = GetParam();
    mod.SetUseTmpExtention(c.TmpExtention);
    mod.SetFailIfExistId(c.FailIfExistId);
    mod.DestDirSetup = QStringLiteral("%SFS");
    Put(QStringLiteral("sub/a.txt"), "alpha");
    Put(QStringLiteral("sub/b.txt"), "beta");
    // This first delivery makes the sub-folder and lets the module get to know it.
    ASSERT_FALSE(Deliver(QStringLiteral("sub/a.txt")).Failed) << log.Text().toStdString();
    // Removed without the module being told, so whatever it remembers about the folder is now out
    // of date.
    ASSERT_TRUE(QDir(c.RemoveRoot ? dst : dst + QStringLiteral("sub/")).removeRecursively());
    const TWINPutOutcome out = Deliver(QStringLiteral("sub/b.txt"));
    EXPECT_FALSE(out.Failed) << log.Text().toStdString();
    EXPECT_TRUE(out.Delivered);
    EXPECT_EQ(ReadAll(dst + QStringLiteral("sub/b.txt")), QByteArray("beta"));
    EXPECT_TRUE(NoLeftovers(dst));
}

// The rows go through the hidden temporary file, the ".tmp" name and the append, since each opens
// its output in its own way. The names serve as test names and so hold letters only.
INSTANTIATE_TEST_SUITE_P(Cases, WINPutGoneFolderTest,
                         ::testing::Values(TGoneFolderCase{"HiddenTemp", false, 0, false},
                                           TGoneFolderCase{"HiddenTempRoot", false, 0, true},
                                           TGoneFolderCase{"TmpExtention", true, 0, false},
                                           TGoneFolderCase{"Append", false, 10, true}),
                         [](const ::testing::TestParamInfo<TGoneFolderCase>& i) {
                             return std::string(i.param.Name);
                         });

TEST_F(WINPutTest, SubFolderTemplateCannotLeaveTheDestination)
{
    Put(QStringLiteral("a.txt"), "alpha");
    // The ".." parts are dropped and the rest is kept, so the file lands in dst/escape/a.txt/,
    // where %SFN has supplied the file name as the last folder.
    mod.DestDirSetup = QStringLiteral("../../escape/%SFN");
    ASSERT_FALSE(Deliver(QStringLiteral("a.txt")).Failed) << log.Text().toStdString();
    EXPECT_FALSE(QFile::exists(tmp.Path() + QStringLiteral("/escape")));
    EXPECT_TRUE(QFile::exists(dst + QStringLiteral("escape/a.txt/a.txt")));

    // A rename table that yields a path is refused with a line; the name stays.
    mod.DestDirSetup = QString();
    mod.SubDir = false;
    mod.RegExFile = true;
    // The rule would turn a.txt into "../../b.txt". A new name may not contain a path, so the file
    // is delivered as a.txt.
    mod.cdsRegexFile.Append(QStringLiteral("^a"), QStringLiteral("../../b"));
    mod.cdsRegexFile.SetActive(true);
    ASSERT_FALSE(Deliver(QStringLiteral("a.txt")).Failed);
    EXPECT_TRUE(QFile::exists(dst + QStringLiteral("a.txt")));
    EXPECT_FALSE(QFile::exists(tmp.Path() + QStringLiteral("/b.txt")));
}

// One row: the mode for a file that already exists, whether the delivery must fail, and where the
// new and the old contents must be found afterwards.
struct TExistCase {
    int Mode;
    bool Failed;
    const char* Name;      // file that must hold the new data
    const char* OldKeeps;  // file that must still hold the old data ("" none)
};

class WINPutExistTest : public WINPutTest, public ::testing::WithParamInterface<TExistCase> {};

TEST_P(WINPutExistTest, ExistingFileModes)
{
    const TExistCase c = GetParam();
    Put(QStringLiteral("a.txt"), "new data", 1600000000);
    tmp.Write(QStringLiteral("dst/a.txt"), "old\n");
    // The existing file is older than the input by 100000000 s, so mode 1, which replaces older
    // files only, goes ahead here.
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};  // older than the input
    ::utimensat(AT_FDCWD, QFile::encodeName(dst + QStringLiteral("a.txt")).constData(), times, 0);
    mod.SetFailIfExistId(c.Mode);
    // Matters to mode 14, which keeps the old file as a.txt.old and gives the plain name to the
    // new one.
    mod.SetDestExistsSuffix(QStringLiteral(".old"));
    const TWINPutOutcome out = Deliver(QStringLiteral("a.txt"), 0);
    EXPECT_EQ(out.Failed, c.Failed) << log.Text().toStdString();
    // Append is checked apart, because its one file holds the old and the new text together and
    // fits neither of the two name columns.
    if (c.Mode == 10)
        EXPECT_EQ(ReadAll(dst + QStringLiteral("a.txt")), QByteArray("old\nnew data"));
    else if (*c.Name)
        EXPECT_EQ(ReadAll(dst + QString::fromLatin1(c.Name)), QByteArray("new data")) << c.Name;
    if (*c.OldKeeps) EXPECT_EQ(ReadAll(dst + QString::fromLatin1(c.OldKeeps)), QByteArray("old\n"));
    EXPECT_TRUE(QFile::exists(src + QStringLiteral("a.txt")));  // the stage deletes a moved input
    EXPECT_TRUE(NoLeftovers(dst));
}

// Modes 0, 1 and 13 replace the file, and 2 and 3 fail and leave it alone. 4, 5, 6, 11 and 12 put
// a 1 in different places of the new name, 10 appends, and 14 renames the old file first.
INSTANTIATE_TEST_SUITE_P(
    Modes, WINPutExistTest,
    ::testing::Values(TExistCase{0, false, "a.txt", ""}, TExistCase{1, false, "a.txt", ""},
                      TExistCase{2, true, "", "a.txt"}, TExistCase{3, true, "", "a.txt"},
                      TExistCase{4, false, "a.txt.1", "a.txt"}, TExistCase{5, false, "a1.txt", "a.txt"},
                      TExistCase{6, false, "1.a.txt", "a.txt"}, TExistCase{10, false, "", ""},
                      TExistCase{11, false, "a_1.txt", "a.txt"}, TExistCase{12, false, "a.1.txt", "a.txt"},
                      TExistCase{13, false, "a.txt", ""}, TExistCase{14, false, "a.txt", "a.txt.old"}));

TEST_F(WINPutTest, OnlyNewerSkipsADestinationOfTheSameAge)
{
    Put(QStringLiteral("a.txt"), "new", 1600000000);
    tmp.Write(QStringLiteral("dst/a.txt"), "old");
    // The existing file is stamped at the full second and the input 250 ms later. The delivery is
    // still refused, so a difference this small does not count as newer.
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(dst + QStringLiteral("a.txt")).constData(), times, 0);
    mod.SetFailIfExistId(1);
    EXPECT_TRUE(Deliver(QStringLiteral("a.txt")).Failed);
    EXPECT_EQ(ReadAll(dst + QStringLiteral("a.txt")), QByteArray("old"));
    // The text must match the logged line letter for letter, its spelling included.
    EXPECT_TRUE(log.Contains(QStringLiteral("Intput File older then Output")));
}

TEST_F(WINPutTest, NativeMoveOnlyWithOneFolderAndNotForAppend)
{
    Put(QStringLiteral("m.txt"), "move me");
    TWINPutHooks hooks;
    // Permits the native move; the module still decides for each delivery whether it can be used.
    hooks.UseMoveFile = [] { return true; };
    TWINPutOutcome out = Deliver(QStringLiteral("m.txt"), 0, hooks);
    ASSERT_FALSE(out.Failed) << log.Text().toStdString();
    EXPECT_TRUE(out.MovedNatively);
    // The move itself has taken the input away, so MovedNatively tells the caller that there is
    // nothing left to delete.
    EXPECT_FALSE(QFile::exists(src + QStringLiteral("m.txt")));
    EXPECT_EQ(ReadAll(dst + QStringLiteral("m.txt")), QByteArray("move me"));

    // Two folders: every folder gets a copy and the input stays for the stage.
    Put(QStringLiteral("n.txt"), "two");
    // Makes two folders at once, x and x/y. With sub-folders included these are the targets and
    // dst itself is not, hence the count of 2 below.
    QDir().mkpath(dst + QStringLiteral("x/y"));
    mod.SetDestIncSubDir(true);
    mod.SubDir = false;
    out = Deliver(QStringLiteral("n.txt"), 0, hooks);
    ASSERT_FALSE(out.Failed) << log.Text().toStdString();
    EXPECT_FALSE(out.MovedNatively);
    EXPECT_EQ(out.Folders, 2);
    EXPECT_EQ(ReadAll(dst + QStringLiteral("x/n.txt")), QByteArray("two"));
    EXPECT_EQ(ReadAll(dst + QStringLiteral("x/y/n.txt")), QByteArray("two"));
    EXPECT_FALSE(QFile::exists(dst + QStringLiteral("n.txt")));
    // Moving the input into the first folder would leave nothing for the second, so it is copied
    // to both and stays.
    EXPECT_TRUE(QFile::exists(src + QStringLiteral("n.txt")));
    QString error;
    EXPECT_TRUE(mod.SyncTouchedFolders(error)) << error.toStdString();

    // Append never moves: the existing text stays.
    mod.SetDestIncSubDir(false);
    Put(QStringLiteral("x/n.txt"), "more");
    // There is one folder again and the hook still allows a move, so the append mode alone decides
    // against it. dst/n.txt does not exist yet, and the append starts it with "more".
    mod.SetFailIfExistId(10);
    out = Deliver(QStringLiteral("x/n.txt"), 0, hooks);
    ASSERT_FALSE(out.Failed);
    EXPECT_FALSE(out.MovedNatively);
    EXPECT_EQ(ReadAll(dst + QStringLiteral("n.txt")), QByteArray("more"));
}

TEST_F(WINPutTest, NoMatchingSubFolderFailsTheDestination)
{
    Put(QStringLiteral("a.txt"), "alpha");
    // dst has no sub-folder, so there is no place to deliver to. This must count as a failure: a
    // reported success would let a moved input be deleted without a copy.
    mod.SetDestIncSubDir(true);
    const TWINPutOutcome out = Deliver(QStringLiteral("a.txt"), 0);
    EXPECT_TRUE(out.Failed);
    EXPECT_FALSE(out.Delivered);
    EXPECT_TRUE(log.Contains(QStringLiteral("Move Error ")));
}

TEST_F(WINPutTest, RefusesTheInputItselfUnderAnotherSpelling)
{
    Put(QStringLiteral("a.txt"), "precious");
    // The link makes src reachable under a second path, so comparing the path texts would not show
    // that input and output are the same file.
    ASSERT_EQ(::symlink(QFile::encodeName(src).constData(),
                        QFile::encodeName(tmp.Path() + QStringLiteral("/alias")).constData()),
              0);
    mod.SubDir = false;
    // Modes 0 and 13 would write over the input and mode 10 would append it to itself. All three
    // must fail and leave the contents as they were.
    for (int m : {0, 13, 10}) {
        mod.SetPath(tmp.Path() + QStringLiteral("/alias/"));
        mod.SetFailIfExistId(m);
        EXPECT_TRUE(Deliver(QStringLiteral("a.txt"), 0).Failed) << m;
        EXPECT_EQ(ReadAll(src + QStringLiteral("a.txt")), QByteArray("precious")) << m;
    }
    // A hard link is the same file too.
    QDir().mkpath(dst);
    // Here both paths are real entries with no link to resolve; only the identity of the file on
    // disk gives it away.
    ASSERT_EQ(::link(QFile::encodeName(src + QStringLiteral("a.txt")).constData(),
                     QFile::encodeName(dst + QStringLiteral("a.txt")).constData()),
              0);
    mod.SetPath(dst);
    mod.SetFailIfExistId(13);
    EXPECT_TRUE(Deliver(QStringLiteral("a.txt"), 0).Failed);
    EXPECT_EQ(ReadAll(src + QStringLiteral("a.txt")), QByteArray("precious"));
    EXPECT_TRUE(log.Contains(QStringLiteral("Destination File is the Input File")));
}

TEST_F(WINPutTest, AppendVerifiesOnlyTheTail)
{
    Put(QStringLiteral("log.txt"), "line 3\n");
    tmp.Write(QStringLiteral("dst/log.txt"), "line 1\nline 2");
    mod.SetFailIfExistId(10);
    mod.SubDir = false;
    mod.Verify()->SetActive(true);
    // Comparing the checksum of the whole file with that of the input would fail here, and with
    // this option the existing log would be deleted as well.
    mod.Verify()->SetDeleteIfFail(true);
    mod.SetUseTmpExtention(true);
    ASSERT_FALSE(Deliver(QStringLiteral("log.txt"), 1).Failed) << log.Text().toStdString();
    EXPECT_EQ(ReadAll(dst + QStringLiteral("log.txt")), QByteArray("line 1\nline 2\nline 3\n"));
    EXPECT_TRUE(log.Contains(QStringLiteral("Checksum Successful")));
    EXPECT_TRUE(NoLeftovers(dst));
}

TEST_F(WINPutTest, VerifiesTheTemporaryFileAndWritesTheChecksumBesideTheFinalName)
{
    Put(QStringLiteral("v.dat"), QByteArray(100000, 'v'));
    mod.SubDir = false;
    mod.SetUseTmpExtention(true);
    mod.Verify()->SetActive(true);
    mod.Verify()->SetAlgorithm(1);
    // Asks for a checksum file next to the output, which is the second of the two entries counted
    // below. NoLeftovers then makes sure that neither name ends in ".tmp".
    mod.Verify()->SetDestCRCFile(true);
    ASSERT_FALSE(Deliver(QStringLiteral("v.dat")).Failed) << log.Text().toStdString();
    EXPECT_EQ(ReadAll(dst + QStringLiteral("v.dat")).size(), 100000);
    EXPECT_TRUE(log.Contains(QStringLiteral("Rename Temp Extention ") + dst +
                             QStringLiteral("v.dat.tmp to ") + dst + QStringLiteral("v.dat")));
    QStringList entries = Entries(dst);
    EXPECT_EQ(entries.size(), 2) << entries.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(NoLeftovers(dst));
}

TEST_F(WINPutTest, StopDuringChunkedCopyRemovesThePartialFile)
{
    Put(QStringLiteral("big.dat"), QByteArray(100000, 'b'));
    mod.SubDir = false;
    mod.SetCopyFileFunction(1);
    mod.SetCopyFileBufSize(32);
    // Further attempts are allowed, so the test can show that a stop ends the delivery and is not
    // treated as an error worth repeating.
    mod.Retries = 3;
    int chunks = 0;
    TWINPutHooks hooks;
    // Answers false the first time and true from the second call on, so the stop comes after the
    // copy has begun. The counter also tells how often the module asked.
    hooks.Terminated = [&chunks] { return ++chunks >= 2; };
    EXPECT_TRUE(Deliver(QStringLiteral("big.dat"), 0, hooks).Failed);
    EXPECT_TRUE(Entries(dst).isEmpty()) << Entries(dst).join(QLatin1Char(' ')).toStdString();
    EXPECT_LE(chunks, 3);  // no further attempt after the stop
    EXPECT_TRUE(QFile::exists(src + QStringLiteral("big.dat")));
}

TEST_F(WINPutTest, FailedEncryptionThatGoesOnDeliversThePlainName)
{
    Put(QStringLiteral("p.txt"), "plain");
    mod.SubDir = false;
    bool errorEvent = false;
    TWINPutHooks hooks;
    hooks.Crypto.Active = true;
    hooks.Crypto.EncDec = 0;
    hooks.Crypto.Extention = QStringLiteral(".pgp");
    hooks.Crypto.ContinueOnError = true;
    // Encryption fails on each call, while ContinueOnError lets the delivery go on with the
    // unencrypted file.
    hooks.Crypto.Run = [](const QString&, QString&) { return false; };
    hooks.CryptoErrorEvent = [&errorEvent](const QString&, const QString&) { errorEvent = true; };
    ASSERT_FALSE(Deliver(QStringLiteral("p.txt"), 1, hooks).Failed);
    EXPECT_TRUE(QFile::exists(dst + QStringLiteral("p.txt")));
    // The ".pgp" ending must not be used, or the receiver would take plain text for encrypted
    // data.
    EXPECT_FALSE(QFile::exists(dst + QStringLiteral("p.txt.pgp")));
    EXPECT_TRUE(errorEvent);
    EXPECT_TRUE(log.Contains(QStringLiteral("Continue after Encryption Error on ")));
}

// A full disk at the destination: a 1 MiB tmpfs (needs root and mount).
TEST_F(WINPutTest, DiskFullFailsRemovesTheTemporaryFileAndKeepsTheSource)
{
    const QString mnt = tmp.Path() + QStringLiteral("/full");
    QDir().mkpath(mnt);
    // Without the right to mount there is no small disk to fill, so the test is skipped.
    if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    // 3 MiB cannot fit on the 1 MiB file system, so the write has to break off part of the way.
    Put(QStringLiteral("huge.bin"), QByteArray(3 << 20, 'h'));
    mod.SetPath(mnt + QLatin1Char('/'));
    mod.SubDir = false;
    // Both ways of copying must clean up after themselves. A partial file left by the first would
    // also take up room in the second round.
    for (int function : {0, 1}) {
        mod.SetCopyFileFunction(function);
        EXPECT_TRUE(Deliver(QStringLiteral("huge.bin"), 0).Failed);
        EXPECT_TRUE(Entries(mnt).isEmpty()) << Entries(mnt).join(QLatin1Char(' ')).toStdString();
        // The request is a move, yet after the failure the input must still have its full size.
        EXPECT_EQ(ReadAll(src + QStringLiteral("huge.bin")).size(), 3 << 20);
    }
    EXPECT_TRUE(log.Contains(QStringLiteral("Copy Exception Error ")));
    ::umount2(QFile::encodeName(mnt).constData(), MNT_DETACH);
}

TEST_F(WINPutTest, CopiesPermissionsWhenAsked)
{
    Put(QStringLiteral("acl.txt"), "acl");
    const QString in = src + QStringLiteral("acl.txt");
    // setfacl prints nothing when it succeeds, so "echo ok" supplies the output that tells success
    // from failure.
    ASSERT_FALSE(
        Shell(QStringLiteral("setfacl -m u:nobody:rw '") + in + QStringLiteral("' && echo ok")).isEmpty());
    mod.SubDir = false;
    mod.SetWinFileNTFSSec(true);
    ASSERT_FALSE(Deliver(QStringLiteral("acl.txt")).Failed);
    // The entry for a named user is not part of the ordinary mode bits, so copying those alone
    // would not bring it across.
    EXPECT_TRUE(Shell(QStringLiteral("getfacl -c '") + dst + QStringLiteral("acl.txt'"))
                    .contains(QStringLiteral("user:nobody:rw-")));
}

}  // namespace
