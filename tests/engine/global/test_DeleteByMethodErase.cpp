// The overwriting delete methods as every caller reaches them (an existing
// destination replaced in existing-file mode 13, sources found in the file
// memory, moved sources): nothing but the one file is ever destroyed, a
// FIFO never holds the caller, and a failed pass never leaves a damaged
// file under its name.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "GlobalSystem.h"
#include "TestSupport.h"

namespace {

TEST(DeleteByMethodErase, HardLinkedFileIsRefusedAndEveryNameKeepsItsData)
{
    TTempDir dir;
    for (int method : {1, 2, 3}) {
        SCOPED_TRACE(method);
        const QString f = dir.Write(QStringLiteral("dest%1.txt").arg(method), "the only copy");
        const QString other = dir.File(QStringLiteral("other%1.txt").arg(method));
        ASSERT_EQ(::link(QFile::encodeName(f).constData(), QFile::encodeName(other).constData()), 0);
        QString error;
        EXPECT_FALSE(DeleteFileByMethod(true, f, method, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("hard links"))) << error.toStdString();
        EXPECT_EQ(ReadAll(f), "the only copy");
        EXPECT_EQ(ReadAll(other), "the only copy");
    }
}

TEST(DeleteByMethodErase, FifoAtTheNameIsRefusedWithoutBlocking)
{
    TTempDir dir;
    const QString fifo = dir.File(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Should the erase block in its open, a reader is opened after the
    // deadline so that the test ends and reports it.
    std::mutex lock;
    std::condition_variable cond;
    bool finished = false, released = false;
    std::thread watchdog([&] {
        std::unique_lock l(lock);
        if (cond.wait_for(l, std::chrono::seconds(20), [&] { return finished; })) return;
        released = true;
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        l.unlock();
        // Keep the reader until the writer is done with it.
        l.lock();
        cond.wait(l, [&] { return finished; });
        if (fd >= 0) ::close(fd);
    });
    QString error;
    const bool ok = DeleteFileByMethod(true, fifo, 1, &error);
    {
        std::lock_guard l(lock);
        finished = true;
    }
    cond.notify_all();
    watchdog.join();
    EXPECT_FALSE(released) << "the erase blocked on the FIFO";
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isEmpty());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A pass that cannot be written: the erase fails, and the damaged file does
// not stay under its name to be taken for the old one.
TEST(DeleteByMethodErase, FailedPassFailsAndLeavesNoDamagedFileUnderItsName)
{
    TTempDir dir;
    const QString f = dir.Write(QStringLiteral("old.bin"), QByteArray(100, 'L'));
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    lim.rlim_cur = 1000;  // below one block
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    QString error;
    const bool ok = DeleteFileByMethod(true, f, 1, &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f)) << "damaged content kept: " << ReadAll(f).toHex().left(40).constData();
}

TEST(DeleteByMethodErase, SymbolicLinkIsRefusedAndItsTargetKept)
{
    TTempDir dir;
    const QString target = dir.Write(QStringLiteral("target"), "keep me");
    const QString sym = dir.File(QStringLiteral("sym"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(sym).constData()), 0);
    QString error;
    EXPECT_FALSE(DeleteFileByMethod(true, sym, 2, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadAll(target), "keep me");
    EXPECT_TRUE(QFileInfo(sym).isSymLink());
}

}  // namespace
