// DIGEST-MD5 and NTLM against the peer's own implementations of them, which
// of the offered mechanisms the client takes, and BDAT transfers.
#include "support_SmtpMail.h"

#include <gtest/gtest.h>

namespace {

// Offered is handed to the peer as its whole list of mechanisms. Taken is compared with the
// mechanism word of the first AUTH command in the peer's log.
struct TChoice {
    QStringList Offered;
    const char* Password;  // UTF-8
    const char* Taken;     // the mechanism the server saw
};

class SmtpMechanismChoice : public ::testing::TestWithParam<TChoice> {};

// Writes each name in the "mech=NAME" form that TSmtpPeer takes, after the plain faults in more.
// For example {"NTLM"} with {"auth-plain-ok"} gives {"auth-plain-ok", "mech=NTLM"}.
QStringList Faults(const QStringList& mechs, QStringList more = {})
{
    for (const QString& m : mechs) more << QStringLiteral("mech=") + m;
    return more;
}

// Runs f and turns its outcome into text, so that success and failure can both be checked with one
// string comparison. Only EElSSLCmdClientError is caught; another exception type goes on to the
// test framework. *code is written only on failure, so the caller must initialise it.
QString ErrorOf(const std::function<void()>& f, int* code = nullptr)
{
    try {
        f();
    } catch (const EElSSLCmdClientError& e) {
        if (code) *code = e.ErrorCode();
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

// Reduces each logged AUTH command to the verb and the mechanism. The log's session prefix is word
// 0, so "TLS AUTH NTLM abc" becomes "AUTH NTLM" and an initial response is dropped.
QStringList AuthLines(const TSmtpPeer& peer)
{
    QStringList out;
    for (const QString& l : peer.Commands())
        if (l.contains(QLatin1String(" AUTH "))) out << l.section(QLatin1Char(' '), 1, 2);
    return out;
}

// Every line ends in CRLF and none starts with a dot, so the delivered bytes can be compared with
// it as they stand, whether DATA or BDAT carried them.
const QByteArray kMail = "From: <a@client.test>\r\nTo: <b@peer.test>\r\nSubject: s\r\n\r\nbody\r\n";

}  // namespace

// The weak mechanisms are taken only when nothing stronger is offered;
// each logs in and the mail arrives.
TEST_P(SmtpMechanismChoice, TakesTheStrongestOfferedAndLogsIn)
{
    const TChoice& t = GetParam();
    const QString password = QString::fromUtf8(t.Password);
    TSmtpPeer peer(QStringLiteral("starttls"), Faults(t.Offered), password);
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    c.Username = QStringLiteral("cx");
    c.Password = password;
    QStringList trace;
    // Both directions go into one trace, which is printed if the session fails and is searched for
    // the password at the end.
    c.OnControlSendAsString = [&](const QString& l) { trace << l; };
    c.OnControlReceiveAsString = [&](const QString& l) { trace << l; };
    EXPECT_EQ(ErrorOf([&] {
                  c.Open();
                  c.Login();
                  SendBytes(c, QStringLiteral("a@client.test"), {QStringLiteral("b@peer.test")}, kMail);
                  c.Close(false);
              }),
              QStringLiteral("<no error>"))
        << trace.join(QLatin1Char('\n')).toStdString();
    // value(0) yields an empty string when no AUTH was logged, so the comparison fails instead of
    // reading past the list.
    EXPECT_EQ(AuthLines(peer).value(0).section(QLatin1Char(' '), 1, 1), QLatin1String(t.Taken));
    ASSERT_EQ(peer.Envelopes().size(), 1);
    EXPECT_EQ(peer.Envelopes().first().value(QStringLiteral("login")).toString(), QStringLiteral("cx"));
    EXPECT_EQ(peer.Messages().value(0), kMail);
    EXPECT_FALSE(trace.join(QLatin1Char('\n')).contains(password));
}

// The single offers use passwords with non-ASCII letters: U+0141 has no place in ISO 8859-1, while
// U+00E9 has. The longer offers fix the preference: DIGEST-MD5 before NTLM, CRAM-MD5 before both,
// PLAIN before DIGEST-MD5 and LOGIN before NTLM.
INSTANTIATE_TEST_SUITE_P(
    Offers, SmtpMechanismChoice,
    ::testing::Values(
        TChoice{{QStringLiteral("DIGEST-MD5")}, "s\u00e9cr\u20act\u0141", "DIGEST-MD5"},  // hashed as UTF-8
        TChoice{{QStringLiteral("DIGEST-MD5")}, "s\u00e9cret", "DIGEST-MD5"},              // hashed as ISO 8859-1
        TChoice{{QStringLiteral("NTLM")}, "s\u00e9cr\u20act\u0141", "NTLM"},
        TChoice{{QStringLiteral("NTLM"), QStringLiteral("DIGEST-MD5")}, "secret", "DIGEST-MD5"},
        TChoice{{QStringLiteral("DIGEST-MD5"), QStringLiteral("NTLM"), QStringLiteral("CRAM-MD5")}, "secret",
                "CRAM-MD5"},
        TChoice{{QStringLiteral("DIGEST-MD5"), QStringLiteral("PLAIN")}, "secret", "PLAIN"},
        TChoice{{QStringLiteral("NTLM"), QStringLiteral("LOGIN")}, "secret", "LOGIN"}));

// Each row gets its own peer and client, logs in expecting a given error, then sends a mail
// without having logged in. That second step shows that a failed exchange leaves client and server
// at the same point of the dialogue.
TEST(SmtpSasl, WeakMechanismsFailClearly)
{
    struct {
        QStringList Faults;
        const char* Tls;
        const char* Password;  // the client's; the peer's is "secret"
        bool DisableDigest;
        const char* Error;  // beginning of the message
    } cases[] = {
        // No credentials over a plain session, whatever the mechanism.
        {Faults({QStringLiteral("DIGEST-MD5")}, {QStringLiteral("auth-plain-ok")}), "none", "secret", false,
         "Authentication (DIGEST-MD5) refused"},
        {Faults({QStringLiteral("NTLM")}, {QStringLiteral("auth-plain-ok")}), "none", "secret", false,
         "Authentication (NTLM) refused"},
        // A server that does not prove it knows the password is not trusted.
        {Faults({QStringLiteral("DIGEST-MD5")}, {QStringLiteral("bad-rspauth")}), "starttls", "secret", false,
         "DIGEST-MD5: the server's answer does not prove"},
        {Faults({QStringLiteral("DIGEST-MD5")}), "starttls", "wrong", false, "Unaccepted server reply"},
        {Faults({QStringLiteral("NTLM")}), "starttls", "wrong", false, "Unaccepted server reply"},
        // Left out of the client's list: not used.
        {Faults({QStringLiteral("DIGEST-MD5")}), "starttls", "secret", true,
         "No SASL mechanisms supported by both the client and the server"},
    };
    for (const auto& k : cases) {
        TSmtpPeer peer(QLatin1String(k.Tls), k.Faults);
        ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
        TElSMTPClient c;
        SetUpClient(c, peer, QLatin1String(k.Tls));
        c.Username = QStringLiteral("cx");
        c.Password = QLatin1String(k.Password);
        // The row that sets this offers DIGEST-MD5 alone, so switching it off leaves the two sides
        // nothing in common.
        if (k.DisableDigest) c.SetSASLMechanism(QStringLiteral("DIGEST-MD5"), false);
        // Open stands outside ErrorOf, so a connection failure cannot pass for the expected login
        // error.
        c.Open();
        const QString err = ErrorOf([&] { c.Login(); });
        EXPECT_TRUE(err.startsWith(QLatin1String(k.Error))) << k.Error << " / " << err.toStdString();
        // On a plain session the refusal must come before anything is sent, so the peer may not
        // have logged a single AUTH.
        if (QLatin1String(k.Tls) == QLatin1String("none")) EXPECT_TRUE(AuthLines(peer).isEmpty());
        // The exchange was ended in step: the session still sends mail.
        EXPECT_EQ(ErrorOf([&] {
                      SendBytes(c, QStringLiteral("a@client.test"), {QStringLiteral("b@peer.test")}, kMail);
                  }),
                  QStringLiteral("<no error>"))
            << k.Error;
        EXPECT_FALSE(c.LastReply().contains(QLatin1String(k.Password)));
    }
}

namespace {

// BodySize counts the bytes after the blank line. Bcc adds a header line that must be gone from
// the delivered message.
struct TChunkCase {
    int BodySize;
    bool Bcc;
};

class SmtpChunks : public ::testing::TestWithParam<TChunkCase> {};

// Bare LF, lone CR, "." lines and every byte value: BDAT carries them as they are.
QByteArray Body(int size)
{
    QByteArray b = TestBytes(size, 3);
    const char* tricky = ".\n.\r\n\r.\r\n.";
    // Stops at the end of the body or of the pattern, whichever comes first, so size 0 gives an
    // empty body and larger ones start with the ten special bytes.
    for (int i = 0; i < size && tricky[i]; ++i) b[i] = tricky[i];
    return b;
}

}  // namespace

TEST_P(SmtpChunks, MessageArrivesAsSentInCountedChunks)
{
    const TChunkCase& t = GetParam();
    TSmtpPeer peer(QStringLiteral("starttls"), {QStringLiteral("chunking")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    // Chunks need this switch as well as the server's offer: WithoutBinaryModeDataIsUsed runs
    // against the same kind of peer without it and gets DATA.
    c.AllowBinaryMode = true;
    c.SetBinaryChunkSize(1024);
    const QByteArray header = "From: <a@client.test>\r\nTo: <b@peer.test>\r\n";
    const QByteArray bcc = t.Bcc ? QByteArray("Bcc: <hidden@peer.test>\r\n") : QByteArray();
    const QByteArray body = Body(t.BodySize);
    // No message has size -1, so the checks below also fail when OnProgress is not called.
    qint64 lastCurrent = -1, total = -1;
    c.OnProgress = [&](qint64 all, qint64 current, bool&) {
        total = all;
        lastCurrent = current;
    };
    EXPECT_EQ(ErrorOf([&] {
                  c.Open();
                  // A failing ASSERT returns from the lambda only. ErrorOf then reports no error,
                  // and the test stops at the message count below.
                  ASSERT_TRUE(c.ExtensionChunkingSupported());
                  SendBytes(c, QStringLiteral("a@client.test"), {QStringLiteral("b@peer.test")},
                            header + bcc + "\r\n" + body);
                  c.Close(false);
              }),
              QStringLiteral("<no error>"));
    // The expected message has no Bcc line, and the progress figures are checked against this
    // shorter size too.
    const QByteArray sent = header + "\r\n" + body;
    ASSERT_EQ(peer.Messages().size(), 1);
    EXPECT_TRUE(peer.Messages().first() == sent) << "the delivered bytes differ";
    EXPECT_EQ(lastCurrent, sent.size());
    EXPECT_EQ(total, sent.size());
    QStringList chunks;
    for (const QString& l : peer.Commands()) {
        if (l.contains(QLatin1String(" MAIL "))) {
            // BINARYMIME content may not travel by DATA, so this parameter goes together with the
            // check below that no DATA command was sent.
            EXPECT_TRUE(l.contains(QLatin1String("BODY=BINARYMIME"))) << l.toStdString();
            EXPECT_FALSE(l.contains(QLatin1String("SIZE="))) << l.toStdString();
        }
        EXPECT_FALSE(l.endsWith(QLatin1String(" DATA"))) << l.toStdString();
        if (l.contains(QLatin1String(" BDAT "))) chunks << l.section(QLatin1Char(' '), 1);
    }
    ASSERT_FALSE(chunks.isEmpty());
    // Comparing the two booleans checks both ways: the final chunk must carry LAST and no earlier
    // one may.
    for (int i = 0; i < chunks.size(); ++i)
        EXPECT_EQ(chunks[i].endsWith(QLatin1String(" LAST")), i == chunks.size() - 1) << chunks.join(QLatin1Char('|')).toStdString();
}

// Header and blank line take 44 bytes, so the messages sent are 44, 44, 1044, 3116 and 3117 bytes
// long. Against a chunk size of 1024 that is less than one chunk, just over one, and just over
// three.
INSTANTIATE_TEST_SUITE_P(Sizes, SmtpChunks,
                         ::testing::Values(TChunkCase{0, false}, TChunkCase{0, true}, TChunkCase{1000, true},
                                           TChunkCase{3 * 1024, false}, TChunkCase{3 * 1024 + 1, true}));

TEST(SmtpChunksFaults, WithoutBinaryModeDataIsUsed)
{
    TSmtpPeer peer(QStringLiteral("starttls"), {QStringLiteral("chunking")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    c.Open();
    SendBytes(c, QStringLiteral("a@client.test"), {QStringLiteral("b@peer.test")}, kMail);
    EXPECT_TRUE(peer.Commands().join(QLatin1Char('\n')).contains(QLatin1String(" DATA")));
    EXPECT_FALSE(peer.Commands().join(QLatin1Char('\n')).contains(QLatin1String(" BDAT")));
}

// A refused chunk fails the mail with its code; RSET follows and the
// session sends the next mail.
TEST(SmtpChunksFaults, RefusedChunkFailsThatMailOnly)
{
    TSmtpPeer peer(QStringLiteral("starttls"), {QStringLiteral("bdat-552")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSMTPClient c;
    SetUpClient(c, peer, QStringLiteral("starttls"));
    c.AllowBinaryMode = true;
    c.SetBinaryChunkSize(1024);
    c.Open();
    int code = 0;
    // 44 bytes of header and 5000 of body are more than four times the chunk size, so the mail
    // cannot fit in one chunk.
    const QByteArray big = "From: <a@client.test>\r\nTo: <b@peer.test>\r\n\r\n" + TestBytes(5000, 9);
    EXPECT_EQ(ErrorOf([&] { SendBytes(c, QStringLiteral("a@client.test"), {QStringLiteral("b@peer.test")}, big); },
                      &code),
              QStringLiteral("Unaccepted server reply"));
    EXPECT_EQ(code, 552);
    EXPECT_TRUE(peer.Commands().join(QLatin1Char('\n')).contains(QLatin1String(" RSET")));
    // The second mail uses the same connection with no new Open, so it passes only if the refused
    // transaction was really cleared.
    EXPECT_EQ(ErrorOf([&] { SendBytes(c, QStringLiteral("a@client.test"), {QStringLiteral("b@peer.test")}, kMail); }),
              QStringLiteral("<no error>"))
        << c.LastReply().toStdString() << "\n"
        << peer.Commands().join(QLatin1Char('\n')).toStdString();
    // One message in all: nothing of the refused mail was delivered.
    ASSERT_EQ(peer.Messages().size(), 1);
    EXPECT_EQ(peer.Messages().first(), kMail);
}
