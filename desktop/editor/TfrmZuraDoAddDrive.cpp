/*
 * Sets up a Google Drive connection and tries it out with the values on screen. Connect builds a
 * separate TDmDrive and runs it on the worker; if its refresh token is refused, SignIn opens the
 * login window and SignedIn trades the returned code for a new token and connects again. Both ways
 * end in FolderAndAccount, which fills in the folder and reports the account. The client stays in
 * FClient so that the folder explorer can use the same session. Worker steps take copies of the
 * field values and reach the widgets through posted lines and queued calls.
 */
#include "TfrmZuraDoAddDrive.h"

#include "DmDrive.h"
#include "DriveAuthorization.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "RuleEdit.h"
#include "ServerCertificateNote.h"
#include "SetupTask.h"
#include "SourceSetupParts.h"
#include "TfrmDriveAPI.h"
#include "TfrmDriveExplorer.h"
#include "TfrmDriveLogin.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

namespace {

// A signal from the worker step to its finishing step, sent in place of a message. The leading
// control character keeps it from being equal to any text meant for the user.
const QString kSignIn = QStringLiteral("\x01sign-in");
// Compared for equality with the reason TDmDrive::Connect gives. It must match that text to the
// letter, or a refused token is reported as a plain error and no sign-in starts.
const QString kStartRefused = QStringLiteral("Start Authorization failed");

// Shows a folder with "\" as separator and exactly one added at the end if none is there: "a/b"
// becomes "a\b\", and "a\" stays as it is. An empty name becomes "\".
QString FolderText(const QString& name)
{
    QString t = name;
    t.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return t.endsWith(QLatin1Char('\\')) ? t : t + QLatin1Char('\\');
}

}  // namespace

TfrmZuraDoAddDrive::TfrmZuraDoAddDrive(QWidget* parent)
    : TCloudStorageDialog(QStringLiteral("frmZuraDoAddDrive"), QStringLiteral(" Add/Upd Google Drive Storage"),
                          DriveFileOptions(), true, false, parent)
{
    {
        auto* l = new QGridLayout(shtSetup);
        edtClientID = MakeEdit(shtSetup, "edtClientID", true);
        edtClientSecret = MakeEdit(shtSetup, "edtClientSecret", true);
        edtRefreshToken = MakeEdit(shtSetup, "edtRefreshToken");
        edtRefreshToken->setReadOnly(true);
        edtRefreshToken->setPlaceholderText(QStringLiteral("No refresh token, connect to sign in"));
        edtDirectory = MakeEdit(shtSetup, "edtDirectory");
        edtDirectory->setReadOnly(true);
        edtDirectoryID = MakeEdit(shtSetup, "edtDirectoryID");
        edtDirectoryID->setReadOnly(true);
        edtAccountInfo = MakeEdit(shtSetup, "edtAccountInfo");
        auto tool = [this](const char* name, const QString& text, const QString& hint) {
            auto* b = Named(new QToolButton(shtSetup), name);
            b->setText(text);
            b->setToolTip(hint);
            return b;
        };
        btnDriveAPI = tool("btnDriveAPI", QStringLiteral("?"), QStringLiteral("How to get a Client ID + Secret"));
        btnDeleteToken = tool("btnDeleteToken", QStringLiteral("X"), QStringLiteral("Delete the Refresh Token"));
        btnDirectory = tool("btnDirectory", QStringLiteral("..."), QStringLiteral("Add/Upd Directory"));
        btnConnect = Named(new QPushButton(QStringLiteral("Connect"), shtSetup), "btnConnect");
        btnConnect->setToolTip(QStringLiteral("Sign in and read the folder and the account"));
        // Push buttons in a dialog are auto-default, so without this Enter in one of the fields
        // could start a connection.
        btnConnect->setAutoDefault(false);
        // r++ stands in the last widget of each row, so the next call begins a new row. A widget
        // added to a row must go before that call.
        int r = 0;
        l->addWidget(new QLabel(QStringLiteral("Client ID:"), shtSetup), r, 0);
        l->addWidget(edtClientID, r, 1);
        l->addWidget(btnDriveAPI, r++, 2);
        l->addWidget(new QLabel(QStringLiteral("Client Secret:"), shtSetup), r, 0);
        l->addWidget(edtClientSecret, r, 1);
        l->addWidget(btnConnect, r++, 2);
        l->addWidget(new QLabel(QStringLiteral("Refresh Token:"), shtSetup), r, 0);
        l->addWidget(edtRefreshToken, r, 1);
        l->addWidget(btnDeleteToken, r++, 2);
        l->addWidget(new QLabel(QStringLiteral("Directory:"), shtSetup), r, 0);
        l->addWidget(edtDirectory, r, 1);
        l->addWidget(btnDirectory, r++, 2);
        l->addWidget(new QLabel(QStringLiteral("Directory ID:"), shtSetup), r, 0);
        l->addWidget(edtDirectoryID, r++, 1);
        l->addWidget(new QLabel(QStringLiteral("Account Info"), shtSetup), r, 0);
        l->addWidget(edtAccountInfo, r++, 1);
        l->addWidget(pclInfo, r, 0, 1, 3);
        l->setRowStretch(r, 1);
        l->setColumnStretch(1, 1);
    }
    cbxUseTrashNotDelete = MakeCheck(shtCommon, "cbxUseTrashNotDelete", "Use Trash instead of Delete");
    // rowCount() is read before the insertion, so it names the first free row below the shared
    // options. The stretch after it goes to the row below this one and pushes everything up.
    CommonGrid->addWidget(cbxUseTrashNotDelete, CommonGrid->rowCount(), 0);
    CommonGrid->setRowStretch(CommonGrid->rowCount(), 1);
    // Kept for the stored layout; hidden in both uses.
    shtSecurity = new QWidget(pclSetup);
    shtSecurity->setObjectName(QStringLiteral("shtSecurity"));
    pclSetup->insertTab(pclSetup->indexOf(shtCommon) + 1, shtSecurity, QStringLiteral("Security"));
    pclSetup->setTabVisible(pclSetup->indexOf(shtSecurity), false);

    // where is captured as a bare pointer, so it has to be a string literal or other text that
    // outlives the dialog.
    auto on = [this](QAbstractButton* b, const char* where, std::function<void()> work) {
        connect(b, &QAbstractButton::clicked, this, [where, work] { GuardedSlot(where, work); });
    };
    on(btnConnect, "btnConnectClick", [this] { btnConnectClick(); });
    on(btnDirectory, "btnDirectoryClick", [this] { btnDirectoryClick(); });
    on(btnDeleteToken, "btnDeleteTokenClick", [this] { btnDeleteTokenClick(); });
    on(btnDriveAPI, "btnDriveAPIClick", [this] { btnDriveAPIClick(); });

    // A default module goes through the same loading path as a real one, so a new entry starts
    // with the module's own defaults and not with a second set kept here.
    TDmDrive defaults;
    LoadFromModule(defaults);
    ApplyUseState();
    pclSetup->setCurrentIndex(0);
}

TfrmZuraDoAddDrive::~TfrmZuraDoAddDrive()
{
    // The worker steps use this and its members. The task is stopped here because the base class
    // destructor runs only after the members of this class are gone.
    Task->Stop();
}

// The token lives in FRefreshToken, and the field shows just a marker. Code that needs the token
// must read the member: the text of edtRefreshToken would store the marker as the token.
void TfrmZuraDoAddDrive::SetRefreshToken(const QString& token)
{
    FRefreshToken = token;
    // Whether one is set, never the token itself.
    edtRefreshToken->setText(token.isEmpty() ? QString() : QStringLiteral("\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf  (a refresh token is set)"));
}

bool TfrmZuraDoAddDrive::Connected() const
{
    return FClient && FClient->HoldsValidToken();
}

void TfrmZuraDoAddDrive::LoadFromModule(const TDmDrive& m)
{
    LoadShared(m, m.GetDecHTTPProxyPassword());
    edtClientID->setText(m.GetDecClientID());
    edtClientSecret->setText(m.GetDecClientSecret());
    SetRefreshToken(m.GetDecRefreshToken());
    edtDirectory->setText(m.Directory);
    edtDirectoryID->setText(m.DirectoryID);
    edtAccountInfo->setText(m.AccountInfo);
    // RootURL has no field on screen. It is kept here so that NewClient can test against the same
    // server; StoreToModule does not write it back.
    FRootURL = m.RootURL;
    cbxUseTrashNotDelete->setChecked(m.UseTrashNotDelete);
    LoadDestinationTabs(m);
}

bool TfrmZuraDoAddDrive::StoreToModule(TDmDrive& m, QString& error) const
{
    StoreShared(m);
    m.Directory = edtDirectory->text();
    m.DirectoryID = edtDirectoryID->text();
    m.AccountInfo = edtAccountInfo->text();
    m.UseTrashNotDelete = cbxUseTrashNotDelete->isChecked();
    StoreDestinationTabs(m);
    // The chain stops at the first value that cannot be stored, with the reason in error. The
    // plain settings above are written by then, so after false the module is partly changed and
    // should be dropped, as NewClient does.
    return m.SetEncClientID(edtClientID->text(), &error) && m.SetEncClientSecret(edtClientSecret->text(), &error) &&
           m.SetEncRefreshToken(FRefreshToken, &error) &&
           m.SetEncHTTPProxyPassword(edtHTTPProxyPassword->text(), &error);
}

void TfrmZuraDoAddDrive::ApplyUse()
{
    gbxRetry->setEnabled(agdDestination);
}

void TfrmZuraDoAddDrive::FirstShown()
{
    if (edtClientID->text().trimmed().isEmpty() || edtClientSecret->text().trimmed().isEmpty()) {
        mmInfo->appendPlainText(QStringLiteral("Please click the info button next to the Client ID + Secret option."));
        mmInfo->appendPlainText(QStringLiteral("Add your Client ID + Secret and click connect."));
    } else {
        mmInfo->appendPlainText(QStringLiteral("Please connect first.."));
    }
}

// Makes the client for a test from the unsaved values, so trying a connection leaves the rule
// alone. It is shared because the dialog and the running worker step both hold it, and either may
// let go first. Null means a value could not be stored, with the reason in error.
std::shared_ptr<TDmDrive> TfrmZuraDoAddDrive::NewClient(QString& error) const
{
    auto client = std::make_shared<TDmDrive>();
    // Not the rule's module: the values on screen, with the module's RootURL.
    if (!FRootURL.isEmpty()) client->RootURL = FRootURL;
    if (!StoreToModule(*client, error)) return nullptr;
    return client;
}

// Adds details of the server certificate to a failure, and does nothing without SSL or for other
// errors. It is called from worker steps, so the lines go through PostInfo and not straight into
// the memo.
void TfrmZuraDoAddDrive::NoteCertificate(const TDmDrive& client, const QString& error)
{
    if (!client.UseSSL || !IsCertificateFailure(error)) return;
    // Just the scheme and authority of the token endpoint are passed on: the certificate belongs
    // to the host and port, not to the path.
    const QUrl token(DriveEndpointsFor(client.RootURL, true).Token);
    for (const QString& line : ServerCertificateNote(token.scheme() + QStringLiteral("://") + token.authority()))
        PostInfo(line);
}

void TfrmZuraDoAddDrive::Operation(bool start, const QString& name)
{
    // Worker steps call this and must not read the check box, so btnConnectClick copies its state
    // to FCtrlInfo before the run. Ticking the box during a run has no effect until the next
    // Connect.
    if (FCtrlInfo.load())
        PostControl((start ? QStringLiteral("Operation Start: ") : QStringLiteral("Operation Finished: ")) + name);
}

void TfrmZuraDoAddDrive::btnConnectClick()
{
    // Login is set while the login window is open, when no task is running. Both tests are needed
    // to keep a second Connect out during the whole sign-in.
    if (Task->Running() || Login) return;
    mmInfo->clear();
    mmControl->clear();
    // The old session is dropped before the new values are checked. If they fail, Connected() is
    // false and the folder button cannot go on with a session that belongs to earlier values.
    if (FClient) FClient->DisconnectDrive();
    FClient.reset();
    // The qualified call runs the check of the base class itself, without going through any
    // override.
    const QString legacy = TCloudStorageDialog::Fault();
    if (!legacy.isEmpty()) {
        mmInfo->appendPlainText(legacy);
        return;
    }
    QString error;
    std::shared_ptr<TDmDrive> client = NewClient(error);
    if (!client) {
        mmInfo->appendPlainText(QStringLiteral("Exception Error: ") + error);
        return;
    }
    WatchTransport(client->Http);
    FClient = client;
    FCtrlInfo.store(cbxUseCtrlInfo->isChecked());
    // Read here because widgets may be used only on the GUI thread, and the step below runs on the
    // worker.
    const QString folderId = edtDirectoryID->text().trimmed();
    // The step holds client by value, which keeps the module alive until the step is done, even if
    // FClient changes. Its returned text goes to the last function, which may use the widgets: an
    // empty text means there is nothing more to show.
    RunTest(
        {btnConnect, btnDirectory, btnDeleteToken},
        [this, client, folderId]() -> QString {
            Operation(true, QStringLiteral("Other"));
            QString result;
            const bool ok = client->Connect(result);
            Operation(false, QStringLiteral("Other"));
            if (!ok) {
                // A refused (or missing) refresh token: a new sign-in.
                if (result == kStartRefused) return kSignIn;
                client->DisconnectDrive();
                NoteCertificate(*client, result);
                return QStringLiteral("Exception Error: ") + result;
            }
            return FolderAndAccount(*client, folderId);
        },
        ArmCancel(client),
        [this, client](const QString& last) {
            // The login window can only be made here, not in the worker step. The refused token is
            // removed first, so a sign-in that is then cancelled does not leave it to be stored.
            if (last == kSignIn) {
                if (!FRefreshToken.isEmpty()) SetRefreshToken(QString());
                SignIn();
            } else if (!last.isEmpty()) {
                mmInfo->appendPlainText(last);
            }
        });
}

void TfrmZuraDoAddDrive::SignIn()
{
    std::shared_ptr<TDmDrive> client = FClient;
    if (!client) return;
    Login = new TfrmDriveLogin(this);
    Login->Browser = Browser;
    QString error;
    // Listening comes before the address is built, because RedirectUri goes into it and the
    // browser's answer needs someone waiting. On failure a direct delete will do, since no signal
    // of Login is connected yet.
    if (!Login->Listen(error)) {
        delete Login;
        Login = nullptr;
        mmInfo->appendPlainText(QStringLiteral("Exception Error: ") + error);
        client->DisconnectDrive();
        return;
    }
    const TDrivePkce pkce = TDrivePkce::Make();
    // The authorization request carries a challenge made from this verifier, and the verifier
    // itself is sent with the code later. It has to be kept until SignedIn, or the server refuses
    // the exchange.
    FVerifier = pkce.Verifier;
    const QUrl url = DriveAuthorizationUrl(DriveAuthorizationEndpoint(client->RootURL, client->UseSSL),
                                           edtClientID->text(), Login->RedirectUri(), pkce);
    // Connected before Start, so that a finish during Start is not missed.
    connect(Login, &TfrmDriveLogin::Finished, this, [this](bool ok) { SignedIn(ok); });
    Login->Start(url, pkce.State);
}

void TfrmZuraDoAddDrive::SignedIn(bool ok)
{
    // Code and redirect are copied while the window still exists. It is removed with deleteLater
    // because this method runs from its own Finished signal. Setting Login to null lets Connect
    // work again.
    const QString code = Login ? Login->FAuthorizationCode : QString();
    const QString redirect = Login ? Login->RedirectUri() : QString();
    if (Login) Login->deleteLater();
    Login = nullptr;
    std::shared_ptr<TDmDrive> client = FClient;
    const QString verifier = FVerifier;
    // A verifier belongs to one sign-in, so it is cleared on every outcome, a cancelled one
    // included.
    FVerifier.clear();
    if (!client) return;
    if (!ok) {
        client->DisconnectDrive();
        mmInfo->appendPlainText(QStringLiteral("ECancelAuthorization Error: Authorization cancelled"));
        return;
    }
    // Copies of the fields for the worker step, which must not touch widgets.
    const QString id = edtClientID->text(), secret = edtClientSecret->text();
    const QString folderId = edtDirectoryID->text().trimmed();
    RunTest(
        {btnConnect, btnDirectory, btnDeleteToken},
        [this, client, code, redirect, verifier, id, secret, folderId]() -> QString {
            QString refresh, error, oauthError;
            Operation(true, QStringLiteral("Other"));
            // The redirect must be the same one that was sent in the authorization request, since
            // the server compares the two.
            const bool exchanged =
                ExchangeDriveCode(client->Http, DriveEndpointsFor(client->RootURL, client->UseSSL).Token, id, secret,
                                  code, verifier, redirect, refresh, error, oauthError);
            Operation(false, QStringLiteral("Other"));
            if (!exchanged) {
                client->DisconnectDrive();
                // An OAuth error is the server's own answer, so the connection worked and a
                // certificate note would be pointless. Its text comes from outside and has control
                // characters escaped before it is shown.
                if (!oauthError.isEmpty()) return QStringLiteral("ElOAuth2Server Error: ") + EscapedControls(oauthError);
                NoteCertificate(*client, error);
                return QStringLiteral("Exception Error: ") + error;
            }
            // The client gets the token directly because Connect on this thread needs it next. The
            // dialog's copy follows through a queued call, as it changes a widget; if Connect then
            // fails, the dialog still keeps the new token.
            client->SetEncRefreshToken(refresh);
            QMetaObject::invokeMethod(this, [this, refresh] { SetRefreshToken(refresh); }, Qt::QueuedConnection);
            QString result;
            if (!client->Connect(result)) {
                client->DisconnectDrive();
                NoteCertificate(*client, result);
                return QStringLiteral("Exception Error: ") + result;
            }
            return FolderAndAccount(*client, folderId);
        },
        ArmCancel(client));
}

// Runs on the worker at the end of both ways to connect. A folder that cannot be used is reported
// but does not stop the account query. The result is empty on success and holds a message when the
// account could not be read.
QString TfrmZuraDoAddDrive::FolderAndAccount(TDmDrive& client, const QString& folderId)
{
    TDriveItem item;
    QString parent, why;
    Operation(true, QStringLiteral("ReadInfo"));
    // An empty ID stands for the root folder. If the read succeeds, the ID the server gives
    // replaces it in the field.
    const bool got = client.GetFolderDrive(folderId.isEmpty() ? QStringLiteral("root") : folderId, item, parent, why);
    Operation(false, QStringLiteral("ReadInfo"));
    if (!got) {
        PostInfo(QStringLiteral("Handle Content Drive Exception Error ") + why.trimmed());
    } else if (item.Trashed) {
        // Tested before IsFolder, because a folder in the trash is still a folder and would
        // otherwise be accepted.
        PostInfo(QStringLiteral("Handle Root Content Drive is Trashed, skip"));
    } else if (item.IsFolder()) {
        // The name comes from the server, so control characters are escaped. Both values are
        // copied into the queued call, since item is gone by the time it runs.
        const QString id = item.Id, name = FolderText(EscapedControls(item.Name));
        QMetaObject::invokeMethod(
            this,
            [this, id, name] {
                edtDirectoryID->setText(id);
                edtDirectory->setText(name);
            },
            Qt::QueuedConnection);
    } else {
        PostInfo(QStringLiteral("Handle Root Content Drive <> Folder, skip"));
    }
    QString user;
    // Starting at -1 means that a quota AboutDrive leaves unset does not appear as 0 bytes.
    qint64 total = -1, used = -1;
    TDriveItem root;
    Operation(true, QStringLiteral("ReadInfo"));
    // The root is read separately, as the folder above may be a different one. The second call is
    // skipped when the first fails, so why holds the reason of the call that failed.
    const bool about = client.AboutDrive(user, total, used, why) && client.GetFolderDrive(QStringLiteral("root"), root, parent, why);
    Operation(false, QStringLiteral("ReadInfo"));
    if (!about) return QStringLiteral("Failed to get account information, : ") + why.trimmed();
    PostInfo(QStringLiteral("User Display Name: ") + EscapedControls(user));
    PostInfo(QStringLiteral("Root Folder ID: ") + EscapedControls(root.Id));
    PostInfo(QStringLiteral("Quota Bytes Total: ") + QString::number(total));
    PostInfo(QStringLiteral("Quota Bytes Used: ") + QString::number(used));
    return QString();
}

void TfrmZuraDoAddDrive::btnDirectoryClick()
{
    if (Task->Running()) return;
    if (!Connected()) {
        // A refresh token alone is not enough here: the explorer works on the live session in
        // FClient, so the user has to connect first.
        mmInfo->clear();
        mmInfo->appendPlainText(QStringLiteral("Not connected. Please connect first."));
        return;
    }
    TfrmDriveExplorer explorer(FClient, this);
    explorer.OnInfo = [this](const QString& line) { mmInfo->appendPlainText(line); };
    explorer.Begin(edtDirectoryID->text().trimmed());
    EditorPrompt().RunModal(explorer);
    // Without a save in the explorer both fields stay as they were. Otherwise they are set
    // together, so that name and ID belong to the same folder.
    if (!explorer.gdeSaveSetup) return;
    edtDirectory->setText(FolderText(explorer.edtDirectory->text()));
    edtDirectoryID->setText(explorer.edtDirectoryID->text());
}

// Clears the dialog's copy after a question. The module keeps its token until StoreToModule runs,
// and a session open in FClient is not closed.
void TfrmZuraDoAddDrive::btnDeleteTokenClick()
{
    if (EditorPrompt().Ask(TQuestionKind::Warning, ProgramBaseName(),
                           QStringLiteral("Are you sure you want to delete the Refresh Token?"), qbYes | qbNo,
                           qbNo) == qbYes)
        SetRefreshToken(QString());
}

void TfrmZuraDoAddDrive::btnDriveAPIClick()
{
    TfrmDriveAPI help(this);
    EditorPrompt().RunModal(help);
}
