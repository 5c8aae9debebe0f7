// The rules' files counters reach the database while the service runs (a
// kill loses at most the last minute's counts), and a failed write of them
// is reported instead of answered as done.

#include "AppStorage.h"
#include "Config.h"
#include "MainUnitSrv.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "ServiceApp.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTimer>

namespace {

const QString kCounter = QStringLiteral("Quillorex\\RuleID1\\Options\\FilesCounter");

// Every write of the run-time table fails, as on a full disk.
void RefuseRunTimeWrites(TDmConfig& other, bool refuse)
{
    const QString sql =
        refuse ? QStringLiteral("CREATE TRIGGER cx_full_u BEFORE UPDATE ON tblRunTime BEGIN SELECT RAISE(ABORT, "
                                "'database or disk is full'); END; "
                                "CREATE TRIGGER cx_full_i BEFORE INSERT ON tblRunTime BEGIN SELECT RAISE(ABORT, "
                                "'database or disk is full'); END;")
               : QStringLiteral("DROP TRIGGER cx_full_u; DROP TRIGGER cx_full_i;");
    QString why;
    ASSERT_TRUE(other.dbConfig().Exec(sql, &why)) << why.toStdString();
}

class ServiceCounters : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = MakeStateFolder(t);
        qputenv("STATE_DIRECTORY", QFile::encodeName(state));
        service.ServiceCreate("CorventaXSrv");
        service.ServiceStart({}, 0);
        host = service.DmMainUnitSrv();
        ASSERT_TRUE(host);
        ASSERT_TRUE(WaitFor([&] { return host->StartupComplete(); }));
        ASSERT_TRUE(host->StartupOk()) << host->StartupError().toStdString();
        rule = TRuleList::Global().Find("1");
        ASSERT_TRUE(rule);
        other = OpenConfig(state);  // another connection: what survives a kill of the service
        ASSERT_TRUE(other);
    }
    void TearDown() override
    {
        rule.reset();
        other.reset();
    }
    int Stored() { return other->RunTimeDBStore().ReadInteger(kCounter, -1); }

    TTempDir t;
    QString state;
    TCorventaXService service;
    TDmMainUnitSrv* host = nullptr;
    std::shared_ptr<TDmRule> rule;
    std::unique_ptr<TDmConfig> other;
};

}  // namespace

TEST_F(ServiceCounters, ChangedCountersAreWrittenWhileTheServiceRuns)
{
    EXPECT_TRUE(host->tmrRunTime->isActive());
    EXPECT_EQ(host->tmrRunTime->interval(), 60000);
    rule->MRFilesCounter.store(7);
    host->tmrRunTime->setInterval(20);  // the minute, shortened
    EXPECT_TRUE(WaitFor([&] { return Stored() == 7; })) << Stored();
    rule->MRFilesCounter.store(8);
    EXPECT_TRUE(WaitFor([&] { return Stored() == 8; })) << Stored();

    // Nothing changed: no write at all, so a refusing table is not even touched.
    host->tmrRunTime->stop();
    RefuseRunTimeWrites(*other, true);
    QString error;
    EXPECT_TRUE(host->SaveRunTimeValues(error)) << error.toStdString();
}

TEST_F(ServiceCounters, AFailedCounterWriteIsReportedAndStaysDue)
{
    host->tmrRunTime->stop();
    RefuseRunTimeWrites(*other, true);
    rule->MRFilesCounter.store(5);
    QString error;
    EXPECT_FALSE(host->SaveRunTimeValues(error));
    EXPECT_TRUE(error.contains(QStringLiteral("database or disk is full"))) << error.toStdString();
    // The stop's own write of the counter says so too.
    EXPECT_FALSE(SrvWriteRuleRunTime(*rule, host->Config()->RunTimeDBStore()));
    EXPECT_TRUE(host->Config()->RunTimeDBStore().LastError().contains(QStringLiteral("disk is full")));

    RefuseRunTimeWrites(*other, false);
    EXPECT_TRUE(host->SaveRunTimeValues(error)) << error.toStdString();
    EXPECT_EQ(Stored(), 5);
    EXPECT_TRUE(SrvWriteRuleRunTime(*rule, host->Config()->RunTimeDBStore()));
}
