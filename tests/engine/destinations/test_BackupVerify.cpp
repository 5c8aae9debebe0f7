// The backup copy is verified before it replaces the previous backup: a copy
// that fails its check never costs the backup that was there.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "Backup.h"
#include "DestStage.h"
#include "RuleFileInfo.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "ThreadStringList.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
#include "WINPut.h"
#include "support_Destinations.h"
#include "support_FolderRule.h"

namespace {

// Sends one file through a destination cycle whose backup step checks its copy by SHA-1. As set up
// here, the expected checksum is read from a file beside the source and a copy that fails is
// deleted. A test writes the source and an older backup, adjusts the verify options if needed,
// calls Run and then looks at the backup folder, the log and the rule's error flag.
class BackupVerifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterDestinationFileModules();
        t.Rule->SetDestinationStage(t.Stage.get());
        // A fatal failure in SetUp skips the test body, so the tests can use the backup pointer
        // without checking it for null.
        ASSERT_TRUE(t.Rule->CreateBackup(true));
        backup = t.Rule->SlotAs<TDmBackup>(QStringLiteral("DmBackup"));
        ASSERT_NE(backup, nullptr);
        bak = t.Temp.File(QStringLiteral("bak/"));
        QDir().mkpath(bak);
        backup->SetActive(true);
        backup->SetPath(bak);
        backup->SetFirstExt(1);  // the backup keeps the file's name
        TDmVerify* v = backup->Verify();
        v->SetActive(true);
        v->SetAlgorithm(0);  // SHA-1
        v->SetReadCRCFile(true);
        v->SetDeleteIfFail(true);
    }

    // Registers Src + name as the folder source does and runs the destination cycle.
    void Run(const QString& name)
    {
        const QString path = t.Src + name;
        {
            // The inner block ends the locked list before the cycle starts, so Run no longer holds
            // it while the cycle works.
            TLockedList list(t.Rule->RuleSrcFiles);
            auto* info =
                static_cast<TRuleFileInfo*>(list->Objects(t.Rule->GetRuleFileInfoId(path, *list)));
            info->FileName = name;
            info->FileSize = QFileInfo(path).size();
            // The UTC time comes from the disk and the local time is derived from it; access and
            // creation time merely repeat that value and are not the file's own.
            info->FileMTimeUTC = QFileInfo(path).lastModified().toUTC();
            info->FileMTime = info->FileMTimeUTC.toLocalTime();
            info->FileATime = info->FileMTime;
            info->FileCTime = info->FileMTime;
            // Both paths are the source folder because the test files lie directly in it, with no
            // subfolder between.
            info->FilePath = t.Src;
            info->FileBasePath = t.Src;
            info->FileFunction = 1;
            info->FileSourceType = 0;
            info->FileStatus = TRuleFileInfo::StatusTodo;
            info->FileSourceName = path;
        }
        t.Rule->ReqDestinationThread.store(true);
        t.Rule->CyclusDestination();
    }

    TFolderRule t;
    TDmBackup* backup = nullptr;
    QString bak;
};

// Forty zeros have the length of a SHA-1 in hex (160 bits at 4 bits a digit), so the checksum has
// the right form and the check fails on its value.
TEST_F(BackupVerifyTest, FailedVerificationKeepsThePreviousBackup)
{
    ASSERT_TRUE(WriteBytes(QFile::encodeName(t.Src + "a.txt"), "damaged new data"));
    // The checksum that came with the file does not match it.
    ASSERT_TRUE(WriteBytes(QFile::encodeName(t.Src + "a.txt.sha1"), QByteArray(40, '0') + "  a.txt\n"));
    ASSERT_TRUE(WriteBytes(QFile::encodeName(bak + "a.txt"), "the good old backup"));
    Run(QStringLiteral("a.txt"));
    EXPECT_EQ(ReadAll(bak + "a.txt"), "the good old backup") << t.Log.Text().toStdString();
    EXPECT_TRUE(t.Log.Contains(QStringLiteral("Checksum Error between "))) << t.Log.Text().toStdString();
    EXPECT_TRUE(t.Rule->RuleError.load());
    // An empty folder would pass this loop too, but the read of a.txt above already rules that
    // out.
    for (const QString& e : Entries(bak)) EXPECT_EQ(e, QStringLiteral("a.txt"));  // no temporary left
}

TEST_F(BackupVerifyTest, VerifiedBackupReplacesTheOldOneAndGetsItsChecksumFile)
{
    ASSERT_TRUE(WriteBytes(QFile::encodeName(t.Src + "b.txt"), "good new data"));
    ASSERT_TRUE(WriteBytes(QFile::encodeName(bak + "b.txt"), "old backup"));
    // This source has no checksum file beside it, so reading one is switched off; the backup
    // writes its own instead.
    backup->Verify()->SetReadCRCFile(false);
    backup->Verify()->SetDestCRCFile(true);
    Run(QStringLiteral("b.txt"));
    EXPECT_EQ(ReadAll(bak + "b.txt"), "good new data") << t.Log.Text().toStdString();
    EXPECT_TRUE(t.Log.Contains(QStringLiteral("Checksum Successful between "))) << t.Log.Text().toStdString();
    EXPECT_TRUE(t.Log.Contains(QStringLiteral("Backup Successful "))) << t.Log.Text().toStdString();
    // Comparing the whole list also shows that no temporary file stays behind.
    EXPECT_EQ(Entries(bak), (QStringList{QStringLiteral("b.txt"), QStringLiteral("b.txt.sha1")}));
    EXPECT_FALSE(t.Rule->RuleError.load());
    EXPECT_EQ(ReadAll(t.Dst + "b.txt"), "good new data");  // delivered after its backup
}

}  // namespace
