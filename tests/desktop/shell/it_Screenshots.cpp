// Screenshots of the real window on an X display (scripts/screenshots runs
// this under xvfb-run, with and without a tray host). Skipped unless
// CX_SCREENSHOT_DIR names the folder for the pictures.

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "Config.h"
#include "DesktopApp.h"
#include "SplashScreen.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSystemTrayIcon>

namespace {

QString ShotFolder()
{
    return qEnvironmentVariable("CX_SCREENSHOT_DIR");
}

void Settle()
{
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    WaitFor([] { return false; }, std::chrono::milliseconds(300));
}

bool SaveScreen(const QString& name)
{
    Settle();
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->grabWindow(0).save(ShotFolder() + "/" + name + ".png");
}

}  // namespace

TEST(Screenshots, SplashWindowMenusAndTray)
{
    if (ShotFolder().isEmpty() || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "set CX_SCREENSHOT_DIR and run on an X display (scripts/screenshots)";
    QDir().mkpath(ShotFolder());
    ApplyProgramStyle(*qApp);
    const bool withTray = qEnvironmentVariable("CX_SCREENSHOT_TRAY") == "1";
    if (withTray) {
        ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(20)));
    }
    const QString tag = withTray ? "tray" : "notray";

    TDesktopRig rig;
    rig.UseSystemTray = true;
    const QString box = rig.Temp.File("box");
    QDir().mkpath(box);
    StoreRules(rig.Data(), {{1, "Invoices to archive", "Accounting", box, box},
                            {2, "Scans to share", "Accounting", box, box},
                            {3, "Logs to backup", "", box, box}});
    {
        auto config = OpenDesktopConfig(rig.Data());
        TDmAdvancedApp app;
        app.SetMigrationCode(1);
        app.SetMinimizeToTray(withTray);
        ASSERT_TRUE(config->AppDBStore().WritePersistent(TDmAdvancedApp::StoragePath, &app, true));
    }
    TfrmSplashScreen splash;
    splash.show();
    splash.SetOperation("Load Settings RuleID: 2");
    ASSERT_TRUE(SaveScreen("splash-" + tag));
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    splash.hide();
    rig.Main()->show();
    rig.Main()->move(40, 60);
    ASSERT_TRUE(SaveScreen("window-scanning-" + tag));
    rig.Main()->mnuCommon->popup(rig.Main()->mapToGlobal(QPoint(4, rig.Main()->menuBar()->height())));
    ASSERT_TRUE(SaveScreen("menu-common-" + tag));
    rig.Main()->mnuCommon->hide();
    rig.Main()->mniCommonScanningClick();
    ASSERT_TRUE(SaveScreen("window-scanning-off-" + tag));
    if (withTray) {
        QScreen* screen = QGuiApplication::primaryScreen();
        rig.Main()->pmnTrayIcon->popup(QPoint(screen->geometry().width() - 200, 36));
        ASSERT_TRUE(SaveScreen("tray-menu-" + tag));
        rig.Main()->pmnTrayIcon->hide();
    }
    ASSERT_TRUE(rig.Stop());
}
