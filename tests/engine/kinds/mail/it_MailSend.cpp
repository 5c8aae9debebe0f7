// The mail module against a real SMTP server (aiosmtpd on loopback): what
// arrives is read back with Python's email package.

#include "DmSMTP.h"
#include "MailPeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>

namespace {

// A module, its peer and a temporary folder for one test. Each test calls Start before Send, as
// Start creates the peer and points the module at it. Members are destroyed in reverse order, so
// the module goes before its peer and the folder last.
class MailSend : public ::testing::Test {
protected:
    // Can be called again within a test: a new peer replaces the old one and the module gets its
    // port. The same module is kept, so settings not named here survive, and the body gains one
    // more line with each call.
    void Start(const QStringList& faults = {})
    {
        Peer = std::make_unique<TMailPeer>(QStringLiteral("none"), faults);
        ASSERT_TRUE(Peer->Started()) << Peer->Error().toStdString();
        Module.UseCommonSetup = false;
        Module.Address = QStringLiteral("127.0.0.1");
        Module.Port = Peer->Port();
        Module.EHLODomain = QStringLiteral("client.test");
        ASSERT_TRUE(Module.AssignSMTPSetup());
        // Set on the client itself, so tests can change it later without another AssignSMTPSetup.
        // The mail data is likewise handed over with each Send.
        Module.ElSMTP.SpoolFolder = Temp.Path();
        TDmMailData* d = Module.MailData();
        d->From = QStringLiteral("Sender <sender@corventax.test>");
        d->Too = QStringLiteral("a@x.test");
        d->Subject = QStringLiteral("File %SFN");
        d->Body()->Add(QStringLiteral("The file %SFN has %SFZ bytes."));
        d->Attachment = true;
    }

    // One mail for the file at path (the name shown: shown, else its own).
    bool Send(const QString& path, QString& info, const QString& shown = QString(), qint64 size = -1,
              const QString& fileName = QString())
    {
        // fileName replaces the name given to the module while path still points at the real file.
        // That allows names that could not be, or need not be, on disk.
        const QString name = fileName.isEmpty() ? path.section(QLatin1Char('/'), -1) : fileName;
        // A negative size means the size on disk. For a missing file that would be 0, so such
        // tests pass a size of their own.
        return Module.SendSMTPMsg(QStringLiteral("Test "), true, QStringLiteral("Rule"), Module.MailData(),
                                  name, Temp.Path() + QStringLiteral("/"), Temp.Path() + QStringLiteral("/"),
                                  QStringLiteral("ID1[SMTP]"), QString(),
                                  size >= 0 ? size : QFile(path).size(), QDateTime::currentDateTime(), path,
                                  shown.isEmpty() ? path : shown, QString(), 7, nullptr, QString(), info);
    }

    TTempDir Temp;
    std::unique_ptr<TMailPeer> Peer;
    TDmSMTP Module;
};

// A missing attachment gives the same empty string as an empty file, so tests that care check the
// number of attachments too.
QByteArray Hex(const QJsonObject& mail, int i)
{
    return mail.value("attachments").toArray().at(i).toObject().value("hex").toString().toLatin1();
}

}  // namespace

TEST_F(MailSend, AttachmentsArriveByteForByteUnderTheirNames)
{
    Start();
    // The contents cover no bytes at all, a NUL byte, which needs the explicit length, a size of
    // 307207 bytes that is no round number, and lines with leading dots and mixed line ends, which
    // must not be normalised inside an attachment.
    struct {
        const char* Name;
        QByteArray Data;
    } files[] = {
        {"empty.bin", QByteArray()},
        {"one.bin", QByteArray("\x00", 1)},
        {"Bericht für März ✓.dat", TestBytes(300 * 1024 + 7, 3)},
        {"lines.txt", QByteArray(".\r\n.x\n\r\n..\rend")},
    };
    for (const auto& f : files) {
        const QString path = Temp.Write(QString::fromUtf8(f.Name), f.Data);
        QString info;
        ASSERT_TRUE(Send(path, info)) << f.Name << info.toStdString();
        // A successful send leaves no text behind.
        EXPECT_TRUE(info.isEmpty()) << info.toStdString();
    }
    // The sends ran one after another, so mails[i] belongs to files[i].
    const auto mails = Peer->Parsed();
    ASSERT_EQ(mails.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QJsonObject& m = mails[i];
        // Defects are what Python's parser noted as malformed in the message.
        EXPECT_TRUE(m.value("defects").toArray().isEmpty()) << i;
        ASSERT_EQ(m.value("attachments").toArray().size(), 1) << i;
        const QJsonObject a = m.value("attachments").toArray().at(0).toObject();
        EXPECT_EQ(a.value("name").toString(), QString::fromUtf8(files[i].Name));
        EXPECT_EQ(Hex(m, 0), files[i].Data.toHex()) << files[i].Name;
        EXPECT_EQ(m.value("subject").toString(), QStringLiteral("File ") + QString::fromUtf8(files[i].Name));
        // For one.bin the expected text is "The file one.bin has 1 bytes."; trimming drops the
        // line end after the body.
        EXPECT_EQ(m.value("text").toString().trimmed(), QStringLiteral("The file %1 has %2 bytes.")
                                                            .arg(QString::fromUtf8(files[i].Name))
                                                            .arg(files[i].Data.size()));
        EXPECT_EQ(m.value("from").toString(), QStringLiteral("Sender <sender@corventax.test>"));
    }
    // The envelope takes the bare address, while the From header keeps the display name.
    EXPECT_EQ(Peer->Envelopes().at(0).value("from").toString(), QStringLiteral("sender@corventax.test"));
}

// A file name with CR LF cannot add a header field or a recipient: control
// characters leave every expanded header value, and the envelope comes from
// the module's own lists. Bcc recipients are in the envelope only.
TEST_F(MailSend, HeaderInjectionThroughAFileNameReachesNobody)
{
    Start();
    // Both ";" and "," separate addresses, and the empty entry between the two commas is dropped.
    Module.MailData()->Too = QStringLiteral("a@x.test; b@x.test,, c@x.test");
    Module.MailData()->Cc = QStringLiteral("cc@x.test");
    Module.MailData()->Bcc = QStringLiteral("hidden@x.test");
    const QString path = Temp.Write("plain.txt", "data");
    QString info;
    // The file on disk is plain.txt; only the name handed to the module holds the line breaks.
    ASSERT_TRUE(
        Send(path, info, QString(), -1, QStringLiteral("x.txt\r\nBcc: evil@attacker.test\r\nX-Evil: 1")))
        << info.toStdString();
    const auto mails = Peer->Parsed();
    ASSERT_EQ(mails.size(), 1);
    const QJsonObject& m = mails[0];
    // Just the CR and LF characters are gone. The rest of the name stays and runs together as
    // harmless subject text.
    EXPECT_EQ(m.value("subject").toString(), QStringLiteral("File x.txtBcc: evil@attacker.testX-Evil: 1"));
    EXPECT_TRUE(m.value("bcc").isNull());
    EXPECT_FALSE(m.value("headers").toArray().contains(QStringLiteral("X-Evil")));
    EXPECT_EQ(m.value("to").toArray(), QJsonArray({"a@x.test", "b@x.test", "c@x.test"}));
    EXPECT_EQ(m.value("cc").toArray(), QJsonArray({"cc@x.test"}));
    // The envelope lists To, then Cc, then Bcc, and the hidden recipient shows up here although
    // the headers don't name it.
    EXPECT_EQ(Peer->Envelopes().at(0).value("to").toArray(),
              QJsonArray({"a@x.test", "b@x.test", "c@x.test", "cc@x.test", "hidden@x.test"}));
}

// A destination's mail without its file is no delivery: nothing is sent and
// the answer is False. An event's mail goes out without it.
TEST_F(MailSend, MissingOrTooLargeAttachment)
{
    Start();
    const QString missing = Temp.File("gone.txt");
    QString info;
    Module.RequireAttachment = true;
    // The size is given because there is no file to measure.
    EXPECT_FALSE(Send(missing, info, QString(), 10));
    // Error texts start with a line break, which callers can rely on when they append them to
    // other text.
    EXPECT_TRUE(info.startsWith(QStringLiteral("\r\n"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("gone.txt"))) << info.toStdString();
    EXPECT_TRUE(Peer->Envelopes().isEmpty());

    Module.MailData()->MaxAttachment = 100;  // KiB
    // 100 KiB are 102400 bytes: a file of exactly that size still goes, one byte more is refused.
    const QString at = Temp.Write("at-limit.bin", TestBytes(102400, 5));
    const QString over = Temp.Write("over.bin", TestBytes(102401, 6));
    EXPECT_TRUE(Send(at, info)) << info.toStdString();
    EXPECT_FALSE(Send(over, info));
    EXPECT_TRUE(info.contains(QStringLiteral("too large"))) << info.toStdString();
    // Just the file at the limit has been delivered so far.
    EXPECT_EQ(Peer->Envelopes().size(), 1);

    // From here on the same two failures cost only the attachment: Send returns true, and info
    // still says what was left out.
    Module.RequireAttachment = false;
    EXPECT_TRUE(Send(missing, info, QString(), 10));
    EXPECT_TRUE(info.contains(QStringLiteral("gone.txt"))) << info.toStdString();
    EXPECT_TRUE(Send(over, info)) << info.toStdString();
    const auto mails = Peer->Parsed();
    // In order: the file at the limit, then the mails for the missing and the oversized file, both
    // without attachment.
    ASSERT_EQ(mails.size(), 3);
    EXPECT_EQ(Hex(mails[0], 0), TestBytes(102400, 5).toHex());
    EXPECT_TRUE(mails[1].value("attachments").toArray().isEmpty());
    EXPECT_TRUE(mails[2].value("attachments").toArray().isEmpty());
}

// The limit in bytes is computed in 64 bits: 4 GiB does not wrap to 0.
TEST_F(MailSend, LargeLimitDoesNotWrap)
{
    Start();
    Module.RequireAttachment = true;
    // 4194304 KiB times 1024 is 4294967296, exactly 2^32, whose low 32 bits are all zero. A
    // wrapped limit would turn away even this ten-byte file.
    Module.MailData()->MaxAttachment = 4 * 1024 * 1024;  // 4 GiB in KiB
    const QString path = Temp.Write("small.bin", "0123456789");
    QString info;
    EXPECT_TRUE(Send(path, info)) << info.toStdString();
    const auto mails = Peer->Parsed();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(Hex(mails[0], 0), QByteArray("0123456789").toHex());
}

// Only a 250 to the data counts; failures come back as False with the
// server's text, never as an exception, and the session ends with QUIT.
TEST_F(MailSend, RefusalsAreFalseWithTheText)
{
    // The first case has the server refuse the message data, the second a recipient. Text is a
    // part of the error that shows at which step it failed.
    struct {
        QStringList Faults;
        QString To;
        const char* Text;
    } cases[] = {
        {{QStringLiteral("data-554")}, QStringLiteral("a@x.test"), "Unaccepted server reply"},
        {{}, QStringLiteral("refuse@x.test"), "RCPT TO"},
    };
    for (const auto& c : cases) {
        Start(c.Faults);
        // Has to follow Start, which sets its own recipient.
        Module.MailData()->Too = c.To;
        const QString path = Temp.Write("f.txt", "x");
        QString info;
        EXPECT_FALSE(Send(path, info)) << c.Text;
        EXPECT_TRUE(info.startsWith(QStringLiteral("\r\n"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QString::fromLatin1(c.Text))) << info.toStdString();
        EXPECT_TRUE(Peer->Envelopes().isEmpty());
        // QUIT is checked just for the refused recipient, the case without a server fault.
        if (c.Faults.isEmpty()) EXPECT_TRUE(Peer->Commands().join("\n").contains("QUIT"));
    }
}

TEST_F(MailSend, NothingHappensWithoutMailOrOnABrokenSetup)
{
    Start();
    // Filled beforehand to show that the call clears it even when there is nothing to do.
    QString info = QStringLiteral("old");
    // The false argument says that no mail is wanted: the answer is False, but without an error
    // text.
    EXPECT_FALSE(Module.SendSMTPMsg("x", false, "r", Module.MailData(), "f", "", "", "", "", 0, QDateTime(),
                                    "", "", "", 0, nullptr, "", info));
    EXPECT_TRUE(info.isEmpty());
    // No place for the composed message: an error text, not an exception.
    Module.ElSMTP.SpoolFolder = Temp.File("no/such/folder");
    const QString path = Temp.Write("f.txt", "x");
    EXPECT_FALSE(Send(path, info));
    EXPECT_FALSE(info.isEmpty());
    // No sender: refused before anything is sent.
    Module.ElSMTP.SpoolFolder = Temp.Path();
    // A sender made of blanks counts as none.
    Module.MailData()->From = QStringLiteral("  ");
    EXPECT_FALSE(Send(path, info));
    EXPECT_TRUE(info.contains(QStringLiteral("originator"))) << info.toStdString();
    // Holds for all three calls above, as they share this peer.
    EXPECT_TRUE(Peer->Envelopes().isEmpty());
}

// A plain relay that wants a login: refused unless the module's own setting
// or the common setup lets the login go in clear.
TEST_F(MailSend, LoginOnAPlainSessionOnlyWhenTheSetupAllowsIt)
{
    // Common chooses where the login and the Allow flag are kept, in the module or in the common
    // setup. The outcome must depend on Allow alone.
    struct {
        bool Common;
        bool Allow;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "common " << c.Common << " allow " << c.Allow);
        Start({QStringLiteral("auth-plain-ok")});
        Module.Username = QStringLiteral("cx");
        ASSERT_TRUE(Module.SetEncUserPassword(QStringLiteral("secret")));
        // Stays false in the common cases, so a login that works there can only come from the
        // common setup's flag.
        Module.AllowAuthWithoutTLS = c.Allow && !c.Common;
        if (c.Common) {
            ASSERT_TRUE(CreateDmSMTPSetup(true));
            auto setup = DmSMTPSetup();
            // The common setup replaces the module's server values as a whole, so it needs
            // address, port and login as well as the flag.
            setup->Address = Module.Address;
            setup->Port = Module.Port;
            setup->Username = Module.Username;
            setup->Password = Module.Password;
            setup->AllowAuthWithoutTLS = c.Allow;
            Module.UseCommonSetup = true;
        }
        // Start has already assigned once, before the login was set, so the new values need this
        // second call.
        ASSERT_TRUE(Module.AssignSMTPSetup());
        const QString path = Temp.Write("f.txt", "x");
        QString info;
        EXPECT_EQ(Send(path, info), c.Allow) << info.toStdString();
        // When it is not allowed, the AUTH command is never sent, so the password does not cross
        // the plain connection.
        EXPECT_EQ(Peer->Commands().join("\n").contains("AUTH "), c.Allow);
        EXPECT_EQ(Peer->Envelopes().size(), c.Allow ? 1 : 0);
        if (!c.Allow) {
            EXPECT_TRUE(info.contains(QStringLiteral("not encrypted"))) << info.toStdString();
        }
        // The common setup is shared by the whole process; freeing it keeps one case's values out
        // of the next and out of other tests.
        CreateDmSMTPSetup(false);
    }
}

// A certificate the client refuses: the TLS layer's error line reaches
// CtrlInfo and the log only with UseCtrlInfo; the send fails either way.
TEST(MailSendTls, ErrorLineOnlyWithCtrlInfo)
{
    TMailPeer peer(QStringLiteral("starttls"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TTempDir temp;
    // OpenSSL reads its default root certificates from the file this variable names. With no such
    // file the peer's certificate has no trusted issuer, and it must be refused.
    qputenv("SSL_CERT_FILE", "/nonexistent/cx-no-roots.pem");
    for (const bool ctrlInfo : {false, true}) {
        SCOPED_TRACE(ctrlInfo);
        TDmSMTP m;
        m.UseCommonSetup = false;
        m.Address = QStringLiteral("127.0.0.1");
        m.Port = peer.Port();
        // Mode 2 asks for STARTTLS without requiring it. A refused certificate still ends the send
        // instead of falling back to plain text.
        m.SSLMode = 2;
        m.UseCtrlInfo = ctrlInfo;
        ASSERT_TRUE(m.AssignSMTPSetup());
        m.ElSMTP.SpoolFolder = temp.Path();
        QStringList logged;
        // Keeps level 1 lines only. The handler refers to the local list, which is declared after
        // the module, so nothing may be logged once the round ends.
        m.OnLog = [&](int level, const QString& text) {
            if (level == 1) logged << text;
        };
        TDmMailData* d = m.MailData();
        d->From = QStringLiteral("sender@corventax.test");
        d->Too = QStringLiteral("a@x.test");
        d->Subject = QStringLiteral("s");
        QString info;
        EXPECT_FALSE(m.SendSMTPMsg(QStringLiteral("Test "), true, QStringLiteral("Rule"), d, QStringLiteral("f"),
                                   QString(), QString(), QString(), QString(), 0, QDateTime::currentDateTime(),
                                   QString(), QString(), QString(), 0, nullptr, QString(), info));
        EXPECT_TRUE(info.contains(QStringLiteral("Server certificate rejected"))) << info.toStdString();
        const QString line = QStringLiteral("Errorcode: 48, Fatal: -1, Remote: 0");
        // Comparing with ctrlInfo checks both ways: the line is there when the setting is on and
        // absent when it is off.
        EXPECT_EQ(m.CtrlInfo.GetText().contains(line), ctrlInfo) << m.CtrlInfo.GetText().toStdString();
        EXPECT_EQ(logged.contains(line), ctrlInfo) << logged.join('\n').toStdString();
    }
    // The variable belongs to the process and would otherwise affect later TLS tests.
    qunsetenv("SSL_CERT_FILE");
    EXPECT_TRUE(peer.Envelopes().isEmpty());
}
