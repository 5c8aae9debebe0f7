// The daily backup of the configuration database checks the database first:
// a damaged one is never copied over the oldest good generation.

#include "Config.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

void SetMTime(const QString& path, const QDateTime& when)
{
    const qint64 s = when.toSecsSinceEpoch();
    const struct timespec times[2] = {{s, 0}, {s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

}  // namespace

TEST(ConfigBackupCheck, ADamagedDatabaseIsNotBackedUpAndTheGenerationsStay)
{
    TTempDir dir;
    const QString file = dir.File(QStringLiteral("CorventaX.sqlite"));
    const QString bak = dir.File(QStringLiteral("Bak"));
    QDir().mkpath(bak);
    QStringList log;
    auto make = [&](TDmConfig& c) {
        c.SetGlobalVar(true);
        c.SetBackupFolder(bak);
        c.SetLogSink([&](const QString& line) { log << line; });
    };
    {
        // Enough settings to fill many pages beyond the first.
        TDmConfig c;
        make(c);
        ASSERT_TRUE(c.OpenDBConfig(QString(), false, file)) << c.LastError().toStdString();
        TJvAppDBStorage::TUpdate update(c.AppDBStore());
        for (int i = 0; i < 400; ++i)
            ASSERT_TRUE(c.AppDBStore().WriteString(QStringLiteral("Quillorex\\RuleID%1\\DmWINGet\\Path").arg(i),
                                                   QStringLiteral("/srv/in/%1/").arg(i).repeated(8)));
        ASSERT_TRUE(update.Commit());
    }
    ASSERT_FALSE(QFileInfo::exists(file + QStringLiteral("-wal")) &&
                 QFileInfo(file + QStringLiteral("-wal")).size() > 0);
    for (int n = 1; n <= 7; ++n) {
        const QString g = TDmConfig::BackupFileName(bak, file, n);
        dir.Write(QStringLiteral("Bak/") + QFileInfo(g).fileName(), "generation " + QByteArray::number(n));
        SetMTime(g, QDateTime(QDate(2026, 1, 1), QTime(8, 0)));
    }
    // Pages past the first overwritten: the header and the schema still read.
    QByteArray content = ReadAll(file);
    ASSERT_GT(content.size(), 4 * 4096);
    for (qsizetype i = 4096 + 8; i < content.size(); i += 7) content[i] = char(0x5A);
    dir.Write(QStringLiteral("CorventaX.sqlite"), content);
    SetMTime(file, QDateTime(QDate(2026, 1, 2), QTime(9, 0)));  // written on a later day: a backup is due

    TDmConfig c;
    make(c);
    EXPECT_FALSE(c.BackupDBConfig(QString(), false, file));
    for (int n = 1; n <= 7; ++n)
        EXPECT_EQ(ReadAll(TDmConfig::BackupFileName(bak, file, n)), "generation " + QByteArray::number(n)) << n;
    EXPECT_FALSE(QFileInfo::exists(TDmConfig::BackupFileName(bak, file, 1) + QStringLiteral(".part")));
    EXPECT_TRUE(c.LastError().contains(QStringLiteral("damaged"))) << c.LastError().toStdString();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.first().startsWith(QStringLiteral("dbConfig Exception: "))) << log.first().toStdString();
    EXPECT_EQ(ReadAll(file), content);  // the damaged file itself is left as it is

    // The open that follows at start-up refuses it too, and still backs nothing up.
    EXPECT_FALSE(c.OpenDBConfig(QString(), false, file));
    for (int n = 1; n <= 7; ++n)
        EXPECT_EQ(ReadAll(TDmConfig::BackupFileName(bak, file, n)), "generation " + QByteArray::number(n)) << n;
}
