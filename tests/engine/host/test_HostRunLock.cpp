// The run lock the two hosts share: one holder at a time (two open file
// descriptions conflict even within one process, as two programs do), a
// probe that does not take it, refusal of planted files, and a release that
// gives a start granted just now its time to show as running.

#include "HostRunLock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

TEST(HostRunLock, OneHolderAtATimeAndTheOtherSeesIt)
{
    TTempDir t;
    const QString file = THostRunLock::FileNameFor(t.Path(), "CorventaX");
    EXPECT_EQ(file, t.Path() + "/CorventaX.run.lock");
    THostRunLock a, b;
    a.SetFileName(file);
    b.SetFileName(file);
    EXPECT_FALSE(b.HeldByOther());  // no file yet
    ASSERT_TRUE(a.TryHold());
    EXPECT_TRUE(a.TryHold());  // already held
    EXPECT_FALSE(a.HeldByOther());
    bool other = false;
    QString error;
    EXPECT_FALSE(b.TryHold(&error, &other));
    EXPECT_TRUE(other);
    EXPECT_TRUE(b.HeldByOther());
    EXPECT_FALSE(b.Held());
    a.Release();
    EXPECT_FALSE(b.HeldByOther());
    EXPECT_TRUE(b.TryHold());
    EXPECT_TRUE(a.HeldByOther());
}

TEST(HostRunLock, PlantedLinkOrForeignFileIsRefused)
{
    TTempDir t;
    const QString target = t.Write("elsewhere", "x");
    struct Case {
        const char* name;
        std::function<void(const QString&)> plant;
    } cases[] = {
        {"link", [&](const QString& f) { ASSERT_EQ(::symlink(QFile::encodeName(target), QFile::encodeName(f)), 0); }},
        {"folder", [&](const QString& f) { ASSERT_EQ(::mkdir(QFile::encodeName(f), 0700), 0); }},
        {"other user",
         [&](const QString& f) {
             t.Write(QFileInfo(f).fileName(), "");
             if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
             ASSERT_EQ(::chown(QFile::encodeName(f), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = t.File(QString("%1.run.lock").arg(c.name).replace(' ', '_'));
        c.plant(file);
        if (::testing::Test::IsSkipped()) continue;
        THostRunLock lock;
        lock.SetFileName(file);
        QString error;
        bool other = true;
        EXPECT_FALSE(lock.TryHold(&error, &other));
        EXPECT_FALSE(other);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(lock.Held());
    }
    EXPECT_EQ(ReadAll(target), "x");
}

TEST(HostRunLock, ReleaseIfIdleWaitsOnePassAfterAGrantAndWhileBusy)
{
    TTempDir t;
    THostRunLock lock, probe;
    lock.SetFileName(THostRunLock::FileNameFor(t.Path(), "CorventaX"));
    probe.SetFileName(lock.FileName());
    bool busy = false;
    const auto isBusy = [&] { return busy; };
    ASSERT_TRUE(lock.TryHold());
    // Granted just now: the thread may not run yet.
    EXPECT_FALSE(lock.ReleaseIfIdle(isBusy));
    busy = true;
    EXPECT_FALSE(lock.ReleaseIfIdle(isBusy));
    EXPECT_TRUE(probe.HeldByOther());
    busy = false;
    EXPECT_TRUE(lock.ReleaseIfIdle(isBusy));
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(probe.HeldByOther());
    EXPECT_FALSE(lock.ReleaseIfIdle(isBusy));
}
