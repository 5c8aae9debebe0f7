/*
 * Edits the settings of a POP3 source on seven tabs. LoadFromModule fills the controls and
 * StoreToModule writes them back; most values of the first four tabs travel through FBinding,
 * which pairs a control with a property name, while host, user name and passwords are moved by
 * hand and the last three tabs load and store themselves. Saving runs Fault first, and only an
 * empty answer sets AddPop3Dir and accepts. The dialog never calls StoreToModule itself, so that
 * step, which can still fail, belongs to the caller.
 */
#include "TfrmZuraDoAddPop3.h"

#include "ConnectionPages.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "MailboxModules.h"
#include "RuleEdit.h"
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

// Creates the controls, then binds and connects them. No module is loaded here, so the caller has
// to run LoadFromModule before the values on screen mean anything.
TfrmZuraDoAddPop3::TfrmZuraDoAddPop3(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmZuraDoAddPop3"));
    setWindowTitle(QStringLiteral(" Add/Upd POP3"));
    auto* layout = new QVBoxLayout(this);
    pclSetup = new QTabWidget(this);
    pclSetup->setObjectName(QStringLiteral("pclSetup"));

    auto* setup = new QWidget(pclSetup);
    setup->setObjectName(QStringLiteral("shtSetup"));
    auto* sf = new QFormLayout(setup);
    EdtHost = MakeEdit(setup, "EdtHost");
    edtPort = MakeSpin(setup, QStringLiteral("edtPort"), 0, 65535);
    EdtUsername = MakeEdit(setup, "EdtUsername");
    EdtPassword = MakeEdit(setup, "EdtPassword", true);
    cbxSaveTextBodyToFile = MakeCheck(setup, "cbxSaveTextBodyToFile", "Save plain text body to file");
    cbxSaveHtmlBodyToFile = MakeCheck(setup, "cbxSaveHtmlBodyToFile", "Save html text body to file");
    cbxSaveMsgPartToFile = MakeCheck(setup, "cbxSaveMsgPartToFile", "Save messagepart(s) to file");
    cbxSaveAttachmenstToFile = MakeCheck(setup, "cbxSaveAttachmenstToFile", "Save attachment(s) to file");
    cbxAddAttMsgPrefix = MakeCheck(setup, "cbxAddAttMsgPrefix", "Add Msg prefix to attachments");
    cbxAddAttMsgPrefix->setToolTip(
        QStringLiteral("Attachments are saved as MSGYYYYMMDDHHMMSS_SUBJECT_FILENAME"));
    sf->addRow(QStringLiteral("Host:"), EdtHost);
    sf->addRow(QStringLiteral("Port:"), edtPort);
    sf->addRow(QStringLiteral("Username:"), EdtUsername);
    sf->addRow(QStringLiteral("Password:"), EdtPassword);
    for (QCheckBox* c : {cbxSaveTextBodyToFile, cbxSaveHtmlBodyToFile, cbxSaveMsgPartToFile,
                         cbxSaveAttachmenstToFile, cbxAddAttMsgPrefix})
        sf->addRow(c);
    pclSetup->addTab(setup, QStringLiteral("Setup"));

    auto* security = new QWidget(pclSetup);
    security->setObjectName(QStringLiteral("shtSecurity"));
    auto* tf = new QFormLayout(security);
    cbxSecType = new QComboBox(security);
    cbxSecType->setObjectName(QStringLiteral("cbxSecType"));
    // The order of these entries matters: index 0 is the choice without TLS, and both
    // cbxSecTypeChange and Fault treat an index above 0 as TLS in use. A new entry without TLS
    // could not simply be appended.
    cbxSecType->addItems(
        {QStringLiteral("No TLS/SSL Support"), QStringLiteral("Use Implicit TLS/SSL Support"),
         QStringLiteral("Use Explicit TLS/SSL Support"), QStringLiteral("Require Explicit TLS/SSL Support")});
    cbxSecType->setToolTip(QStringLiteral(
        "Implicit: TLS from the first byte (port 995). Explicit: STLS on the plain port (110). With "
        "either explicit choice the mailbox never logs in on an unencrypted session: a server that does not "
        "offer STLS is refused; only \"No TLS/SSL Support\" logs in without TLS."));
    cbxSecMethod = new QComboBox(security);
    cbxSecMethod->setObjectName(QStringLiteral("cbxSecMethod"));
    // Fault looks up the selected index in this same Pop3TlsChoices list, so the entries must stay
    // in list order; sorting or filtering the combo box would make it judge the wrong choice.
    FillTlsChoices(cbxSecMethod, Pop3TlsChoices());
    tf->addRow(QStringLiteral("Security Type:"), cbxSecType);
    tf->addRow(QStringLiteral("Security Method:"), cbxSecMethod);
    pclSetup->addTab(security, QStringLiteral("Security"));

    auto* advanced = new QWidget(pclSetup);
    advanced->setObjectName(QStringLiteral("shtAdvanced"));
    auto* av = new QVBoxLayout(advanced);
    cbxAdvStrVar1 = MakeCheck(advanced, "cbxAdvStrVar1", "Copy Sender Address to PS String Var A (%VA)");
    cbxSenderAsBodyPrefix =
        MakeCheck(advanced, "cbxSenderAsBodyPrefix", "Add Sender Address as prefix to body filename");
    cbxSenderAsMsgPartsPrefix = MakeCheck(advanced, "cbxSenderAsMsgPartsPrefix",
                                          "Add Sender Address as prefix to messageparts filename");
    cbxSenderAsAttPrefix =
        MakeCheck(advanced, "cbxSenderAsAttPrefix", "Add Sender Address as prefix to attachments filename");
    for (QCheckBox* c :
         {cbxAdvStrVar1, cbxSenderAsBodyPrefix, cbxSenderAsMsgPartsPrefix, cbxSenderAsAttPrefix})
        av->addWidget(c);
    av->addStretch(1);
    pclSetup->addTab(advanced, QStringLiteral("Advanced"));

    auto* socket = new QWidget(pclSetup);
    socket->setObjectName(QStringLiteral("shtSocket"));
    auto* kf = new QFormLayout(socket);
    cbxPOP3UseIPv6 = MakeCheck(socket, "cbxPOP3UseIPv6", "Use IPv6");
    // 2147483647 is the largest value a QSpinBox can hold, so the speed and timeout fields have no
    // practical upper limit. Zero is a real setting with the meaning given in each label.
    edtPOP3DownloadSpeed = MakeSpin(socket, QStringLiteral("edtPOP3DownloadSpeed"), 0, 2147483647);
    edtPOP3UploadSpeed = MakeSpin(socket, QStringLiteral("edtPOP3UploadSpeed"), 0, 2147483647);
    edtPOP3SocketTimeOut = MakeSpin(socket, QStringLiteral("edtPOP3SocketTimeOut"), 0, 2147483647);
    kf->addRow(cbxPOP3UseIPv6);
    kf->addRow(QStringLiteral("Download Speed in KiBps (0 = Unlimited):"), edtPOP3DownloadSpeed);
    kf->addRow(QStringLiteral("Upload Speed in KiBps (0 = Unlimited):"), edtPOP3UploadSpeed);
    kf->addRow(QStringLiteral("Socket Timeout in ms (0 = System):"), edtPOP3SocketTimeOut);
    pclSetup->addTab(socket, QStringLiteral("Socket"));

    // These three pages bring their own controls and their own Load and Store, so nothing of
    // theirs is bound to FBinding below.
    Socks = new TSocksPage(pclSetup);
    pclSetup->addTab(Socks, QStringLiteral("Socks"));
    WebTunnel = new TWebTunnelPage(pclSetup);
    pclSetup->addTab(WebTunnel, QStringLiteral("Web Tunnel"));
    PortKnock = new TPortKnockPage(pclSetup);
    pclSetup->addTab(PortKnock, QStringLiteral("Port Knock"));
    pclSetup->setCurrentIndex(0);
    layout->addWidget(pclSetup, 1);

    auto* bottom = new QHBoxLayout;
    btnAdd = new QPushButton(QStringLiteral(" &Save"), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setToolTip(QStringLiteral("Save Setup & Close"));
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setToolTip(QStringLiteral("Close Setup"));
    bottom->addStretch(1);
    bottom->addWidget(btnAdd);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    // The property names are plain strings, so the compiler does not notice one that no longer
    // fits the module. Host, user name and password are absent because storing them takes more
    // than a copy: the first two are trimmed and the password is encoded.
    FBinding.Bind(edtPort, "Port");
    FBinding.Bind(cbxSaveTextBodyToFile, "SaveTextBody");
    FBinding.Bind(cbxSaveHtmlBodyToFile, "SaveHtmlBody");
    FBinding.Bind(cbxSaveMsgPartToFile, "SaveMsgParts");
    FBinding.Bind(cbxSaveAttachmenstToFile, "SaveAttachments");
    FBinding.Bind(cbxAddAttMsgPrefix, "AddAttMsgPrefix");
    FBinding.Bind(cbxSecType, "SSLMode");
    FBinding.Bind(cbxSecMethod, "SSLVersions");
    FBinding.Bind(cbxAdvStrVar1, "CopySenderToPSVarA");
    FBinding.Bind(cbxSenderAsBodyPrefix, "AddSenderToBodyFilename");
    FBinding.Bind(cbxSenderAsMsgPartsPrefix, "AddSenderToMsgPartsFilename");
    FBinding.Bind(cbxSenderAsAttPrefix, "AddSenderToAttFilename");
    FBinding.Bind(cbxPOP3UseIPv6, "UseIPv6");
    FBinding.Bind(edtPOP3DownloadSpeed, "IncomingSpeedLimit");
    FBinding.Bind(edtPOP3UploadSpeed, "OutgoingSpeedLimit");
    FBinding.Bind(edtPOP3SocketTimeOut, "SocketTimeout");

    // Connected after the combo box was filled, so adding the entries does not trigger the
    // handler.
    connect(cbxSecType, &QComboBox::currentIndexChanged, this, [this] { cbxSecTypeChange(); });
    connect(btnAdd, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnAddClick", [this] { btnAddClick(); }); });
    // Clears the flag before closing, so a dialog object that was saved once and opened again does
    // not still read as saved.
    connect(btnClose, &QPushButton::clicked, this, [this] {
        AddPop3Dir = false;
        reject();
    });
    setMinimumWidth(640);
    resize(640, 420);
    KeepPlacement(*this);
}

// The module holds its passwords encoded; the user, Socks and web tunnel ones are decoded here for
// their fields, and StoreToModule encodes them again.
void TfrmZuraDoAddPop3::LoadFromModule(const TDmPOP3& module)
{
    FBinding.Load(&module);
    EdtHost->setText(module.Address);
    EdtUsername->setText(module.Username);
    EdtPassword->setText(module.GetDecUserPassword());
    Socks->Load(&module, module.GetDecSocksPassword());
    WebTunnel->Load(&module, module.GetDecWebTunnelPassword());
    PortKnock->Load(&module, module.KnockKnock());
    // Called directly because Qt sends no currentIndexChanged when the loaded index equals the
    // current one. Loading index 0 into a new dialog would otherwise leave the method box enabled.
    cbxSecTypeChange();
}

// Writes the ordinary settings first and the passwords last, so a false return leaves the module
// partly updated. The caller should pass a copy that it can drop in that case.
bool TfrmZuraDoAddPop3::StoreToModule(TDmPOP3& module, QString& error) const
{
    FBinding.Store(&module);
    // Blanks around host and user name are removed, so " user " is stored as "user". The passwords
    // below go in exactly as typed, since a blank may belong to them.
    module.Address = EdtHost->text().trimmed();
    module.Username = EdtUsername->text().trimmed();
    Socks->Store(&module);
    WebTunnel->Store(&module);
    PortKnock->Store(&module, module.KnockKnock());
    // The chain stops at the first password that cannot be stored, and error then tells about that
    // one. If the Socks password fails, the user password is already set and the web tunnel
    // password is not attempted.
    return module.SetEncUserPassword(EdtPassword->text(), &error) &&
           module.SetEncSocksPassword(Socks->edtSFtpSocksPassword->text(), &error) &&
           module.SetEncWebTunnelPassword(WebTunnel->edtWebTunnelPassword->text(), &error);
}

// The method only matters with TLS, so index 0 greys it out. Its selection is kept and is still
// stored, and it returns when TLS is chosen again.
void TfrmZuraDoAddPop3::cbxSecTypeChange()
{
    cbxSecMethod->setEnabled(cbxSecType->currentIndex() > 0);
}

// Checks the login fields, then the TLS choice, then the port knock page. Each later check runs
// only if the earlier ones found nothing, so the user sees one reason at a time and may meet the
// next on a second try.
QString TfrmZuraDoAddPop3::Fault() const
{
    QString fault = MailLoginFault(EdtHost->text(), EdtUsername->text(), EdtPassword->text());
    // The second argument says whether TLS is in use: type index 0 passes false and indexes 1 to 3
    // pass true, so the check can take into account that the method is not used.
    if (fault.isEmpty())
        fault =
            LegacyTlsFault(Pop3TlsChoices(), cbxSecType->currentIndex() > 0, cbxSecMethod->currentIndex());
    if (fault.isEmpty()) fault = PortKnock->Fault();
    return fault;
}

// When ShowFault returns true the dialog stays open with the entries unchanged and AddPop3Dir is
// not touched. The flag is set before accept, so it is already right for code that reacts to the
// dialog closing.
void TfrmZuraDoAddPop3::btnAddClick()
{
    if (ShowFault(Fault())) return;
    AddPop3Dir = true;
    accept();
}
