// The connection tests of the S3, WebDAV and Drive setups against real
// servers on loopback, on their worker with Cancel: S3 lists the buckets of
// s3rver over TLS exactly when "Use SSL" says so, a refused certificate is
// described and never taken, a silent listener ends within a second of
// Cancel; WebDAV lists the properties of apache's mod_dav, plain and TLS;
// Drive signs in through the browser seam (answered by an HTTP client that
// follows the fake service's redirect to the loopback listener) with PKCE
// and state, refuses wrong or malformed redirects while it waits, takes a
// denial, a Cancel and a refused refresh token, and the folder browser
// walks the fake's folders. No secret reaches a memo.

#include "DmAWSS3.h"
#include "DmDrive.h"
#include "DmWebDAV.h"
#include "DrivePeer.h"
#include "PeerScript.h"
#include "SetupTask.h"
#include "TfrmDriveExplorer.h"
#include "TfrmDriveLogin.h"
#include "TfrmZuraDoAddAWSS3.h"
#include "TfrmZuraDoAddDrive.h"
#include "TfrmZuraDoAddWebDAV.h"
#include "support_DriveBrowser.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QUrlQuery>

#include <atomic>
#include <thread>

namespace {

// Waits until the dialog's worker has ended and tells whether that happened within the time-out. A
// dialog whose task was never started satisfies this too, so Connect must be clicked first. The
// memos are read only afterwards, when no more output of that test is due.
bool Finished(TCloudStorageDialog& d, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    return WaitFor([&] { return !d.Task->Running(); }, timeout);
}

QString Info(const TCloudStorageDialog& d)
{
    return d.mmInfo->toPlainText();
}

// Builds the form in which the memo shows a fingerprint: the 32 bytes of the SHA-256 digest as
// upper-case hex pairs with colons between them, 95 characters. A file that cannot be opened gives
// an empty string.
QString Fingerprint(const QString& certFile)
{
    QFile f(certFile);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QSslCertificate c(f.readAll());
    return QString::fromLatin1(c.digest(QCryptographicHash::Sha256).toHex(':')).toUpper();
}

// Installs a scripted prompt for the dialogs under test and undoes the process-wide changes of a
// test. The prompt is registered by address, so it has to stay alive as long as it is registered.
class CloudConnect : public ::testing::Test {
protected:
    void SetUp() override { SetEditorPrompt(&Prompt); }
    void TearDown() override
    {
        // Prompt dies with the fixture, so its address is withdrawn first; the next test registers
        // its own.
        SetEditorPrompt(nullptr);
        // The environment outlives the fixture. Left set, the variable would make the next test
        // trust this test's certificate.
        qunsetenv("SSL_CERT_FILE");
    }
    TTestPrompt Prompt;
};

// Fills in the account of the s3rver peer. The address carries no scheme, so useSSL alone decides
// between plain and TLS. Key ID and access key are the same word, which lets one search of the
// memo cover both.
void FillS3(TfrmZuraDoAddAWSS3& d, int port, bool useSSL)
{
    d.cmbRegion->setCurrentIndex(0);
    d.edtBaseUrl->setText("127.0.0.1:" + QString::number(port));
    d.edtRegionID->setText("us-east-1");
    d.edtKeyID->setText("S3RVER");
    d.edtAccessKey->setText("S3RVER");
    d.cbxUseSSL->setChecked(useSSL);
}

}  // namespace

TEST_F(CloudConnect, S3ListsTheBucketsOverTlsOnlyWhenUseSslSaysSo)
{
    // Both peers offer the same buckets, so the cases below differ in transport only.
    const QStringList buckets{"--bucket", "one", "--bucket", "two.dotted"};
    TPeerScript plain("s3rver_peer.py", buckets);
    TPeerScript tls("s3rver_peer.py", QStringList{"--tls"} + buckets);
    ASSERT_TRUE(plain.Started()) << plain.Error().toStdString();
    ASSERT_TRUE(tls.Started()) << tls.Error().toStdString();
    // OpenSSL takes its default CA file from this variable. It stays set for all four cases, so
    // the two that list nothing fail over the mismatch of plain and TLS and not over trust.
    qputenv("SSL_CERT_FILE", QFile::encodeName(tls.ReadyValue("cert")));

    // The four combinations of endpoint and check box. Lists is true just in the two rows where
    // both agree; a fallback from one transport to the other would show up as a listing in the
    // other two.
    struct TCase {
        const char* Name;
        const TPeerScript* Peer;
        bool UseSSL;
        bool Lists;
    } cases[] = {
        {"plain endpoint, plain test", &plain, false, true},
        {"TLS endpoint, TLS test", &tls, true, true},
        {"plain endpoint tested over TLS", &plain, true, false},
        {"TLS endpoint reached in clear", &tls, false, false},
    };
    for (const TCase& c : cases) {
        // A new dialog for each case starts with a fresh memo, so the count of two further down
        // covers this case's clicks alone.
        TfrmZuraDoAddAWSS3 d;
        FillS3(d, c.Peer->Port(), c.UseSSL);
        d.btnConnect->click();
        ASSERT_TRUE(Finished(d)) << c.Name;
        const QString info = Info(d);
        EXPECT_TRUE(info.contains("List Buckets")) << c.Name;
        // One comparison checks both outcomes: the buckets must appear, numbered and in this
        // order, where Lists is true and must be missing where it is false. The heading above is
        // expected either way.
        EXPECT_EQ(info.contains("Bucket 1: one\nBucket 2: two.dotted"), c.Lists) << c.Name << ": " << info.toStdString();
        EXPECT_TRUE(d.mmControl->toPlainText().contains("Operation Start: List")) << c.Name;
        EXPECT_FALSE(info.contains("S3RVER")) << "no key in the memo";
        // The leading space belongs to the caption. While a test runs the title is "Please
        // wait..", so it must be restored by the time the task counts as ended.
        EXPECT_EQ(d.windowTitle(), " Add/Upd AWSS3 Data Storage") << "the caption comes back";
        // Two clicks leave both results.
        if (c.Lists) {
            d.btnConnect->click();
            ASSERT_TRUE(Finished(d));
            EXPECT_EQ(Info(d).count("Bucket 1: one"), 2) << c.Name;
        }
    }

    // Without the CA the certificate is refused and described.
    qunsetenv("SSL_CERT_FILE");
    TfrmZuraDoAddAWSS3 d;
    // Same listener and same account as in the TLS case that listed its buckets; only the trust in
    // the certificate is gone.
    FillS3(d, tls.Port(), true);
    d.btnConnect->click();
    ASSERT_TRUE(Finished(d));
    const QString info = Info(d);
    EXPECT_FALSE(info.contains("Bucket 1")) << info.toStdString();
    EXPECT_TRUE(info.contains("Issuer: ")) << info.toStdString();
    // The expected value is computed from the peer's certificate file, so the memo must describe
    // the certificate that this server really presented.
    EXPECT_TRUE(info.contains("SHA-256 Fingerprint: " + Fingerprint(tls.ReadyValue("cert")))) << info.toStdString();
    // The refusal is the alert this side sent.
    EXPECT_TRUE(info.contains(QRegularExpression("Errorcode: \\d+, Fatal: -1, Remote: 0"))) << info.toStdString();
}

// Starts a test that can get no answer and ends it in two ways: round 0 clicks Cancel and waits
// for the worker, round 1 closes the dialog, which must have joined the worker on return.
TEST_F(CloudConnect, CancelEndsATestOnASilentListenerAtOnceAndClosingJoinsIt)
{
    // The system completes the TCP connection for a listening socket, but nothing here ever reads
    // or answers. The client gets connected and then waits for a reply that never comes.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    for (int round = 0; round < 2; ++round) {
        auto d = std::make_unique<TfrmZuraDoAddAWSS3>();
        FillS3(*d, silent.serverPort(), false);
        d->btnConnect->click();
        // Checked straight after the click, with no wait between: the task counts as running, and
        // the buttons are locked, before click() returns.
        ASSERT_TRUE(d->Task->Running());
        EXPECT_EQ(d->windowTitle(), "Please wait..");
        EXPECT_FALSE(d->btnConnect->isEnabled());
        EXPECT_FALSE(d->btnSave->isEnabled());
        // A condition that is never true turns WaitFor into a pause of 300 ms, which gives the
        // worker time to get into its request. The clock starts after it, so the pause does not
        // count.
        WaitFor([] { return false; }, std::chrono::milliseconds(300));
        QElapsedTimer t;
        t.start();
        if (round == 0) {
            d->btnCancel->click();
            // The wait is allowed to last longer than the limit checked next. A cancel that took 8
            // seconds would pass here and fail there, with the message that names the reason.
            ASSERT_TRUE(Finished(*d, std::chrono::seconds(30)));
            EXPECT_LT(t.elapsed(), 5000) << "a cancel waits for no time-out";
            EXPECT_TRUE(d->btnConnect->isEnabled());
            EXPECT_EQ(d->windowTitle(), " Add/Upd AWSS3 Data Storage");
        } else {
            d->reject();  // Close cancels and joins
            // No WaitFor in this round: the worker must already have ended when reject() returns,
            // because the dialog is destroyed right after.
            EXPECT_FALSE(d->Task->Running());
            EXPECT_LT(t.elapsed(), 5000) << "a cancel waits for no time-out";
            d.reset();
        }
    }
}

// Each case types an address, sets the check box and compares the first memo line with the address
// really tested. Two further dialogs then take the failures: a wrong password without TLS and a
// certificate that is not trusted.
TEST_F(CloudConnect, WebDavListsTheServersPropertiesPlainAndOverTls)
{
    TPeerScript plain("apache_peer.py", {"--auth", "basic"});
    TPeerScript tls("apache_peer.py", {"--auth", "basic", "--tls"});
    ASSERT_TRUE(plain.Started()) << plain.Error().toStdString();
    ASSERT_TRUE(tls.Started()) << tls.Error().toStdString();
    qputenv("SSL_CERT_FILE", QFile::encodeName(tls.ReadyValue("cert")));
    struct TCase {
        const char* Name;
        QString Typed;
        bool UseSSL;
        QString Tested;
    } cases[] = {
        {"no scheme, plain", "127.0.0.1:" + QString::number(plain.Port()) + "/dav/", false,
         "http://127.0.0.1:" + QString::number(plain.Port()) + "/dav/"},
        {"http typed, Use SSL", "HTTP://127.0.0.1:" + QString::number(tls.Port()) + "/dav/", true,
         "https://127.0.0.1:" + QString::number(tls.Port()) + "/dav/"},
        {"https typed, Use SSL off", "https://127.0.0.1:" + QString::number(tls.Port()) + "/dav/", false,
         "https://127.0.0.1:" + QString::number(tls.Port()) + "/dav/"},
    };
    for (const TCase& c : cases) {
        TfrmZuraDoAddWebDAV d;
        d.edtBaseUrl->setText(c.Typed);
        d.edtUsername->setText("cx");
        d.edtPassword->setText("secret");
        d.cbxUseSSL->setChecked(c.UseSSL);
        d.btnConnect->click();
        ASSERT_TRUE(Finished(d)) << c.Name;
        // Comparing whole lines is stricter than searching the text: "- resourcetype" must stand
        // alone on its line.
        const QStringList lines = Info(d).split('\n');
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), "Supported Properties of " + c.Tested) << c.Name;
        EXPECT_TRUE(lines.contains("- getlastmodified")) << c.Name << ": " << Info(d).toStdString();
        EXPECT_TRUE(lines.contains("- resourcetype")) << c.Name;
        EXPECT_FALSE(Info(d).contains("secret"));
        // A second Connect replaces the lines.
        const int count = int(lines.size());
        // Unlike the S3 dialog, which keeps both results, this one must end with the same number
        // of lines as after the first click; appended output would raise it.
        d.btnConnect->click();
        ASSERT_TRUE(Finished(d));
        EXPECT_EQ(int(Info(d).split('\n').size()), count) << c.Name;
        EXPECT_EQ(d.edtBaseUrl->text(), c.Typed) << "the field stays as typed";
    }
    // A wrong password: the bare message, no properties.
    TfrmZuraDoAddWebDAV d;
    d.edtBaseUrl->setText("127.0.0.1:" + QString::number(plain.Port()) + "/dav/");
    d.edtUsername->setText("cx");
    d.edtPassword->setText("wrong");
    d.btnConnect->click();
    ASSERT_TRUE(Finished(d));
    EXPECT_TRUE(Info(d).contains("HTTP status 401")) << Info(d).toStdString();
    // Property lines start with "- ", so the absence of that prefix rules out a listing of
    // whatever properties.
    EXPECT_FALSE(Info(d).contains("- "));
    EXPECT_FALSE(Info(d).contains("Errorcode: ")) << "no TLS, no alert";

    // An untrusted certificate: the alert this side sent, no properties.
    qunsetenv("SSL_CERT_FILE");
    TfrmZuraDoAddWebDAV u;
    u.edtBaseUrl->setText("https://127.0.0.1:" + QString::number(tls.Port()) + "/dav/");
    u.edtUsername->setText("cx");
    u.edtPassword->setText("secret");
    u.btnConnect->click();
    ASSERT_TRUE(Finished(u));
    EXPECT_TRUE(Info(u).contains(QRegularExpression("Errorcode: \\d+, Fatal: -1, Remote: 0"))) << Info(u).toStdString();
    EXPECT_FALSE(Info(u).contains("- getlastmodified"));
}

namespace {

// Adds the fake Drive service and a scripted browser. Browser is declared after Peer and therefore
// destroyed first, while the service it talks to still exists.
class DriveConnect : public CloudConnect {
protected:
    void SetUp() override
    {
        // GoogleTest calls only the overriding SetUp, so the prompt would not be installed without
        // this call.
        CloudConnect::SetUp();
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
    }
    // A dialog on a module of the fake service; token: the stored refresh token.
    std::unique_ptr<TfrmZuraDoAddDrive> Dialog(const QString& token = QString())
    {
        // The service's address and the credentials reach the dialog through a module. An empty
        // token stands for a rule that has never signed in, which makes Connect open the browser.
        TDmDrive m;
        m.RootURL = Peer.RootUrl();
        m.UseSSL = false;
        EXPECT_TRUE(m.SetEncClientID(TDrivePeer::kClientId));
        EXPECT_TRUE(m.SetEncClientSecret(TDrivePeer::kClientSecret));
        EXPECT_TRUE(m.SetEncRefreshToken(token));
        auto d = std::make_unique<TfrmZuraDoAddDrive>();
        d->LoadFromModule(m);
        // With this box on, operation lines are written to mmControl, so the search for secrets
        // has more than the result memo to look through.
        d->cbxUseCtrlInfo->setChecked(true);
        // Has to be in place before Connect, which then hands the consent address to the test's
        // browser instead of the desktop's.
        d->Browser = Browser.Seam();
        return d;
    }
    // Sets how the fake consent page answers. Call it before Connect, since the scripted browser
    // visits the page without further help from the test.
    void Consent(const char* answer)
    {
        Peer.Control("POST", "/_ctl/consent", QJsonObject{{"answer", answer}});
    }
    // Until the test is over (or the sign-in window waits).
    bool Settled(TfrmZuraDoAddDrive& d)
    {
        return WaitFor([&] { return !d.Task->Running() && (!d.Login || Browser.Done); }, std::chrono::seconds(60));
    }
    // Every secret the memos must not show.
    void ExpectNoSecret(const TfrmZuraDoAddDrive& d)
    {
        // The token field is searched along with the memos: the dialog holds the refresh token but
        // must not display it.
        const QString memos = d.mmInfo->toPlainText() + d.mmControl->toPlainText() + d.edtRefreshToken->text();
        QStringList secrets = Peer.Tokens();
        secrets << TDrivePeer::kClientSecret << TDrivePeer::kClientId << TDrivePeer::kRefreshToken;
        // An empty string is contained in every text, so a missing token would make the check
        // below fail.
        if (!d.RefreshToken().isEmpty()) secrets << d.RefreshToken();
        for (const QString& s : secrets) EXPECT_FALSE(memos.contains(s)) << s.toStdString() << " in " << memos.toStdString();
    }
    TDrivePeer Peer;
    TTestBrowser Browser;
};

}  // namespace

TEST_F(DriveConnect, SignInExchangesTheCodeWithItsVerifierAndReadsFolderAndAccount)
{
    auto d = Dialog();
    d->btnConnect->click();
    // Browser.Done says only that the browser has had its answer. The window must also be gone and
    // the worker idle before the memo holds the account data.
    ASSERT_TRUE(WaitFor([&] { return Browser.Done && !d->Login && !d->Task->Running(); }))
        << Info(*d).toStdString();
    EXPECT_EQ(Browser.Answer, 200);
    const QString info = Info(*d);
    EXPECT_TRUE(info.contains("User Display Name: CX Test Account")) << info.toStdString();
    EXPECT_TRUE(info.contains("Root Folder ID: " + Peer.RootId()));
    // This total does not fit into 32 bits, so a size cut short on its way to the memo would show.
    EXPECT_TRUE(info.contains("Quota Bytes Total: 16106127360"));
    EXPECT_TRUE(info.contains("Quota Bytes Used: "));
    EXPECT_EQ(d->edtDirectory->text(), "My Drive\\");
    EXPECT_EQ(d->edtDirectoryID->text(), Peer.RootId());
    ASSERT_FALSE(d->RefreshToken().isEmpty());
    EXPECT_NE(d->RefreshToken(), TDrivePeer::kRefreshToken) << "the new token of the exchange";
    EXPECT_TRUE(d->Connected());
    // What the consent page was asked.
    const QUrlQuery q(Browser.AuthUrl);
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), "S256");
    // An S256 challenge is a SHA-256 digest in base64url without padding: 256 bits at 6 per
    // character make 43 characters.
    EXPECT_EQ(q.queryItemValue("code_challenge").size(), 43);
    EXPECT_GE(q.queryItemValue("state").size(), 32);
    // The address stands percent-encoded inside the query, so it is decoded fully before its start
    // is compared.
    EXPECT_TRUE(q.queryItemValue("redirect_uri", QUrl::FullyDecoded).startsWith("http://127.0.0.1:"));
    EXPECT_FALSE(Browser.AuthUrl.toString().contains(TDrivePeer::kClientSecret)) << "the secret never goes to the browser";
    ExpectNoSecret(*d);
    // Save carries the new token into the module.
    TDmDrive out;
    QString error;
    ASSERT_TRUE(d->StoreToModule(out, error));
    EXPECT_EQ(out.GetDecRefreshToken(), d->RefreshToken());
    // The redirect listener is gone: a second redirect finds nobody.
    THttpSession http;
    THttpRequest r;
    r.Url = Browser.Location.toStdString();
    EXPECT_THROW(http.Perform(r), EHttpError);
}

// Sends three bad requests to the waiting window, namely a redirect with the wrong state and two
// raw ones, and counts them in Refused. The window must keep waiting after each and end only by
// its Cancel button.
TEST_F(DriveConnect, WrongOrMalformedRedirectsAreRefusedWhileTheWindowWaits)
{
    Consent("wrongstate");
    auto d = Dialog();
    d->btnConnect->click();
    // Waits for the browser alone, because the sign-in window is expected to stay. The explicit
    // load() is needed: a lambda returning Done itself would have to copy an atomic.
    ASSERT_TRUE(WaitFor([&] { return Browser.Done.load(); }));
    ASSERT_TRUE(d->Login);
    EXPECT_EQ(Browser.Answer, 400);
    EXPECT_TRUE(d->Login->Waiting());
    EXPECT_EQ(d->Login->Refused, QStringList{"wrong state"});
    // A malformed request and one for another path: refused, still waiting.
    const QUrl redirect(d->Login->RedirectUri());
    // Written to a bare socket, since an HTTP client would not readily send an invented method.
    // The first request has the right path but a bad method, the second a good method but another
    // path.
    for (const QByteArray& raw : {QByteArray("BREW /?code=x HTTP/1.1\r\n\r\n"), QByteArray("GET /favicon.ico HTTP/1.1\r\n\r\n")}) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(redirect.port()));
        ASSERT_TRUE(s.waitForConnected(5000));
        s.write(raw);
        // An answer or a closed connection both show that the listener has dealt with the request.
        // Only then may the socket go out of scope and the refusals be counted.
        ASSERT_TRUE(WaitFor([&] { return s.state() == QAbstractSocket::UnconnectedState || s.bytesAvailable() > 0; }));
    }
    // One entry from the wrong state above and one for each raw request.
    EXPECT_EQ(d->Login->Refused.size(), 3) << d->Login->Refused.join(",").toStdString();
    EXPECT_TRUE(d->Login->Waiting());
    // Then Cancel.
    d->Login->btnCancel->click();
    ASSERT_TRUE(WaitFor([&] { return !d->Login; }));
    EXPECT_TRUE(Info(*d).endsWith("ECancelAuthorization Error: Authorization cancelled")) << Info(*d).toStdString();
    EXPECT_FALSE(d->Connected());
    EXPECT_TRUE(d->RefreshToken().isEmpty());
}

TEST_F(DriveConnect, DenialAndClosingTheWindowCancelTheSignIn)
{
    for (const char* how : {"deny", "close"}) {
        // "nocode" yields a redirect that is refused, so the window stays open for this test to
        // close; "deny" ends the sign-in by itself. Comparing with std::string compares the text
        // and not the pointers.
        Consent(how == std::string("deny") ? "deny" : "nocode");
        auto d = Dialog();
        // Both rounds share one Browser. The earlier visit is joined before Done is reset;
        // otherwise it could still set the flag, or the wait below would be met by the old value.
        Browser.Join();
        Browser.Done = false;
        d->btnConnect->click();
        ASSERT_TRUE(WaitFor([&] { return Browser.Done.load(); })) << how;
        if (std::string(how) == "close") {
            ASSERT_TRUE(d->Login);
            EXPECT_EQ(d->Login->Refused, QStringList{"no code"});
            d->Login->close();
        }
        ASSERT_TRUE(WaitFor([&] { return !d->Login; })) << how;
        EXPECT_TRUE(Info(*d).contains("ECancelAuthorization Error: Authorization cancelled")) << how;
        EXPECT_FALSE(d->Connected()) << how;
    }
}

// First connects with a stored token, without any browser, then has the service revoke it and
// connects again on the same dialog. The second run must fall back to a sign-in and replace the
// token.
TEST_F(DriveConnect, AStoredTokenIsUsedAndARefusedOneLeadsToANewSignIn)
{
    auto d = Dialog(TDrivePeer::kRefreshToken);
    d->btnConnect->click();
    ASSERT_TRUE(Finished(*d));
    EXPECT_EQ(Browser.Opened.load(), 0) << "no sign-in for an accepted token";
    EXPECT_TRUE(Info(*d).contains("User Display Name: CX Test Account")) << Info(*d).toStdString();
    EXPECT_EQ(d->RefreshToken(), TDrivePeer::kRefreshToken);
    EXPECT_TRUE(d->mmControl->toPlainText().contains("Operation Start: ReadInfo"));
    ExpectNoSecret(*d);

    Peer.Fault(QJsonObject{{"kind", "revoke"}});
    d->cbxUseCtrlInfo->setChecked(false);
    Browser.Done = false;
    d->btnConnect->click();
    ASSERT_TRUE(WaitFor([&] { return Browser.Done && !d->Login && !d->Task->Running(); }))
        << Info(*d).toStdString();
    // The counter runs over the whole test: 0 after the accepted token, 1 after the refused one.
    EXPECT_EQ(Browser.Opened.load(), 1);
    EXPECT_TRUE(Info(*d).contains("Quota Bytes Used: ")) << Info(*d).toStdString();
    EXPECT_NE(d->RefreshToken(), TDrivePeer::kRefreshToken) << "the refused token was dropped for the new one";
    // The first Connect left operation lines here, so an empty memo also shows that the old ones
    // were cleared.
    EXPECT_TRUE(d->mmControl->toPlainText().isEmpty()) << "operation lines only with Control Information";
    ExpectNoSecret(*d);
}

TEST_F(DriveConnect, TheFolderBrowserWalksTheFoldersAndReturnsTheChoice)
{
    const QString a = Peer.Folder("Archive");
    const QString b = Peer.Folder("Archive/2026");
    // The escape ends at N, which is no hex digit, so the name holds a single control character
    // with the value 1. The list must show it as the four visible characters \x01.
    Peer.Folder("Bad\x01Name");
    Peer.Put("Archive/file.txt", "data");
    auto d = Dialog(TDrivePeer::kRefreshToken);
    d->btnDirectory->click();
    EXPECT_EQ(Info(*d), "Not connected. Please connect first.");
    EXPECT_EQ(Prompt.Modals, 0);
    d->btnConnect->click();
    ASSERT_TRUE(Finished(*d));

    QStringList seen, inside;
    // Plays the user while the explorer is open, within the click on btnDirectory below, so both
    // lists are filled when that click returns. A failed ASSERT in here leaves the lambda only,
    // not the test.
    Prompt.OnModal = [&](QDialog& dialog) {
        auto* e = qobject_cast<TfrmDriveExplorer*>(&dialog);
        ASSERT_TRUE(e);
        // Listings() goes up by one with each folder shown: 1 is the root, 2 the folder selected
        // next. Waiting for the number avoids reading a list that is still the previous one.
        ASSERT_TRUE(WaitFor([&] { return e->Listings() == 1; }));
        for (int i = 0; i < e->lvwDriveExplorer->count(); ++i) seen << e->lvwDriveExplorer->item(i)->text();
        EXPECT_EQ(e->edtDirectoryID->text(), Peer.RootId());
        auto items = e->lvwDriveExplorer->findItems("Archive", Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        // Selecting the entry is enough to enter the folder; no double click or button follows.
        items.first()->setSelected(true);
        ASSERT_TRUE(WaitFor([&] { return e->Listings() == 2; }));
        for (int i = 0; i < e->lvwDriveExplorer->count(); ++i) inside << e->lvwDriveExplorer->item(i)->text();
        EXPECT_EQ(e->edtDirectory->text(), "Archive");
        e->btnSave->click();
    };
    d->btnDirectory->click();
    EXPECT_EQ(seen.first(), "..");
    EXPECT_TRUE(seen.contains("Archive")) << seen.join(",").toStdString();
    EXPECT_TRUE(seen.contains("Bad\\x01Name")) << "control characters escaped: " << seen.join(",").toStdString();
    // Archive also holds file.txt, which must not be listed.
    EXPECT_EQ(inside, QStringList({"..", "2026"})) << "folders only";
    EXPECT_EQ(d->edtDirectory->text(), "Archive\\");
    EXPECT_EQ(d->edtDirectoryID->text(), a);

    // ".." at the root: the parent cannot be fetched, the error box says so.
    Prompt.OnModal = [&](QDialog& dialog) {
        auto* e = qobject_cast<TfrmDriveExplorer*>(&dialog);
        // Leaves dialogs other than the explorer alone.
        if (!e) return;
        ASSERT_TRUE(WaitFor([&] { return e->Listings() == 1; }));
        e->lvwDriveExplorer->item(0)->setSelected(true);  // ".." of Archive: the root
        ASSERT_TRUE(WaitFor([&] { return e->Listings() == 2; }));
        EXPECT_EQ(e->edtDirectoryID->text(), Peer.RootId());
        // Setting an entry that is already selected signals no change, so the selection is cleared
        // first to make the next line count as a new choice.
        e->lvwDriveExplorer->clearSelection();
        e->lvwDriveExplorer->item(0)->setSelected(true);  // ".." of the root
        // The failed fetch raises the counter too: 1 was Archive, 2 the root, 3 the attempt to go
        // above it.
        ASSERT_TRUE(WaitFor([&] { return e->Listings() == 3; }));
        e->btnClose->click();
    };
    d->btnDirectory->click();
    EXPECT_TRUE(Prompt.WasAsked("Acquire Object Exception Error: ")) << Prompt.Asked.join("|").toStdString();
    EXPECT_EQ(d->edtDirectoryID->text(), a) << "Close keeps the choice";
    Q_UNUSED(b);
}
