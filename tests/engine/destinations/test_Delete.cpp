/*
 * Tests deletion at two levels: DeleteFileByMethod called directly with a method number, and a
 * rule with function 2 whose request runs through the delivery stage. The direct tests point
 * XDG_DATA_HOME at a temporary folder, so what goes to the trash lands where the test can read it.
 * The fixture tests fill the rule's DmDelete slot first, then judge a delivery by its return
 * value, the log, the rule's counters and the recorded waits.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <vector>

#include "Delete.h"
#include "GlobalSystem.h"
#include "DestStage.h"
#include "EventOptions.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
#include "support_Destinations.h"

namespace {

TEST(DeleteByMethod, EveryMethodRemovesTheFileAndDisabledKeepsIt)
{
    TTempDir dir;
    const QString home = dir.File("xdg");
    QDir().mkpath(home);
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    for (int method : {0, 1, 2, 3, 4, 9}) {
        SCOPED_TRACE(method);
        const QString f = dir.Write(QStringLiteral("m%1.txt").arg(method), "data");
        // With the switch off the call still returns true, so the result alone does not say
        // whether the file is gone.
        EXPECT_TRUE(DeleteFileByMethod(false, f, method));
        EXPECT_TRUE(QFile::exists(f));
        QString error;
        EXPECT_TRUE(DeleteFileByMethod(true, f, method, &error)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(f));
        QString missingError;
        // The file no longer exists here, so a second delete must fail and give a reason.
        EXPECT_FALSE(DeleteFileByMethod(true, f, method, &missingError));
        EXPECT_FALSE(missingError.isEmpty());
    }
    qputenv("XDG_DATA_HOME", oldXdg);
    // qgetenv returns an empty array for an unset variable too, so an empty old value is turned
    // back into no variable.
    if (oldXdg.isEmpty()) qunsetenv("XDG_DATA_HOME");
}

TEST(DeleteByMethod, TrashEntryCarriesItsTrashInfo)
{
    TTempDir dir;
    const QString home = dir.File("xdg");
    QDir().mkpath(home);
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    const QString f = dir.Write("in box/report 1.txt", "trash me");
    ASSERT_TRUE(DeleteFileByMethod(true, f, 4));
    qputenv("XDG_DATA_HOME", oldXdg);
    if (oldXdg.isEmpty()) qunsetenv("XDG_DATA_HOME");

    EXPECT_FALSE(QFile::exists(f));
    EXPECT_EQ(ReadAll(home + "/Trash/files/report 1.txt"), "trash me");
    const QString info = QString::fromUtf8(ReadAll(home + "/Trash/info/report 1.txt.trashinfo"));
    const QStringList lines = info.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "[Trash Info]");
    // The slash is excluded from the encoding, so the separators stay while the spaces change: "in
    // box/report 1.txt" ends the line as "in%20box/report%201.txt".
    EXPECT_EQ(lines[1], "Path=" + QString::fromLatin1(QUrl::toPercentEncoding(f, "/")));
    EXPECT_TRUE(lines[2].startsWith("DeletionDate="));
    // "DeletionDate=" is 13 characters long, so mid(13) starts at the date itself.
    EXPECT_TRUE(QDateTime::fromString(lines[2].mid(13), Qt::ISODate).isValid());
}

class DeleteFunctionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rule.SetExtraLogger(&log);
        rule.DmRuleOptions->SetDisplayName(QStringLiteral("R5"));
        rule.DmRuleOptions->SetDestRuleFunction(2);
        stage.SetWaitFunction([this](TDmRule&, int seconds) { waits.push_back(seconds); });
        // The registry is shared by the whole process, so another fixture may have registered the
        // name already.
        if (!TRuleModuleRegistry::Global().Find("TDmDelete"))
            TRuleModuleRegistry::Global().Register("TDmDelete", [](TDmRule&) { return new TDmDelete; });
        ASSERT_TRUE(rule.CreateModule(true, "DmDelete", "TDmDelete", "", ""));
        settings = qobject_cast<TDmDelete*>(rule.Slot("DmDelete"));
    }
    // log is declared after rule and so is destroyed before it; the rule must not keep a pointer
    // to it.
    void TearDown() override { rule.SetExtraLogger(nullptr); }
    TDeliveryRequest Req(const QString& name)
    {
        TDeliveryRequest r;
        r.ReadPath = tmp.Path() + "/";
        r.ReadSubPath = tmp.Path() + "/";
        r.FileName = name;
        r.OutputName = name;
        // The size is taken from the request and not from the disk: the log shows ";4" even for a
        // file that was never there.
        r.FileSize = 4;
        r.FileFunction = 2;
        return r;
    }

    TTempDir tmp;
    TDmRule rule{5};
    TLogCollector log;
    TDestStage stage;
    TDmDelete* settings = nullptr;
    std::vector<int> waits;
};

TEST_F(DeleteFunctionTest, DeletesWithoutTouchingDestinations)
{
    // This entry has no module to deliver with, so success shows that the delete function does not
    // use the list.
    rule.DmRuleOptions->Destinations()->Add("ID1[WIN]/nowhere/");
    tmp.Write("gone.txt", "data");
    EXPECT_TRUE(stage.DeliverToDestinations(rule, Req("gone.txt")));
    EXPECT_FALSE(QFile::exists(tmp.File("gone.txt")));
    EXPECT_TRUE(log.Contains("1 [DELETE] Deleted " + tmp.Path() + "/gone.txt;4"));
    EXPECT_EQ(rule.MRFilesCounter.load(), 1u);
}

TEST_F(DeleteFunctionTest, VanishedFileCountsAsDeleted)
{
    EXPECT_TRUE(stage.DeliverToDestinations(rule, Req("never-there.txt")));
    EXPECT_TRUE(log.Contains("Deleted " + tmp.Path() + "/never-there.txt;4"));
}

TEST_F(DeleteFunctionTest, StubbornFileIsRetriedThenReported)
{
    // A folder in place of the file: unlink refuses it on every pass.
    QDir().mkpath(tmp.File("stuck"));
    settings->SetRetries(3);
    settings->SetRetriesTime(2);
    rule.CreateDmEventOptions(true);
    EXPECT_FALSE(stage.DeliverToDestinations(rule, Req("stuck")));
    // Three retries give three waits of 2 seconds, recorded by the wait function and not slept.
    EXPECT_EQ(waits, (std::vector<int>{2, 2, 2}));
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(log.Contains(QStringLiteral("1 [DELETE] Delete Error, retry %1 after 2 seconds").arg(i)));
    EXPECT_TRUE(log.Contains("1 [DELETE] Delete Error " + tmp.Path() + "/stuck;4"));
    EXPECT_TRUE(rule.RuleError.load());
    EXPECT_TRUE(QFileInfo(tmp.File("stuck")).isDir());
}

}  // namespace
