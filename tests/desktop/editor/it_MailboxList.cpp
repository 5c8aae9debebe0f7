// The IMAP4 setup's mailbox lists read from dovecot on loopback with the
// values on screen (plain and STARTTLS; a certificate that is not trusted
// is refused with its reason), on a worker thread that Cancel ends.

#include "PeerScript.h"
#include "SetupTask.h"
#include "TfrmZuraDoAddIMAP4.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>

namespace {

// Gives each test its own dovecot and a prompt that records what the setup says. googletest runs
// TearDown after a skipped or failed SetUp too, so TearDown touches nothing that SetUp may not
// have made.
class MailboxList : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/sbin/dovecot")).isExecutable())
            GTEST_SKIP() << "dovecot is not installed";
        Peer = std::make_unique<TPeerScript>(QStringLiteral("dovecot_peer.py"), QStringList());
        ASSERT_TRUE(Peer->Started()) << Peer->Error().toStdString();
        SetEditorPrompt(&Prompt);
    }
    void TearDown() override
    {
        // The editor was handed a pointer to a member of this fixture, which must not stay
        // registered once the fixture is gone.
        SetEditorPrompt(nullptr);
        // The variable belongs to the whole process and would change which certificates later
        // tests trust.
        qunsetenv("SSL_CERT_FILE");
    }
    void Fill(TfrmZuraDoAddIMAP4& d, int secType, int port)
    {
        // The blanks around the address are deliberate: a listing succeeds only if the setup
        // removes them before it connects.
        d.EdtHost->setText(" 127.0.0.1 ");
        d.edtPort->setValue(port);
        d.EdtUsername->setText("mailer");
        d.EdtPassword->setText("secret word");
        d.cmbSecType->setCurrentIndex(secType);
        d.cmbSecMethod->setCurrentIndex(5);
    }
    QStringList Items(const QComboBox* box) const
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }
    // True means that the task ended within 30 s, not that it succeeded; the outcome is read from
    // Prompt and from the combo. WaitFor lets the worker finish while the test stands here.
    bool List(TfrmZuraDoAddIMAP4& d, QPushButton* button)
    {
        button->click();
        return WaitFor([&] { return !d.Task->Running(); }, std::chrono::seconds(30));
    }
    int ImapPort() const { return Peer->ReadyValue(QStringLiteral("port")).toInt(); }
    std::unique_ptr<TPeerScript> Peer;
    TTestPrompt Prompt;
};

}  // namespace

TEST_F(MailboxList, PlainListingFillsTheFieldsListDecoded)
{
    TfrmZuraDoAddIMAP4 d;
    Fill(d, 0, ImapPort());
    d.edtMailBox->setEditText("INBOX");
    ASSERT_TRUE(List(d, d.btnGetMailBoxes));
    EXPECT_TRUE(Prompt.WasAsked("List MailBoxes Successful")) << Prompt.Asked.join("|").toStdString();
    const QStringList items = Items(d.edtMailBox);
    EXPECT_TRUE(items.contains("INBOX")) << items.join(",").toStdString();
    EXPECT_TRUE(items.contains("Done")) << items.join(",").toStdString();
    // IMAP4 sends this name in its modified UTF-7, as &AMQ-rchiv, so the umlaut is found only if
    // the setup decodes the names.
    EXPECT_TRUE(items.contains(QString::fromUtf8("\xC3\x84rchiv"))) << items.join(",").toStdString();
    EXPECT_EQ(d.edtMailBox->currentText(), "INBOX") << "the typed name stays";
    EXPECT_EQ(d.edtMailBoxOnSuccess->count(), 0) << "only the button's own field is filled";
    EXPECT_EQ(d.windowTitle(), " Add/Upd IMAP4");
}

TEST_F(MailboxList, StartTlsListsWithATrustedCertificateAndRefusesAnUntrustedOne)
{
    TfrmZuraDoAddIMAP4 d;
    Fill(d, 3, ImapPort());
    // OpenSSL takes its trusted certificates from this file, so the server's own certificate
    // counts as trusted for the first listing.
    qputenv("SSL_CERT_FILE", QFile::encodeName(Peer->ReadyValue(QStringLiteral("cert"))));
    ASSERT_TRUE(List(d, d.btnGetMailBoxOnSuccess));
    EXPECT_TRUE(Prompt.WasAsked("List MailBoxes Successful")) << Prompt.Asked.join("|").toStdString();
    EXPECT_TRUE(Items(d.edtMailBoxOnSuccess).contains("Done"));

    qputenv("SSL_CERT_FILE", "/nonexistent/ca.pem");
    // WasAsked looks through what has been recorded so far, so the success message of the first
    // listing has to go before its absence can be checked.
    Prompt.Asked.clear();
    const QStringList before = Items(d.edtMailBoxOnSuccess);
    ASSERT_TRUE(List(d, d.btnGetMailBoxOnSuccess));
    EXPECT_FALSE(Prompt.WasAsked("List MailBoxes Successful"));
    EXPECT_TRUE(Prompt.WasAsked("certificate")) << Prompt.Asked.join("|").toStdString();
    EXPECT_EQ(Items(d.edtMailBoxOnSuccess), before) << "a failed listing leaves the list as it was";

    // A method this build cannot speak is named before any connection.
    Prompt.Asked.clear();
    // No wait follows the click: the task must not be running straight after it, which shows that
    // the refusal comes before a worker is started.
    d.cmbSecMethod->setCurrentIndex(3);
    d.btnGetMailBoxes->click();
    EXPECT_FALSE(d.Task->Running());
    EXPECT_TRUE(Prompt.WasAsked("cannot be used any more")) << Prompt.Asked.join("|").toStdString();
}

TEST_F(MailboxList, AWrongPasswordIsReported)
{
    TfrmZuraDoAddIMAP4 d;
    Fill(d, 0, ImapPort());
    // One blank more than the right password. If the setup trimmed passwords as it does the host,
    // this login would succeed.
    d.EdtPassword->setText("secret word ");
    ASSERT_TRUE(List(d, d.btnGetMailBoxes));
    EXPECT_TRUE(Prompt.WasAsked("Login failed")) << Prompt.Asked.join("|").toStdString();
    EXPECT_EQ(d.edtMailBox->count(), 0);
}

// Needs no dovecot, since a bare listener is enough: it takes the connection and sends no
// greeting, which leaves the session waiting.
TEST(MailboxListCancel, CancelEndsAServerThatNeverAnswers)
{
    TTestPrompt Prompt;
    SetEditorPrompt(&Prompt);
    QTcpServer silent;
    // Port 0 lets the system choose a free one, which serverPort() then tells.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    TfrmZuraDoAddIMAP4 d;
    d.EdtHost->setText("127.0.0.1");
    d.edtPort->setValue(silent.serverPort());
    d.EdtUsername->setText("mailer");
    d.EdtPassword->setText("pw");
    d.btnGetMailBoxes->click();
    ASSERT_TRUE(d.Task->Running());
    EXPECT_EQ(d.windowTitle(), "Please wait..");
    EXPECT_FALSE(d.btnAdd->isEnabled());
    // Cancel is pressed only once the connection is there, so it meets a session that waits for
    // the server and not one still about to start. A connection already queued is looked for
    // first, as waiting for a new one would miss it.
    ASSERT_TRUE(WaitFor([&] { return silent.hasPendingConnections() || silent.waitForNewConnection(10); },
                        std::chrono::seconds(30)));
    d.btnCancel->click();
    // The session's own wait is 60 s: ending well before it is the cancel's doing.
    ASSERT_TRUE(WaitFor([&] { return !d.Task->Running(); }, std::chrono::seconds(20)))
        << "Cancel did not end it";
    EXPECT_TRUE(Prompt.WasAsked("cancelled")) << Prompt.Asked.join("|").toStdString();
    EXPECT_EQ(d.windowTitle(), " Add/Upd IMAP4");
    EXPECT_TRUE(d.btnAdd->isEnabled());
    SetEditorPrompt(nullptr);
}
