/*
 * Builds the tabbed frame of the cloud connection dialogs and moves values between its controls
 * and a module's properties. The constructor creates the pages first, then binds their controls in
 * two sets: FBoth for either use, FDest for destinations only. LoadShared and StoreShared run
 * those bindings, and ApplyUseState matches controls and tabs to the use. A connection test runs
 * through Task, and its lines return through PostInfo and PostControl, queued to the dialog's
 * thread. Save checks Fault, stops the task and sets FSaveSetup before accepting; writing the
 * module is left to the opener.
 */
#include "CloudStorageDialog.h"

#include "ConnectionTestLines.h"
#include "Connector.h"
#include "Crypto.h"
#include "CryptoPages.h"
#include "DestinationParts.h"
#include "EditorPrompt.h"
#include "GlobalMacrosLists.h"
#include "GlobalProgram.h"
#include "HttpClient.h"
#include "ParameterPicker.h"
#include "RuleEdit.h"
#include "SetupTask.h"
#include "SourceSetupParts.h"
#include "StringList.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

// The order matters: DriveFileOptions replaces entry 1 by position and appends behind the last
// entry, so an insertion here would shift its list as well.
QStringList S3FileOptions()
{
    return {QStringLiteral("Overwrite if file exists"),
            QStringLiteral("Reserved"),
            QStringLiteral("Skip if file exists"),
            QStringLiteral("Fail if file exists"),
            QStringLiteral("Add version number suffix if file exists"),
            QStringLiteral("Add version number (pre-ext) suffix if file exists"),
            QStringLiteral("Add version number prefix if file exists"),
            QStringLiteral("Add date time sufffix if file exists"),
            QStringLiteral("Add date time (pre-ext) suffix if file exists"),
            QStringLiteral("Add date time prefix if file exists")};
}

// The ten shared entries keep places 0 to 9, except that the reserved place 1 gets a meaning here.
// The three additions take places 10 to 12, so Drive's list has 13 entries.
QStringList DriveFileOptions()
{
    QStringList l = S3FileOptions();
    l[1] = QStringLiteral("Only Newer Files");
    l << QStringLiteral("None, reserved") << QStringLiteral("Add underscore version number (pre-ext) suffix if file exists")
      << QStringLiteral("Add dot version number (pre-ext) suffix if file exists");
    return l;
}

namespace {

QWidget* Page(QTabWidget* tabs, const char* name, const QString& caption)
{
    auto* w = new QWidget(tabs);
    w->setObjectName(QString::fromLatin1(name));
    tabs->addTab(w, caption);
    return w;
}

// Lines are not wrapped, so a long log line stays on one row and is read by scrolling sideways.
QPlainTextEdit* Memo(QWidget* parent, const char* name)
{
    auto* m = Named(new QPlainTextEdit(parent), name);
    m->setReadOnly(true);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

}  // namespace

// Pages are added in tab order, and the controls must exist before the bindings below take their
// pointers. adjustTimesBoth and retryBoth decide whether the file times box and the two retry
// fields belong to FBoth or to FDest: with retryBoth false, a source dialog neither loads nor
// stores the retry values.
TCloudStorageDialog::TCloudStorageDialog(const QString& objectName, const QString& caption,
                                         const QStringList& fileOptions, bool adjustTimesBoth, bool retryBoth,
                                         QWidget* parent)
    : QDialog(parent), CryptoPages(nullptr)
{
    setObjectName(objectName);
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    pclSetup = Named(new QTabWidget(this), "pclSetup");
    layout->addWidget(pclSetup, 1);

    shtSetup = Page(pclSetup, "shtSetup", QStringLiteral("Setup"));
    // The two memos sit in a tab widget of their own, which is only made a child of the Setup page
    // here; this constructor gives that page no layout.
    pclInfo = Named(new QTabWidget(shtSetup), "pclInfo");
    mmInfo = Memo(pclInfo, "mmInfo");
    mmControl = Memo(pclInfo, "mmControl");
    pclInfo->addTab(mmInfo, QStringLiteral("Info"));
    pclInfo->addTab(mmControl, QStringLiteral("Control"));

    shtFileDir = BuildFileDirPage();
    // BuildFileDirPage leaves this combo empty because the choices differ between dialogs. They
    // are filled in before any module is loaded, so that a stored choice has an entry to select.
    cmbFileOption->addItems(fileOptions);
    RenamePage = new TRenamePage({.DelBoxes = true, .DirIfExist = true, .SubDirNames = true}, pclSetup);
    shtRename = RenamePage;
    pclSetup->addTab(RenamePage, QStringLiteral("Rename"));
    shtCommon = BuildCommonPage();
    shtSocket = BuildSocketPage();
    TCryptoPagesSetup crypto;
    crypto.ContinueOnErrorBox = false;
    crypto.PGPNotice = false;
    CryptoPages = new TCryptoPages(pclSetup, crypto);
    shtCrypto = CryptoPages->shtCrypto;
    shtPGP = CryptoPages->shtPGP;

    auto* bottom = new QHBoxLayout;
    btnCancel = Named(new QPushButton(QStringLiteral("C&ancel"), this), "btnCancel");
    btnCancel->setToolTip(QStringLiteral("Stop the connection test"));
    btnSave = Named(new QPushButton(QStringLiteral(" &Save"), this), "btnSave");
    btnSave->setToolTip(QStringLiteral("Save Setup & Close"));
    btnClose = Named(new QPushButton(QStringLiteral(" &Close"), this), "btnClose");
    btnClose->setToolTip(QStringLiteral("Close Setup"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in an edit field
    // could then press one of them, for example Cancel, which comes first.
    for (QPushButton* b : {btnCancel, btnSave, btnClose}) b->setAutoDefault(false);
    bottom->addWidget(btnCancel);
    bottom->addStretch(1);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);
    // The task is given the Cancel button, which is why the button has no click handler among the
    // connections below.
    Task = new TSetupTask(this, btnCancel, this);

    // What every use loads and saves; the destination-only part apart.
    for (auto [w, p] : std::initializer_list<std::pair<QWidget*, const char*>>{
             {cbxUseCtrlInfo, "UseCtrlInfo"},
             {cbxUseSSL, "UseSSL"},
             {cbxUseTmpExt, "UseTempExt"},
             {cbxUseSSLSessionResumption, "UseSSLSessionResumption"},
             {cbxStayConnected, "StayConnected"},
             {cmbSSLVersions, "SSLVersions"},
             {edtDownloadSpeed, "IncomingSpeedLimit"},
             {edtUploadSpeed, "OutgoingSpeedLimit"},
             {edtSocketTimeOut, "SocketTimeout"},
             {cbxUseIPv6, "UseIPv6"},
             {cbxUseHTTPProxy, "UseHTTPProxy"},
             {cmbHTTPProxyAuth, "HTTPProxyAuth"},
             {edtHTTPProxyHost, "HTTPProxyHost"},
             {edtHTTPProxyPort, "HTTPProxyPort"},
             {edtHTTPProxyUsername, "HTTPProxyUsername"}})
        FBoth.Bind(w, p);
    (adjustTimesBoth ? FBoth : FDest).Bind(cbxAdjustFileTimes, "AdjustFileTimes");
    (retryBoth ? FBoth : FDest).Bind(edtOutputRetries, "Retries");
    (retryBoth ? FBoth : FDest).Bind(edtOutputRetriesTime, "RetriesTime");
    // These settings describe how files are written at a destination. A source dialog leaves the
    // module's values for them untouched.
    for (auto [w, p] : std::initializer_list<std::pair<QWidget*, const char*>>{
             {cbxSubDir, "SubDir"},
             {edtSubdirSetup, "DestDirSetup"},
             {cmbFileOption, "FailIfExistId"},
             {cbxResetSourceArchiveBit, "ResetSourceArchiveBit"}})
        FDest.Bind(w, p);

    // Wraps a button's handler in GuardedSlot together with the handler's name. The lambda copies
    // the name pointer and the function, so both stay usable after the constructor returns; the
    // names passed are string literals.
    auto on = [this](QAbstractButton* b, const char* where, std::function<void()> work) {
        connect(b, &QAbstractButton::clicked, this, [where, work] { GuardedSlot(where, work); });
    };
    on(btnSave, "btnSaveClick", [this] { btnSaveClick(); });
    on(btnClose, "btnCloseClick", [this] { btnCloseClick(); });
    on(btnSubdirSetup, "btnSubdirSetupClick", [this] { btnSubdirSetupClick(); });
    resize(640, 500);
    KeepPlacement(*this);
}

TCloudStorageDialog::~TCloudStorageDialog()
{
    // A test still running ends (its requests cancelled) before the memos go.
    Task->Stop();
}

QWidget* TCloudStorageDialog::BuildFileDirPage()
{
    // The doubled ampersand shows as a single one, since Qt takes a lone ampersand in a tab
    // caption as a shortcut mark.
    QWidget* page = Page(pclSetup, "shtFileDir", QStringLiteral("File && Directory"));
    auto* l = new QGridLayout(page);
    cbxSubDir = MakeCheck(page, "cbxSubDir", "Create Subdir, option");
    edtSubdirSetup = MakeEdit(page, "edtSubdirSetup");
    btnSubdirSetup = Named(new QToolButton(page), "btnSubdirSetup");
    btnSubdirSetup->setText(QStringLiteral("..."));
    btnSubdirSetup->setToolTip(QStringLiteral("Subdirectory options"));
    cmbFileOption = MakeCombo(page, "cmbFileOption", {});
    cbxResetSourceArchiveBit =
        MakeCheck(page, "cbxResetSourceArchiveBit", "Reset Source File Archive Bit On Success (WIN as Source)");
    l->addWidget(cbxSubDir, 0, 0);
    l->addWidget(edtSubdirSetup, 0, 1);
    l->addWidget(btnSubdirSetup, 0, 2);
    l->addWidget(new QLabel(QStringLiteral("File Option"), page), 1, 0);
    l->addWidget(cmbFileOption, 1, 1, 1, 2);
    l->addWidget(cbxResetSourceArchiveBit, 2, 0, 1, 3);
    l->setRowStretch(3, 1);
    l->setColumnStretch(1, 1);
    return page;
}

// CommonGrid is kept as a member because the derived dialogs add rows of their own to it after
// this page is built.
QWidget* TCloudStorageDialog::BuildCommonPage()
{
    QWidget* page = Page(pclSetup, "shtCommon", QStringLiteral("Common"));
    CommonGrid = new QGridLayout(page);
    cbxUseCtrlInfo = MakeCheck(page, "cbxUseCtrlInfo", "Add Control Information to Log");
    cbxUseSSL = MakeCheck(page, "cbxUseSSL", "Use SSL");
    cbxUseTmpExt = MakeCheck(page, "cbxUseTmpExt", "Use .tmp extention during upload");
    cbxAdjustFileTimes = MakeCheck(page, "cbxAdjustFileTimes", "Adjust File Times");
    cbxUseSSLSessionResumption = MakeCheck(page, "cbxUseSSLSessionResumption", "Use SSL Session Resumption");
    cbxStayConnected = MakeCheck(page, "cbxStayConnected", "Stay Connected");
    cmbSSLVersions = MakeCombo(page, "cmbSSLVersions", {});
    FillTlsChoices(cmbSSLVersions, HttpTlsChoices());
    cmbSSLVersions->setToolTip(
        QStringLiteral("The automatic methods mean TLS 1.2 and later; SSL and TLS 1.0 / 1.1 are refused"));
    gbxRetry = Named(new QGroupBox(QStringLiteral(" Retry Options "), page), "gbxRetry");
    auto* rl = new QFormLayout(gbxRetry);
    edtOutputRetries = MakeSpin(gbxRetry, QStringLiteral("edtOutputRetries"), 0, 65535);
    edtOutputRetriesTime = MakeSpin(gbxRetry, QStringLiteral("edtOutputRetriesTime"), 0, 65535);
    rl->addRow(QStringLiteral("Retries after failure"), edtOutputRetries);
    rl->addRow(QStringLiteral("Seconds between each retry"), edtOutputRetriesTime);
    // The six boxes take rows 0 to 5, so the security method lands in row 6 and row ends at 7. The
    // retry group spans rows 0 to 3 of column 1 and therefore stays clear of the security combo in
    // the same column.
    int row = 0;
    for (QCheckBox* c : {cbxUseCtrlInfo, cbxUseSSL, cbxUseTmpExt, cbxAdjustFileTimes, cbxUseSSLSessionResumption,
                         cbxStayConnected})
        CommonGrid->addWidget(c, row++, 0);
    CommonGrid->addWidget(new QLabel(QStringLiteral("Security Method"), page), row, 0);
    CommonGrid->addWidget(cmbSSLVersions, row++, 1);
    CommonGrid->addWidget(gbxRetry, 0, 1, 4, 1, Qt::AlignTop);
    CommonGrid->setColumnStretch(1, 1);
    return page;
}

// The proxy password edit is created here but has no entry in the property bindings. LoadShared
// fills it from its argument, and on saving the caller has to read it and store it.
QWidget* TCloudStorageDialog::BuildSocketPage()
{
    QWidget* page = Page(pclSetup, "shtSocket", QStringLiteral("Socket"));
    auto* l = new QGridLayout(page);
    // The upper limit is 1073741824, which still fits the int range a QSpinBox works with.
    edtDownloadSpeed = MakeSpin(page, QStringLiteral("edtDownloadSpeed"), 0, 1 << 30);
    edtUploadSpeed = MakeSpin(page, QStringLiteral("edtUploadSpeed"), 0, 1 << 30);
    edtSocketTimeOut = MakeSpin(page, QStringLiteral("edtSocketTimeOut"), 0, 3600000);
    cbxUseIPv6 = MakeCheck(page, "cbxUseIPv6", "Use IPv6");
    l->addWidget(new QLabel(QStringLiteral("Download Speed in KiBps (0 = Unlimited)"), page), 0, 0);
    l->addWidget(edtDownloadSpeed, 0, 1);
    l->addWidget(new QLabel(QStringLiteral("Upload Speed in KiBps (0 = Unlimited)"), page), 1, 0);
    l->addWidget(edtUploadSpeed, 1, 1);
    l->addWidget(new QLabel(QStringLiteral("Socket Timeout"), page), 2, 0);
    l->addWidget(edtSocketTimeOut, 2, 1);
    l->addWidget(cbxUseIPv6, 3, 0);
    gbxHTTPProxy = Named(new QGroupBox(QStringLiteral(" HTTP Proxy "), page), "gbxHTTPProxy");
    auto* pl = new QFormLayout(gbxHTTPProxy);
    cbxUseHTTPProxy = MakeCheck(gbxHTTPProxy, "cbxUseHTTPProxy", "Use HTTP Proxy");
    cmbHTTPProxyAuth = MakeCombo(gbxHTTPProxy, "cmbHTTPProxyAuth",
                                 {QStringLiteral("No Authentication"), QStringLiteral("Basic"),
                                  QStringLiteral("Digest"), QStringLiteral("NTLM")});
    edtHTTPProxyHost = MakeEdit(gbxHTTPProxy, "edtHTTPProxyHost");
    edtHTTPProxyPort = MakeSpin(gbxHTTPProxy, QStringLiteral("edtHTTPProxyPort"), 0, 65535);
    edtHTTPProxyUsername = MakeEdit(gbxHTTPProxy, "edtHTTPProxyUsername");
    edtHTTPProxyPassword = MakeEdit(gbxHTTPProxy, "edtHTTPProxyPassword", true);
    pl->addRow(cbxUseHTTPProxy);
    pl->addRow(QStringLiteral("Authentication"), cmbHTTPProxyAuth);
    pl->addRow(QStringLiteral("Host"), edtHTTPProxyHost);
    pl->addRow(QStringLiteral("Port"), edtHTTPProxyPort);
    pl->addRow(QStringLiteral("Username"), edtHTTPProxyUsername);
    pl->addRow(QStringLiteral("Password"), edtHTTPProxyPassword);
    // The proxy group spans rows 0 to 4 beside the socket fields, which use rows 0 to 3. Row 5
    // takes the spare height and keeps both at the top.
    l->addWidget(gbxHTTPProxy, 0, 2, 5, 1, Qt::AlignTop);
    l->setRowStretch(5, 1);
    l->setColumnStretch(2, 1);
    return page;
}

// The use must be set before this call, because DestinationUse decides whether the FDest controls
// are loaded. If it were switched to destination afterwards, they would keep their initial values
// and a later StoreShared would write those to the module.
void TCloudStorageDialog::LoadShared(const QObject& module, const QString& proxyPassword)
{
    FBoth.Load(&module);
    edtHTTPProxyPassword->setText(proxyPassword);
    if (DestinationUse()) FDest.Load(&module);
}

// Uses the same test as LoadShared, so a source dialog does not write destination settings. The
// proxy password is not written here.
void TCloudStorageDialog::StoreShared(QObject& module) const
{
    FBoth.Store(&module);
    if (DestinationUse()) FDest.Store(&module);
}

void TCloudStorageDialog::LoadCrypto(const TDmCrypto& crypto)
{
    CryptoPages->LoadFrom(crypto);
}

void TCloudStorageDialog::StoreCrypto(TDmCrypto& crypto) const
{
    CryptoPages->SaveTo(crypto);
}

// The TLS choice is checked in either use and reported first. The crypto pages are checked for
// destinations only, as a source dialog hides them and the user could not correct a fault there.
// Despite being const, this brings the page with the crypto fault to the front, so that the
// message appears over the fields concerned.
QString TCloudStorageDialog::Fault() const
{
    const QString tls = LegacyTlsFault(HttpTlsChoices(), true, StoredIndex(cmbSSLVersions));
    if (!tls.isEmpty() || !DestinationUse()) return tls;
    const TPageFault crypto = CryptoPages->Fault();
    if (!crypto.Text.isEmpty() && crypto.Page) pclSetup->setCurrentWidget(crypto.Page);
    return crypto.Text;
}

// A constructor cannot reach the overrides of ApplyUse and FirstShown in a derived class, so they
// are called at the first show, when the whole object exists. Clearing FFirstShow first keeps
// later shows, such as after hiding the window, from repeating this.
void TCloudStorageDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!FFirstShow) return;
    FFirstShow = false;
    ApplyUseState();
    FirstShown();
}

// Runs from SetDestination and again at the first show, so ApplyUse overrides must tolerate
// repeated calls. Setup, Common and Socket stay visible in either use; the four destination pages
// are hidden rather than removed, so their controls and bindings remain valid.
void TCloudStorageDialog::ApplyUseState()
{
    const bool dest = DestinationUse();
    cbxUseTmpExt->setEnabled(dest);
    cbxResetSourceArchiveBit->setEnabled(dest);
    for (QWidget* page : {shtFileDir, shtRename, shtCrypto, shtPGP})
        pclSetup->setTabVisible(pclSetup->indexOf(page), dest);
    ApplyUse();
}

// The test is stopped before the dialog closes, and FSaveSetup is cleared so that Saved() reports
// false even if an earlier save had set it.
void TCloudStorageDialog::reject()
{
    Task->Stop();
    FSaveSetup = false;
    QDialog::reject();
}

// The fault check comes first, so a refused save leaves the dialog open with the task undisturbed.
// FSaveSetup has to be set before accept() ends the modal loop, because the opener then asks
// Saved() whether to store the controls into its copy.
void TCloudStorageDialog::btnSaveClick()
{
    if (ShowFault(Fault())) return;
    Task->Stop();
    FSaveSetup = true;
    accept();
}

void TCloudStorageDialog::btnCloseClick()
{
    reject();
}

void TCloudStorageDialog::btnSubdirSetupClick()
{
    PickSubDirParameter(this, edtSubdirSetup, QLatin1Char('\\'));
}

// The line is captured by value, as the worker's string may be gone when the call runs. Queued
// delivery also applies to calls from the dialog's own thread, so lines posted by one thread keep
// their order. With the dialog as context object, Qt drops calls still pending when it is
// destroyed.
void TCloudStorageDialog::PostInfo(const QString& line)
{
    QMetaObject::invokeMethod(this, [this, line] { mmInfo->appendPlainText(line); }, Qt::QueuedConnection);
}

// The callback holds a plain pointer to this dialog, so the session must raise no alerts once the
// dialog is gone. It may run on the worker, hence the route through PostInfo instead of writing to
// the memo.
void TCloudStorageDialog::WatchTransport(THttpSession& http)
{
    http.OnTlsAlert = [this](int code, bool fatal, bool remote) { PostInfo(TransportErrorLine(code, fatal, remote)); };
}

void TCloudStorageDialog::PostControl(const QString& line)
{
    QMetaObject::invokeMethod(this, [this, line] { mmControl->appendPlainText(line); }, Qt::QueuedConnection);
}

// Save is added to a copy of the caller's list, so it is disabled during the test while Close
// remains usable and stops the task through reject(). When done is given it replaces the default
// ending: the last line is then not appended here, and done must show it if it should appear. The
// result is whatever Task->Start returns.
bool TCloudStorageDialog::RunTest(const QList<QWidget*>& disable, std::function<QString()> work,
                                  std::function<void()> cancel, std::function<void(const QString&)> done)
{
    QList<QWidget*> off = disable;
    off << btnSave;
    return Task->Start(off, std::move(work), std::move(cancel), [this, done](const QString& last) {
        // After every queued line of the worker: Finished is queued behind them.
        if (done)
            done(last);
        else if (!last.isEmpty())
            mmInfo->appendPlainText(last);
    });
}
