// Screenshots of the options and the built-in server setups on an X display
// (scripts/screenshots runs this under xvfb-run): both option pages, the
// backup lines, each page of both server dialogs, a red IP field and the
// TLS notice. Skipped unless CX_SCREENSHOT_DIR names the folder.

#include "AppStorage.h"
#include "Config.h"
#include "DesktopApp.h"
#include "FileMem.h"
#include "TfrmAdvancedApp.h"
#include "TfrmFtpSrvSetup.h"
#include "TfrmHttpServerSetup.h"
#include "support_Desktop.h"
#include "ShotSupport.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

// Walks one window through three modal dialogs and photographs each. A handler is stored in
// person.OnModal before the menu action that opens the dialog. The handler receives the dialog,
// casts it to the expected class, fills it, takes its pictures and closes it with the dialog's own
// button. The next section then replaces the handler. The data folder must be filled before
// rig.Start(), because the window reads its rules from there. The FTP handler also leaves the
// questions it caused in rig.Questions, which are checked after the menu action returns.
TEST(OptionsScreenshots, OptionsBackupAndServerSetups)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    ApplyProgramStyle(*qApp);
    TDesktopRig rig;
    const QString box = rig.Temp.File("box");
    QDir().mkpath(box);
    StoreRules(rig.Data(), {{1, "Invoices to archive", "", box, box}, {2, "Scans to share", "", box, box}}, 3600000);
    {
        // The config object lives only in this block, so it is gone before the window starts on
        // the same data folder.
        auto config = OpenDesktopConfig(rig.Data());
        ASSERT_TRUE(config);
        TDmFileMem mem;
        mem.SetActive(true);
        ASSERT_TRUE(config->AppDBStore().WritePersistent("Quillorex\\RuleID1\\DmFileMem", &mem));
    }
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    TfrmMain* main = rig.Main();
    // With the timer stopped, no periodic status refresh can change the window between two
    // pictures.
    main->tmrStatusUpd->stop();
    main->show();
    main->resize(900, 600);
    main->move(20, 20);
    main->SelectRule("1");
    TShellPrompt person;

    person.OnModal = [&](QDialog& d) {
        auto* o = qobject_cast<TfrmAdvancedApp*>(&d);
        ASSERT_TRUE(o);
        o->move(120, 80);
        o->resize(780, 460);
        o->cbxRunInSystemTray->setChecked(true);
        o->cbxSaveScanStatus->setChecked(true);
        // Pictures in the handlers use EXPECT_TRUE because ASSERT_TRUE would return from the
        // lambda, and btnClose at its end would not be clicked.
        EXPECT_TRUE(SaveScreen("options-application"));
        o->pclAdvancedApp->setCurrentWidget(o->shtDatabase);
        EXPECT_TRUE(SaveScreen("options-database-common"));
        o->pclDatabase->setCurrentWidget(o->shtSQLite);
        o->btnBackupDB->click();
        // Both conditions matter: click() on a disabled button does nothing, so the second backup
        // would be lost if it were asked for too early.
        EXPECT_TRUE(WaitFor([&] { return !o->BackupRunning() && o->btnBackupDB->isEnabled(); }));
        o->btnBackupDB->click();
        EXPECT_TRUE(WaitFor([&] { return !o->BackupRunning() && o->btnBackupDB->isEnabled(); }));
        EXPECT_TRUE(SaveScreen("options-backup-lines"));
        o->btnClose->click();
    };
    main->mniOptions->trigger();

    person.OnModal = [&](QDialog& d) {
        auto* h = qobject_cast<TfrmHttpServerSetup*>(&d);
        ASSERT_TRUE(h);
        h->move(180, 40);
        h->resize(620, 620);
        h->edtGHttpUsername->setText("web");
        h->edtGHttpPassword->setText("secret");
        EXPECT_TRUE(SaveScreen("http-setup-server"));
        // An address cut off after its third dot is not valid, which gives the red field; the full
        // address is put back before the other pages are shown.
        h->edtHttpBoundIp->setText("127.0.0.");
        EXPECT_TRUE(SaveScreen("http-setup-red-ip"));
        h->edtHttpBoundIp->setText("127.0.0.1");
        const std::pair<QWidget*, const char*> pages[] = {
            {h->shtHead, "http-setup-head"}, {h->shtBodyTop, "http-setup-body-top"}, {h->shtBodyBottom, "http-setup-body-bottom"}};
        for (const auto& p : pages) {
            h->pclHttpSetup->setCurrentWidget(p.first);
            EXPECT_TRUE(SaveScreen(p.second));
        }
        h->btnClose->click();
    };
    main->mniHTTPServer->trigger();

    person.OnModal = [&](QDialog& d) {
        auto* f = qobject_cast<TfrmFtpSrvSetup*>(&d);
        ASSERT_TRUE(f);
        f->move(200, 80);
        f->resize(560, 440);
        f->cbxFtpSrvEna->setChecked(false);
        for (int i = 0; i < f->pclFtpSrv->count(); ++i) {
            f->pclFtpSrv->setCurrentIndex(i);
            if (i == 1) {
                // Emptied just before the security type changes, so that the check after the
                // dialog has closed does not count earlier questions.
                rig.Questions.Asked.clear();
                f->cbxFtpSrvSecType->setCurrentIndex(2);
            }
            // Picture names count from 1 while pages count from 0: page index 1 becomes
            // "ftp-setup-2".
            EXPECT_TRUE(SaveScreen(QString("ftp-setup-%1").arg(i + 1)));
        }
        f->pclFtpSrv->setCurrentIndex(1);
        f->cbxFtpSrvSecMethod->showPopup();
        EXPECT_TRUE(SaveScreen("ftp-setup-methods"));
        f->cbxFtpSrvSecMethod->hidePopup();
        f->pclFtpSrv->setCurrentIndex(0);
        f->edtFtpSrvBoundIp->setText("::1x");
        EXPECT_TRUE(SaveScreen("ftp-setup-red-ip"));
        f->btnClose->click();
    };
    main->mniFTPServer1->trigger();
    ASSERT_FALSE(rig.Questions.Asked.isEmpty());
    // The box is built from the dialog's own TlsNoticeText(), so the picture follows the wording
    // the program uses.
    QMessageBox notice(QMessageBox::Information, "CorventaX", TfrmFtpSrvSetup::TlsNoticeText(), QMessageBox::Ok, main);
    notice.setWindowModality(Qt::NonModal);
    notice.show();
    ASSERT_TRUE(SaveScreen("ftp-tls-notice"));
    notice.close();
    ASSERT_TRUE(rig.Stop());
}
