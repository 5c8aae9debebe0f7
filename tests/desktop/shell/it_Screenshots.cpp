// Screenshots of the real window on an X display (scripts/screenshots runs
// this under xvfb-run, with and without a tray host). Skipped unless
// CX_SCREENSHOT_DIR names the folder for the pictures.

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "Config.h"
#include "DesktopApp.h"
#include "DisableThread.h"
#include "GroupDialog.h"
#include "InfoWindow.h"
#include "RadioGroup.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "RulePopupWindows.h"
#include "UnitTypesRuleOptions.h"
#include "UserMode.h"
#include "SplashScreen.h"
#include "support_Desktop.h"
#include "ShotSupport.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QTreeView>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSystemTrayIcon>

#include <chrono>
#include <thread>

// Puts the real window into chosen states and photographs each one. The three tests share a
// pattern: store rules in the rig's data folder, start the window, set a state through its own
// controls or directly on the live rule objects, then save the screen. Storage must be written
// before rig.Start(), and states faked on a rule can be set only after it. Where a faked state
// must hold still, the status timer is stopped and its handler called by hand. The first test runs
// with or without a tray; the other two skip the tray run.
TEST(Screenshots, SplashWindowMenusAndTray)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    ApplyProgramStyle(*qApp);
    const bool withTray = qEnvironmentVariable("CX_SCREENSHOT_TRAY") == "1";
    if (withTray) {
        // The tray host is a separate program that may come up after the test, so it gets up to 20
        // seconds.
        ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(20)));
    }
    // The tag ends each picture name of this test, so the runs with and without a tray do not
    // overwrite each other's files.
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
    // The buttons and the id above the list at the smallest size.
    const QSize normal = rig.Main()->size();
    rig.Main()->resize(rig.Main()->minimumSize());
    ASSERT_TRUE(SaveScreen("window-minimum-" + tag));
    rig.Main()->resize(normal);
    // A long copy under way: the bar and the panel's line with its sizes.
    if (auto rule = TRuleList::Global().Find(QStringLiteral("3"))) {
        rig.Main()->SelectRule("3");
        // From here the refresh runs only where the test calls it, so the faked progress is drawn
        // at known moments.
        rig.Main()->tmrStatusUpd->stop();
        rule->DestinationInfo.SetValue("[WINPUT] Copy " + box + "/disk-image.iso to " + box + "/archive/disk-image.iso");
        // 1536 << 20 is 1,610,612,736 bytes, or 1.5 GiB. The 64-bit type is needed below, where
        // size * 42 is 67,645,734,912 before the division by 100 gives 676,457,349.
        const qint64 size = qint64(1536) << 20;
        rule->DestinationRuleProgress.Bytes(0, size);
        rule->DestinationRun.Begin(3, size + (qint64(40) << 20));
        // Time for a rate to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        rule->DestinationRuleProgress.Bytes(size * 42 / 100, size);
        rig.Main()->tmrStatusUpdTimer();
        ASSERT_TRUE(SaveScreen("window-transfer-progress-" + tag));
        rig.Main()->resize(rig.Main()->minimumSize());
        // The smaller window is refreshed by hand too, since the timer is still off.
        rig.Main()->tmrStatusUpdTimer();
        ASSERT_TRUE(SaveScreen("window-minimum-transfer-progress-" + tag));
        // The faked transfer is cleared before the timer starts again, so the later pictures do
        // not show it.
        rule->DestinationRuleProgress.store(0);
        rule->DestinationRun.Clear();
        rig.Main()->tmrStatusUpd->start();
        rig.Main()->resize(normal);
    }
    // popup() returns at once, unlike exec(), so the picture can be taken while the menu is open.
    rig.Main()->mnuCommon->popup(rig.Main()->mapToGlobal(QPoint(4, rig.Main()->menuBar()->height())));
    ASSERT_TRUE(SaveScreen("menu-common-" + tag));
    rig.Main()->mnuCommon->hide();
    rig.Main()->mniCommonScanningClick();
    ASSERT_TRUE(SaveScreen("window-scanning-off-" + tag));
    if (withTray) {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Opens the menu near the top right corner: on a screen 1280 pixels wide, its x position
        // is 1080.
        rig.Main()->pmnTrayIcon->popup(QPoint(screen->geometry().width() - 200, 36));
        ASSERT_TRUE(SaveScreen("tray-menu-" + tag));
        rig.Main()->pmnTrayIcon->hide();
    }
    ASSERT_TRUE(rig.Stop());
}

// Builds one busy rule list and reuses it for the log, search, menu, icon view and dialog
// pictures. Each dialog or menu is closed before the next picture, as the whole screen is saved.
TEST(Screenshots, RuleListDialogsAndLog)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    if (qEnvironmentVariable("CX_SCREENSHOT_TRAY") == "1") GTEST_SKIP() << "taken once, without the tray";
    QDir().mkpath(ShotFolder());
    ApplyProgramStyle(*qApp);
    TDesktopRig rig;
    const QString box = rig.Temp.File("box");
    QDir().mkpath(box);
    std::vector<TStoredRule> rules;
    const char* groups[] = {"Accounting", "Scans", "", "Backups"};
    // The remainder of i by 4 picks the group: rule 1 goes to "Scans", rule 3 to "Backups" and
    // rule 4 to "Accounting", while rules 2, 6 and 10 have none. Odd numbers are named "to
    // archive", even ones "to share".
    for (int i = 1; i <= 12; ++i)
        rules.push_back({i, QStringLiteral("Rule %1 %2").arg(i).arg(i % 2 ? "to archive" : "to share"), groups[i % 4], box, box});
    StoreRules(rig.Data(), rules, 3600000);
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    TfrmMain* main = rig.Main();
    main->tmrStatusUpd->stop();
    main->show();
    main->resize(900, 600);
    main->move(40, 40);
    // Several states: disabled copy and delete rules, on hold, in error.
    auto rule = [](int id) { return TRuleList::Global().Find(QString::number(id)); };
    rule(2)->DmRuleOptions->SetActive(false);
    rule(3)->DmRuleOptions->SetDestRuleFunction(1);
    rule(4)->DmRuleOptions->SetHoldState(true);
    rule(5)->RuleError.store(true);
    rule(6)->DmRuleOptions->SetDestRuleFunction(2);
    rule(7)->DmRuleOptions->SetActive(false);
    rule(7)->DmRuleOptions->SetDestRuleFunction(1);
    main->SelectRule("1");
    for (int i = 0; i < 30; ++i)
        rule(1)->UpdateLogging(0, 1, i % 3 ? "[WINGET]" : "[WINPUT]",
                               i % 5 == 0 ? QStringLiteral("Error: \"/srv/in/%1.txt\" could not be opened").arg(i)
                                          : QStringLiteral("File copied to \"/srv/archive/%1.txt\"").arg(i));
    main->tmrStatusUpdTimer();
    ASSERT_TRUE(SaveScreen("rule-list-groups-log"));

    // The search box finds "Rule 4" (on hold): the status button shows it.
    main->edtFindRule->setText("rule 4");
    main->edtFindRuleChange();
    main->tmrStatusUpdTimer();
    main->pmnLegend->popup(main->mapToGlobal(QPoint(250, 120)));
    ASSERT_TRUE(SaveScreen("search-status-button-legend"));
    main->pmnLegend->hide();
    main->SelectRule("2");
    main->pmnMovingRule->popup(main->mapToGlobal(QPoint(120, 260)));
    ASSERT_TRUE(SaveScreen("rule-list-popup"));
    main->pmnMovingRule->hide();

    main->mniIconViewStyle->setChecked(true);
    // setChecked() does not trigger a menu action, so its click handler is called directly, both
    // here and when the view is switched back.
    main->mniIconViewStyleClick();
    main->SelectRule("5");
    ASSERT_TRUE(SaveScreen("rule-list-icon-view"));
    main->mniIconViewStyle->setChecked(false);
    main->mniIconViewStyleClick();

    TfrmDisableThread wait(rule(1), main, 1000000, 180);
    wait.PrgBr->setValue(60);
    // open() shows the dialog and returns, where exec() would block the test before the picture.
    wait.open();
    ASSERT_TRUE(SaveScreen("wait-dialog"));
    wait.TimerPrgBar->stop();
    wait.CloseDisableThread = true;
    wait.close();

    // The group dialog is opened with no rule selected.
    main->lstbxMovingRule->clearSelection();
    main->AddMRGroup1->trigger();
    ASSERT_TRUE(main->GroupDialog());
    main->GroupDialog()->edtGroupName->setText("Orders");
    ASSERT_TRUE(SaveScreen("group-dialog"));
    main->GroupDialog()->btnCloseClick();

    main->mniUserMode->trigger();
    ASSERT_TRUE(main->UserModeDialog());
    main->UserModeDialog()->rgpUserMode->SetItemIndex(1);
    main->UserModeDialog()->move(200, 100);
    ASSERT_TRUE(SaveScreen("user-mode-dialog"));
    main->UserModeDialog()->close();

    TfrmInfo info(main);
    info.ShowFile(" Pascal Script Info", rig.Temp.Write("PascalScript.txt",
                                                       "procedure OnScan;\nbegin\n  psLogWrite(1, 'Scan', 'started');\nend;\n"));
    info.move(250, 150);
    ASSERT_TRUE(SaveScreen("info-window"));
    info.close();
    ASSERT_TRUE(rig.Stop());
}

// The popups of two rules' events at the screen's corner: a delivered file
// (light blue) above a failed delivery (red), beside the main window.
TEST(Screenshots, RulePopupsOfTwoRules)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    if (qEnvironmentVariable("CX_SCREENSHOT_TRAY") == "1") GTEST_SKIP() << "taken once, without the tray";
    QDir().mkpath(ShotFolder());
    ApplyProgramStyle(*qApp);
    TDesktopRig rig;
    const QString in1 = rig.Temp.File("in1"), in2 = rig.Temp.File("in2"), out = rig.Temp.File("out");
    for (const QString& f : {in1, in2, out}) QDir().mkpath(f);
    // "blocker" is a plain file, so no folder "sub" can exist below it, and each delivery of rule
    // 2 must fail.
    const QString blocked = rig.Temp.Write("out/blocker", "x") + "/sub";
    StoreRules(rig.Data(), {{1, "Invoices to archive", "Accounting", in1, out},
                            {2, "Scans to share", "Accounting", in2, blocked}});
    StorePopupEvent(rig.Data(), 1, "Invoice %SFN archived", false);
    StorePopupEvent(rig.Data(), 2, "Scans to share: delivery failed", true);
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    rig.Main()->show();
    rig.Main()->move(40, 60);
    // Rule 2 gets its file first, and the next file is written only when its popup is up. This
    // fixes the order, so the delivered file's popup comes second and stands above the failed one.
    rig.Temp.Write("in2/scan-0042.pdf", "s");
    ASSERT_TRUE(WaitFor([&] { return rig.Main()->Popups()->PopupOf(2); }));
    rig.Temp.Write("in1/invoice-2026-118.pdf", "a");
    ASSERT_TRUE(WaitFor([&] { return rig.Main()->Popups()->PopupOf(1); }));
    ASSERT_TRUE(SaveScreen("event-popups"));
    ASSERT_TRUE(rig.Stop());
}
