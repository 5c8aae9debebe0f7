/*
 * Builds the setup dialog of an IMAP4 mail source and lists the server's mailboxes on a worker
 * thread. LoadFromModule puts a module's values into the controls and StoreToModule writes them
 * back; Save checks Fault, sets AddIMAP4Dir and closes, leaving the writing to StoreToModule.
 * GetMailBoxes copies the screen values into a separate module, then hands a work, a cancel and a
 * done step to Task. The work step runs ListMailBoxes, which touches no widget, and shares a
 * TListing with the cancel step under a lock. Saving, rejecting and destroying the dialog each
 * stop Task.
 */
#include "TfrmZuraDoAddIMAP4.h"

#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "MailboxModules.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "SetupTask.h"
#include "SourceSetupParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>

namespace {

QPushButton* ListButton(QWidget* parent, const char* name)
{
    auto* b = new QPushButton(QStringLiteral("..."), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(QStringLiteral("List MailBoxes"));
    b->setMaximumWidth(40);
    return b;
}

QHBoxLayout* Row(QWidget* a, QWidget* b)
{
    auto* row = new QHBoxLayout;
    row->addWidget(a, 1);
    row->addWidget(b);
    return row;
}

// A listed name is shown with its control characters escaped; the name
// itself is what is stored when that entry is chosen.
QString MailBoxName(const QComboBox* box)
{
    // The text on screen is looked up among the listed entries, and a hit gives the raw name kept
    // as item data. Text that was typed and matches no entry is returned as it stands, so a
    // mailbox can be set without listing first. If two entries show the same text, the first one
    // counts.
    const QString text = box->currentText();
    const int index = box->findText(text, Qt::MatchExactly);
    if (index >= 0 && box->itemData(index).isValid()) return box->itemData(index).toString();
    return text;
}

// The session of one listing, shared with the cancel button.
struct TListing {
    // Lock guards both fields below. Module is set only while the module inside ListMailBoxes is
    // alive; null means there is nothing to interrupt.
    std::mutex Lock;
    TDmIMAP4* Module = nullptr;
    bool Cancelled = false;
};

}  // namespace

TfrmZuraDoAddIMAP4::TfrmZuraDoAddIMAP4(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmZuraDoAddIMAP4"));
    setWindowTitle(QStringLiteral(" Add/Upd IMAP4"));
    auto* layout = new QVBoxLayout(this);
    pclSetup = new QTabWidget(this);
    pclSetup->setObjectName(QStringLiteral("pclSetup"));

    auto* setup = new QWidget(pclSetup);
    setup->setObjectName(QStringLiteral("shtSetup"));
    auto* sf = new QFormLayout(setup);
    EdtHost = new QLineEdit(setup);
    EdtHost->setObjectName(QStringLiteral("EdtHost"));
    edtPort = MakeSpin(setup, QStringLiteral("edtPort"), 0, 65535);
    EdtUsername = new QLineEdit(setup);
    EdtUsername->setObjectName(QStringLiteral("EdtUsername"));
    EdtPassword = new QLineEdit(setup);
    EdtPassword->setObjectName(QStringLiteral("EdtPassword"));
    EdtPassword->setEchoMode(QLineEdit::Password);
    edtMailBox = MakeCombo(setup, "edtMailBox", {}, true);
    btnGetMailBoxes = ListButton(setup, "btnGetMailBoxes");
    cbxSaveTextBodyToFile = MakeCheck(setup, "cbxSaveTextBodyToFile", "Save plain text body to file");
    cbxSaveHtmlBodyToFile = MakeCheck(setup, "cbxSaveHtmlBodyToFile", "Save html text body to file");
    cbxAddAttMsgPrefix = MakeCheck(setup, "cbxAddAttMsgPrefix", "Add Msg prefix to attachments");
    auto* adv = new QGroupBox(QStringLiteral(" Advanced "), setup);
    auto* ag = new QFormLayout(adv);
    cbxMoveToMailBoxOnSuccess = MakeCheck(adv, "cbxMoveToMailBoxOnSuccess", "Move to mailbox on success");
    edtMailBoxOnSuccess = MakeCombo(adv, "edtMailBoxOnSuccess", {}, true);
    btnGetMailBoxOnSuccess = ListButton(adv, "btnGetMailBoxOnSuccess");
    ag->addRow(cbxMoveToMailBoxOnSuccess);
    ag->addRow(QStringLiteral("MailBox:"), Row(edtMailBoxOnSuccess, btnGetMailBoxOnSuccess));
    sf->addRow(QStringLiteral("Host:"), EdtHost);
    sf->addRow(QStringLiteral("Port:"), edtPort);
    sf->addRow(QStringLiteral("Username:"), EdtUsername);
    sf->addRow(QStringLiteral("Password:"), EdtPassword);
    sf->addRow(QStringLiteral("MailBox:"), Row(edtMailBox, btnGetMailBoxes));
    sf->addRow(cbxSaveTextBodyToFile);
    sf->addRow(cbxSaveHtmlBodyToFile);
    sf->addRow(cbxAddAttMsgPrefix);
    sf->addRow(adv);
    pclSetup->addTab(setup, QStringLiteral("Setup"));

    auto* security = new QWidget(pclSetup);
    security->setObjectName(QStringLiteral("shtSecurity"));
    auto* tf = new QFormLayout(security);
    // The order matters: index 0 has to stay the choice without TLS, because cmbSecTypeChange and
    // Fault both take an index above 0 to mean that TLS is in use.
    cmbSecType = MakeCombo(
        security, "cmbSecType",
        {QStringLiteral("No TLS/SSL Support"), QStringLiteral("Use Implicit TLS/SSL Support"),
         QStringLiteral("Use Explicit TLS/SSL Support"), QStringLiteral("Require Explicit TLS/SSL Support")});
    cmbSecType->setToolTip(QStringLiteral(
        "Implicit: TLS from the first byte (port 993). Explicit: STARTTLS on the plain port (143). With "
        "either explicit choice the mailbox never logs in on an unencrypted session: a server that does not "
        "offer STARTTLS is refused; only \"No TLS/SSL Support\" logs in without TLS."));
    cmbSecMethod = MakeCombo(security, "cmbSecMethod", {});
    // Fault passes the same Imap4TlsChoices list to LegacyTlsFault together with this box's index,
    // so the entries must come from that list and keep its order.
    FillTlsChoices(cmbSecMethod, Imap4TlsChoices());
    cmbSecMode = MakeCombo(security, "cmbSecMode",
                           {QStringLiteral("Unassigned"), QStringLiteral("Client"), QStringLiteral("Server"),
                            QStringLiteral("Both")});
    cmbAuthType = MakeCombo(security, "cmbAuthType", {QStringLiteral("UserPass"), QStringLiteral("SASL")});
    tf->addRow(QStringLiteral("Security Type:"), cmbSecType);
    tf->addRow(QStringLiteral("Security Method:"), cmbSecMethod);
    tf->addRow(QStringLiteral("Security Mode:"), cmbSecMode);
    tf->addRow(QStringLiteral("Authentication:"), cmbAuthType);
    pclSetup->addTab(security, QStringLiteral("Security"));

    auto* advanced = new QWidget(pclSetup);
    advanced->setObjectName(QStringLiteral("shtAdvanced"));
    auto* av = new QVBoxLayout(advanced);
    cbxAdvStrVar1 = MakeCheck(advanced, "cbxAdvStrVar1", "Copy Sender Address to PS String Var A (%VA)");
    cbxAdvBodyPrefix =
        MakeCheck(advanced, "cbxAdvBodyPrefix", "Add Sender Address as prefix to body filename");
    cbxUseCtrlInfo = MakeCheck(advanced, "cbxUseCtrlInfo", "Add Control Information to Log");
    for (QCheckBox* c : {cbxAdvStrVar1, cbxAdvBodyPrefix, cbxUseCtrlInfo}) av->addWidget(c);
    av->addStretch(1);
    pclSetup->addTab(advanced, QStringLiteral("Advanced"));
    pclSetup->setCurrentIndex(0);
    layout->addWidget(pclSetup, 1);

    auto* bottom = new QHBoxLayout;
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setToolTip(QStringLiteral("Stop listing the mailboxes"));
    btnAdd = new QPushButton(QStringLiteral(" &Save"), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setToolTip(QStringLiteral("Save Setup & Close"));
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setToolTip(QStringLiteral("Close Setup"));
    bottom->addWidget(btnCancel);
    bottom->addStretch(1);
    bottom->addWidget(btnAdd);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);
    // Created after btnCancel, which it is given as the button that stops a listing.
    Task = new TSetupTask(this, btnCancel, this);

    // Only controls that need no treatment of their own are bound. Host, user name, password and
    // the two mailbox boxes are carried by hand in LoadFromModule and StoreToModule, since they
    // need trimming, password coding or the lookup of the raw name.
    FBinding.Bind(edtPort, "Port");
    FBinding.Bind(cbxSaveTextBodyToFile, "SaveTextBody");
    FBinding.Bind(cbxSaveHtmlBodyToFile, "SaveHtmlBody");
    FBinding.Bind(cbxAddAttMsgPrefix, "AddAttMsgPrefix");
    FBinding.Bind(cbxMoveToMailBoxOnSuccess, "UseMoveToMailBoxOnSuccess");
    FBinding.Bind(cmbSecType, "SSLMode");
    FBinding.Bind(cmbSecMethod, "SSLVersions");
    FBinding.Bind(cmbSecMode, "SSLIOMode");
    FBinding.Bind(cmbAuthType, "AuthType");
    FBinding.Bind(cbxAdvStrVar1, "CopySenderToPSVarA");
    FBinding.Bind(cbxAdvBodyPrefix, "AddSenderToBodyFilename");
    FBinding.Bind(cbxUseCtrlInfo, "UseCtrlInfo");

    connect(cmbSecType, &QComboBox::currentIndexChanged, this, [this] { cmbSecTypeChange(); });
    connect(btnGetMailBoxes, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnGetMailBoxesClick", [this] { GetMailBoxes(edtMailBox); }); });
    connect(btnGetMailBoxOnSuccess, &QPushButton::clicked, this, [this] {
        GuardedSlot("btnGetMailBoxOnSuccessClick", [this] { GetMailBoxes(edtMailBoxOnSuccess); });
    });
    connect(btnAdd, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnAddClick", [this] { btnAddClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
    resize(560, 440);
    KeepPlacement(*this);
}

TfrmZuraDoAddIMAP4::~TfrmZuraDoAddIMAP4()
{
    // Stopped here, while the child widgets still exist: the done step of a listing uses this
    // dialog and one of its combo boxes.
    Task->Stop();
}

// The Close button, Esc and the window's close box all end here, so a listing is stopped and
// AddIMAP4Dir is false whichever way the dialog is dismissed.
void TfrmZuraDoAddIMAP4::reject()
{
    Task->Stop();
    AddIMAP4Dir = false;
    QDialog::reject();
}

void TfrmZuraDoAddIMAP4::LoadFromModule(const TDmIMAP4& module)
{
    FBinding.Load(&module);
    EdtHost->setText(module.Address);
    EdtUsername->setText(module.Username);
    EdtPassword->setText(module.GetDecUserPassword());
    // The stored name becomes edit text without being added to the list. MailBoxName then returns
    // the edit text itself, as long as no listed entry shows the same text.
    edtMailBox->setEditText(module.MailBox);
    edtMailBoxOnSuccess->setEditText(module.MailBoxOnSuccess);
    // Called directly because currentIndexChanged is not emitted when the loaded index equals the
    // current one; the method box could then keep the wrong enabled state.
    cmbSecTypeChange();
}

// Returns false only when the password cannot be stored. That step comes last, so on false the
// module already holds the other new values.
bool TfrmZuraDoAddIMAP4::StoreToModule(TDmIMAP4& module, QString& error) const
{
    FBinding.Store(&module);
    // Host and user name lose surrounding blanks, while the password further down is passed on
    // untrimmed because a blank may belong to it.
    module.Address = EdtHost->text().trimmed();
    module.Username = EdtUsername->text().trimmed();
    module.MailBox = MailBoxName(edtMailBox);
    module.MailBoxOnSuccess = MailBoxName(edtMailBoxOnSuccess);
    return module.SetEncUserPassword(EdtPassword->text(), &error);
}

void TfrmZuraDoAddIMAP4::cmbSecTypeChange()
{
    cmbSecMethod->setEnabled(cmbSecType->currentIndex() > 0);
}

QString TfrmZuraDoAddIMAP4::Fault() const
{
    // The login check comes first and the TLS check runs only if it found nothing, so one reason
    // is reported at a time. An empty result means the values can be used, both for saving and for
    // listing.
    QString fault = MailLoginFault(EdtHost->text(), EdtUsername->text(), EdtPassword->text());
    if (fault.isEmpty())
        fault =
            LegacyTlsFault(Imap4TlsChoices(), cmbSecType->currentIndex() > 0, cmbSecMethod->currentIndex());
    return fault;
}

void TfrmZuraDoAddIMAP4::btnAddClick()
{
    // With a fault shown the dialog stays open and a running listing goes on. Past this point the
    // listing has to be stopped here, because accept does not pass through reject.
    if (ShowFault(Fault())) return;
    Task->Stop();
    AddIMAP4Dir = true;
    accept();
}

// Works on a local copy of the settings and reports through its arguments alone, which lets it run
// off the window's thread. The cancelled callback is required, while started may be empty.
bool TfrmZuraDoAddIMAP4::ListMailBoxes(const TDmIMAP4& settings, const std::function<bool()>& cancelled,
                                       const std::function<void(TDmIMAP4*)>& started, QStringList& names,
                                       QString& error)
{
    TDmIMAP4 module;
    Published::Assign(&module, &settings);
    // This failure returns before started was called, so no pointer has to be withdrawn.
    if (!module.AssignIMAP4(error)) return false;
    // The module is made known before connecting, so that a cancel can interrupt the connection
    // attempt as well as the listing.
    if (started) started(&module);
    bool ok = false;
    // The flag is asked before connecting, before listing and after listing. A cancel that came
    // too early to find a session to interrupt is caught by the next of these checks.
    if (!cancelled() && module.ConnectIMAP4(error)) {
        try {
            if (!cancelled())
                for (const std::string& n : module.Client()->List()) names << QString::fromStdString(n);
            ok = !cancelled();
        } catch (const std::exception& e) {
            // An exception from the listing becomes the error text; ok stays false and the session
            // is still disconnected below.
            error = QString::fromLocal8Bit(e.what()).trimmed();
        }
        // A failed disconnect goes into a separate string, so it neither hides the listing's own
        // error nor spoils a good result.
        QString ignored;
        module.DisconnectIMAP4(ignored);
    }
    // The pointer is withdrawn before the local module is destroyed. As the cancel step holds the
    // lock during Interrupt, this call waits for it, and the module cannot vanish in the middle of
    // an interrupt.
    if (started) started(nullptr);
    // Replaces whatever message the interrupted call left behind, so the user reads about the
    // cancel and not about a broken connection.
    if (cancelled()) error = QStringLiteral("List MailBoxes cancelled");
    return ok;
}

void TfrmZuraDoAddIMAP4::GetMailBoxes(QComboBox* target)
{
    if (ShowFault(Fault())) return;
    // The widgets are read here, before the task starts; the work step sees only this copy.
    auto settings = std::make_shared<TDmIMAP4>();
    QString error;
    if (!StoreToModule(*settings, error)) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), error);
        return;
    }
    // Typed as on screen: the listing uses the password exactly as entered.
    settings->Username = EdtUsername->text().trimmed();
    // Held by shared pointers because the steps outlive this call: each lambda keeps what it uses
    // alive until it is released itself.
    auto listing = std::make_shared<TListing>();
    auto names = std::make_shared<QStringList>();
    auto ok = std::make_shared<bool>(false);
    auto work = [settings, listing, names, ok]() -> QString {
        QString why;
        auto cancelled = [listing] {
            std::lock_guard<std::mutex> g(listing->Lock);
            return listing->Cancelled;
        };
        auto started = [listing](TDmIMAP4* m) {
            std::lock_guard<std::mutex> g(listing->Lock);
            listing->Module = m;
        };
        *ok = ListMailBoxes(*settings, cancelled, started, *names, why);
        return why;
    };
    // Flag and pointer are handled under one lock. If Module is still null, the flag alone ends
    // the run at the next check; otherwise Interrupt breaks into the call in progress.
    auto cancel = [listing] {
        std::lock_guard<std::mutex> g(listing->Lock);
        listing->Cancelled = true;
        if (listing->Module && listing->Module->Client()) listing->Module->Client()->Interrupt();
    };
    // On failure the box keeps its former list and text, and only the reason is shown.
    auto done = [this, target, names, ok](const QString& why) {
        if (!*ok) {
            EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), why);
            return;
        }
        // Clearing the box empties its edit text, and the first item added becomes current. With
        // \"Archive\" typed and INBOX listed first, the box would end up showing INBOX if the text
        // were not put back.
        const QString typed = target->currentText();
        {
            const QSignalBlocker block(target);
            target->clear();
            // The escaped form is for display and the raw name goes into the item data, where
            // MailBoxName finds it.
            for (const QString& n : *names) target->addItem(EscapedControls(n), n);
            target->setEditText(typed);
        }
        EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                              QStringLiteral("List MailBoxes Successful"));
    };
    Task->Start({btnGetMailBoxes, btnGetMailBoxOnSuccess, btnAdd}, work, cancel, done);
}
