/*
 * Builds the setup dialog for one SFTP connection and moves its values between the controls and a
 * TDmSFTP. The constructor creates the tab pages, binds controls to property names, connects the
 * buttons and loads a default-built module. asfDestination must be set before LoadFrom and before
 * the first show, because it picks the binding set, the pages that are stored and the tabs that
 * are visible. Save checks Fault, sets asfSaveSetup and closes the dialog; SaveTo then writes the
 * controls to a module. Task, FClient and FCancel are shared with the connection test.
 */
#include "TfrmZuraDoAddSFtp.h"

#include "EditorPrompt.h"
#include "GlobalPaths.h"
#include "RemoteSetupModule.h"
#include "RuleEdit.h"
#include "SetupTask.h"
#include "SftpClient.h"
#include "SftpConnectionTest.h"
#include "SftpModule.h"
#include "SourceSetupParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QSpinBox* Spin(QWidget* parent, const char* name, int low, int high)
{
    return MakeSpin(parent, QString::fromLatin1(name), low, high);
}

QToolButton* Tool(QWidget* parent, const char* name, const char* text)
{
    auto* b = Named(new QToolButton(parent), name);
    b->setText(QString::fromLatin1(text));
    return b;
}

}  // namespace

// The order matters: the Build and Add calls create the controls, and the bindings, the
// connections and LoadFrom below use the pointers they set. Moving a Build call also moves its
// tab, since addTab appends.
TfrmZuraDoAddSFtp::TfrmZuraDoAddSFtp(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmZuraDoAddSFtp"));
    setWindowTitle(QStringLiteral(" Add/Upd SFTP"));
    auto* layout = new QVBoxLayout(this);
    pclAddSFtp = Named(new QTabWidget(this), "pclAddSFtp");
    pclAddSFtp->setUsesScrollButtons(false);  // every tab stays in view
    BuildSetupPage();
    AddRemoteDestPages(pclAddSFtp, shtFileDir, shtRename);
    BuildCommonPage();
    BuildSecurityPage();
    BuildSocketPage();
    TCryptoPagesSetup crypto;
    crypto.ContinueOnErrorBox = false;
    crypto.CipherModeRunsRule = false;
    crypto.InputIsTextCaption = QStringLiteral("Input Is Text");
    CryptoPages = new TCryptoPages(pclAddSFtp, crypto);
    shtCrypto = CryptoPages->shtCrypto;
    shtPGP = CryptoPages->shtPGP;
    AddTunnelPages(pclAddSFtp, shtSocks, shtWebTunnel, shtPortKnock);
    layout->addWidget(pclAddSFtp, 1);

    const TSetupBottom bar = MakeSetupBottom(this, layout, "Clear Info Memo");
    btnClose = bar.btnClose;
    btnBtnSave = bar.btnBtnSave;
    btnConnect = bar.btnConnect;
    btnClear = bar.btnClear;
    StatusBar = bar.StatusBar;
    // No cancel button is handed over, because pressing btnConnect again while the task runs is
    // the cancel.
    Task = new TSetupTask(this, nullptr, this);

    // The strings are property names of TDmSFTP. LoadFrom and SaveTo copy between these properties
    // and the controls, so a renamed property has to be renamed here too.
    FBinding.Bind(edtSFtpPort, "Port");
    FBinding.Bind(EdtSFtpDirectory, "Directory");
    FBinding.Bind(edtSFtpAccountInfo, "AccountInfo");
    FBinding.Bind(cbxSFtpAutoAdjustTransferBlock, "AutoAdjustTransferBlock");
    FBinding.Bind(edtSFtpPipelineLength, "PipelineLength");
    FBinding.Bind(cbxSFtpUseAscii, "ASCIIMode");
    FBinding.Bind(cbxAdjustFileTimes, "AdjustFileTimes");
    FBinding.Bind(cbxSFtpStayConnected, "StayConnected");
    FBinding.Bind(cbxUseCtrlInfo, "UseCtrlInfo");
    FBinding.Bind(cbxSuppressAdditionalOp, "SuppressAdditionalOp");
    FBinding.Bind(cbxSFtpAutoAdjustCiphers, "AutoAdjustCiphers");
    FBinding.Bind(cbxSFtpRestrictAlgorithms, "RestrictAlgo");
    FBinding.Bind(cmbSFtpCipherMode, "CipherMode");
    FBinding.Bind(edtSFtpKeepAlivePeriod, "KeepAlivePeriod");
    FBinding.Bind(edtSFtpDownloadSpeed, "IncomingSpeedLimit");
    FBinding.Bind(edtSFtpUploadSpeed, "OutgoingSpeedLimit");
    FBinding.Bind(edtSFtpSocketTimeOut, "SocketTimeout");
    FBinding.Bind(edtSFtpCommandTimeout, "CommandTimeout");
    FBinding.Bind(cbxSFtpIPv6, "UseIPv6");
    // Destination properties have a set of their own, so that SaveTo for a source leaves them in
    // the module as they were.
    FDestBinding.Bind(cbxUseTmpExt, "UseTempExt");
    FDestBinding.Bind(cbxSFtpAppendData, "Append");
    FDestBinding.Bind(edtOutputRetries, "Retries");
    FDestBinding.Bind(edtOutputRetriesTime, "RetriesTime");
    FSourceBinding.Bind(cbxSFtpResumeData, "Resume");

    connect(btnAddPublicKeyFile, &QToolButton::clicked, this, [this] { btnAddKeyFileClick(edtPublicKeyFile); });
    connect(btnAddPrivateKeyFile, &QToolButton::clicked, this, [this] { btnAddKeyFileClick(edtPrivateKeyFile); });
    connect(btnDelPublicKeyFile, &QToolButton::clicked, edtPublicKeyFile, &QLineEdit::clear);
    connect(btnDelPrivateKeyFile, &QToolButton::clicked, edtPrivateKeyFile, &QLineEdit::clear);
    connect(btnBtnSave, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnBtnSaveClick", [this] { btnBtnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
    connect(btnConnect, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnConnectClick", [this] { btnConnectClick(); }); });

    // Gives the controls defined values before a caller's LoadFrom. asfDestination is still false
    // here, so FSourceBinding is loaded and FDestBinding is not; the destination boxes wait for a
    // later LoadFrom with the flag set.
    TDmSFTP defaults;
    QString ignored;
    LoadFrom(defaults, ignored);
    pclAddSFtp->setCurrentIndex(0);
    pclDebug->setCurrentIndex(0);
    mmInfo->clear();
    mmControl->clear();
    resize(900, 580);
    KeepPlacement(*this);
}

void TfrmZuraDoAddSFtp::BuildSetupPage()
{
    shtSetup = Named(new QWidget(pclAddSFtp), "shtSetup");
    auto* l = new QVBoxLayout(shtSetup);
    const TRemoteSetupGroup setup = MakeRemoteSetupGroup(shtSetup, {"EdtSFtpHost", "edtSFtpPort", "EdtSFtpUsername",
                                                                    "EdtSFtpPassword", "EdtSFtpDirectory",
                                                                    "edtSFtpAccountInfo"});
    gbxSetup = setup.gbxSetup;
    EdtSFtpHost = setup.Host;
    edtSFtpPort = setup.Port;
    EdtSFtpUsername = setup.Username;
    EdtSFtpPassword = setup.Password;
    EdtSFtpDirectory = setup.Directory;
    edtSFtpAccountInfo = setup.AccountInfo;
    const TTestMemos memos = MakeTestMemos(shtSetup);
    pclDebug = memos.pclDebug;
    mmInfo = memos.mmInfo;
    mmControl = memos.mmControl;
    l->addWidget(gbxSetup);
    l->addWidget(pclDebug, 1);
    pclAddSFtp->addTab(shtSetup, QStringLiteral("Setup"));
}

void TfrmZuraDoAddSFtp::BuildCommonPage()
{
    shtCommon = Named(new QWidget(pclAddSFtp), "shtCommon");
    auto* l = new QVBoxLayout(shtCommon);
    gbxCommon = MakeGroup(shtCommon, "gbxCommon", " Common Options ");
    auto* g = new QGridLayout(gbxCommon);
    cbxSFtpAutoAdjustTransferBlock = MakeCheck(gbxCommon, "cbxSFtpAutoAdjustTransferBlock", "Auto Adjust TransferBlock");
    edtSFtpPipelineLength = Spin(gbxCommon, "edtSFtpPipelineLength", 1, 65535);
    cbxUseTmpExt = MakeCheck(gbxCommon, "cbxUseTmpExt", "Use .tmp extention during upload");
    cbxSFtpAppendData = MakeCheck(gbxCommon, "cbxSFtpAppendData", "Append Data");
    cbxSFtpResumeData = MakeCheck(gbxCommon, "cbxSFtpResumeData", "Resume Data");
    cbxSFtpUseAscii = MakeCheck(gbxCommon, "cbxSFtpUseAscii", "Use transfertype ASCII");
    cbxAdjustFileTimes = MakeCheck(gbxCommon, "cbxAdjustFileTimes", "Adjust File Times");
    cbxSFtpStayConnected = MakeCheck(gbxCommon, "cbxSFtpStayConnected", "Stay Connected");
    cbxUseCtrlInfo = MakeCheck(gbxCommon, "cbxUseCtrlInfo", "Add Control Information to Log");
    cbxSuppressAdditionalOp = MakeCheck(gbxCommon, "cbxSuppressAdditionalOp", "Suppress Additional Operations");
    QCheckBox* boxes[] = {cbxSFtpAutoAdjustTransferBlock, cbxUseTmpExt,         cbxSFtpAppendData,
                          cbxSFtpResumeData,              cbxSFtpUseAscii,      cbxAdjustFileTimes,
                          cbxSFtpStayConnected,           cbxUseCtrlInfo,       cbxSuppressAdditionalOp};
    int i = 0;
    for (QCheckBox* c : boxes) {
        // Fills the first column from top to bottom, then the second: i = 4 goes to row 4, column
        // 0, and i = 7 (cbxUseCtrlInfo) to row 2, column 1.
        g->addWidget(c, i % 5, i / 5);
        ++i;
    }
    auto* pl = new QHBoxLayout;
    pl->addWidget(new QLabel(QStringLiteral("Pipeline Length:"), gbxCommon));
    pl->addWidget(edtSFtpPipelineLength);
    pl->addStretch(1);
    // The check boxes take rows 0 to 4 of two columns, so this row starts at 5 and spans both.
    g->addLayout(pl, 5, 0, 1, 2);
    const TRetryGroup retry = MakeRetryGroup(shtCommon);
    gbxRetry = retry.gbxRetry;
    edtOutputRetries = retry.edtOutputRetries;
    edtOutputRetriesTime = retry.edtOutputRetriesTime;
    gbxAuth = MakeGroup(shtCommon, "gbxAuth", " Authentication Types ");
    auto* a = new QVBoxLayout(gbxAuth);
    cbxSFtpAuthPassword = MakeCheck(gbxAuth, "cbxSFtpAuthPassword", "Password authentication");
    cbxSFtpAuthKeyboard = MakeCheck(gbxAuth, "cbxSFtpAuthKeyboard", "Keyboard-interactive authentication");
    a->addWidget(cbxSFtpAuthPassword);
    a->addWidget(cbxSFtpAuthKeyboard);
    auto* row = new QHBoxLayout;
    row->addWidget(gbxRetry);
    row->addWidget(gbxAuth);
    l->addWidget(gbxCommon);
    l->addLayout(row);
    l->addStretch(1);
    pclAddSFtp->addTab(shtCommon, QStringLiteral("Common"));
}

void TfrmZuraDoAddSFtp::BuildSecurityPage()
{
    shtSecurity = Named(new QWidget(pclAddSFtp), "shtSecurity");
    auto* l = new QHBoxLayout(shtSecurity);
    auto* left = new QVBoxLayout;
    gbxSecurity = MakeGroup(shtSecurity, "gbxSecurity", " Security Options ");
    auto* s = new QGridLayout(gbxSecurity);
    // Box n stands for bit n of SSHVersions, so the bound must match the size of cbxSFTP and the
    // loops in LoadFrom and SaveTo. On the grid n = 5 goes to row 1, column 1; the versions end at
    // row 3, which leaves row 4 free.
    for (int n = 0; n < 7; ++n) {
        cbxSFTP[n] = new QCheckBox(QStringLiteral("SFtp Version %1").arg(n), gbxSecurity);
        cbxSFTP[n]->setObjectName(QStringLiteral("cbxSFTP%1").arg(n));
        s->addWidget(cbxSFTP[n], n % 4, n / 4);
    }
    cbxSFtpAutoAdjustCiphers = MakeCheck(gbxSecurity, "cbxSFtpAutoAdjustCiphers", "Auto Adjust Ciphers");
    cbxSFtpRestrictAlgorithms = MakeCheck(gbxSecurity, "cbxSFtpRestrictAlgorithms", "Restrict Algorithms");
    cbxSFtpRestrictAlgorithms->setToolTip(
        QStringLiteral("Offers only the old short set (3DES, SHA-1 key exchange and MAC, RSA keys) for old servers"));
    // ShowEncryptionAlgorithms passes on the position of the entry (AUTO is 0, CTR is 1), so
    // reordering the list would change what a choice means.
    cmbSFtpCipherMode = MakeCombo(gbxSecurity, "cmbSFtpCipherMode", {QStringLiteral("AUTO"), QStringLiteral("CTR")});
    cmbSFtpCipherMode->setToolTip(QStringLiteral("This option only works when Restrict Algorithms is disabled."));
    s->addWidget(cbxSFtpAutoAdjustCiphers, 4, 0);
    s->addWidget(cbxSFtpRestrictAlgorithms, 4, 1);
    s->addWidget(new QLabel(QStringLiteral("Cipher Mode:"), gbxSecurity), 5, 0);
    s->addWidget(cmbSFtpCipherMode, 5, 1);
    gbxSecurityKey = MakeGroup(shtSecurity, "gbxSecurityKey", " Security Key Options  ");
    auto* k = new QGridLayout(gbxSecurityKey);
    edtPublicKeyFile = MakeEdit(gbxSecurityKey, "edtPublicKeyFile");
    edtPrivateKeyFile = MakeEdit(gbxSecurityKey, "edtPrivateKeyFile");
    edtPrivateKeyPassword = MakeEdit(gbxSecurityKey, "edtPrivateKeyPassword", true);
    btnAddPublicKeyFile = Tool(gbxSecurityKey, "btnAddPublicKeyFile", "...");
    btnDelPublicKeyFile = Tool(gbxSecurityKey, "btnDelPublicKeyFile", "X");
    btnAddPrivateKeyFile = Tool(gbxSecurityKey, "btnAddPrivateKeyFile", "...");
    btnDelPrivateKeyFile = Tool(gbxSecurityKey, "btnDelPrivateKeyFile", "X");
    k->addWidget(new QLabel(QStringLiteral("Public Key File:"), gbxSecurityKey), 0, 0);
    k->addWidget(edtPublicKeyFile, 0, 1);
    k->addWidget(btnAddPublicKeyFile, 0, 2);
    k->addWidget(btnDelPublicKeyFile, 0, 3);
    k->addWidget(new QLabel(QStringLiteral("Private Key File:"), gbxSecurityKey), 1, 0);
    k->addWidget(edtPrivateKeyFile, 1, 1);
    k->addWidget(btnAddPrivateKeyFile, 1, 2);
    k->addWidget(btnDelPrivateKeyFile, 1, 3);
    k->addWidget(new QLabel(QStringLiteral("Private Key Password:"), gbxSecurityKey), 2, 0);
    k->addWidget(edtPrivateKeyPassword, 2, 1);
    left->addWidget(gbxSecurity);
    left->addWidget(gbxSecurityKey);
    left->addStretch(1);
    gbxCiphers = MakeGroup(shtSecurity, "gbxCiphers", " Encryption Algorithms ");
    auto* c = new QVBoxLayout(gbxCiphers);
    lbxSSHCiphers = Named(new QListWidget(gbxCiphers), "lbxSSHCiphers");
    // The items keep the order of SftpCipherItems, because ShowEncryptionAlgorithms matches its
    // result to them by index.
    for (const char* name : SftpCipherItems()) {
        auto* item = new QListWidgetItem(QString::fromLatin1(name), lbxSSHCiphers);
        // A display of the test client's offer: never ticked by hand.
        item->setFlags(Qt::ItemIsUserCheckable);
        // Qt draws the check box of an item once a check state has been set, so even the unticked
        // state is set explicitly.
        item->setCheckState(Qt::Unchecked);
    }
    c->addWidget(lbxSSHCiphers);
    l->addLayout(left, 3);
    l->addWidget(gbxCiphers, 1);
    pclAddSFtp->addTab(shtSecurity, QStringLiteral("Security"));
}

void TfrmZuraDoAddSFtp::BuildSocketPage()
{
    shtSocket = Named(new QWidget(pclAddSFtp), "shtSocket");
    auto* l = new QVBoxLayout(shtSocket);
    gbxSocket = MakeGroup(shtSocket, "gbxSocket", " Socket Options ");
    auto* s = new QFormLayout(gbxSocket);
    edtSFtpKeepAlivePeriod = Spin(gbxSocket, "edtSFtpKeepAlivePeriod", 0, 2147483647);
    edtSFtpDownloadSpeed = Spin(gbxSocket, "edtSFtpDownloadSpeed", 0, 2147483647);
    edtSFtpUploadSpeed = Spin(gbxSocket, "edtSFtpUploadSpeed", 0, 2147483647);
    edtSFtpSocketTimeOut = Spin(gbxSocket, "edtSFtpSocketTimeOut", 0, 2147483647);
    edtSFtpCommandTimeout = Spin(gbxSocket, "edtSFtpCommandTimeout", 0, 2147483647);
    cbxSFtpIPv6 = MakeCheck(gbxSocket, "cbxSFtpIPv6", "Use IPv6");
    s->addRow(QStringLiteral("Keep Alive Period (seconds):"), edtSFtpKeepAlivePeriod);
    s->addRow(QStringLiteral("Download Speed in KiBps (0 = Unlimited):"), edtSFtpDownloadSpeed);
    s->addRow(QStringLiteral("Upload Speed in KiBps (0 = Unlimited):"), edtSFtpUploadSpeed);
    s->addRow(QStringLiteral("Socket Timeout:"), edtSFtpSocketTimeOut);
    s->addRow(QStringLiteral("Command Timeout:"), edtSFtpCommandTimeout);
    s->addRow(cbxSFtpIPv6);
    l->addWidget(gbxSocket);
    l->addStretch(1);
    pclAddSFtp->addTab(shtSocket, QStringLiteral("Socket"));
}

// Bundles the page pointers for the helpers that load, store and lock these pages. The struct is
// filled by position.
TRemoteSharedPages TfrmZuraDoAddSFtp::SharedPages() const
{
    return {shtFileDir, shtRename, CryptoPages, shtSocks, shtWebTunnel, shtPortKnock};
}

// The cancel flag and Interrupt first ask a running worker to give up, then Stop ends the task.
// The client is disconnected after that, because the worker uses it through a raw pointer. FCancel
// and FClient are null if no test was started.
TfrmZuraDoAddSFtp::~TfrmZuraDoAddSFtp()
{
    if (FCancel) *FCancel = true;
    if (Task->Running() && FClient) FClient->Interrupt();
    Task->Stop();
    if (FClient) FClient->Disconnect();
}

void TfrmZuraDoAddSFtp::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TfrmZuraDoAddSFtp::FormShow()
{
    // The flag turns true at the first show and stays so. A later change of asfDestination would
    // therefore no longer reach the boxes and tabs.
    if (asfFirstShow) return;
    asfFirstShow = true;
    cbxUseTmpExt->setEnabled(asfDestination);
    shtFileDir->cbxResetSourceArchiveBit->setEnabled(asfDestination);
    cbxSFtpAppendData->setEnabled(asfDestination);
    cbxSFtpResumeData->setEnabled(!asfDestination);
    // The casts give the list a single element type, which the compiler needs to deduce it.
    // Looking tabs up by indexOf keeps this independent of their order. The hidden pages still
    // exist, so SharedPages stays valid for a source.
    for (QWidget* page : {static_cast<QWidget*>(shtFileDir), static_cast<QWidget*>(shtRename), shtCrypto, shtPGP})
        if (page) pclAddSFtp->setTabVisible(pclAddSFtp->indexOf(page), asfDestination);
}

// QDialog sends Escape and the window's close button through here, so these also leave the flag
// false and the caller knows not to take the values over.
void TfrmZuraDoAddSFtp::reject()
{
    asfSaveSetup = false;
    QDialog::reject();
}

// Repeats the steps of reject() without calling it, so a step added there is needed here too.
void TfrmZuraDoAddSFtp::btnCloseClick()
{
    asfSaveSetup = false;
    QDialog::reject();
}

void TfrmZuraDoAddSFtp::btnClearClick()
{
    mmInfo->clear();
    mmControl->clear();
}

// Starts in the folder of the path already entered: /keys for /keys/id. An empty answer leaves the
// field as it is.
void TfrmZuraDoAddSFtp::btnAddKeyFileClick(QLineEdit* field)
{
    const QString chosen = EditorPrompt().ChooseOpenFile(this, QStringLiteral("Key File"),
                                                         QFileInfo(field->text().trimmed()).path(),
                                                         QStringLiteral("Key File (*)"));
    if (!chosen.isEmpty()) field->setText(chosen.trimmed());
}

// Ticks the ciphers that go with the current Restrict Algorithms and Cipher Mode settings.
// StartTest calls it before connecting, TestDone after a failed try.
void TfrmZuraDoAddSFtp::ShowEncryptionAlgorithms()
{
    const TSftpAlgorithms algo =
        SftpAlgorithmsFor(cbxSFtpRestrictAlgorithms->isChecked(), cmbSFtpCipherMode->currentIndex());
    const std::vector<bool> ticked = SftpTickedCipherItems(algo.Ciphers);
    // ticked is indexed by list row, so it must hold an entry for each name of SftpCipherItems; a
    // shorter result would be read past its end.
    for (int i = 0; i < lbxSSHCiphers->count(); ++i)
        lbxSSHCiphers->item(i)->setCheckState(ticked[size_t(i)] ? Qt::Checked : Qt::Unchecked);
}

// Returns the text of the first problem found, or an empty string when the setup can be saved. The
// order is host, port knocking, then the crypto pages.
QString TfrmZuraDoAddSFtp::Fault() const
{
    // Tests the host in the form SaveTo stores, so input that is empty once its trailing slashes
    // are gone counts as missing.
    if (RemoteFolderNoTrailingSlashes(EdtSFtpHost->text()).isEmpty()) return QStringLiteral("Check Host");
    // Socks with the web tunnel is stored as set: the session takes the tunnel.
    const QString knock = shtPortKnock->Fault();
    // A source stops here even without a fault, since its crypto pages are hidden.
    if (!knock.isEmpty() || !asfDestination) return knock;
    return CryptoPages->Fault().Text;
}

void TfrmZuraDoAddSFtp::btnBtnSaveClick()
{
    // The cleaned host goes back into the field first, so that the user sees the same text that
    // Fault checks and SaveTo stores.
    EdtSFtpHost->setText(RemoteFolderNoTrailingSlashes(EdtSFtpHost->text()));
    if (ShowFault(Fault())) return;
    // No module is written here. The flag tells the caller to go on with SaveTo, and with
    // StoreTrustedKey for a host key accepted during a test.
    asfSaveSetup = true;
    accept();
}

// Takes the bound properties first, then those that must be decrypted or split into bits, then the
// shared pages.
bool TfrmZuraDoAddSFtp::LoadFrom(const TDmSFTP& m, QString& error)
{
    FBinding.Load(&m);
    if (asfDestination)
        FDestBinding.Load(&m);
    else
        FSourceBinding.Load(&m);
    EdtSFtpHost->setText(m.Address);
    EdtSFtpUsername->setText(m.Username);
    EdtSFtpPassword->setText(m.GetDecUserPassword());
    // Value 1 is password and value 2 keyboard-interactive, so AuthTypes 3 ticks both boxes.
    cbxSFtpAuthPassword->setChecked(m.AuthTypes & 1);
    cbxSFtpAuthKeyboard->setChecked(m.AuthTypes & 2);
    // SSHVersions 72 is 64 + 8 and ticks versions 3 and 6.
    for (int n = 0; n < 7; ++n) cbxSFTP[n]->setChecked(m.SSHVersions & (1 << n));
    edtPublicKeyFile->setText(m.PublicKey);
    edtPrivateKeyFile->setText(m.PrivateKey);
    edtPrivateKeyPassword->setText(m.GetDecPrivateKeyPassword());
    LoadRemotePages(SharedPages(), m, asfDestination);
    return true;
}

// The reverse of LoadFrom. The password steps come last, so when they fail and false is returned,
// m already holds the other new values; pass a copy if the old state still matters.
bool TfrmZuraDoAddSFtp::SaveTo(TDmSFTP& m, QString& error) const
{
    FBinding.Store(&m);
    if (asfDestination)
        FDestBinding.Store(&m);
    else
        FSourceBinding.Store(&m);
    m.Address = RemoteFolderNoTrailingSlashes(EdtSFtpHost->text());
    m.Username = EdtSFtpUsername->text();
    m.AuthTypes = (cbxSFtpAuthPassword->isChecked() ? 1 : 0) + (cbxSFtpAuthKeyboard->isChecked() ? 2 : 0);
    // Cleared first because the loop adds to it: versions 3 and 6 give 8 + 64 = 72, while adding
    // them to an old 72 would give 144.
    m.SSHVersions = 0;
    for (int n = 0; n < 7; ++n)
        if (cbxSFTP[n]->isChecked()) m.SSHVersions += 1 << n;
    // The source stores the key paths trimmed, a destination as typed.
    m.PublicKey = asfDestination ? edtPublicKeyFile->text() : edtPublicKeyFile->text().trimmed();
    m.PrivateKey = asfDestination ? edtPrivateKeyFile->text() : edtPrivateKeyFile->text().trimmed();
    StoreRemotePages(SharedPages(), m, asfDestination);
    // The chain stops at the first password that cannot be stored, so the later ones are not
    // tried.
    return m.SetEncUserPassword(EdtSFtpPassword->text(), &error) &&
           m.SetEncPrivateKeyPassword(edtPrivateKeyPassword->text(), &error) &&
           StoreTunnelPasswords(SharedPages(), m, error);
}
