// The program's own data-folder guess: the temporary folder's candidate,
// whose name anybody may take first, counts only when it is the user's own.

#include "GlobalProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What ResolveDataFolder gives a user (uid) whose other candidates all fail:
// 0 when it gave nothing, 1 when the temporary candidate, 2 otherwise.
int ResultAs(uid_t uid, const QString& baseName)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(9);
        ::unsetenv("STATE_DIRECTORY");
        ::setenv("XDG_DATA_HOME", "/proc/no-data-here", 1);
        ::setenv("HOME", "/proc/no-home-here", 1);
        const QString got = ResolveDataFolder(baseName);
        ::_exit(got.isEmpty() ? 0 : got == QDir::tempPath() + QLatin1Char('/') + baseName ? 1 : 2);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(GlobalProgram, ATemporaryDataFolderOfAnotherUserIsPassedOver)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    const QString base = QStringLiteral("cx-test-data-%1").arg(::getpid());
    const QString taken = QDir::tempPath() + QLatin1Char('/') + base;
    ASSERT_TRUE(QDir().mkpath(taken));
    ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0777), 0);
    // Another user made the name first, open to all: not ours.
    EXPECT_EQ(ResultAs(65534, base), 0);
    // The user's own folder there counts, closed to others.
    ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), 65534, 65534), 0);
    EXPECT_EQ(ResultAs(65534, base), 1);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(taken).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode_t(0700));
    RemoveTree(taken);
}

}  // namespace
