// Backups on the power-loss file system: a power cut right after the backup
// copies (keeping every folder change) leaves each backup name whole, both
// one that replaced the previous backup and one under a free name.

#include <gtest/gtest.h>

#include <QFile>

#include "Backup.h"
#include "PowerFs.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "support_Destinations.h"

namespace {

struct TBackupCut {
    const char* Name;
    int Option;            // 0 overwrite, 4 a free name
    const char* Expected;  // the name the backup takes
};

class BackupPowerCutTest : public ::testing::TestWithParam<TBackupCut> {};

TEST_P(BackupPowerCutTest, EveryBackupNameIsWholeAfterACut)
{
    const TBackupCut& c = GetParam();
    TTempDir tmp;
    TPowerFs fs(tmp.File(QStringLiteral("power")));
    if (!MountForTest(fs)) return;
    const QString in = fs.File(QStringLiteral("in/")), out = fs.File(QStringLiteral("out/"));
    QByteArray data(40000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    const QByteArray older = "the previous backup\n";
    ASSERT_TRUE(WriteDurably(in + QStringLiteral("a.txt"), data));
    ASSERT_TRUE(WriteDurably(out + QStringLiteral("a.txt"), older));

    TDmRule rule{5};
    TLogCollector log;
    rule.SetExtraLogger(&log);
    TDmBackup backup;
    backup.SetOwnerRule(&rule);
    backup.SetActive(true);
    backup.SetOption(c.Option);
    QString name = QStringLiteral("a.txt");
    ASSERT_EQ(backup.BackupFile(QStringLiteral("a.txt"), in, name, out, false), 1) << log.Text().toStdString();
    ASSERT_EQ(name, QString::fromLatin1(c.Expected));
    rule.SetExtraLogger(nullptr);

    QString error;
    ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Keep, 1, error)) << error.toStdString();
    ASSERT_TRUE(fs.Remount(error)) << error.toStdString();
    const QByteArray kept = ReadAll(out + name);
    EXPECT_TRUE(kept == data || (c.Option == 0 && kept == older))
        << name.toStdString() << " holds " << kept.size() << " bytes after the cut";
    if (c.Option != 0) EXPECT_EQ(ReadAll(out + QStringLiteral("a.txt")), older);
}

INSTANTIATE_TEST_SUITE_P(Options, BackupPowerCutTest,
                         ::testing::Values(TBackupCut{"Replaced", 0, "a.txt"}, TBackupCut{"FreeName", 4, "a.txt.1"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
