// Pictures of the FTP and SFTP setups on an X display (scripts/screenshots
// runs this under xvfb-run): every page for the source and a destination,
// the connected look with the lamps lit against proftpd, the certificate and
// host-key questions as the person sees them, and the cipher list after
// Connect against sshd. Skipped unless CX_SCREENSHOT_DIR names the folder.

#include "PeerScript.h"
#include "SetupTask.h"
#include "SftpModule.h"
#include "TfrmZuraDoAddFtp.h"
#include "TfrmZuraDoAddSFtp.h"
#include "UnitFTP.h"
#include "support_Editor.h"
#include "ShotSupport.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextCursor>
#include <QWindow>

namespace {

// Walks the tabs from left to right and takes one picture per visible page. The ASSERT macros here
// leave just this helper, not the calling test, so after a failed picture the caller still goes on
// to its next dialog.
void ShootPages(QWidget& dialog, QTabWidget* pages, const QString& prefix)
{
    ASSERT_TRUE(ShowForShot(dialog));
    for (int i = 0; i < pages->count(); ++i) {
        // A hidden tab still counts in count() and keeps its index, so it has to be passed over by
        // hand.
        if (!pages->isTabVisible(i)) continue;
        pages->setCurrentIndex(i);
        // The ampersand that marks a tab's shortcut key is dropped, and runs of blanks shrink to
        // one before blanks become dashes. A tab reading "&Log  In" with the prefix "ftp-source"
        // would give "ftp-source-log-in".
        QString tab = pages->tabText(i).toLower().remove('&').simplified();
        tab.replace(QLatin1Char(' '), QLatin1Char('-'));
        ASSERT_TRUE(GrabShot(dialog, prefix + "-" + tab)) << tab.toStdString();
    }
    pages->setCurrentIndex(0);
}

// Answers from the table like the test prompt, and first shows each
// question as the program's message box would and takes its picture.
class TShotPrompt : public TTestPrompt {
public:
    // A name is used up when its box has been shown, so a list that is empty afterwards tells the
    // test that the expected questions came up. With no names left, questions are still answered
    // but no longer pictured.
    QStringList Names;  // picture names, one per question, in order
    int Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons, int defaultButton) override
    {
        // The answer is settled before the box exists. The box is there for its picture alone, and
        // nobody has to press a button on it.
        const int answer = TTestPrompt::Ask(kind, caption, text, buttons, defaultButton);
        if (!Names.isEmpty()) {
            QMessageBox box(kind == TQuestionKind::Warning ? QMessageBox::Warning : QMessageBox::Information, caption,
                            text, QMessageBox::Yes | QMessageBox::No);
            // A default other than qbNo is drawn as Yes, and the box carries Yes and No whatever
            // the buttons argument says.
            box.setDefaultButton(defaultButton == qbNo ? QMessageBox::No : QMessageBox::Yes);
            if (ShowForShot(box)) GrabShot(box, Names.takeFirst());
        }
        return answer;
    }
};

// Gives the task up to 60 seconds to stop and returns false if it is still running then. It
// follows the task passed in, not one that a dialog starts later. It says nothing about success,
// which callers check through TestConnected.
bool Wait(TSetupTask* task)
{
    return WaitFor([&] { return !task->Running(); }, std::chrono::seconds(60));
}

}  // namespace

TEST(RemoteSetupScreenshots, EveryPageOfBothUses)
{
    if (ShotFolder().isEmpty()) GTEST_SKIP() << "CX_SCREENSHOT_DIR is not set";
    TShotPrompt prompt;
    // The prompt is a local object registered by address, so the end of the test takes the
    // registration back.
    SetEditorPrompt(&prompt);
    // Two uses times two protocols gives four dialogs, with picture prefixes from "ftp-source" to
    // "sftp-destination". The inner braces destroy one dialog and its module before the next is
    // built.
    for (bool destination : {false, true}) {
        const QString use = destination ? "destination" : "source";
        {
            TfrmZuraDoAddFtp d;
            // The use is set before LoadFrom and FormShow, so that both run with it in place.
            d.aftDestination = destination;
            TdmFTP m;
            m.Username = "clerk";
            m.SetEncUserPassword("secret");
            m.Directory = "/in";
            QString error;
            d.LoadFrom(m, error);
            d.FormShow();
            ShootPages(d, d.pclAddFtp, "ftp-" + use);
        }
        {
            TfrmZuraDoAddSFtp d;
            d.asfDestination = destination;
            TDmSFTP m;
            m.Username = "deploy";
            m.SetEncUserPassword("secret");
            QString error;
            d.LoadFrom(m, error);
            d.FormShow();
            ShootPages(d, d.pclAddSFtp, "sftp-" + use);
        }
    }
    SetEditorPrompt(nullptr);
}

TEST(RemoteSetupScreenshots, FtpConnectedLampsAndTheCertificateQuestion)
{
    if (ShotFolder().isEmpty()) GTEST_SKIP() << "CX_SCREENSHOT_DIR is not set";
    if (!QFileInfo("/usr/sbin/proftpd").isExecutable()) GTEST_SKIP() << "proftpd is not installed";
    // The server comes up before the dialog is filled in, because the port to connect to is known
    // only from the running peer.
    TPeerScript peer("proftpd_peer.py", {"--tls", "explicit"});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TShotPrompt prompt;
    // The question is answered with Yes so that the connection can go on; the name below makes
    // this first question the one that is pictured.
    prompt.Answers << qMakePair(QStringLiteral("self-signed certificate"), int(qbYes));
    prompt.Names << "ftp-certificate-question";
    SetEditorPrompt(&prompt);
    TfrmZuraDoAddFtp d;
    d.edtFtpHost->setText("127.0.0.1");
    d.edtFtpPort->setValue(peer.Port());
    d.edtFtpUsername->setText("cx");
    d.edtFtpPassword->setText("secret");
    d.cbxFtpSSLMethod->setCurrentIndex(2);
    d.cbxFtpCertIsSelfSigned->setChecked(true);
    d.cbxSSLUseSessionResumption->setChecked(true);
    d.cbxExtLogging->setChecked(true);
    ASSERT_TRUE(ShowForShot(d));
    d.btnConnect->click();
    ASSERT_TRUE(Wait(d.Task));
    // d.Task is read again for this second wait, so a task that took the first one's place is
    // waited for too. If nothing new was started, the call returns at once.
    ASSERT_TRUE(Wait(d.Task));
    ASSERT_TRUE(d.TestConnected()) << d.mmInfo->toPlainText().toStdString();
    // The name is taken from the list only after the box was shown, so a connection made without
    // asking about the certificate fails here.
    ASSERT_TRUE(prompt.Names.isEmpty()) << "the question was shown";
    // The debug pages are chosen by position: 2 holds the lamps, 0 the information and 1 the
    // control log.
    d.pclDebug->setCurrentIndex(2);
    EXPECT_TRUE(GrabShot(d, "ftp-connected-lamps"));
    d.pclDebug->setCurrentIndex(0);
    EXPECT_TRUE(GrabShot(d, "ftp-connected-info"));
    d.pclDebug->setCurrentIndex(1);
    d.mmControl->moveCursor(QTextCursor::Start);  // the login, with its PASS line masked
    d.mmControl->ensureCursorVisible();
    EXPECT_TRUE(GrabShot(d, "ftp-connected-control-masked"));
    // The page is looked up by its widget, so this keeps working if tabs are added or moved before
    // it.
    d.pclAddFtp->setCurrentIndex(d.pclAddFtp->indexOf(d.shtSecurity));
    EXPECT_TRUE(GrabShot(d, "ftp-connected-security-locked"));
    SetEditorPrompt(nullptr);
}

TEST(RemoteSetupScreenshots, SftpHostKeyQuestionAndTheCipherList)
{
    if (ShotFolder().isEmpty()) GTEST_SKIP() << "CX_SCREENSHOT_DIR is not set";
    if (!QFileInfo("/usr/sbin/sshd").isExecutable()) GTEST_SKIP() << "sshd is not installed";
    TPeerScript peer("sshd_peer.py", {});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TTempDir temp;
    // A known-hosts file in this test's own folder keeps the user's own file out of play. A key
    // already accepted there could let the connection through without the question that is to be
    // pictured.
    SetSftpKnownHostsFile(temp.File("known_hosts"));
    TShotPrompt prompt;
    prompt.Answers << qMakePair(QStringLiteral("not known yet"), int(qbYes));
    prompt.Names << "sftp-hostkey-question";
    SetEditorPrompt(&prompt);
    TfrmZuraDoAddSFtp d;
    d.EdtSFtpHost->setText("127.0.0.1");
    d.edtSFtpPort->setValue(peer.Port());
    // The user name and key file come from what the peer reports once it is ready, so they match
    // the server that was just started.
    d.EdtSFtpUsername->setText(peer.ReadyValue("user"));
    d.edtPrivateKeyFile->setText(peer.ReadyValue("key"));
    d.EdtSFtpPassword->setText("unused secret");
    ASSERT_TRUE(ShowForShot(d));
    d.btnConnect->click();
    ASSERT_TRUE(Wait(d.Task));
    ASSERT_TRUE(Wait(d.Task));
    ASSERT_TRUE(d.TestConnected()) << d.mmInfo->toPlainText().toStdString();
    EXPECT_TRUE(GrabShot(d, "sftp-connected-info"));
    d.pclAddSFtp->setCurrentIndex(d.pclAddSFtp->indexOf(d.shtSecurity));
    EXPECT_TRUE(GrabShot(d, "sftp-connected-ciphers"));
    // A long list may not fit the page, so a second picture shows its end.
    d.lbxSSHCiphers->scrollToBottom();
    EXPECT_TRUE(GrabShot(d, "sftp-connected-ciphers-end"));
    SetEditorPrompt(nullptr);
    // Later tests in the same process should not go on using this test's file.
    SetSftpKnownHostsFile(QString());
}
