// The SFTP setup's Connect: the values on screen tested on a worker thread
// with the dialog's own client; the host key asked about before it is used.

#include "ConnectionPages.h"
#include "ConnectionTrust.h"
#include "EditorPrompt.h"
#include "GlobalPaths.h"
#include "GlobalProgram.h"
#include "RemoteSetupPages.h"
#include "RenamePage.h"
#include "SetupTask.h"
#include "SftpConnectionTest.h"
#include "SftpKnownHosts.h"
#include "SftpModule.h"
#include "TfrmZuraDoAddSFtp.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>

// StartTest, ShowConnected and ShowDisconnected share this list, so that the same groups are
// locked and released.
QList<QWidget*> TfrmZuraDoAddSFtp::LockedGroups() const
{
    return LockedWithSharedPages(
        {gbxSetup, gbxCommon, gbxRetry, gbxAuth, gbxSecurity, gbxSecurityKey, gbxSocket}, SharedPages());
}

void TfrmZuraDoAddSFtp::Info(const QString& line)
{
    mmInfo->appendPlainText(line);
}

void TfrmZuraDoAddSFtp::ShowConnected()
{
    ShowTestConnected(EdtSFtpHost, btnConnect, StatusBar, LockedGroups());
    FConnected = true;
}

void TfrmZuraDoAddSFtp::ShowDisconnected()
{
    ShowTestDisconnected(EdtSFtpHost, EdtSFtpDirectory, btnConnect, StatusBar, LockedGroups());
    FConnected = false;
}

// One button with three uses: cancel while the task runs, disconnect when a test has connected,
// otherwise start a test.
void TfrmZuraDoAddSFtp::btnConnectClick()
{
    if (Task->Running()) {
        // The flag is for the test code to look at, and Interrupt is for the client itself. The
        // task's done callback still follows and resets the window.
        if (FCancel) *FCancel = true;
        if (FClient) FClient->Interrupt();
        Info(QStringLiteral("Cancelling.."));
        return;
    }
    const TTestLines lines = QueuedTestLines(this, mmInfo, mmControl);
    if (FConnected && FClient) {
        TSftpClient* client = FClient.get();
        const QString address = EdtSFtpHost->text().trimmed();
        btnConnect->setText(QStringLiteral("Cancel"));
        // A new flag object, so that a later cancel does not write to the one held by the previous
        // test's callbacks.
        FCancel = std::make_shared<std::atomic<bool>>(false);
        Task->Start(
            {btnBtnSave}, [client, address, lines] { RunSftpDisconnect(*client, address, lines); return QString(); },
            [client] { client->Interrupt(); }, [this](const QString&) { ShowDisconnected(); });
        return;
    }
    StartTest();
}

void TfrmZuraDoAddSFtp::StartTest()
{
    // The options from the controls, through a module of the test's own.
    TDmSFTP scratch;
    QString error;
    // Writes to the scratch module, so testing leaves the caller's settings untouched.
    SaveTo(scratch, error);
    TSftpOptions o;
    if (!scratch.BuildOptions(o, error)) {
        Info(error);
        StatusBar->showMessage(QStringLiteral("Error: ") + error);
        return;
    }
    // Empty on the first try; after the user has accepted a host key, the repeated test carries
    // its hash.
    o.TrustedKeySha256 = FTrustedSha256.toStdString();
    // Authentication kinds as the old client numbered them: 4 password, 16 keyboard-interactive, 2 public key.
    int auths = (o.AuthTypes & 1 ? 4 : 0) + (o.AuthTypes & 2 ? 16 : 0);
    // A key file that is not there is skipped without a line.
    if (!o.PrivateKeyFile.empty() && QFileInfo::exists(QString::fromStdString(o.PrivateKeyFile))) {
        // Result 0 means the key was loaded. auths serves the info line alone: both boxes ticked
        // give 4 + 16 = 20, and a loaded key makes it 22.
        const int result = TSftpClient::PrivateKeyLoadResult(o.PrivateKeyFile, o.PrivateKeyPassword);
        if (result == 0) {
            auths += 2;
            Info(QStringLiteral("AuthenticationTypes = %1").arg(auths));
        } else {
            // With the path cleared, the test goes on without the key.
            o.PrivateKeyFile.clear();
        }
        Info(QStringLiteral("Load Private Key Result = %1").arg(result));
    } else {
        o.PrivateKeyFile.clear();
    }
    ShowEncryptionAlgorithms();
    // Replacing the client is possible because btnConnectClick does not get here while a task
    // runs; the callbacks below hold it as a raw pointer.
    FClient = std::make_unique<TSftpClient>();
    const QString address = QString::fromStdString(o.Host);
    ShowTestStarting(address, EdtSFtpHost, EdtSFtpDirectory, btnConnect, StatusBar);
    FCancel = std::make_shared<std::atomic<bool>>(false);
    auto cancel = FCancel;
    // The worker writes the outcome and TestDone reads it; shared ownership keeps it alive for
    // both.
    auto outcome = std::make_shared<TSftpTestOutcome>();
    const TTestLines lines = QueuedTestLines(this, mmInfo, mmControl);
    TSftpClient* client = FClient.get();
    // Read here because widgets may be used on the GUI thread only.
    const QString directory = EdtSFtpDirectory->text();
    QList<QWidget*> disable = LockedGroups();
    disable << btnBtnSave;
    Task->Start(
        disable,
        [client, o, directory, lines, cancel, outcome] {
            *outcome = RunSftpConnectTest(*client, o, directory, lines, *cancel);
            return QString();
        },
        [client, cancel] {
            *cancel = true;
            client->Interrupt();
        },
        [this, outcome](const QString&) { TestDone(*outcome); });
}

void TfrmZuraDoAddSFtp::TestDone(const TSftpTestOutcome& r)
{
    const QString address = EdtSFtpHost->text().trimmed();
    if (r.Connected) {
        ShowConnected();
        return;
    }
    if (r.Cancelled) {
        ShowTestCancelled(address, mmInfo, StatusBar);
        ShowDisconnected();
        return;
    }
    // A key already accepted is not asked about again, which keeps the restart below from looping
    // on the same question. A different key does bring up a new one.
    if (r.TrustNeeded && !r.KeySha256.isEmpty() && r.KeySha256 != FTrustedSha256) {
        const int answer = EditorPrompt().Ask(TQuestionKind::Warning, ProgramBaseName(),
                                              HostKeyQuestion(address, edtSFtpPort->value(), r.KeyText, r.TrustChanged),
                                              qbYes | qbNo, qbNo);
        if (answer == qbYes) {
            // Kept in the dialog until StoreTrustedKey, so closing without saving leaves the known
            // hosts file as it was.
            FTrustedSha256 = r.KeySha256;
            FTrustedEntry = r.KeyEntry;
            Info(QStringLiteral("Host key trusted for this test: ") + r.KeyText +
                 QStringLiteral("; it is stored when the setup is saved"));
            StartTest();
            return;
        }
        Info(QStringLiteral("Host key not trusted"));
    }
    ShowEncryptionAlgorithms();
    SetFontColour(EdtSFtpHost, "red");
    StatusBar->showMessage(QStringLiteral("Error Connecting to ") + address);
    ShowDisconnected();
}

bool TfrmZuraDoAddSFtp::StoreTrustedKey(QString& error) const
{
    // No key was accepted in this dialog, which counts as success.
    if (FTrustedEntry.isEmpty()) return true;
    return AdmitKnownHostEntry(SftpKnownHostsFile(), FTrustedEntry, error);
}
