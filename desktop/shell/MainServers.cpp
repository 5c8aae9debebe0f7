// The main window's built-in servers: their start at the end of the
// start-up and the "HTTP Server" and "FTP Server" setups over the server
// holder. Each setup edits copies, stores them in one update and only then
// hands them to the live objects.

#include "MainForm.h"

#include "AppStorage.h"
#include "AppStorageDB.h"
#include "Config.h"
#include "DmFTPSrv.h"
#include "DmHTTPSrv.h"
#include "DmServers.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "MainSettingsWrite.h"
#include "Persistent.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "TfrmFtpSrvSetup.h"
#include "TfrmHttpServerSetup.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

namespace {

// Starts the built-in servers and runs the HTTP and FTP setup dialogs. Each setup makes sure the
// holder and its module exist, copies the module's settings, lets the dialog edit the copy and
// stores switches and module together through WriteSettingsTogether. Only after that do the holder
// and the live module take the new values and the server restarts if needed, so a failed write
// leaves the running server's settings as they were. The HTTP setup also carries the web user of
// the selected rule.
void Tell(TQuestionKind kind, const QString& text)
{
    EditorPrompt().Inform(kind, ProgramBaseName(), text);
}

// What the dialog says when a server that should run does not.
QString NotStartedText(const QString& what, const TDmServerModule* module, int port)
{
    // A module that could not be made has no error of its own, so the text says that instead.
    QString why = module ? module->LastError() : QStringLiteral("the server module could not be made");
    if (why.isEmpty()) why = QStringLiteral("unknown reason");
    // Port 80 gets the hint and port 1024 does not; a reason that already names the capability is
    // not given it twice.
    if (port > 0 && port < 1024 && !why.contains(QLatin1String("CAP_NET_BIND_SERVICE")))
        why += QStringLiteral(" (a port below 1024 needs CAP_NET_BIND_SERVICE)");
    return QStringLiteral("The %1 server did not start: ").arg(what) + why;
}

}  // namespace

// FConfig must be set; both setups check it before they call this when no holder exists yet.
void TfrmMain::StartBuiltInServers()
{
    // The HTTP module stores a remote hold at once, through the host's store.
    TJvAppDBStorage* store = &FConfig->AppDBStore();
    // The maker is registered before CreateDmServers so that it is known when modules are made. It
    // keeps the plain store pointer after this method returns, so the store must outlive its use.
    RegisterDmHTTPSrvMaker([store] {
        auto srv = std::make_unique<TDmHTTPSrv>();
        srv->SetSettingsStore(store);
        return srv;
    });
    // Servers start only if the holder was made and its settings were read; a failure in either
    // step skips StartAll.
    if (CreateDmServers(true, store) && ReadDmServers()) DmServers()->StartAll();
}

// Edits the HTTP server and, if a rule is selected, that rule's web user. The dialog also works on
// the live module, so each way out without a save has to call RestoreLive.
void TfrmMain::mniHTTPServerClick()
{
    if (!FConfig || !FConfig->Connected()) return;
    TJvCustomAppStorage& store = FConfig->AppDBStore();
    if (!DmServers()) StartBuiltInServers();
    TDmServers* holder = DmServers();
    if (!holder) return;
    // A module missing from the holder is made and loaded here, because the dialog needs a live
    // one to work on.
    if (!holder->DmHTTPSrv()) {
        if (!holder->CreateDmHTTPSrv(true) || !holder->DmHTTPSrv()) return;
        store.ReadPersistent(QStringLiteral("Quillorex\\DmHTTPSrv"), holder->DmHTTPSrv());
        if (!holder->DmHTTPSrv()->InitServer()) return;
    }
    auto* live = qobject_cast<TDmHTTPSrv*>(holder->DmHTTPSrv());
    if (!live) return;

    // The rule part belongs to the rule selected now, whatever is selected at Save.
    const std::shared_ptr<TDmRule> rule = SelectedRule();
    // The id outlives the dialog where the selection may not: the owner is looked up by it when
    // saving. It stays empty with no rule selected.
    const QString ruleId = rule ? QString::number(rule->RuleID) : QString();
    TDmHTTPUser user;
    // A rule without a web user yet leaves user at its defaults, and the slot is made only on
    // saving.
    if (rule)
        if (const auto* web = rule->SlotAs<TDmHTTPUser>(QStringLiteral("DmHTTPUser"))) Published::Assign(&user, web);
    TDmHTTPSrv module;
    Published::Assign(&module, live);

    TfrmHttpServerSetup dialog(live, this);
    dialog.LoadFrom(holder->UseHTTPSrv(), module, rule ? &user : nullptr);
    if (rule) dialog.setWindowTitle(dialog.windowTitle() + QStringLiteral(" - Rule : ") + rule->DmRuleOptions->DisplayName());
    EditorPrompt().RunModal(dialog);
    if (!dialog.hssSaveSetup) {
        dialog.RestoreLive();  // undoes Apply and Default
        return;
    }
    bool useServer = false;
    QString error;
    if (!dialog.StoreTo(useServer, module, rule ? &user : nullptr, error)) {
        dialog.RestoreLive();
        Tell(TQuestionKind::Error, QStringLiteral("The HTTP server setup was not saved: ") + error);
        return;
    }
    // A copy of the holder with one switch changed, so the other server's switch is stored with
    // its present value.
    TDmServers switches;
    Published::Assign(&switches, holder);
    switches.SetUseHTTPSrv(useServer);
    // The rule of the opening, found again by its id: it may have gone meanwhile.
    const std::shared_ptr<TDmRule> owner = ruleId.isEmpty() ? nullptr : TRuleList::Global().Find(ruleId);
    QList<QPair<QString, const QObject*>> writes = {{QStringLiteral("Quillorex\\DmServers"), &switches},
                                                   {QStringLiteral("Quillorex\\DmHTTPSrv"), &module}};
    // The user joins the same update, so the server settings and the rule's web user are stored
    // together or reported as failed together.
    if (owner) writes.append({owner->RuleIdPath + QStringLiteral("DmHTTPUser"), &user});
    if (!WriteSettingsTogether(store, writes, error)) {
        dialog.RestoreLive();
        Tell(TQuestionKind::Error, QStringLiteral("The HTTP server setup was not saved: ") + error);
        return;
    }
    holder->SetUseHTTPSrv(useServer);
    Published::Assign(live, &module);
    if (owner) {
        // Reached only after the write succeeded, so a cancelled setup adds no slot to the rule.
        if (!owner->SlotAs<TDmHTTPUser>(QStringLiteral("DmHTTPUser"))) owner->CreateDmHTTPUser(true);
        if (auto* web = owner->SlotAs<TDmHTTPUser>(QStringLiteral("DmHTTPUser"))) Published::Assign(web, &user);
    }
    if (dialog.hssRestartNeeded) {
        holder->StartDmHTTPSrv();
        // Fetched again from the holder, since the restart may have replaced the module that live
        // points to.
        auto* now = qobject_cast<TDmHTTPSrv*>(holder->DmHTTPSrv());
        // Being inactive is an error only if the server is meant to run; switched off, it is the
        // expected result.
        if (useServer && !(now && now->Active()))
            Tell(TQuestionKind::Error, NotStartedText(QStringLiteral("HTTP"), now, module.Port()));
    } else {
        live->ApplySettings();  // the running server takes the rest without a restart
    }
    // Concerns the web user alone: the server settings were stored and are already in use.
    if (!ruleId.isEmpty() && !owner)
        Tell(TQuestionKind::Warning, QStringLiteral("The rule of this setup was deleted meanwhile: its web user "
                                                    "was not stored"));
}

// Follows the HTTP setup without a rule part. The dialog is given only the copy, not the live
// module, so cancelling or a failed write has nothing to restore.
void TfrmMain::mniFTPServer1Click()
{
    if (!FConfig || !FConfig->Connected()) return;
    TJvCustomAppStorage& store = FConfig->AppDBStore();
    if (!DmServers()) StartBuiltInServers();
    TDmServers* holder = DmServers();
    if (!holder) return;
    // Made and loaded even when the FTP server is switched off, so that there are settings to
    // show.
    if (!holder->DmFTPSrv()) {
        if (!holder->CreateDmFTPSrv(true) || !holder->DmFTPSrv()) return;
        store.ReadPersistent(QStringLiteral("Quillorex\\DmFTPSrv"), holder->DmFTPSrv());
    }
    auto* live = qobject_cast<TDmFTPSrv*>(holder->DmFTPSrv());
    if (!live) return;
    TDmFTPSrv module;
    Published::Assign(&module, live);

    TfrmFtpSrvSetup dialog(this);
    dialog.LoadFrom(holder->UseFTPSrv(), module);
    EditorPrompt().RunModal(dialog);
    if (!dialog.SaveFtpSrvSetup) return;
    bool useServer = false;
    QString error;
    if (!dialog.StoreTo(useServer, module, error)) {
        Tell(TQuestionKind::Error, QStringLiteral("The FTP server setup was not saved: ") + error);
        return;
    }
    TDmServers switches;
    Published::Assign(&switches, holder);
    switches.SetUseFTPSrv(useServer);
    if (!WriteSettingsTogether(store,
                               {{QStringLiteral("Quillorex\\DmServers"), &switches},
                                {QStringLiteral("Quillorex\\DmFTPSrv"), &module}},
                               error)) {
        Tell(TQuestionKind::Error, QStringLiteral("The FTP server setup was not saved: ") + error);
        return;
    }
    // Switch and settings are both in place before StartDmFTPSrv, which runs after each successful
    // save.
    holder->SetUseFTPSrv(useServer);
    // Its connections end before the module takes the new settings.
    live->CloseServer();
    Published::Assign(live, &module);
    holder->StartDmFTPSrv();
    auto* now = qobject_cast<TDmFTPSrv*>(holder->DmFTPSrv());
    // Success is judged by a listening port above 0, read from the module the holder has now.
    if (useServer && !(now && now->ListeningPort() > 0))
        Tell(TQuestionKind::Error, NotStartedText(QStringLiteral("FTP"), now, module.Port()));
}
