/*
 * Checks the network drive worker from the configured entry to the mount table, and the setup
 * model that edits such entries. A worker test adds entries, calls StartAll and waits on RunCount
 * before it reads the table, the recorded arguments or the log, because the mounting goes on in
 * the background. The mount commands are set through a free function, outside the module, so the
 * fixture installs its scripts before each test and puts the defaults back afterwards. The setup
 * model's test needs none of this and calls the model directly.
 */
#include "Cipher.h"
#include "GlobalProgram.h"
#include "NetworkDrive.h"
#include "NetworkDriveSetup.h"
#include "NetworkMount.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <gtest/gtest.h>

namespace {

// A stand-in for mount/umount over a mount table of our own: the mount script
// appends "SOURCE TARGET", records its argv and the password it got from the
// environment, and fails for any resource containing "fail".
class NetworkDrive : public ::testing::Test {
protected:
    TTempDir Dir;
    QString Table, Args, Secret;
    QMutex LogLock;
    QStringList LogLines;
    // Declared last and so destroyed first: its log callback uses LogLock and LogLines, and its
    // scripts lie in Dir.
    TDmNetworkDrive Module;

    void SetUp() override
    {
        Table = Dir.Write(QStringLiteral("mounts"), QByteArray());
        Args = Dir.File(QStringLiteral("args"));
        Secret = Dir.File(QStringLiteral("secret"));
        // Arguments and password are written before the two case lines, so a failed call leaves
        // its trace too. A resource with "vanish" in it exits with 0 but adds no table line; that
        // is a mount command claiming a success it did not have.
        const QString mount =
            Dir.Write(QStringLiteral("mount.sh"),
                      QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\nprintf '%s\\n' \"$PASSWD\" >> '%2'\n"
                                     "case \"$1\" in *fail*) exit 32;; esac\n"
                                     "case \"$1\" in *vanish*) exit 0;; esac\n"
                                     "echo \"$1 $2 cifs rw 0 0\" >> '%3'\n")
                          .arg(Args, Secret, Table)
                          .toUtf8());
        // The spaces around $1 make grep match a whole field, so /mnt/d does not remove /mnt/docs.
        // The result goes through a second file because redirecting grep into the table it reads
        // would empty it first. The semicolon lets mv run even when grep keeps no line and returns
        // 1.
        const QString umount =
            Dir.Write(QStringLiteral("umount.sh"),
                      QStringLiteral("#!/bin/sh\necho \"umount $1\" >> '%1'\n"
                                     "grep -v \" $1 \" '%2' > '%2.new'; mv '%2.new' '%2'\n")
                          .arg(Args, Table)
                          .toUtf8());
        QFile::setPermissions(mount, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(umount, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        TMountCommands c;
        // The order matters: the script takes $1 as the resource and $2 as the mount point.
        c.Mount = {mount, QStringLiteral("%RESOURCE%"), QStringLiteral("%MOUNTPOINT%"), QStringLiteral("-o"),
                   QStringLiteral("%OPTIONS%")};
        c.Unmount = {umount, QStringLiteral("%MOUNTPOINT%")};
        c.MountTable = Table;
        c.TimeoutMs = 60000;
        SetMountCommands(c);
        Module.SetProgramLog([this](const QString& line) {
            // Lines can arrive from the worker while a test reads them through Log(), so both
            // sides take the lock.
            QMutexLocker g(&LogLock);
            LogLines.append(line);
        });
        Module.SetMountRecordFile(Dir.File(QStringLiteral("own-mounts")));
    }
    void TearDown() override
    {
        // The worker has to stop first, or a round still running could pick up the default
        // commands instead of the scripts.
        Module.StopAll();
        SetMountCommands(TMountCommands());
    }
    QStringList Log()
    {
        QMutexLocker g(&LogLock);
        return LogLines;
    }
    QString Mounts() { return QString::fromUtf8(ReadAll(Table)); }
    QString Argv() { return QString::fromUtf8(ReadAll(Args)); }
    void AddDrive(const QString& folder, const QString& user, const QString& password, const QString& mp)
    {
        Module.Drives()->Add(MakeNetworkDriveEntry(folder, user, password, mp));
    }
};

TEST_F(NetworkDrive, MountsEachDriveWithThePasswordOutOfTheCommandLine)
{
    // A comma separates mount options, so this password would be cut in two inside the -o
    // argument. The backslash spelling has to reach the script as //srv/docs.
    AddDrive(QStringLiteral("\\\\srv\\docs"), QStringLiteral("bob"), QStringLiteral("s3cr,et"),
             QStringLiteral("/mnt/docs"));
    AddDrive(QStringLiteral("//srv/fail"), QString(), QString(), QStringLiteral("/mnt/f"));
    AddDrive(QString(), QStringLiteral("nobody"), QString(), QStringLiteral("/mnt/none"));
    Module.StartAll();
    ASSERT_TRUE(WaitFor([&] { return Module.RunCount() == 1; }));
    EXPECT_TRUE(Mounts().contains(QStringLiteral("//srv/docs /mnt/docs")));
    EXPECT_EQ(MountedResource(QStringLiteral("/mnt/docs")), QStringLiteral("//srv/docs"));
    EXPECT_FALSE(Argv().contains(QStringLiteral("s3cr")));
    EXPECT_TRUE(Argv().contains(QStringLiteral("username=bob")));
    // The failing second drive appends its own line to this file, so only the beginning is
    // compared.
    EXPECT_TRUE(QString::fromUtf8(ReadAll(Secret)).startsWith(QStringLiteral("s3cr,et\n")));
    EXPECT_FALSE(Argv().contains(QStringLiteral("/mnt/none")));
    // The 32 is the script's exit code. The entry without a folder is passed over without a log
    // line.
    EXPECT_EQ(Log(),
              QStringList{QStringLiteral(
                  "Error connecting to network resource: //srv/fail [DriveLetter: /mnt/f, Error: 32]")});
}

// The mount point is optional: without one the share gets its own folder
// below the data folder, and a drive letter stands for one there too.
TEST_F(NetworkDrive, ADriveWithoutMountPointGetsAFolderOfItsOwn)
{
    const QString data = Dir.File(QStringLiteral("data"));
    QDir().mkpath(data);
    SetDataFolder(data);
    AddDrive(QStringLiteral("\\\\srv\\docs"), QString(), QString(), QString());
    AddDrive(QStringLiteral("//srv/../etc"), QString(), QString(), QString());
    // A drive letter is turned into upper case for its folder: "q" ends up as Drives/Q.
    AddDrive(QStringLiteral("//srv/pub"), QString(), QString(), QStringLiteral("q"));
    Module.StartAll();
    ASSERT_TRUE(WaitFor([&] { return Module.RunCount() == 1; }));
    EXPECT_TRUE(Log().isEmpty()) << Log().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(MountedResource(data + QStringLiteral("/Drives/srv/docs")), QStringLiteral("//srv/docs"));
    EXPECT_EQ(MountedResource(data + QStringLiteral("/Drives/Q")), QStringLiteral("//srv/pub"));
    // No name climbs out of the drives folder.
    EXPECT_TRUE(Mounts().contains(data + QStringLiteral("/Drives/srv/__"))) << Mounts().toStdString();
    EXPECT_TRUE(QFileInfo(data + QStringLiteral("/Drives/srv/docs")).isDir());
    // The data folder is not part of the fixture's clean-up, so it is reset here, after the worker
    // that uses it has stopped.
    Module.StopAll();
    SetDataFolder(QString());
}

// The exit code alone does not count as success: the script returns 0, but the mount table has no
// line for /mnt/v.
TEST_F(NetworkDrive, ASuccessThatMountsNothingIsAnError)
{
    AddDrive(QStringLiteral("//srv/vanish"), QString(), QString(), QStringLiteral("/mnt/v"));
    Module.StartAll();
    ASSERT_TRUE(WaitFor([&] { return Module.RunCount() == 1; }));
    ASSERT_EQ(Log().size(), 1);
    EXPECT_TRUE(Log()[0].endsWith(QStringLiteral("Error: %1]").arg(kMountErrNotConnected)));
}

TEST_F(NetworkDrive, AVanishedMountComesBackOnTheNextRun)
{
    AddDrive(QStringLiteral("//srv/docs"), QString(), QString(), QStringLiteral("/mnt/docs"));
    // One timer unit of 20 ms lets several rounds pass within the test.
    Module.SetTimerValue(1);
    Module.SetMinuteLength(std::chrono::milliseconds(20));
    Module.StartAll();
    ASSERT_TRUE(WaitFor([&] { return Module.RunCount() >= 1; }));
    // The script records its arguments once per call, so counting the share's name counts the
    // mount calls.
    EXPECT_EQ(Argv().count(QStringLiteral("//srv/docs")), 1);  // mounted, not mounted again
    ASSERT_TRUE(WaitFor([&] { return Module.RunCount() >= 3; }));
    EXPECT_EQ(Argv().count(QStringLiteral("//srv/docs")), 1);
    // The next round finds no line for the share and mounts it again, which takes the count from 1
    // to 2.
    QFile(Table).resize(0);  // the mount is gone
    ASSERT_TRUE(WaitFor([&] { return !MountedResource(QStringLiteral("/mnt/docs")).isEmpty(); }));
    EXPECT_EQ(Argv().count(QStringLiteral("//srv/docs")), 2);
    EXPECT_TRUE(Log().isEmpty());
}

TEST_F(NetworkDrive, StartupDisconnectOnlyUnmountsOwnMounts)
{
    // Another program mounted the folder on /mnt/other; this host on /mnt/docs in an earlier run.
    QFile f(Table);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("//srv/docs /mnt/other cifs rw 0 0\n//srv/docs /mnt/docs cifs rw 0 0\n");
    f.close();
    // Both table lines name the same share, so this record is what tells the host's own mount from
    // the other one.
    Dir.Write(QStringLiteral("own-mounts"), "/mnt/docs\n");
    AddDrive(QStringLiteral("//srv/docs"), QString(), QString(), QStringLiteral("/mnt/docs"));
    Module.SetDisconnnectAtStartup(true);
    Module.StartAll();
    ASSERT_TRUE(WaitFor([&] { return Module.RunCount() == 1; }));
    EXPECT_TRUE(Argv().contains(QStringLiteral("umount /mnt/docs")));
    EXPECT_FALSE(Argv().contains(QStringLiteral("umount /mnt/other")));
    EXPECT_TRUE(Mounts().contains(QStringLiteral("//srv/docs /mnt/other")));
    EXPECT_TRUE(Mounts().contains(QStringLiteral("//srv/docs /mnt/docs")));  // mounted again

    // A later start is no start-up run: no disconnect.
    Module.StartAll();
    ASSERT_TRUE(WaitFor([&] { return Module.RunCount() == 2; }));
    EXPECT_EQ(Argv().count(QStringLiteral("umount")), 1);
    EXPECT_TRUE(Log().isEmpty());
}

TEST_F(NetworkDrive, AnEmptyListStartsNoWorker)
{
    // No wait is needed: with no entries, Running is already false when StartAll returns.
    Module.StartAll();
    EXPECT_FALSE(Module.Running());
    EXPECT_EQ(Module.RunCount(), 0);
}

// The model's public fields act as the input form: Add reads them, Select fills them from an entry
// and Delete empties the password again.
TEST(NetworkDriveSetup, ListShowsNoPasswordAndEditsKeepRules)
{
    TNetworkDriveSetupModel m;
    m.NetworkFolder = QStringLiteral(" //srv/b ");
    m.Username = QStringLiteral("bob");
    m.Password = QStringLiteral("pa, \"ss");
    m.MountPoint = QStringLiteral("/mnt/x");
    ASSERT_TRUE(m.Add());
    EXPECT_EQ(m.DisplayItems(), QStringList{QStringLiteral("//srv/b  [User: bob, Mount point: /mnt/x]")});
    EXPECT_FALSE(m.Entries()[0].contains(QStringLiteral("pa,")));

    m.NetworkFolder = QStringLiteral("//srv/a");
    EXPECT_FALSE(m.Add());  // /mnt/x is taken
    // The refused Add left NetworkFolder at //srv/a, so changing the mount point is enough for the
    // second try.
    m.MountPoint = QStringLiteral("relative/path");
    ASSERT_TRUE(m.Add());  // not a mount point: none
    m.MountPoint.clear();
    m.NetworkFolder = QStringLiteral("//srv/c");
    ASSERT_TRUE(m.Add());  // an empty mount point never conflicts
    m.NetworkFolder.clear();
    EXPECT_FALSE(m.Add());
    ASSERT_EQ(m.Entries().Count(), 3);
    EXPECT_TRUE(m.DisplayItems()[0].startsWith(QStringLiteral("//srv/a")));  // sorted

    // Sorting puts a, b and c in order, so index 1 is //srv/b although it was added first.
    m.Select(1);
    EXPECT_EQ(m.NetworkFolder, QStringLiteral("//srv/b"));
    EXPECT_EQ(m.Password, QStringLiteral("pa, \"ss"));  // survives the comma text
    ASSERT_TRUE(m.Delete());
    EXPECT_TRUE(m.Password.isEmpty());
    EXPECT_EQ(m.Entries().Count(), 2);

    EXPECT_EQ(TNetworkDriveSetupModel::NormalizeMountPoint(QStringLiteral(" /mnt//y/ ")),
              QStringLiteral("/mnt/y"));
    // The root folder is not accepted as a mount point and comes back as none.
    EXPECT_EQ(TNetworkDriveSetupModel::NormalizeMountPoint(QStringLiteral("/")), QString());
}

}  // namespace
