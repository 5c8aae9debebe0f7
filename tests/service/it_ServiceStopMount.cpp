// The stop of the real service while a mount or unmount command hangs: the
// stop cancels the command with every process it started instead of
// waiting for it, and a second stop request cuts a hanging unmount short.
// Stand-in mount scripts over a mount table of the test's own.

#include "AppStorage.h"
#include "Config.h"
#include "NetworkDrive.h"
#include "StringList.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace {

QString CommaText(const QStringList& items)
{
    TStringList list;
    for (const QString& item : items) list.Add(item);
    return list.CommaText();
}

bool Gone(const QString& pid)
{
    if (pid.trimmed().isEmpty()) return false;
    const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid.trimmed()));
    if (stat.isEmpty()) return true;
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

// A script that, when its first argument contains "hang", starts a long
// sleep, notes its process id in NAME.sleep and waits for it (then notes
// NAME.finished); otherwise it runs body.
QString HangingScript(const TTempDir& t, const QString& name, const QString& body)
{
    const QString marker = t.File(name);
    const QString path = t.Write(name + ".sh", QStringLiteral("#!/bin/sh\n"
                                                              "case \"$1\" in *hang*)\n"
                                                              "  sleep 120 & echo $! > '%1.sleep'\n"
                                                              "  wait; echo finished > '%1.finished'; exit 0;;\n"
                                                              "esac\n"
                                                              "%2")
                                                   .arg(marker, body)
                                                   .toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void StoreDrive(const QString& state, const QString& mount, const QString& umount, const QString& table,
                const QString& folder, const QString& mountPoint)
{
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    TJvCustomAppStorage& s = config->AppDBStore();
    ASSERT_TRUE(s.WriteString("Quillorex\\Options\\NetworkMountCommand",
                              CommaText({mount, "%RESOURCE%", "%MOUNTPOINT%"})));
    ASSERT_TRUE(s.WriteString("Quillorex\\Options\\NetworkUnmountCommand", CommaText({umount, "%MOUNTPOINT%"})));
    ASSERT_TRUE(s.WriteString("Quillorex\\Options\\NetworkMountTable", table));
    TDmNetworkDrive drives;
    drives.Drives()->Add(MakeNetworkDriveEntry(folder, QString(), QString(), mountPoint));
    ASSERT_TRUE(s.WritePersistent("Quillorex\\DmNetworkDrive", &drives));
}

}  // namespace

// The start-up's mount command hangs; one SIGTERM stops the service without
// waiting for it, and no process of the command is left behind.
TEST(ServiceStopMount, StopCancelsAHangingMountCommand)
{
    if (!ServiceBuilt()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    const QString state = MakeStateFolder(t);
    const QString table = t.Write("mounts", QByteArray());
    const QString mount = HangingScript(t, "mount", QString());
    const QString umount = HangingScript(t, "umount", QString());
    StoreDrive(state, mount, umount, table, "//srv/hang", "/mnt/cx-hang");

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const QString sleepPid = t.File("mount.sleep");
    ASSERT_TRUE(WaitFor([&] { return !ReadAll(sleepPid).trimmed().isEmpty(); })) << srv.Output().toStdString();
    srv.Signal(SIGTERM);
    // The command would hang for two minutes; its own time-out is one.
    ASSERT_TRUE(srv.WaitForExit(std::chrono::seconds(30))) << srv.Output().toStdString();
    EXPECT_FALSE(srv.CrashedOrSignalled());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
    EXPECT_TRUE(WaitFor([&] { return Gone(QString::fromUtf8(ReadAll(sleepPid))); }))
        << "a process of the mount command outlived the service";
    EXPECT_FALSE(QFileInfo::exists(t.File("mount.finished")));
}

// The mount worked; at the stop its unmount hangs. A second SIGTERM cancels
// it: the service ends at once, the share stays mounted (and recorded as
// this host's own, for the next stop).
TEST(ServiceStopMount, SecondStopRequestCutsAHangingUnmountShort)
{
    if (!ServiceBuilt()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    const QString state = MakeStateFolder(t);
    const QString table = t.Write("mounts", QByteArray());
    const QString mount =
        HangingScript(t, "mount", QStringLiteral("echo \"$1 $2 cifs rw 0 0\" >> '%1'\n").arg(table));
    // The unmount hangs for the mount point of the share.
    const QString umount = HangingScript(t, "umount", QString());
    StoreDrive(state, mount, umount, table, "//srv/docs", "/mnt/cx-hang-docs");

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // Mounted and recorded as this host's own (the command has ended, not merely written its line).
    ASSERT_TRUE(WaitFor([&] {
        return ReadAll(table).contains("//srv/docs /mnt/cx-hang-docs") &&
               ReadAll(state + "/CorventaXSrv.mounts").contains("/mnt/cx-hang-docs");
    })) << srv.Output().toStdString();
    srv.Signal(SIGTERM);
    const QString sleepPid = t.File("umount.sleep");
    ASSERT_TRUE(WaitFor([&] { return !ReadAll(sleepPid).trimmed().isEmpty(); })) << srv.Output().toStdString();
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit(std::chrono::seconds(30))) << srv.Output().toStdString();
    EXPECT_FALSE(srv.CrashedOrSignalled());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
    EXPECT_TRUE(WaitFor([&] { return Gone(QString::fromUtf8(ReadAll(sleepPid))); }))
        << "a process of the unmount command outlived the service";
    EXPECT_FALSE(QFileInfo::exists(t.File("umount.finished")));
    EXPECT_TRUE(ReadAll(table).contains("//srv/docs /mnt/cx-hang-docs"));
    EXPECT_TRUE(ReadAll(state + "/CorventaXSrv.mounts").contains("/mnt/cx-hang-docs"));
}
