/*
 * Builds the FTP setup dialog in code, page by page, and ties its controls by property name to the
 * settings module that is being edited. The constructor creates the controls first, then the
 * bindings and signals, and only then loads a default module, since the later steps dereference
 * what the earlier ones made. The owner sets aftDestination before the first show, because
 * FormShow reads it once to choose the visible tabs and enabled boxes. Save passes through Fault
 * and leaves its result in aftSaveSetup; the other ways out clear that flag. The destructor ends a
 * test that still runs or is still connected.
 */
#include "TfrmZuraDoAddFtp.h"

#include "ConnectionPages.h"
#include "CryptoPages.h"
#include "RenamePage.h"
#include "EditorPrompt.h"
#include "FtpTlsChoices.h"
#include "GlobalPaths.h"
#include "GlobalProgram.h"
#include "RemoteSetupPages.h"
#include "RuleEdit.h"
#include "SetupTask.h"
#include "SourceSetupParts.h"
#include "UnitFTP.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Lets the page builders pass plain literals: the name is converted from Latin-1 here, so it must
// stay within that character set. The two bounds go to MakeSpin unchanged.
QSpinBox* Spin(QWidget* parent, const char* name, int low, int high)
{
    return MakeSpin(parent, QString::fromLatin1(name), low, high);
}

// Makes one unlit indicator. The 7 px radius is half of the fixed 14 px side, so the label is
// drawn as a circle; changing one size means changing the other.
QLabel* Lamp(QWidget* parent, const char* name)
{
    auto* l = Named(new QLabel(parent), name);
    l->setFixedSize(14, 14);
    // The style below has no selector on this property, so setting "lit" alone does not recolour
    // the lamp; its style sheet must be changed too.
    l->setProperty("lit", false);
    l->setStyleSheet(QStringLiteral("border-radius: 7px; background: #5a1010; border: 1px solid #333;"));
    return l;
}

}  // namespace

// The build calls run in the order in which the tabs appear. The pointers they fill have no
// initial value in most cases, so nothing may use a control before its page has been built.
TfrmZuraDoAddFtp::TfrmZuraDoAddFtp(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmZuraDoAddFtp"));
    setWindowTitle(QStringLiteral(" Add/Upd FTP"));
    auto* layout = new QVBoxLayout(this);
    pclAddFtp = Named(new QTabWidget(this), "pclAddFtp");
    pclAddFtp->setUsesScrollButtons(false);  // every tab stays in view
    BuildSetupPage();
    AddRemoteDestPages(pclAddFtp, shtFileDir, shtRename);
    BuildCommonPage();
    BuildSecurityPage();
    BuildSocketPage();
    // The options are filled in before the pages are constructed from them. The two page pointers
    // are then copied out, so that FormShow can treat these pages like the dialog's own.
    TCryptoPagesSetup crypto;
    crypto.ContinueOnErrorBox = false;
    crypto.CipherModeRunsRule = true;
    crypto.InputIsTextCaption = QStringLiteral("Input Data Is Text");
    CryptoPages = new TCryptoPages(pclAddFtp, crypto);
    shtCrypto = CryptoPages->shtCrypto;
    shtPGP = CryptoPages->shtPGP;
    BuildVerifyPage();
    AddTunnelPages(pclAddFtp, shtSocks, shtWebTunnel, shtPortKnock);
    // Only the caption of the second entry is replaced, after the shared page has been made. Its
    // index stays 1, so whatever works by position is unaffected.
    shtSocks->cbxSFtpSocksAuthentication->setItemText(1, QStringLiteral("UserCode"));
    layout->addWidget(pclAddFtp, 1);

    const TSetupBottom bar = MakeSetupBottom(this, layout, "Clear Info & Control Memo");
    btnClose = bar.btnClose;
    btnBtnSave = bar.btnBtnSave;
    btnConnect = bar.btnConnect;
    btnClear = bar.btnClear;
    StatusBar = bar.StatusBar;
    Task = new TSetupTask(this, nullptr, this);

    // Each Bind pairs a control with a property name given as text, so a misspelt name is not
    // caught at compile time. Host, username, the passwords, the certificate fields and Extended
    // Logging are not in these lists; a pass over the bindings does not carry them.
    FBinding.Bind(edtFtpPort, "Port");
    FBinding.Bind(edtFtpDirectory, "Directory");
    FBinding.Bind(edtFtpAccountInfo, "AccountInfo");
    FBinding.Bind(cbxFtpPassive, "PassiveMode");
    FBinding.Bind(cbxFtpCompressor, "Compressor");
    FBinding.Bind(cbxFtpMLSD, "MLSD");
    FBinding.Bind(cbxFtpUseAscii, "ASCIIMode");
    FBinding.Bind(cbxFtpEncDataChannel, "EncryptDataChannel");
    FBinding.Bind(cbxFTPAdjustFileTimes, "AdjustFileTimes");
    FBinding.Bind(cbxFtpStayConnected, "StayConnected");
    FBinding.Bind(cbxFTPUseSizeCmd, "UseSizeCmd");
    FBinding.Bind(cbxFTPUseFeatCmd, "UseFeatCmd");
    FBinding.Bind(cbxFTPUseAdjustPasvAddress, "UseAdjustPasvAddress");
    FBinding.Bind(cbxUseCtrlInfo, "UseCtrlInfo");
    FBinding.Bind(edtVirtualHostname, "VirtualHostname");
    FBinding.Bind(cbxUseGetFileTime, "UseGetFileTime");
    FBinding.Bind(cbxFtpSSLMethod, "SSLMode");
    FBinding.Bind(cbxFtpSSLVersions, "SSLVersions");
    FBinding.Bind(cbxSSLUseSessionResumption, "SSLUseSessionResumption");
    FBinding.Bind(edtFtpBufferSize, "BufferSize");
    FBinding.Bind(edtFtpTransferTimeOut, "TransferTimeOut");
    FBinding.Bind(edtFtpConnectTimeOut, "ConnectTimeout");
    FBinding.Bind(edtFtpListenTimeOut, "ListenTimeOut");
    FBinding.Bind(edtFtpDownloadSpeed, "IncomingSpeedLimit");
    FBinding.Bind(edtFtpUploadSpeed, "OutgoingSpeedLimit");
    FBinding.Bind(edtFtpTransferKeepAlivePeriod, "TransferKeepAlivePeriod");
    FBinding.Bind(cbxFtpIPv6, "UseIpv6");
    FBinding.Bind(cmbProxyType, "ProxyType");
    FBinding.Bind(EdtProxyHost, "ProxyHost");
    FBinding.Bind(edtProxyPort, "ProxyPort");
    FBinding.Bind(edtProxyUsername, "ProxyUsername");
    FBinding.Bind(cbxUseProxySettingsForDataChannel, "UseProxySettingsForDataChannel");
    // These four have a binding of their own because they apply to a destination only, which lets
    // them be transferred or skipped as a group. Resume is kept apart in the same way for the
    // source.
    FDestBinding.Bind(cbxFtpAppendData, "Append");
    FDestBinding.Bind(cbxUseTmpExt, "UseTempExt");
    FDestBinding.Bind(edtOutputRetries, "Retries");
    FDestBinding.Bind(edtOutputRetriesTime, "RetriesTime");
    FSourceBinding.Bind(cbxFtpResumeData, "Resume");
    // The verify controls use short names such as "Active" that have a meaning only on the verify
    // settings, so they must not be merged into FBinding.
    FVerifyBinding.Bind(cbxVerifyActive, "Active");
    FVerifyBinding.Bind(cmbVerifyAlgorithm, "Algorithm");
    FVerifyBinding.Bind(cbxVerifyLogCRC, "LogCRC");
    FVerifyBinding.Bind(cbxVerifyDeleteIfFail, "DeleteIfFail");

    // Connected before the load below, so a security type that changes while loading also updates
    // the version list. Qt emits this signal only when the index really changes.
    connect(cbxFtpSSLMethod, &QComboBox::currentIndexChanged, this, [this] { cbxFtpSSLMethodChange(); });
    connect(btnCertFile, &QToolButton::clicked, this,
            [this] { GuardedSlot("btnCertFileClick", [this] { btnCertFileClick(); }); });
    // Clears the path only; the private key password beside it stays as typed.
    connect(btnDelCertFile, &QToolButton::clicked, edtFtpCertFile, &QLineEdit::clear);
    connect(btnBtnSave, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnBtnSaveClick", [this] { btnBtnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
    connect(btnConnect, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnConnectClick", [this] { btnConnectClick(); }); });

    // FormCreate: a new module's values until LoadFrom.
    TdmFTP defaults;
    // LoadFrom needs somewhere to put its reason. Neither that nor its result is looked at here,
    // since the values come from a module just constructed and not from stored settings.
    QString ignored;
    LoadFrom(defaults, ignored);
    // Both tab sets are put on their first page and both memos emptied after the load, so the
    // dialog opens the same way whatever the load did to them.
    pclAddFtp->setCurrentIndex(0);
    pclDebug->setCurrentIndex(0);
    mmInfo->clear();
    mmControl->clear();
    // The size is set before KeepPlacement is called, so that call has the last word on the
    // geometry.
    resize(900, 580);
    KeepPlacement(*this);
}

// Builds the first tab: the connection fields from the shared group, the passive and logging
// boxes, and the test output with its lamps. The object names are passed in the order host, port,
// username, password, directory, account info, and must stay in that order to match the fields
// returned.
void TfrmZuraDoAddFtp::BuildSetupPage()
{
    shtSetup = Named(new QWidget(pclAddFtp), "shtSetup");
    auto* l = new QVBoxLayout(shtSetup);
    const TRemoteSetupGroup setup = MakeRemoteSetupGroup(
        shtSetup, {"edtFtpHost", "edtFtpPort", "edtFtpUsername", "edtFtpPassword", "edtFtpDirectory", "edtFtpAccountInfo"});
    gbxSetup = setup.gbxSetup;
    edtFtpHost = setup.Host;
    edtFtpPort = setup.Port;
    edtFtpUsername = setup.Username;
    edtFtpPassword = setup.Password;
    edtFtpDirectory = setup.Directory;
    edtFtpAccountInfo = setup.AccountInfo;
    cbxFtpPassive = MakeCheck(gbxSetup, "cbxFtpPassive", "Passive (Connection Method)");
    // Goes into the shared group's own grid, so row 4, column 1 has to remain free in the layout
    // that MakeRemoteSetupGroup creates.
    setup.Grid->addWidget(cbxFtpPassive, 4, 1);
    cbxExtLogging = MakeCheck(shtSetup, "cbxExtLogging", "Extended Logging");
    const TTestMemos memos = MakeTestMemos(shtSetup);
    pclDebug = memos.pclDebug;
    mmInfo = memos.mmInfo;
    mmControl = memos.mmControl;
    auto* support = Named(new QWidget(pclDebug), "shtSupport");
    auto* sl = new QVBoxLayout(support);
    auto* ops = MakeGroup(support, "gbxOperations", " Operations Supported ");
    auto* ol = new QGridLayout(ops);
    // Holds the addresses of the LED members, so the loop below can assign the members themselves.
    // An entry left out would leave its pointer uninitialised.
    const std::pair<QLabel**, const char*> lamps[] = {
        {&LEDSHA1, "SHA1 File Verification Supported"}, {&LEDMD5, "MD5 File Verification Supported"},
        {&LEDCRC, "CRC32 File Verification Supported"}, {&LEDResume, "Resume Operations Supported"},
        {&LEDMLST, "MLST Supported"},                   {&LEDMDTM, "MDTM Supported"},
        {&LEDUTF8, "UTF8 Supported"},                   {&LEDHOST, "HOST Supported"}};
    // Runs parallel to the lamps table and is read with the same index; an entry added or moved in
    // one must be added or moved in the other.
    const char* names[] = {"LEDSHA1", "LEDMD5", "LEDCRC", "LEDResume", "LEDMLST", "LEDMDTM", "LEDUTF8", "LEDHOST"};
    int i = 0;
    for (const auto& [lamp, label] : lamps) {
        *lamp = Lamp(ops, names[i]);
        // Four rows, with two grid columns for each block of lamp and label. For i = 5, LEDMDTM,
        // the row is 5 % 4 = 1 and the lamp column (5 / 4) * 2 = 2, with its label in column 3.
        ol->addWidget(*lamp, i % 4, (i / 4) * 2);
        ol->addWidget(new QLabel(QString::fromLatin1(label), ops), i % 4, (i / 4) * 2 + 1);
        ++i;
    }
    sl->addWidget(ops);
    sl->addStretch(1);
    // Added after the tabs of the memo helper, so the page selected by index 0 in the constructor
    // is not this one.
    pclDebug->addTab(support, QStringLiteral("Support"));
    l->addWidget(gbxSetup);
    l->addWidget(cbxExtLogging);
    l->addWidget(pclDebug, 1);
    pclAddFtp->addTab(shtSetup, QStringLiteral("Setup"));
}

// Builds the transfer options for both uses. The boxes that fit only one use are created here all
// the same, as the bindings need them; FormShow disables the ones that do not apply.
void TfrmZuraDoAddFtp::BuildCommonPage()
{
    shtCommon = Named(new QWidget(pclAddFtp), "shtCommon");
    auto* l = new QVBoxLayout(shtCommon);
    gbxCommon = MakeGroup(shtCommon, "gbxCommon", " Common Options ");
    auto* g = new QGridLayout(gbxCommon);
    cbxFtpResumeData = MakeCheck(gbxCommon, "cbxFtpResumeData", "Resume Data");
    cbxFtpAppendData = MakeCheck(gbxCommon, "cbxFtpAppendData", "Append Data");
    cbxUseTmpExt = MakeCheck(gbxCommon, "cbxUseTmpExt", "Use .tmp extention during upload");
    cbxFtpCompressor = MakeCheck(gbxCommon, "cbxFtpCompressor", "Enable Compression (MODE Z)");
    cbxFtpMLSD = MakeCheck(gbxCommon, "cbxFtpMLSD", "Enable the Use of MLSD");
    cbxFtpUseAscii = MakeCheck(gbxCommon, "cbxFtpUseAscii", "Use transfertype ASCII");
    cbxFtpEncDataChannel = MakeCheck(gbxCommon, "cbxFtpEncDataChannel", "Encrypt Data Channel");
    cbxFTPAdjustFileTimes = MakeCheck(gbxCommon, "cbxFTPAdjustFileTimes", "Adjust File Times");
    cbxFtpStayConnected = MakeCheck(gbxCommon, "cbxFtpStayConnected", " Stay Connected");
    cbxFTPUseSizeCmd = MakeCheck(gbxCommon, "cbxFTPUseSizeCmd", "Use Size Command");
    cbxFTPUseFeatCmd = MakeCheck(gbxCommon, "cbxFTPUseFeatCmd", "Use FEAT Command");
    cbxFTPUseAdjustPasvAddress = MakeCheck(gbxCommon, "cbxFTPUseAdjustPasvAddress", " Use Adjust Passive Address");
    cbxUseCtrlInfo = MakeCheck(gbxCommon, "cbxUseCtrlInfo", "Add Control Information to Log");
    cbxUseGetFileTime = MakeCheck(gbxCommon, "cbxUseGetFileTime", "Get File Time from MDTM command");
    edtVirtualHostname = MakeEdit(gbxCommon, "edtVirtualHostname");
    // The order of this array decides the position on screen, not the order of creation above. A
    // box missing here would get no place in the grid.
    QCheckBox* boxes[] = {cbxFtpResumeData,     cbxFtpAppendData,      cbxUseTmpExt,        cbxFtpCompressor,
                          cbxFtpMLSD,           cbxFtpUseAscii,        cbxFtpEncDataChannel, cbxFTPAdjustFileTimes,
                          cbxFtpStayConnected,  cbxFTPUseSizeCmd,      cbxFTPUseFeatCmd,    cbxFTPUseAdjustPasvAddress,
                          cbxUseCtrlInfo,       cbxUseGetFileTime};
    int i = 0;
    for (QCheckBox* c : boxes) {
        // Fills two columns of seven from top to bottom. cbxFTPUseAdjustPasvAddress has index 11,
        // so it lands in row 11 % 7 = 4, column 11 / 7 = 1.
        g->addWidget(c, i % 7, i / 7);
        ++i;
    }
    // Row 7 is the first one below the boxes, which use rows 0 to 6.
    g->addWidget(new QLabel(QStringLiteral("Virtual Hostname:"), gbxCommon), 7, 0);
    g->addWidget(edtVirtualHostname, 7, 1);
    const TRetryGroup retry = MakeRetryGroup(shtCommon);
    gbxRetry = retry.gbxRetry;
    edtOutputRetries = retry.edtOutputRetries;
    edtOutputRetriesTime = retry.edtOutputRetriesTime;
    l->addWidget(gbxCommon);
    l->addWidget(gbxRetry);
    l->addStretch(1);
    pclAddFtp->addTab(shtCommon, QStringLiteral("Common"));
}

// Builds the TLS page: security type and version on top, then the checks on the server's
// certificate and the client's own certificate with its key password.
void TfrmZuraDoAddFtp::BuildSecurityPage()
{
    shtSecurity = Named(new QWidget(pclAddFtp), "shtSecurity");
    auto* l = new QVBoxLayout(shtSecurity);
    gbxFtps = MakeGroup(shtSecurity, "gbxFtps", " FTPS Options ");
    auto* f = new QVBoxLayout(gbxFtps);
    auto* top = new QFormLayout;
    // The position carries the meaning: index 0 is no TLS, and both cbxFtpSSLMethodChange and
    // Fault take any higher index as TLS in use. A new entry must not be put in front of it.
    cbxFtpSSLMethod = MakeCombo(gbxFtps, "cbxFtpSSLMethod",
                                {QStringLiteral("No TLS/SSL Support"), QStringLiteral("Use Implicit TLS/SSL Support"),
                                 QStringLiteral("Use Explicit TLS/SSL Support")});
    cbxFtpSSLVersions = MakeCombo(gbxFtps, "cbxFtpSSLVersions", {});
    // The list is created empty and filled from the shared table of choices. Fault hands the
    // chosen index to FtpTlsFault, so the entries must keep the positions that function expects.
    FillTlsChoices(cbxFtpSSLVersions, FtpTlsChoices());
    cbxFtpSSLVersions->setToolTip(QStringLiteral(
        "The automatic choices mean TLS 1.2 and later; SSL can no longer be used; TLS 1.0 and 1.1 only when chosen"));
    cbxSSLUseSessionResumption = MakeCheck(gbxFtps, "cbxSSLUseSessionResumption", "Use SSL Session Resumption");
    top->addRow(QStringLiteral("Security Type:"), cbxFtpSSLMethod);
    top->addRow(QStringLiteral("Security Method:"), cbxFtpSSLVersions);
    top->addRow(cbxSSLUseSessionResumption);
    f->addLayout(top);
    gbxServerCert = MakeGroup(gbxFtps, "gbxServerCert", " Server Certificate Validity ");
    auto* s = new QVBoxLayout(gbxServerCert);
    cbxFtpCertIsValid = MakeCheck(gbxServerCert, "cbxFtpCertIsValid", "Certificate must be valid");
    cbxFtpCertIsSelfSigned = MakeCheck(gbxServerCert, "cbxFtpCertIsSelfSigned", "Self signed certificate allowed");
    cbxFtpCertIsSelfSigned->setToolTip(
        QStringLiteral("A self-signed certificate is asked about on Connect and pinned by its SHA-256 fingerprint "
                       "when the setup is saved"));
    lblPinned = Named(new QLabel(gbxServerCert), "lblPinned");
    lblPinned->setWordWrap(true);
    s->addWidget(cbxFtpCertIsValid);
    s->addWidget(cbxFtpCertIsSelfSigned);
    s->addWidget(lblPinned);
    gbxClientCert = MakeGroup(gbxFtps, "gbxClientCert", " Client Certificate Validity ");
    auto* c = new QGridLayout(gbxClientCert);
    cbxFtpVerifyClientOnce = MakeCheck(gbxClientCert, "cbxFtpVerifyClientOnce", "Verify Client Once");
    edtFtpCertFile = MakeEdit(gbxClientCert, "edtFtpCertFile");
    btnCertFile = Named(new QToolButton(gbxClientCert), "btnCertFile");
    btnCertFile->setText(QStringLiteral("..."));
    btnDelCertFile = Named(new QToolButton(gbxClientCert), "btnDelCertFile");
    btnDelCertFile->setText(QStringLiteral("X"));
    edtFtpCertFilePassword = MakeEdit(gbxClientCert, "edtFtpCertFilePassword", true);
    c->addWidget(cbxFtpVerifyClientOnce, 0, 0, 1, 4);
    c->addWidget(new QLabel(QStringLiteral("Certificate File:"), gbxClientCert), 1, 0);
    c->addWidget(edtFtpCertFile, 1, 1);
    c->addWidget(btnCertFile, 1, 2);
    c->addWidget(btnDelCertFile, 1, 3);
    c->addWidget(new QLabel(QStringLiteral("Private Key Password:"), gbxClientCert), 2, 0);
    c->addWidget(edtFtpCertFilePassword, 2, 1);
    f->addWidget(gbxServerCert);
    f->addWidget(gbxClientCert);
    l->addWidget(gbxFtps);
    l->addStretch(1);
    pclAddFtp->addTab(shtSecurity, QStringLiteral("Security"));
}

// Builds the socket and proxy groups side by side. The upper bound 2147483647 is the largest
// 32-bit signed int, the most a QSpinBox can hold, so in practice these fields are limited only
// from below.
void TfrmZuraDoAddFtp::BuildSocketPage()
{
    shtSocket = Named(new QWidget(pclAddFtp), "shtSocket");
    auto* l = new QHBoxLayout(shtSocket);
    gbxSocket = MakeGroup(shtSocket, "gbxSocket", " Socket Options ");
    auto* s = new QFormLayout(gbxSocket);
    // The only field here with a lower bound above zero: a buffer of less than 1024 cannot be
    // entered.
    edtFtpBufferSize = Spin(gbxSocket, "edtFtpBufferSize", 1024, 2147483647);
    edtFtpTransferTimeOut = Spin(gbxSocket, "edtFtpTransferTimeOut", 0, 2147483647);
    edtFtpConnectTimeOut = Spin(gbxSocket, "edtFtpConnectTimeOut", 0, 2147483647);
    edtFtpListenTimeOut = Spin(gbxSocket, "edtFtpListenTimeOut", 0, 2147483647);
    edtFtpDownloadSpeed = Spin(gbxSocket, "edtFtpDownloadSpeed", 0, 2147483647);
    edtFtpUploadSpeed = Spin(gbxSocket, "edtFtpUploadSpeed", 0, 2147483647);
    edtFtpTransferKeepAlivePeriod = Spin(gbxSocket, "edtFtpTransferKeepAlivePeriod", 0, 2147483647);
    cbxFtpIPv6 = MakeCheck(gbxSocket, "cbxFtpIPv6", "Use IPv6");
    s->addRow(QStringLiteral("Buffer Size:"), edtFtpBufferSize);
    s->addRow(QStringLiteral("Transfer Timeout:"), edtFtpTransferTimeOut);
    s->addRow(QStringLiteral("Connect Timeout:"), edtFtpConnectTimeOut);
    s->addRow(QStringLiteral("Listen Timeout:"), edtFtpListenTimeOut);
    s->addRow(QStringLiteral("Download Speed in KiBps (0 = Unlimited):"), edtFtpDownloadSpeed);
    s->addRow(QStringLiteral("Upload Speed in KiBps (0 = Unlimited):"), edtFtpUploadSpeed);
    s->addRow(QStringLiteral("Transfer Keep Alive Period (seconds):"), edtFtpTransferKeepAlivePeriod);
    s->addRow(cbxFtpIPv6);
    gbxProxy = MakeGroup(shtSocket, "gbxProxy", " Proxy Options ");
    auto* p = new QFormLayout(gbxProxy);
    cmbProxyType = MakeCombo(gbxProxy, "cmbProxyType",
                             {QStringLiteral("None"), QStringLiteral("UserSite"), QStringLiteral("Site"),
                              QStringLiteral("Open"), QStringLiteral("UserPass"), QStringLiteral("Transparent")});
    cmbProxyType->setToolTip(QStringLiteral(
        "UserSite: USER user@hostname\nSite: SITE (with logon)\nOpen: OPEN\nUserPass: USER user@firewalluser@hostname, "
        "PASS pass@firewallpass\nTransparent: first the proxy's user and password, then the target host's"));
    EdtProxyHost = MakeEdit(gbxProxy, "EdtProxyHost");
    // Covers the whole 16-bit port range, including 0.
    edtProxyPort = Spin(gbxProxy, "edtProxyPort", 0, 65535);
    edtProxyUsername = MakeEdit(gbxProxy, "edtProxyUsername");
    edtProxyPassword = MakeEdit(gbxProxy, "edtProxyPassword", true);
    cbxUseProxySettingsForDataChannel =
        MakeCheck(gbxProxy, "cbxUseProxySettingsForDataChannel", "Use Proxy Settings Also For Data Channel");
    p->addRow(QStringLiteral("Type:"), cmbProxyType);
    p->addRow(QStringLiteral("Host:"), EdtProxyHost);
    p->addRow(QStringLiteral("Port:"), edtProxyPort);
    p->addRow(QStringLiteral("Username:"), edtProxyUsername);
    p->addRow(QStringLiteral("Password:"), edtProxyPassword);
    p->addRow(cbxUseProxySettingsForDataChannel);
    l->addWidget(gbxSocket);
    l->addWidget(gbxProxy);
    pclAddFtp->addTab(shtSocket, QStringLiteral("Socket"));
}

// Builds the check of the uploaded file. FormShow hides this tab for a source, and its controls
// have their own binding, so they can be left out there.
void TfrmZuraDoAddFtp::BuildVerifyPage()
{
    shtVerify = Named(new QWidget(pclAddFtp), "shtVerify");
    auto* l = new QVBoxLayout(shtVerify);
    gbxVerify = MakeGroup(shtVerify, "gbxVerify", " Verify Output File Options");
    auto* f = new QFormLayout(gbxVerify);
    cbxVerifyActive = MakeCheck(gbxVerify, "cbxVerifyActive", "Verify File after Copy / Move");
    cmbVerifyAlgorithm =
        MakeCombo(gbxVerify, "cmbVerifyAlgorithm", {QStringLiteral("SHA1"), QStringLiteral("MD5"), QStringLiteral("CRC32")});
    cbxVerifyLogCRC = MakeCheck(gbxVerify, "cbxVerifyLogCRC", "Write Verification Result to Log");
    cbxVerifyDeleteIfFail = MakeCheck(gbxVerify, "cbxVerifyDeleteIfFail", "Delete Destination File if Verify Fails");
    f->addRow(cbxVerifyActive);
    f->addRow(QStringLiteral("Checksum Algorithm:"), cmbVerifyAlgorithm);
    f->addRow(cbxVerifyLogCRC);
    f->addRow(cbxVerifyDeleteIfFail);
    l->addWidget(gbxVerify);
    l->addStretch(1);
    pclAddFtp->addTab(shtVerify, QStringLiteral("Verify"));
}

// Bundles the pages shared with other remote dialogs for helpers that work on them together. The
// struct is filled by position, so this order must follow its declaration. It holds plain pointers
// and owns nothing.
TRemoteSharedPages TfrmZuraDoAddFtp::SharedPages() const
{
    return {shtFileDir, shtRename, CryptoPages, shtSocks, shtWebTunnel, shtPortKnock};
}

TfrmZuraDoAddFtp::~TfrmZuraDoAddFtp()
{
    // FormDestroy: a running test is cancelled and joined, a live one closed.
    if (FCancel) *FCancel = true;
    // Interrupts the client from this thread, so that a worker waiting on the network does not
    // hold up the Stop below. FTest can be null when no test was started.
    if (Task->Running() && FTest) FTest->ElFTPS.Interrupt();
    // Must come before FTest is touched again or destroyed. FTest is a member and goes before the
    // base class deletes the child objects, so a worker still running then would use a freed
    // client.
    Task->Stop();
    if (FTest && FTest->ElFTPS.Active()) {
        // An exception leaving a destructor ends the program, so a failing disconnect is
        // swallowed; nobody is left to report it to.
        try {
            FTest->ElFTPS.Interrupt();
            FTest->ElFTPS.Close(true);
        } catch (...) {
        }
    }
}

// Qt sends this event on every show, also when a minimised window is restored. FormShow guards
// itself against the repeats.
void TfrmZuraDoAddFtp::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

// Adapts the dialog to a source or a destination. Changing aftDestination after the first show has
// no effect on the tabs and boxes, though Fault reads it afresh.
void TfrmZuraDoAddFtp::FormShow()
{
    // The flag is true once the setup has been done, not while the first show is still to come.
    if (FirstShow) return;
    FirstShow = true;
    cbxFtpResumeData->setEnabled(!aftDestination);
    cbxFtpAppendData->setEnabled(aftDestination);
    cbxUseTmpExt->setEnabled(aftDestination);
    shtFileDir->cbxResetSourceArchiveBit->setEnabled(aftDestination);
    // Greyed for both uses. The box keeps its value and stays in FBinding.
    cbxFtpMLSD->setEnabled(false);
    // The casts give the list one element type, which the loop over a braced list needs. The tabs
    // are hidden, not removed, so their pages and bound controls live on and the other indexes do
    // not shift.
    for (QWidget* page : {static_cast<QWidget*>(shtFileDir), static_cast<QWidget*>(shtRename), shtCrypto, shtVerify, shtPGP})
        if (page) pclAddFtp->setTabVisible(pclAddFtp->indexOf(page), aftDestination);
}

// Also reached by Esc and by the window's close button, so those count as not saved too. A running
// test is not stopped here; the destructor does that.
void TfrmZuraDoAddFtp::reject()
{
    aftSaveSetup = false;
    QDialog::reject();
}

// Ends with the same result as reject(): flag cleared, dialog rejected, edits left unsaved.
void TfrmZuraDoAddFtp::btnCloseClick()
{
    aftSaveSetup = false;
    QDialog::reject();
}

// Empties both memos only; the lamps and a live test connection stay as they are.
void TfrmZuraDoAddFtp::btnClearClick()
{
    mmInfo->clear();
    mmControl->clear();
}

// Index 0, no TLS, disables the version list. A disabled combo box keeps its selection, so the
// earlier version is back when TLS is chosen again.
void TfrmZuraDoAddFtp::cbxFtpSSLMethodChange()
{
    cbxFtpSSLVersions->setEnabled(cbxFtpSSLMethod->currentIndex() > 0);
}

// The chooser starts in the folder of the path now in the field: "/home/certs/a.p12" gives
// "/home/certs", and a bare file name gives ".".
void TfrmZuraDoAddFtp::btnCertFileClick()
{
    const QString chosen = EditorPrompt().ChooseOpenFile(
        this, QStringLiteral("Certificate File"), QFileInfo(edtFtpCertFile->text().trimmed()).path(),
        QStringLiteral("PKCS#12 Format (*.p12 *.pfx);;P7B Format (*.p7b);;PKCS#7 Format (*.p7c);;PEM Format (*.pem *.crt);;"
                       "JKS Format (*.jks)"));
    // An empty answer means that nothing was chosen, and the path in the field is kept.
    if (!chosen.isEmpty()) edtFtpCertFile->setText(chosen);
}

// Checks in a fixed order and returns the first reason found, so a later fault shows only once the
// earlier ones are settled. It changes no control and tests the normalised host, so a text that
// normalises to nothing is refused like an empty one.
QString TfrmZuraDoAddFtp::Fault() const
{
    if (RemoteFolderNoTrailingSlashes(edtFtpHost->text()).isEmpty()) return QStringLiteral("Check Host");
    // Socks with the web tunnel is stored as set: the session takes the
    // tunnel. Refused stays what can never work (a knock sequence that does
    // not read) or would weaken the session or the files.
    QString fault = FtpTlsFault(cbxFtpSSLMethod->currentIndex() > 0, cbxFtpSSLVersions->currentIndex());
    if (fault.isEmpty()) fault = shtPortKnock->Fault();
    // Skipped for a source, whose crypto tabs are hidden; otherwise saving could be refused for a
    // value the user cannot see.
    if (fault.isEmpty() && aftDestination) fault = CryptoPages->Fault().Text;
    return fault;
}

void TfrmZuraDoAddFtp::btnBtnSaveClick()
{
    // CheckHost: the field shows the normalised host, also when refused.
    edtFtpHost->setText(RemoteFolderNoTrailingSlashes(edtFtpHost->text()));
    // With a fault the dialog stays open and aftSaveSetup is untouched, so the values can be
    // corrected and saved again.
    if (ShowFault(Fault())) return;
    // Set before accept(), because accept() ends the dialog and the caller may read the flag
    // straight after. Nothing has been written to the module yet.
    aftSaveSetup = true;
    accept();
}
