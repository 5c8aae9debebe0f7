// A mount command that runs past its time-out is ended with every process
// it started, not only the first one.

#include "NetworkMount.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// True once the process has no stat entry or is a zombie. A zombie counts because it has ended and
// merely waits for its parent to collect it.
bool Gone(const QString& pid)
{
    const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid.trimmed()));
    if (stat.isEmpty()) return true;
    // The program name stands in parentheses and may itself hold a parenthesis, so the last one is
    // searched. The state letter follows after a blank: in "123 (sleep) Z" the parenthesis is at
    // 10 and the state at 12.
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

}  // namespace

TEST(NetworkMountTimeout, ATimedOutCommandEndsWithItsChildren)
{
    const TMountCommands old = MountCommands();
    TTempDir dir;
    // The script starts a background child, notes its pid and waits for it. Both would run for 20
    // seconds, far beyond the 1500 ms allowed, and each writes a file only if it reaches its end.
    const QString script = dir.Write("slow-mount", QStringLiteral("#!/bin/sh\n"
                                                                  "(sleep 20; echo late > '%3') &\n"
                                                                  "echo $! > '%1'\n"
                                                                  "wait\n"
                                                                  "echo finished > '%2'\n")
                                                       .arg(dir.File("sleep.pid"), dir.File("finished"),
                                                            dir.File("late"))
                                                       .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner);
    TMountCommands c;
    c.Mount = {script, "%RESOURCE%", "%MOUNTPOINT%"};
    c.Unmount = {script, "%MOUNTPOINT%"};
    c.MountTable = dir.Write("mounts", QByteArray());
    c.TimeoutMs = 1500;
    SetMountCommands(c);
    EXPECT_EQ(MountNetworkResource("//h/s", "/mnt/x", QString(), QString()), kMountErrTimeout);
    // Restored before the assertions, since a failing ASSERT leaves the test at once.
    SetMountCommands(old);
    const QString pid = QString::fromUtf8(ReadAll(dir.File("sleep.pid")));
    ASSERT_FALSE(pid.trimmed().isEmpty());
    EXPECT_TRUE(WaitFor([&] { return Gone(pid); })) << "the command's child outlived its time-out";
    // Ended, not waited for: neither the command nor its child got to its end.
    EXPECT_FALSE(QFileInfo::exists(dir.File("late")));
    EXPECT_FALSE(QFileInfo::exists(dir.File("finished")));
}
