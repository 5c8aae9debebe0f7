// The FTP and SFTP setups' Connect against proftpd and sshd on loopback:
// plain, explicit and implicit TLS, trusted, self-signed, pinned and
// mismatching certificates, a client certificate, host keys unknown, known
// and changed, keys with and without a passphrase, and Cancel on a server
// that never answers. A trust given in the setup reaches the module (pin)
// or the known_hosts store only with Save, after which the engine's own
// client connects without a question.

#include "ConnectionPages.h"
#include "PeerScript.h"
#include "SetupTask.h"
#include "SftpKnownHosts.h"
#include "SftpModule.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAddFtp.h"
#include "TfrmZuraDoAddSFtp.h"
#include "UnitFTP.h"
#include "UnitTypesRuleOptions.h"
#include "RuleObject.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTcpServer>

namespace {

// Runs a program to its end, for at most 60 s, and returns its standard output followed by its
// error output. The exit code is not part of the result, so callers look at the text or at the
// file the program was to make.
QString Tool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// "AB:CD:..." of a PEM certificate.
QString Sha256Of(const QString& pem)
{
    // openssl prints a label, an equals sign and the fingerprint; what follows the first equals
    // sign is kept. A SHA-256 has 32 bytes, so a good result has 64 hex digits and 31 colons, 95
    // characters. A failed run gives some other length.
    const QString out = Tool("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", pem});
    return out.section('=', 1).trimmed().toUpper();
}

bool Ftpd()
{
    return QFileInfo(QStringLiteral("/usr/sbin/proftpd")).isExecutable();
}

// Holds the prompt and the helpers of the FTP tests. Each test starts its own server because the
// TLS options differ, and TearDown takes back the prompt and the trusted certificate file, both of
// which outlive a test.
class FtpConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Ftpd()) GTEST_SKIP() << "proftpd is not installed";
        SetEditorPrompt(&Prompt);
    }
    void TearDown() override
    {
        SetEditorPrompt(nullptr);
        qunsetenv("SSL_CERT_FILE");
    }
    // googletest's ASSERT macros work only in functions that return nothing, so this one can only
    // record a failed start. The tests therefore assert Started() themselves before they use the
    // server.
    std::unique_ptr<TPeerScript> Start(const QStringList& args)
    {
        auto p = std::make_unique<TPeerScript>(QStringLiteral("proftpd_peer.py"), args);
        EXPECT_TRUE(p->Started()) << p->Error().toStdString();
        return p;
    }
    // sslMode is the index in the SSL method list; the tests here use 0 for plain, 1 for implicit
    // and 2 for explicit TLS. It has to fit the --tls option the server was started with.
    static void Fill(TfrmZuraDoAddFtp& d, int port, int sslMode)
    {
        d.edtFtpHost->setText("127.0.0.1");
        d.edtFtpPort->setValue(port);
        d.edtFtpUsername->setText("cx");
        d.edtFtpPassword->setText("secret");
        d.cbxFtpSSLMethod->setCurrentIndex(sslMode);
        d.cbxFtpSSLVersions->setCurrentIndex(0);
    }
    // Presses the one button that connects, cancels and disconnects, so its effect depends on the
    // state: on a connected setup this call disconnects. True says that the task ended within 60
    // s; whether there is a connection is asked with TestConnected().
    static bool Connect(TfrmZuraDoAddFtp& d)
    {
        d.btnConnect->click();
        return WaitFor([&] { return !d.Task->Running(); }, std::chrono::seconds(60));
    }
    static QString Info(const TfrmZuraDoAddFtp& d) { return d.mmInfo->toPlainText(); }
    TTestPrompt Prompt;
};

}  // namespace

TEST_F(FtpConnect, ExplicitTlsWithATrustedCertificateShowsTheConnectedLookAndListsTheFolder)
{
    auto peer = Start({"--tls", "explicit"});
    ASSERT_TRUE(peer->Started());
    // The folder and an empty file are made in the server's home before connecting, so that the
    // extended test has a name to list.
    QDir().mkpath(peer->Work() + "/home/in");
    QFile f(peer->Work() + "/home/in/report.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The server's certificate is made the trusted one, so this connection must pass without a
    // question.
    qputenv("SSL_CERT_FILE", QFile::encodeName(peer->Work() + "/server.crt"));
    TfrmZuraDoAddFtp d;
    Fill(d, peer->Port(), 2);
    // A certificate that validates passes with "Self signed certificate allowed" too.
    d.cbxFtpCertIsSelfSigned->setChecked(true);
    d.edtFtpDirectory->setText("in");
    d.cbxExtLogging->setChecked(true);
    d.cbxSSLUseSessionResumption->setChecked(true);  // proftpd wants its data channels resumed
    // Pressed directly and not through Connect(), because the look while the task runs has to be
    // checked before anything waits for its end.
    d.btnConnect->click();
    EXPECT_EQ(d.btnConnect->text(), "Cancel") << "Connect becomes Cancel while it runs";
    EXPECT_FALSE(d.gbxSetup->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return !d.Task->Running(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(d.TestConnected()) << Info(d).toStdString();
    EXPECT_TRUE(Prompt.Asked.isEmpty()) << Prompt.Asked.join("|").toStdString();
    EXPECT_EQ(d.btnConnect->text(), "Disconnect");
    EXPECT_EQ(d.StatusBar->currentMessage(), "Connected");
    EXPECT_FALSE(d.gbxSetup->isEnabled());
    EXPECT_FALSE(d.gbxFtps->isEnabled());
    EXPECT_TRUE(d.LEDMDTM->property("lit").toBool());
    EXPECT_TRUE(d.LEDUTF8->property("lit").toBool());
    const QString info = Info(d);
    EXPECT_TRUE(info.contains("Login")) << info.toStdString();
    // The folder was typed as "in". The path asked for is absolute and ends in a slash, while the
    // one reported afterwards has none.
    EXPECT_TRUE(info.contains("Request Path before Change Path: /in/")) << info.toStdString();
    EXPECT_TRUE(info.contains("Change Path Succes")) << info.toStdString();
    EXPECT_TRUE(info.contains("Request Path after Change Path: /in")) << info.toStdString();
    EXPECT_TRUE(info.contains("File: report.txt")) << info.toStdString() << d.mmControl->toPlainText().toStdString();
    const QString control = d.mmControl->toPlainText();
    // The password command has to be in the log with its value masked; looking only for the
    // missing secret would also pass on an empty page.
    EXPECT_TRUE(control.contains("PASS ***")) << control.toStdString();
    EXPECT_FALSE(control.contains("secret")) << "no secret on the Control page";
    EXPECT_FALSE(info.contains("secret"));
    EXPECT_FALSE(d.StatusBar->currentMessage().contains("secret"));
    // The setup is connected, so the same button now disconnects, and that too runs as a task that
    // has to be waited for.
    ASSERT_TRUE(Connect(d));
    EXPECT_FALSE(d.TestConnected());
    EXPECT_TRUE(Info(d).contains("Disconnected"));
    EXPECT_EQ(d.btnConnect->text(), "C&onnect");
    EXPECT_EQ(d.StatusBar->currentMessage(), "Disconnected");
    EXPECT_TRUE(d.gbxSetup->isEnabled());
    EXPECT_FALSE(d.LEDMDTM->property("lit").toBool());
}

TEST_F(FtpConnect, ImplicitAndPlainConnect)
{
    // Each mode gets a new server and a new setup, so nothing learnt from the implicit session can
    // help the plain one.
    for (const char* mode : {"implicit", "none"}) {
        auto peer = Start({"--tls", mode});
        ASSERT_TRUE(peer->Started());
        qputenv("SSL_CERT_FILE", QFile::encodeName(peer->Work() + "/server.crt"));
        TfrmZuraDoAddFtp d;
        Fill(d, peer->Port(), QLatin1String(mode) == QLatin1String("implicit") ? 1 : 0);
        ASSERT_TRUE(Connect(d));
        EXPECT_TRUE(d.TestConnected()) << mode << ": " << Info(d).toStdString();
        EXPECT_TRUE(Info(d).contains("Request Path after Change Path: /")) << mode;
        EXPECT_FALSE(Info(d).contains("List Directory")) << "without extended logging the test ends there";
    }
}

TEST_F(FtpConnect, SelfSignedIsAskedWithItsFingerprintPinnedOnSaveAndThenNeedsNoQuestion)
{
    auto peer = Start({"--tls", "explicit"});
    ASSERT_TRUE(peer->Started());
    const QString sha = Sha256Of(peer->Work() + "/server.crt");
    ASSERT_EQ(sha.size(), 95) << sha.toStdString();
    TEditorRig rig({.Active = false});
    // An answer is a piece of the question's text and the button to press for it. The first round
    // says No, to show that a refusal leaves the setup unconnected.
    rig.Prompt.Answers << qMakePair(QStringLiteral("self-signed certificate"), int(qbNo));
    SetEditorPrompt(&rig.Prompt);
    TfrmSelectSource panel(rig.Context);
    bool refusedFirst = false, redFirst = false;
    // Runs while the setup is open, inside AddInputFTP. A failed ASSERT leaves only this lambda,
    // so the outcomes wanted later go into flags that start as false and are checked outside; a
    // handler that never ran fails those checks as well.
    rig.Prompt.OnModal = [&](QDialog& dlg) {
        auto& d = static_cast<TfrmZuraDoAddFtp&>(dlg);
        Fill(d, peer->Port(), 2);
        d.cbxFtpCertIsSelfSigned->setChecked(true);
        ASSERT_TRUE(Connect(d));
        refusedFirst = !d.TestConnected();
        redFirst = d.edtFtpHost->property("cxFont").toString() == "red";
        EXPECT_TRUE(d.StatusBar->currentMessage().startsWith("Error Connecting to 127.0.0.1"));
        // Both answers fit the same question, so the No is removed before the Yes is added.
        rig.Prompt.Answers.clear();
        rig.Prompt.Answers << qMakePair(QStringLiteral("self-signed certificate"), int(qbYes));
        ASSERT_TRUE(Connect(d));
        ASSERT_TRUE(WaitFor([&] { return !d.Task->Running(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(d.TestConnected()) << Info(d).toStdString();
        // The setup keeps the fingerprint without its colons, 64 characters instead of the 95 that
        // the question shows.
        EXPECT_EQ(d.TrustedFingerprint(), QString(sha).remove(':'));
        d.btnBtnSave->click();
    };
    panel.AddInputFTP();
    EXPECT_TRUE(refusedFirst) << "No refuses it";
    EXPECT_TRUE(redFirst);
    ASSERT_GE(rig.Prompt.Asked.size(), 2);
    const QString question = rig.Prompt.Asked[0];
    EXPECT_TRUE(question.contains("SHA-256 fingerprint: " + sha)) << question.toStdString();
    EXPECT_TRUE(question.contains("Subject: ")) << question.toStdString();
    EXPECT_TRUE(question.contains("CN=localhost"));
    EXPECT_TRUE(question.contains("Valid from: "));
    EXPECT_TRUE(question.contains("Host names: localhost, 127.0.0.1")) << question.toStdString();

    // The engine's client of the saved module connects without a question.
    auto fresh = rig.LoadAfresh();
    auto* m = fresh->SlotAs<TdmFTP>("DmFTPGet");
    ASSERT_TRUE(m);
    EXPECT_EQ(NormalisedFingerprints(m->PinnedFingerprints), QStringList{QString(sha).remove(':')});
    QString error;
    // This test sets no SSL_CERT_FILE, so the server's certificate is accepted here because of the
    // stored pin. The client has to be configured before CheckConnected, as that is where the
    // module's options reach it.
    ASSERT_TRUE(m->ConfigureClient(error)) << error.toStdString();
    EXPECT_TRUE(m->CheckConnected(QString(), false, true, error)) << error.toStdString();
    m->DisconnectSession(QString(), false);

    // Another certificate under the pin: refused and asked again, No the default.
    auto other = Start({"--tls", "explicit", "--cert-name", "localhost"});
    ASSERT_TRUE(other->Started());
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TfrmZuraDoAddFtp d;
    ASSERT_TRUE(d.LoadFrom(*m, error));
    // Host, login and pin come from the saved module and only the port changes, so the new server
    // looks to the setup like the old one with another certificate.
    d.edtFtpPort->setValue(other->Port());
    ASSERT_TRUE(Connect(d));
    EXPECT_FALSE(d.TestConnected());
    ASSERT_EQ(prompt.Asked.size(), 1);
    EXPECT_TRUE(prompt.Asked[0].contains("is not the one trusted before")) << prompt.Asked[0].toStdString();
    // The old pin must not count as trust for this server, and the refused certificate must not
    // have taken its place.
    EXPECT_TRUE(d.TrustedFingerprint().isEmpty());
}

TEST_F(FtpConnect, TheHostNameIsCheckedAndAnUntrustedChainIsRefusedWithoutAQuestion)
{
    auto peer = Start({"--tls", "explicit", "--cert-name", "other.example"});
    ASSERT_TRUE(peer->Started());
    // The certificate is trusted by its chain, which leaves the name in it, other.example, as the
    // reason to refuse 127.0.0.1.
    qputenv("SSL_CERT_FILE", QFile::encodeName(peer->Work() + "/server.crt"));
    TfrmZuraDoAddFtp d;
    Fill(d, peer->Port(), 2);
    d.cbxFtpCertIsSelfSigned->setChecked(true);
    ASSERT_TRUE(Connect(d));
    EXPECT_FALSE(d.TestConnected());
    EXPECT_TRUE(Prompt.Asked.isEmpty()) << "a certificate for another name is never offered for trust";
    EXPECT_TRUE(Info(d).contains("does not match the host name")) << Info(d).toStdString();
    // Explicit TLS starts with the login: the refusal ends it there.
    EXPECT_TRUE(Info(d).contains("Login Exception Error Server certificate rejected")) << Info(d).toStdString();
}

TEST_F(FtpConnect, ClientCertificateInPkcs12WithACapitalExtensionLogsIn)
{
    TTempDir temp;
    // The capital letters in client.P12 are the point: the kind of file has to be recognised
    // whatever the case of its extension.
    const QString key = temp.File("client.key"), crt = temp.File("client.crt"), p12 = temp.File("client.P12");
    Tool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=cx-client",
                    "-keyout", key, "-out", crt});
    Tool("openssl", {"pkcs12", "-export", "-in", crt, "-inkey", key, "-out", p12, "-passout", "pass:p12 pw"});
    ASSERT_TRUE(QFileInfo(p12).isFile());
    // The client certificate is self-signed and so is its own authority. It has to exist before
    // the server starts, which is given the file as the one to check clients against.
    auto peer = Start({"--tls", "explicit", "--client-ca", crt});
    ASSERT_TRUE(peer->Started());
    qputenv("SSL_CERT_FILE", QFile::encodeName(peer->Work() + "/server.crt"));
    TfrmZuraDoAddFtp d;
    Fill(d, peer->Port(), 2);
    d.cbxFtpCertIsValid->setChecked(true);
    d.edtFtpCertFile->setText(p12);
    d.edtFtpCertFilePassword->setText("p12 pw");
    ASSERT_TRUE(Connect(d));
    EXPECT_TRUE(d.TestConnected()) << Info(d).toStdString();
    EXPECT_TRUE(Info(d).contains("Certificate loaded OK")) << Info(d).toStdString();
    // Disconnects. Otherwise the first round of the loop below would press Disconnect and try no
    // certificate at all.
    ASSERT_TRUE(Connect(d));

    struct TCase {
        QString File, Password, Line;
    };
    const QString jks = temp.File("store.jks");
    // Makes an empty file, closed again at once as the temporary goes. It exists but is no key
    // store, which sets it apart from the missing file in the row above it.
    QFile(jks).open(QIODevice::WriteOnly);
    // Four ways to arrive without a usable client certificate: a wrong password, a file that is
    // not there, a file that is no key store, and no file named. The first three have a line of
    // their own to find.
    const TCase refused[] = {
        {p12, "wrong", "Failed to load certificate, PFX error 0002: the PKCS#12 file cannot be opened with this password"},
        {temp.File("missing.p12"), "", "Load Certificate Exception Error certificate file not found"},
        {jks, "", "Failed to load certificate, PFX error 0001: not a JKS key store"},
        {QString(), QString(), "SSL Errorcode: "},
    };
    for (const TCase& c : refused) {
        // The page gathers text over several attempts, so it is emptied to keep a line of one
        // round from answering for the next.
        d.mmInfo->clear();
        d.edtFtpCertFile->setText(c.File);
        d.edtFtpCertFilePassword->setText(c.Password);
        ASSERT_TRUE(Connect(d));
        EXPECT_FALSE(d.TestConnected()) << "the server wants the certificate: " << c.File.toStdString();
        if (!c.Line.isEmpty() && !c.File.isEmpty()) {
            EXPECT_TRUE(Info(d).contains(c.Line)) << Info(d).toStdString();
        }
        // The server's refusal is its TLS alert. The client reads it only
        // when its next read comes before a write fails on the closed
        // connection, so the line may be missing; when it is there, it has
        // its form.
        if (c.File.isEmpty() && Info(d).contains("SSL Errorcode: "))
            EXPECT_TRUE(Info(d).contains(QRegularExpression("SSL Errorcode: \\d+, Fatal: -1, Remote: -1")))
                << Info(d).toStdString();
        EXPECT_FALSE(Info(d).contains("p12 pw"));
    }
}

// A JKS key store (keytool's) logs in with its key; a PKCS#7 bundle of the
// same certificate loads too, but holds no key to prove it with, so a
// server that wants the certificate refuses the session.
TEST_F(FtpConnect, ClientCertificateInJksLogsInAndPkcs7LoadsWithoutTheKey)
{
    if (!QFileInfo(QStringLiteral("/usr/bin/keytool")).isExecutable()) GTEST_SKIP() << "keytool is not installed";
    TTempDir temp;
    const QString jks = temp.File("client.jks"), crt = temp.File("client.crt"), p7 = temp.File("client.7c");
    Tool("keytool", {"-genkeypair", "-storetype", "JKS", "-keyalg", "RSA", "-alias", "cx", "-dname", "CN=cx-client",
                     "-validity", "2", "-storepass", "jks pw", "-keypass", "jks pw", "-keystore", jks});
    // With -rfc keytool writes the certificate as PEM text, the form openssl reads by default for
    // the bundle made next. The private key stays in the key store.
    Tool("keytool", {"-exportcert", "-rfc", "-alias", "cx", "-keystore", jks, "-storepass", "jks pw", "-file", crt});
    // Packs the certificate alone, with no revocation list, into a binary PKCS#7 file. That format
    // has no place for a private key.
    Tool("openssl", {"crl2pkcs7", "-nocrl", "-certfile", crt, "-outform", "DER", "-out", p7});
    ASSERT_TRUE(QFileInfo(p7).isFile());
    auto peer = Start({"--tls", "explicit", "--client-ca", crt});
    ASSERT_TRUE(peer->Started());
    qputenv("SSL_CERT_FILE", QFile::encodeName(peer->Work() + "/server.crt"));
    // Both files must report that the certificate loaded, yet only the first logs in, so a loaded
    // certificate is not taken as proof of a usable one.
    struct {
        QString File, Password;
        bool LogsIn;
    } cases[] = {{jks, "jks pw", true}, {p7, "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        TfrmZuraDoAddFtp d;
        Fill(d, peer->Port(), 2);
        d.cbxFtpCertIsValid->setChecked(true);
        d.edtFtpCertFile->setText(c.File);
        d.edtFtpCertFilePassword->setText(c.Password);
        ASSERT_TRUE(Connect(d));
        EXPECT_EQ(d.TestConnected(), c.LogsIn) << Info(d).toStdString();
        EXPECT_TRUE(Info(d).contains("Certificate loaded OK")) << Info(d).toStdString();
        EXPECT_FALSE(Info(d).contains("jks pw"));
        ASSERT_TRUE(Connect(d));
    }
}

// Through a web tunnel that refuses the login, its answer is on the Control
// page after the failed open.
TEST_F(FtpConnect, TheWebTunnelsAnswerIsShownOnTheControlPage)
{
    auto ftp = Start({"--tls", "none"});
    ASSERT_TRUE(ftp->Started());
    // This proxy asks for a login, and the password typed below is wrong, so the tunnel never
    // reaches the FTP server behind it.
    TPeerScript proxy(QStringLiteral("proxy_peer.py"), {QStringLiteral("--kind"), QStringLiteral("http-login")});
    ASSERT_TRUE(proxy.Started()) << proxy.Error().toStdString();
    TfrmZuraDoAddFtp d;
    Fill(d, ftp->Port(), 0);
    d.shtWebTunnel->cbxUseWebTunnel->setChecked(true);
    d.shtWebTunnel->edtWebTunnelHost->setText("127.0.0.1");
    d.shtWebTunnel->edtWebTunnelPort->setValue(proxy.Port());
    d.shtWebTunnel->cmbWebTunnelAuthentication->setCurrentIndex(1);
    d.shtWebTunnel->edtWebTunnelUsername->setText("cxproxy");
    d.shtWebTunnel->edtWebTunnelPassword->setText("wrong-secret");
    ASSERT_TRUE(Connect(d));
    EXPECT_FALSE(d.TestConnected());
    // Split into lines because the order counts: the heading, the status line right after it, and
    // the body's heading somewhere below.
    const QStringList control = d.mmControl->toPlainText().split('\n');
    const qsizetype head = control.indexOf("Web Tunnel Response Headers:");
    ASSERT_GE(head, 0) << d.mmControl->toPlainText().toStdString();
    ASSERT_LT(head + 1, control.size());
    // The blanks around the number keep it to the status field, as in "HTTP/1.1 407 ...". Either
    // code is a refused login.
    EXPECT_TRUE(control.at(head + 1).startsWith("HTTP/1.") &&
                (control.at(head + 1).contains(" 401 ") || control.at(head + 1).contains(" 407 ")))
        << control.at(head + 1).toStdString();
    EXPECT_GT(control.indexOf("Web Tunnel Response Body:"), head);
    EXPECT_FALSE(d.mmControl->toPlainText().contains("wrong-secret"));
}

TEST_F(FtpConnect, LegacyVersionsConnectNothing)
{
    // No server is started: the version chosen has to be refused before anything is contacted,
    // which is why the task must not be running right after the click.
    TfrmZuraDoAddFtp d;
    Fill(d, 21, 2);
    d.cbxFtpSSLVersions->setCurrentIndex(2);
    d.btnConnect->click();
    EXPECT_FALSE(d.Task->Running());
    EXPECT_TRUE(Info(d).contains("protocol no longer supported")) << Info(d).toStdString();
}

namespace {

// A loopback port that takes connections and never says a word.
struct TSilent {
    // The system completes incoming connections for a listening socket by itself, so a client gets
    // through and then waits for a greeting. A constructor cannot report a failed listen, so the
    // test asks isListening().
    QTcpServer Server;
    TSilent() { Server.listen(QHostAddress::LocalHost, 0); }
    // Only looks and never takes the connection out of the queue, so the answer stays true once
    // one has come. A second check therefore needs a second TSilent.
    bool Accepted() { return WaitFor([&] { return Server.hasPendingConnections() || Server.waitForNewConnection(10); },
                                     std::chrono::seconds(10)); }
};

}  // namespace

TEST(RemoteConnectCancel, CancelEndsATestOfASilentServerWithinASecond)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    // Kind 0 is the FTP setup and kind 1 the SFTP one. The parts both have are kept as plain
    // pointers, so the steps after the branch are the same; they belong to the dialog and end with
    // it.
    for (int kind = 0; kind < 2; ++kind) {
        // Declared before the dialog, so on leaving the round the dialog goes first and its worker
        // never loses the server early.
        TSilent silent;
        ASSERT_TRUE(silent.Server.isListening());
        std::unique_ptr<QDialog> dialog;
        QPushButton* connect = nullptr;
        TSetupTask* task = nullptr;
        QPlainTextEdit* info = nullptr;
        if (kind == 0) {
            auto* d = new TfrmZuraDoAddFtp;
            d->edtFtpHost->setText("127.0.0.1");
            d->edtFtpPort->setValue(silent.Server.serverPort());
            connect = d->btnConnect;
            task = d->Task;
            info = d->mmInfo;
            dialog.reset(d);
        } else {
            auto* d = new TfrmZuraDoAddSFtp;
            d->EdtSFtpHost->setText("127.0.0.1");
            d->edtSFtpPort->setValue(silent.Server.serverPort());
            connect = d->btnConnect;
            task = d->Task;
            info = d->mmInfo;
            dialog.reset(d);
        }
        connect->click();
        ASSERT_TRUE(task->Running()) << kind;
        EXPECT_EQ(dialog->windowTitle(), "Please wait..");
        ASSERT_TRUE(silent.Accepted()) << kind;
        // Started after the connection has arrived and right before the button is pressed, so only
        // the time the cancel takes is measured.
        QElapsedTimer timer;
        timer.start();
        connect->click();  // Cancel
        ASSERT_TRUE(WaitFor([&] { return !task->Running(); }, std::chrono::seconds(10))) << kind;
        EXPECT_LT(timer.elapsed(), 5000) << kind << ": a cancel waits for no time-out";
        EXPECT_TRUE(info->toPlainText().contains("cancelled")) << info->toPlainText().toStdString();
        EXPECT_EQ(connect->text(), "C&onnect");

        // Closing the window while a test runs ends and joins it.
        TSilent again;
        if (kind == 0)
            static_cast<TfrmZuraDoAddFtp*>(dialog.get())->edtFtpPort->setValue(again.Server.serverPort());
        else
            static_cast<TfrmZuraDoAddSFtp*>(dialog.get())->edtSFtpPort->setValue(again.Server.serverPort());
        connect->click();
        ASSERT_TRUE(again.Accepted());
        timer.restart();
        // Deletes the dialog while its task is inside the session. The time measured covers the
        // wait for the worker, so a destructor that sat out a network time-out would go over the
        // limit.
        dialog.reset();
        EXPECT_LT(timer.elapsed(), 5000) << kind << ": a cancel waits for no time-out";
    }
    SetEditorPrompt(nullptr);
}

namespace {

// Each test gets its own sshd and its own known_hosts file in a temporary folder, so no key is
// known at the start and the user's own file is not touched.
class SftpConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable()) GTEST_SKIP() << "sshd is not installed";
        Peer = std::make_unique<TPeerScript>(QStringLiteral("sshd_peer.py"), QStringList());
        ASSERT_TRUE(Peer->Started()) << Peer->Error().toStdString();
        Store = Temp.File("known_hosts");
        // The path holds for the whole process and not for one client, so TearDown has to take it
        // back before the folder is gone for good.
        SetSftpKnownHostsFile(Store);
    }
    void TearDown() override
    {
        SetEditorPrompt(nullptr);
        SetSftpKnownHostsFile(QString());
    }
    // Logs in with a key file. The password argument is the key's passphrase, not the account's
    // password, which is left alone.
    void Fill(TfrmZuraDoAddSFtp& d, const QString& key, const QString& password = QString())
    {
        d.EdtSFtpHost->setText("127.0.0.1");
        d.edtSFtpPort->setValue(Peer->Port());
        d.EdtSFtpUsername->setText(Peer->ReadyValue("user"));
        d.edtPrivateKeyFile->setText(key);
        d.edtPrivateKeyPassword->setText(password);
        d.EdtSFtpDirectory->setText(Peer->ReadyValue("root"));
    }
    static bool Connect(TfrmZuraDoAddSFtp& d)
    {
        d.btnConnect->click();
        return WaitFor([&] { return !d.Task->Running(); }, std::chrono::seconds(60));
    }
    QString KeygenLine() const
    {
        // Lets ssh-keygen work out the fingerprint, so the setup's question is compared with a
        // value the program did not calculate itself.
        return Tool("ssh-keygen", {"-l", "-f", Peer->ReadyValue("hostkey")}).trimmed();
    }
    TTempDir Temp;
    QString Store;
    std::unique_ptr<TPeerScript> Peer;
};

}  // namespace

TEST_F(SftpConnect, AnUnknownKeyIsAskedWithItsSha256AndStoredOnlyWithSave)
{
    TEditorRig rig({.Active = false});
    SetEditorPrompt(&rig.Prompt);
    TfrmSelectSource panel(rig.Context);
    // "256 SHA256:... comment (ED25519)": the fingerprint and the type are asked.
    const QStringList keygen = KeygenLine().split(' ');
    ASSERT_GE(keygen.size(), 3);
    // Each flag starts at the value that fails its check, so a setup that never opened cannot pass
    // for a correct one.
    bool refused = false, red = false, storedBeforeSave = true;
    QStringList ticked;
    rig.Prompt.OnModal = [&](QDialog& dlg) {
        auto& d = static_cast<TfrmZuraDoAddSFtp&>(dlg);
        Fill(d, Peer->ReadyValue("key"));
        // No answer has been given for the question yet, so this attempt shows what happens by
        // default. The Yes is added only before the second one.
        ASSERT_TRUE(Connect(d));
        refused = !d.TestConnected();
        red = d.EdtSFtpHost->property("cxFont").toString() == "red";
        EXPECT_TRUE(d.mmInfo->toPlainText().contains(QRegularExpression("ErrorCode \\(-?\\d+\\)")))
            << d.mmInfo->toPlainText().toStdString();
        rig.Prompt.Answers << qMakePair(QStringLiteral("not known yet"), int(qbYes));
        ASSERT_TRUE(Connect(d));
        EXPECT_TRUE(d.TestConnected()) << d.mmInfo->toPlainText().toStdString();
        EXPECT_EQ(d.StatusBar->currentMessage(), "Connected");
        EXPECT_FALSE(d.gbxSecurityKey->isEnabled());
        // Read after a connection with the values a new setup starts with. The whole list is
        // compared later, so both the choice of ciphers and their order are fixed by this test.
        for (int i = 0; i < d.lbxSSHCiphers->count(); ++i)
            if (d.lbxSSHCiphers->item(i)->checkState() == Qt::Checked) ticked << d.lbxSSHCiphers->item(i)->text();
        const QString info = d.mmInfo->toPlainText();
        EXPECT_TRUE(info.contains("Load Private Key Result = 0")) << info.toStdString();
        EXPECT_TRUE(info.contains("ChangePath Successful")) << info.toStdString();
        EXPECT_TRUE(info.contains("Server Software Name: SSH-2.0-OpenSSH")) << info.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression("^SupportedAuths = \\d+$", QRegularExpression::MultilineOption)))
            << info.toStdString();
        EXPECT_LT(info.indexOf("Server Software Name: "), info.indexOf("Request Path after Login: "));
        EXPECT_FALSE(info.contains("Not Using IPv6")) << "IPv6 was not asked for";
        EXPECT_TRUE(info.contains(keygen[1])) << "the SHA-256 fingerprint is shown";
        // An MD5 fingerprint has 32 hex digits, here looked for in square brackets.
        EXPECT_FALSE(info.contains(QRegularExpression("\\[[0-9a-f]{32}\\]"))) << "no MD5 form";
        // Has to be read before Save is pressed. A missing file and an empty one both count as
        // nothing stored.
        storedBeforeSave = QFileInfo(Store).exists() && QFile(Store).size() > 0;
        d.btnBtnSave->click();
    };
    panel.AddInputSFTP();
    EXPECT_TRUE(refused) << "No (the default) refuses an unknown key";
    EXPECT_TRUE(red);
    ASSERT_FALSE(rig.Prompt.Asked.isEmpty());
    const QString question = rig.Prompt.Asked[0];
    EXPECT_TRUE(question.contains(keygen[0] + " " + keygen[1])) << question.toStdString();
    EXPECT_TRUE(question.contains("(ED25519)")) << question.toStdString();
    EXPECT_FALSE(storedBeforeSave) << "nothing is stored before Save";
    EXPECT_EQ(ticked, QStringList({"3DES", "AES256", "AES192", "AES128", "AES128_CTR", "AES192_CTR", "AES256_CTR",
                                   "AES128_GCM", "AES256_GCM", "CHACHA20"}));

    // The engine's client of the saved module now connects: the key is known.
    auto fresh = rig.LoadAfresh();
    auto* m = fresh->SlotAs<TDmSFTP>("DmSFTPGet");
    ASSERT_TRUE(m);
    TSftpOptions o;
    QString error;
    ASSERT_TRUE(m->BuildOptions(o, error)) << error.toStdString();
    // Unknown keys are not accepted by the module's options, so the connection below can only
    // succeed because Save put the key into the store.
    EXPECT_FALSE(o.AcceptUnknownHostKey);
    TSftpClient client;
    EXPECT_NO_THROW(client.Connect(o));
    EXPECT_TRUE(client.Connected());
}

TEST_F(SftpConnect, AChangedKeyGetsAWarningWithNoAsTheDefault)
{
    const QString other = Temp.File("other_host");
    // A second, unrelated key of the same type takes the place of the key the server is supposed
    // to have had before.
    Tool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", other});
    const QString pub = QString::fromUtf8([&] {
        QFile f(other + ".pub");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }()).trimmed();
    QString error;
    // A known_hosts entry names a host on a port other than 22 as [host]:port, followed by the
    // key's type and its Base64 text. The .pub file has these two and then a comment, so fields 0
    // to 1 are taken and the comment is dropped.
    ASSERT_TRUE(AdmitKnownHostEntry(Store, QStringLiteral("[127.0.0.1]:%1 ").arg(Peer->Port()) + pub.section(' ', 0, 1),
                                    error))
        << error.toStdString();
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TfrmZuraDoAddSFtp d;
    Fill(d, Peer->ReadyValue("key"));
    ASSERT_TRUE(Connect(d));
    EXPECT_FALSE(d.TestConnected());
    // One question and no answer for it: the setup stays unconnected and keeps no key to store.
    ASSERT_EQ(prompt.Asked.size(), 1);
    EXPECT_TRUE(prompt.Asked[0].contains("WARNING: the host key of 127.0.0.1")) << prompt.Asked[0].toStdString();
    EXPECT_TRUE(prompt.Asked[0].contains("has changed"));
    EXPECT_TRUE(d.TrustedKeyEntry().isEmpty());

    // Yes replaces the old key in the store, on Save only.
    prompt.Answers << qMakePair(QStringLiteral("has changed"), int(qbYes));
    ASSERT_TRUE(Connect(d));
    EXPECT_TRUE(d.TestConnected()) << d.mmInfo->toPlainText().toStdString();
    // No panel opened this setup, so the storing that belongs to Save is called directly. Until
    // then the Yes holds for this setup only.
    ASSERT_TRUE(d.StoreTrustedKey(error)) << error.toStdString();
    QFile f(Store);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString stored = QString::fromUtf8(f.readAll());
    // Only the Base64 part is searched for, because the type in front of it is the same for the
    // new key.
    EXPECT_FALSE(stored.contains(pub.section(' ', 1, 1))) << "the old key is gone";
    // One line end means one entry: the new key has replaced the old one and was not added below
    // it.
    EXPECT_EQ(stored.count('\n'), 1);
    EXPECT_EQ(QFileInfo(Store).permissions() & (QFile::WriteGroup | QFile::WriteOther), 0) << "only its owner writes it";
}

TEST_F(SftpConnect, PassphraseKeysMissingKeysAndNoAuthenticationKind)
{
    // Works on a copy, since ssh-keygen changes the file in place and the peer's own key has to
    // stay without a passphrase.
    const QString protectedKey = Temp.File("protected");
    QFile::copy(Peer->ReadyValue("key"), protectedKey);
    // ssh-keygen refuses a private key that others can read, so the copy is limited to its owner
    // before the passphrase is set.
    QFile::setPermissions(protectedKey, QFile::ReadOwner | QFile::WriteOwner);
    Tool("ssh-keygen", {"-q", "-p", "-P", "", "-N", "pass phrase", "-f", protectedKey});
    QString error;
    TTestPrompt prompt;
    // The same Yes serves the three setups. None of them saves, so the key stays unknown and each
    // asks again.
    prompt.Answers << qMakePair(QStringLiteral("not known yet"), int(qbYes));
    SetEditorPrompt(&prompt);
    struct TCase {
        QString Key, Password;
        bool Connects;
        const char* Line;
        bool ResultLine;  // a "Load Private Key Result = " line at all
    };
    // The right passphrase, a wrong one, and a key file that is not there. The first text spans
    // two lines, so the key must be loaded directly after the authentication types are shown. With
    // no file there is nothing to load, so the last row must show no result line.
    const TCase cases[] = {
        {protectedKey, "pass phrase", true, "AuthenticationTypes = 2\nLoad Private Key Result = 0", true},
        {protectedKey, "wrong", false, "Load Private Key Result = -1", true},
        {Temp.File("nokey"), "", false, "SupportedAuths = ", false},
    };
    for (const TCase& c : cases) {
        TfrmZuraDoAddSFtp d;
        Fill(d, c.Key, c.Password);
        // With password and keyboard login off the key is the only way in, so whether the setup
        // connects depends on the key alone.
        d.cbxSFtpAuthPassword->setChecked(false);
        d.cbxSFtpAuthKeyboard->setChecked(false);
        d.cbxSFtpIPv6->setChecked(true);  // 127.0.0.1 answers over IPv4
        ASSERT_TRUE(Connect(d));
        EXPECT_EQ(d.TestConnected(), c.Connects) << c.Line << ": " << d.mmInfo->toPlainText().toStdString();
        EXPECT_TRUE(d.mmInfo->toPlainText().contains(c.Line)) << d.mmInfo->toPlainText().toStdString();
        EXPECT_EQ(d.mmInfo->toPlainText().contains("Load Private Key Result = "), c.ResultLine);
        if (c.Connects) EXPECT_TRUE(d.mmInfo->toPlainText().contains("Not Using IPv6"));
        EXPECT_FALSE(d.mmInfo->toPlainText().contains("pass phrase"));
        if (!c.Connects) {
            EXPECT_TRUE(d.StatusBar->currentMessage().startsWith("Error Connecting to"));
        }
    }
}
