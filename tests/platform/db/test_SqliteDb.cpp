/*
 * Runs the database wrapper against real files in temporary directories and checks what it stores,
 * reports and leaves on disk. The fixture opens a new database with a table t before each of its
 * tests and keeps that connection in FDb. Tests that need a second party open further connections
 * to the same path, on the same thread, on another thread or in a forked child. Rows are read back
 * through prepared statements, while file modes and raw bytes are taken from the disk. Threads
 * signal each other through atomics and are joined before the final counts are compared.
 */
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <thread>

namespace {

// Keeps just the permission bits, so a regular file with st_mode 0100600 gives 0600. A path that
// cannot be examined gives 0, which fails a comparison with 0600.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

class SqliteDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FFile = FDir.File(QStringLiteral("t.sqlite"));
        ASSERT_TRUE(FDb.Open(FFile, {}, &FError)) << FError.toStdString();
        ASSERT_TRUE(FDb.Exec(QStringLiteral("CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT)"), &FError));
    }
    // Gives -1 when the query yields no row, so a failed query is not mistaken for an empty table.
    qint64 Count(TSqliteDb& db)
    {
        TSqliteStatement st = db.Prepare(QStringLiteral("SELECT count(*) FROM t"));
        return st.Next() ? st.Int64(0) : -1;
    }
    // Declared before FDb, so it is destroyed after it: the connection is gone before the
    // directory object is.
    TTempDir FDir;
    QString FFile;
    TSqliteDb FDb;
    QString FError;
};

}  // namespace

TEST_F(SqliteDbTest, AwkwardTextsRoundTripThroughBoundParameters)
{
    // The third text is 11 units long: ten from the literal, with a zero at index 3, and one more
    // zero at the end. Code that looked for a terminator would keep only "nul".
    const QString texts[] = {
        QStringLiteral("it's \"quoted\""),
        QStringLiteral("100% _under_ \\back\\"),
        QString::fromUtf16(u"nul\0inside", 10) + QChar(0),
        QStringLiteral("'; DROP TABLE t; --"),
        QStringLiteral("Grüße \U0001F600 日本"),
        QString(5000, QLatin1Char('x')),
    };
    int i = 0;
    for (const QString& text : texts) {
        // The running number, 0 to 5, is appended so that the primary key also carries the awkward
        // characters.
        const QString key = text + QString::number(i++);
        TSqliteStatement ins = FDb.Prepare(QStringLiteral("INSERT INTO t (k, v) VALUES (?1, ?2)"));
        ins.BindText(1, key).BindText(2, text);
        ASSERT_TRUE(ins.Run()) << ins.Error().toStdString();
        TSqliteStatement sel = FDb.Prepare(QStringLiteral("SELECT v FROM t WHERE k = ?1"));
        sel.BindText(1, key);
        ASSERT_TRUE(sel.Next()) << key.toStdString();
        EXPECT_EQ(sel.Text(0), text);
        EXPECT_EQ(sel.Text(0).size(), text.size());
    }
    // "%" and "_" are data: a pattern on them finds only rows holding them.
    TSqliteStatement like = FDb.Prepare(QStringLiteral("SELECT count(*) FROM t WHERE instr(v, ?1) > 0"));
    like.BindText(1, QStringLiteral("%"));
    ASSERT_TRUE(like.Next());
    EXPECT_EQ(like.Int64(0), 1);
    EXPECT_EQ(Count(FDb), 6);
}

TEST_F(SqliteDbTest, EmptyTextOrNullAndTypes)
{
    TSqliteStatement ins = FDb.Prepare(QStringLiteral("INSERT INTO t (k, v) VALUES (?1, ?2)"));
    ins.BindText(1, QStringLiteral("a")).BindTextOrNull(2, QString());
    ASSERT_TRUE(ins.Run());
    TSqliteStatement sel = FDb.Prepare(QStringLiteral("SELECT v, typeof(v) FROM t"));
    ASSERT_TRUE(sel.Next());
    EXPECT_TRUE(sel.IsNull(0));
    // A null QString equals any empty one, so this comparison cannot tell NULL from ''. The checks
    // with IsNull and typeof do that.
    EXPECT_EQ(sel.Text(0), QString());
    EXPECT_EQ(sel.Text(1), QStringLiteral("null"));
}

TEST_F(SqliteDbTest, NewFilesAreOwnerOnlyAndUseTheWriteAheadLog)
{
    EXPECT_EQ(ModeOf(FFile), mode_t(0600));
    EXPECT_EQ(FDb.JournalMode(), QStringLiteral("wal"));
    ASSERT_TRUE(FDb.Exec(QStringLiteral("INSERT INTO t VALUES ('x', 'y')")));
    // The log is looked for while FDb is still open, because SQLite normally removes it when the
    // last connection closes.
    EXPECT_TRUE(QFileInfo::exists(FFile + QStringLiteral("-wal")));
    EXPECT_EQ(ModeOf(FFile + QStringLiteral("-wal")), mode_t(0600));
    EXPECT_EQ(ModeOf(FFile + QStringLiteral("-shm")), mode_t(0600));
    EXPECT_TRUE(FDb.Created());

    TSqliteDb again;
    ASSERT_TRUE(again.Open(FFile));
    EXPECT_FALSE(again.Created());
}

TEST_F(SqliteDbTest, ErrorsAreReportedNotThrown)
{
    TSqliteStatement bad = FDb.Prepare(QStringLiteral("SELEKT nothing"));
    EXPECT_FALSE(bad.IsValid());
    EXPECT_FALSE(bad.Run());
    EXPECT_FALSE(bad.Error().isEmpty());

    TSqliteStatement dup = FDb.Prepare(QStringLiteral("INSERT INTO t VALUES ('k', 'v')"));
    EXPECT_TRUE(dup.Run());
    // The statement has to be rewound before it can insert the same literal key a second time.
    // SQLite words a clash on a TEXT primary key as a UNIQUE failure, hence the text looked for
    // below.
    dup.Reset();
    EXPECT_FALSE(dup.Run());
    EXPECT_TRUE(dup.Error().contains(QStringLiteral("UNIQUE")));

    TSqliteDb none;
    QString why;
    TSqliteOpenOptions noCreate;
    // With creation off, a missing file must stay missing. The later open with default options may
    // create files but still fails, since the folder itself does not exist.
    noCreate.Create = false;
    EXPECT_FALSE(none.Open(FDir.File(QStringLiteral("missing.sqlite")), noCreate, &why));
    EXPECT_FALSE(QFileInfo::exists(FDir.File(QStringLiteral("missing.sqlite"))));
    EXPECT_FALSE(none.Open(FDir.File(QStringLiteral("no/such/folder/x.sqlite")), {}, &why));
    EXPECT_FALSE(why.isEmpty());
}

TEST(SqliteDbFiles, ForeignOrDamagedFilesAreRefusedAndLeftUntouched)
{
    TTempDir dir;
    QByteArray damaged;
    {
        // A real database whose pages were overwritten past the header.
        const QString good = dir.File(QStringLiteral("good.sqlite"));
        TSqliteDb db;
        TSqliteOpenOptions plain;
        // Without a write-ahead log the rows go into the main file, so the bytes read after Close
        // are the entire database.
        plain.Wal = false;
        ASSERT_TRUE(db.Open(good, plain));
        ASSERT_TRUE(db.Exec(
            QStringLiteral("CREATE TABLE t (v TEXT); INSERT INTO t VALUES (hex(randomblob(20000)));")));
        db.Close();
        damaged = ReadAll(good);
        // Starts at byte 4104 and overwrites every seventh byte. With 4096-byte pages the whole
        // first page and the 8-byte header of the second stay intact, so the file still begins
        // like a real database. The 20000 random bytes become 40000 hex digits, which gives the
        // loop several pages to damage.
        for (qsizetype i = 4096 + 8; i < damaged.size(); i += 7) damaged[i] = char(0x5A);
    }
    const QByteArray cases[] = {QByteArray("This is a text file, not a database.\n").repeated(50), damaged};
    for (const QByteArray& content : cases) {
        const QString file = dir.Write(QStringLiteral("x.sqlite"), content);
        TSqliteDb db;
        TSqliteOpenOptions options;
        // The damaged case still has a valid file header, so the header alone cannot give it away;
        // the pages have to be examined.
        options.CheckIntegrity = true;
        QString why;
        EXPECT_FALSE(db.Open(file, options, &why));
        EXPECT_FALSE(db.IsOpen());
        EXPECT_TRUE(why.contains(QStringLiteral("file was left unchanged"))) << why.toStdString();
        // Both cases reuse one name, so each is compared with its own content before the next is
        // written. db lives inside the loop and is gone by then.
        EXPECT_EQ(ReadAll(file), content);
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-wal")));
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-journal")));
    }
}

TEST_F(SqliteDbTest, TransactionRollsBackUnlessCommittedAndNests)
{
    {
        TSqliteTransaction tx(FDb);
        ASSERT_TRUE(tx.Active());
        ASSERT_TRUE(FDb.Exec(QStringLiteral("INSERT INTO t VALUES ('a', '1')")));
    }
    // No Commit was called, so leaving the block undid the insert of 'a'.
    EXPECT_EQ(Count(FDb), 0);
    {
        TSqliteTransaction outer(FDb);
        ASSERT_TRUE(FDb.Exec(QStringLiteral("INSERT INTO t VALUES ('b', '1')")));
        {
            TSqliteTransaction inner(FDb);
            ASSERT_TRUE(inner.Active());
            ASSERT_TRUE(FDb.Exec(QStringLiteral("INSERT INTO t VALUES ('c', '1')")));
        }  // inner rolled back alone
        {
            TSqliteTransaction inner(FDb);
            ASSERT_TRUE(FDb.Exec(QStringLiteral("INSERT INTO t VALUES ('d', '1')")));
            EXPECT_TRUE(inner.Commit());
        }
        EXPECT_TRUE(outer.Commit());
    }
    // Rows 'b' and 'd' remain. 'c' went with the first inner transaction, and that rollback
    // neither removed 'b' nor prevented the outer commit.
    EXPECT_EQ(Count(FDb), 2);
    EXPECT_FALSE(FDb.InTransaction());
}

TEST_F(SqliteDbTest, ProcessDyingInsideAMultiRowWriteLeavesTheOldState)
{
    ASSERT_TRUE(FDb.Exec(QStringLiteral("INSERT INTO t VALUES ('old', 'kept')")));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so no destructor runs: tx cannot roll back in
    // an orderly way, and the inherited copies of FDb and FDir do not clean up what the parent
    // still uses. Codes 2 and 3 tell a failed open from a failed insert.
    if (child == 0) {
        // The child opens its own connection, because SQLite forbids using one that was carried
        // across a fork.
        TSqliteDb db;
        if (!db.Open(FFile)) ::_exit(2);
        // A tiny page cache pushes uncommitted pages into the log mid-transaction.
        db.Exec(QStringLiteral("PRAGMA cache_size = 2"));
        TSqliteTransaction tx(db);
        // 500 rows of 200 characters are about 100000 bytes, far more than two cached pages can
        // hold, so pages must be written out before the process ends.
        for (int i = 0; i < 500; ++i) {
            TSqliteStatement st = db.Prepare(QStringLiteral("INSERT INTO t VALUES (?1, ?2)"));
            st.BindText(1, QString::number(i)).BindText(2, QString(200, QLatin1Char('n')));
            if (!st.Run()) ::_exit(3);
        }
        ::_exit(0);  // dies without committing
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    TSqliteDb after;
    ASSERT_TRUE(after.Open(FFile));
    // Only 'old' counts: pages in the log without a commit record after them are ignored by
    // readers.
    EXPECT_EQ(Count(after), 1);
}

TEST_F(SqliteDbTest, TwoConnectionsOnTwoThreadsWriteAtOnce)
{
    constexpr int kRows = 150;
    std::atomic<int> failures{0};
    QString firstError;
    // Guards firstError, which both threads may write. It is read without the lock further down,
    // after both have been joined.
    std::mutex errorLock;
    auto writer = [&](const QString& prefix) {
        TSqliteDb db;
        TSqliteOpenOptions options;
        // Each thread makes 150 separate transactions and may have to wait for the other's, so the
        // time-out is generous; a busy failure would count as an error here.
        options.BusyTimeoutMs = 20000;
        if (!db.Open(FFile, options)) {
            ++failures;
            return;
        }
        for (int i = 0; i < kRows; ++i) {
            TSqliteTransaction tx(db);
            TSqliteStatement st = db.Prepare(QStringLiteral("INSERT INTO t VALUES (?1, ?2)"));
            st.BindText(1, prefix + QString::number(i)).BindText(2, prefix);
            // The order matters: the commit is tried only if the transaction began and the insert
            // ran. Otherwise tx undoes the row when the iteration ends.
            if (!tx.Active() || !st.Run() || !tx.Commit()) {
                std::lock_guard<std::mutex> g(errorLock);
                if (firstError.isEmpty()) firstError = tx.Error() + st.Error();
                ++failures;
            }
        }
    };
    std::thread a(writer, QStringLiteral("a"));
    std::thread b(writer, QStringLiteral("b"));
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0) << firstError.toStdString();
    EXPECT_EQ(Count(FDb), 2 * kRows);
}

TEST_F(SqliteDbTest, OnlineBackupIsConsistentWhileAnotherConnectionWrites)
{
    ASSERT_TRUE(FDb.Exec(QStringLiteral("INSERT INTO t VALUES ('first', '1')")));
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        TSqliteDb db;
        if (!db.Open(FFile)) return;
        for (int i = 0; !stop && i < 2000; ++i) {
            TSqliteTransaction tx(db);
            TSqliteStatement st = db.Prepare(QStringLiteral("INSERT INTO t VALUES (?1, 'w')"));
            st.BindText(1, QString::number(i));
            // Counted after the commit, so written never exceeds the number of rows that are
            // really in the table.
            if (st.Run() && tx.Commit()) ++written;
        }
    });
    // The backup starts only once at least 21 rows are committed, while the writer goes on adding
    // more.
    ASSERT_TRUE(WaitFor([&] { return written.load() > 20; }));
    const QString copy = FDir.File(QStringLiteral("copy.sqlite"));
    QString why;
    ASSERT_TRUE(TSqliteDb::BackupFile(FFile, copy, &why)) << why.toStdString();
    stop = true;
    writer.join();

    EXPECT_EQ(ModeOf(copy), mode_t(0600));
    TSqliteDb backup;
    TSqliteOpenOptions check;
    check.CheckIntegrity = true;
    ASSERT_TRUE(backup.Open(copy, check, &why)) << why.toStdString();
    const qint64 rows = Count(backup);
    // The 21 counted rows and 'first' make at least 22, so this bound has one to spare. The upper
    // bound uses the final count, read after the join: a copy cannot hold more rows than were ever
    // committed.
    EXPECT_GE(rows, 21);
    EXPECT_LE(rows, 1 + written.load());
}

TEST_F(SqliteDbTest, BackupIsReportedOnlyWhenTheCopyPassesTheFullCheck)
{
    // An index whose stored definition no longer matches its entries: the
    // quick check of the source passes, the full check of a copy does not.
    ASSERT_TRUE(FDb.Exec(QStringLiteral("CREATE TABLE u (a INTEGER, b INTEGER); CREATE INDEX ua ON u(a);"
                                        "INSERT INTO u VALUES (1, 10), (2, 20), (3, 30);"
                                        "PRAGMA writable_schema = ON;"
                                        "UPDATE sqlite_schema SET sql = 'CREATE INDEX ua ON u(b)' WHERE name = 'ua';"
                                        "PRAGMA writable_schema = OFF;"),
                         &FError))
        << FError.toStdString();
    // Reopening makes the connection read the altered definition from the file. The index entries
    // were built from a (1, 2, 3), while the definition now names b (10, 20, 30); only a check
    // that compares index entries with table rows notices.
    FDb.Close();
    ASSERT_TRUE(FDb.Open(FFile, {}, &FError)) << FError.toStdString();
    const QString copy = FDir.File(QStringLiteral("copy.sqlite"));
    QString why;
    EXPECT_FALSE(FDb.BackupTo(copy, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("integrity check"))) << why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(copy));  // no half-trusted file left under the name
}

TEST_F(SqliteDbTest, CachedStatementsAreResetSharedOnlyWhenFreeAndDieWithTheirConnection)
{
    ASSERT_TRUE(FDb.Exec(QStringLiteral("INSERT INTO t VALUES ('a', '1'), ('b', '2'), ('c', '3')")));
    const QString sql = QStringLiteral("SELECT v FROM t WHERE k >= ?1 ORDER BY k");
    {
        // A nested use of the same text while the outer one is still stepping.
        TSqliteStatement outer = FDb.Cached(sql);
        outer.BindText(1, QStringLiteral("a"));
        QStringList seen;
        // The outer loop yields 1, 2, 3 and the inner query, bound to 'c', yields 3 each time,
        // giving 13, 23, 33. If both shared one statement, binding and stepping the inner one
        // would disturb the outer loop.
        while (outer.Next()) {
            TSqliteStatement inner = FDb.Cached(sql);
            inner.BindText(1, QStringLiteral("c"));
            ASSERT_TRUE(inner.Next());
            seen << outer.Text(0) + inner.Text(0);
        }
        EXPECT_EQ(seen, (QStringList{QStringLiteral("13"), QStringLiteral("23"), QStringLiteral("33")}));
    }
    {
        // Given back reset and unbound: the old binding does not carry over.
        TSqliteStatement again = FDb.Cached(sql);
        // An unbound parameter is NULL, and k >= NULL is true for no row. A binding left from
        // before, 'a' or 'c', would have produced one. Failed then tells an empty result from an
        // error.
        ASSERT_FALSE(again.Next());
        EXPECT_FALSE(again.Failed());
    }
    // One in use when the connection closes; it still finalizes safely, and
    // the next connection's cache starts empty.
    TSqliteStatement held = FDb.Cached(sql);
    held.BindText(1, QStringLiteral("b"));
    ASSERT_TRUE(held.Next());
    FDb.Close();
    // Drops the statement after its connection was closed in the middle of stepping, which is the
    // order under test.
    held = TSqliteStatement();
    const QString other = FDir.File(QStringLiteral("other.sqlite"));
    ASSERT_TRUE(FDb.Open(other, {}, &FError)) << FError.toStdString();
    ASSERT_TRUE(FDb.Exec(QStringLiteral("CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT); INSERT INTO t VALUES ('z', '9')")));
    TSqliteStatement fresh = FDb.Cached(sql);
    fresh.BindText(1, QStringLiteral("a"));
    ASSERT_TRUE(fresh.Next());
    // The text is the same but the database is new: a statement left over from the old one would
    // have given 1 for the key 'a'.
    EXPECT_EQ(fresh.Text(0), QStringLiteral("9"));
}

TEST_F(SqliteDbTest, ACommitWaitingForTheDiskOrALockLetsTheCallerRepaintMeanwhile)
{
    // A rollback-journal file: the commit waits for a reader to let go, and
    // that reader lets go only once the caller has been called a few times.
    const QString file = FDir.File(QStringLiteral("journal.sqlite"));
    TSqliteOpenOptions o;
    // With a write-ahead log a reader would not hold up a commit, and there would be nothing to
    // wait for.
    o.Wal = false;
    o.BusyTimeoutMs = 5000;
    TSqliteDb db;
    ASSERT_TRUE(db.Open(file, o, &FError)) << FError.toStdString();
    ASSERT_TRUE(db.Exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
    std::atomic<bool> reading{false}, release{false};
    std::thread reader([&] {
        TSqliteDb r;
        if (!r.Open(file, o)) return;
        TSqliteTransaction snapshot(r, TSqliteTxMode::Read);
        TSqliteStatement st = r.Prepare(QStringLiteral("SELECT count(*) FROM t"));
        st.Next();
        // Set only after the first step, when the read lock is held, so the commit below is
        // certain to meet it.
        reading = true;
        WaitFor([&] { return release.load(); }, std::chrono::seconds(20));
    });
    ASSERT_TRUE(WaitFor([&] { return reading.load(); }));
    int calls = 0;
    {
        TSqliteTransaction tx(db);
        ASSERT_TRUE(db.Exec(QStringLiteral("INSERT INTO t VALUES (1), (2)")));
        EXPECT_TRUE(tx.Commit([&] {
            if (++calls == 3) release = true;
        }, 10))
            << tx.Error().toStdString();
    }
    // Frees the reader even if the callback ran fewer than three times; otherwise the join would
    // last until the reader's own 20-second limit.
    release = true;
    reader.join();
    EXPECT_GE(calls, 3);
    TSqliteStatement st = db.Prepare(QStringLiteral("SELECT count(*) FROM t"));
    ASSERT_TRUE(st.Next());
    EXPECT_EQ(st.Int64(0), 2);
    EXPECT_FALSE(db.InTransaction());

    // A commit that fails is rolled back and says why.
    ASSERT_TRUE(db.Exec(QStringLiteral("PRAGMA foreign_keys = ON; CREATE TABLE p (id INTEGER PRIMARY KEY);"
                                       "CREATE TABLE c (pid REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)")));
    {
        TSqliteTransaction tx(db);
        // The foreign key is deferred, so the insert succeeds although p has no row 7. The
        // violation appears at the commit.
        ASSERT_TRUE(db.Exec(QStringLiteral("INSERT INTO c VALUES (7)")));
        EXPECT_FALSE(tx.Commit([] {}, 10));
        EXPECT_TRUE(tx.Error().contains(QStringLiteral("FOREIGN KEY"))) << tx.Error().toStdString();
    }
    // SQLite keeps a transaction open when a deferred key makes COMMIT fail, so the rollback has
    // to come from tx.
    EXPECT_FALSE(db.InTransaction());
    TSqliteStatement none = db.Prepare(QStringLiteral("SELECT count(*) FROM c"));
    ASSERT_TRUE(none.Next());
    EXPECT_EQ(none.Int64(0), 0);
}
