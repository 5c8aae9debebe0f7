// Two processes (the desktop program and the service) claiming files on one
// shared claims database.

#include "LockedFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int kFiles = 200;

// Runs in the child: waits for the start signal, claims every file, writes
// one result byte per file (0 claimed, 1 held by the other rule, 2 failure).
// Each child reads one start byte.
[[noreturn]] void Claimer(const QString& dbFile, int ruleId, int otherRule, int startFd, int resultFd)
{
    TDmLockedFiles lf(dbFile);
    char c = 0;
    if (!lf.OpenDBLockedFiles(QString(), false)) _exit(2);
    if (read(startFd, &c, 1) != 1) _exit(3);
    std::vector<char> out(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        const int r = lf.CheckDBLockedFiles(QString(), false, ruleId, QStringLiteral("/in/f%1").arg(i));
        out[i] = r == 0 ? 0 : (r == otherRule ? 1 : 2);
    }
    if (write(resultFd, out.data(), out.size()) != ssize_t(out.size())) _exit(4);
    // The claims stay in the file after the process ends; the next instance
    // that opens it drops them.
    _exit(0);
}

TEST(LockedFilesProcesses, TwoProcessesRacingExactlyOneWins)
{
    TTempDir dir;
    const QString dbFile = dir.File(QStringLiteral("CorventaX.Locked.sqlite"));
    int start[2], res1[2], res2[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(res1), 0);
    ASSERT_EQ(pipe(res2), 0);
    const pid_t a = fork();
    ASSERT_GE(a, 0);
    if (a == 0) Claimer(dbFile, 1, 2, start[0], res1[1]);
    const pid_t b = fork();
    ASSERT_GE(b, 0);
    if (b == 0) Claimer(dbFile, 2, 1, start[0], res2[1]);
    // Only the children write results and read the start signal.
    close(res1[1]);
    close(res2[1]);
    close(start[0]);
    ASSERT_EQ(write(start[1], "gg", 2), 2);

    auto readAll = [](int fd) {
        std::vector<char> buf(kFiles);
        size_t got = 0;
        while (got < buf.size()) {
            const ssize_t n = read(fd, buf.data() + got, buf.size() - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        buf.resize(got);
        return buf;
    };
    const std::vector<char> r1 = readAll(res1[0]);
    const std::vector<char> r2 = readAll(res2[0]);
    if (r1.size() != size_t(kFiles) || r2.size() != size_t(kFiles)) {
        close(start[1]);  // lets a waiting child end
        int status = 0;
        waitpid(a, &status, 0);
        ADD_FAILURE() << "first child exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        waitpid(b, &status, 0);
        ADD_FAILURE() << "second child exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return;
    }
    ASSERT_EQ(r1.size(), size_t(kFiles));
    ASSERT_EQ(r2.size(), size_t(kFiles));
    int won1 = 0;
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_TRUE((r1[i] == 0 && r2[i] == 1) || (r1[i] == 1 && r2[i] == 0))
            << "file " << i << ": " << int(r1[i]) << " " << int(r2[i]);
        won1 += r1[i] == 0;
    }
    int status = 0;
    ASSERT_EQ(waitpid(a, &status, 0), a);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(waitpid(b, &status, 0), b);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Both processes ended without releasing: their claims end with them.
    TDmLockedFiles after(dbFile);
    EXPECT_EQ(after.CheckDBLockedFiles(QString(), false, 7, QStringLiteral("/in/f0")), 0);
    RecordProperty("files_won_by_first", won1);
}

}  // namespace
