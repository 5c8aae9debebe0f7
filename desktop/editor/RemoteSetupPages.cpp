/*
 * Supplies the widgets that the FTP and SFTP setup dialogs have in common, and the display side of
 * their connection test. The Make and Add functions hand out plain pointers; the widgets
 * themselves belong to their Qt parents, so nobody deletes them by hand. The ShowTest functions
 * move a dialog from starting to connected, cancelled or disconnected, and keep no state of their
 * own: the outcome is remembered in the host field's colour and the status bar text, which
 * ShowTestDisconnected reads back. The file and directory page exchanges its fields with a module
 * by property name.
 */
#include "RemoteSetupPages.h"

#include "ConnectionPages.h"
#include "ConnectionTestLines.h"
#include "CryptoPages.h"
#include "DestinationParts.h"
#include "EditorPrompt.h"
#include "GlobalMacrosLists.h"
#include "ParameterPicker.h"
#include "RenamePage.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"
#include "StringList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QDialog>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// An entry's position is the value exchanged with FailIfExistId, so the reserved entries must keep
// their places. Dropping "Reserved" at 1 would turn a stored 2, skip, into fail.
const QStringList& FileOptions()
{
    static const QStringList items = {
        QStringLiteral("Overwrite if file exists"),
        QStringLiteral("Reserved"),
        QStringLiteral("Skip if file exists"),
        QStringLiteral("Fail if file exists"),
        QStringLiteral("Add version number suffix if file exists"),
        QStringLiteral("Add version number (pre-ext) suffix if file exists"),
        QStringLiteral("Add version number prefix if file exists"),
        QStringLiteral("Add date time sufffix if file exists"),
        QStringLiteral("Add date time (pre-ext) suffix if file exists"),
        QStringLiteral("Add date time prefix if file exists"),
        QStringLiteral("None, reserved"),
        QStringLiteral("Add underscore version number (pre-ext) suffix if file exists"),
        QStringLiteral("Add dot version number (pre-ext) suffix if file exists"),
        QStringLiteral("Delete destination file if exists (before copy/move)"),
    };
    return items;
}

}  // namespace

QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* caption)
{
    // The caption is read as Latin-1, so other characters would come out wrong.
    return Named(new QGroupBox(QString::fromLatin1(caption), parent), name);
}

// Appends the button row and then the status bar to layout, so it has to be called after the
// dialog's other content for them to end up at the bottom.
TSetupBottom MakeSetupBottom(QDialog* dialog, QVBoxLayout* layout, const char* clearHint)
{
    TSetupBottom b;
    auto* bottom = new QHBoxLayout;
    b.btnClose = Named(new QPushButton(QStringLiteral(" &Close"), dialog), "btnClose");
    b.btnClose->setToolTip(QStringLiteral("Close Setup"));
    b.btnBtnSave = Named(new QPushButton(QStringLiteral("&Save"), dialog), "btnBtnSave");
    b.btnBtnSave->setToolTip(QStringLiteral("Save Setup & Close"));
    b.btnConnect = Named(new QPushButton(QStringLiteral("C&onnect"), dialog), "btnConnect");
    b.btnConnect->setToolTip(QStringLiteral("Connect Host"));
    b.btnClear = Named(new QPushButton(QStringLiteral("Cl&ear Info"), dialog), "btnClear");
    b.btnClear->setToolTip(QString::fromLatin1(clearHint));
    // The visual order differs from the order of creation, which Qt uses as the default tab order:
    // Tab goes Close, Save, Connect, Clear. Moving the creation lines changes keyboard use, not
    // the look.
    bottom->addWidget(b.btnConnect);
    bottom->addWidget(b.btnClear);
    bottom->addStretch(1);
    bottom->addWidget(b.btnBtnSave);
    bottom->addWidget(b.btnClose);
    layout->addLayout(bottom);
    b.StatusBar = Named(new QStatusBar(dialog), "StatusBar");
    b.StatusBar->setSizeGripEnabled(false);
    layout->addWidget(b.StatusBar);
    return b;
}

// The object names come from the caller because the two dialogs name their fields differently.
// Rows 0 to 3 are taken here; Grid is returned so that a dialog can add its own rows from 4 on.
TRemoteSetupGroup MakeRemoteSetupGroup(QWidget* page, const TRemoteSetupNames& names)
{
    TRemoteSetupGroup s;
    s.gbxSetup = MakeGroup(page, "gbxSetup", " Setup ");
    QGroupBox* box = s.gbxSetup;
    auto* g = s.Grid = new QGridLayout(box);
    s.Host = MakeEdit(box, names.Host);
    // The range starts at 1, so port 0 cannot be entered.
    s.Port = MakeSpin(box, QString::fromLatin1(names.Port), 1, 65535);
    s.Username = MakeEdit(box, names.Username);
    s.Password = MakeEdit(box, names.Password, true);
    s.Directory = MakeEdit(box, names.Directory);
    s.AccountInfo = MakeEdit(box, names.AccountInfo);
    s.AccountInfo->setToolTip(QStringLiteral("A note about the account, never sent to the server"));
    g->addWidget(new QLabel(QStringLiteral("Host:"), box), 0, 0);
    g->addWidget(s.Host, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Port:"), box), 0, 2);
    g->addWidget(s.Port, 0, 3);
    g->addWidget(new QLabel(QStringLiteral("Username:"), box), 1, 0);
    g->addWidget(s.Username, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("Password:"), box), 1, 2);
    g->addWidget(s.Password, 1, 3);
    g->addWidget(new QLabel(QStringLiteral("Directory:"), box), 2, 0);
    g->addWidget(s.Directory, 2, 1, 1, 3);
    g->addWidget(new QLabel(QStringLiteral("Account Info:"), box), 3, 0);
    g->addWidget(s.AccountInfo, 3, 1, 1, 3);
    // Of any extra width, the host and user column gets three parts and the port and password
    // column one.
    g->setColumnStretch(1, 3);
    g->setColumnStretch(3, 1);
    return s;
}

TRetryGroup MakeRetryGroup(QWidget* page)
{
    TRetryGroup r;
    r.gbxRetry = MakeGroup(page, "gbxRetry", " Retry Options ");
    auto* f = new QFormLayout(r.gbxRetry);
    r.edtOutputRetries = MakeSpin(r.gbxRetry, QStringLiteral("edtOutputRetries"), 0, 65535);
    // The upper limit is a wait of a little over 18 hours between two tries.
    r.edtOutputRetriesTime = MakeSpin(r.gbxRetry, QStringLiteral("edtOutputRetriesTime"), 0, 65535);
    f->addRow(QStringLiteral("Retries after failure:"), r.edtOutputRetries);
    f->addRow(QStringLiteral("Seconds between each retry:"), r.edtOutputRetriesTime);
    return r;
}

// Builds the list that ShowTestConnected disables and ShowTestDisconnected enables again. The
// caller's list is taken by value and stays as it is. The port knock page is not included, so it
// remains editable during a connection.
QList<QWidget*> LockedWithSharedPages(QList<QWidget*> own, const TRemoteSharedPages& pages)
{
    own << pages.FileDir->gbxSubdirOptions << pages.FileDir->gbxFileOptions << pages.Rename << pages.Socks
        << pages.WebTunnel;
    // The crypto tabs may be absent. A null pointer must not get into the list, because the
    // functions that use it call setEnabled on each entry unchecked.
    if (pages.Crypto->shtCrypto) own << pages.Crypto->shtCrypto;
    if (pages.Crypto->shtPGP) own << pages.Crypto->shtPGP;
    return own;
}

// The page pointers are output parameters, so a dialog can have its own members filled; the pages
// belong to tabs.
void AddRemoteDestPages(QTabWidget* tabs, TRemoteFileDirPage*& fileDir, TRenamePage*& rename)
{
    fileDir = new TRemoteFileDirPage(tabs);
    // Qt shows "&&" as one ampersand; a single one would mark a shortcut letter instead.
    tabs->addTab(fileDir, QStringLiteral("File && Directory"));
    rename = new TRenamePage({}, tabs);
    tabs->addTab(rename, QStringLiteral("Rename"));
}

void AddTunnelPages(QTabWidget* tabs, TSocksPage*& socks, TWebTunnelPage*& tunnel, TPortKnockPage*& knock)
{
    socks = new TSocksPage(tabs);
    tabs->addTab(socks, QStringLiteral("Socks"));
    tunnel = new TWebTunnelPage(tabs);
    tabs->addTab(tunnel, QStringLiteral("Web Tunnel"));
    knock = new TPortKnockPage(tabs);
    tabs->addTab(knock, QStringLiteral("Port Knock"));
}

TTestMemos MakeTestMemos(QWidget* parent)
{
    TTestMemos m;
    // The tab widget gets a parent but no layout; the caller has to place it.
    m.pclDebug = Named(new QTabWidget(parent), "pclDebug");
    m.mmInfo = Named(new QPlainTextEdit(m.pclDebug), "mmInfo");
    m.mmInfo->setReadOnly(true);
    m.mmControl = Named(new QPlainTextEdit(m.pclDebug), "mmControl");
    m.mmControl->setReadOnly(true);
    m.pclDebug->addTab(m.mmInfo, QStringLiteral("Info"));
    m.pclDebug->addTab(m.mmControl, QStringLiteral("Control"));
    return m;
}

// Makes line sinks that a worker thread can call: the text is copied and appended later in owner's
// thread, since widgets may be touched only there. Queuing applies even to calls from that same
// thread, so lines appear once its event loop runs. Destroying owner drops the lines still
// waiting, but owner must outlive the last call, and both memos must live as long as owner does.
TTestLines QueuedTestLines(QObject* owner, QPlainTextEdit* info, QPlainTextEdit* control)
{
    return {[owner, info](const QString& l) {
                QMetaObject::invokeMethod(owner, [info, l] { info->appendPlainText(l); }, Qt::QueuedConnection);
            },
            [owner, control](const QString& l) {
                QMetaObject::invokeMethod(owner, [control, l] { control->appendPlainText(l); }, Qt::QueuedConnection);
            }};
}

// Keeps the colour twice: in the style sheet for display and in the property "cxFont", so
// FontIsRed need not parse a style. Null restores the default look and is recorded as black.
void SetFontColour(QLineEdit* edit, const char* colour)
{
    // Replaces the whole style sheet of the field, so other styling set directly on it would be
    // lost.
    edit->setStyleSheet(colour ? QStringLiteral("color: %1;").arg(QLatin1String(colour)) : QString());
    edit->setProperty("cxFont", colour ? QString::fromLatin1(colour) : QStringLiteral("black"));
}

bool FontIsRed(const QLineEdit* edit)
{
    // A field never coloured has no such property; it reads as an empty string and so as not red.
    return edit->property("cxFont").toString() == QLatin1String("red");
}

void ShowTestStarting(const QString& address, QLineEdit* host, QLineEdit* directory, QPushButton* connect,
                      QStatusBar* bar)
{
    bar->showMessage(QStringLiteral("Connecting to ") + address);
    // Clears the marks of the previous try, so a red host found at disconnect belongs to this one.
    SetFontColour(host, nullptr);
    SetFontColour(directory, nullptr);
    connect->setText(QStringLiteral("Cancel"));
}

void ShowTestCancelled(const QString& address, QPlainTextEdit* info, QStatusBar* bar)
{
    info->appendPlainText(QStringLiteral("Connection test cancelled"));
    // The word "Error" matters: ShowTestDisconnected looks for "Err" in the bar and then leaves
    // this message standing.
    bar->showMessage(QStringLiteral("Error Connecting to ") + address + QStringLiteral(": cancelled"));
}

// The same list must go to ShowTestDisconnected later, or some widgets stay disabled.
void ShowTestConnected(QLineEdit* host, QPushButton* connect, QStatusBar* bar, const QList<QWidget*>& locked)
{
    SetFontColour(host, "green");
    connect->setText(QStringLiteral("Disconnect"));
    bar->showMessage(QStringLiteral("Connected"));
    for (QWidget* w : locked) w->setEnabled(false);
}

void ShowTestDisconnected(QLineEdit* host, QLineEdit* directory, QPushButton* connect, QStatusBar* bar,
                          const QList<QWidget*>& locked)
{
    // Red marks a failure and survives the disconnect, while the green of a successful connection
    // goes back to default.
    if (!FontIsRed(host)) SetFontColour(host, nullptr);
    SetFontColour(directory, nullptr);
    connect->setText(QStringLiteral("C&onnect"));
    // The test is case-sensitive and reads the visible message, so an error text has to contain
    // "Err" to avoid being replaced by "Disconnected".
    if (!bar->currentMessage().contains(QLatin1String("Err"))) bar->showMessage(QStringLiteral("Disconnected"));
    // Enables each widget whatever its state was before the test, so one with an enabling rule of
    // its own needs that rule applied again afterwards.
    for (QWidget* w : locked) w->setEnabled(true);
}

TRemoteFileDirPage::TRemoteFileDirPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shtFileDir"));
    auto* l = new QVBoxLayout(this);
    gbxFileOptions = Named(new QGroupBox(QStringLiteral(" File Options "), this), "gbxFileOptions");
    auto* fl = new QFormLayout(gbxFileOptions);
    cmbFileOption = MakeCombo(gbxFileOptions, "cmbFileOption", FileOptions());
    cbxUseMoveFile = MakeCheck(gbxFileOptions, "cbxUseMoveFile", "Use MoveFile instead of CopyFile && DeleteFile");
    cbxResetSourceArchiveBit = MakeCheck(gbxFileOptions, "cbxResetSourceArchiveBit",
                                         "Reset Source File Archive Bit On Success (WIN as Source)");
    fl->addRow(QStringLiteral("File Option:"), cmbFileOption);
    fl->addRow(cbxUseMoveFile);
    fl->addRow(cbxResetSourceArchiveBit);
    gbxSubdirOptions = Named(new QGroupBox(QStringLiteral(" Subdir Options "), this), "gbxSubdirOptions");
    auto* sl = new QGridLayout(gbxSubdirOptions);
    cbxSubdir = MakeCheck(gbxSubdirOptions, "cbxSubdir", "Create Subdir, option");
    edtSubdirSetup = MakeEdit(gbxSubdirOptions, "edtSubdirSetup");
    btnSubdirSetup = Named(new QToolButton(gbxSubdirOptions), "btnSubdirSetup");
    btnSubdirSetup->setText(QStringLiteral("%"));
    btnSubdirSetup->setToolTip(QStringLiteral("Replacement Parameters"));
    sl->addWidget(cbxSubdir, 0, 0);
    sl->addWidget(edtSubdirSetup, 0, 1);
    sl->addWidget(btnSubdirSetup, 0, 2);
    l->addWidget(gbxFileOptions);
    l->addWidget(gbxSubdirOptions);
    l->addStretch(1);
    // The names are the module's property names and must match them exactly; a field left out here
    // would be neither loaded nor stored.
    FBinding.Bind(cmbFileOption, "FailIfExistId");
    FBinding.Bind(cbxUseMoveFile, "UseMoveFile");
    FBinding.Bind(cbxResetSourceArchiveBit, "ResetSourceArchiveBit");
    FBinding.Bind(cbxSubdir, "SubDir");
    FBinding.Bind(edtSubdirSetup, "DestDirSetup");
    connect(btnSubdirSetup, &QToolButton::clicked, this, [this] { btnSubdirSetupClick(); });
}

// LoadRemotePages calls this only for a destination, and StoreRemotePages treats Store the same
// way, so for a source these properties stay untouched.
void TRemoteFileDirPage::Load(const QObject* module)
{
    FBinding.Load(module);
}

void TRemoteFileDirPage::Store(QObject* module) const
{
    FBinding.Store(module);
}

// Works on the edit field; the module gets the new text when Store runs.
void TRemoteFileDirPage::btnSubdirSetupClick()
{
    // Remote sub-folders are stored with "\" between levels, as the delivery reads them.
    PickSubDirParameter(this, edtSubdirSetup, QLatin1Char('\\'));
}

