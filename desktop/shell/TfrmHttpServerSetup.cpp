/*
 * Builds the tabbed dialog that edits an HTTP server's settings and one rule's web user. LoadFrom
 * fills the widgets from a server object and an optional user, and StoreTo writes them back;
 * storing them for good is left to the caller. FLive is the running server, possibly null, on
 * which Apply and Default act at once, one template page at a time. The first LoadFrom records its
 * templates and debug switch, and RestoreLive puts them back. LoadFrom belongs before the first
 * show, because later changes to the switch, address or port raise hssRestartNeeded.
 */
#include "TfrmHttpServerSetup.h"

#include "DmHTTPSrv.h"
#include "EditorPrompt.h"
#include "FilterParts.h"
#include "FormStorage.h"
#include "GlobalPaths.h"
#include "GlobalProgram.h"
#include "GlobalSystem.h"
#include "GlobalText.h"
#include "HttpGuards.h"
#include "StringList.h"
#include "TfrmZuraDoAdd.h"
#include "UnitTypesSmall.h"

#include <QCheckBox>
#include <QCoreApplication>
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
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString Lines(const TStringList* list)
{
    return list->ToQStringList().join(QLatin1Char('\n'));
}

// Replaces the whole content. Splitting an empty text yields one empty string, so an emptied memo
// passed through here leaves one blank line in the list, not none.
void SetLines(TStringList* list, const QStringList& lines)
{
    list->Clear();
    for (const QString& l : lines) list->Add(l);
}

// A template from its memo: the built-in default unless the memo holds
// more than blanks.
void TakeTemplate(TStringList* list, const QPlainTextEdit* memo, const QString& defaultCommaText)
{
    list->SetCommaText(defaultCommaText);
    // Trimming only decides whether the memo counts as blank; the text itself is split untrimmed,
    // so leading empty lines and indentation survive. Three spaces keep the default, while a
    // newline followed by abc gives two lines, the first one empty.
    if (!memo->toPlainText().trimmed().isEmpty()) SetLines(list, memo->toPlainText().split(QLatin1Char('\n')));
}

// By default Qt guesses the format of a label's text, so the literal HTML tags shown on the
// template pages would be taken as markup and vanish. Plain text keeps them visible.
QLabel* PlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// Installs a layout on the page and returns the memo, which takes the spare height. The extra
// checkbox may come without a parent, because the layout reparents it to the page.
QPlainTextEdit* TemplateMemo(QWidget* page, const QString& fixedBelow, QCheckBox* extra = nullptr)
{
    auto* layout = new QVBoxLayout(page);
    auto* memo = new QPlainTextEdit(page);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(memo, 1);
    if (!fixedBelow.isEmpty()) layout->addWidget(PlainLabel(fixedBelow, page));
    if (extra) layout->addWidget(extra);
    return memo;
}

}  // namespace

// Prefers the file name of the running executable and falls back to ProgramBaseName when Qt yields
// an empty one.
QString DefaultHttpBodyTopOfProgram()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.isEmpty()) name = ProgramBaseName();
    return DefaultHttpBodyTop(name);
}

// Returns the first fault found: address, then port, then login. On a loopback address port 8080
// passes with both login fields empty; on another address the same port needs both. The username
// is trimmed before the test and the password is not, so a password of blanks counts as set.
QString HttpAddressFault(const QString& address, int port, const QString& user, const QString& password)
{
    const QString a = address.trimmed();
    if (IsNotIPAddress(a)) return QStringLiteral("The IP \"") + a + QStringLiteral("\" is not an IP address");
    if (port < 1 || port > 65535) return QStringLiteral("The port must be between 1 and 65535");
    if (!IsLoopbackAddress(a) && (user.trimmed().isEmpty() || password.isEmpty()))
        return QStringLiteral("The server listens beyond this machine on ") + a +
               QStringLiteral(": set the common username and password first");
    return QString();
}

TfrmHttpServerSetup::TfrmHttpServerSetup(TDmHTTPSrv* live, QWidget* parent)
    : QDialog(parent, Qt::Tool), FLive(live)
{
    setObjectName(QStringLiteral("frmHttpServerSetup"));
    setWindowTitle(QStringLiteral(" Http Server Setup"));
    setSizeGripEnabled(true);
    auto* root = new QVBoxLayout(this);
    pclHttpSetup = new QTabWidget(this);
    root->addWidget(pclHttpSetup, 1);

    shtServerSetup = new QWidget;
    auto* setup = new QVBoxLayout(shtServerSetup);
    cbxHttpServer = new QCheckBox(QStringLiteral("Enable Http Server"), shtServerSetup);
    setup->addWidget(cbxHttpServer);
    auto* gbxServer = new QGroupBox(QStringLiteral(" Http Server Setup "), shtServerSetup);
    auto* srv = new QGridLayout(gbxServer);
    edtHttpBoundIp = new QLineEdit(gbxServer);
    edtHttpBoundIp->setObjectName(QStringLiteral("edtHttpBoundIp"));
    edtHttpBoundPort = new QSpinBox(gbxServer);
    // Zero is in the range so that a module's port of 0 is displayed as it is instead of being
    // clamped to 1; HttpAddressFault then refuses it at Save.
    edtHttpBoundPort->setRange(0, 65535);
    srv->addWidget(new QLabel(QStringLiteral("IP"), gbxServer), 0, 0);
    srv->addWidget(edtHttpBoundIp, 0, 1);
    srv->addWidget(new QLabel(QStringLiteral("Port"), gbxServer), 0, 2);
    srv->addWidget(edtHttpBoundPort, 0, 3);
    cbxHttpRootDir = new QCheckBox(QStringLiteral("Enable Http Root Directory (Everyone Read-Only)"), gbxServer);
    srv->addWidget(cbxHttpRootDir, 1, 0, 1, 4);
    edtHttpRootDir = new QLineEdit(gbxServer);
    edtHttpRootDir->setReadOnly(true);
    edtHttpRootDir->setToolTip(QStringLiteral(" Http Root Directory (Html Files, Images, ...)"));
    btnHttpRootDir = new QToolButton(gbxServer);
    btnHttpRootDir->setText(QStringLiteral("..."));
    btnHttpRootDir->setToolTip(QStringLiteral("Add/Upd Http Root Directory"));
    auto* rootRow = new QHBoxLayout;
    rootRow->addWidget(edtHttpRootDir, 1);
    rootRow->addWidget(btnHttpRootDir);
    srv->addLayout(rootRow, 2, 0, 1, 4);
    srv->setColumnStretch(1, 1);
    setup->addWidget(gbxServer);

    auto* gbxCommon = new QGroupBox(QStringLiteral(" Http RunTime Log Common Setup "), shtServerSetup);
    auto* common = new QFormLayout(gbxCommon);
    edtGHttpUsername = new QLineEdit(gbxCommon);
    edtGHttpUsername->setToolTip(QStringLiteral("Common Username, this username is valid for all moving rules."));
    edtGHttpPassword = new QLineEdit(gbxCommon);
    edtGHttpPassword->setEchoMode(QLineEdit::Password);
    edtGHttpPassword->setToolTip(QStringLiteral("Common Password, this password is valid for all moving rules."));
    common->addRow(QStringLiteral("Common Username"), edtGHttpUsername);
    common->addRow(QStringLiteral("Common Password"), edtGHttpPassword);
    setup->addWidget(gbxCommon);

    auto* gbxRuleBox = new QGroupBox(QStringLiteral(" Http RunTime Log Rule Setup "), shtServerSetup);
    // Kept as a member so that LoadFrom can disable all the rule's fields in one call, since a
    // disabled box disables its children.
    gbxRule = gbxRuleBox;
    auto* rule = new QGridLayout(gbxRuleBox);
    const QString ruleHint = QStringLiteral(
        ", this username is valid for the selected moving rule. If you want to use this option then the global "
        "username or global password field can't be empty. Otherwise this option won't work.");
    edtHttpUsername = new QLineEdit(gbxRuleBox);
    edtHttpUsername->setToolTip(QStringLiteral("Rule Username") + ruleHint);
    edtHttpPassword = new QLineEdit(gbxRuleBox);
    edtHttpPassword->setEchoMode(QLineEdit::Password);
    // mid(15) cuts the first 15 characters, the comma, the blank and "this username", and keeps
    // the text from " is valid" on. Rewording the start of ruleHint means changing the 15 as well.
    edtHttpPassword->setToolTip(QStringLiteral("Rule Password, this password") + ruleHint.mid(15));
    rule->addWidget(new QLabel(QStringLiteral("Rule Username"), gbxRuleBox), 0, 0);
    rule->addWidget(edtHttpUsername, 0, 1);
    rule->addWidget(new QLabel(QStringLiteral("Rule Password"), gbxRuleBox), 1, 0);
    rule->addWidget(edtHttpPassword, 1, 1);
    cbxHttpEnaExecute = new QCheckBox(QStringLiteral("Enable Execute"), gbxRuleBox);
    cbxHttpEnaHold = new QCheckBox(QStringLiteral("Enable Hold"), gbxRuleBox);
    cbxHttpEnaClearRTLog = new QCheckBox(QStringLiteral("Enable Clear RunTime Log"), gbxRuleBox);
    cbxHttpEnaClearRTLogs = new QCheckBox(QStringLiteral("Enable Clear All RunTime Logs"), gbxRuleBox);
    cbxHttpHideRule = new QCheckBox(QStringLiteral("Hide Moving Rule"), gbxRuleBox);
    rule->addWidget(cbxHttpEnaExecute, 2, 0);
    rule->addWidget(cbxHttpEnaHold, 2, 1);
    rule->addWidget(cbxHttpEnaClearRTLog, 3, 0);
    rule->addWidget(cbxHttpEnaClearRTLogs, 3, 1);
    rule->addWidget(cbxHttpHideRule, 4, 0);
    rule->setColumnStretch(1, 1);
    setup->addWidget(gbxRuleBox);
    setup->addStretch(1);
    pclHttpSetup->addTab(shtServerSetup, QStringLiteral(" Server Setup "));

    shtHead = new QWidget;
    mmGHead = TemplateMemo(shtHead, QString());
    pclHttpSetup->addTab(shtHead, QStringLiteral(" HTML HEAD "));
    shtBodyTop = new QWidget;
    {
        auto* layout = new QVBoxLayout(shtBodyTop);
        // The fixed tags stand above the memo on this page, which TemplateMemo cannot do, so the
        // layout is built by hand.
        layout->addWidget(PlainLabel(QStringLiteral("<BODY><CENTER>"), shtBodyTop));
        mmGBodyTop = new QPlainTextEdit(shtBodyTop);
        mmGBodyTop->setLineWrapMode(QPlainTextEdit::NoWrap);
        layout->addWidget(mmGBodyTop, 1);
    }
    pclHttpSetup->addTab(shtBodyTop, QStringLiteral(" HTML BODY TOP"));
    shtBodyBottom = new QWidget;
    // Created without a parent; the layout in TemplateMemo hands it to shtBodyBottom, which owns
    // it from then on.
    cbxHttpGDebug = new QCheckBox(QStringLiteral("Show Debug Information"));
    mmGBodyBot = TemplateMemo(shtBodyBottom, QStringLiteral("</CENTER></BODY></HTML>"), cbxHttpGDebug);
    pclHttpSetup->addTab(shtBodyBottom, QStringLiteral(" HTML BODY BOTTOM"));

    auto* buttons = new QHBoxLayout;
    btnApply = new QPushButton(QStringLiteral(" &Apply"), this);
    btnApply->setToolTip(QStringLiteral("Apply Setup"));
    btnDefault = new QPushButton(QStringLiteral(" &Default"), this);
    btnDefault->setToolTip(QStringLiteral("Load Default Setup"));
    btnSave = new QPushButton(QStringLiteral(" &Save"), this);
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    buttons->addWidget(btnApply);
    buttons->addWidget(btnDefault);
    buttons->addStretch(1);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClose);
    root->addLayout(buttons);

    connect(pclHttpSetup, &QTabWidget::currentChanged, this, &TfrmHttpServerSetup::PageChanged);
    connect(btnApply, &QPushButton::clicked, this, &TfrmHttpServerSetup::btnApplyClick);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmHttpServerSetup::btnDefaultClick);
    connect(btnSave, &QPushButton::clicked, this, &TfrmHttpServerSetup::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmHttpServerSetup::btnCloseClick);
    connect(btnHttpRootDir, &QToolButton::clicked, this, &TfrmHttpServerSetup::btnHttpRootDirClick);
    connect(edtHttpBoundIp, &QLineEdit::textChanged, this, &TfrmHttpServerSetup::ColourIp);
    // Filling the widgets in LoadFrom emits the same signals as typing, so changes count only once
    // the dialog has been shown. Nothing here lowers the flag again: changing port 8080 to 8081
    // and back still leaves it true.
    auto restart = [this] {
        if (hssFirstShow) hssRestartNeeded = true;
    };
    connect(cbxHttpServer, &QCheckBox::toggled, this, restart);
    connect(edtHttpBoundIp, &QLineEdit::textChanged, this, restart);
    connect(edtHttpBoundPort, &QSpinBox::valueChanged, this, restart);
    // The first addTab made tab 0 current before currentChanged was connected, so the initial
    // state of Apply and Default has to be set by a direct call.
    PageChanged(0);
    resize(560, 560);
}

TfrmHttpServerSetup::~TfrmHttpServerSetup() = default;

// Geometry is restored at the first show only, so a later show keeps the place the user gave the
// window. hssFirstShow stays true from then on and also arms the restart lambda of the
// constructor.
void TfrmHttpServerSetup::showEvent(QShowEvent* event)
{
    if (!hssFirstShow) RestoreFormGeometry(*this);
    hssFirstShow = true;
    QDialog::showEvent(event);
}

// accept() and reject() both end here, and so do Escape and the title bar's close button by way of
// reject(), so the geometry is kept however the dialog ends.
void TfrmHttpServerSetup::done(int result)
{
    SaveFormGeometry(*this);
    QDialog::done(result);
}

// Tab 0 is the server page, which has no template to apply or reset. This test depends on the tab
// order, whereas Apply and Default compare page pointers.
void TfrmHttpServerSetup::PageChanged(int index)
{
    const bool html = index > 0;
    btnApply->setEnabled(html);
    btnDefault->setEnabled(html);
}

void TfrmHttpServerSetup::ColourIp()
{
    SetMatchColour(edtHttpBoundIp, !IsNotIPAddress(edtHttpBoundIp->text().trimmed()));
}

// The widgets are filled from the module passed in, but the snapshot for RestoreLive comes from
// FLive. Neither the module nor the user is remembered.
void TfrmHttpServerSetup::LoadFrom(bool useServer, const TDmHTTPSrv& module, const TDmHTTPUser* user)
{
    cbxHttpServer->setChecked(useServer);
    edtHttpBoundIp->setText(module.Address());
    // setText emits nothing when the text stays the same, such as an empty address in a new
    // dialog, so the colour is set explicitly.
    ColourIp();
    edtHttpBoundPort->setValue(module.Port());
    cbxHttpRootDir->setChecked(module.UseRootPath());
    edtHttpRootDir->setText(module.RootPath());
    edtGHttpUsername->setText(module.Username());
    edtGHttpPassword->setText(module.GetDecUserPassword());
    mmGHead->setPlainText(Lines(module.Head()));
    mmGBodyTop->setPlainText(Lines(module.BodyTop()));
    mmGBodyBot->setPlainText(Lines(module.BodyBottom()));
    cbxHttpGDebug->setChecked(module.UseDebug());
    // Taken once: by a second LoadFrom, Apply may have changed the live templates already, and the
    // state of the opening would be lost.
    if (FLive && !FLoaded) {
        FHead = FLive->Head()->ToQStringList();
        FBodyTop = FLive->BodyTop()->ToQStringList();
        FBodyBottom = FLive->BodyBottom()->ToQStringList();
        FUseDebug = FLive->UseDebug();
        FLoaded = true;
    }
    gbxRule->setEnabled(user != nullptr);
    // Without a user the rule's fields keep what they held, and StoreTo skips them when it is
    // given no user either.
    if (!user) return;
    edtHttpUsername->setText(user->Username());
    edtHttpPassword->setText(user->GetDecUserPassword());
    cbxHttpEnaExecute->setChecked(user->EnaExecute());
    cbxHttpEnaHold->setChecked(user->EnaHold());
    cbxHttpEnaClearRTLog->setChecked(user->EnaClearRTLog());
    cbxHttpEnaClearRTLogs->setChecked(user->EnaClearRTLogs());
    cbxHttpHideRule->setChecked(user->HideRule());
}

// The passwords go first because they are the steps that can report a failure. If the common one
// is refused, none of the other settings has been written. If the rule's is refused, the module
// already holds the new common password, so a caller should drop both copies on false.
bool TfrmHttpServerSetup::StoreTo(bool& useServer, TDmHTTPSrv& module, TDmHTTPUser* user, QString& error) const
{
    if (!module.SetEncUserPassword(edtGHttpPassword->text(), &error)) return false;
    if (user && !user->SetEncUserPassword(edtHttpPassword->text(), &error)) return false;
    useServer = cbxHttpServer->isChecked();
    // Save refuses an address that is not an IP, so this is what was typed.
    module.SetAddress(edtHttpBoundIp->text().trimmed());
    module.SetPort(edtHttpBoundPort->value());
    module.SetUseRootPath(cbxHttpRootDir->isChecked());
    const QString rootDir = edtHttpRootDir->text().trimmed();
    // An empty folder bypasses the delimiter call, so that "not set" remains an empty string.
    module.SetRootPath(rootDir.isEmpty() ? QString() : LocalPathWithTrailingDelimiter(rootDir));
    // Trimmed as in HttpAddressFault, so the name that was checked is the name stored.
    module.SetUsername(edtGHttpUsername->text().trimmed());
    module.SetUseDebug(cbxHttpGDebug->isChecked());
    // A blank memo is stored as the built-in template here, whereas btnApplyClick passes the blank
    // on as typed.
    TakeTemplate(module.Head(), mmGHead, DefaultHttpHead());
    TakeTemplate(module.BodyTop(), mmGBodyTop, DefaultHttpBodyTopOfProgram());
    TakeTemplate(module.BodyBottom(), mmGBodyBot, DefaultHttpBodyBottom());
    if (!user) return true;
    user->SetUsername(edtHttpUsername->text());
    user->SetEnaExecute(cbxHttpEnaExecute->isChecked());
    user->SetEnaHold(cbxHttpEnaHold->isChecked());
    user->SetEnaClearRTLog(cbxHttpEnaClearRTLog->isChecked());
    user->SetEnaClearRTLogs(cbxHttpEnaClearRTLogs->isChecked());
    user->SetHideRule(cbxHttpHideRule->isChecked());
    return true;
}

// Works on the current page alone; edits on the other tabs wait for their own Apply or for Save.
// ApplySettings comes last, when the list and the debug switch are complete.
void TfrmHttpServerSetup::btnApplyClick()
{
    if (!FLive) return;
    QWidget* page = pclHttpSetup->currentWidget();
    if (page == shtHead) {
        SetLines(FLive->Head(), mmGHead->toPlainText().split(QLatin1Char('\n')));
    } else if (page == shtBodyTop) {
        SetLines(FLive->BodyTop(), mmGBodyTop->toPlainText().split(QLatin1Char('\n')));
    } else if (page == shtBodyBottom) {
        SetLines(FLive->BodyBottom(), mmGBodyBot->toPlainText().split(QLatin1Char('\n')));
        FLive->SetUseDebug(cbxHttpGDebug->isChecked());
    } else {
        return;
    }
    FLive->ApplySettings();
}

// Resets the live template first and then fills the memo from it, so the memo shows the lines as
// SetCommaText split them. Text typed on that page is replaced without a question.
void TfrmHttpServerSetup::btnDefaultClick()
{
    if (!FLive) return;
    QWidget* page = pclHttpSetup->currentWidget();
    if (page == shtHead) {
        FLive->Head()->SetCommaText(DefaultHttpHead());
        mmGHead->setPlainText(Lines(FLive->Head()));
    } else if (page == shtBodyTop) {
        FLive->BodyTop()->SetCommaText(DefaultHttpBodyTopOfProgram());
        mmGBodyTop->setPlainText(Lines(FLive->BodyTop()));
    } else if (page == shtBodyBottom) {
        FLive->BodyBottom()->SetCommaText(DefaultHttpBodyBottom());
        mmGBodyBot->setPlainText(Lines(FLive->BodyBottom()));
        // Debug output is on by default. The checkbox has to follow, or the next Apply on this
        // page would write its old state back.
        FLive->SetUseDebug(true);
        cbxHttpGDebug->setChecked(true);
    } else {
        return;
    }
    FLive->ApplySettings();
}

// Meant for the caller after a close without saving, since neither btnCloseClick nor done() calls
// it. Without the FLoaded test, a call before LoadFrom would overwrite the live templates with
// empty lists. The memos are left alone.
void TfrmHttpServerSetup::RestoreLive()
{
    if (!FLive || !FLoaded) return;
    SetLines(FLive->Head(), FHead);
    SetLines(FLive->BodyTop(), FBodyTop);
    SetLines(FLive->BodyBottom(), FBodyBottom);
    FLive->SetUseDebug(FUseDebug);
    FLive->ApplySettings();
}

// Checks, asks and closes with hssSaveSetup set; the caller then stores through StoreTo. The
// checks run even when the server is switched off, so a bad address is refused in that case too.
void TfrmHttpServerSetup::btnSaveClick()
{
    const QString fault = HttpAddressFault(edtHttpBoundIp->text(), edtHttpBoundPort->value(),
                                           edtGHttpUsername->text(), edtGHttpPassword->text());
    if (!fault.isEmpty()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), fault);
        // The server page has to be in front before its field can show the focus. The IP field
        // gets it for port and login faults as well.
        pclHttpSetup->setCurrentWidget(shtServerSetup);
        edtHttpBoundIp->setFocus();
        return;
    }
    const QString address = edtHttpBoundIp->text().trimmed();
    // Asked for an enabled server outside loopback. No is the default button, and an answer other
    // than Yes leaves the dialog open with nothing accepted.
    if (cbxHttpServer->isChecked() && !IsLoopbackAddress(address) &&
        EditorPrompt().Ask(TQuestionKind::Warning, ProgramBaseName(),
                           QStringLiteral("The server will listen on ") + address +
                               QStringLiteral(" without TLS: the web users' names and passwords (Basic "
                                              "authentication) travel in clear over the network. Go on?"),
                           qbYes | qbNo, qbNo) != qbYes)
        return;
    hssSaveSetup = true;
    accept();
}

void TfrmHttpServerSetup::btnCloseClick()
{
    hssSaveSetup = false;
    reject();
}

void TfrmHttpServerSetup::btnHttpRootDirClick()
{
    // With a live server the chooser opens at that server's root, even if another folder has been
    // picked here since.
    const QString start = FLive ? FLive->RootPath() : edtHttpRootDir->text();
    const QString chosen = RunFolderChooser(this, start);
    // An empty result means that nothing was chosen, so the old path stays.
    if (!chosen.isEmpty()) edtHttpRootDir->setText(chosen);
}
