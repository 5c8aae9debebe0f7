/*
 * Runs TDmBackup::BackupFile on files in a temporary folder and checks the result code, the name
 * it picks and what is left on disk. The fixture ties the backup to a rule that logs into a
 * collector, and lays out a.txt in one folder beside an empty backup folder. Tests set options,
 * call the Backup helper and then read the backup folder. In the cases here 1 means a backup was
 * written, 2 that it was skipped and 0 that it failed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "Backup.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "support_Destinations.h"

namespace {

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rule.SetExtraLogger(&log);
        backup.SetOwnerRule(&rule);
        backup.SetActive(true);
        in = tmp.Path() + QStringLiteral("/in/");
        out = tmp.Path() + QStringLiteral("/out/");
        QDir().mkpath(out);
        tmp.Write(QStringLiteral("in/a.txt"), "data");
    }
    // The collector is declared after the rule and so is destroyed before it; clearing the pointer
    // here keeps the rule from holding a logger that is gone.
    void TearDown() override { rule.SetExtraLogger(nullptr); }
    // The name goes in as the wanted one and comes back as the one used, such as a.txt.1, so tests
    // set it again before another call.
    int Backup(QString& name)
    {
        return backup.BackupFile(QStringLiteral("a.txt"), in, name, out, backup.FirstExt());
    }

    TTempDir tmp;
    TDmRule rule{3};
    TLogCollector log;
    TDmBackup backup;
    QString in, out;
};

TEST_F(BackupTest, InactiveTouchesNothing)
{
    backup.SetActive(false);
    QString name = QStringLiteral("a.txt");
    EXPECT_EQ(Backup(name), 2);
    EXPECT_TRUE(Entries(out).isEmpty());
}

TEST_F(BackupTest, PathIsReadBackTrimmedWithoutQuotes)
{
    // Outer blanks and the quotes go, while the semicolon and the slash after x stay.
    backup.SetPath(QStringLiteral("  \"/x/\";\"/y\" "));
    EXPECT_EQ(backup.Path(), QStringLiteral("/x/;/y"));
}

TEST_F(BackupTest, OptionsForAnExistingBackup)
{
    tmp.Write(QStringLiteral("out/a.txt"), "old");
    struct TCase {
        int Option, Result;
        const char* Name;
        QByteArray Data;
    };
    // The order matters: options 2 and 3 must leave the old a.txt, 4 writes beside it, and 0 comes
    // last because it overwrites the file the others check.
    for (const TCase& c : {TCase{2, 2, "a.txt", "old"}, TCase{3, 0, "a.txt", "old"},
                           TCase{4, 1, "a.txt.1", "data"}, TCase{0, 1, "a.txt", "data"}}) {
        backup.SetOption(c.Option);
        QString name = QStringLiteral("a.txt");
        EXPECT_EQ(Backup(name), c.Result) << c.Option;
        if (c.Result == 1) EXPECT_EQ(name, QString::fromLatin1(c.Name)) << c.Option;
        EXPECT_EQ(ReadAll(out + QString::fromLatin1(c.Name)), c.Data) << c.Option;
    }
    // Only newer: a backup of the same age is kept.
    backup.SetOption(1);
    // The second entry is the modification time; with the same value on both files the source is
    // not newer, hence result 2.
    const struct timespec t[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(in + QStringLiteral("a.txt")).constData(), t, 0);
    ::utimensat(AT_FDCWD, QFile::encodeName(out + QStringLiteral("a.txt")).constData(), t, 0);
    QString name = QStringLiteral("a.txt");
    EXPECT_EQ(Backup(name), 2);
    EXPECT_TRUE(log.Contains(QStringLiteral("BackupFile, Only Newer Files")));
}

TEST_F(BackupTest, StreamCopyOfAnEmptyFileAndAStoppedCopy)
{
    backup.SetCopyFileFunction(1);
    tmp.Write(QStringLiteral("in/a.txt"), QByteArray());
    QString name = QStringLiteral("a.txt");
    ASSERT_EQ(Backup(name), 1);
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("a.txt")));
    EXPECT_EQ(rule.SourceRuleProgress.load(), 0);

    tmp.Write(QStringLiteral("in/a.txt"), QByteArray(200000, 'x'));
    QFile::remove(out + QStringLiteral("a.txt"));
    rule.DestinationThread.Terminate();
    name = QStringLiteral("a.txt");
    EXPECT_EQ(Backup(name), 0);
    EXPECT_TRUE(Entries(out).isEmpty()) << Entries(out).join(QLatin1Char(' ')).toStdString();
}

// A free name is taken by the complete backup alone: never an empty or
// partial file under it while the copy runs, and nothing left when it fails.
TEST_F(BackupTest, AFreeNameIsNeverSeenEmptyOrLeftBehind)
{
    QByteArray data(128 * 1024, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    tmp.Write(QStringLiteral("in/a.txt"), data);
    tmp.Write(QStringLiteral("out/a.txt"), "older backup\n");
    backup.SetOption(4);  // a.txt exists: the backup becomes a.txt.1
    backup.SetCopyFileFunction(1);
    backup.SetCopyFileBufSize(4);
    backup.SetChunkSleep(2);
    std::atomic<bool> done{false};
    // -1 stands for no wrong size seen; 0 could not, since an empty file is one of the findings.
    std::atomic<qint64> seenShort{-1};
    std::thread watcher([&] {
        const QByteArray name = QFile::encodeName(out + QStringLiteral("a.txt.1"));
        while (!done.load()) {
            struct stat st {};
            if (::stat(name.constData(), &st) == 0 && st.st_size != data.size()) seenShort.store(st.st_size);
        }
    });
    QString name = QStringLiteral("a.txt");
    // An ASSERT would return here with the thread still joinable, which ends the program. The flag
    // must also be set before the join, or the watcher loops on.
    EXPECT_EQ(Backup(name), 1) << log.Text().toStdString();
    done.store(true);
    watcher.join();
    EXPECT_EQ(name, QStringLiteral("a.txt.1"));
    EXPECT_EQ(seenShort.load(), -1) << "a.txt.1 was visible with " << seenShort.load() << " bytes";
    EXPECT_EQ(ReadAll(out + QStringLiteral("a.txt.1")), data);

    // A copy that fails leaves no name taken.
    name = QStringLiteral("missing.txt");
    tmp.Write(QStringLiteral("out/missing.txt"), "x");
    EXPECT_EQ(backup.BackupFile(QStringLiteral("missing.txt"), in, name, out, false), 0);
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("missing.txt.1")));
}

}  // namespace
