/*
 * Sends mails through TElSMTPClient to a TSmtpPeer and compares what the peer kept with what was
 * handed in. Each test starts the peer, points the client at it with SetUpClient, opens, sends and
 * closes, and only then reads the peer's messages, envelopes and commands. The round trip runs
 * once for each pair of session kind and login mechanism; the other two tests use STARTTLS without
 * a login and look at how the client rewrites the data on its way.
 */
#include "support_SmtpMail.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

// A password beyond Latin-1: SASL values travel as UTF-8.
const QString kPassword = QStringLiteral("s\u00e9cr\u20act\u0141");

// Tls is "none", "starttls" or "implicit"; it sets up both the peer and the client and becomes
// part of the test's name.
struct TRoundTrip {
    const char* Tls;
    const char* Mechanism;  // PLAIN, LOGIN, CRAM-MD5
};

class SmtpRoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

}  // namespace

// Attachments of 0 bytes, 1 byte and 10 MiB arrive byte for byte, over
// each kind of session and with each way of logging in.
TEST_P(SmtpRoundTrip, AttachmentsArriveByteExact)
{
    const TRoundTrip p = GetParam();
    const QString tls = QLatin1String(p.Tls);
    QStringList faults;
    if (tls == QLatin1String("none")) faults << QStringLiteral("auth-plain-ok");
    // The mechanism is steered from both ends: CRAM-MD5 is what the client takes when nothing is
    // changed, PLAIN follows once CRAM-MD5 is switched off below, and LOGIN needs the peer's
    // "only-login" as well. The AUTH check further down proves that the steering worked.
    if (QLatin1String(p.Mechanism) == QLatin1String("LOGIN")) faults << QStringLiteral("only-login");
    TSmtpPeer peer(tls, faults, kPassword);
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();

    TElSMTPClient c;
    SetUpClient(c, peer, tls, 60000);
    c.Username = QStringLiteral("cx");
    c.Password = kPassword;
    c.AllowAuthWithoutTLS = tls == QLatin1String("none");
    if (QLatin1String(p.Mechanism) != QLatin1String("CRAM-MD5"))
        c.SetSASLMechanism(QStringLiteral("CRAM-MD5"), false);
    QStringList trace;
    c.OnControlSendAsString = [&](const QString& l) { trace << l; };
    // Starting at -1 makes the final comparison fail if progress is never reported.
    qint64 lastTotal = -1, lastCurrent = -1;
    c.OnProgress = [&](qint64 total, qint64 current, bool&) {
        lastTotal = total;
        lastCurrent = current;
    };

    // The one-byte file is a NUL, so its length is given explicitly; as a C string it would come
    // out empty.
    const QList<QPair<QString, QByteArray>> files{
        {QStringLiteral("empty.bin"), QByteArray()},
        {QStringLiteral("one.bin"), QByteArray("\x00", 1)},
        {QStringLiteral("big.bin"), TestBytes(10 * 1024 * 1024, 7)}};
    const QByteArray mail =
        MimeMail(QStringLiteral("sender@client.test"), QStringLiteral("rcpt@peer.test"), files);
    // QBuffer wants a QByteArray it may change, so it gets a copy and the const mail stays as the
    // reference for the comparison.
    ASSERT_NO_THROW({
        c.Open();
        EXPECT_EQ(c.SSLActive(), tls != QLatin1String("none"));
        c.Login();
        QByteArray copy = mail;
        QBuffer b(&copy);
        b.open(QIODevice::ReadOnly);
        c.Send(b);
        c.Close(false);
    }) << c.LastReply().toStdString();

    const QList<QByteArray> got = peer.Messages();
    ASSERT_EQ(got.size(), 1);
    // EXPECT_TRUE on the comparison keeps more than 10 MiB of mail out of the output when it
    // fails.
    EXPECT_TRUE(got[0] == mail) << "the delivered mail differs from the one sent";
    const auto back = Attachments(got[0]);
    ASSERT_EQ(back.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].first, files[i].first);
        EXPECT_TRUE(back[i].second == files[i].second) << files[i].first.toStdString();
    }
    EXPECT_EQ(lastTotal, mail.size());
    EXPECT_EQ(lastCurrent, mail.size());

    const QJsonObject env = peer.Envelopes().first();
    EXPECT_EQ(env.value(QStringLiteral("from")).toString(), QStringLiteral("sender@client.test"));
    EXPECT_EQ(env.value(QStringLiteral("login")).toString(), QStringLiteral("cx"));
    // The peer notes each command behind the state of its session, so a PLAIN login without TLS
    // reads "PLAIN AUTH PLAIN" and one over either kind of TLS "TLS AUTH PLAIN".
    const QString wanted =
        (tls == QLatin1String("none") ? QStringLiteral("PLAIN AUTH ") : QStringLiteral("TLS AUTH ")) +
        QLatin1String(p.Mechanism);
    bool authSeen = false;
    for (const QString& l : peer.Commands()) authSeen |= l.startsWith(wanted);
    EXPECT_TRUE(authSeen) << wanted.toStdString() << "\n"
                          << peer.Commands().join(QLatin1Char('\n')).toStdString();
    // The trace never shows a credential, not even in base64.
    const QString b64Password = QString::fromLatin1(kPassword.toUtf8().toBase64());
    for (const QString& l : trace) {
        EXPECT_FALSE(l.contains(kPassword)) << l.toStdString();
        // Eight base64 characters cover the first six bytes of the password, which also finds a
        // shortened copy. This fits a password encoded alone; AUTH PLAIN encodes it behind other
        // fields, so that line is compared as a whole.
        EXPECT_FALSE(l.contains(b64Password.left(8))) << l.toStdString();
        if (l.startsWith(QLatin1String("AUTH PLAIN"))) {
            EXPECT_EQ(l, QStringLiteral("AUTH PLAIN ***"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, SmtpRoundTrip,
                         ::testing::Values(TRoundTrip{"none", "PLAIN"}, TRoundTrip{"none", "LOGIN"},
                                           TRoundTrip{"none", "CRAM-MD5"}, TRoundTrip{"starttls", "PLAIN"},
                                           TRoundTrip{"starttls", "LOGIN"},
                                           TRoundTrip{"starttls", "CRAM-MD5"},
                                           TRoundTrip{"implicit", "PLAIN"}, TRoundTrip{"implicit", "LOGIN"},
                                           TRoundTrip{"implicit", "CRAM-MD5"}),
                         [](const auto& info) {
                             QString n = QLatin1String(info.param.Tls) + QLatin1Char('_') +
                                         QLatin1String(info.param.Mechanism);
                             // GoogleTest takes no hyphen in a test name: "CRAM-MD5" becomes
                             // "CRAMMD5".
                             return n.remove(QLatin1Char('-')).toStdString();
                         });

// Lines that begin with ".", also at a 64 KiB chunk border and after a bare
// LF, arrive as they were; every line end arrives as CR LF.
TEST(SmtpDelivery, DotLinesAndBareLineEndsArriveNormalised)
{
    TSmtpPeer peer(QStringLiteral("starttls"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    // Short lines (servers take at most 1000 bytes a line) up to the borders.
    auto fillTo = [](QByteArray& b, qsizetype at) {
        while (b.size() + 80 < at) b += QByteArray(78, 'f') + "\r\n";
        // What is left is 1 to 80 bytes without a line end, so the text added next begins exactly
        // at the wanted offset.
        b += QByteArray(at - b.size(), 'g');
    };
    // Besides true CR LF lines this holds a dot between bare LFs, followed by a MAIL command. Were
    // that dot taken for the end of the data, the peer would act on the command; the envelope
    // check at the end looks for its sender.
    QByteArray body("Subject: dots\r\n\r\n.\r\n.x\r\nmid\n.\nMAIL FROM:<evil@x>\nlast\r.r\r\n");
    // The CR lands at offset 65535, the last of the first 64 KiB, and its LF at 65536.
    fillTo(body, 65535);
    body += "\r\n.border\r\n";  // CR | LF split over two chunks
    fillTo(body, 65536 * 2 - 2);
    body += "\r\n.atchunk\r\nend";
    ASSERT_EQ(body.indexOf(".atchunk"), 65536 * 2);
    QByteArray expected = body;
    // The order matters: with CR LF reduced to LF first, a pair counts as one line end. Replacing
    // CR first would turn each pair into two.
    expected.replace("\r\n", "\n").replace('\r', '\n').replace("\n", "\r\n");
    // The body stops after "end", and the client closes that last line itself.
    expected += "\r\n";
    ASSERT_NO_THROW({
        c.Open();
        SendBytes(c, QStringLiteral("a@client.test"), {QStringLiteral("b@peer.test")}, body);
        c.Close(false);
    }) << c.LastReply().toStdString();
    const QList<QByteArray> got = peer.Messages();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].toStdString(), expected.toStdString());
    for (const QJsonObject& e : peer.Envelopes())
        EXPECT_NE(e.value(QStringLiteral("from")).toString(), QStringLiteral("evil@x"));
}

// The Bcc field and its folded line leave the data, its addresses stay recipients.
TEST(SmtpDelivery, BccIsRemovedFromTheDataButItsAddressesGetTheMail)
{
    TSmtpPeer peer(QStringLiteral("starttls"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    QByteArray mail(
        "From: Me <me@client.test>\r\nTo: you@peer.test\r\nBcc: hidden1@peer.test,\r\n"
        " hidden2@peer.test\r\nSubject: s\r\n\r\nbody\r\n");
    QBuffer b(&mail);
    b.open(QIODevice::ReadOnly);
    ASSERT_NO_THROW({
        c.Open();
        c.Send(b);
        c.Close(false);
    }) << c.LastReply().toStdString();
    const QList<QByteArray> got = peer.Messages();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0],
              QByteArray("From: Me <me@client.test>\r\nTo: you@peer.test\r\nSubject: s\r\n\r\nbody\r\n"));
    const QJsonObject env = peer.Envelopes().first();
    EXPECT_EQ(env.value(QStringLiteral("from")).toString(), QStringLiteral("me@client.test"));
    QStringList to;
    for (const auto& v : env.value(QStringLiteral("to")).toArray()) to << v.toString();
    EXPECT_EQ(to, QStringList({QStringLiteral("you@peer.test"), QStringLiteral("hidden1@peer.test"),
                               QStringLiteral("hidden2@peer.test")}));
    bool sizeSeen = false;
    // SIZE has to announce the data as it is sent: the 45 bytes of the Bcc field, its folded line
    // included, are taken off.
    const qint64 wantSize = mail.size() - qint64(strlen("Bcc: hidden1@peer.test,\r\n hidden2@peer.test\r\n"));
    for (const QString& l : peer.Commands())
        if (l.contains(QLatin1String(" MAIL ")))
            sizeSeen |= l.contains(QStringLiteral("SIZE=%1").arg(wantSize));
    EXPECT_TRUE(sizeSeen) << peer.Commands().join(QLatin1Char('\n')).toStdString();
}
