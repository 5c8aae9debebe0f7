// ZIP routines: archives written by scripts are checked by other programs
// (unzip -t, Python's zipfile, 7z for AES); hostile archives are made by
// Python; a failed write leaves the old archive as it was.
#include "support_ScriptApi.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Gives the program's exit code, or -1 when it did not start, crashed or took longer than two
// minutes. Error output is merged into out, so a failed check can show the tool's own message.
// After a -1 from the wait, out is left as it was.
int Tool(const QString& program, const QStringList& args, QString* out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000)) return -1;
    if (out) *out = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The entry names of an archive, as Python's zipfile reads them.
QString Names(const QString& archive)
{
    QString out;
    // testzip() reads every entry, and sorting makes the result independent of the order in the
    // archive. The exit code is not looked at: if Python fails, its error text lands in out and
    // the comparison with the expected names fails.
    Tool("/usr/bin/python3", {"-c", "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); z.testzip();"
                                    "print(','.join(sorted(z.namelist())))",
                              archive},
         &out);
    return out.trimmed();
}

// Declares no variables, so the statements must do with literals and direct calls.
QString Script(const QString& statements)
{
    return QStringLiteral("begin\n") + statements + QStringLiteral("\nend.");
}

class ScriptApiZip : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir.Write("in/a.txt", "alpha");
        // The same two arguments must give the same bytes again, as the unzip test calls
        // TestBytes(200000, 3) a second time to check the extracted file.
        Dir.Write("in/b.txt", TestBytes(200000, 3));
        Dir.Write("in/c.log", "log");
        Dir.Write("in/sub/d.txt", "delta");
    }
    // Uses EXPECT because a function that returns a value cannot hold an ASSERT. Callers compare
    // the returned output, one answer with a semicolon per Print.
    QString Run(const QString& statements)
    {
        TApiOutcome o = RunApi(Script(statements), nullptr, Dir.Path());
        EXPECT_TRUE(o.Ran) << o.Error.toStdString();
        return o.Out;
    }
    TTempDir Dir;
};

}  // namespace

TEST_F(ScriptApiZip, WrittenArchivesAreReadByOtherPrograms)
{
    // The first six calls write an archive. A missing source and a mask without a match both fail,
    // and the last F shows that neither left an empty archive behind.
    EXPECT_EQ(Run("Print(B(psZip('%D%/in/a.txt', '%D%/one.zip', '', False)));"
                  "Print(B(psZipEx('%D%/in/*.txt', '%D%/mask.zip', '', 0)));"
                  "Print(B(psZipEx('%D%/in', '%D%/tree.zip', '', 0)));"
                  "Print(B(psZip('%D%/in/b.txt', '%D%/classic.zip', 'secret', False)));"
                  "Print(B(psWinZip('%D%/in/b.txt', '%D%/aes.zip', 'secret', False)));"
                  "Print(B(psWinZipEx('%D%/in/*.log', '%D%/aesmask.zip', ' pw ', 0)));"
                  "Print(B(psZip('%D%/in/none.txt', '%D%/none.zip', '', False)));"
                  "Print(B(psZip('%D%/in/*.doc', '%D%/nodoc.zip', '', False)));"
                  "Print(B(FileExists('%D%/none.zip') or FileExists('%D%/nodoc.zip')));"),
              "T;T;T;T;T;T;F;F;F;");
    for (const char* a : {"one.zip", "mask.zip", "tree.zip"})
        EXPECT_EQ(Tool("unzip", {"-tq", Dir.File(a)}), 0) << a;
    // A single file or a mask stores bare names, and the mask does not reach down to in/sub/d.txt.
    // A folder as source keeps its own name as prefix and gets entries for the folders themselves.
    EXPECT_EQ(Names(Dir.File("one.zip")), "a.txt");
    EXPECT_EQ(Names(Dir.File("mask.zip")), "a.txt,b.txt");
    EXPECT_EQ(Names(Dir.File("tree.zip")), "in/,in/a.txt,in/b.txt,in/c.log,in/sub/,in/sub/d.txt");
    // Classic encryption: unzip needs the password; AES: 7z does.
    EXPECT_EQ(Tool("unzip", {"-tq", "-P", "secret", Dir.File("classic.zip")}), 0);
    // The same command has just passed with the right password, so a failure here is due to the
    // password and not to the tool.
    EXPECT_NE(Tool("unzip", {"-tq", "-P", "wrong", Dir.File("classic.zip")}), 0);
    QString out;
    EXPECT_EQ(Tool("7z", {"t", "-psecret", Dir.File("aes.zip")}, &out), 0) << out.toStdString();
    // The passed test shows only that 7z can open the file. The technical listing names the
    // method, which tells AES from the classic encryption.
    Tool("7z", {"l", "-slt", "-psecret", Dir.File("aes.zip")}, &out);
    EXPECT_TRUE(out.contains("AES-128")) << out.toStdString();
    EXPECT_NE(Tool("7z", {"t", "-pwrong", Dir.File("aes.zip")}), 0);
    // The password is used as given, blanks included.
    EXPECT_EQ(Tool("7z", {"t", "-p pw ", Dir.File("aesmask.zip")}), 0);
}

TEST_F(ScriptApiZip, ModesOfAnExistingArchive)
{
    // All four archives start with a.txt alone. Mode 0 refuses an archive that exists, 1 and 3 end
    // up with the new file only, and 2 adds to the old content. The last call goes to m0.zip,
    // which mode 0 had left alone, and replaces it because its flag is True; that is why m0.zip
    // holds c.log in the end.
    ASSERT_EQ(Run("psZip('%D%/in/a.txt', '%D%/m0.zip', '', False); psZip('%D%/in/a.txt', '%D%/m1.zip', '', False);"
                  "psZip('%D%/in/a.txt', '%D%/m2.zip', '', False); psZip('%D%/in/a.txt', '%D%/m3.zip', '', False);"
                  "Print(B(psZipEx('%D%/in/c.log', '%D%/m0.zip', '', 0)));"
                  "Print(B(psZipEx('%D%/in/c.log', '%D%/m1.zip', '', 1)));"
                  "Print(B(psZipEx('%D%/in/c.log', '%D%/m2.zip', '', 2)));"
                  "Print(B(psZipEx('%D%/in/c.log', '%D%/m3.zip', '', 3)));"
                  "Print(B(psZip('%D%/in/c.log', '%D%/m0.zip', '', True)));"),
              "F;T;T;T;T;");
    EXPECT_EQ(Names(Dir.File("m1.zip")), "c.log");
    EXPECT_EQ(Names(Dir.File("m2.zip")), "a.txt,c.log");
    EXPECT_EQ(Names(Dir.File("m3.zip")), "c.log");
    EXPECT_EQ(Names(Dir.File("m0.zip")), "c.log");
}

TEST_F(ScriptApiZip, AFailedWriteLeavesTheOldArchiveWhole)
{
    ASSERT_EQ(Run("Print(B(psZip('%D%/in/a.txt', '%D%/keep.zip', '', False)));"), "T;");
    // Kept as bytes, because a rewritten archive could list the same names and still differ.
    const QByteArray before = ReadAll(Dir.File("keep.zip"));
    // Replacing (mode 1 and others) with a source that is not there, and
    // adding a name the archive holds already: each fails, the old archive stays.
    EXPECT_EQ(Run("Print(B(psZipEx('%D%/in/gone.txt', '%D%/keep.zip', '', 1)));"
                  "Print(B(psZip('%D%/in/gone.txt', '%D%/keep.zip', '', True)));"
                  "Print(B(psZipEx('%D%/in/gone.txt', '%D%/keep.zip', '', 5)));"
                  "Print(B(psZipEx('%D%/in/a.txt', '%D%/keep.zip', '', 2)));"),
              "F;F;F;F;");
    EXPECT_EQ(ReadAll(Dir.File("keep.zip")), before);
    // Hidden files are listed too, so a leftover temporary file would be found under a dotted name
    // as well. The folder "in" does not appear, since QDir::Files leaves folders out.
    EXPECT_EQ(QDir(Dir.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.zip"});
}

TEST_F(ScriptApiZip, UnzipOverwriteAndStop)
{
    ASSERT_EQ(Run("Print(B(psZipEx('%D%/in/*.txt', '%D%/ab.zip', '', 0)));"
                  "Print(B(psZip('%D%/in', '%D%/tree.zip', 'pw', False)));"),
              "T;T;");
    // Collides with one of the two entries of ab.zip. Without the overwrite flag the call fails,
    // and b.txt, which collides with nothing, is not extracted either.
    Dir.Write("out/a.txt", "existing");
    EXPECT_EQ(Run("Print(B(psUnZip('%D%/ab.zip', '%D%/out', '', False)));"
                  "Print(B(FileExists('%D%/out/b.txt')));"),
              "F;F;");
    EXPECT_EQ(ReadAll(Dir.File("out/a.txt")), "existing");
    // Blanks around the archive's path are ignored, unlike those of a password. With the flag set,
    // the existing a.txt is replaced.
    EXPECT_EQ(Run("Print(B(psUnZip('  %D%/ab.zip  ', '%D%/out', '', True)));"), "T;");
    EXPECT_EQ(ReadAll(Dir.File("out/a.txt")), "alpha");
    EXPECT_EQ(ReadAll(Dir.File("out/b.txt")), TestBytes(200000, 3));
    // The target new/place is created with its parent. The wrong password and the missing archive
    // both fail, and the last F shows that the wrong password left no a.txt behind.
    EXPECT_EQ(Run("Print(B(psUnZip('%D%/tree.zip', '%D%/new/place', 'pw', False)));"
                  "Print(B(psUnZip('%D%/tree.zip', '%D%/wrongpw', 'nope', False)));"
                  "Print(B(psUnZip('%D%/none.zip', '%D%/x', '', False)));"
                  "Print(B(FileExists('%D%/wrongpw/in/a.txt')));"),
              "T;F;F;F;");
    EXPECT_EQ(ReadAll(Dir.File("new/place/in/sub/d.txt")), "delta");
}

TEST_F(ScriptApiZip, HostileArchivesLandNothingOutsideTheFolder)
{
    QString out;
    // Four archives: a name that climbs out by "..", an absolute name, a link to ".." followed by
    // a file to be written through it, and 200<<20 (209,715,200) zero bytes packed small. The
    // upper 16 bits of external_attr hold the Unix mode, which makes the entry a link. The zero
    // byte is written \\0 so that Python gets the escape; a real one would cut the script short.
    ASSERT_EQ(Tool("/usr/bin/python3",
                   {"-c",
                    "import sys,zipfile,stat\n"
                    "d=sys.argv[1]\n"
                    "with zipfile.ZipFile(d+'/dotdot.zip','w') as z: z.writestr('ok.txt','ok'); z.writestr('../evil.txt','x')\n"
                    "with zipfile.ZipFile(d+'/abs.zip','w') as z: z.writestr(d+'/abs-evil.txt','x')\n"
                    "i=zipfile.ZipInfo('link'); i.external_attr=(stat.S_IFLNK|0o777)<<16\n"
                    "with zipfile.ZipFile(d+'/link.zip','w') as z: z.writestr(i,'..'); z.writestr('link/evil2.txt','x')\n"
                    "with zipfile.ZipFile(d+'/bomb.zip','w',zipfile.ZIP_BZIP2) as z: z.writestr('big', b'\\0'*(200<<20))\n",
                    Dir.Path()},
                   &out),
              0)
        << out.toStdString();
    // Each archive gets a folder of its own and the overwrite flag, so no refusal can come from a
    // file that is already there.
    EXPECT_EQ(Run("Print(B(psUnZip('%D%/dotdot.zip', '%D%/x1', '', True)));"
                  "Print(B(psUnZip('%D%/abs.zip', '%D%/x2', '', True)));"
                  "Print(B(psUnZip('%D%/link.zip', '%D%/x3', '', True)));"
                  "Print(B(psUnZip('%D%/bomb.zip', '%D%/x4', '', True)));"),
              "F;F;F;F;");
    // These are the places the entries aim at: x1/../evil.txt is evil.txt beside x1, and
    // x3/link/evil2.txt would pass through the link to evil2.txt beside x3.
    EXPECT_FALSE(QFile::exists(Dir.File("evil.txt")));
    EXPECT_FALSE(QFile::exists(Dir.File("abs-evil.txt")));
    EXPECT_FALSE(QFile::exists(Dir.File("evil2.txt")));
    // ok.txt is harmless and stands before the bad entry, so unpacking entry by entry without a
    // check or a clean-up would have left it here.
    EXPECT_FALSE(QFile::exists(Dir.File("x1/ok.txt")));  // nothing of a refused archive stays
    EXPECT_FALSE(QFile::exists(Dir.File("x4/big")));
}
