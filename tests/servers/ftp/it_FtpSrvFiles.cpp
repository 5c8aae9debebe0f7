// The built-in FTP server driven by Python's ftplib and raw control lines:
// logins, the confinement to the home folder, and the file commands.

#include "support_FtpSrv.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The scripts' first line, with the account the fixture sets up; f is the ftplib connection the
// runner provides. It ends in a line break so that more lines can follow.
QString Login()
{
    return QStringLiteral("f.login('cx', 'secret')\n");
}

// What case i of a table printed: from after the line of case i-1 to the end of its own line.
QString CaseOutput(const QString& out, int i)
{
    // What a case prints comes before its own "CASE i" line, so its output starts where the
    // previous case's line ends. For i = 1 that is all after the "CASE 0" line up to the end of
    // the "CASE 1" line.
    qsizetype from = 0;
    if (i > 0) {
        // The space after the number keeps case 1 from matching "CASE 10".
        from = out.indexOf(QString("CASE %1 ").arg(i - 1));
        // A missing line means the script stopped early; the null string then fails any check for
        // expected text.
        if (from < 0) return QString();
        from = out.indexOf('\n', from);
    }
    const qsizetype at = out.indexOf(QString("CASE %1 ").arg(i), from);
    if (at < 0) return QString();
    // Without a line break at the end, -1 makes mid() take the rest.
    const qsizetype end = out.indexOf('\n', at);
    return out.mid(from, end < 0 ? -1 : end - from);
}

}  // namespace

TEST(FtpSrvLogin, OnlyTheConfiguredPasswordLogsIn)
{
    struct TCase {
        const char* User;
        const char* Pass;
        bool Ok;
    } cases[] = {
        {"cx", "secret", true},
        {"CX", "secret", true},  // the user name ignores case
        {"cx", "Secret", false},
        {"cx", "", false},
        {"anonymous", "", false},
        {"anonymous", "a@b.c", false},  // anonymous logins are off by default
    };
    TFtpSrvFixture fx;
    ASSERT_TRUE(fx.Start());
    for (const auto& c : cases) {
        // Every pair gets a connection of its own, so the failures do not add up to the third one
        // that closes a connection. The runner exits with 0 when the script completes and with 3
        // when the login is refused.
        const TClientRun r = RunFtplib(fx.Port(), "plain",
                                       QString("print(f.login(%1, %2))\n").arg(QString("'%1'").arg(c.User), QString("'%1'").arg(c.Pass)));
        if (c.Ok) {
            EXPECT_EQ(r.Code, 0) << c.User << "/" << c.Pass << ": " << r.Out.toStdString();
            // The reply repeats the name as the client typed it: CX gives "230 User CX logged in."
            EXPECT_TRUE(r.Out.contains("230 User " + QString(c.User) + " logged in.")) << r.Out.toStdString();
        } else {
            EXPECT_EQ(r.Code, 3) << c.User << "/" << c.Pass << ": " << r.Out.toStdString();
            EXPECT_TRUE(r.Out.contains("530 Login incorrect.")) << r.Out.toStdString();
        }
    }
}

TEST(FtpSrvLogin, AnEmptyPasswordNeverLogsInEvenForItsUser)
{
    TFtpSrvFixture fx;
    // The configured password is empty too, so what the client sends equals what is set; an empty
    // password must be refused before any comparison can succeed.
    fx.Srv().SetUsername("anonymous");
    fx.Srv().SetPassword(QString());
    ASSERT_TRUE(fx.Start());
    const TClientRun r = RunFtplib(fx.Port(), "plain", "f.login('anonymous', '')\n");
    EXPECT_EQ(r.Code, 3) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("530")) << r.Out.toStdString();
}

TEST(FtpSrvLogin, AnonymousLoginsReadButNeverWrite)
{
    TFtpSrvFixture fx;
    fx.Srv().SetAnonymousLogin(true);
    fx.Temp().Write("home/pub.txt", "public");
    ASSERT_TRUE(fx.Start());
    const TClientRun r = RunFtplib(fx.Port(), "plain",
                                   "print(f.login('anonymous', 'me@example.org'))\n"
                                   "import io\n"
                                   "b = io.BytesIO(); f.retrbinary('RETR pub.txt', b.write); print('GOT', b.getvalue())\n"
                                   "f.storbinary('STOR new.txt', io.BytesIO(b'x'))\n");
    // The script reads before it writes, so this line proves the login and the download, and the
    // 550 below belongs to the upload.
    EXPECT_TRUE(r.Out.contains("GOT b'public'")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("550 Requested action not taken. No Access.")) << r.Out.toStdString();
    // A refused upload must not leave an empty file behind either.
    EXPECT_FALSE(QFile::exists(fx.Home() + "/new.txt"));
}

TEST(FtpSrvLogin, PasswordsNeverReachTheProtocolLog)
{
    TFtpSrvFixture fx;
    fx.Srv().SetEncUserPassword("s3cr3t-Pw");
    ASSERT_TRUE(fx.Start());
    // ACCT is sent with the password as well, so masking PASS alone would not be enough. Its reply
    // does not matter here.
    RunFtplib(fx.Port(), "plain", "f.login('cx', 's3cr3t-Pw')\nf.sendcmd('ACCT s3cr3t-Pw')\n");
    const QStringList trace = fx.Trace();
    // The command itself stays in the log, once, with its argument masked.
    EXPECT_TRUE(trace.filter("PASS ***").size() == 1) << trace.join("\n").toStdString();
    // Looks for the first part of the password, so a shortened copy would be found too.
    EXPECT_TRUE(trace.filter("s3cr3t").isEmpty()) << trace.join("\n").toStdString();
}

TEST(FtpSrvLogin, FailuresAreDelayedAndTheThirdCloses)
{
    TFtpSrvFixture fx;
    ASSERT_TRUE(fx.Start());
    TRawFtp c(fx.Port());
    // Replies are read in order, so the greeting has to be taken before the first command's reply.
    ASSERT_TRUE(c.Reply().startsWith("220"));
    for (int i = 0; i < 2; ++i) {
        c.Send("USER cx\r\n");
        EXPECT_TRUE(c.Reply().startsWith("331"));
        c.Send("PASS wrong\r\n");
        EXPECT_TRUE(c.Reply().startsWith("530"));
    }
    // Both commands go out in one send; the server must still answer them one by one, 331 first
    // and then 421 in place of another 530.
    c.Send("USER cx\r\nPASS wrong\r\n");
    EXPECT_TRUE(c.Reply().startsWith("331"));
    EXPECT_TRUE(c.Reply().startsWith("421"));
    EXPECT_TRUE(c.ClosedByServer());
}

// Every way out of the home folder, by name and by link: refused, and the
// folder beside the home folder stays as it was.
TEST(FtpSrvPaths, NoCommandLeavesTheHomeFolder)
{
    // The name homeBeside begins with "home", so a check that merely compares the start of the
    // path would take it for a folder inside.
    TFtpSrvFixture fx;
    fx.Temp().Write("outside/secret.txt", "outside");
    fx.Temp().Write("home/in.txt", "inside");
    fx.Temp().Write("homeBeside/x.txt", "beside");
    // Three kinds of link lead out: one to a file, one to a folder by absolute path, and one to a
    // folder by a relative path.
    ASSERT_EQ(::symlink((fx.Outside() + "/secret.txt").toLocal8Bit().constData(),
                        (fx.Home() + "/link.txt").toLocal8Bit().constData()), 0);
    ASSERT_EQ(::symlink(fx.Outside().toLocal8Bit().constData(), (fx.Home() + "/linkdir").toLocal8Bit().constData()), 0);
    ASSERT_EQ(::symlink("../outside", (fx.Home() + "/reldir").toLocal8Bit().constData()), 0);
    ASSERT_TRUE(fx.Start());
    struct TCase {
        const char* Code;
        // The start of the reply. The code depends on the step that refuses: renaming in.txt to a
        // place outside passes RNFR and fails with 553 at RNTO, while renaming linkdir/secret.txt
        // already fails with 550 at RNFR.
        const char* Expect;
    } cases[] = {
        {"f.cwd('..')", "550 /: No such file or directory"},
        {"f.cwd('/../outside')", "550"},
        {"f.cwd('../homeBeside')", "550"},
        {"f.cwd('linkdir')", "550"},
        {"f.cwd('reldir')", "550"},
        {"f.retrbinary('RETR link.txt', print)", "550"},
        {"f.retrbinary('RETR linkdir/secret.txt', print)", "550"},
        {"f.retrbinary('RETR ../outside/secret.txt', print)", "553"},
        {"import io; f.storbinary('STOR linkdir/new.txt', io.BytesIO(b'x'))", "553"},
        {"import io; f.storbinary('STOR link.txt', io.BytesIO(b'x'))", "553"},
        {"f.delete('linkdir/secret.txt')", "550"},
        {"f.mkd('linkdir/sub')", "550"},
        {"f.rename('in.txt', '../outside/moved.txt')", "553"},
        {"f.rename('in.txt', 'linkdir/moved.txt')", "553"},
        {"f.rename('linkdir/secret.txt', 'got.txt')", "550"},
        {"f.sendcmd('COMB linkdir/c.txt in.txt')", "553"},
        {"f.sendcmd('COMB c.txt linkdir/secret.txt')", "550"},
        {"f.sendcmd('SIZE link.txt')", "550"},
        {"f.sendcmd('MFMT 20200101000000 link.txt')", "550"},
        {"print(f.nlst('linkdir'))", "550"},
    };
    QString script = Login();
    // Going back to / before a case keeps it independent of where the one before ended. The
    // runner's case() catches the error and prints it with the number, so one refusal does not
    // stop the script; the raw triple quotes let the code contain quotes of its own.
    for (size_t i = 0; i < std::size(cases); ++i)
        script += QString("f.cwd('/')\ncase(%1, r'''%2''')\n").arg(i).arg(cases[i].Code);
    const TClientRun r = RunFtplib(fx.Port(), "plain", script);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(CaseOutput(r.Out, int(i)).contains(QString("CASE %1 ERR %2").arg(i).arg(cases[i].Expect)))
            << cases[i].Code << ": " << r.Out.toStdString();
    // No file was added outside, and the one there was neither deleted nor renamed.
    EXPECT_EQ(QDir(fx.Outside()).entryList(QDir::Files), QStringList{"secret.txt"});
    EXPECT_EQ(ReadAll(fx.Outside() + "/secret.txt"), "outside");
    // Also shows that the refused COMB did not delete in.txt, which it named as a part.
    EXPECT_EQ(ReadAll(fx.Home() + "/in.txt"), "inside");
    // The link that stays inside the home folder works.
    ASSERT_EQ(::symlink("in.txt", (fx.Home() + "/inlink.txt").toLocal8Bit().constData()), 0);
    // A link is judged by where it leads, not refused for being a link.
    const TClientRun ok = RunFtplib(fx.Port(), "plain", Login() + "f.retrbinary('RETR inlink.txt', lambda b: print('GOT', b))\n");
    EXPECT_TRUE(ok.Out.contains("GOT b'inside'")) << ok.Out.toStdString();
}

TEST(FtpSrvPaths, HomePathMustBeAnAbsoluteExistingFolder)
{
    TFtpSrvFixture fx;
    fx.Temp().Write("afile", "x");
    // Empty, blank, relative, missing, and a path that exists but is a file.
    const QString cases[] = {"", "  ", "relative/home", fx.Temp().Path() + "/missing", fx.Temp().Path() + "/afile"};
    for (const QString& home : cases) {
        fx.Srv().SetHomePath(home);
        EXPECT_FALSE(fx.Srv().InitServer()) << home.toStdString();
    }
    // The final slash is dropped: HomeDir() gives the path without it, the form Home() has.
    fx.Srv().SetHomePath(fx.Home() + "/");
    EXPECT_TRUE(fx.Srv().InitServer());
    EXPECT_EQ(fx.Srv().HomeDir(), fx.Home());
}

TEST(FtpSrvFiles, ListingsShowMatchesWithoutHiddenEntries)
{
    TFtpSrvFixture fx;
    fx.Temp().Write("home/a.txt", "1");
    fx.Temp().Write("home/b.txt", "22");
    fx.Temp().Write("home/c.bin", "333");
    fx.Temp().Write("home/.hidden", "4");
    fx.Temp().Write("home/sub/inner.txt", "55555");
    ASSERT_TRUE(fx.Start());
    // The names are sorted because the server's order is not part of the test. The list of sub
    // gives inner.txt without the folder in front.
    const TClientRun r = RunFtplib(fx.Port(), "plain",
                                   Login() + "print('ALL', sorted(f.nlst()))\n"
                                             "print('TXT', sorted(f.nlst('*.txt')))\n"
                                             "print('SUB', f.nlst('sub'))\n"
                                             "print('MLSD', sorted((n, e['type'], e.get('size')) for n, e in f.mlsd()))\n"
                                             "lines = []; f.retrlines('LIST', lines.append); print('LIST', lines)\n"
                                             "print('SYST', f.sendcmd('SYST'))\n");
    EXPECT_EQ(r.Code, 0) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("ALL ['a.txt', 'b.txt', 'c.bin', 'sub']")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("TXT ['a.txt', 'b.txt']")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("SUB ['inner.txt']")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("('b.txt', 'file', '2')")) << r.Out.toStdString();
    // A folder's size depends on the file system, so the second form accepts any value.
    EXPECT_TRUE(r.Out.contains("('sub', 'dir', '4096')") || r.Out.contains("('sub', 'dir',")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("drwxrwxrwx 1 ftp ftp")) << r.Out.toStdString();
    // The size of a.txt, 1, stands right-aligned in a padded column.
    EXPECT_TRUE(r.Out.contains("-rw-rw-rw- 1 ftp ftp             1")) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains("215 UNIX Type: L8")) << r.Out.toStdString();
    // Searched in the whole output, so it covers NLST, MLSD and LIST together.
    EXPECT_FALSE(r.Out.contains(".hidden")) << r.Out.toStdString();
}

TEST(FtpSrvFiles, FolderCommandsAnswerByCause)
{
    TFtpSrvFixture fx;
    fx.Temp().Write("home/f.txt", "x");
    ASSERT_TRUE(fx.Start());
    // The order matters: the first case creates a, b and c in one command, and later ones rely on
    // them, as when cwd enters a/b or when delete is refused on a because it is a folder.
    struct TCase {
        const char* Code;
        const char* Expect;
    } cases[] = {
        {"print(f.mkd('a/b/c'))", "/a/b/c"},
        {"print(f.mkd('a'))", "/a"},  // an existing folder is success
        {"print(f.cwd('a/b'), f.pwd())", "/a/b"},
        {"f.rmd('/')", "ERR 550 Unable to remove directory"},
        {"f.rmd('missing')", "ERR 550 Unable to remove directory"},
        {"f.delete('missing.txt')", "ERR 550 Unable to delete file"},
        {"f.delete('a')", "ERR 550 Unable to delete file"},
        {"f.size('missing.txt')", "ERR 550"},
        {"f.sendcmd('SITE ATTRIB +R f.txt')", "ERR 550 Unable to set attrib"},
        {"f.sendcmd('MFCT 20200101000000 f.txt')", "ERR 550 Unable to set creation time."},
        {"f.sendcmd('SITE CHMOD 777 f.txt')", "ERR 500"},
        {"f.sendcmd('XYZZY')", "ERR 500"},
        {"f.sendcmd('RNTO x')", "ERR 503"},
        {"f.voidcmd('TYPE I'); print(f.sendcmd('STAT'))", "BINARY, FORM: Nonprint; STRUcture: File; transfer MODE: STREAM\n No Data Connection"},
    };
    QString script = Login();
    for (size_t i = 0; i < std::size(cases); ++i)
        script += QString("f.cwd('/')\ncase(%1, r'''%2''')\n").arg(i).arg(cases[i].Code);
    const TClientRun r = RunFtplib(fx.Port(), "plain", script);
    // Zero in spite of the refusals, since case() catches them; anything else means the script
    // itself broke.
    EXPECT_EQ(r.Code, 0) << r.Out.toStdString();
    // The output of a case may span lines, which the STAT case needs: its expected text contains a
    // line break.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(CaseOutput(r.Out, int(i)).contains(cases[i].Expect)) << cases[i].Code << ": " << r.Out.toStdString();
    EXPECT_TRUE(QFileInfo(fx.Home() + "/a/b/c").isDir());
}

TEST(FtpSrvFiles, SiteUtimeAndMfmtSetTheGivenTimesOnly)
{
    TFtpSrvFixture fx;
    const QString file = fx.Temp().Write("home/t.txt", "x");
    ASSERT_TRUE(fx.Start());
    // MFMT sets the modification time to 2020-01-02 03:04:05. SITE UTIME then gives a time in its
    // first place and 0 in the other two, and a 0 must leave that time alone.
    const TClientRun r = RunFtplib(fx.Port(), "plain",
                                   Login() + "print(f.sendcmd('MFMT 20200102030405 t.txt'))\n"
                                             "print(f.sendcmd('MDTM t.txt'))\n"
                                             "print(f.sendcmd('SITE UTIME t.txt 20210101000000 0 0 UTC'))\n"
                                             "print(f.sendcmd('MDTM t.txt'))\n");
    EXPECT_EQ(r.Code, 0) << r.Out.toStdString();
    // Two MDTM replies, before and after SITE UTIME, with the same time.
    EXPECT_EQ(r.Out.count("213 20200102030405"), 2) << r.Out.toStdString();
    // The first time of SITE UTIME is the access time. It was given as UTC, so it is compared as
    // UTC, by day.
    EXPECT_EQ(QFileInfo(file).lastRead().toUTC().toString("yyyyMMdd"), "20210101");
}

TEST(FtpSrvFiles, RenameNeverReplaces)
{
    TFtpSrvFixture fx;
    fx.Temp().Write("home/a.txt", "A");
    fx.Temp().Write("home/b.txt", "B");
    ASSERT_TRUE(fx.Start());
    const TClientRun r = RunFtplib(fx.Port(), "plain", Login() + "f.rename('a.txt', 'b.txt')\n");
    // Taking over an existing name would lose b.txt, so RNTO is refused and both files keep their
    // content.
    EXPECT_TRUE(r.Out.contains("ERR 553")) << r.Out.toStdString();
    EXPECT_EQ(ReadAll(fx.Home() + "/a.txt"), "A");
    EXPECT_EQ(ReadAll(fx.Home() + "/b.txt"), "B");
    // The same source moves once the target name is free, even into another folder.
    const TClientRun ok = RunFtplib(fx.Port(), "plain", Login() + "f.mkd('d')\nprint(f.rename('a.txt', 'd/c.txt'))\n");
    EXPECT_TRUE(ok.Out.contains("250")) << ok.Out.toStdString();
    EXPECT_EQ(ReadAll(fx.Home() + "/d/c.txt"), "A");
}

TEST(FtpSrvFiles, CombineChecksItsPartsAndDeletesThemLast)
{
    struct TCase {
        const char* Command;
        const char* Expect;
    } refusals[] = {
        {"COMB t.txt p1.txt t.txt", "553"},    // the target as a part
        {"COMB t.txt p1.txt p1.txt", "553"},   // a part twice
        {"COMB t.txt p1.txt hard.txt", "553"}, // the same file under another name
        {"COMB t.txt p1.txt missing.txt", "550"},
        {"COMB new.txt p1.txt p1.txt", "553"},
    };
    for (const auto& c : refusals) {
        // A new fixture for each refusal, so a case that wrongly went through could not spoil the
        // next.
        TFtpSrvFixture fx;
        fx.Temp().Write("home/t.txt", "T");
        fx.Temp().Write("home/p1.txt", "1");
        // A hard link has another name and path but is the same file as t.txt, so comparing names
        // or resolving links does not reveal it.
        ASSERT_EQ(::link((fx.Home() + "/t.txt").toLocal8Bit().constData(), (fx.Home() + "/hard.txt").toLocal8Bit().constData()), 0);
        ASSERT_TRUE(fx.Start());
        const TClientRun r = RunFtplib(fx.Port(), "plain", Login() + QString("f.sendcmd('%1')\n").arg(c.Command));
        EXPECT_TRUE(r.Out.contains(QString("ERR ") + c.Expect)) << c.Command << ": " << r.Out.toStdString();
        // A refused command must have changed nothing: p1.txt is a good part in every case and
        // still may not be appended or deleted.
        EXPECT_EQ(ReadAll(fx.Home() + "/t.txt"), "T") << c.Command;
        EXPECT_EQ(ReadAll(fx.Home() + "/p1.txt"), "1") << c.Command;
        EXPECT_FALSE(QFile::exists(fx.Home() + "/new.txt")) << c.Command;
    }
    TFtpSrvFixture fx;
    fx.Temp().Write("home/t.txt", "T");
    fx.Temp().Write("home/p1.txt", "1");
    fx.Temp().Write("home/p 2.txt", "22");
    ASSERT_TRUE(fx.Start());
    // The first command appends 1 and 22 to T, and the quotes allow the space in "p 2.txt". The
    // second names a target that does not exist, so n.txt is created from t.txt: T122.
    const TClientRun r = RunFtplib(fx.Port(), "plain",
                                   Login() + "print(f.sendcmd('COMB \"t.txt\" \"p1.txt\" \"p 2.txt\"'))\n"
                                             "print(f.sendcmd('COMB n.txt t.txt'))\n");
    EXPECT_EQ(r.Code, 0) << r.Out.toStdString();
    EXPECT_EQ(ReadAll(fx.Home() + "/n.txt"), "T122");
    // All three parts are gone, t.txt too, as it was the target of the first command but a part of
    // the second.
    EXPECT_FALSE(QFile::exists(fx.Home() + "/p1.txt"));
    EXPECT_FALSE(QFile::exists(fx.Home() + "/p 2.txt"));
    EXPECT_FALSE(QFile::exists(fx.Home() + "/t.txt"));
}

TEST(FtpSrvFiles, AppendWaitsForNoOtherWriter)
{
    TFtpSrvFixture fx;
    const QString file = fx.Temp().Write("home/log.txt", "start.");
    ASSERT_TRUE(fx.Start());
    // A read-only descriptor is enough for an exclusive flock. The lock belongs to this opening of
    // the file, so it holds against the server's own opening even within one process.
    const int fd = ::open(file.toLocal8Bit().constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const TClientRun busy = RunFtplib(fx.Port(), "plain", Login() + "import io; f.storbinary('APPE log.txt', io.BytesIO(b'more'))\n");
    // The server answers 450 at once instead of waiting for the lock.
    EXPECT_TRUE(busy.Out.contains("ERR 450")) << busy.Out.toStdString();
    ::close(fd);
    // Closing has released the lock; the refused upload wrote nothing.
    EXPECT_EQ(ReadAll(file), "start.");
    const TClientRun ok = RunFtplib(fx.Port(), "plain", Login() + "import io; print(f.storbinary('APPE log.txt', io.BytesIO(b'more')))\n");
    EXPECT_TRUE(ok.Out.contains("226")) << ok.Out.toStdString();
    EXPECT_EQ(ReadAll(file), "start.more");
}

TEST(FtpSrvFiles, RestartedDownloadsAndChecksums)
{
    TFtpSrvFixture fx;
    const QByteArray bytes = TestBytes(300000, 7);
    fx.Temp().Write("home/big.bin", bytes);
    ASSERT_TRUE(fx.Start());
    // The restart offset skips the first 100000 of 300000 bytes, so 200000 must arrive. An exit
    // code of 0 also means that XCRC was answered without an error.
    const TClientRun r = RunFtplib(fx.Port(), "plain",
                                   Login() + "import hashlib, zlib\n"
                                             "b = bytearray(); f.retrbinary('RETR big.bin', b.extend, rest=100000)\n"
                                             "print('TAIL', len(b), hashlib.sha256(b).hexdigest())\n"
                                             "print(f.sendcmd('XCRC big.bin'))\n");
    EXPECT_EQ(r.Code, 0) << r.Out.toStdString();
    // The expected hash is computed here from the source bytes, so a wrong start or a damaged byte
    // shows even when the length is right.
    const QByteArray tail = bytes.mid(100000);
    EXPECT_TRUE(r.Out.contains("TAIL 200000 " + QCryptographicHash::hash(tail, QCryptographicHash::Sha256).toHex()))
        << r.Out.toStdString();
}
