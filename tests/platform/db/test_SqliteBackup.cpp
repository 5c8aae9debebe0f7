// Backups copy a database in a file as its files under the write lock: the
// copies must hold one committed state, whole, while others write and
// checkpoint, and a write-ahead log must end up inside the copy.

#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

namespace {

// With 500 random bytes in each row the file holds more than 10 MB, so a copy takes long enough
// for commits to land during it.
constexpr int kAccounts = 20000;
// Transfers only move money, so the total stays at 20000 times 100, which is 2000000, in each
// committed state.
constexpr qint64 kStart = 100;

TSqliteOpenOptions Mode(bool wal)
{
    TSqliteOpenOptions o;
    o.Wal = wal;
    return o;
}

bool MakeAccounts(const QString& file, bool wal)
{
    TSqliteDb db;
    if (!db.Open(file, Mode(wal)) ||
        !db.Exec(QStringLiteral("CREATE TABLE acct (id INTEGER PRIMARY KEY, bal INTEGER, pad BLOB)")))
        return false;
    // One transaction around all inserts; otherwise each row would be a commit of its own. The ids
    // run from 0 to 19999, the same range the writer thread draws from.
    TSqliteTransaction tx(db);
    TSqliteStatement st = db.Prepare(QStringLiteral("INSERT INTO acct VALUES (?1, ?2, randomblob(500))"));
    for (int i = 0; i < kAccounts; ++i) {
        st.BindInt64(1, i).BindInt64(2, kStart);
        if (!st.Run()) return false;
        st.Reset();
    }
    return tx.Commit();
}

// What a copy must show: the full check passes, every account is there and
// no transfer is half in it.
QString CopyFault(const QString& copy)
{
    TSqliteDb db;
    TSqliteOpenOptions o;
    // With Create off a missing copy is reported as a fault instead of being opened as a new,
    // empty database.
    o.Create = false;
    o.Wal = false;
    QString why;
    if (!db.Open(copy, o, &why)) return why;
    TSqliteStatement check = db.Prepare(QStringLiteral("PRAGMA integrity_check"));
    // SQLite answers with the single row "ok" when it finds nothing; otherwise the first row of
    // its findings becomes the fault text.
    if (!check.Next() || check.Text(0) != QLatin1String("ok")) return QStringLiteral("integrity: ") + check.Text(0);
    TSqliteStatement sum = db.Prepare(QStringLiteral("SELECT count(*), sum(bal) FROM acct"));
    if (!sum.Next()) return sum.Error();
    // The count shows lost rows and the sum shows torn transfers: a copy with a debit of 7 but not
    // its credit would hold 1999993.
    if (sum.Int64(0) != kAccounts || sum.Int64(1) != kAccounts * kStart)
        return QStringLiteral("%1 accounts holding %2").arg(sum.Int64(0)).arg(sum.Int64(1));
    return QString();
}

// One number a query gives on the copy, opened read-only; -1 when it does not open.
qint64 CopyNumber(const QString& copy, const QString& sql)
{
    TSqliteDb back;
    TSqliteOpenOptions o;
    o.Create = false;
    o.ReadOnly = true;
    if (!back.Open(copy, o)) return -1;
    TSqliteStatement st = back.Prepare(sql);
    return st.Next() ? st.Int64(0) : -1;
}

// The parameter chooses the journal: true for the write-ahead log, false for the rollback journal.
class SqliteBackupWhileWriting : public ::testing::TestWithParam<bool> {};

}  // namespace

// Three threads work on one source file: one commits transfers, one runs checkpoints, and the
// test's own thread makes 25 copies and examines each. They share only the two atomics; each
// worker opens its own connection.
TEST_P(SqliteBackupWhileWriting, EveryCopyHoldsOneCommittedState)
{
    const bool wal = GetParam();
    TTempDir dir;
    const QString source = dir.File(QStringLiteral("source.sqlite"));
    ASSERT_TRUE(MakeAccounts(source, wal));

    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    // Transfers between accounts all over the file, committed without
    // waiting for the disk so that many land while a copy runs.
    std::thread writer([&] {
        TSqliteDb db;
        TSqliteOpenOptions o = Mode(wal);
        o.Synchronous = QStringLiteral("OFF");
        if (!db.Open(source, o)) return;
        // The fixed seed repeats the same sequence of accounts in each run, though the timing
        // between threads still varies.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> account(0, kAccounts - 1);
        while (!stop) {
            TSqliteTransaction tx(db);
            TSqliteStatement move = db.Prepare(
                QStringLiteral("UPDATE acct SET bal = bal + ?2, pad = randomblob(500) WHERE id = ?1"));
            for (int i = 0; i < 40; ++i) {
                // The amounts run from 1 to 7, taken from one account and given to another.
                // Drawing the same account twice does no harm, since -k and k cancel out.
                const int k = 1 + i % 7;
                move.BindInt64(1, account(random)).BindInt64(2, -k).Run();
                // SQLite refuses new bindings on a statement that has run and not been reset, so
                // each run is followed by a reset.
                move.Reset();
                move.BindInt64(1, account(random)).BindInt64(2, k).Run();
                move.Reset();
            }
            if (tx.Commit()) ++commits;
        }
    });
    // Others move the log into the file meanwhile (and so let it start over).
    std::thread checkpointer([&] {
        // A rollback journal has no log to move, so this thread ends at once in that mode.
        if (!wal) return;
        TSqliteDb db;
        if (!db.Open(source)) return;
        while (!stop) {
            // A passive checkpoint moves what it can without waiting for readers or writers, so it
            // does not hold up the transfers.
            db.Exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Copies start only once more than five commits are in, so that the writer is known to be at
    // work.
    ASSERT_TRUE(WaitFor([&] { return commits.load() > 5; }));
    QStringList faults;
    for (int i = 0; i < 25; ++i) {
        const QString copy = dir.File(QStringLiteral("copy%1.sqlite").arg(i));
        QString why;
        if (!TSqliteDb::BackupFile(source, copy, &why)) {
            // Faults are collected rather than ending the loop, so one run reports all failed
            // copies together.
            faults << why;
            continue;
        }
        // A log beside the copy would mean that part of the data is outside the main file. This is
        // checked before CopyFault opens the copy.
        EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("-wal")));
        const QString fault = CopyFault(copy);
        if (!fault.isEmpty()) faults << QStringLiteral("copy %1: %2").arg(i).arg(fault);
        QFile::remove(copy);
    }
    const int during = commits.load();
    // Both worker loops run until they see this flag, so it must be set before the joins or they
    // would not return.
    stop = true;
    writer.join();
    checkpointer.join();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(commits.load(), during / 2);  // the writer was not held off for the whole time
}

// The lambda names the two runs, which therefore end in Wal and Rollback instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(JournalModes, SqliteBackupWhileWriting, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Wal" : "Rollback"; });

TEST(SqliteBackup, CommitsStillInTheLogAreInTheCopyAndTheCopyIsOneFile)
{
    TTempDir dir;
    const QString source = dir.File(QStringLiteral("source.sqlite"));
    TSqliteDb db;
    ASSERT_TRUE(db.Open(source));
    // Without automatic checkpoints the commits stay in the log. The 2000 rows of 300 characters
    // come to 600000 bytes, which is why the log must exceed 500000 below.
    ASSERT_TRUE(db.Exec(QStringLiteral("PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)")));
    for (int batch = 0; batch < 20; ++batch) {
        TSqliteTransaction tx(db);
        TSqliteStatement st = db.Prepare(QStringLiteral("INSERT INTO t (v) VALUES (printf('%.300c', 'x'))"));
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(st.Run());
            st.Reset();
        }
        ASSERT_TRUE(tx.Commit());
    }
    ASSERT_GT(QFileInfo(source + QStringLiteral("-wal")).size(), 500000);  // the rows live in the log

    // Covers both entry points: a copy through the open connection and one that is given only the
    // file names. The source stays open throughout, so closing it cannot empty the log first.
    for (const bool ownConnection : {true, false}) {
        // Each copy gets a folder of its own, so that listing the folder shows any file left
        // beside it.
        const QString copy = dir.File(ownConnection ? QStringLiteral("a/copy.sqlite") : QStringLiteral("b/copy.sqlite"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
        QString why;
        ASSERT_TRUE(ownConnection ? db.BackupTo(copy, &why) : TSqliteDb::BackupFile(source, copy, &why))
            << why.toStdString();
        // Comes before the count, because opening the copy could itself create side files.
        EXPECT_EQ(QDir(QFileInfo(copy).path()).entryList(QDir::Files), QStringList{QStringLiteral("copy.sqlite")});
        EXPECT_EQ(CopyNumber(copy, QStringLiteral("SELECT count(*) FROM t")), 2000);
    }
    // The source keeps its log and its connection works on.
    EXPECT_TRUE(db.Exec(QStringLiteral("INSERT INTO t (v) VALUES ('after')")));
}

// Neither source suits a copy of files under the write lock: one has no file at all, the other is
// already inside a transaction of its own connection.
TEST(SqliteBackup, DatabaseInMemoryAndConnectionInATransactionTakeTheOnlineCopy)
{
    TTempDir dir;
    TSqliteDb memory;
    ASSERT_TRUE(memory.Open(QStringLiteral(":memory:")));
    ASSERT_TRUE(memory.Exec(QStringLiteral("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2), (3)")));
    QString why;
    const QString copy = dir.File(QStringLiteral("memory.sqlite"));
    ASSERT_TRUE(memory.BackupTo(copy, &why)) << why.toStdString();

    TSqliteDb file;
    ASSERT_TRUE(file.Open(dir.File(QStringLiteral("file.sqlite"))));
    ASSERT_TRUE(file.Exec(QStringLiteral("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2), (3)")));
    const QString second = dir.File(QStringLiteral("intx.sqlite"));
    {
        // The read transaction must be open while BackupTo runs; the block ends it before the
        // copies are read.
        TSqliteTransaction tx(file, TSqliteTxMode::Read);
        ASSERT_TRUE(tx.Active());
        ASSERT_TRUE(file.BackupTo(second, &why)) << why.toStdString();
    }
    for (const QString& f : {copy, second})
        EXPECT_EQ(CopyNumber(f, QStringLiteral("SELECT sum(v) FROM t")), 6) << f.toStdString();
}

// The copy's check compares a UTF-16 database's NOCASE index entries as the
// database's own connections do: texts of every kind pass, an index written
// in another order is found.
TEST(SqliteBackup, CheckOfNoCaseIndexesInUtf16Databases)
{
    TTempDir dir;
    // Chosen where orderings differ. The characters _ and [ lie between Z and a, so folding to
    // upper or to lower case places them differently. The emoji is a surrogate pair that sorts
    // before U+FFFD by UTF-16 units but after it by code point. NOCASE folds only ASCII letters,
    // so the two spellings with an umlaut stay different.
    const QStringList texts = {QStringLiteral("Quillorex\\RuleID10\\DmWINGet"), QStringLiteral("quillorex\\ruleid9"),
                               QStringLiteral("QUILLOREX\\RuleID1"), QStringLiteral("Ärger"), QStringLiteral("ärger"),
                               QStringLiteral("a\u0000b"), QStringLiteral("a\U0001F600"), QStringLiteral("a\uFFFD"),
                               QStringLiteral("_x"), QStringLiteral("[x"), QStringLiteral("Zz"), QString()};
    auto make = [&](const QString& file, bool reversed) {
        TSqliteOpenOptions o;
        // SQLite fixes the text encoding when a database gets its first content, so it is set
        // before the file is opened.
        o.NewFileEncoding = QStringLiteral("UTF-16");
        o.Wal = false;
        TSqliteDb db;
        if (!db.Open(file, o)) return false;
        // The replacement collation belongs to this connection alone. The index is stored in its
        // order, and any other connection reads it with the built-in NOCASE and finds the entries
        // out of place.
        if (reversed)  // an index that NOCASE never writes
            sqlite3_create_collation_v2(db.Handle(), "NOCASE", SQLITE_UTF16, nullptr,
                                        [](void*, int n1, const void* p1, int n2, const void* p2) {
                                            const int n = std::min(n1, n2);
                                            const int r = std::memcmp(p1, p2, size_t(n));
                                            // Turns the byte order round: a smaller text sorts
                                            // later, and with an equal beginning the longer one
                                            // comes first. Lengths are in bytes, so "ab" against
                                            // "a" gives 2 - 4 = -2.
                                            return r != 0 ? -r : n2 - n1;
                                        },
                                        nullptr);
        if (!db.Exec(QStringLiteral("CREATE TABLE t (k TEXT); CREATE INDEX ik ON t (k COLLATE NOCASE)")))
            return false;
        TSqliteTransaction tx(db);
        TSqliteStatement st = db.Prepare(QStringLiteral("INSERT INTO t VALUES (?1)"));
        for (int round = 0; round < 50; ++round)
            for (const QString& t : texts) {
                // The suffix runs from 0 to 6, so rounds 0 and 7 insert the same texts and the
                // index also holds equal keys.
                st.BindText(1, t + QString::number(round % 7));
                if (!st.Run()) return false;
                st.Reset();
            }
        return tx.Commit();
    };
    for (const bool reversed : {false, true}) {
        const QString source = dir.File(reversed ? QStringLiteral("bad.sqlite") : QStringLiteral("good.sqlite"));
        ASSERT_TRUE(make(source, reversed));
        QString why;
        EXPECT_EQ(TSqliteDb::BackupFile(source, source + QStringLiteral(".bak"), &why), !reversed)
            << why.toStdString();
        // The message must name the integrity check, so that a backup failing for another reason,
        // such as a bad path, does not pass as a found index fault.
        if (reversed) EXPECT_TRUE(why.contains(QStringLiteral("integrity check"))) << why.toStdString();
    }
}
