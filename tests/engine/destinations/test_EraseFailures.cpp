// What the callers of the overwriting delete methods make of a refused or
// failed erase: a failure with its reason, never a success.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

#include "DestStage.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
#include "WINPut.h"
#include "Crypto.h"
#include "support_Destinations.h"
#include "support_FolderRule.h"

namespace {

// Files may not grow beyond limit bytes while this lives: an erase pass
// (whole blocks) then fails after its first bytes.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        FHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = FOld;
        lim.rlim_cur = limit;
        FSet = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~TFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FHandler);
    }
    bool Set() const { return FSet; }

private:
    struct rlimit FOld {};
    void (*FHandler)(int) = nullptr;
    bool FSet = false;
};

// Existing-file mode 13 deletes the old destination by the rule's method:
// one with a second name is refused, and the delivery fails with the reason.
TEST(EraseFailures, ExistingDestinationWithASecondNameIsNotErased)
{
    TFolderRule t;
    t.Rule->DmRuleOptions->SetDeleteType(1);
    t.Destination().SetFailIfExistId(13);
    ASSERT_TRUE(WriteBytes(QFile::encodeName(t.Src + "a.txt"), "new data"));
    ASSERT_TRUE(WriteBytes(QFile::encodeName(t.Dst + "a.txt"), "old data"));
    const QString other = t.Temp.File(QStringLiteral("other-name.txt"));
    ASSERT_EQ(::link(QFile::encodeName(t.Dst + "a.txt").constData(), QFile::encodeName(other).constData()), 0);
    EXPECT_EQ(t.DeliverAll(), 1) << t.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(other), "old data");
    EXPECT_EQ(ReadAll(t.Dst + "a.txt"), "old data");
    EXPECT_TRUE(t.Log.Contains(QStringLiteral("Error deleting Destination File ") + t.Dst + "a.txt"))
        << t.Log.Text().toStdString();
    EXPECT_TRUE(t.Log.Contains(QStringLiteral("hard links"))) << t.Log.Text().toStdString();
}

class DeleteFunctionEraseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rule.SetExtraLogger(&log);
        rule.DmRuleOptions->SetDisplayName(QStringLiteral("R6"));
        rule.DmRuleOptions->SetDestRuleFunction(2);
        rule.DmRuleOptions->SetDeleteType(1);
        stage.SetWaitFunction([this](TDmRule&, int) { ++waits; });
        if (!TRuleModuleRegistry::Global().Find("TDmDelete"))
            TRuleModuleRegistry::Global().Register("TDmDelete", [](TDmRule&) { return new TDmDelete; });
        ASSERT_TRUE(rule.CreateModule(true, "DmDelete", "TDmDelete", "", ""));
        qobject_cast<TDmDelete*>(rule.Slot("DmDelete"))->SetRetries(2);
    }
    void TearDown() override { rule.SetExtraLogger(nullptr); }

    TTempDir tmp;
    TDmRule rule{6};
    TLogCollector log;
    TDestStage stage;
    int waits = 0;
};

// The erase stopped after its first bytes: the damaged file is removed, but
// the file was not erased as asked, and that is reported as the failure it is.
TEST_F(DeleteFunctionEraseTest, EraseThatDidNotCompleteIsADeleteError)
{
    const QString f = tmp.Write(QStringLiteral("secret.txt"), QByteArray(100, 's'));
    TDeliveryRequest r = RequestForFile(tmp.Path() + QLatin1Char('/'), QStringLiteral("secret.txt"), 2);
    bool delivered = true;
    {
        TFileSizeLimit limit(1000);
        ASSERT_TRUE(limit.Set());
        delivered = stage.DeliverToDestinations(rule, r);
    }
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(log.Contains(QStringLiteral("Deleted "))) << log.Text().toStdString();
    EXPECT_TRUE(log.Contains(QStringLiteral("1 [DELETE] Delete Error ") + f + QStringLiteral(";100")))
        << log.Text().toStdString();
    EXPECT_TRUE(log.Contains(QStringLiteral("1 [DELETE] Short pass on ")) ||
                log.Contains(QStringLiteral("1 [DELETE] Write error on ")))
        << log.Text().toStdString();
    EXPECT_TRUE(rule.RuleError.load());
    EXPECT_EQ(rule.MRFilesCounter.load(), 0u);
    EXPECT_EQ(waits, 0);  // nothing is left to try again on
}

TEST_F(DeleteFunctionEraseTest, RefusedEraseIsRetriedThenReported)
{
    const QString f = tmp.Write(QStringLiteral("linked.txt"), "data");
    ASSERT_EQ(::link(QFile::encodeName(f).constData(), QFile::encodeName(tmp.File("second")).constData()), 0);
    EXPECT_FALSE(stage.DeliverToDestinations(
        rule, RequestForFile(tmp.Path() + QLatin1Char('/'), QStringLiteral("linked.txt"), 2)));
    EXPECT_EQ(waits, 2);
    EXPECT_TRUE(log.Contains(QStringLiteral("1 [DELETE] Delete Error ") + f)) << log.Text().toStdString();
    EXPECT_TRUE(log.Contains(QStringLiteral("hard links"))) << log.Text().toStdString();
    EXPECT_EQ(ReadAll(tmp.File("second")), "data");
}

// The encryption work file is erased by the rule's method after delivery; an
// erase that fails is reported with its reason, not passed over.
TEST(EraseFailures, WorkFileEraseThatFailsIsReported)
{
    TFolderRule t;
    t.Rule->DmRuleOptions->SetDeleteType(1);
    TDmCrypto* crypto = t.Destination().Crypto();
    crypto->SetActive(true);
    crypto->SetEncDec(0);
    crypto->SetCipherAlg(15);
    crypto->SetExtention(QStringLiteral(".enc"));
    ASSERT_TRUE(crypto->SetEncPassphrase(QStringLiteral("secret words")));
    ASSERT_TRUE(WriteBytes(QFile::encodeName(t.Src + "doc.txt"), QByteArray(100, 'd')));
    int failed = -1;
    {
        TFileSizeLimit limit(1000);  // the copy fits, an erase pass of a whole block does not
        ASSERT_TRUE(limit.Set());
        failed = t.DeliverAll();
    }
    EXPECT_EQ(failed, 0) << t.Log.Text().toStdString();  // the delivery itself is complete
    EXPECT_TRUE(QFile::exists(t.Dst + "doc.txt.enc"));
    EXPECT_TRUE(t.Log.Contains(QStringLiteral("Error deleting Work File "))) << t.Log.Text().toStdString();
    EXPECT_TRUE(t.Log.Contains(QStringLiteral("Short pass on ")) || t.Log.Contains(QStringLiteral("Write error on ")))
        << t.Log.Text().toStdString();
    EXPECT_TRUE(t.Rule->RuleError.load());
}

}  // namespace
