/*
 * Checks four thin layers over the system: disk space, the system log, the trash and autostart
 * entries. Each test works in its own temporary folder and looks at the real effect, such as a
 * received datagram or a written file, besides the returned value. The log test redirects the
 * process-wide socket path and the trash test XDG_DATA_HOME; both put the old value back at the
 * end.
 */
#include "Autostart.h"
#include "DiskSpace.h"
#include "EventLog.h"
#include "TestSupport.h"
#include "Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

TEST(DiskSpace, ReportsTheVolumeOrFails)
{
    TTempDir dir;
    qint64 avail = -1;
    qint64 total = -1;
    ASSERT_TRUE(QueryDiskSpace(dir.Path(), avail, total));
    EXPECT_GT(total, 0);
    EXPECT_GE(avail, 0);
    EXPECT_LE(avail, total);
    // A path that does not exist fails; the volume of its nearest existing parent is not reported
    // instead.
    EXPECT_FALSE(QueryDiskSpace(dir.File("missing/deeper"), avail, total));
    EXPECT_FALSE(QueryDiskSpace("", avail, total));
}

TEST(EventLog, LineReachesTheSocketAndFailureIsReported)
{
    TTempDir dir;
    const QString path = dir.File("log.sock");
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const QString old = SyslogSocketPath();
    SetSyslogSocketPath(path);
    EXPECT_TRUE(WriteSyslog("My Source", 1, QString::fromUtf8("disk full \u00E9")));
    // One byte less than the buffer is read, so the text stays zero-terminated.
    char buf[1024] = {};
    const ssize_t n = ::recv(fd, buf, sizeof(buf) - 1, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    const QString line = QString::fromUtf8(buf, int(n));
    EXPECT_TRUE(line.startsWith("<11>")) << line.toStdString();  // facility user, severity error
    EXPECT_TRUE(line.contains(QString::fromUtf8("My_Source[")) &&
                line.endsWith(QString::fromUtf8("]: disk full \u00E9")))
        << line.toStdString();
    ::close(fd);
    // The socket file is still there, but with its descriptor closed nobody receives, so sending
    // fails and the writer reports it.
    EXPECT_FALSE(WriteSyslog("x", 4, "nobody listens"));
    SetSyslogSocketPath(old);
}

TEST(Trash, MovesIntoTheHomeTrashWithInfo)
{
    TTempDir dir;
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    // Points the home trash into the temporary folder; without this the test would fill the user's
    // own trash.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.File("data")));
    const QString a = dir.Write("work/doc 1.txt", "one");
    ASSERT_TRUE(MoveToTrash(a));
    // The same path is written again, so the second file meets a name already taken in the trash.
    // It gets the suffix .2 and the first one is not overwritten.
    const QString again = dir.Write("work/doc 1.txt", "two");
    ASSERT_TRUE(MoveToTrash(again));
    const QString trash = dir.File("data/Trash");
    EXPECT_EQ(HomeTrashFolder(), trash);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(ReadAll(trash + "/files/doc 1.txt"), "one");
    EXPECT_EQ(ReadAll(trash + "/files/doc 1.txt.2"), "two");
    const QByteArray info = ReadAll(trash + "/info/doc 1.txt.trashinfo");
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.constData();
    // The path in the info file is percent-encoded, so the blank in "doc 1.txt" becomes %20.
    EXPECT_TRUE(info.contains("/work/doc%201.txt\n"));
    EXPECT_TRUE(info.contains("DeletionDate="));
    EXPECT_FALSE(MoveToTrash(dir.File("missing")));
    if (oldHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldHome);
}

TEST(Autostart, WritesAndRemovesEntries)
{
    TTempDir dir;
    const QString folder = dir.File("autostart");
    EXPECT_FALSE(WriteAutostartEntry(folder, "App", "/usr/bin/app", false));  // missing folder, no create
    ASSERT_TRUE(WriteAutostartEntry(folder, "App", "/usr/bin/app --min", true));
    EXPECT_TRUE(AutostartEntryExists(folder, "App"));
    EXPECT_TRUE(ReadAll(folder + "/App.desktop").contains("Exec=/usr/bin/app --min\n"));
    // A line break in the command would add a key of its own to the desktop file, here
    // Hidden=true.
    EXPECT_FALSE(WriteAutostartEntry(folder, "Bad", "a\nHidden=true", true));
    // The name becomes a file name, and this one would lead out of the folder.
    EXPECT_FALSE(WriteAutostartEntry(folder, "../x", "a", true));
    EXPECT_TRUE(RemoveAutostartEntry(folder, "App"));
    EXPECT_FALSE(AutostartEntryExists(folder, "App"));
    // Removing an entry that is already gone counts as success.
    EXPECT_TRUE(RemoveAutostartEntry(folder, "App"));
}
