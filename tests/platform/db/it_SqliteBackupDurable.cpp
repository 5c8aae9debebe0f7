// An online backup counts only once the copy is on the disk: on the
// power-loss file system a cut right after a backup keeps the whole copy.

#include "PowerFs.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QFileInfo>

namespace {

bool MakeSource(const QString& file, int rows)
{
    TSqliteDb db;
    TSqliteOpenOptions o;
    o.Wal = false;  // a rollback-journal file: nothing but the backup's own flush syncs its copy
    if (!db.Open(file, o) || !db.Exec(QStringLiteral("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)"))) return false;
    TSqliteTransaction tx(db);
    TSqliteStatement st = db.Prepare(QStringLiteral("INSERT INTO t (v) VALUES (?1)"));
    for (int i = 0; i < rows; ++i) {
        st.BindText(1, QString(200, QLatin1Char('a' + i % 26)));
        if (!st.Run()) return false;
        st.Reset();
    }
    return tx.Commit();
}

qint64 Rows(const QString& file)
{
    TSqliteDb db;
    TSqliteOpenOptions o;
    o.Create = false;
    o.Wal = false;
    o.CheckIntegrity = true;
    if (!db.Open(file, o)) return -1;
    TSqliteStatement st = db.Prepare(QStringLiteral("SELECT count(*) FROM t"));
    return st.Next() ? st.Int64(0) : -1;
}

}  // namespace

TEST(SqliteBackupDurable, ACutRightAfterTheBackupKeepsTheWholeCopy)
{
    TTempDir tmp;
    const QString source = tmp.File(QStringLiteral("source.sqlite"));
    ASSERT_TRUE(MakeSource(source, 2000));
    TPowerFs fs(tmp.File(QStringLiteral("power")));
    if (!MountForTest(fs)) return;
    ASSERT_TRUE(MakeFolderDurably(fs.File(QStringLiteral("bak"))));
    const QString copy = fs.File(QStringLiteral("bak/source.sqlite"));
    QString why;
    ASSERT_TRUE(TSqliteDb::BackupFile(source, copy, &why)) << why.toStdString();
    ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Drop, 1, why)) << why.toStdString();
    ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
    EXPECT_EQ(Rows(copy), 2000);
}
