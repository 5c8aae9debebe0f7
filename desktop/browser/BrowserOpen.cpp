/*
 * Turns a rule's FTP or SFTP module into a modal browser window. OpenRemoteBrowser picks the
 * window by the module's type, lets InitFTP or InitSFTP copy the settings into it, and passes it
 * to RunWindow, which shows it and ends its session. A setting that fails does not keep the window
 * from opening; the error travels with it through SetInitError.
 */
#include "BrowserOpen.h"

#include "EditorPrompt.h"
#include "ElFtpOperations.h"
#include "ElSFtpOperations.h"
#include "FtpsClient.h"
#include "GlobalProgram.h"
#include "RuleObject.h"
#include "SftpModule.h"
#include "TfrmVisualFTP.h"
#include "UnitFTP.h"

namespace {

void RuleLog(TDmRule* rule, const QString& text)
{
    if (rule) rule->UpdateLogging(0, 1, QStringLiteral("Browser"), text);
}

// W needs a window title and a Browser() with Connected, Busy and Disconnect, so both window
// classes share this path.
template <class W>
void RunWindow(W& window)
{
    window.setWindowTitle(QStringLiteral(" ") + ProgramBaseName() + window.windowTitle());
    EditorPrompt().RunModal(window);
    // Ends the session; the window's destruction waits for it.
    if (window.Browser().Connected() || window.Browser().Busy()) window.Browser().Disconnect();
}

}  // namespace

bool InitFTP(TDmRule* rule, const TdmFTP& module, TfrmVisualFTP& window, QString& error)
{
    TElSimpleFTPSClient& c = window.ElVisualFTP->GetFtp();
    // A failure does not end the function: address, login and folder are still copied, and the
    // error is handed to the window at the end.
    const bool ok = module.ConfigureClient(c, error);
    if (!ok) RuleLog(rule, QStringLiteral("InitFTP: ") + error);
    c.SetAddress(module.Address);
    c.Port = module.Port;
    c.Username = module.Username;
    c.Password = module.GetDecUserPassword();
    window.ElVisualFTP->SetFtpRemoteDir(module.Directory);
    window.MyFtpGetVerifyMode = module.VerifyMode;
    window.SetPinnedFingerprints(NormalisedFingerprints(module.PinnedFingerprints));
    window.SetInitError(ok ? QString() : error);
    return ok;
}

bool InitSFTP(TDmRule* rule, const TDmSFTP& module, TfrmVisualSFTP& window, QString& error)
{
    TSftpOptions o;
    const bool ok = module.BuildOptions(o, error);
    if (!ok) RuleLog(rule, QStringLiteral("InitSFTP: ") + error);
    // A key the store does not hold is asked about, never taken unseen.
    o.AcceptUnknownHostKey = false;
    o.TrustedKeySha256.clear();
    o.ExpectedKeySha256.clear();
    o.KnownHostsFile = SftpKnownHostsFile().toStdString();
    // Assigned only now, because the host-key fields set above have to be part of what the
    // window's client receives.
    window.ElVisualSFTP->SFtpOps().Options() = o;
    window.ElVisualSFTP->SetFtpRemoteDir(module.Directory);
    window.SetInitError(ok ? QString() : error);
    return ok;
}

void OpenRemoteBrowser(const std::shared_ptr<TDmRule>& rule, QObject* module, bool)
{
    // Source or destination alike: the window's client and its port knock
    // are the window's own and go with it.
    QString error;
    // qobject_cast gives null for a null module as well as for another type, so both end at the
    // message below.
    if (auto* ftp = qobject_cast<TdmFTP*>(module)) {
        TfrmVisualFTP window;
        InitFTP(rule.get(), *ftp, window, error);
        RunWindow(window);
        return;
    }
    if (auto* sftp = qobject_cast<TDmSFTP*>(module)) {
        TfrmVisualSFTP window;
        InitSFTP(rule.get(), *sftp, window, error);
        RunWindow(window);
        return;
    }
    EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), QStringLiteral("This folder has no remote browser"));
}
