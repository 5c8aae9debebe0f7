// Network routines: the ping of this machine, addresses, and mounts through a
// stand-in mount command (it records its arguments and the credentials file
// it was given; its unmount empties the mount table).
#include "GlobalProgram.h"
#include "NetworkMount.h"
#include "ScriptApiNet.h"
#include "support_ScriptApi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

// The empty name and the name with an embedded null character must give False and not end the
// script with an error.
TEST(ScriptApiNet, PingOfThisMachineAndOfNothing)
{
    // psPing only answers True or False, so a system that forbids ICMP would look like a host that
    // does not reply. The direct call gives the status that tells the two apart.
    const TPingResult probe = ScriptPing(QStringLiteral("127.0.0.1"), nullptr);
    if (probe.Status == TPingStatus::NotPermitted) GTEST_SKIP() << "ICMP is not permitted here";
    TApiOutcome o = RunApi(
        "begin Print(B(psPing('127.0.0.1'))); Print(B(psPing('localhost'))); Print(B(psPing('')));"
        "Print(B(psPing('127.0.0.1' + #0))); end.");
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_EQ(o.Out, "T;T;F;F;");
}

// The list call must append: "mine" is put in beforehand and has to stay at index 0, with the
// addresses after it. The call with nil must neither fail nor change the list.
TEST(ScriptApiNet, AddressesOfThisMachine)
{
    // The bar is added to the third result so that an empty address shows as "|" and is not
    // mistaken for a missing Print. Six Print calls, each ending in ";", split into seven parts,
    // the last one empty.
    TApiOutcome o = RunApi(
        "var l: TStringList; begin Print(psGetIPAddress('localhost')); Print(psGetIPAddress(''));"
        "Print(psGetIPAddress('x' + #0) + '|');"
        "l := TStringList.Create; l.Add('mine'); psGetIpAddresses(l); psGetIpAddresses(nil);"
        "Print(l[0]); Print(IntToStr(l.Count)); Print(B(l.IndexOf('127.0.0.1') > 0)); l.Free; end.");
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    const QStringList parts = o.Out.split(';');
    ASSERT_GE(parts.size(), 7);
    EXPECT_EQ(parts[0], "127.0.0.1");
    // The machine's own address from its interfaces, not the host name's
    // loopback alias.
    EXPECT_NE(parts[1], "127.0.1.1");
    EXPECT_TRUE(LocalIPv4Addresses().contains(parts[1])) << parts[1].toStdString();
    EXPECT_EQ(parts[2], "|");
    EXPECT_EQ(parts[3], "mine");
    // One for "mine" plus the machine's addresses. With two addresses the count is 3, and a
    // second, unwanted fill by the nil call would make it 5.
    EXPECT_EQ(parts[4].toInt(), 1 + LocalIPv4Addresses().size());
    EXPECT_EQ(parts[5], "T");
}

namespace {

// Replaces the process-wide mount commands with a script in the temporary folder for the length of
// one test, so nothing is really mounted. Tests judge the result by the lines in calls.log, one
// for each command run.
class ScriptApiMount : public ::testing::Test {
protected:
    void SetUp() override
    {
        FOld = MountCommands();
        // Writes each argument followed by "|". For a mount it adds the content of the fourth
        // argument, the credentials file, with line ends turned into commas so that one call stays
        // on one line. The content has to be read now, while the command runs, as the test only
        // looks at the log afterwards.
        FScript = Dir.Write("fake-mount",
                            "#!/bin/sh\n"
                            "for a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$LOGFILE\"\n"
                            "case \"$1\" in\n"
                            "  mount) cat \"$4\" | tr '\\n' ',' >> \"$LOGFILE\" ;;\n"
                            "  umount) : > \"$MOUNTTABLE\" ;;\n"
                            "esac\n"
                            "echo >> \"$LOGFILE\"\n");
        QFile::setPermissions(FScript, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script takes both paths from its environment, which it inherits from this process.
        qputenv("LOGFILE", QFile::encodeName(Dir.File("calls.log")));
        qputenv("MOUNTTABLE", QFile::encodeName(Dir.File("mountinfo")));
        TMountCommands c;
        // The order fixes the script's positions: $1 is "mount", $2 the share, $3 the mount point
        // and $4 the credentials file.
        c.Mount = QStringList{FScript, "mount", "%RESOURCE%", "%MOUNTPOINT%", "%CREDENTIALS%"};
        c.Unmount = QStringList{FScript, "umount", "%MOUNTPOINT%"};
        // Laid out like Linux's mountinfo, with the mount point in the fifth field and type and
        // source after the dash. The lines give three starting points: a share that is already
        // there, a mount point taken by another share, and one taken by a local disk.
        c.MountTable = Dir.Write("mountinfo",
                                 "36 35 98:0 / /mnt/share rw - cifs //Server/Share rw\n"
                                 "37 35 98:0 / /mnt/other rw - cifs //old/one rw\n"
                                 "38 35 8:1 / /mnt/disk rw - ext4 /dev/sda1 rw\n");
        c.CredentialsFolder = Dir.File("cred");
        QDir().mkpath(c.CredentialsFolder);
        SetMountCommands(c);
    }
    void TearDown() override { SetMountCommands(FOld); }
    QString Calls() { return QString::fromUtf8(ReadAll(Dir.File("calls.log"))); }

    TTempDir Dir;
    QString FScript;
    TMountCommands FOld;
};

}  // namespace

TEST_F(ScriptApiMount, ConnectMountsAndKeepsThePasswordOffTheCommandLine)
{
    TTestApiEnv env;
    // The backslash form reaches the command as //host/data. //SERVER/share counts as the
    // //Server/Share in the table, since case is ignored, and succeeds without mounting. The ext4
    // disk on /mnt/disk is not replaced, so the third call gives False.
    TApiOutcome o = RunApi(
        "begin Print(B(psConnectToNetworkResource('\\\\host\\data', '/mnt/x', 'bob', 's3cret')));"
        "Print(B(psConnectToNetworkResource('//SERVER/share', '/mnt/share', 'bob', 'p')));"
        "Print(B(psConnectToNetworkResource('//host/data', '/mnt/disk', 'bob', 'p'))); end.",
        &env);
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_EQ(o.Out, "T;T;F;");
    const QStringList calls = Calls().split('\n', Qt::SkipEmptyParts);
    // The share already there and the local disk on /mnt/disk run no command.
    ASSERT_EQ(calls.size(), 1) << Calls().toStdString();
    EXPECT_TRUE(calls[0].startsWith("mount|//host/data|/mnt/x|")) << calls[0].toStdString();
    EXPECT_FALSE(calls[0].section('|', 0, 3).contains("s3cret"));
    EXPECT_TRUE(calls[0].contains("password=s3cret")) << calls[0].toStdString();
}

// A drive letter, or no mount point, stands for a folder below the data
// folder: the share is mounted there, and the letter disconnects it again.
TEST_F(ScriptApiMount, DriveLettersNameFoldersOfTheDataFolder)
{
    const QString data = Dir.File("data");
    QDir().mkpath(data);
    // This setting is shared by the whole process, so the test clears it again at its end.
    SetDataFolder(data);
    TApiOutcome o = RunApi(
        "begin Print(B(psConnectToNetworkResource('//host/data', 'z:', 'bob', 'p')));"
        "Print(B(psConnectToNetworkResource('\\\\files\\pub', '', '', '')));"
        "Print(B(psDisconnectFromNetworkResource('Y', False))); end.");
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_EQ(o.Out, "T;T;F;");  // nothing is mounted for Y
    QStringList calls = Calls().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(calls.size(), 2) << Calls().toStdString();
    // The letter is turned into upper case and loses its colon, so "z:" gives Drives/Z. Without a
    // mount point the folder comes from the share itself: \\files\pub gives Drives/files/pub.
    EXPECT_TRUE(calls[0].startsWith("mount|//host/data|" + data + "/Drives/Z|")) << calls[0].toStdString();
    EXPECT_TRUE(calls[1].startsWith("mount|//files/pub|" + data + "/Drives/files/pub|")) << calls[1].toStdString();
    EXPECT_TRUE(QFileInfo(data + "/Drives/Z").isDir());
    EXPECT_TRUE(QFileInfo(data + "/Drives/files/pub").isDir());

    // Mounted now: the letter unmounts its folder.
    QFile table(Dir.File("mountinfo"));
    ASSERT_TRUE(table.open(QIODevice::Append));
    table.write(("39 35 98:0 / " + data + "/Drives/Z rw - cifs //host/data rw\n").toUtf8());
    table.close();
    o = RunApi("begin Print(B(psDisconnectFromNetworkResource('z', True))); end.");
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_EQ(o.Out, "T;");
    calls = Calls().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(calls.size(), 3) << Calls().toStdString();
    EXPECT_EQ(calls[2], "umount|" + data + "/Drives/Z|");
    SetDataFolder(QString());
}

// The table has //old/one on /mnt/other. Order matters in the log: the unmount comes first, and as
// it empties the table, the mount point reads as free afterwards.
TEST_F(ScriptApiMount, AnotherShareOnTheMountPointIsUnmountedFirst)
{
    TApiOutcome o = RunApi("begin Print(B(psConnectToNetworkResource('//new/share', '/mnt/other', '', ''))); end.");
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_EQ(o.Out, "T;");
    const QStringList calls = Calls().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(calls.size(), 2) << Calls().toStdString();
    EXPECT_EQ(calls[0], "umount|/mnt/other|");
    EXPECT_TRUE(calls[1].startsWith("mount|//new/share|/mnt/other|"));
}
