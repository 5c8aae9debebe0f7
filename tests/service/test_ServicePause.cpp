// Pause and continue in the running host: scanning off stops the common
// cycle and the rules' status shows it; continue switches both back.

#include "MainUnitSrv.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "ServiceApp.h"
#include "TestSupport.h"
#include "support_Service.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <sys/stat.h>

TEST(ServicePause, PauseStopsTheCommonCycleAndContinueStartsIt)
{
    TTempDir t;
    qputenv("STATE_DIRECTORY", QFile::encodeName(MakeStateFolder(t)));

    TCorventaXService service;
    service.ServiceCreate("CorventaXSrv");
    service.ServiceStart({}, 0);
    TDmMainUnitSrv* host = service.DmMainUnitSrv();
    ASSERT_TRUE(host);
    ASSERT_TRUE(WaitFor([&] { return host->StartupComplete(); }));
    ASSERT_TRUE(host->StartupOk()) << host->StartupError().toStdString();
    EXPECT_TRUE(host->tmrCyclus->isActive());
    EXPECT_TRUE(host->tmrStatusUpd->isActive());

    // The default rule 1, made active and idle, shows the scanning state.
    auto rule = TRuleList::Global().Find("1");
    ASSERT_TRUE(rule);
    rule->DmRuleOptions->SetActive(true);
    rule->DmRuleOptions->SetDestRuleFunction(1);
    ASSERT_TRUE(WaitFor([&] { return rule->RuleStatus.load() == 10; }));

    service.ServicePause();
    EXPECT_TRUE(service.Paused());
    EXPECT_FALSE(host->Scanning());
    EXPECT_FALSE(host->tmrCyclus->isActive());
    EXPECT_TRUE(WaitFor([&] { return rule->RuleStatus.load() == 1; }));

    service.ServiceContinue();
    EXPECT_TRUE(host->Scanning());
    EXPECT_TRUE(host->tmrCyclus->isActive());
    EXPECT_TRUE(WaitFor([&] { return rule->RuleStatus.load() == 10; }));
    rule->DmRuleOptions->SetActive(false);
    rule.reset();
}

// A pause that comes before the start-up has run still holds after it: the
// start-up's own switching on does not undo it, and continue then scans.
TEST(ServicePause, PauseDuringTheStartUpHoldsAfterIt)
{
    TTempDir t;
    qputenv("STATE_DIRECTORY", QFile::encodeName(MakeStateFolder(t)));

    TCorventaXService service;
    service.ServiceCreate("CorventaXSrv");
    service.ServiceStart({}, 50);
    TDmMainUnitSrv* host = service.DmMainUnitSrv();
    ASSERT_TRUE(host);
    ASSERT_FALSE(host->StartupComplete());
    service.ServicePause();
    ASSERT_TRUE(WaitFor([&] { return host->StartupComplete(); }));
    ASSERT_TRUE(host->StartupOk()) << host->StartupError().toStdString();
    // The start-up's outcome is handled from the event loop.
    WaitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(service.Paused());
    EXPECT_FALSE(host->Scanning());
    EXPECT_FALSE(host->tmrCyclus->isActive());
    service.ServiceContinue();
    EXPECT_TRUE(host->Scanning());
    EXPECT_TRUE(host->tmrCyclus->isActive());
}
