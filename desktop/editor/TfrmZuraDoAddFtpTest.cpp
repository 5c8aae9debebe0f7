// The FTP setup's Connect: the values on screen tested on a worker thread
// with the dialog's own client; Connect reads "Cancel" while it runs.

#include "ConnectionPages.h"
#include "GlobalPaths.h"
#include "ConnectionTrust.h"
#include "EditorPrompt.h"
#include "FtpConnectionTest.h"
#include "FtpTlsChoices.h"
#include "GlobalProgram.h"
#include "RemoteSetupPages.h"
#include "RenamePage.h"
#include "SetupTask.h"
#include "TfrmZuraDoAddFtp.h"
#include "UnitFTP.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

namespace {

void Light(QLabel* lamp, bool on)
{
    lamp->setProperty("lit", on);
    lamp->setStyleSheet(on ? QStringLiteral("border-radius: 7px; background: #20d020; border: 1px solid #333;")
                           : QStringLiteral("border-radius: 7px; background: #5a1010; border: 1px solid #333;"));
}

}  // namespace

QList<QWidget*> TfrmZuraDoAddFtp::LockedGroups() const
{
    return LockedWithSharedPages(
        {gbxSetup, gbxCommon, gbxRetry, gbxFtps, gbxClientCert, gbxSocket, gbxProxy, gbxVerify},
        SharedPages());
}

void TfrmZuraDoAddFtp::Info(const QString& line)
{
    mmInfo->appendPlainText(line);
}

void TfrmZuraDoAddFtp::ShowConnected()
{
    const TElSimpleFTPSClient& c = FTest->ElFTPS;
    Light(LEDSHA1, c.ExtXSHA1Supported);
    Light(LEDMD5, c.ExtXMD5Supported);
    Light(LEDCRC, c.ExtXCRCSupported);
    Light(LEDResume, c.ExtRESTSupported);
    Light(LEDMLST, c.ExtMLSTSupported);
    Light(LEDMDTM, c.ExtMDTMSupported);
    Light(LEDUTF8, c.ExtOPTSUTF8Supported);
    Light(LEDHOST, c.ExtHOSTSupported);
    ShowTestConnected(edtFtpHost, btnConnect, StatusBar, LockedGroups());
    FConnected = true;
}

void TfrmZuraDoAddFtp::ShowDisconnected()
{
    for (QLabel* l : {LEDSHA1, LEDMD5, LEDCRC, LEDResume, LEDMLST, LEDMDTM, LEDUTF8, LEDHOST}) Light(l, false);
    ShowTestDisconnected(edtFtpHost, edtFtpDirectory, btnConnect, StatusBar, LockedGroups());
    FConnected = false;
}

void TfrmZuraDoAddFtp::btnConnectClick()
{
    if (Task->Running()) {
        // Cancel: the worker's waits end at once.
        if (FCancel) *FCancel = true;
        if (FTest) FTest->ElFTPS.Interrupt();
        Info(QStringLiteral("Cancelling.."));
        return;
    }
    if (FConnected && FTest) {
        TdmFTP* test = FTest.get();
        const TTestLines lines = QueuedTestLines(this, mmInfo, mmControl);
        btnConnect->setText(QStringLiteral("Cancel"));
        FCancel = std::make_shared<std::atomic<bool>>(false);
        Task->Start(
            {btnBtnSave}, [test, lines] { RunFtpDisconnect(test->ElFTPS, lines); return QString(); },
            [test] { test->ElFTPS.Interrupt(); }, [this](const QString&) { ShowDisconnected(); });
        return;
    }
    StartTest();
}

void TfrmZuraDoAddFtp::StartTest()
{
    const bool tls = cbxFtpSSLMethod->currentIndex() > 0;
    const QString tlsFault = FtpTlsFault(tls, cbxFtpSSLVersions->currentIndex());
    if (!tlsFault.isEmpty()) {
        Info(tlsFault);
        StatusBar->showMessage(QStringLiteral("Error: ") + tlsFault);
        return;
    }
    // The test's own module, set from the controls: its client is the test's.
    FTest = std::make_unique<TdmFTP>();
    QString error;
    SaveTo(*FTest, error);
    FTest->Address = RemoteFolderNoTrailingSlashes(edtFtpHost->text());
    QStringList setupLines;
    FTest->OnLog = [&setupLines](int, const QString& text) { setupLines << text; };
    FTest->ConfigureClient(error);
    FTest->OnLog = nullptr;
    for (const QString& l : setupLines) Info(l);

    TFtpTestInput in;
    in.Directory = edtFtpDirectory->text();
    in.ExtendedLogging = cbxExtLogging->isChecked();
    in.UseIPv6 = cbxFtpIPv6->isChecked();
    in.VerifyMode = FTest->VerifyMode;
    in.StoredPins = FStoredPins;
    in.TrustedForTest = FTrusted;
    in.Secrets = {edtFtpPassword->text(), edtProxyPassword->text(), shtSocks->edtSFtpSocksPassword->text(),
                  shtWebTunnel->edtWebTunnelPassword->text(), edtFtpCertFilePassword->text()};
    ShowTestStarting(FTest->ElFTPS.Address(), edtFtpHost, edtFtpDirectory, btnConnect, StatusBar);
    FCancel = std::make_shared<std::atomic<bool>>(false);
    auto cancel = FCancel;
    auto outcome = std::make_shared<TFtpTestOutcome>();
    const TTestLines lines = QueuedTestLines(this, mmInfo, mmControl);
    TdmFTP* test = FTest.get();
    QList<QWidget*> disable = LockedGroups();
    disable << btnBtnSave;
    Task->Start(
        disable,
        [test, in, lines, cancel, outcome] {
            *outcome = RunFtpConnectTest(test->ElFTPS, in, lines, *cancel);
            return QString();
        },
        [test, cancel] {
            *cancel = true;
            test->ElFTPS.Interrupt();
        },
        [this, outcome](const QString&) { TestDone(*outcome); });
}

void TfrmZuraDoAddFtp::TestDone(const TFtpTestOutcome& r)
{
    const QString address = FTest ? FTest->ElFTPS.Address() : edtFtpHost->text();
    if (r.LoggedIn) {
        ShowConnected();
        return;
    }
    if (r.Cancelled) {
        ShowTestCancelled(address, mmInfo, StatusBar);
        ShowDisconnected();
        return;
    }
    if (r.TrustNeeded) {
        const QString sha = QString::fromStdString(r.Certificate.Sha256).toUpper();
        const int answer = EditorPrompt().Ask(TQuestionKind::Warning, ProgramBaseName(),
                                              CertificateQuestion(address, r.Certificate, r.TrustChanged),
                                              qbYes | qbNo, qbNo);
        if (answer == qbYes) {
            FTrusted = sha;
            Info(QStringLiteral("Certificate trusted for this test (SHA-256 ") + ColonFingerprint(sha) +
                 QStringLiteral("); it is pinned when the setup is saved"));
            StartTest();
            return;
        }
        Info(QStringLiteral("Certificate not trusted"));
    }
    SetFontColour(edtFtpHost, "red");
    StatusBar->showMessage(QStringLiteral("Error Connecting to ") + address);
    ShowDisconnected();
}
