/*
 * Runs the network mount functions against small shell scripts in place of the real commands, and
 * against a written mount table, so nothing is mounted. The fixture swaps in its own process-wide
 * TMountCommands and restores the old ones afterwards. A call fills the placeholders and starts
 * the script, which appends its arguments and PASSWD to a log; tests compare the return value and
 * that log. An empty log therefore proves that a call was refused before any command started.
 */
#include "NetworkMount.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {
// A stand-in for mount/umount: records its arguments and PASSWD, exits with $RC.
class MountFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        FOld = MountCommands();
        // Each argument is followed by a bar, so the log shows where one ends even when it holds
        // blanks. The log is appended to, which lets a test see several calls in order.
        FScript = Dir.Write("fake-mount",
                            "#!/bin/sh\n"
                            "for a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$LOGFILE\"\n"
                            "printf 'PASSWD=%s\\n' \"$PASSWD\" >> \"$LOGFILE\"\n"
                            "exit ${RC:-0}\n");
        QFile::setPermissions(FScript, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("LOGFILE", QFile::encodeName(Dir.File("calls.log")));
        // Without RC the script exits with 0; a value left in the environment would make the
        // mounts fail.
        qunsetenv("RC");
        TMountCommands c;
        c.Mount = QStringList{FScript, "mount", "%RESOURCE%", "%MOUNTPOINT%", "-o", "%OPTIONS%"};
        c.Unmount = QStringList{FScript, "umount", "%MOUNTPOINT%"};
        // The table has the layout of /proc/self/mountinfo, where a blank in a path is written as
        // the octal escape \040. The second entry checks that it is decoded.
        c.MountTable = Dir.Write("mountinfo",
                                 "36 35 98:0 / /mnt/share rw,noatime master:1 - cifs //Server/Share rw\n"
                                 "37 35 98:0 / /mnt/with\\040blank rw - cifs //srv/b rw\n");
        SetMountCommands(c);
    }
    void TearDown() override
    {
        SetMountCommands(FOld);
        qunsetenv("RC");
    }
    QByteArray Calls() { return ReadAll(Dir.File("calls.log")); }

    TTempDir Dir;
    QString FScript;
    TMountCommands FOld;
};
}  // namespace

TEST_F(MountFixture, PasswordTravelsInTheEnvironmentOnly)
{
    // Backslashes in the resource become slashes. The password shows up only after PASSWD=, since
    // arguments can be read by other users in the process list.
    EXPECT_EQ(MountNetworkResource("\\\\host\\data", "/mnt/x", "bob", "s3cr et"), 0);
    EXPECT_EQ(Calls(), "mount|//host/data|/mnt/x|-o|username=bob|PASSWD=s3cr et\n");
}

TEST_F(MountFixture, FieldsThatWouldAddOptionsAreRefused)
{
    // A comma separates mount options, so this user name would add uid=0 as an option of its own.
    EXPECT_EQ(MountNetworkResource("//h/s", "/mnt/x", "bob,uid=0", "p"), kMountErrInvalidParameter);
    EXPECT_EQ(MountNetworkResource("//h/s", "", "bob", "p"), kMountErrBadDevice);
    // A resource with a leading dash would be read by the command as an option.
    EXPECT_EQ(MountNetworkResource("-oremount", "/mnt/x", "", ""), kMountErrInvalidParameter);
    EXPECT_TRUE(Calls().isEmpty());
}

TEST_F(MountFixture, ExitCodeAndMissingCommandAreReported)
{
    // The command's own exit code is handed back unchanged, while a program that cannot be found
    // gets a separate error code.
    qputenv("RC", "32");
    EXPECT_EQ(MountNetworkResource("//h/s", "/mnt/x", "", ""), 32);
    TMountCommands c = MountCommands();
    c.Mount[0] = Dir.File("no-such-program");
    SetMountCommands(c);
    EXPECT_EQ(MountNetworkResource("//h/s", "/mnt/x", "", ""), kMountErrFileNotFound);
}

TEST_F(MountFixture, MountTableAnswersWhatIsMountedWhere)
{
    // The trailing slash is ignored when looking up a mount point, and the answer keeps the
    // spelling of the table.
    EXPECT_EQ(MountedResource("/mnt/share/"), "//Server/Share");
    EXPECT_EQ(MountedResource("/mnt/with blank"), "//srv/b");
    EXPECT_EQ(MountedResource("/mnt/none"), "");
    // Resources match regardless of case and slash direction: \\server\share finds //Server/Share.
    EXPECT_EQ(MountPointsOf("\\\\server\\share"), QStringList{"/mnt/share"});
}

TEST_F(MountFixture, UnmountByMountPointOrResource)
{
    EXPECT_EQ(UnmountNetworkResource("/mnt/elsewhere"), kMountErrNotConnected);
    // The resource is first turned into its mount point through the table, so both calls log the
    // same argument. The second succeeds as well because the table is a fixed file that the script
    // leaves alone.
    EXPECT_EQ(UnmountNetworkResource("//SERVER/share"), 0);
    EXPECT_EQ(UnmountNetworkResource("/mnt/share"), 0);
    EXPECT_EQ(Calls(), "umount|/mnt/share|PASSWD=\numount|/mnt/share|PASSWD=\n");
}

// The mount command gets a credentials file: only its owner can read it, it
// sits in a folder only its owner can enter, and it is gone once the command
// has ended.
TEST_F(MountFixture, CredentialsFileCarriesThePasswordWhileTheCommandRuns)
{
    EXPECT_TRUE(TMountCommands().Mount.contains("credentials=%CREDENTIALS%"));
    // This script picks the file name out of its credentials= argument, then logs the modes of the
    // file and its folder and the file's content. It must do so while running, as the file is gone
    // afterwards; the path is kept in a separate file for the checks below.
    const QString script =
        Dir.Write("cred-mount",
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do case \"$a\" in credentials=*) f=\"${a#credentials=}\";; "
                  "esac; done\n"
                  "for a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$LOGFILE\"\n"
                  "printf '\\nPASSWD=%s\\n' \"$PASSWD\" >> \"$LOGFILE\"\n"
                  "stat -c '%a' \"$f\" \"$(dirname \"$f\")\" >> \"$LOGFILE\"\n"
                  "cat \"$f\" >> \"$LOGFILE\"\n"
                  "echo \"$f\" > \"$LOGFILE.path\"\n"
                  "exit ${RC:-0}\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A PASSWD already in our environment must not reach the command: the log below expects it
    // empty when a credentials file is used.
    qputenv("PASSWD", "inherited");
    // Both a successful and a failing command must leave no credentials behind.
    for (const char* rc : {"0", "32"}) {
        SCOPED_TRACE(rc);
        // The script appends, so the first round's lines would spoil the second comparison.
        QFile::remove(Dir.File("calls.log"));
        qputenv("RC", rc);
        TMountCommands c = MountCommands();
        c.Mount = QStringList{script, "%RESOURCE%", "%MOUNTPOINT%", "-o", "credentials=%CREDENTIALS%"};
        c.CredentialsFolder = Dir.Path();
        SetMountCommands(c);
        EXPECT_EQ(MountNetworkResource("//h/s", "/mnt/x", "bob", "s3cr et"), QByteArray(rc).toInt());
        const QString file = QString::fromUtf8(ReadAll(Dir.File("calls.log.path"))).trimmed();
        ASSERT_TRUE(file.startsWith(Dir.Path() + "/cx-mount-")) << file.toStdString();
        EXPECT_EQ(Calls(), "//h/s|/mnt/x|-o|credentials=" + file.toUtf8() +
                               "|\nPASSWD=\n600\n700\nusername=bob\npassword=s3cr et\n");
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(file).path()));
    }
    qunsetenv("PASSWD");
}

TEST_F(MountFixture, LineBreaksThatWouldAddCredentialFieldsAreRefused)
{
    TMountCommands c = MountCommands();
    c.Mount = QStringList{FScript, "%RESOURCE%", "%MOUNTPOINT%", "credentials=%CREDENTIALS%"};
    c.CredentialsFolder = Dir.Path();
    SetMountCommands(c);
    // The file holds one field per line, so a line break in the password would add a domain field.
    EXPECT_EQ(MountNetworkResource("//h/s", "/mnt/x", "bob", "pw\ndomain=evil"), kMountErrInvalidParameter);
    EXPECT_EQ(MountNetworkResource("//h/s", "/mnt/x", "bob\rx", "pw"), kMountErrInvalidParameter);
    EXPECT_TRUE(Calls().isEmpty());
    // If the credentials file cannot be created the mount fails without starting the command.
    c.CredentialsFolder = Dir.File("no-such-folder");
    SetMountCommands(c);
    EXPECT_EQ(MountNetworkResource("//h/s", "/mnt/x", "bob", "pw"), kMountErrAccessDenied);
    EXPECT_TRUE(Calls().isEmpty());
}
