/*
 * Drives TElSMTPClient into refusals, stalls and malformed replies, and checks that it stops with
 * the right error and sends nothing it should not. Each test starts a TSmtpPeer, mostly with named
 * faults that change its behaviour, sets the client up against it and runs the failing step inside
 * ErrorOf, which turns the client's exception into text and code. The peer's record of commands
 * then shows what really reached the server, which the client's own error cannot prove. Some tests
 * go on with the same client to show whether its session is still usable.
 */
#include "support_SmtpMail.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

bool AnyCommand(const TSmtpPeer& peer, const QString& prefix)
{
    for (const QString& l : peer.Commands())
        if (l.section(QLatin1Char(' '), 1).startsWith(prefix)) return true;
    return false;
}

QString Dump(const TSmtpPeer& peer)
{
    return peer.Commands().join(QLatin1Char('\n'));
}

// Returns the message of the client's exception, or an empty string when nothing was thrown. The
// code is written only on an error, so a caller presets it to a value that the expected one
// differs from. An exception of another type is not caught and fails the test.
template <typename F>
QString ErrorOf(F&& f, int* code = nullptr)
{
    try {
        f();
    } catch (const EElSSLCmdClientError& e) {
        if (code) *code = e.ErrorCode();
        return e.Message();
    }
    return QString();
}

}  // namespace

// Credentials never go over a plain session: not with TLS off, not when an
// attacker strips STARTTLS from the EHLO reply; the setting lets them.
TEST(SmtpFaults, NoCredentialsOverAPlainSession)
{
    for (const char* mode : {"none", "stripped"}) {
        SCOPED_TRACE(mode);
        const bool stripped = QLatin1String(mode) == QLatin1String("stripped");
        TSmtpPeer peer(stripped ? QStringLiteral("starttls") : QStringLiteral("none"),
                       {QStringLiteral("auth-plain-ok"), QStringLiteral("strip-starttls")});
        ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
        TElSMTPClient c;
        SetUpClient(c, peer, stripped ? QStringLiteral("starttls") : QStringLiteral("none"));
        c.Username = QStringLiteral("cx");
        c.Password = QStringLiteral("secret");
        // RequireTLS is not set, so a missing STARTTLS does not stop Open; the session simply
        // stays plain, and it is Login that has to refuse.
        ASSERT_NO_THROW(c.Open());
        EXPECT_FALSE(c.SSLActive());
        const QString err = ErrorOf([&] { c.Login(); });
        EXPECT_TRUE(err.contains(QLatin1String("not encrypted"))) << err.toStdString();
        c.Close(false);
        // The error text alone would not show whether the credentials had already left; the peer's
        // record does.
        EXPECT_FALSE(AnyCommand(peer, QStringLiteral("AUTH"))) << Dump(peer).toStdString();
    }
    TSmtpPeer peer(QStringLiteral("none"), {QStringLiteral("auth-plain-ok")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("none"));
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    // The same plain session as in the first round of the loop; this setting alone turns the
    // refusal into a login.
    c.AllowAuthWithoutTLS = true;
    EXPECT_NO_THROW({
        c.Open();
        c.Login();
    });
    EXPECT_TRUE(AnyCommand(peer, QStringLiteral("AUTH")));
}

// With TLS required, a server without STARTTLS, or one that refuses it,
// ends the session before any AUTH.
TEST(SmtpFaults, RequiredTlsMissingOrRefusedFailsBeforeAuth)
{
    for (const char* fault : {"strip-starttls", "starttls-500"}) {
        SCOPED_TRACE(fault);
        TSmtpPeer peer(QStringLiteral("starttls"), {QLatin1String(fault), QStringLiteral("auth-plain-ok")});
        ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
        TElSMTPClient c;
        SetUpClient(c, peer, QStringLiteral("starttls"));
        // This turns a session that would go on in plain into an error; the last part of the test
        // leaves it out and opens without one.
        c.RequireTLS = true;
        c.Username = QStringLiteral("cx");
        c.Password = QStringLiteral("secret");
        int code = -1;
        const QString err = ErrorOf(
            [&] {
                c.Open();
                c.Login();
            },
            &code);
        EXPECT_EQ(err, QStringLiteral("Server cannot perform SSL negotiation"));
        // Both faults give the same text. Only the refused command has a reply of the server
        // behind it, so only there is the code compared.
        if (QLatin1String(fault) == QLatin1String("starttls-500")) {
            EXPECT_EQ(code, 500);
        }
        c.Close(true);
        EXPECT_FALSE(AnyCommand(peer, QStringLiteral("AUTH"))) << Dump(peer).toStdString();
    }
    // Without the requirement a 500 keeps the session plain, without an error.
    TSmtpPeer peer(QStringLiteral("starttls"), {QStringLiteral("starttls-500")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    EXPECT_NO_THROW(c.Open());
    EXPECT_FALSE(c.SSLActive());
}

// Replies sent behind the 220 of STARTTLS would be taken for the encrypted
// session's: the client stops there.
TEST(SmtpFaults, DataBehindTheStartTlsReplyIsRefused)
{
    TSmtpPeer peer(QStringLiteral("starttls"), {QStringLiteral("starttls-inject")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"), 3000);
    const QString err = ErrorOf([&] { c.Open(); });
    EXPECT_TRUE(err.contains(QLatin1String("behind its STARTTLS reply"))) << err.toStdString();
    // The client must also have dropped the connection, so that no later call can go on with a
    // session whose replies are in doubt.
    EXPECT_FALSE(c.Active());
}

// A handshake that never comes ends at the time-out with 73730.
TEST(SmtpFaults, StalledHandshakeEndsAtTheTimeout)
{
    TSmtpPeer peer(QStringLiteral("starttls"), {QStringLiteral("starttls-stall")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    // The peer takes STARTTLS and then stays silent, so the 700 ms given here are what ends the
    // wait.
    SetUpClient(c, peer, QStringLiteral("starttls"), 700);
    QStringList errors;
    c.OnError = [&](int code, bool fatal, bool remote) { errors << QString::fromStdString(net::TlsAlertLine(code, fatal, remote)); };
    int code = 0;
    QElapsedTimer t;
    t.start();
    const QString err = ErrorOf([&] { c.Open(); }, &code);
    // The text is that of a refused STARTTLS; the code tells the two apart, 500 for the refusal
    // and the time-out's own number here.
    EXPECT_EQ(err, QStringLiteral("Server cannot perform SSL negotiation"));
    EXPECT_EQ(code, kSMTPErrTlsTimeout);
    // The bound is wide on purpose of slow machines: it shows that the wait ends, not how exactly
    // it keeps to 700 ms.
    EXPECT_LT(t.elapsed(), 30000);
    EXPECT_EQ(errors, QStringList{QStringLiteral("Errorcode: 73730, Fatal: -1, Remote: 0")});
}

// Verification is on: a certificate nobody vouches for is refused, in the
// handshake, with the alert that says why.
TEST(SmtpFaults, UntrustedCertificateIsRefused)
{
    for (const char* tls : {"starttls", "implicit"}) {
        SCOPED_TRACE(tls);
        TSmtpPeer peer{QString::fromLatin1(tls)};
        ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
        TElSMTPClient c;
        SetUpClient(c, peer, QLatin1String(tls));
        // The tests that complete a handshake keep the CA file; without it nothing vouches for the
        // peer's certificate.
        c.CAFile.clear();
        QStringList errors;
        c.OnError = [&](int code, bool fatal, bool remote) { errors << QString::fromStdString(net::TlsAlertLine(code, fatal, remote)); };
        const QString err = ErrorOf([&] { c.Open(); });
        EXPECT_TRUE(err.startsWith(QLatin1String("Server certificate rejected"))) << err.toStdString();
        EXPECT_FALSE(c.Active());
        // Refused in the handshake: the server was sent "unknown CA".
        EXPECT_EQ(errors, QStringList{QStringLiteral("Errorcode: 48, Fatal: -1, Remote: 0")});
    }
}

// A refused login shows "***" for every credential line, in the error
// text, the last reply and the trace.
TEST(SmtpFaults, RefusedAuthMasksCredentials)
{
    for (const char* mech : {"PLAIN", "LOGIN", "CRAM-MD5"}) {
        SCOPED_TRACE(mech);
        const bool login = QLatin1String(mech) == QLatin1String("LOGIN");
        // The mechanism is chosen as in the round trip test: "only-login" for LOGIN, and CRAM-MD5
        // switched off for all but itself.
        TSmtpPeer peer(QStringLiteral("starttls"),
                       login ? QStringList{QStringLiteral("only-login")} : QStringList{});
        ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
        TElSMTPClient c;
        SetUpClient(c, peer, QStringLiteral("starttls"));
        c.Username = QStringLiteral("cx");
        c.Password = QStringLiteral("wrong-password");
        if (QLatin1String(mech) != QLatin1String("CRAM-MD5"))
            c.SetSASLMechanism(QStringLiteral("CRAM-MD5"), false);
        QStringList trace;
        c.OnControlSendAsString = [&](const QString& l) { trace << l; };
        ASSERT_NO_THROW(c.Open());
        int code = 0;
        const QString err = ErrorOf([&] { c.Login(); }, &code);
        EXPECT_EQ(code, 535);
        EXPECT_TRUE(err.endsWith(QLatin1String("***"))) << err.toStdString();
        // The password is looked for as text, in base64 alone and in base64 behind the user name
        // as AUTH PLAIN may join them; the user name is looked for in base64 too. Twelve
        // characters stand for nine whole bytes, so no padding or shortened tail can hide a match.
        // The length 20 is given because the joined string contains NULs.
        const QStringList secrets{
            QStringLiteral("wrong-password"),
            QString::fromLatin1(QByteArray("wrong-password").toBase64()).left(12),
            QString::fromLatin1(QByteArray("cx\0cx\0wrong-password", 20).toBase64()).left(12),
            QString::fromLatin1(QByteArray("cx").toBase64())};
        for (const QString& s : secrets) {
            EXPECT_FALSE(err.contains(s)) << err.toStdString();
            EXPECT_FALSE(c.LastReply().contains(s));
            for (const QString& l : trace) EXPECT_FALSE(l.contains(s)) << l.toStdString();
        }
    }
}

// A recipient refused with 550 fails the send with that code; RSET leaves
// the session able to carry the next mail.
TEST(SmtpFaults, RefusedRecipientFailsTheSendAndTheSessionGoesOn)
{
    TSmtpPeer peer(QStringLiteral("starttls"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    ASSERT_NO_THROW(c.Open());
    int code = 0;
    const QString err = ErrorOf(
        [&] {
            // The first recipient is accepted and the second refused; the mail must then go to
            // neither, which the count of messages at the end confirms.
            SendBytes(c, QStringLiteral("a@client.test"),
                      {QStringLiteral("ok@peer.test"), QStringLiteral("refuse@peer.test")},
                      "Subject: x\r\n\r\nx\r\n");
        },
        &code);
    EXPECT_EQ(code, 550);
    EXPECT_TRUE(err.contains(QLatin1String("RCPT TO: <refuse@peer.test>"))) << err.toStdString();
    // RSET has been sent by now, yet LastReply still holds the refusal and not the answer to RSET,
    // so a caller can report the cause.
    EXPECT_TRUE(c.LastReply().startsWith(QLatin1String("550"))) << c.LastReply().toStdString();
    EXPECT_TRUE(AnyCommand(peer, QStringLiteral("RSET")));
    ASSERT_NO_THROW(SendBytes(c, QStringLiteral("a@client.test"), {QStringLiteral("ok@peer.test")},
                              "Subject: y\r\n\r\ny\r\n"));
    c.Close(false);
    // Only the second mail is there: the recipient accepted before the refusal got nothing of the
    // first.
    ASSERT_EQ(peer.Messages().size(), 1);
    EXPECT_EQ(peer.Messages()[0], QByteArray("Subject: y\r\n\r\ny\r\n"));
}

// No line break or control character of an address reaches the wire, nor
// one that the low byte of a wide character would make (U+010A is LF + 0x100).
TEST(SmtpFaults, AddressInjectionIsRefusedBeforeAnyCommand)
{
    TSmtpPeer peer(QStringLiteral("starttls"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    ASSERT_NO_THROW(c.Open());
    // Beyond line breaks and a tab, the list has a ">" that would close the address and add a
    // parameter of its own, a non-ASCII address that this peer has not announced support for, and
    // an empty one.
    const QStringList bad{QStringLiteral("a@x>\r\nRCPT TO:<evil@x"),
                          QStringLiteral("a@x\nDATA"),
                          QStringLiteral("a\u010a@x"),
                          QStringLiteral("a@x> NOTIFY=NEVER"),
                          QStringLiteral("\u00fc@x"),
                          QStringLiteral("a\t@x"),
                          QStringLiteral("")};
    for (const QString& to : bad) {
        const QString err = ErrorOf([&] { SendBytes(c, QStringLiteral("a@client.test"), {to}, "x\r\n"); });
        EXPECT_TRUE(err.startsWith(QLatin1String("Address refused"))) << err.toStdString();
        const QString errFrom = ErrorOf([&] {
            // An empty sender is legal in SMTP, as the return path of a bounce, so the sender's
            // turn puts an address with a CR in its place.
            SendBytes(c, to.isEmpty() ? QStringLiteral("a\r@x") : to, {QStringLiteral("b@peer.test")},
                      "x\r\n");
        });
        EXPECT_TRUE(errFrom.startsWith(QLatin1String("Address refused"))) << errFrom.toStdString();
        // The error names a refused address without carrying its line breaks on into a log or a
        // message.
        EXPECT_FALSE(err.contains(QLatin1Char('\n')) || err.contains(QLatin1Char('\r')));
    }
    // The first call of each round has a valid sender and a bad recipient, so the recipients too
    // must be checked before MAIL goes out.
    EXPECT_FALSE(AnyCommand(peer, QStringLiteral("MAIL"))) << Dump(peer).toStdString();
    EXPECT_FALSE(AnyCommand(peer, QStringLiteral("RCPT"))) << Dump(peer).toStdString();
    // The domain is text from the settings as well; with a line break in it, Open has to end in an
    // error and the MAIL behind the break must not arrive as a command.
    c.Domain = QStringLiteral("client\r\nMAIL FROM:<x>");
    EXPECT_FALSE(ErrorOf([&] { c.Open(); }).isEmpty());
    EXPECT_FALSE(AnyCommand(peer, QStringLiteral("MAIL"))) << Dump(peer).toStdString();
}

// With SMTPUTF8 announced a UTF-8 address goes as UTF-8 with the SMTPUTF8
// parameter; U+010A stays itself.
TEST(SmtpFaults, Utf8AddressesWhenTheServerTakesThem)
{
    TSmtpPeer peer(QStringLiteral("starttls"), {QStringLiteral("utf8")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    ASSERT_NO_THROW({
        c.Open();
        EXPECT_TRUE(c.ExtensionSMTPUTF8Supported());
        SendBytes(c, QStringLiteral("j\u00fcrgen@client.test"), {QStringLiteral("\u010auser@peer.test")},
                  "x\r\n");
    }) << c.LastReply().toStdString();
    ASSERT_EQ(peer.Envelopes().size(), 1);
    const QJsonObject e = peer.Envelopes().first();
    EXPECT_EQ(e.value(QStringLiteral("from")).toString(), QStringLiteral("j\u00fcrgen@client.test"));
    // In UTF-8 U+010A is the bytes C4 8A, neither of them a line feed, so the character refused on
    // a peer without SMTPUTF8 can pass here.
    EXPECT_EQ(e.value(QStringLiteral("to")).toArray().first().toString(),
              QStringLiteral("\u010auser@peer.test"));
    EXPECT_TRUE(e.value(QStringLiteral("mail_options")).toArray().contains(QStringLiteral("SMTPUTF8")));
}

// DSN: RET and ENVID on MAIL; NOTIFY=NEVER when nothing is asked for, else
// the choices with ORCPT in xtext.
TEST(SmtpFaults, DsnParameters)
{
    TSmtpPeer peer(QStringLiteral("starttls"), {QStringLiteral("dsn")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    // The callback is asked with the recipient's address; leaving the options untouched, as for
    // the first recipient, gives NOTIFY=NEVER.
    c.OnDSNOptions = [](const QString& to, TSBSMTPDSNOptions& o) {
        if (to.startsWith(QLatin1String("a+b"))) o = sdnFailure | sdnDelay;
    };
    ASSERT_NO_THROW({
        c.Open();
        EXPECT_TRUE(c.ExtensionDSNSupported());
        SendBytes(c, QStringLiteral("s@client.test"),
                  {QStringLiteral("plain@peer.test"), QStringLiteral("a+b=c@peer.test")}, "x\r\n");
    }) << c.LastReply().toStdString();
    QString mail, plain, tagged;
    for (const QString& l : peer.Commands()) {
        if (l.startsWith(QLatin1String("TLS MAIL"))) mail = l;
        if (l.startsWith(QLatin1String("TLS RCPT plain"))) plain = l;
        if (l.startsWith(QLatin1String("TLS RCPT a+b"))) tagged = l;
    }
    // The ENVID is matched by its form alone, 16 capitals or digits, and has to be followed by a
    // blank or the end of the line.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(" RET=HDRS ENVID=[A-Z0-9]{16}( |$)")).match(mail).hasMatch())
        << mail.toStdString();
    EXPECT_EQ(plain, QStringLiteral("TLS RCPT plain@peer.test NOTIFY=NEVER"));  // and no ORCPT
    // In xtext "+" is written as +2B and "=" as +3D, since both have a meaning of their own there;
    // the client also puts the address in capitals.
    EXPECT_EQ(tagged, QStringLiteral(
                          "TLS RCPT a+b=c@peer.test NOTIFY=FAILURE,DELAY ORCPT=RFC822;A+2BB+3DC@PEER.TEST"));
}

// EHLO refused: HELO, no extensions, so no SIZE and no AUTH.
TEST(SmtpFaults, HeloWhenEhloIsRefused)
{
    TSmtpPeer peer(QStringLiteral("none"), {QStringLiteral("ehlo-502")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("none"));
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    // Login is called with credentials on a plain session and still raises nothing: with no AUTH
    // on offer there is nothing to send, so it returns and the mail goes out without a login.
    ASSERT_NO_THROW({
        c.Open();
        c.Login();
        SendBytes(c, QStringLiteral("s@client.test"), {QStringLiteral("r@peer.test")}, "x\r\n");
    }) << c.LastReply().toStdString();
    EXPECT_TRUE(AnyCommand(peer, QStringLiteral("HELO client.test")));
    EXPECT_FALSE(AnyCommand(peer, QStringLiteral("AUTH")));
    for (const QString& l : peer.Commands())
        if (l.contains(QLatin1String(" MAIL "))) {
            EXPECT_FALSE(l.contains(QLatin1String("SIZE"))) << l.toStdString();
        }
    EXPECT_EQ(peer.Messages().size(), 1);
}

// Unlike a server that offers no AUTH, where Login returns quietly, one whose mechanisms are all
// unknown to the client makes Login fail, so the caller does not go on believing it is logged in.
TEST(SmtpFaults, OnlyUnknownSaslMechanisms)
{
    TSmtpPeer peer(QStringLiteral("starttls"), {QStringLiteral("auth-sasl-only")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    c.Username = QStringLiteral("cx");
    ASSERT_NO_THROW(c.Open());
    EXPECT_EQ(ErrorOf([&] { c.Login(); }),
              QStringLiteral("No SASL mechanisms supported by both the client and the server"));
}

// Malformed and endless replies fail at once instead of growing memory.
TEST(SmtpFaults, MalformedAndEndlessReplies)
{
    for (const char* fault : {"bad-multiline", "endless-reply"}) {
        SCOPED_TRACE(fault);
        TSmtpPeer peer(QStringLiteral("none"), {QLatin1String(fault)});
        ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
        TElSMTPClient c;
        SetUpClient(c, peer, QStringLiteral("none"), 10000);
        // The text is not the one of a time-out, so the client gave up because of the reply itself
        // and did not wait out its 10 seconds.
        EXPECT_EQ(ErrorOf([&] { c.Open(); }), QStringLiteral("Invalid server reply"));
    }
}

// A server that stops answering: the wait ends at the time-out.
TEST(SmtpFaults, UnansweredCommandTimesOut)
{
    TSmtpPeer peer(QStringLiteral("none"), {QStringLiteral("stall-mail")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("none"), 700);
    ASSERT_NO_THROW(c.Open());
    int code = 0;
    EXPECT_EQ(ErrorOf([&] { SendBytes(c, QStringLiteral("s@x"), {QStringLiteral("r@x")}, "x\r\n"); }, &code),
              QStringLiteral("Timeout occurred"));
    // A wait for a reply has its own code, different from the 73730 of a stalled handshake.
    EXPECT_EQ(code, 10060);
}

// The end of DATA refused: the send fails with the code, RSET follows.
TEST(SmtpFaults, RefusedDataFailsWithItsCode)
{
    TSmtpPeer peer(QStringLiteral("none"), {QStringLiteral("data-554")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("none"));
    ASSERT_NO_THROW(c.Open());
    int code = 0;
    // Here the refusal comes after the content was sent; the code is the server's own, and the
    // RSET below clears the transaction as after a refused recipient.
    EXPECT_EQ(ErrorOf([&] { SendBytes(c, QStringLiteral("s@x"), {QStringLiteral("r@x")}, "x\r\n"); }, &code),
              QStringLiteral("Unaccepted server reply"));
    EXPECT_EQ(code, 554);
    EXPECT_TRUE(AnyCommand(peer, QStringLiteral("RSET")));
}

// A cancelled transfer ends the session without QUIT and without an error;
// nothing is delivered.
TEST(SmtpFaults, CancelReturnsQuietlyAndDeliversNothing)
{
    TSmtpPeer peer(QStringLiteral("starttls"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    // The first report beyond 100000 bytes cancels, long before the end of the 1398104 bytes that
    // 1 MiB makes in base64.
    c.OnProgress = [](qint64, qint64 current, bool& cancel) { cancel = current > 100000; };
    ASSERT_NO_THROW(c.Open());
    const QString err = ErrorOf(
        [&] { SendBytes(c, QStringLiteral("s@x"), {QStringLiteral("r@x")}, TestBytes(1 << 20).toBase64()); });
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    EXPECT_FALSE(c.Active());
    // In the middle of DATA the server would read any command as a line of the mail, so the client
    // can only drop the connection; the peer, never having seen the closing dot, keeps no message.
    EXPECT_FALSE(AnyCommand(peer, QStringLiteral("QUIT"))) << Dump(peer).toStdString();
    EXPECT_FALSE(AnyCommand(peer, QStringLiteral("RSET"))) << Dump(peer).toStdString();
    EXPECT_TRUE(peer.Messages().isEmpty());
}
