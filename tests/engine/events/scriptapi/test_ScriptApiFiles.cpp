// Files and folders, one script per group of routines over a small tree:
//   a.txt "hello", ro.txt (no write bits), .hidden, sub/inner.txt, link -> a.txt,
//   old.txt dated 2020-06-15 10:20:30 local, ancient.txt dated 1975.
#include "ScriptApiFiles.h"
#include "support_ScriptApi.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Sets access and modification time alike, in whole seconds. A failing ASSERT here only leaves
// this helper, so the caller carries on with the test already marked as failed.
void SetMTime(const QString& path, const QDateTime& local)
{
    struct timeval tv[2] = {{local.toSecsSinceEpoch(), 0}, {local.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), tv), 0);
}

// Each row gets its own instance and so a newly built tree, which lets the scripts delete, rename
// and overwrite entries without touching the result of another row.
class ScriptApiFiles : public ::testing::TestWithParam<TApiCase> {
protected:
    void SetUp() override
    {
        Dir.Write("a.txt", "hello");
        // The file is written first and loses its write bits afterwards. Its two bytes also tell
        // it from the five of a.txt when a row checks by size which content survived.
        Dir.Write("ro.txt", "ro");
        ::chmod(QFile::encodeName(Dir.File("ro.txt")).constData(), 0444);
        Dir.Write(".hidden", "h");
        Dir.Write("sub/inner.txt", "inner");
        // The target is relative, so the link resolves inside the folder that holds it, wherever
        // the temporary folder lies.
        ASSERT_EQ(::symlink("a.txt", QFile::encodeName(Dir.File("link")).constData()), 0);
        // QDateTime without a time zone means local time, so the FileAge row expects the same
        // clock reading back in whatever zone the test runs. The seconds are even because DOS
        // times count in steps of two; an odd value would not come back unchanged.
        SetMTime(Dir.Write("old.txt", "o"), QDateTime(QDate(2020, 6, 15), QTime(10, 20, 30)));
        // DOS dates begin with 1980, so this file exists but has no age that could be expressed,
        // and the script gets -1 as it does for a missing file.
        SetMTime(Dir.Write("ancient.txt", "o"), QDateTime(QDate(1975, 1, 1), QTime(0, 0, 0)));
        // One entry for each question the mask "*.log" raises: a plain match, a match that differs
        // in case, a file that does not match, a hidden match and a match one folder down. Only
        // the first two may be deleted by psDeleteFiles.
        Dir.Write("del/x1.log", "1");
        Dir.Write("del/x2.LOG", "2");
        Dir.Write("del/keep.txt", "k");
        Dir.Write("del/.h.log", "h");
        Dir.Write("del/sub/x3.log", "3");
    }
    TTempDir Dir;
};

}  // namespace

// Rows hold only statements, so the block around them is added here and a row cannot declare
// variables. RunApi puts the tree's path in place of "%D%". A script that stops with an error
// fails at the ASSERT with its message, before the output is compared.
TEST_P(ScriptApiFiles, Script)
{
    const TApiCase& c = GetParam();
    TApiOutcome o = RunApi(QStringLiteral("begin\n") + QString::fromUtf8(c.Script) + QStringLiteral("\nend."), nullptr,
                           Dir.Path());
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_EQ(o.Out.toStdString(), std::string(c.Expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptApiFiles,
    ::testing::Values(
        TApiCase{"NamesUseSlashOnly",
                 "Print(ChangeFileExt('/x.y/name.tar.gz', '.zip')); Print(ChangeFileExt('/x.y/name', '.txt'));"
                 "Print(ChangeFileExt ('a.b\\c', '.d'));"
                 "Print(ExtractFileName('/a/b\\c:d.txt')); Print(ExtractFileExt('/a.b/c'));"
                 "Print(ExtractFileExt('/a/c.TXT')); Print(ExtractFilePath('/a/b/c.txt'));",
                 "/x.y/name.tar.zip;/x.y/name.txt;a.d;b\\c:d.txt;;.TXT;/a/b/;"},
        TApiCase{"DeleteFile",
                 "Print(B(DeleteFile('%D%/a.txt'))); Print(B(FileExists('%D%/a.txt')));"
                 "Print(B(DeleteFile('%D%/a.txt'))); Print(B(DeleteFile('%D%/sub')));"
                 "Print(B(DirectoryExists('%D%/sub'))); Print(B(DeleteFile('%D%/ro.txt')));",
                 "T;F;F;F;T;T;"},
        TApiCase{"Exists",
                 "Print(B(FileExists('%D%/a.txt'))); Print(B(FileExists('%D%/sub')));"
                 "Print(B(DirectoryExists('%D%/sub'))); Print(B(DirectoryExists('%D%/a.txt')));"
                 "Print(B(FileExists('%D%/link'))); Print(B(FileExists('%D%/a.txt' + #0 + 'x')));"
                 "Print(B(DirectoryExists('%D%/sub' + #0)));",
                 "T;F;T;F;T;F;F;"},
        TApiCase{"Attributes",
                 "Print(IntToStr(FileGetAttr('%D%/ro.txt') and 1)); Print(IntToStr(FileGetAttr('%D%/a.txt') and 1));"
                 "Print(IntToStr(FileGetAttr('%D%/.hidden') and 2)); Print(IntToStr(FileGetAttr('%D%/a.txt') and 2));"
                 "Print(IntToStr(FileGetAttr('%D%/sub') and 16)); Print(IntToStr(FileGetAttr('%D%/none')));"
                 "Print(IntToStr(FileSetAttr('%D%/a.txt', 1 or 2))); Print(IntToStr(FileGetAttr('%D%/a.txt') and 3));"
                 "Print(IntToStr(FileSetAttr('%D%/a.txt', 0))); Print(IntToStr(FileGetAttr('%D%/a.txt') and 1));"
                 "Print(IntToStr(FileSetAttr('%D%/none', 0)));",
                 "1;0;2;0;16;-1;0;1;0;0;2;"},
        TApiCase{"FileAgeIsLocalDosTime",
                 "Print(FormatDateTime('yyyy-mm-dd hh:nn:ss', FileDateToDateTime(FileAge('%D%/old.txt'))));"
                 "Print(IntToStr(FileAge('%D%/ancient.txt'))); Print(IntToStr(FileAge('%D%/none')));"
                 "Print(IntToStr(FileAge('%D%/sub')));",
                 "2020-06-15 10:20:30;-1;-1;-1;"},
        TApiCase{"RenameNeverReplaces",
                 "Print(B(RenameFile('%D%/a.txt', '%D%/b.txt'))); Print(B(RenameFile('%D%/b.txt', '%D%/ro.txt')));"
                 "Print(IntToStr(FileSize('%D%/b.txt'))); Print(IntToStr(FileSize('%D%/ro.txt')));"
                 "Print(B(RenameFile('%D%/sub', '%D%/sub2'))); Print(B(RenameFile('%D%/none', '%D%/x')));",
                 "T;F;5;2;T;F;"},
        TApiCase{"Folders",
                 "Print(B(CreateDir('%D%/new'))); Print(B(CreateDir('%D%/new'))); Print(B(CreateDir('%D%/x/y')));"
                 "Print(B(RemoveDir('%D%/sub'))); Print(B(RemoveDir('%D%/new'))); CreateDir('%D%/new');"
                 "Print(B(RemovePath('  %D%/new//  '))); Print(B(DirectoryExists('%D%/new')));",
                 "T;F;F;F;T;T;F;"},
        TApiCase{"Disks",
                 "Print(B(DiskFree(3) > 0)); Print(B(DiskSize(3) >= DiskFree(3))); Print(B(DiskSize(0) > 0));"
                 "Print(IntToStr(DiskFree(1))); Print(IntToStr(DiskSize(2))); Print(IntToStr(DiskFree(4)));",
                 "T;T;T;-1;-1;-1;"},
        TApiCase{"CanWriteLeavesNothing",
                 "Print(B(psCanWriteToFolder('%D%'))); Print(B(psCanWriteToFolder('%D%/none')));"
                 "Print(B(psCanWriteToFolder('%D%/a.txt'))); Print(IntToStr(psCountFiles('%D%', 'dsi*', False)));",
                 "T;F;F;0;"},
        TApiCase{"DeleteFilesByMask",
                 "psDeleteFiles('%D%/del', '*.log'); Print(B(FileExists('%D%/del/x1.log')));"
                 "Print(B(FileExists('%D%/del/x2.LOG'))); Print(B(FileExists('%D%/del/keep.txt')));"
                 "Print(B(FileExists('%D%/del/.h.log'))); Print(B(FileExists('%D%/del/sub/x3.log')));"
                 "psDeleteFiles('%D%/none', '*');",
                 "F;F;T;T;T;"},
        TApiCase{"DeleteTree",
                 "psDeleteTree('%D%/del', True); Print(B(DirectoryExists('%D%/del')));"
                 "Print(B(DirectoryExists('%D%/del/sub'))); psDeleteTree('%D%/del', False);"
                 "Print(B(DirectoryExists('%D%/del'))); Print(B(FileExists('%D%/del/.h.log')));"
                 "Print(B(FileExists('%D%/a.txt')));",
                 // Hidden entries stay, as psDeleteFiles leaves them, and so does their folder.
                 "T;F;T;T;T;"},
        TApiCase{"Sizes",
                 "Print(IntToStr(FileSize('%D%/a.txt'))); Print(IntToStr(FileSize('%D%/none')));"
                 "Print(IntToStr(FileSize('%D%/sub'))); Print(IntToStr(FileSize('%D%/ro.txt' + #0)));",
                 "5;-1;-1;-1;"},
        TApiCase{"CopyFile",
                 "Print(B(psCopyFile('%D%/a.txt', '%D%/c.txt', True))); Print(IntToStr(FileSize('%D%/c.txt')));"
                 "Print(B(psCopyFile('%D%/ro.txt', '%D%/c.txt', True))); Print(IntToStr(FileSize('%D%/c.txt')));"
                 "Print(B(psCopyFile('%D%/ro.txt', '%D%/c.txt', False))); Print(IntToStr(FileSize('%D%/c.txt')));"
                 "Print(B(psCopyFile('%D%/none', '%D%/d.txt', False))); Print(B(FileExists('%D%/d.txt')));"
                 "Print(B(psCopyFile('%D%/sub', '%D%/d.txt', False))); Print(B(psCopyFile('%D%/a.txt', '%D%/sub', False)));"
                 "Print(B(psCopyFile('%D%/a.txt', '%D%/a.txt', False))); Print(IntToStr(FileSize('%D%/a.txt')));"
                 "Print(B(psCopyFile('%D%/a.txt', '%D%/none/x.txt', False)));"
                 "Print(IntToStr(psCountFiles('%D%', '*', False)));",
                 "T;5;F;5;T;2;F;F;F;F;F;5;F;7;"},
        TApiCase{"MoveFile",
                 "Print(B(psMoveFile('%D%/a.txt', '%D%/sub/a.txt'))); Print(B(FileExists('%D%/a.txt')));"
                 "Print(B(psMoveFile('%D%/ro.txt', '%D%/sub/a.txt'))); Print(IntToStr(FileSize('%D%/sub/a.txt')));"
                 "Print(B(psMoveFile('%D%/sub', '%D%/moved'))); Print(B(FileExists('%D%/moved/inner.txt')));"
                 "Print(B(psMoveFile('%D%/old.txt' + #0, '%D%/x')));",
                 "T;F;F;5;T;T;F;"},
        TApiCase{"InUseOfQuietFiles",
                 "Print(B(psFileInUse('%D%/a.txt'))); Print(B(psFileInUse('%D%/none'))); Print(B(psFileInUse('%D%/sub')));",
                 "F;F;F;"}),
    [](const ::testing::TestParamInfo<TApiCase>& i) { return std::string(i.param.Name); });

// Needs a second process, because the file has to be held open by a program other than the one
// that runs the script.
TEST(ScriptApiFilesInUse, AFileAnotherProgramWritesIsInUse)
{
    TTempDir dir;
    const QString file = dir.Write("busy.txt", "x");
    QProcess holder;
    // The path is passed as $0 and not pasted into the command, so the shell does not parse it.
    // Descriptor 3 opens the file for appending before "ready" is printed. The exec then turns the
    // shell itself into sleep, so the process QProcess knows is the one holding the file, and the
    // 60 seconds bound its life if the test dies.
    holder.start("/bin/sh", {"-c", "exec 3>>\"$0\"; echo ready; exec sleep 60 3>&3", file});
    // Output can only arrive after the file has been opened, so from here on the check cannot run
    // too early.
    ASSERT_TRUE(holder.waitForReadyRead(20000));
    TApiOutcome o = RunApi("begin Print(B(psFileInUse('%D%/busy.txt'))); end.", nullptr, dir.Path());
    // Ended before the assertions, since a failing ASSERT returns at once.
    holder.kill();
    holder.waitForFinished();
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_EQ(o.Out, "T;");
}

// A rename cannot cross file systems, so a move to another one has to copy the data and then
// remove the source. The test calls ScriptMoveEntry itself to get the reason for a failure, which
// the script function's Boolean cannot carry.
TEST(ScriptApiFilesMove, AcrossFileSystemsTheCopyIsWholeBeforeTheSourceGoes)
{
    TTempDir dir;
    struct stat a {}, b {};
    // Differing device numbers show that the two folders are on separate file systems. With equal
    // ones a plain rename would do and the copying would go untested, so the test is skipped
    // instead of passing for nothing.
    if (::stat("/dev/shm", &b) != 0 || ::stat(QFile::encodeName(dir.Path()).constData(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // 3 << 20 is 3145728 bytes, enough that a copy cut short would show in the comparison below,
    // which builds the same bytes again from the same arguments.
    const QString src = dir.Write("far.bin", TestBytes(3 << 20, 7));
    // The process id keeps test programs running side by side off each other's file. One left by
    // an earlier process with the same id is removed first, because the move refuses an existing
    // target.
    const QString dst = QStringLiteral("/dev/shm/cx-move-%1.bin").arg(::getpid());
    QFile::remove(dst);
    QString why;
    EXPECT_TRUE(ScriptMoveEntry(src, dst, true, &why)) << why.toStdString();
    EXPECT_FALSE(QFile::exists(src));
    EXPECT_EQ(ReadAll(dst), TestBytes(3 << 20, 7));
    // Never over an existing file, on either road.
    const QString again = dir.Write("again.bin", "new");
    // The refusal must leave both ends as they were: the source is still there, and the target
    // keeps its 3145728 bytes where a replacement would have left the 3 of "new".
    EXPECT_FALSE(ScriptMoveEntry(again, dst, true, &why));
    EXPECT_TRUE(QFile::exists(again));
    EXPECT_EQ(ReadAll(dst).size(), 3 << 20);
    // The target lies outside the temporary folder, so it has to be removed by hand.
    QFile::remove(dst);
}
