// Pictures of the S3, Drive and WebDAV setups on an X display
// (scripts/screenshots runs this under xvfb-run): every tab of both uses,
// the bucket check green and red, the masked refresh token, the waiting
// sign-in window, the folder browser filled from the fake Drive service and
// the WebDAV property list from apache. Skipped unless CX_SCREENSHOT_DIR
// names the folder.

#include "DmAWSS3.h"
#include "DmDrive.h"
#include "DmWebDAV.h"
#include "DrivePeer.h"
#include "FilterParts.h"
#include "PeerScript.h"
#include "SetupTask.h"
#include "TfrmDriveExplorer.h"
#include "TfrmDriveLogin.h"
#include "TfrmZuraDoAddAWSS3.h"
#include "TfrmZuraDoAddDrive.h"
#include "TfrmZuraDoAddWebDAV.h"
#include "support_Editor.h"
#include "ShotSupport.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

// Runs the S3 setup against a local peer that starts with two buckets, first as a source and then
// as a destination. Each pass fills a fresh module, loads it into a fresh dialog, connects and
// photographs the visible tabs. The two pictures of the bucket check are taken in the source pass.
TEST(CloudScreenshots, S3EveryTabAndTheBucketCheck)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TTestPrompt prompt;
    // The prompt is a local object and the editor keeps a pointer to it, so the pointer is set
    // back to null at the end of the test.
    SetEditorPrompt(&prompt);
    TPeerScript peer("s3rver_peer.py", {"--bucket", "invoices", "--bucket", "logs-2026"});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    for (const bool destination : {false, true}) {
        TDmAWSS3 m;
        m.Region = 0;
        // The port is known only once the peer has started, so the address is put together here
        // and not written as a constant.
        m.BaseUrl = "127.0.0.1:" + QString::number(peer.Port());
        m.UseSSL = false;
        ASSERT_TRUE(m.SetEncKeyID("S3RVER"));
        ASSERT_TRUE(m.SetEncAccessKey("S3RVER"));
        m.BucketName = "invoices";
        m.BucketInclName = "logs*;data?;";
        TfrmZuraDoAddAWSS3 d;
        d.SetDestination(destination);
        d.LoadFromModule(m);
        d.resize(720, 520);
        d.btnConnect->click();
        // The connection runs as a task of the dialog, so the info text is read only after the
        // task has stopped.
        ASSERT_TRUE(WaitFor([&] { return !d.Task->Running(); }));
        // The second bucket's name can only come from the peer, so this shows that the listing
        // arrived before any picture is taken.
        ASSERT_TRUE(d.mmInfo->toPlainText().contains("Bucket 2: logs-2026")) << d.mmInfo->toPlainText().toStdString();
        const QString name = destination ? "editor-s3-destination" : "editor-s3-source";
        ASSERT_TRUE(ShotVisibleTabs(d, d.pclSetup, name));
        if (destination) continue;
        d.pclSetup->setCurrentWidget(d.shtBucket);
        // The module's include list is "logs*;data?;". "logs-2026" fits "logs*" and gives colour
        // 1, while "archive" below fits neither mask and gives colour 2.
        d.BucketFilter->edtCheck->setText("logs-2026");
        ASSERT_EQ(MatchColour(d.BucketFilter->edtCheck), 1);
        ASSERT_TRUE(Shot(d, "editor-s3-bucket-check-green"));
        d.BucketFilter->edtCheck->setText("archive");
        ASSERT_EQ(MatchColour(d.BucketFilter->edtCheck), 2);
        ASSERT_TRUE(Shot(d, "editor-s3-bucket-check-red"));
    }
    SetEditorPrompt(nullptr);
}

// Connects the Drive dialog to the fake service with a stored refresh token and photographs its
// tabs in both uses. The source pass goes on to the folder browser, driven from the prompt's modal
// handler, and then clears the token so that connecting again leads to the sign-in window.
TEST(CloudScreenshots, DriveTabsTheWaitingSignInAndTheExplorer)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TDrivePeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    // A parent comes before its children in this list: "Invoices" is made before "Invoices/2025".
    for (const char* f : {"Archive", "Invoices", "Invoices/2025", "Invoices/2026", "Reports", "Scans"}) peer.Folder(f);
    for (const bool destination : {false, true}) {
        TDmDrive m;
        m.RootURL = peer.RootUrl();
        m.UseSSL = false;
        ASSERT_TRUE(m.SetEncClientID(TDrivePeer::kClientId));
        ASSERT_TRUE(m.SetEncClientSecret(TDrivePeer::kClientSecret));
        ASSERT_TRUE(m.SetEncRefreshToken(TDrivePeer::kRefreshToken));
        TfrmZuraDoAddDrive d;
        d.SetDestination(destination);
        d.LoadFromModule(m);
        d.resize(720, 520);
        d.btnConnect->click();
        ASSERT_TRUE(WaitFor([&] { return !d.Task->Running(); }));
        ASSERT_TRUE(d.mmInfo->toPlainText().contains("Quota Bytes Used")) << d.mmInfo->toPlainText().toStdString();
        ASSERT_TRUE(ShotVisibleTabs(d, d.pclSetup, destination ? "editor-drive-destination" : "editor-drive-source"));
        if (destination) continue;

        // The folder browser, filled from the fake.
        bool shot = false;
        // A failed ASSERT in here leaves only the lambda, so the flag shot carries the result out
        // to the test. The handler has to run inside the btnDirectory click, because shot is
        // checked as soon as that click returns.
        prompt.OnModal = [&](QDialog& dialog) {
            auto* e = qobject_cast<TfrmDriveExplorer*>(&dialog);
            if (!e) return;
            e->show();
            // The browser fills itself in the background. The counter reads 1 after the first
            // listing and 2 once the selected folder has been listed too, so the picture waits for
            // both.
            ASSERT_TRUE(WaitFor([&] { return e->Listings() == 1; }));
            auto found = e->lvwDriveExplorer->findItems("Invoices", Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            found.first()->setSelected(true);
            ASSERT_TRUE(WaitFor([&] { return e->Listings() == 2; }));
            shot = Shot(*e, "editor-drive-explorer");
            e->btnSave->click();
        };
        d.btnDirectory->click();
        ASSERT_TRUE(shot);
        // Saving the selected "Invoices" folder puts its name into the field with a closing
        // backslash.
        ASSERT_EQ(d.edtDirectory->text(), "Invoices\\");

        // The waiting sign-in window over the dialog (the browser seam opens nothing).
        d.Browser = [](const QUrl&) { return true; };
        // With the token still set, the connection would go through as it did above. Emptying it
        // is what makes the next click open the sign-in window.
        d.SetRefreshToken(QString());
        d.show();
        d.btnConnect->click();
        // Login is null until the window exists, so the pointer is tested before Waiting() is
        // called on it.
        ASSERT_TRUE(WaitFor([&] { return d.Login && d.Login->Waiting(); }));
        ASSERT_TRUE(Shot(*d.Login, "editor-drive-signin-waiting", false));
        d.Login->btnCancel->click();
        // Cancelling takes effect later, so the test waits for Login to become null before it
        // hides the dialog.
        ASSERT_TRUE(WaitFor([&] { return !d.Login; }));
        d.hide();
    }
    SetEditorPrompt(nullptr);
}

// Follows the same path as the S3 test, with apache asking for basic authentication. The user name
// and password go in through the module, and the tabs are photographed once the server's property
// list is in the info text.
TEST(CloudScreenshots, WebDavTabsAndThePropertyList)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TPeerScript peer("apache_peer.py", {"--auth", "basic"});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    for (const bool destination : {false, true}) {
        TDmWebDAV m;
        m.BaseUrl = "127.0.0.1:" + QString::number(peer.Port()) + "/dav/";
        m.Username = "cx";
        ASSERT_TRUE(m.SetEncUserPassword("secret"));
        TfrmZuraDoAddWebDAV d;
        d.SetDestination(destination);
        d.LoadFromModule(m);
        d.resize(720, 520);
        d.btnConnect->click();
        ASSERT_TRUE(WaitFor([&] { return !d.Task->Running(); }));
        ASSERT_TRUE(d.mmInfo->toPlainText().contains("- getlastmodified")) << d.mmInfo->toPlainText().toStdString();
        ASSERT_TRUE(ShotVisibleTabs(d, d.pclSetup, destination ? "editor-webdav-destination" : "editor-webdav-source"));
    }
    SetEditorPrompt(nullptr);
}
