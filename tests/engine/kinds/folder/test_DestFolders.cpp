/*
 * Exercises the native file move, the checksum verification of a written copy, the choice between
 * a plain move and a copy, and the mirroring of source subfolders. The fixture gives each test a
 * temporary folder and a log callback that stores lines, so a test checks both the files left on
 * disk and the exact log text. The verification tests build on that fixture and also collect the
 * events raised. Cross-device behaviour needs a second file system, and that test is skipped when
 * none is found.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DestFolders.h"
#include "DestFoldersMove.h"
#include "GlobalRegEx.h"
#include "TestSupport.h"
#include "UnitTypesSmall.h"

namespace {

struct TLine {
    int Level;
    QString Tag, Text;
};

struct TEvent {
    bool Success;
    int EventId, Cat;
    QString Checksum;
};

class DestFoldersTest : public ::testing::Test {
protected:
    // The returned callback captures this fixture and appends to Lines, so it must not be called
    // after the fixture is gone.
    TRuleLogFunc Log()
    {
        return [this](int level, const QString& tag, const QString& text) {
            Lines.push_back({level, tag, text});
        };
    }
    // Tag and text must both match in full; a partial message does not count, so a change of
    // wording in the engine shows up here.
    bool Logged(const QString& tag, const QString& text) const
    {
        for (const auto& l : Lines)
            if (l.Tag == tag && l.Text == text) return true;
        return false;
    }
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would still
    // be seen.
    QStringList Entries(const QString& dir) const
    {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    TTempDir Dir;
    std::vector<TLine> Lines;
};

// A path that cannot be examined gives dev_t(-1), which compares equal to another failed lookup.
dev_t DeviceOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

// A private folder on another file system than the test's temporary folder.
class TOtherFsDir {
public:
    // Takes the first base that is a folder on another device and in which a folder can be made.
    // If none qualifies, the path stays empty, and the caller must test for that before use.
    explicit TOtherFsDir(const QString& other)
    {
        for (const char* base : {"/dev/shm", "/run", "/var/tmp"}) {
            if (!QFileInfo(base).isDir() || DeviceOf(base) == DeviceOf(other)) continue;
            QByteArray tmpl = QByteArray(base) + "/cxtest-XXXXXX";
            // mkdtemp replaces the X letters inside tmpl itself, so tmpl holds the real name only
            // after the call succeeds.
            if (::mkdtemp(tmpl.data())) {
                FPath = QString::fromLocal8Bit(tmpl);
                return;
            }
        }
    }
    ~TOtherFsDir()
    {
        RemoveTree(FPath);
    }
    const QString& Path() const { return FPath; }

private:
    QString FPath;
};

}  // namespace

// With default options an existing target is refused and both files keep their content; only
// ReplaceExisting lets the move overwrite it.
TEST_F(DestFoldersTest, NativeMoveNeverReplacesUnlessAllowed)
{
    const QString src = Dir.Write("in/a.txt", "new");
    const QString dst = Dir.Write("out/a.txt", "old");
    QString error;
    EXPECT_EQ(NativeMoveFile(src, dst, {}, error), TNativeMoveResult::TargetExists);
    EXPECT_EQ(ReadAll(src), QByteArray("new"));
    EXPECT_EQ(ReadAll(dst), QByteArray("old"));
    // The lower-level rename reports the errno value as its result, and the target survives here
    // as well.
    EXPECT_EQ(RenameNoReplace(src, dst), EEXIST);

    TNativeMoveOptions replace;
    replace.ReplaceExisting = true;
    EXPECT_EQ(NativeMoveFile(src, dst, replace, error), TNativeMoveResult::Moved);
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(ReadAll(dst), QByteArray("new"));

    const QString other = Dir.Write("in/b.txt", "b");
    EXPECT_EQ(NativeMoveFile(other, Dir.File("out/b.txt"), {}, error), TNativeMoveResult::Moved);
    EXPECT_EQ(ReadAll(Dir.File("out/b.txt")), QByteArray("b"));
    // A missing source is a failure with an error text, distinct from the refusal of an existing
    // target.
    EXPECT_EQ(NativeMoveFile(Dir.File("in/none"), Dir.File("out/none"), {}, error),
              TNativeMoveResult::Failed);
    EXPECT_FALSE(error.isEmpty());
}

// /tmp is a disk file system here; /dev/shm is tmpfs.
TEST_F(DestFoldersTest, CrossDeviceMoveCopiesVerifiesAndRemovesTheSource)
{
    TOtherFsDir other(Dir.Path());
    if (other.Path().isEmpty()) GTEST_SKIP() << "no second file system to move across";
    // The odd 17 bytes past 3 MiB make the last read a partial one.
    QByteArray data(3 * 1024 * 1024 + 17, '\0');
    // i * 7 alone repeats every 256 bytes; i >> 12 shifts the pattern by one for each 4096 bytes.
    // Byte 0 is 0 while byte 4096 is 1, so blocks that were swapped or repeated would be noticed.
    for (int i = 0; i < data.size(); ++i) data[i] = char(i * 7 + (i >> 12));
    const QString src = other.Path() + "/big.bin";
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), 0640), 0);
    // The first entry is the access time, the second the modification time. Both lie far in the
    // past, so a copy that merely got the current time fails the check below.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), times, 0), 0);

    const QString dst = Dir.File("big.bin");
    // Each verify algorithm gets a full move of its own, starting from the same source content,
    // mode and times.
    for (int algorithm : {9, 0, 10}) {
        // From the second round on, the previous move has removed the source, so it is put back
        // from the target. The EXDEV result proves on the way that a plain rename cannot cross
        // between the two folders. Mode and times are set again because the new file would
        // otherwise carry a fresh modification time.
        if (!QFileInfo::exists(src)) {
            ASSERT_EQ(RenameNoReplace(dst, src), EXDEV);
            QFile::copy(dst, src);
            QFile::remove(dst);
            ::chmod(QFile::encodeName(src).constData(), 0640);
            ::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), times, 0);
        }
        QString error;
        TNativeMoveOptions options;
        options.VerifyAlgorithm = algorithm;
        // Copied, not Moved, shows that the move went through the copying path.
        ASSERT_EQ(NativeMoveFile(src, dst, options, error), TNativeMoveResult::Copied) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(src));
        EXPECT_EQ(ReadAll(dst), data);
        // The copy must look like the source to later readers: same permission bits and same
        // modification second.
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(dst).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
        EXPECT_EQ(Entries(Dir.Path()), QStringList{"big.bin"});  // no temporary file left
    }

    // An existing target is refused across devices too, and the source stays.
    const QString src2 = other.Path() + "/big.bin";
    // The last round moved the source away, so it is recreated under the same path; the target
    // then already exists.
    QFile::copy(dst, src2);
    QString error;
    EXPECT_EQ(NativeMoveFile(src2, dst, {}, error), TNativeMoveResult::TargetExists);
    EXPECT_TRUE(QFileInfo::exists(src2));
    EXPECT_EQ(Entries(Dir.Path()), QStringList{"big.bin"});
}

// utimensat can set access and modification times but not the birth time. If a birth time is
// available it is therefore recent, far beyond 1000000000; otherwise the result must be the old
// time set here, and the birth flag tells which case applied.
TEST_F(DestFoldersTest, CreationTimeIsTheBirthTime)
{
    const QString file = Dir.Write("t.txt", "x");
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    QDateTime created;
    bool birth = false;
    ASSERT_TRUE(FileCreationTime(file, created, &birth));
    if (birth)
        EXPECT_GT(created.toSecsSinceEpoch(), 1000000000 + 3600);
    else
        EXPECT_EQ(created.toSecsSinceEpoch(), 1000000000);
    EXPECT_FALSE(FileCreationTime(Dir.File("missing"), created));
}

// Runs WinVerifyFile with algorithm 0, which the expected log lines show to be SHA1, and records
// its log lines and events. Each test adjusts Verify before calling Run.
class VerifyTest : public DestFoldersTest {
protected:
    VerifyTest()
    {
        Verify.SetActive(true);
        Verify.SetAlgorithm(0);
        Hooks.Log = Log();
        // Keeps four of the nine arguments; the others are not checked by these tests.
        Hooks.RaiseEvent = [this](bool success, int eventId, int cat, const QString&, const QString&,
                                  const QString&, const QString& checksum, qint64, const QDateTime&) {
            Events.push_back({success, eventId, cat, checksum});
        };
    }
    // Only the two paths and the backup flag vary. The fixed 7 is the event id that must come back
    // in the recorded event.
    bool Run(const QString& in, const QString& out, bool backup = false)
    {
        return WinVerifyFile(Hooks, "step", false, 7, "a.txt", "/in/", "/in/", 3, QDateTime(), in, out,
                             Verify, backup);
    }

    TDmVerify Verify;
    TVerifyHooks Hooks;
    std::vector<TEvent> Events;
};

// A9993E36... is the well-known SHA1 of "abc", so the expected checksum does not depend on the
// code under test.
TEST_F(VerifyTest, EqualCopyIsVerifiedAndGetsItsChecksumFile)
{
    const QString in = Dir.Write("in/a.txt", "abc");
    const QString out = Dir.Write("out/a.txt", "abc");
    Verify.SetDestCRCFile(true);
    // The template yields the checksum, a space, a star and the file name, and the written line
    // ends with CR LF.
    Verify.SetDestCRCFileEOL("%CWS*%DFN");
    Verify.SetLogCRC(true);
    EXPECT_TRUE(Run(in, out));
    EXPECT_TRUE(Logged("[WINPUT]", "SHA1 Checksum Successful between " + in + " and " + out));
    EXPECT_TRUE(Logged("[WINPUT]", "SHA1 Checksum A9993E364706816ABA3E25717850C26C9CD0D89D"));
    EXPECT_EQ(ReadAll(out + ".sha1"), QByteArray("A9993E364706816ABA3E25717850C26C9CD0D89D *a.txt\r\n"));
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_TRUE(Events[0].Success);
    EXPECT_EQ(Events[0].EventId, 7);
    // Category 5 goes with a successful verification, 6 with a failed one.
    EXPECT_EQ(Events[0].Cat, 5);

    // When verification is off the result is true even for an output that does not exist.
    Verify.SetActive(false);
    EXPECT_TRUE(Run(in, Dir.File("nothing")));
}

// The contents differ in the last letter only. The bad copy must be deleted, and no checksum file
// may be left beside it although writing one is switched on.
TEST_F(VerifyTest, MismatchFailsAndDeletesTheBadCopy)
{
    const QString in = Dir.Write("in/a.txt", "abc");
    const QString out = Dir.Write("out/a.txt", "abd");
    Verify.SetDeleteIfFail(true);
    Verify.SetDestCRCFile(true);
    EXPECT_FALSE(Run(in, out));
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_FALSE(QFileInfo::exists(out + ".sha1"));
    EXPECT_TRUE(Logged("[WINPUT]", "SHA1 Checksum Error between " + in + " and " + out));
    EXPECT_TRUE(Logged("[WINPUT]", "Delete Output File" + out + " Successful"));
    // The failure and the deletion together raise one event, not two.
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_FALSE(Events[0].Success);
    EXPECT_EQ(Events[0].Cat, 6);
}

// The backup flag changes the log tag from [WINPUT] to [DST] and adds a line naming the backup
// file. An unreadable file on either side fails the verification.
TEST_F(VerifyTest, BackupCheckAndMissingChecksums)
{
    const QString in = Dir.Write("in/a.txt", "abc");
    const QString missing = Dir.File("bak/a.txt");
    EXPECT_FALSE(Run(in, missing, true));
    EXPECT_TRUE(Logged("[DST]", "Backup File " + missing + " SHA1 Checksum Error"));
    EXPECT_TRUE(Logged("[DST]", "SHA1 Checksum Error between " + in + " and " + missing));
    // Here the existing file serves as the output, so the missing input alone causes the failure.
    EXPECT_FALSE(Run(Dir.File("in/none"), in));
    EXPECT_TRUE(Logged("[WINPUT]", "Input File " + Dir.File("in/none") + " SHA1 Checksum Error"));
}

// The expected checksum comes from the source's companion; a good copy of
// a file whose name is made of hex letters must not be failed (and deleted).
TEST_F(VerifyTest, ChecksumFromTheSourceCompanion)
{
    const QString in = Dir.Write("in/cafe", "abc");
    const QString out = Dir.Write("out/cafe", "abc");
    Verify.SetReadCRCFile(true);
    Verify.SetDeleteIfFail(true);
    // The companion's checksum is in lower case while the engine logs upper case, so the
    // comparison must ignore case.
    Dir.Write("in/cafe.sha1", "a9993e364706816aba3e25717850c26c9cd0d89d *cafe\r\n");
    EXPECT_TRUE(Run(in, out));
    EXPECT_TRUE(QFileInfo::exists(out));

    // A companion that disagrees with the copy wins over the source's bytes.
    Dir.Write("in/cafe.sha1", "junk line\r\n0000000000000000000000000000000000000000 *cafe\r\n");
    // The copy still equals the source, so only the companion's differing checksum can cause this
    // failure.
    EXPECT_FALSE(Run(in, out));
    EXPECT_FALSE(QFileInfo::exists(out));
    bool reported = false;
    // The unreadable first line is reported with its number, counted from 1, and reading goes on
    // to the next line.
    for (const auto& l : Lines) reported |= l.Text.startsWith("Checksum File: ") && l.Text.contains("line 1");
    EXPECT_TRUE(reported);
}

// A companion that exists but gives no checksum for the file is garbled:
// the copy is not verified by the source's own bytes instead. Only a
// missing or blank companion falls back to them.
TEST_F(VerifyTest, GarbledCompanionFailsTheVerification)
{
    const QString in = Dir.Write("in/a.txt", "abc");
    const QString out = Dir.Write("out/a.txt", "abc");
    Verify.SetReadCRCFile(true);
    // A SHA1 checksum has 40 hex digits; 39 and 41 are both refused rather than padded or cut.
    const struct {
        const char* Companion;  // nullptr: none
        bool Verified;
    } cases[] = {
        {nullptr, true},
        {"", true},
        {" \r\n\t\r\n", true},
        {"a9993e364706816aba3e25717850c26c9cd0d89d *a.txt\r\n", true},
        {"a9993e364706816aba3e25717850c26c9cd0d89 *a.txt\r\n", false},  // one digit short
        {"a9993e364706816aba3e25717850c26c9cd0d89d0 *a.txt\r\n", false},
        {"garbage\r\n", false},
        {"a9993e364706816aba3e25717850c26c9cd0d89d *b.txt\r\n"
         "0000000000000000000000000000000000000000 *c.txt\r\n",
         false},  // several, none for this file
    };
    for (const auto& c : cases) {
        // Removes the companion of the case before, otherwise the case without one would read a
        // stale file.
        QFile::remove(in + ".sha1");
        if (c.Companion) Dir.Write("in/a.txt.sha1", c.Companion);
        // Cleared for each case so that the size check below counts one run only.
        Events.clear();
        EXPECT_EQ(Run(in, out), c.Verified) << (c.Companion ? c.Companion : "(none)");
        ASSERT_EQ(Events.size(), 1u);
        EXPECT_EQ(Events[0].Cat, c.Verified ? 5 : 6);
    }
    // Lines is not cleared between cases, so this holds if at least one failing case logged it.
    EXPECT_TRUE(Logged("[WINPUT]", "Input File " + in + " SHA1 Checksum Error"));
    EXPECT_TRUE(QFileInfo::exists(out));  // DeleteIfFail off
}

// The first argument must fit the kind of both ends: 0 passes for [WIN], 1 for [FTP] and 2 for
// [SFTP]. Each variant starts from an accepted setup and changes one thing, so a refusal can be
// traced to that change.
TEST(DestFolders, CheckUseMoveFile)
{
    TUseMoveInfo win;
    win.Source = "[WIN]/in/";
    win.Destinations = {"ID1[WIN]/out/"};
    win.DestModuleIsFolder = true;
    win.DestUseMoveFile = true;
    EXPECT_TRUE(CheckUseMoveFile(0, win));
    EXPECT_FALSE(CheckUseMoveFile(1, win));
    EXPECT_FALSE(CheckUseMoveFile(7, win));
    // A move uses up the source, so it cannot serve a second destination.
    TUseMoveInfo two = win;
    two.Destinations << "ID2[WIN]/out2/";
    EXPECT_FALSE(CheckUseMoveFile(0, two));
    TUseMoveInfo copy = win;
    copy.DestRuleFunction = 1;
    EXPECT_FALSE(CheckUseMoveFile(0, copy));
    TUseMoveInfo verified = win;
    verified.DestVerifyActive = true;
    EXPECT_FALSE(CheckUseMoveFile(0, verified));
    TUseMoveInfo crypto = win;
    crypto.DestCryptoActive = true;
    EXPECT_FALSE(CheckUseMoveFile(0, crypto));

    // Both ends must name the same server and account. Host and user names here differ in case and
    // still match, whereas the port must be equal and the password must match in case.
    TUseMoveInfo ftp;
    ftp.Source = "[FTP]ftp.example.org";
    ftp.Destinations = {"ID1[FTP]FTP.Example.org"};
    ftp.DestUseMoveFile = true;
    ftp.SourceServer = {"ftp.example.org", "User", "pw", 21};
    ftp.DestServer = {"FTP.EXAMPLE.ORG", "user", "pw", 21};
    EXPECT_TRUE(CheckUseMoveFile(1, ftp));
    EXPECT_FALSE(CheckUseMoveFile(2, ftp));
    TUseMoveInfo otherPort = ftp;
    otherPort.DestServer.Port = 2121;
    EXPECT_FALSE(CheckUseMoveFile(1, otherPort));
    TUseMoveInfo otherPw = ftp;
    otherPw.DestServer.Password = "PW";
    EXPECT_FALSE(CheckUseMoveFile(1, otherPw));
    TUseMoveInfo backup = ftp;
    backup.BackupActive = true;
    EXPECT_FALSE(CheckUseMoveFile(1, backup));

    TUseMoveInfo sftp = ftp;
    sftp.Source = "[SFTP]host";
    sftp.Destinations = {"ID1[SFTP]host"};
    EXPECT_TRUE(CheckUseMoveFile(2, sftp));
}

namespace {

// A remote whose login is refused. Its text must reach the log, and the folder calls return false
// should they be reached.
class TRefusingRemote : public ISubDirRemote {
public:
    bool CheckConnection(QString& errorText) override
    {
        errorText = "530 Login incorrect.";
        return false;
    }
    QString RootPath() const override { return "/"; }
    bool ChangeDir(const QString&) override { return false; }
    bool CreatePath(const QString&) override { return false; }
};

}  // namespace

// The subfolder a/empty lies below the read path, and that relative part is recreated under each
// folder destination, even though it holds no files.
TEST_F(DestFoldersTest, SourceSubFoldersAreMirroredOnEveryDestination)
{
    const QString src = Dir.File("src/");
    QDir().mkpath(Dir.File("src/a/empty"));
    TSubDirContext context;
    context.ReadPath = src;
    context.ReadSubPath = Dir.File("src/a/empty/");
    context.Log = Log();

    // The destinations keep plain pointers to this remote and to the table below, so both must
    // outlive the CreateSubDir calls.
    TRefusingRemote remote;
    TSubDirDestination ftp;
    ftp.Entry = "ID1[FTP]host";
    ftp.DisplayName = "FTP";
    ftp.Remote = &remote;
    TSubDirDestination folder;
    folder.Entry = "ID2[WIN]" + Dir.File("dst");
    folder.DisplayName = "Folder";
    folder.IsFolderModule = true;
    folder.Path = Dir.File("dst");
    folder.SubDir = true;
    folder.DestDirSetup = "%SFS";
    TRegExTable table;
    // The row renames within the relative path: a/empty becomes a/renamed under dst2.
    table.Append("empty", "renamed", "CE");
    TSubDirDestination renamed = folder;
    renamed.Entry = "ID3[WIN]" + Dir.File("dst2");
    renamed.Path = Dir.File("dst2");
    renamed.RegExDir = true;
    renamed.RegexDir = &table;
    // Has neither a remote nor a folder path, and its presence must not turn the result to false.
    TSubDirDestination mail;
    mail.Entry = "ID4[SMTP]x";

    // The refused login comes first in the list, yet the call succeeds and the folders after it
    // are still made.
    EXPECT_TRUE(CreateSubDir(context, {ftp, folder, renamed, mail}));
    EXPECT_TRUE(Logged("[FTPPUT]", "530 Login incorrect."));
    EXPECT_TRUE(QFileInfo(Dir.File("dst/a/empty")).isDir());
    EXPECT_TRUE(QFileInfo(Dir.File("dst2/a/renamed")).isDir());
    EXPECT_TRUE(Logged("[WINPUT]", "Adjusting Destination Path to: " + Dir.File("dst/a/empty/")));

    // A rename row that would climb out of the destination is refused.
    Lines.clear();
    table.Clear();
    // The table is shared by pointer, so the copied destination sees this new row. It would turn
    // a/empty/ into ../../empty/, above the destination.
    table.Append("^a/", "../../", "");
    TSubDirDestination escaping = renamed;
    escaping.Path = Dir.File("dst3");
    CreateSubDir(context, {escaping});
    // After the refusal the folder is still created, under its name without the rename.
    EXPECT_TRUE(QFileInfo(Dir.File("dst3/a/empty")).isDir());
    EXPECT_FALSE(QFileInfo(Dir.File("empty")).exists());
}
