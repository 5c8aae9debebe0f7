// While paused the service lets go of the run lock once no cycle runs, so
// the desktop program may scan; on continue it takes it back (or waits for
// it, said once).

#include "HostRunLock.h"
#include "MainUnitSrv.h"
#include "ServiceApp.h"
#include "TestSupport.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

TEST(ServicePauseRunLock, PausedServiceLetsGoAndContinueTakesItBack)
{
    TTempDir t;
    const QString state = MakeStateFolder(t);
    qputenv("STATE_DIRECTORY", QFile::encodeName(state));

    TCorventaXService service;
    service.ServiceCreate("CorventaXSrv");
    service.ServiceStart({}, 0);
    TDmMainUnitSrv* host = service.DmMainUnitSrv();
    ASSERT_TRUE(host);
    ASSERT_TRUE(WaitFor([&] { return host->StartupComplete(); }));
    ASSERT_TRUE(host->StartupOk()) << host->StartupError().toStdString();
    THostRunLock desktop;
    desktop.SetFileName(THostRunLock::FileNameFor(state, "CorventaX"));
    EXPECT_TRUE(host->RunLock().Held());
    EXPECT_FALSE(desktop.TryHold());

    service.ServicePause();
    ASSERT_TRUE(WaitFor([&] { return !host->RunLock().Held(); }));
    ASSERT_TRUE(desktop.TryHold()) << "the desktop program may scan now";

    // Continue while the desktop program holds it: the service waits for it.
    service.ServiceContinue();
    EXPECT_FALSE(host->RunLock().Held());
    desktop.Release();
    EXPECT_TRUE(WaitFor([&] { return host->RunLock().Held(); }));
    qunsetenv("STATE_DIRECTORY");
}
