/*
 * Checks the client side of SMTP without a server: the encoding of message data, the parsing of
 * replies, headers and addresses, and the login and timeout settings. The data cases go through
 * one helper that hands chunks to an encoder and closes it, so they can test what is carried over
 * a chunk border. The other tests call one function or client setting directly and compare the
 * result. The version test does call Open, but expects an error before any connection is made.
 */
#include "SmtpClient.h"
#include "SmtpData.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

// One encoder takes the chunks in turn, since a CR or a line start at the end of one chunk decides
// how the next is read. Finish has to come last: it ends an open line and adds the closing dot
// line, so "a" becomes "a\r\n.\r\n".
std::string Encode(const std::vector<std::string>& chunks)
{
    TSMTPDataEncoder enc;
    std::string out;
    for (const std::string& c : chunks) enc.Feed(c.data(), c.size(), out);
    enc.Finish(out);
    return out;
}

}  // namespace

TEST(SmtpData, LineEndsAreNormalisedThenDotsStuffed)
{
    // The start of the data counts as a line start, so a lone "." is doubled. Empty input still
    // gets a CRLF before the final dot line.
    struct Case {
        std::vector<std::string> in;
        std::string out;
    } cases[] = {
        {{""}, "\r\n.\r\n"},
        {{"a"}, "a\r\n.\r\n"},
        {{"a\r\n"}, "a\r\n.\r\n"},
        {{".\r\n.x\r\n"}, "..\r\n..x\r\n.\r\n"},
        {{"."}, "..\r\n.\r\n"},
        // A bare LF "." LF must not end the data early.
        {{"a\n.\nMAIL FROM:<x>\n"}, "a\r\n..\r\nMAIL FROM:<x>\r\n.\r\n"},
        {{"a\r.\rb"}, "a\r\n..\r\nb\r\n.\r\n"},
        {{"a\r\n\r\n.b"}, "a\r\n\r\n..b\r\n.\r\n"},
        // Chunk borders: CR | LF, CR LF | ".", a bare CR at the end of a chunk.
        {{"a\r", "\n.b\r\n"}, "a\r\n..b\r\n.\r\n"},
        {{"a\r\n", ".b"}, "a\r\n..b\r\n.\r\n"},
        {{"a\r", ".b"}, "a\r\n..b\r\n.\r\n"},
        {{"a\n", "", ".\n"}, "a\r\n..\r\n.\r\n"},
        {{"a\r"}, "a\r\n.\r\n"},
        {{"x.y\r\n"}, "x.y\r\n.\r\n"},
    };
    for (const Case& c : cases) {
        // Joined only for the failure message, where the chunk borders are no longer visible.
        std::string joined;
        for (const auto& s : c.in) joined += s;
        EXPECT_EQ(Encode(c.in), c.out) << "input: " << joined;
    }
}

TEST(SmtpData, XTextEscapesPlusEqualsAndNonAscii)
{
    // "+" is 0x2B and "=" is 0x3D, hence +2B and +3D; "@" and "." stay as they are.
    EXPECT_EQ(SMTPXText(QStringLiteral("a+b=c@x.org")), QByteArray("a+2Bb+3Dc@x.org"));
    // Escaping works on the UTF-8 bytes: U+00E9 gives the two escapes +C3+A9, and the space gives
    // +20.
    EXPECT_EQ(SMTPXText(QStringLiteral("\u00e9 @x")), QByteArray("+C3+A9+20@x"));
}

TEST(SmtpData, EhloReplyExtensions)
{
    // The first line carries the peer's name, not an extension. Keywords match in any case, as
    // "dsn" shows.
    const TSMTPExtensions e = ParseEhloReply(QStringLiteral(
        "250-peer.test\r\n250-SIZE 1000\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250-dsn\r\n250-STARTTLS\r\n"
        "250-AUTH LOGIN PLAIN cram-md5 GSSAPI FOO\r\n250-AUTH=OLD\r\n250 ENHANCEDSTATUSCODES\r\n"));
    EXPECT_TRUE(e.Size);
    EXPECT_EQ(e.MaxMessageSize, 1000);
    EXPECT_TRUE(e.EightBitMime && e.SMTPUTF8 && e.DSN && e.StartTLS && e.StatusCodes);
    EXPECT_TRUE(e.AuthPlain && e.AuthLogin && e.SASL);
    // PLAIN and LOGIN have flags of their own and stay out of this list. The other known names are
    // listed in upper case; FOO and the value of "AUTH=" do not appear.
    EXPECT_EQ(e.SASLMechanisms, QStringList({QStringLiteral("CRAM-MD5"), QStringLiteral("GSSAPI")}));
    EXPECT_FALSE(e.Binary || e.Chunking);

    const TSMTPExtensions bare = ParseEhloReply(QStringLiteral("250-x\r\n250 SIZE\r\n"));
    // SIZE without a number is not taken as a stated limit.
    EXPECT_FALSE(bare.Size);
    const TSMTPExtensions single = ParseEhloReply(QStringLiteral("250 STARTTLS\r\n"));
    EXPECT_FALSE(single.StartTLS);  // a one-line reply has no extensions
}

TEST(SmtpData, BccFieldAndItsFoldedLinesAreRemoved)
{
    const QByteArray block("From: a@x\r\nBcc: b@x,\r\n c@x\r\nTo: d@x\r\nbcc: e@x\r\n\r\n");
    qint64 removed = 0;
    const QByteArray out = RemoveBccField(block, removed);
    EXPECT_EQ(out, QByteArray("From: a@x\r\nTo: d@x\r\nbcc: e@x\r\n\r\n"));
    // The count covers the field with its folded line and both line ends: 11 + 6 = 17 bytes.
    EXPECT_EQ(removed, qint64(strlen("Bcc: b@x,\r\n c@x\r\n")));
}

TEST(SmtpData, HeaderBlockStopsAtTheFirstEmptyLineAndLeavesTheBody)
{
    QByteArray data("From: a@x\nTo: b@x\n\nbody\n");
    QBuffer b(&data);
    b.open(QIODevice::ReadOnly);
    // The empty line belongs to the block, and bare LF line ends are accepted and kept.
    EXPECT_EQ(ReadHeaderBlock(b), QByteArray("From: a@x\nTo: b@x\n\n"));
    EXPECT_EQ(b.readAll(), QByteArray("body\n"));

    QByteArray noEnd("From: a@x\r\n");
    QBuffer c(&noEnd);
    c.open(QIODevice::ReadOnly);
    EXPECT_TRUE(ReadHeaderBlock(c).isEmpty());
    // Without an empty line the result is empty and the device is back at its start, so nothing is
    // lost to a later read.
    EXPECT_EQ(c.pos(), 0);
}

TEST(SmtpData, AddressListsWithNamesCommentsAndGroups)
{
    // The comma inside the quoted name does not split the entry. Group members come after the
    // plain addresses, so o@w precedes m@z although it is written later.
    EXPECT_EQ(
        ParseAddressList(QStringLiteral(" \"Doe, John\" <j@x.org>, k@y.org (Kay), Team: m@z, n@z;, o@w")),
        QStringList({QStringLiteral("j@x.org"), QStringLiteral("k@y.org"), QStringLiteral("o@w"),
                     QStringLiteral("m@z"), QStringLiteral("n@z")}));
    EXPECT_TRUE(ParseAddressList(QStringLiteral("undisclosed-recipients:;")).isEmpty());
}

TEST(SmtpData, MechanismListOrderAndPriorities)
{
    TElSMTPClient c;
    // On in a fresh client, and found whatever the case of the name.
    EXPECT_TRUE(c.GetSASLMechanism(QStringLiteral("cram-md5")));
    c.SetSASLMechanism(QStringLiteral("CRAM-MD5"), false);
    EXPECT_FALSE(c.GetSASLMechanism(QStringLiteral("CRAM-MD5")));
    c.SetSASLMechanism(QStringLiteral("XOAUTH2"), true);
    c.SetSASLMechanismPriority(QStringLiteral("NTLM"), 5);
    EXPECT_EQ(c.GetSASLMechanismPriority(QStringLiteral("NTLM")), 5);
    EXPECT_EQ(c.GetSASLMechanismPriority(QStringLiteral("GSSAPI")), 0);
    c.SetSASLMechanismPriority(QStringLiteral("GSSAPI"), 3);  // not listed: nothing changes
    EXPECT_FALSE(c.GetSASLMechanism(QStringLiteral("GSSAPI")));
}

TEST(SmtpData, EveryWaitHasALimit)
{
    TElSMTPClient c;
    // Zero does not mean waiting forever: Timeout still returns a positive limit.
    c.SocketTimeout = 0;
    EXPECT_GT(c.Timeout(), 0);
    c.SocketTimeout = 1500;
    EXPECT_EQ(c.Timeout(), 1500);
}

// Stored version indexes that name only SSL 2/3 (or nothing) fail before
// any connection; the others start TLS with what is left of them.
TEST(SmtpData, StoredVersionIndexesNeverOfferSsl)
{
    for (int index : {0, 1, 2, 8, -1}) {
        TElSMTPClient c;
        c.Address = QStringLiteral("127.0.0.1");
        // The port is not expected to be reached, as Open must throw first.
        c.Port = 1;
        c.UseSSL = true;
        c.Versions = SMTPVersionsForIndex(index);
        // Stays empty if Open does not throw, and then either check below fails.
        QString err;
        try {
            c.Open();
        } catch (const EElSSLCmdClientError& e) {
            err = e.Message();
        }
        if (index >= 0 && index <= 2)
            EXPECT_TRUE(err.startsWith(QLatin1String("SSL 2 and SSL 3 are not offered")))
                << index << err.toStdString();
        else
            EXPECT_EQ(err, QStringLiteral("No TLS version is allowed by the settings")) << index;
    }
    // The mask limits the check to these three bits; index 4 may set others outside it.
    EXPECT_EQ(SMTPVersionsForIndex(4) & (sbTLS1 | sbTLS11 | sbTLS12), unsigned(sbTLS1));
    EXPECT_EQ(SMTPVersionsForIndex(7), unsigned(sbTLS11 | sbTLS12));
    TElSMTPClient fresh;
    EXPECT_EQ(fresh.Versions, unsigned(sbTLS12));  // TLS 1.2 and newer
}
