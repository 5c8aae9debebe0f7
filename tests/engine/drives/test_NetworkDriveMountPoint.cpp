// What the network drives' worker does at a mount point that holds something
// else, and how its stop ends a mount command that hangs. Stand-in mount and
// umount scripts over a mount table of the test's own; nothing of the
// machine is mounted.

#include "NetworkDrive.h"
#include "NetworkMount.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class DriveMountPoint : public ::testing::Test {
protected:
    TTempDir Dir;
    QString Table, Calls, Record;
    QMutex LogLock;
    QStringList LogLines;
    TDmNetworkDrive Module;

    // The mount script appends "SOURCE TARGET" to the table; for a resource
    // containing "hang" it first starts a long sleep in the background,
    // notes both process ids and waits for it, then notes that it finished.
    void SetUp() override
    {
        Table = Dir.Write(QStringLiteral("mounts"), QByteArray());
        Calls = Dir.File(QStringLiteral("calls"));
        Record = Dir.File(QStringLiteral("own-mounts"));
        const QString mount = Script(QStringLiteral("mount.sh"),
                                     QStringLiteral("echo \"mount $1 $2\" >> '%1'\n"
                                                    "case \"$1\" in *hang*)\n"
                                                    "  sleep 20 & echo $! > '%2.sleep'; echo $$ > '%2.shell'\n"
                                                    "  wait; echo finished > '%2.finished';;\n"
                                                    "esac\n"
                                                    "echo \"$1 $2 cifs rw 0 0\" >> '%3'\n")
                                         .arg(Calls, Dir.File(QStringLiteral("mount")), Table));
        const QString umount = Script(QStringLiteral("umount.sh"),
                                      QStringLiteral("echo \"umount $1\" >> '%1'\n"
                                                     "grep -v \" $1 \" '%2' > '%2.new'; mv '%2.new' '%2'\n")
                                          .arg(Calls, Table));
        TMountCommands c;
        c.Mount = {mount, QStringLiteral("%RESOURCE%"), QStringLiteral("%MOUNTPOINT%")};
        c.Unmount = {umount, QStringLiteral("%MOUNTPOINT%")};
        c.MountTable = Table;
        SetMountCommands(c);
        Module.SetProgramLog([this](const QString& line) {
            QMutexLocker g(&LogLock);
            LogLines.append(line);
        });
        Module.SetMountRecordFile(Record);
    }
    void TearDown() override
    {
        Module.StopAll();
        SetMountCommands(TMountCommands());
    }
    QString Script(const QString& name, const QString& body)
    {
        const QString path = Dir.Write(name, (QStringLiteral("#!/bin/sh\n") + body).toUtf8());
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return path;
    }
    QStringList Log()
    {
        QMutexLocker g(&LogLock);
        return LogLines;
    }
    QString CallLog() { return QString::fromUtf8(ReadAll(Calls)); }
    void SetTable(const QByteArray& text)
    {
        QFile f(Table);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
};

// A process that is gone (or only waits to be reaped).
bool Gone(const QString& pid)
{
    const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid.trimmed()));
    if (stat.isEmpty()) return true;
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

}  // namespace

// Whatever holds the configured mount point and was not mounted there by
// this host stays mounted, every round: it is reported busy instead.
TEST_F(DriveMountPoint, SomethingElseAtTheMountPointIsReportedBusyAndLeftMounted)
{
    struct TCase {
        const char* Name;
        QByteArray Table;
        QByteArray Record;  // this host's mount record before the start
    };
    const TCase cases[] = {
        {"a local disk", "/dev/sdb1 /mnt/docs ext4 rw 0 0\n", ""},
        {"another program's share", "//srv/other /mnt/docs cifs rw 0 0\n", ""},
        // This host once mounted its folder there; the disk came later.
        {"a local disk over a stale record", "/dev/sdb1 /mnt/docs ext4 rw 0 0\n", "/mnt/docs\t//srv/docs\n"},
        {"a record of the mount point alone", "/dev/sdb1 /mnt/docs ext4 rw 0 0\n", "/mnt/docs\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Module.StopAll();
        QFile::remove(Calls);
        {
            QMutexLocker g(&LogLock);
            LogLines.clear();
        }
        SetTable(c.Table);
        Dir.Write(QStringLiteral("own-mounts"), c.Record);
        Module.Drives()->Clear();
        Module.Drives()->Add(MakeNetworkDriveEntry("//srv/docs", QString(), QString(), "/mnt/docs"));
        Module.SetTimerValue(1);
        Module.SetMinuteLength(std::chrono::milliseconds(20));
        const int before = Module.RunCount();
        Module.StartAll();
        ASSERT_TRUE(WaitFor([&] { return Module.RunCount() >= before + 3; }));
        Module.StopAll();
        EXPECT_EQ(ReadAll(Table), c.Table);
        EXPECT_FALSE(CallLog().contains("umount")) << CallLog().toStdString();
        EXPECT_FALSE(CallLog().contains("mount //srv/docs")) << CallLog().toStdString();
        const QStringList log = Log();
        ASSERT_GE(log.size(), 3);
        for (const QString& line : log) {
            EXPECT_TRUE(line.startsWith(QStringLiteral(
                "Error connecting to network resource: //srv/docs [DriveLetter: /mnt/docs, Error: %1]")
                                            .arg(85)))  // the mount point is in use
                << line.toStdString();
            EXPECT_TRUE(line.contains("busy")) << line.toStdString();
        }
    }
}

// This host's own earlier mount of another folder at the mount point (the
// configuration changed since) is replaced by the configured folder.
TEST_F(DriveMountPoint, OwnEarlierMountOfAnotherFolderIsReplaced)
{
    SetTable("//srv/old /mnt/docs cifs rw 0 0\n");
    Dir.Write(QStringLiteral("own-mounts"), "/mnt/docs\t//srv/old\n");
    Module.Drives()->Add(MakeNetworkDriveEntry("//srv/docs", QString(), QString(), "/mnt/docs"));
    Module.StartAll();
    ASSERT_TRUE(WaitFor([&] { return Module.RunCount() == 1; }));
    EXPECT_EQ(CallLog(), "umount /mnt/docs\nmount //srv/docs /mnt/docs\n");
    EXPECT_EQ(ReadAll(Table), "//srv/docs /mnt/docs cifs rw 0 0\n");
    EXPECT_TRUE(Log().isEmpty()) << Log().join('\n').toStdString();
    EXPECT_EQ(MountedResource("/mnt/docs"), "//srv/docs");
}

// Stopping the drives while a mount command hangs ends the command and every
// process it started at once; the stop does not wait for it.
TEST_F(DriveMountPoint, StopEndsAHangingMountCommandWithItsProcessGroup)
{
    Module.Drives()->Add(MakeNetworkDriveEntry("//srv/hang", QString(), QString(), "/mnt/hang"));
    Module.StartAll();
    const QString sleepPid = Dir.File(QStringLiteral("mount.sleep")), shellPid = Dir.File(QStringLiteral("mount.shell"));
    ASSERT_TRUE(WaitFor([&] { return !ReadAll(shellPid).isEmpty() && !ReadAll(sleepPid).isEmpty(); }));
    Module.StopAll();
    // Not waited for: the command never got to its end.
    EXPECT_FALSE(QFileInfo::exists(Dir.File(QStringLiteral("mount.finished"))));
    EXPECT_TRUE(WaitFor([&] { return Gone(QString::fromUtf8(ReadAll(shellPid))); }));
    EXPECT_TRUE(WaitFor([&] { return Gone(QString::fromUtf8(ReadAll(sleepPid))); }))
        << "the command's own child survived the stop";
    EXPECT_EQ(MountedResource("/mnt/hang"), QString());
}
