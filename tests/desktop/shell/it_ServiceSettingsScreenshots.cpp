// Screenshots of the service setup (after an install, and while a start is
// under way) and of both settings dialogs with the import's confirmation,
// on an X display (scripts/screenshots runs this under xvfb-run). Skipped
// unless CX_SCREENSHOT_DIR names the folder for the pictures.

#include "AppStorage.h"
#include "Config.h"
#include "DesktopApp.h"
#include "ServiceStandIn.h"
#include "TfrmExportToRegistry.h"
#include "TfrmSettingsTransfer.h"
#include "support_Desktop.h"
#include "ShotSupport.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <unistd.h>

// One running window gives the pictures in a fixed order: service setup, export, import. The
// import reads the file the export step wrote, so the two can't be swapped.
TEST(ServiceSettingsScreenshots, ServiceSetupAndBothSettingsDialogs)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    ApplyProgramStyle(*qApp);
    TServiceStandIn standIn;
    TDesktopRig rig;
    const QString box = rig.Temp.File("box");
    QDir().mkpath(box);
    // The cycle of 3600000 ms is one hour, far longer than the test runs. Source and destination
    // of the rules are the same folder, since nothing has to be delivered.
    StoreRules(rig.Data(),
               {{1, "Invoices to archive", "Accounting", box, box},
                {2, "Scans to share", "", box, box},
                {3, "Reports to the web", "Accounting", box, box}},
               3600000);
    {
        // What the confirmation names: a command, a rule reference and a server switch.
        auto config = OpenDesktopConfig(rig.Data());
        // The configuration is released at the end of this block, before Start opens the same
        // database.
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        s.WriteString("Quillorex\\RuleID1\\DmCMDAfter\\CommandLine", "/usr/local/bin/notify-accounts --done");
        s.WriteString("Quillorex\\RuleID3\\DmEvtOnError\\RuleTriggerId", "1");
        s.WriteString("Quillorex\\DmServers\\UseHTTPSrv", "TRUE");
        s.WriteString("Quillorex\\DmHTTPSrv\\Port", "8080");
    }
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    rig.Main()->resize(900, 600);
    rig.Main()->show();
    TShellPrompt prompt;
    prompt.OnModal = [](QDialog& d) { d.accept(); };

    TServiceControlOptions o;
    o.BaseName = QStringLiteral("CorventaX");
    // cleanPath resolves the dots as text: from /b/tests/desktop/shell this gives
    // /b/service/CorventaXSrv.
    o.ProgramFile =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../../../service/CorventaXSrv");
    o.UnitDir = standIn.Units();
    o.ProgramOwner = ::geteuid();
    // The marker is made in a temporary folder, so looking for it doesn't depend on the machine's
    // own systemd.
    o.SystemdMarker = standIn.Temp.File("run-systemd");
    QDir().mkpath(o.SystemdMarker);
    rig.Main()->SetServiceOptions(o);
    rig.Main()->mniServiceClick();
    TfrmExportToRegistry* w = rig.Main()->ServiceSetupWindow();
    ASSERT_TRUE(w);
    w->btnSrvInstall->click();
    // The click returns while the installation is still at work, so the picture waits for its end.
    ASSERT_TRUE(WaitFor([&] { return !w->Working(); }));
    EXPECT_TRUE(SaveScreen("service_setup_installed"));
    // Set before the click: the delay holds the unit in "activating" long enough for the second
    // picture.
    standIn.Set("start-delay", "4000");
    w->btnSrvStart->click();
    ASSERT_TRUE(WaitFor([&] { return standIn.Active("CorventaX.service") == "activating"; }));
    EXPECT_TRUE(SaveScreen("service_setup_starting"));
    ASSERT_TRUE(WaitFor([&] { return !w->Working(); }));
    w->close();

    const QString file = rig.Temp.File("transfer.sqlite");
    // Runs inside mniExportSettingsClick, through the prompt's RunModal. The cast to a reference
    // throws when another dialog turns up, so a wrong dialog can't pass unnoticed.
    prompt.OnModal = [&](QDialog& d) {
        auto& e = dynamic_cast<TfrmExportSettings&>(d);
        e.TakeFile(file);
        e.SelectAll();
        EXPECT_TRUE(SaveScreen("export_settings"));
        e.btnExport->click();
        e.btnClose->click();
    };
    rig.Main()->mniExportSettingsClick();
    ASSERT_TRUE(QFileInfo::exists(file));

    prompt.OnModal = [&](QDialog& d) {
        auto& i = dynamic_cast<TfrmImportSettings&>(d);
        i.TakeFile(file);
        i.SelectAll();
        i.cbxImportCommon->setChecked(true);
        EXPECT_TRUE(SaveScreen("import_settings"));
        i.btnImport->click();
    };
    // The import's question is answered No, but its text is still recorded in Asked for the
    // picture below.
    rig.Questions.Answers = {{"They come in inactive", qbNo}};
    rig.Main()->mniImportSettingsClick();
    ASSERT_FALSE(rig.Questions.Asked.isEmpty());
    // The rig answers questions without showing a box, so the recorded text is put into a message
    // box made here.
    QMessageBox confirm(QMessageBox::Question, "CorventaX", rig.Questions.Asked.last(),
                        QMessageBox::Yes | QMessageBox::No, rig.Main());
    confirm.setDefaultButton(QMessageBox::No);
    confirm.show();
    EXPECT_TRUE(SaveScreen("import_confirmation"));
    confirm.close();
    ASSERT_TRUE(rig.Stop());
}
