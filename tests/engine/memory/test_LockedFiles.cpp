/*
 * Checks a SQLite table of claims through which numbered rules keep each other off the same file.
 * Checking a file also claims it: the answer is 0 if the asking rule now holds the claim, the
 * holder's number if another rule has it, and -1 if the database fails. Claims end by file, by
 * rule, all together, or when the database is closed. Two threads then race for the same files on
 * one object, and the last test covers the shared global instance.
 */
#include "LockedFilesRule.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const QString kStep = QStringLiteral("Rule [SRC]");

TEST(LockedFiles, ClaimHolderAndRelease)
{
    TDmLockedFiles lf;
    const QString file = QStringLiteral("/in/Report.txt");
    // This check already stores the claim for rule 3, which is why the same question from rule 5
    // gets 3 as its answer.
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 3, file), 0);
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 5, file), 3);
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 3, file), 0);  // own claim
    // Another letter case is another file on Linux: its own claim.
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 5, QStringLiteral("/in/report.txt")), 0);

    lf.DeleteDBLockedFileNames(kStep, false, 5, file);  // not 5's claim: stays
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 5, file), 3);
    lf.DeleteDBLockedFileNames(kStep, false, 3, file);
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 5, file), 0);
}

TEST(LockedFiles, ReleaseAllOfOneRule)
{
    TDmLockedFiles lf;
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 3, "/in/a"), 0);
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 3, "/in/b"), 0);
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 4, "/in/c"), 0);
    // Drops the claims of rule 3 on a and b; rule 4 keeps c, so rule 9 is told 4 for it.
    lf.DeleteDBLockedFiles(kStep, false, 3);
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 9, "/in/a"), 0);
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 9, "/in/b"), 0);
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 9, "/in/c"), 4);
    lf.EmptyDBLockedFiles(kStep, false);
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 9, "/in/c"), 0);
    EXPECT_TRUE(lf.CloseDBLockedFiles(kStep, false));
    // Rule 9 held this file before the close. Rule 1 getting 0 instead of 9 shows that the claim
    // is gone and that the check works again after closing.
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, false, 1, "/in/c"), 0);  // claims ended with the database
}

TEST(LockedFiles, DatabaseFailureIsNeverFree)
{
    TTempDir dir;
    const QString bad = dir.Write(QStringLiteral("claims"), QByteArray(4096, 'x'));
    TDmLockedFiles lf(bad);
    QStringList debug;
    lf.SetDebugLine([&](bool, const QString& text) { debug << text; });
    EXPECT_EQ(lf.CheckDBLockedFiles(kStep, true, 3, "/in/a"), -1);
    EXPECT_FALSE(lf.AppendDBLockedFiles(kStep, true, 3, "/in/a"));
    EXPECT_TRUE(debug.contains(kStep + " Check Locked Files Database Result -1"));

    // A claims table that refuses inserts (read-only file): -1, not 0.
    const QString ro = dir.File(QStringLiteral("ro.sqlite"));
    {
        // Claiming once creates the table, and emptying leaves it without rows. The block ends
        // this object before the file is opened again below.
        TDmLockedFiles make(ro);
        ASSERT_EQ(make.CheckDBLockedFiles(kStep, false, 1, "/in/x"), 0);
        make.EmptyDBLockedFiles(kStep, false);
    }
    TSqliteDb db;
    ASSERT_TRUE(db.Open(ro));
    // The trigger stops inserts while reads still work: the check finds no holder but cannot store
    // its claim. Answering 0 there would let a rule go on without holding one.
    ASSERT_TRUE(db.Exec(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON tblLockedFiles BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    db.Close();
    TDmLockedFiles refusing(ro);
    EXPECT_EQ(refusing.CheckDBLockedFiles(kStep, false, 3, "/in/a"), -1);
}

TEST(LockedFiles, TwoThreadsRacingExactlyOneWins)
{
    TDmLockedFiles lf;
    constexpr int kFiles = 300;
    std::atomic<int> go{0};
    // Each thread fills its own vector, and both are read only after the joins, so the results
    // need no lock.
    std::vector<int> results[2] = {std::vector<int>(kFiles), std::vector<int>(kFiles)};
    auto worker = [&](int rule) {
        // Both threads wait until the counter is 2, so neither gets through its files before the
        // other has started.
        go.fetch_add(1);
        while (go.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kFiles; ++i)
            results[rule - 1][i] =
                lf.CheckDBLockedFiles(kStep, false, rule, QStringLiteral("/in/f%1").arg(i));
    };
    std::thread a(worker, 1), b(worker, 2);
    a.join();
    b.join();
    for (int i = 0; i < kFiles; ++i) {
        const int r1 = results[0][i], r2 = results[1][i];
        // One rule must get 0 and the other the winner's number: 0 and 1 if rule 1 won, 2 and 0 if
        // rule 2 did. Two zeros would mean a file claimed twice.
        EXPECT_TRUE((r1 == 0 && r2 == 1) || (r1 == 2 && r2 == 0)) << "file " << i << ": " << r1 << " " << r2;
    }
}

TEST(LockedFiles, GlobalInstanceAndRuleLink)
{
    EXPECT_FALSE(DmLockedFilesAssigned());
    EXPECT_TRUE(CreateDmLockedFiles(true));
    TDmLockedFiles* first = DmLockedFiles();
    // Creating again keeps the existing instance, so pointers already handed out stay valid.
    EXPECT_TRUE(CreateDmLockedFiles(true));
    EXPECT_EQ(DmLockedFiles(), first);
    bool excl = false;
    // The link asks the function at each call instead of keeping its first answer, so the later
    // change of excl shows.
    TRuleLockedFilesLink link(*first, [&] { return excl; });
    EXPECT_FALSE(link.ExclLocked());
    excl = true;
    EXPECT_TRUE(link.ExclLocked());
    EXPECT_TRUE(CreateDmLockedFiles(false));
    EXPECT_FALSE(DmLockedFilesAssigned());
    EXPECT_TRUE(CreateDmLockedFiles(false));
}

}  // namespace
