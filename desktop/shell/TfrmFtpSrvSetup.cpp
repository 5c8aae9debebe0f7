/*
 * Builds and runs the setup dialog of the built-in FTP server and checks its settings before they
 * are accepted. The dialog calls neither LoadFrom nor StoreTo itself: its caller fills the
 * controls from a TDmFTPSrv with the first, runs the dialog, and takes the values back with the
 * second. Save only validates, raises SaveFtpSrvSetup and closes, so the flags and the controls
 * carry the result. The log settings take a side path through fssLogger, which StoreTo hands over
 * only when SaveFtpSrvLogSetup is set. FLoading keeps the TLS notice quiet while the controls are
 * being filled.
 */
#include "TfrmFtpSrvSetup.h"

#include "LogDatabaseQueue.h"
#include "DmFTPSrv.h"
#include "EditorPrompt.h"
#include "FilterParts.h"
#include "FormStorage.h"
#include "GlobalPaths.h"
#include "GlobalProgram.h"
#include "GlobalSystem.h"
#include "HttpGuards.h"
#include "LogHotLogger.h"
#include "LogRunTime.h"
#include "TfrmLogSetup.h"
#include "TfrmZuraDoAdd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

// The checks run in a fixed order and the first one to fail gives the text, so later ones can rely
// on earlier ones: the loopback test sees only text that passed as an IP address. The data port,
// the connection limit and the key files are not checked here.
QString FtpSetupFault(const QString& address, int port, const QString& homeDir, const QString& user,
                      const QString& password, bool anonymous)
{
    const QString a = address.trimmed();
    if (IsNotIPAddress(a)) return QStringLiteral("The IP \"") + a + QStringLiteral("\" is not an IP address");
    // The spin box allows 0 to 65535, so 0 can be entered and is refused only here.
    if (port < 1 || port > 65535) return QStringLiteral("The port must be between 1 and 65535");
    const QString home = homeDir.trimmed();
    if (home.isEmpty()) return QStringLiteral("The home directory is empty");
    // A relative path would be resolved against the program's current directory, so it is refused
    // before the disk is looked at.
    if (!home.startsWith(QLatin1Char('/')))
        return QStringLiteral("The home directory must be a full path (starting with \"/\"): ") + home;
    // The server makes its default home folder at its start.
    if (!QFileInfo(home).isDir() && QDir::cleanPath(home) != QDir::cleanPath(TDmFTPSrv::DefaultHomePath()))
        return QStringLiteral("The home directory is not there: ") + home;
    // Credentials are demanded only when the address is not loopback and anonymous login is off.
    // The user name is trimmed for this test but the password is not: a name of one space counts
    // as missing, a password of one space counts as set.
    if (!IsLoopbackAddress(a) && !anonymous && (user.trimmed().isEmpty() || password.isEmpty()))
        return QStringLiteral("The server listens beyond this machine on ") + a +
               QStringLiteral(": set the username and password first");
    return QString();
}

QString TfrmFtpSrvSetup::TlsNoticeText()
{
    return QStringLiteral(
        "TLS needs a certificate and its private key. Add your own certificate and private key files (PEM), or "
        "leave both empty: the server then makes its own private key and self-signed certificate for this host "
        "once, and the program log names its SHA-256 fingerprint for the clients to check.");
}

// Creates all pages first and connects the main slots last. The member pointers have no initial
// values, so no slot may run before the controls it touches exist.
TfrmFtpSrvSetup::TfrmFtpSrvSetup(QWidget* parent) : QDialog(parent, Qt::Tool), fssLogger(std::make_unique<THotLogger>())
{
    setObjectName(QStringLiteral("frmFtpSrvSetup"));
    setWindowTitle(QStringLiteral(" Corventa - Basic - Ftp Server Setup"));
    auto* root = new QVBoxLayout(this);
    pclFtpSrv = new QTabWidget(this);
    root->addWidget(pclFtpSrv, 1);

    auto* shtServer = new QWidget;
    auto* server = new QVBoxLayout(shtServer);
    cbxFtpSrvEna = new QCheckBox(QStringLiteral("Enable Ftp Server"), shtServer);
    server->addWidget(cbxFtpSrvEna);
    gbxServer = new QGroupBox(QStringLiteral(" Server Settings  "), shtServer);
    auto* srv = new QFormLayout(gbxServer);
    edtFtpSrvBoundIp = new QLineEdit(gbxServer);
    edtFtpSrvBoundIp->setObjectName(QStringLiteral("edtFtpSrvBoundIp"));
    edtFtpSrvBoundPort = new QSpinBox(gbxServer);
    edtFtpSrvBoundDataPort = new QSpinBox(gbxServer);
    edtFtpSrvMaxConnections = new QSpinBox(gbxServer);
    // QSpinBox stops at 99 by default, so without this range a loaded port such as 2121 would be
    // cut down to 99.
    for (QSpinBox* s : {edtFtpSrvBoundPort, edtFtpSrvBoundDataPort, edtFtpSrvMaxConnections}) s->setRange(0, 65535);
    cbxFtpSrvCompressor = new QCheckBox(QStringLiteral("Enable Compression (MODE Z)"), gbxServer);
    srv->addRow(QStringLiteral("IP"), edtFtpSrvBoundIp);
    srv->addRow(QStringLiteral("Port"), edtFtpSrvBoundPort);
    srv->addRow(QStringLiteral("Data Port"), edtFtpSrvBoundDataPort);
    srv->addRow(QStringLiteral("Max. Connections"), edtFtpSrvMaxConnections);
    srv->addRow(cbxFtpSrvCompressor);
    server->addWidget(gbxServer);
    server->addStretch(1);
    pclFtpSrv->addTab(shtServer, QStringLiteral("Server Setup"));

    auto* shtSecurity = new QWidget;
    auto* security = new QVBoxLayout(shtSecurity);
    gbxSecurity = new QGroupBox(shtSecurity);
    auto* sec = new QGridLayout(gbxSecurity);
    cbxFtpSrvSecType = new QComboBox(gbxSecurity);
    // The index is the stored security type, so the order must stay. 0 means no TLS, which the
    // type slot, LoadFrom and btnSaveClick all test for; a further entry would also need the upper
    // bound of 3 in LoadFrom raised.
    cbxFtpSrvSecType->addItems({QStringLiteral("No TLS/SSL Support"), QStringLiteral("Use Implicit TLS/SSL Support"),
                                QStringLiteral("Use Explicit TLS/SSL Support"),
                                QStringLiteral("Require Explicit TLS/SSL Support")});
    cbxFtpSrvSecMethod = new QComboBox(gbxSecurity);
    // The stored indexes stay; each says what the server then accepts.
    cbxFtpSrvSecMethod->addItems({QStringLiteral("TLS 1.2 or later (SSLv2 is not offered)"),
                                  QStringLiteral("TLS 1.2 or later (SSLv23)"),
                                  QStringLiteral("TLS 1.2 or later (SSLv3 is not offered)"),
                                  QStringLiteral("TLS 1.0 or later (TLS 1.0 and 1.1 are insecure)"),
                                  QStringLiteral("TLS 1.1 or later (TLS 1.1 is insecure)"),
                                  QStringLiteral("TLS 1.2 or later")});
    sec->addWidget(new QLabel(QStringLiteral("Security Type"), gbxSecurity), 0, 0);
    sec->addWidget(cbxFtpSrvSecType, 0, 1, 1, 3);
    sec->addWidget(new QLabel(QStringLiteral("Security Method"), gbxSecurity), 1, 0);
    sec->addWidget(cbxFtpSrvSecMethod, 1, 1, 1, 3);
    // Builds one row of label, path field, browse and clear button. The pointers come in by
    // reference because the widgets are created here and must end up in the class members.
    auto fileRow = [&](int row, const QString& label, QLineEdit*& field, QToolButton*& browse, QToolButton*& clear) {
        field = new QLineEdit(gbxSecurity);
        // Typing is blocked, so a path changes only through the browse button, the clear button or
        // LoadFrom.
        field->setReadOnly(true);
        browse = new QToolButton(gbxSecurity);
        browse->setText(QStringLiteral("..."));
        clear = new QToolButton(gbxSecurity);
        clear->setText(QStringLiteral("X"));
        clear->setToolTip(QStringLiteral("Clear"));
        sec->addWidget(new QLabel(label, gbxSecurity), row, 0);
        sec->addWidget(field, row, 1);
        sec->addWidget(browse, row, 2);
        sec->addWidget(clear, row, 3);
        // The pointer is copied into f, so the slot does not depend on this helper's parameters,
        // which are gone when the button is clicked.
        connect(browse, &QToolButton::clicked, this, [this, f = field] { BrowseKeyFile(f); });
        connect(clear, &QToolButton::clicked, field, &QLineEdit::clear);
    };
    fileRow(2, QStringLiteral("Certificate Key File"), edtFtpSrvCertKeyFile, btnCertKeyFile, btnClearCertKeyFile);
    fileRow(3, QStringLiteral("Private Key File"), edtFtpSrvPrivateKeyFile, btnPrivateKeyFile, btnClearPrivateKeyFile);
    fileRow(4, QStringLiteral("Root Certificate Key File"), edtFtpSrvRootCertKeyFile, btnRootCertKeyFile,
            btnClearRootCertKeyFile);
    edtFtpSrvPrivateKeyPassword = new QLineEdit(gbxSecurity);
    edtFtpSrvPrivateKeyPassword->setEchoMode(QLineEdit::Password);
    sec->addWidget(new QLabel(QStringLiteral("Private Key Password"), gbxSecurity), 5, 0);
    sec->addWidget(edtFtpSrvPrivateKeyPassword, 5, 1, 1, 3);
    sec->setColumnStretch(1, 1);
    security->addWidget(gbxSecurity);
    gbxVerify = new QGroupBox(QStringLiteral(" Verify Mode "), shtSecurity);
    auto* verify = new QVBoxLayout(gbxVerify);
    cbxFtpSrvVerifyPeer = new QCheckBox(QStringLiteral(" Verify Peer"), gbxVerify);
    cbxFtpSrvFailNoPeerCert = new QCheckBox(QStringLiteral(" Fail if no Peer Certificate available"), gbxVerify);
    cbxFtpSrvVerifyClientOnce = new QCheckBox(QStringLiteral(" Verify Client Once"), gbxVerify);
    for (QCheckBox* c : {cbxFtpSrvVerifyPeer, cbxFtpSrvFailNoPeerCert, cbxFtpSrvVerifyClientOnce}) verify->addWidget(c);
    security->addWidget(gbxVerify);
    security->addStretch(1);
    pclFtpSrv->addTab(shtSecurity, QStringLiteral("Security Setup"));

    auto* shtUser = new QWidget;
    auto* userPage = new QVBoxLayout(shtUser);
    gbxUser = new QGroupBox(shtUser);
    auto* user = new QGridLayout(gbxUser);
    edtFtpSrvGUsername = new QLineEdit(gbxUser);
    edtFtpSrvGPassword = new QLineEdit(gbxUser);
    edtFtpSrvGPassword->setEchoMode(QLineEdit::Password);
    edtFtpSrvGHomeDir = new QLineEdit(gbxUser);
    edtFtpSrvGHomeDir->setReadOnly(true);
    // The field is read-only, but eventFilter lets a double click on it open the folder chooser,
    // just like the button beside it.
    edtFtpSrvGHomeDir->installEventFilter(this);
    btnFtpSrvAddGHomeDir = new QToolButton(gbxUser);
    btnFtpSrvAddGHomeDir->setText(QStringLiteral("..."));
    btnFtpSrvAddGHomeDir->setToolTip(QStringLiteral("Add/Upd Default Directory"));
    user->addWidget(new QLabel(QStringLiteral("Username"), gbxUser), 0, 0);
    user->addWidget(edtFtpSrvGUsername, 0, 1, 1, 2);
    user->addWidget(new QLabel(QStringLiteral("Password (case-sensitive)"), gbxUser), 1, 0);
    user->addWidget(edtFtpSrvGPassword, 1, 1, 1, 2);
    user->addWidget(new QLabel(QStringLiteral("Home Directory"), gbxUser), 2, 0);
    user->addWidget(edtFtpSrvGHomeDir, 2, 1);
    user->addWidget(btnFtpSrvAddGHomeDir, 2, 2);
    cbxFtpSrvAnonymousLogin = new QCheckBox(QStringLiteral("Allow Anonymous Login"), gbxUser);
    cbxFtpSrvAnonymousCheck = new QCheckBox(QStringLiteral("Pass Strict Check"), gbxUser);
    cbxFtpSrvGRead = new QCheckBox(QStringLiteral("Read Rights"), gbxUser);
    cbxFtpSrvGWrite = new QCheckBox(QStringLiteral("Write Rights"), gbxUser);
    user->addWidget(cbxFtpSrvAnonymousLogin, 3, 0);
    user->addWidget(cbxFtpSrvAnonymousCheck, 3, 1);
    user->addWidget(cbxFtpSrvGRead, 4, 0);
    user->addWidget(cbxFtpSrvGWrite, 4, 1);
    user->setColumnStretch(1, 1);
    userPage->addWidget(gbxUser);
    userPage->addStretch(1);
    pclFtpSrv->addTab(shtUser, QStringLiteral("User Setup"));

    auto* shtLog = new QWidget;
    auto* logPage = new QVBoxLayout(shtLog);
    gbxLog = new QGroupBox(shtLog);
    auto* log = new QHBoxLayout(gbxLog);
    btnFtpSrvSetupLog = new QPushButton(QStringLiteral("Setup Log"), gbxLog);
    btnFtpSrvSetupLog->setToolTip(QStringLiteral("Setup Ftp Server Log File"));
    log->addWidget(btnFtpSrvSetupLog);
    log->addStretch(1);
    logPage->addWidget(gbxLog);
    logPage->addStretch(1);
    pclFtpSrv->addTab(shtLog, QStringLiteral("Log Setup"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnSave = new QPushButton(QStringLiteral(" &Save"), this);
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClose);
    root->addLayout(buttons);

    // Connected only now because filling a combo box moves its index from -1 to 0 and emits
    // currentIndexChanged; an earlier connection would have run the type slot before
    // cbxFtpSrvSecMethod was created.
    connect(cbxFtpSrvEna, &QCheckBox::toggled, this, &TfrmFtpSrvSetup::cbxFtpSrvEnaClick);
    connect(cbxFtpSrvSecType, &QComboBox::currentIndexChanged, this, &TfrmFtpSrvSetup::cbxFtpSrvSecTypeChange);
    connect(btnFtpSrvAddGHomeDir, &QToolButton::clicked, this, &TfrmFtpSrvSetup::btnFtpSrvAddGHomeDirClick);
    connect(btnFtpSrvSetupLog, &QPushButton::clicked, this, &TfrmFtpSrvSetup::btnFtpSrvSetupLogClick);
    connect(btnSave, &QPushButton::clicked, this, &TfrmFtpSrvSetup::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmFtpSrvSetup::btnCloseClick);
    connect(edtFtpSrvBoundIp, &QLineEdit::textChanged, this, &TfrmFtpSrvSetup::ColourIp);
    resize(520, 420);
}

// Defined here rather than in the header because the unique_ptr needs the complete THotLogger to
// delete it, and the header only declares that class.
TfrmFtpSrvSetup::~TfrmFtpSrvSetup() = default;

void TfrmFtpSrvSetup::showEvent(QShowEvent* event)
{
    RestoreFormGeometry(*this);
    QDialog::showEvent(event);
}

// accept() and reject() both end here, so the window geometry is saved whether the dialog is left
// by Save, Close or Escape.
void TfrmFtpSrvSetup::done(int result)
{
    SaveFormGeometry(*this);
    QDialog::done(result);
}

bool TfrmFtpSrvSetup::eventFilter(QObject* watched, QEvent* event)
{
    // A filter sees the event before the field handles it, so the enabled state is tested here:
    // while the user group is switched off, a double click must not change the folder.
    if (watched == edtFtpSrvGHomeDir && event->type() == QEvent::MouseButtonDblClick && edtFtpSrvGHomeDir->isEnabled()) {
        btnFtpSrvAddGHomeDirClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Applies the same trimming and IP test as FtpSetupFault, so the colour agrees with what Save will
// accept as an address.
void TfrmFtpSrvSetup::ColourIp()
{
    SetMatchColour(edtFtpSrvBoundIp, !IsNotIPAddress(edtFtpSrvBoundIp->text().trimmed()));
}

// Works on the group boxes, which pass their state on to their children. Since Save checks the
// settings only while the box is ticked, a reported fault is corrected by unticking, editing and
// ticking again.
void TfrmFtpSrvSetup::cbxFtpSrvEnaClick()
{
    // A running server is not edited under it: untick to edit, tick to keep it running.
    const bool editable = !cbxFtpSrvEna->isChecked();
    for (QGroupBox* g : {gbxServer, gbxSecurity, gbxUser, gbxVerify, gbxLog}) g->setEnabled(editable);
}

void TfrmFtpSrvSetup::cbxFtpSrvSecTypeChange()
{
    // This explicit state outlives the group's: with type 0 the method box stays off even when
    // gbxSecurity is enabled again.
    cbxFtpSrvSecMethod->setEnabled(cbxFtpSrvSecType->currentIndex() > 0);
    // The notice is for a choice made by the user; LoadFrom also changes the index and must not
    // open a message.
    if (!FLoading && cbxFtpSrvSecType->currentIndex() > 0)
        EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(), TlsNoticeText());
}

void TfrmFtpSrvSetup::BrowseKeyFile(QLineEdit* field)
{
    const QString chosen = EditorPrompt().ChooseOpenFile(this, QStringLiteral("Key File"), field->text(),
                                                         QStringLiteral(".pem file (*.pem);;.cer file (*.cer)"));
    // An empty result means nothing was chosen, and the present path is kept; emptying the field
    // is left to the clear button.
    if (!chosen.isEmpty()) field->setText(chosen);
}

// Keeps text and tool tip together, so a path longer than the field can still be read in full.
// Both LoadFrom and the folder chooser go through here.
void TfrmFtpSrvSetup::SetHomeDir(const QString& folder)
{
    edtFtpSrvGHomeDir->setText(folder);
    edtFtpSrvGHomeDir->setToolTip(folder);
}

void TfrmFtpSrvSetup::btnFtpSrvAddGHomeDirClick()
{
    const QString chosen = RunFolderChooser(this, edtFtpSrvGHomeDir->text());
    if (!chosen.isEmpty()) SetHomeDir(chosen);
}

// Edits fssLogger through the general log dialog, cut down to its middle page. The change stays in
// this dialog's own logger until StoreTo passes it on.
void TfrmFtpSrvSetup::btnFtpSrvSetupLogClick()
{
    TfrmLogSetup dialog(this);
    // Load and StoreTo of the log dialog take three loggers, so these two only fill the places and
    // are dropped on return.
    TRunTimeLogger rt;  // pages hidden: what they hold is not used
    TDatabaseLogger db;
    dialog.Load(fssLogger->UseDebug(), *fssLogger, rt, db);
    dialog.pclLog->setTabVisible(0, false);
    dialog.pclLog->setTabVisible(2, false);
    dialog.pclLog->setCurrentIndex(1);
    dialog.lsDisableWin32Validation = !fssUseWinValidation;
    EditorPrompt().RunModal(dialog);
    // Leaving without saving returns before fssLogger is touched, and an earlier confirmed setup
    // keeps its flag.
    if (!dialog.lsSaveSetup) return;
    dialog.StoreTo(*fssLogger, rt, db);
    // The debug switch is handed to Load as a separate argument, and it is likewise written back
    // separately from StoreTo.
    fssLogger->SetUseDebug(dialog.cbxOutputDebug->isChecked());
    SaveFtpSrvLogSetup = true;
}

// Fills the controls from the module. Setting a control to the value it already has emits no
// signal, so the dependent states are also set by direct calls instead of being left to the slots.
void TfrmFtpSrvSetup::LoadFrom(bool useServer, const TDmFTPSrv& module)
{
    FLoading = true;
    edtFtpSrvBoundIp->setText(module.Address());
    // An empty address put into the still empty field emits no textChanged, so the colour is set
    // explicitly.
    ColourIp();
    edtFtpSrvBoundPort->setValue(module.Port());
    edtFtpSrvBoundDataPort->setValue(module.DataPort());
    edtFtpSrvMaxConnections->setValue(module.MaxCon());
    cbxFtpSrvCompressor->setChecked(module.Compressor());
    // Values outside the list are pulled to its nearest end: 7 becomes 3 and -1 becomes 0.
    // Unbounded, an invalid index would leave the box with no selection.
    cbxFtpSrvSecType->setCurrentIndex(qBound(0, module.SecType(), 3));
    cbxFtpSrvSecMethod->setCurrentIndex(qBound(0, module.SecMethod(), 5));
    // With a stored type of 0 the index does not move and the slot does not run, so the method box
    // would otherwise stay enabled.
    cbxFtpSrvSecMethod->setEnabled(cbxFtpSrvSecType->currentIndex() > 0);
    edtFtpSrvCertKeyFile->setText(module.CertKey());
    edtFtpSrvPrivateKeyFile->setText(module.PrivateKey());
    edtFtpSrvRootCertKeyFile->setText(module.RootCertKey());
    edtFtpSrvPrivateKeyPassword->setText(module.GetDecPrivateKeyPassword());
    // The mode is a sum of bits: 5 is 1 + 4, which ticks the first and third boxes and leaves the
    // second clear. StoreTo rebuilds the same sum.
    cbxFtpSrvVerifyPeer->setChecked(module.VerifyMode() & 1);
    cbxFtpSrvFailNoPeerCert->setChecked(module.VerifyMode() & 2);
    cbxFtpSrvVerifyClientOnce->setChecked(module.VerifyMode() & 4);
    edtFtpSrvGUsername->setText(module.Username());
    edtFtpSrvGPassword->setText(module.GetDecUserPassword());
    SetHomeDir(module.HomePath());
    cbxFtpSrvAnonymousLogin->setChecked(module.AnonymousLogin());
    cbxFtpSrvAnonymousCheck->setChecked(module.AnonymousCheck());
    cbxFtpSrvGRead->setChecked(module.AllowRead());
    cbxFtpSrvGWrite->setChecked(module.AllowWrite());
    fssLogger->Assign(*module.Logger());
    cbxFtpSrvEna->setChecked(useServer);
    // A new check box is already unticked, so loading false emits no toggled; this call sets the
    // groups in either case.
    cbxFtpSrvEnaClick();
    FLoading = false;
}

// Does not validate; it relies on btnSaveClick having done that for an enabled server.
bool TfrmFtpSrvSetup::StoreTo(bool& useServer, TDmFTPSrv& module, QString& error) const
{
    // The two calls that can fail come first, so on a false return useServer and the settings
    // below are still unchanged.
    if (!module.SetEncUserPassword(edtFtpSrvGPassword->text(), &error)) return false;
    if (!module.SetEncPrivateKeyPassword(edtFtpSrvPrivateKeyPassword->text(), &error)) return false;
    useServer = cbxFtpSrvEna->isChecked();
    module.SetAddress(edtFtpSrvBoundIp->text().trimmed());
    module.SetPort(edtFtpSrvBoundPort->value());
    module.SetDataPort(edtFtpSrvBoundDataPort->value());
    module.SetMaxCon(edtFtpSrvMaxConnections->value());
    module.SetAnonymousLogin(cbxFtpSrvAnonymousLogin->isChecked());
    module.SetAnonymousCheck(cbxFtpSrvAnonymousCheck->isChecked());
    module.SetCompressor(cbxFtpSrvCompressor->isChecked());
    module.SetSecType(cbxFtpSrvSecType->currentIndex());
    module.SetSecMethod(cbxFtpSrvSecMethod->currentIndex());
    module.SetCertKey(edtFtpSrvCertKeyFile->text());
    module.SetPrivateKey(edtFtpSrvPrivateKeyFile->text());
    module.SetRootCertKey(edtFtpSrvRootCertKeyFile->text());
    module.SetVerifyMode((cbxFtpSrvVerifyPeer->isChecked() ? 1 : 0) + (cbxFtpSrvFailNoPeerCert->isChecked() ? 2 : 0) +
                         (cbxFtpSrvVerifyClientOnce->isChecked() ? 4 : 0));
    module.SetUsername(edtFtpSrvGUsername->text());
    // The stored folder ends in a delimiter; FtpSetupFault compares cleaned paths, so this ending
    // does not hide a match with the default home.
    module.SetHomePath(LocalPathWithTrailingDelimiter(edtFtpSrvGHomeDir->text().trimmed()));
    module.SetAllowRead(cbxFtpSrvGRead->isChecked());
    module.SetAllowWrite(cbxFtpSrvGWrite->isChecked());
    if (SaveFtpSrvLogSetup) module.Logger()->Assign(*fssLogger);
    return true;
}

// Two gates before closing: a fault refuses outright, then listening in clear has to be confirmed.
// Either one returns with the dialog still open and the entries kept.
void TfrmFtpSrvSetup::btnSaveClick()
{
    // A server switched off is not started: what it holds is checked when it is switched on.
    const QString fault = cbxFtpSrvEna->isChecked()
                              ? FtpSetupFault(edtFtpSrvBoundIp->text(), edtFtpSrvBoundPort->value(),
                                              edtFtpSrvGHomeDir->text(), edtFtpSrvGUsername->text(),
                                              edtFtpSrvGPassword->text(), cbxFtpSrvAnonymousLogin->isChecked())
                              : QString();
    if (!fault.isEmpty()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), fault);
        return;
    }
    const QString address = edtFtpSrvBoundIp->text().trimmed();
    // Asked only for an enabled server with security type 0 on a non-loopback address. The default
    // answer is No, and anything but Yes goes back to the dialog.
    if (cbxFtpSrvEna->isChecked() && cbxFtpSrvSecType->currentIndex() == 0 && !IsLoopbackAddress(address) &&
        EditorPrompt().Ask(TQuestionKind::Warning, ProgramBaseName(),
                           QStringLiteral("The server will listen on ") + address +
                               QStringLiteral(" without TLS: user names, passwords and files travel in clear "
                                              "over the network. Go on?"),
                           qbYes | qbNo, qbNo) != qbYes)
        return;
    // Set before accept(), which ends the dialog, so the flag is already in place when the caller
    // gets control back.
    SaveFtpSrvSetup = true;
    accept();
}

void TfrmFtpSrvSetup::btnCloseClick()
{
    SaveFtpSrvSetup = false;
    reject();
}
