/*
 * Runs the mail server dialog and moves settings between its controls and a module by property
 * name, so one form serves both the common setup and an event's own module. The two functions at
 * the end load the form, give it an OnSave callback, run it modally and return its save flag. On
 * Save the button handler checks for faults, asks about a login sent in the clear, then calls
 * OnSave, and the dialog closes only when all three let it. OnSave fills a scratch module and
 * scrambles the passwords into it before anything real is changed, so a failed save leaves the
 * target module as it was.
 */
#include "TfrmMailServerSetup.h"

#include "AppStorage.h"
#include "ConnectionPages.h"
#include "DmSMTP.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "MailConnectionPages.h"
#include "MailSettings.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleList.h"
#include "RuleSetupParts.h"
#include "SourceSetupParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <mutex>

// The position of an entry is the value stored as SSLVersions, so entries must not be moved or
// removed: a stored 6 has to keep meaning the TLS12 line. The flag goes with the entries labelled
// as not supported, and Fault hands the whole list to LegacyTlsFault together with the chosen
// index.
const std::vector<TTlsChoice>& MailServerTlsChoices()
{
    // The SMTP client speaks no SSL; index 7 is the mail destinations' own
    // entry and keeps its place.
    static const std::vector<TTlsChoice> choices = {
        {"Secure Sockets Layer SSL2 (not supported)", true},
        {"Secure Sockets Layer SSL2 - SSL3 (not supported)", true},
        {"Secure Sockets Layer SSL3 (not supported)", true},
        {"Transport Layer Security TLS1", false},
        {"Automatically (SSL2 - SSL3 - TLS1)", false},
        {"Transport Layer Security TLS11", false},
        {"Transport Layer Security TLS12", false},
        {"Automatically (TLS 1.2 and later)", false},
    };
    return choices;
}

// The controls are children of the dialog or of its pages, so Qt deletes them and the member
// pointers stay good as long as the dialog lives. The order of the addTab calls matters, because
// the Save handler goes to a page by its index.
TfrmMailServerSetup::TfrmMailServerSetup(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmMailServerSetup"));
    setWindowTitle(QStringLiteral(" Mail Setup (SMTP)"));
    auto* layout = new QVBoxLayout(this);
    pclMailServer = Named(new QTabWidget(this), "pclMailServer");
    layout->addWidget(pclMailServer, 1);

    auto* server = Named(new QWidget(pclMailServer), "shtServerSetup");
    auto* sf = new QFormLayout(server);
    EdtHost = MakeEdit(server, "EdtHost");
    SedtPort = MakeSpin(server, QStringLiteral("SedtPort"), 0, 65535);
    EdtUsername = MakeEdit(server, "EdtUsername");
    EdtPassword = MakeEdit(server, "EdtPassword", true);
    sf->addRow(QStringLiteral("Host"), EdtHost);
    sf->addRow(QStringLiteral("Port"), SedtPort);
    sf->addRow(QStringLiteral("Username"), EdtUsername);
    sf->addRow(QStringLiteral("Password"), EdtPassword);
    pclMailServer->addTab(server, QStringLiteral("Server Setup"));

    auto* security = Named(new QWidget(pclMailServer), "shtSecurityOptions");
    auto* yf = new QFormLayout(security);
    // The item order is the stored SSLMode. Index 0 has to stay the entry without TLS, since
    // cbxSecTypeChange and Fault take an index above 0 to mean that TLS is in use.
    cbxSecType = MakeCombo(security, "cbxSecType",
                           {"No TLS/SSL Support", "Use Implicit TLS/SSL Support",
                            "Use Explicit TLS/SSL Support", "Require Explicit TLS/SSL Support"});
    cbxSecMethod = MakeCombo(security, "cbxSecMethod", {});
    FillTlsChoices(cbxSecMethod, MailServerTlsChoices());
    edtEHLODomain = MakeEdit(security, "edtEHLODomain");
    cbxSASLDIGESTMD5 = MakeCheck(security, "cbxSASLDIGESTMD5", "SASL DIGEST-MD5");
    cbxSASLCRAMMD5 = MakeCheck(security, "cbxSASLCRAMMD5", "SASL CRAM-MD5");
    cbxSASLNTLM = MakeCheck(security, "cbxSASLNTLM", "SASL NTLM");
    cbxAllowAuth = MakeCheck(security, "cbxAllowAuth", "Allow Authentication");
    cbxAllowAuthWithoutTLS = MakeCheck(security, "cbxAllowAuthWithoutTLS", "Allow Login without TLS/SSL");
    yf->addRow(QStringLiteral("Security Type"), cbxSecType);
    yf->addRow(QStringLiteral("Security Method"), cbxSecMethod);
    yf->addRow(QStringLiteral("HELO / EHLO Domain"), edtEHLODomain);
    for (QCheckBox* c : {cbxSASLDIGESTMD5, cbxSASLCRAMMD5, cbxSASLNTLM, cbxAllowAuth, cbxAllowAuthWithoutTLS})
        yf->addRow(c);
    pclMailServer->addTab(security, QStringLiteral("Security Options"));

    Socks = new TSocksPage(pclMailServer);
    pclMailServer->addTab(Socks, QStringLiteral("Socks"));
    WebTunnel = new TWebTunnelPage(pclMailServer);
    pclMailServer->addTab(WebTunnel, QStringLiteral("Web Tunnel"));
    PortKnock = new TPortKnockPage(pclMailServer);
    pclMailServer->addTab(PortKnock, QStringLiteral("Port Knock"));

    AddSaveClose(this, layout, btnSave, btnClose);
    pclMailServer->setCurrentIndex(0);

    connect(cbxSecType, &QComboBox::currentIndexChanged, this, [this] { cbxSecTypeChange(); });
    connect(btnSave, &QPushButton::clicked, this, [this] {
        GuardedSlot("btnSaveClick", [this] {
            // Faults come first and end the save outright, whereas the warning below can be
            // overruled by the user.
            if (ShowFault(Fault())) return;
            const QString clear = ClearAuthWarning(cbxSecType->currentIndex(), cbxAllowAuth->isChecked(),
                                                   cbxAllowAuthWithoutTLS->isChecked(), EdtUsername->text());
            // The default answer is No, so only a deliberate Yes goes on with the save.
            if (!clear.isEmpty() &&
                EditorPrompt().Ask(TQuestionKind::Warning, ProgramBaseName(),
                                   clear + QStringLiteral("\n\nSave anyway?"), qbYes | qbNo, qbNo) != qbYes) {
                // Page 1 is Security Options, the second one added, where the boxes behind the
                // warning are.
                pclMailServer->setCurrentIndex(1);
                return;
            }
            // With no callback set, Save simply closes the dialog. The flag is set only after the
            // callback succeeded, so a true SaveMailServerSetup means the settings were taken
            // over.
            if (OnSave && !OnSave()) return;
            SaveMailServerSetup = true;
            accept();
        });
    });
    connect(btnClose, &QPushButton::clicked, this, [this] {
        SaveMailServerSetup = false;
        reject();
    });
}

// The passwords come in as separate arguments because the module holds them scrambled, while the
// fields need them plain.
void TfrmMailServerSetup::Load(const QObject* module, const QString& password, const QString& socksPassword,
                               const QString& tunnelPassword)
{
    auto get = [module](const char* name) { return Published::Get(module, QString::fromLatin1(name)); };
    EdtHost->setText(get("Address").toString());
    SedtPort->setValue(get("Port").toInt());
    EdtUsername->setText(get("Username").toString());
    EdtPassword->setText(password);
    const int type = get("SSLMode").toInt();
    // A stored value without an item selects nothing, and the raw number is kept in the
    // storedIndex property. An SSLMode of 9 with four items gives index -1, and Store then writes
    // 9 back unless the user picks an item.
    cbxSecType->setCurrentIndex(type >= 0 && type < cbxSecType->count() ? type : -1);
    cbxSecType->setProperty("storedIndex", type);
    const int method = get("SSLVersions").toInt();
    cbxSecMethod->setCurrentIndex(method >= 0 && method < cbxSecMethod->count() ? method : -1);
    cbxSecMethod->setProperty("storedIndex", method);
    edtEHLODomain->setText(get("EHLODomain").toString());
    SetSaslBoxes(get("SASLMechanism").toInt(), cbxSASLDIGESTMD5, cbxSASLCRAMMD5, cbxSASLNTLM);
    cbxAllowAuth->setChecked(get("AllowAuth").toBool());
    cbxAllowAuthWithoutTLS->setChecked(get("AllowAuthWithoutTLS").toBool());
    Socks->Load(module, socksPassword);
    WebTunnel->Load(module, tunnelPassword);
    PortKnock->Load(module, Published::Object(module, QStringLiteral("KnockKnock")));
    // Called directly because a combo box signals only a real change of index. If the stored type
    // is the one already selected, the handler would not run and the method box could keep the
    // wrong enabled state.
    cbxSecTypeChange();
}

// Writes everything but the passwords, which StorePasswords adds afterwards because scrambling can
// fail. Host and EHLO domain are trimmed; the username is stored exactly as typed.
void TfrmMailServerSetup::Store(QObject* module) const
{
    auto set = [module](const char* name, const QVariant& v) {
        Published::Set(module, QString::fromLatin1(name), v);
    };
    // The selected index, or the number remembered by Load when nothing is selected, so opening
    // and saving the dialog does not alter a value it cannot show.
    auto kept = [](const QComboBox* box) {
        return box->currentIndex() >= 0 ? box->currentIndex() : box->property("storedIndex").toInt();
    };
    set("Address", EdtHost->text().trimmed());
    set("Port", SedtPort->value());
    set("Username", EdtUsername->text());
    set("SSLMode", kept(cbxSecType));
    set("SSLVersions", kept(cbxSecMethod));
    set("EHLODomain", edtEHLODomain->text().trimmed());
    set("SASLMechanism", SaslBits(cbxSASLDIGESTMD5, cbxSASLCRAMMD5, cbxSASLNTLM));
    set("AllowAuth", cbxAllowAuth->isChecked());
    set("AllowAuthWithoutTLS", cbxAllowAuthWithoutTLS->isChecked());
    Socks->Store(module);
    WebTunnel->Store(module);
    PortKnock->Store(module, Published::Object(module, QStringLiteral("KnockKnock")));
}

// Returns the first fault found, led by the title of its page, or an empty string when the form
// can be saved.
QString TfrmMailServerSetup::Fault() const
{
    // The same fallback as in Store, so the value checked is the one that would be written.
    const int method = cbxSecMethod->currentIndex() >= 0 ? cbxSecMethod->currentIndex()
                                                         : cbxSecMethod->property("storedIndex").toInt();
    const QString tls = LegacyTlsFault(MailServerTlsChoices(), cbxSecType->currentIndex() > 0, method);
    if (!tls.isEmpty()) return QStringLiteral("Security Options: ") + tls;
    const QString knock = PortKnock->Fault();
    if (!knock.isEmpty()) return QStringLiteral("Port Knock: ") + knock;
    return QString();
}

// The method box is only greyed for type 0 or no selection. Its value stays and is still stored.
void TfrmMailServerSetup::cbxSecTypeChange()
{
    cbxSecMethod->setEnabled(cbxSecType->currentIndex() > 0);
}

namespace {

// The form's passwords scrambled into target; false (shown) when one cannot be.
template <class T>
bool StorePasswords(const TfrmMailServerSetup& form, T& target)
{
    // The chain stops at the first password that fails, so error holds that one's message. Earlier
    // passwords may already be in target by then, which is why the callers pass a scratch module.
    QString error;
    if (target.SetEncUserPassword(form.EdtPassword->text(), &error) &&
        target.SetEncSocksPassword(form.Socks->edtSFtpSocksPassword->text(), &error) &&
        target.SetEncWebTunnelPassword(form.WebTunnel->edtWebTunnelPassword->text(), &error))
        return true;
    EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                          QStringLiteral("The password cannot be stored: ") + error);
    return false;
}

}  // namespace

bool EditCommonMailServer(QWidget* parent, TJvCustomAppStorage* settings)
{
    const QString path = QStringLiteral("Quillorex\\Options\\DmSMTPSetup");
    // Has to be asked before the create call below, after which the setup exists in either case.
    const bool existed = DmSMTPSetupAssigned();
    if (!CreateDmSMTPSetup(true)) return false;
    // The shared pointer keeps the live setup alive while the modal dialog is open.
    std::shared_ptr<TDmSMTPSetup> live = DmSMTPSetup();
    if (!live) return false;
    // The form is filled from this copy, so the lock is held only for the copying and not while
    // the user edits.
    TDmSMTPSetup copy;
    {
        // Taken just before the guard object is made; its destructor releases the lock on leaving
        // the block, also when reading the settings throws.
        live->LockCS();
        struct TUnlock {
            TDmSMTPSetup& S;
            ~TUnlock() { S.UnlockCS(); }
        } unlock{*live};
        // A host that had not made it yet: the stored setup, not the defaults.
        if (!existed && settings) settings->ReadPersistent(path, live.get());
        Published::Assign(&copy, live.get());
    }
    TfrmMailServerSetup form(parent);
    form.Load(&copy, copy.GetDecUserPassword(), copy.GetDecSocksPassword(), copy.GetDecWebTunnelPassword());
    form.OnSave = [&]() -> bool {
        // Made anew for each press of Save and started from the copy, so published settings
        // without a control keep their values and a failed attempt leaves no traces for the next.
        TDmSMTPSetup stored;
        Published::Assign(&stored, &copy);
        form.Store(&stored);
        if (!StorePasswords(form, stored)) return false;
        if (!settings || !settings->WritePersistent(path, &stored)) {
            // The live setup stays as it was: the rules mail as before.
            EditorPrompt().Inform(
                TQuestionKind::Error, ProgramBaseName(),
                QStringLiteral("The mail setup could not be saved: ") +
                    (settings ? settings->LastError() : QStringLiteral("no settings store")));
            return false;
        }
        // The lock covers just the assignment; the slower write to the settings store is already
        // done.
        live->LockCS();
        Published::Assign(live.get(), &stored);
        live->UnlockCS();
        // Comes after the live setup has changed, so a rule that reacts to the mark finds the new
        // values.
        MarkRulesSMTPSetupUpdate();
        return true;
    };
    EditorPrompt().RunModal(form);
    return form.SaveMailServerSetup;
}

// Works on the given module in memory; this function itself writes to no settings store.
bool EditModuleMailServer(QWidget* parent, TDmSMTP& module)
{
    TfrmMailServerSetup form(parent);
    form.Load(&module, module.GetDecUserPassword(), module.GetDecSocksPassword(),
              module.GetDecWebTunnelPassword());
    form.OnSave = [&]() -> bool {
        TDmSMTP scratch;
        Published::Assign(&scratch, &module);
        form.Store(&scratch);
        if (!StorePasswords(form, scratch)) return false;
        // Reached only when all three passwords were scrambled, so the module gets either the
        // whole new setup or none of it.
        Published::Assign(&module, &scratch);
        // Has to follow the assignment, so that it works from the new settings.
        module.AssignSMTPSetup();
        return true;
    };
    EditorPrompt().RunModal(form);
    return form.SaveMailServerSetup;
}
