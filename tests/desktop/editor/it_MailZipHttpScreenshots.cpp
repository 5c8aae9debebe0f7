// Pictures of every tab of the mail, ZIP and HTTP upload destination setups
// on an X display, with the mail's four security types open and an HTTP URL
// that cannot be used in red. Skipped unless CX_SCREENSHOT_DIR names the
// folder (xvfb-run with QT_QPA_PLATFORM=xcb).

#include "DmHTTP.h"
#include "DmSMTP.h"
#include "MailConnectionPages.h"
#include "StringList.h"
#include "TfrmZuraDoAddHttpPut.h"
#include "TfrmZuraDoAddMail.h"
#include "TfrmZuraDoAddZIP.h"
#include "UnitZIP.h"
#include "support_Editor.h"
#include "ShotSupport.h"

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QWindow>

namespace {

// The dialog with a combo's list open: the screen where both are, since the
// list is a window of its own.
bool ShotWithPopup(QWidget& w, QComboBox* combo, const QString& name)
{
    // The dialog has to be on screen and at rest before the list opens, since the list is placed
    // by where the combo is.
    ShowForShot(w);
    SettleShot();
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    // Visible only means that show was called; exposed means the window system is displaying the
    // window, which matters because the picture is taken from the screen. The handle can be null
    // until the native window exists, so it is tested first.
    WaitFor([&] { return popup->isVisible() && popup->windowHandle() && popup->windowHandle()->isExposed(); },
            std::chrono::seconds(10));
    SettleShot();
    // The smallest rectangle around both windows: a dialog from 0 to 560 with a list from 500 to
    // 620 gives a picture 620 high.
    const QRect area = w.frameGeometry().united(popup->frameGeometry());
    // Window 0 stands for the whole screen, so both windows are in the picture; grabbing the
    // dialog alone would leave the list out.
    const QPixmap screen =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // Closed as soon as the pixels are copied, so the list is not left open over later pictures.
    combo->hidePopup();
    return screen.save(ShotFolder() + "/" + name + ".png");
}

}  // namespace

TEST(MailZipHttpScreenshots, EveryTab)
{
    if (ShotsSkipped()) GTEST_SKIP() << "set CX_SCREENSHOT_DIR and run on an X display (xvfb-run)";
    QDir().mkpath(ShotFolder());
    TEditorRig rig({.Active = false});

    TDmSMTP mail;
    mail.MailData()->From = "corventax@example.org";
    mail.MailData()->Too = "archive@example.org";
    mail.MailData()->Subject = "New file %DFN";
    mail.MailData()->Body()->SetText("The file %DFN arrived at %TCD:HH:NN:.\nRule: %RRN");
    mail.MailData()->Attachment = true;
    mail.Address = "mail.example.org";
    mail.Port = 587;
    mail.Username = "mailer";
    ASSERT_TRUE(mail.SetEncUserPassword("secret"));
    mail.SSLMode = 2;
    mail.Crypto()->SetCipherAlg(15);
    mail.KnockKnock()->BeforeConnectRules = "9000,8000,7000";
    TfrmZuraDoAddMail mailDialog;
    mailDialog.LoadFrom(mail);
    mailDialog.resize(760, 560);
    ASSERT_TRUE(ShotVisibleTabs(mailDialog, mailDialog.pclSetup, "editor-mail-destination", false));
    // A combo on a hidden tab has no place on screen to open its list at, so its page is brought
    // to the front first.
    mailDialog.pclSetup->setCurrentWidget(mailDialog.Connection->Security);
    ASSERT_TRUE(ShotWithPopup(mailDialog, mailDialog.Connection->Security->cbxSecType,
                              "editor-mail-destination-security-types"));

    TDmZIP zip;
    zip.SetPath(rig.Out);
    zip.SetArchiveComment("Invoices of the day");
    zip.SetEncryptionType(2);
    zip.SetEncryptionAlgorithm(2);
    ASSERT_TRUE(zip.SetEncEncryptionPassword("secret"));
    zip.SetCompressionAlgorithm(3);
    TfrmZuraDoAddZIP zipDialog;
    zipDialog.LoadFrom(zip);
    // Called by hand between loading and the pictures, so that what they show does not depend on
    // when a timer fires.
    zipDialog.TmrChckDirTimer();
    zipDialog.resize(700, 500);
    ASSERT_TRUE(ShotVisibleTabs(zipDialog, zipDialog.pclSetup, "editor-zip-destination", false));

    TDmHTTP http;
    http.BaseUrl = "https://upload.example.org/in/%SFN";
    http.Username = "uploader";
    http.RequestType = 1;
    http.WebFrmFileField = "upload";
    http.WebFrmFields()->SetText("who=CorventaX\nnote=daily run");
    http.SuccessCodeType = 1;
    http.SuccessCode = "201;204";
    TfrmZuraDoAddHttpPut httpDialog;
    httpDialog.LoadFrom(http);
    httpDialog.ahpDestination = true;
    httpDialog.resize(720, 580);
    ASSERT_TRUE(ShotVisibleTabs(httpDialog, httpDialog.pclSetup, "editor-http-destination", false));
    // Typed into the field after the tour of the tabs, so the earlier pictures keep the usable
    // https address. Only the scheme makes this one unusable for an HTTP upload.
    httpDialog.edtBaseUrl->setText("ftp://upload.example.org/in/");
    // The tour of the tabs may have left another page in front, and the field to be shown is on
    // the first.
    httpDialog.pclSetup->setCurrentIndex(0);
    ASSERT_TRUE(Shot(httpDialog, "editor-http-destination-bad-url", false));
}
