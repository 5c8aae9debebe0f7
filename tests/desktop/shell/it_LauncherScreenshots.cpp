// Screenshots of the launchers' windows on an X display (scripts/screenshots
// runs this under xvfb-run): the rule information window, the about box, the
// icon legend, the network-drive window with entries and an open-folder
// message. Skipped unless CX_SCREENSHOT_DIR names the folder for the pictures.

#include "DesktopApp.h"
#include "NetworkDrive.h"
#include "NetworkMount.h"
#include "RuleFolders.h"
#include "RuleList.h"
#include "TfrmAbout.h"
#include "TfrmMRInfo.h"
#include "TfrmNetworkDriveSetup.h"
#include "support_Desktop.h"
#include "ShotSupport.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>

TEST(LauncherScreenshots, InfoAboutLegendNetworkDrivesAndAFolderMessage)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    ApplyProgramStyle(*qApp);
    TDesktopRig rig;
    const QString box = rig.Temp.File("box");
    QDir().mkpath(box);
    StoreRules(rig.Data(),
               {{1, "Invoices to archive", "Accounting", box, box}, {2, "Scans to share", "", box, box}},
               3600000);
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    TfrmMain* main = rig.Main();
    main->tmrStatusUpd->stop();
    main->show();
    main->resize(900, 600);
    main->move(20, 20);
    main->SelectRule("1");

    main->mniRuleInfo->trigger();
    TfrmMRInfo* info = main->RuleInfoWindow();
    ASSERT_TRUE(info);
    info->MemoInfo->setPlainText(
        "Invoices from the scanner room arrive as PDF.\n"
        "They are archived by month; ask Ann before changing the folder.\n\n"
        "Contact: accounting@example.test");
    info->move(200, 120);
    ASSERT_TRUE(SaveScreen("rule-info-window"));
    info->mnuOptions->popup(info->mapToGlobal(QPoint(4, 24)));
    ASSERT_TRUE(SaveScreen("rule-info-options-menu"));
    info->mnuOptions->hide();
    info->close();

    TfrmAbout about(main);
    about.lblVersion->setText("Quillorex v1.0.0.0");
    about.show();
    ASSERT_TRUE(SaveScreen("about-box"));
    about.close();

    main->pmnLegend->popup(main->mapToGlobal(QPoint(260, 90)));
    ASSERT_TRUE(SaveScreen("icon-legend"));
    main->pmnLegend->hide();

    // The window lists what it is given; Apply and Save are not pressed here.
    main->mniNetworkDrive->trigger();
    TfrmNetworkDriveSetup* drives = main->NetworkDriveWindow();
    ASSERT_TRUE(drives);
    const struct {
        const char *Folder, *User, *Password, *MountPoint;
    } entries[] = {{"//fileserver/invoices", "accounting", "secret", "/mnt/invoices"},
                   {"//fileserver/scans", "", "", "/mnt/scans"},
                   {"//nas.example.test/archive", "backup", "p,w", ""}};
    for (const auto& e : entries) {
        drives->edtNetworkFolder->setText(e.Folder);
        drives->edtUsername->setText(e.User);
        drives->edtPassword->setText(e.Password);
        drives->edtDriveLetter->setText(e.MountPoint);
        drives->btnAddClick();
    }
    drives->lbxNetworkDrives->setCurrentRow(0);
    drives->lbxNetworkDrivesClick();
    drives->edtNetworkDrive->setValue(5);
    drives->move(180, 100);
    ASSERT_TRUE(SaveScreen("network-drive-window"));
    drives->close();

    // The message the opener shows for a list with a file and a missing folder.
    const QString file = rig.Temp.Write("box/report.pdf", "x");
    rig.Questions.Asked.clear();
    OpenFolderInShell(box + ";" + file + ";" + rig.Temp.File("gone"));
    ASSERT_EQ(rig.Questions.Asked.size(), 1);
    QMessageBox message(QMessageBox::Critical, "CorventaX", rig.Questions.Asked[0], QMessageBox::Ok, main);
    message.setWindowModality(Qt::NonModal);
    message.show();
    ASSERT_TRUE(SaveScreen("open-folder-message"));
    message.close();
    ASSERT_TRUE(rig.Stop());
}
