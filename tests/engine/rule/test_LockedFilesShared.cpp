// Claims in a database file shared by processes: a claim of a process that
// is gone ends with it, judged by pid and start time.

#include "LockedFiles.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {
const QString kStep = QStringLiteral("Rule [SRC]");
}  // namespace

namespace {

// A claim left by a process that is gone holds nothing, even when its pid
// now belongs to another process (here pid 1, which runs with another
// start time than the one the claim recorded).
TEST(LockedFilesShared, ClaimOfAReusedPidIsStale)
{
    TTempDir tmp;
    const QString db = tmp.File("locked.sqlite");
    {
        TSqliteDb raw;
        ASSERT_TRUE(raw.Open(db));
        ASSERT_TRUE(raw.Exec(QStringLiteral(
            "CREATE TABLE tblLockedFiles (RuleId INTEGER NULL , Filename TEXT NULL , Pid INTEGER NULL , "
            "Start INTEGER NULL);"
            "CREATE UNIQUE INDEX ixLockedFilesFilename ON tblLockedFiles (Filename);"
            "INSERT INTO tblLockedFiles VALUES (5, '/in/a.txt', 1, 987654321);")));
        raw.Close();
    }
    TDmLockedFiles lf(db);
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 6, QStringLiteral("/in/a.txt")), 0);
}

// A claim of a process that still runs with the start time it recorded holds.
TEST(LockedFilesShared, ClaimOfALiveProcessHolds)
{
    TTempDir tmp;
    const QString db = tmp.File("locked.sqlite");
    TDmLockedFiles holder(db);
    ASSERT_EQ(holder.CheckDBLockedFiles(kStep, false, 5, QStringLiteral("/in/a.txt")), 0);
    // Another process's view: the same file, another instance (another pid
    // is simulated by the claim's own pid being ours, which it would drop).
    TSqliteDb raw;
    ASSERT_TRUE(raw.Open(db));
    ASSERT_TRUE(raw.Exec(QStringLiteral("UPDATE tblLockedFiles SET Pid = 1, Start = NULL")));
    raw.Close();
    TDmLockedFiles other(db);
    EXPECT_EQ(other.CheckDBLockedFiles(kStep, false, 6, QStringLiteral("/in/a.txt")), 5);
}

}  // namespace
