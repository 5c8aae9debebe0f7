/*
 * Shows a remote browser in a dialog with a bar of Connect, Cancel and Close buttons, once for FTP
 * over TLS and once for SFTP. The base window takes over the browser widget, sets its starting
 * options and follows the operations' signals to switch the buttons. Close button, Esc and the
 * title bar's close all pass through MayClose, which turns a close during a transfer into a
 * cancel; BusyChanged then closes the window when the job has returned. The two derived windows
 * set up their client and decide whether a server's certificate or host key is accepted.
 */
#include "TfrmVisualFTP.h"

#include "ConnectionTrust.h"
#include "EditorPrompt.h"
#include "ElFtpOperations.h"
#include "ElSFtpOperations.h"
#include "FormStorage.h"
#include "FtpsClient.h"
#include "GlobalProgram.h"
#include "SftpKnownHosts.h"
#include "UnitFTP.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The browser's questions and error boxes go where the editor's go.
class TPromptQuestion : public IUserQuestion {
public:
    int Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons, int defaultButton) override
    {
        // The prompt is looked up for each question and not kept.
        return EditorPrompt().Ask(kind, caption, text, buttons, defaultButton);
    }
};

// The static object lives until the program ends, so the pointer that each browser's options keep
// to it stays valid longer than the windows.
IUserQuestion& PromptQuestion()
{
    static TPromptQuestion q;
    return q;
}

}  // namespace

// The browser arrives without a parent and belongs to this window from setParent on, so the caller
// must not delete it. The derived constructors set up their client afterwards, on top of the
// defaults given here.
TfrmVisualBrowser::TfrmVisualBrowser(TElVisualBrowser* browser, const QString& name, const QString& caption,
                                     QSize minimum, QWidget* parent)
    : QDialog(parent), FBrowser(browser)
{
    setObjectName(name);
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);
    setMinimumSize(minimum);
    // Qt holds the size to the minimum set above: with a minimum of 600 x 480 the window starts at
    // 600 x 480, with 400 x 300 it starts at 592 x 454.
    resize(592, 454);
    FBrowser->setParent(this);
    pnlBottom = new QFrame(this);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    pnlBottom->setFixedHeight(37);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), pnlBottom);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setToolTip(QStringLiteral("Cancel the running transfer"));
    btnCancel->setVisible(false);
    btnConnect = new QPushButton(QStringLiteral("Connect"), pnlBottom);
    btnConnect->setObjectName(QStringLiteral("btnConnect"));
    btnClose = new QPushButton(QStringLiteral("Close"), pnlBottom);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter pressed in the
    // browser's folder box could then click one of them.
    for (QPushButton* b : {btnCancel, btnConnect, btnClose}) b->setAutoDefault(false);
    auto* bar = new QHBoxLayout(pnlBottom);
    bar->setContentsMargins(6, 4, 6, 4);
    bar->addStretch(1);
    bar->addWidget(btnCancel);
    bar->addWidget(btnConnect);
    bar->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FBrowser, 1);
    layout->addWidget(pnlBottom);

    connect(btnConnect, &QPushButton::clicked, this, &TfrmVisualBrowser::btnConnectClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmVisualBrowser::btnCloseClick);
    connect(btnCancel, &QPushButton::clicked, this, [this] { FBrowser->Cancel(); });
    connect(&FBrowser->Ops(), &TElBrowserOperations::BusyChanged, this, &TfrmVisualBrowser::BusyChanged);
    // A failed connect leaves the button in place for another try; BusyChanged enables it again.
    connect(&FBrowser->Ops(), &TElBrowserOperations::Finished, this, [this](const QString& op, bool ok) {
        // Connected: the button goes; the user reconnects by a new window.
        if (op == QLatin1String("Connect") && ok) btnConnect->setVisible(false);
    });

    // What the browser starts with before the opener copies the rule's
    // connection in.
    TElBrowserOperations& ops = FBrowser->Ops();
    ops.FtpClientPrivileges = TElFtpPrivileges(cpAllowDelete | cpAllowDownload | cpAllowNewFolder | cpAllowUpload |
                                               cpAllowRename | cpSwitchTransferType);
    FBrowser->SetFtpClientPrivileges(ops.FtpClientPrivileges);
    ops.Logger()->SetLogLevel(logInfo);
    ops.FtpOptionsBehaviour().AutoVerifyFile = false;
    ops.FtpOptionsBehaviour().ShowErrorDialog = true;
    ops.FtpOptionsBehaviour().ShowPasswordDialog = false;
    ops.FtpOptionsBehaviour().Question = &PromptQuestion();
    // A reference into the operations' own options, so the values below are set in place;
    // UpdateView comes last because it applies them to the panes and columns.
    TElOptionsView& view = ops.FtpOptionsView();
    view.AutoWidth = true;
    view.ShowLogWindow = true;
    view.ShowRemoteDirectory = true;
    view.VisibleColumns = vcSize | vcDate | vcType;
    FBrowser->UpdateView();
}

// FPlaced is set by the first show. A window that was never shown has no geometry worth keeping
// and must not overwrite the stored one.
TfrmVisualBrowser::~TfrmVisualBrowser()
{
    if (FPlaced) SaveFormGeometry(*this);
}

QString TfrmVisualBrowser::CloseWhileBusyQuestion()
{
    return QStringLiteral("A transfer is still running. Cancel it and close the window?");
}

// Call it before the window is shown, as the message box appears at the first show only. An empty
// text means the settings were copied and leaves Connect enabled.
void TfrmVisualBrowser::SetInitError(const QString& error)
{
    FInitError = error;
    btnConnect->setEnabled(error.isEmpty());
    btnConnect->setToolTip(error);
    if (!error.isEmpty()) FBrowser->FtpLogger()->Error(error);
}

void TfrmVisualBrowser::showEvent(QShowEvent* event)
{
    // Restores the geometry once; a later show after hiding keeps the place the user gave the
    // window. The flag is set first, so a show event that comes while the message box is open does
    // not repeat this.
    if (!FPlaced) {
        FPlaced = true;
        RestoreFormGeometry(*this);
        if (!FInitError.isEmpty())
            EditorPrompt().Inform(TQuestionKind::Error, windowTitle().trimmed(),
                                  QStringLiteral("The connection settings could not be copied: ") + FInitError);
    }
    QDialog::showEvent(event);
}

void TfrmVisualBrowser::btnConnectClick()
{
    // Settings that did not copy would connect with the browser's defaults.
    if (!FInitError.isEmpty()) return;
    // An exception must not leave a slot into Qt's event loop, so it is reported as an error
    // instead. The outcome of a connect that did start comes later by the Finished signal.
    try {
        FBrowser->Connect();
    } catch (const std::exception& e) {
        FBrowser->Ops().ReportError(QString::fromUtf8(e.what()));
    }
}

void TfrmVisualBrowser::btnCloseClick()
{
    if (!MayClose()) return;
    FBrowser->Disconnect();
    // done() and not reject(), which would ask MayClose a second time.
    done(QDialog::Rejected);
}

void TfrmVisualBrowser::reject()
{
    if (MayClose()) QDialog::reject();
}

void TfrmVisualBrowser::closeEvent(QCloseEvent* event)
{
    if (MayClose()) {
        // Qt's own handler calls reject() for a visible dialog, so MayClose runs twice on this
        // path; with no job running it returns true at once and asks nothing.
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
}

// True means the caller may close now. While a job runs the answer is false even after a Yes,
// because the worker is still using the client; the close is then left to BusyChanged. No is the
// default button, so a hasty Enter keeps the transfer.
bool TfrmVisualBrowser::MayClose()
{
    if (!FBrowser->Busy()) return true;
    if (FCloseWhenIdle) return false;  // cancelled already; closes when the job returns
    const int answer = EditorPrompt().Ask(TQuestionKind::Confirmation, windowTitle().trimmed(), CloseWhileBusyQuestion(),
                                          qbYes | qbNo, qbNo);
    if (answer != qbYes) return false;
    // Set before Cancel, so that a BusyChanged(false) raised during that call already finds it.
    FCloseWhenIdle = true;
    FBrowser->Cancel();
    return false;
}

void TfrmVisualBrowser::BusyChanged(bool busy)
{
    btnCancel->setVisible(busy);
    // Both conditions are needed: without the second, the end of a job would enable Connect
    // although the settings were not copied.
    btnConnect->setEnabled(!busy && FInitError.isEmpty());
    if (busy || !FCloseWhenIdle) return;
    // The cancelled job has returned: the client is free to go.
    FCloseWhenIdle = false;
    // The flag is cleared before this, so a further busy change during the disconnect cannot close
    // the window twice.
    FBrowser->Disconnect();
    done(QDialog::Rejected);
}

TfrmVisualFTP::TfrmVisualFTP(QWidget* parent)
    : TfrmVisualBrowser(new TElVisualFTP(), QStringLiteral("frmVisualFTP"), QStringLiteral(" VisualFTP"),
                        QSize(600, 480), parent)
{
    // The cast holds because this constructor itself handed a TElVisualFTP to the base.
    ElVisualFTP = static_cast<TElVisualFTP*>(&Browser());
    TElSimpleFTPSClient& c = ElVisualFTP->GetFtp();
    c.AuthCmd = TSBFTPAuthCmd::acAuto;
    c.ModeZLevel = 8;
    c.SetFTPBufferSize(262144);
    c.UseSIZECmd = true;
    c.UseFEATCmd = true;
    c.AdjustPasvAddress = true;
    c.Options = foSmartSSLSetup;
    c.QuoteParameters = TSBParamQuoteMode::pqmNone;
    // Protected unless the rule's settings say otherwise.
    c.EncryptDataChannel = true;
    c.UseProxySettingsForDataChannel = false;
    // Runs on the browser's worker during the handshake.
    c.OnCertificateValidate = [this](TSBCertificateValidity validity, const net::TCertCheck& check) {
        // The mode is loaded at each check, so a change counts from the next handshake; load()
        // because this thread is not the one that runs the window.
        return FtpCertificateAccepted(MyFtpGetVerifyMode.load(), validity, QString::fromStdString(check.Sha256), FPins);
    };
}

TfrmVisualSFTP::TfrmVisualSFTP(QWidget* parent)
    : TfrmVisualBrowser(new TElVisualSFTP(), QStringLiteral("frmVisualSFTP"), QStringLiteral(" VisualSFTP"),
                        QSize(400, 300), parent)
{
    ElVisualSFTP = static_cast<TElVisualSFTP*>(&Browser());
    btnConnect->setToolTip(QStringLiteral("Connect Server"));
    btnClose->setToolTip(QStringLiteral("Close"));
    ElVisualSFTP->SetFtpEmulateCurDir(false);
    // The handler returns true only after the user has accepted the key and it stands in the
    // options.
    ElVisualSFTP->Ops().OnConnectRefused = [this] { return ElVisualSFTPElFTPKeyValidate(); };
}

// Builds on the shared host key question and rewrites parts of it. QString::replace does nothing
// when the text is not found, so the passages searched for here must match the wording of
// HostKeyQuestion exactly.
QString TfrmVisualSFTP::HostKeyQuestionText() const
{
    TElSFtpOperations& ops = ElVisualSFTP->SFtpOps();
    const TSftpOptions& o = ops.Options();
    const int kind = ops.LastConnectError();
    const bool changed = kind == ESftpError::HostKeyChanged;
    TSftpClient& client = ElVisualSFTP->GetFtp();
    QString text = HostKeyQuestion(QString::fromStdString(o.Host), o.Port, client.HostKeyText(), changed);
    if (changed) {
        const QStringList known =
            KnownHostFingerprints(QString::fromStdString(o.KnownHostsFile), client.HostKeyEntry());
        // With known keys A and B the end becomes "Known key: A, B", a blank line and "Trust this
        // key?". Only a changed key gets this line.
        if (!known.isEmpty())
            text.replace(QStringLiteral("\n\nTrust this key?"),
                         QStringLiteral("\nKnown key: ") + known.join(QStringLiteral(", ")) +
                             QStringLiteral("\n\nTrust this key?"));
    }
    // Trusted here for this window only: nothing is stored.
    text.replace(QStringLiteral("It is stored in the known hosts only when the setup is saved."),
                 QStringLiteral("It is trusted for this window only and not stored."));
    return text;
}

// Any refusal other than an unknown or changed host key returns false without a question. A Yes
// stores the fingerprint in this window's options, replacing one accepted earlier; if the same key
// is refused again, the comparison below ends it. A No stores nothing, so a later refusal asks
// again.
bool TfrmVisualSFTP::ElVisualSFTPElFTPKeyValidate()
{
    TElSFtpOperations& ops = ElVisualSFTP->SFtpOps();
    const int kind = ops.LastConnectError();
    if (kind != ESftpError::HostKeyUnknown && kind != ESftpError::HostKeyChanged) return false;
    TSftpClient& client = ElVisualSFTP->GetFtp();
    const QString sha = client.HostKeySha256();
    // Asked once per key and window: a key trusted already that is refused
    // again is not asked about again.
    if (sha.isEmpty() || QString::fromStdString(ops.Options().TrustedKeySha256) == sha) return false;
    const int answer = EditorPrompt().Ask(TQuestionKind::Warning, windowTitle().trimmed(), HostKeyQuestionText(),
                                          qbYes | qbNo, qbNo);
    if (answer != qbYes) {
        ElVisualSFTP->FtpLogger()->Info(QStringLiteral("Host key not trusted: ") + sha);
        return false;
    }
    ops.Options().TrustedKeySha256 = sha.toStdString();
    ElVisualSFTP->FtpLogger()->Info(QStringLiteral("Host key trusted for this window: ") + client.HostKeyText());
    return true;
}
