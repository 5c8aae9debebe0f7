// The service mounts its network drives at start-up through the configured
// mount command and, at the stop, unmounts what it mounted and nothing else.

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

// Puts each command word in its own list item and leaves the separators and quoting to the list's
// comma text.
QString CommaText(const QStringList& items)
{
    TStringList list;
    for (const QString& item : items) list.Add(item);
    return list.CommaText();
}

}  // namespace

TEST(ServiceDrives, MountsAtStartAndUnmountsOnlyItsOwnAtStop)
{
    if (!QFileInfo(TServiceProcess::Binary()).isExecutable())
        GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    const QString state = MakeStateFolder(t);
    // A mount table of our own, with two mounts of other programs: one of
    // the very folder the service mounts, one of another folder.
    const QString table = t.Write("mounts",
                                  "//srv/docs /mnt/elsewhere cifs rw 0 0\n"
                                  "//srv/other /mnt/foreign cifs rw 0 0\n");
    // Both scripts append to this one file, so its line order is the order of the calls.
    const QString calls = t.File("calls");
    const QString mount = t.Write(
        "mount.sh",
        QStringLiteral(
            "#!/bin/sh\n"
            "f=\"${3#credentials=}\"\n"
            "echo \"mount $1 $2 $3 $(stat -c %a \"$f\") $(tr '\\n' ' ' < \"$f\")PASSWD=$PASSWD\" >> '%1'\n"
            "echo \"$1 $2 cifs rw 0 0\" >> '%2'\n")
            .arg(calls, table)
            .toUtf8());
    // The pattern has a space on both sides of the mount point, so only a whole field matches:
    // /mnt/cx-docs goes, while the same share at /mnt/elsewhere stays. The result passes through a
    // second file because redirecting grep onto its own input would empty it first.
    const QString umount = t.Write("umount.sh", QStringLiteral("#!/bin/sh\necho \"umount $1\" >> '%1'\n"
                                                               "grep -v \" $1 \" '%2' > '%2.new'\n"
                                                               "mv '%2.new' '%2'\n")
                                                    .arg(calls, table)
                                                    .toUtf8());
    for (const QString& script : {mount, umount})
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        // The inner block ends before the service starts, so this handle is out of scope by then.
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        ASSERT_TRUE(
            s.WriteString("Quillorex\\Options\\NetworkMountCommand",
                          CommaText({mount, "%RESOURCE%", "%MOUNTPOINT%", "credentials=%CREDENTIALS%"})));
        ASSERT_TRUE(
            s.WriteString("Quillorex\\Options\\NetworkUnmountCommand", CommaText({umount, "%MOUNTPOINT%"})));
        ASSERT_TRUE(s.WriteString("Quillorex\\Options\\NetworkMountTable", table));
        TDmNetworkDrive drives;
        // The space in the password checks that it arrives unsplit, and the backslashes of the
        // share must reach the command as //srv/docs.
        drives.Drives()->Add(MakeNetworkDriveEntry("\\\\srv\\docs", "bob", "pa ss", "/mnt/cx-docs"));
        drives.SetDisconnnectAtStartup(true);
        ASSERT_TRUE(s.WritePersistent("Quillorex\\DmNetworkDrive", &drives));
    }

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // Share and mount point are matched together, since //srv/docs alone is in the table from the
    // start.
    EXPECT_TRUE(WaitFor([&] { return ReadAll(table).contains("//srv/docs /mnt/cx-docs cifs"); }))
        << srv.Output().toStdString();
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();

    // The password reached the command only in its 0600 file, never in argv or the environment.
    const QString log = QString::fromUtf8(ReadAll(calls));
    const QStringList lines = log.split('\n', Qt::SkipEmptyParts);
    // One mount and one unmount: a call for either foreign entry would add a third line.
    ASSERT_EQ(lines.size(), 2) << log.toStdString();
    EXPECT_TRUE(lines[0].startsWith("mount //srv/docs /mnt/cx-docs credentials=")) << log.toStdString();
    // The space before PASSWD= is the credentials file's last newline, and nothing after it means
    // the variable was empty or unset.
    EXPECT_TRUE(lines[0].endsWith(" 600 username=bob password=pa ss PASSWD=")) << log.toStdString();
    EXPECT_EQ(lines[1], "umount /mnt/cx-docs");
    EXPECT_EQ(ReadAll(table),
              "//srv/docs /mnt/elsewhere cifs rw 0 0\n//srv/other /mnt/foreign cifs rw 0 0\n");
}
