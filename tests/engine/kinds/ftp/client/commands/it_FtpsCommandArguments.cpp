// What a command may carry to the server: no byte that would end the line
// early (CR, LF, NUL), whether it was in the text or a charset made it, and
// no character the connection's encoding cannot hold. A refused command is
// never sent, and the session stays usable.
#include "FtpsClient.h"

#include "PeerScript.h"

#include <gtest/gtest.h>

namespace {

struct TArgCase {
    const char* Name;
    QString Argument;
    QString Charset;   // empty: none set
    bool ServerUtf8;   // what the server announced
    bool Sent;
};

class FtpsCommandArguments : public testing::TestWithParam<TArgCase> {};

// A plain session of the peer's user.
void LogIn(TElSimpleFTPSClient& c, const TPeerScript& server)
{
    c.SetAddress(QStringLiteral("127.0.0.1"));
    c.Port = server.Port();
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = false;
    c.PassiveMode = true;
    c.SetSocketTimeout(15000);
    c.Open();
    c.Login();
}

TEST_P(FtpsCommandArguments, RefusedArgumentsAreNeverSent)
{
    const TArgCase& tc = GetParam();
    TPeerScript server(QStringLiteral("proftpd_peer.py"), {});
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TElSimpleFTPSClient c;
    LogIn(c, server);
    c.ExtOPTSUTF8Supported = tc.ServerUtf8;
    if (!tc.Charset.isEmpty()) c.SetRemoteCharset(tc.Charset);
    QStringList sent;
    c.OnControlSendAsString = [&](const QString& s) { sent << s; };
    bool refused = false;
    try {
        // Any reply is accepted: only the client's own refusal raises.
        c.SendCmd(QStringLiteral("SIZE ") + tc.Argument, {});
    } catch (const EElFTPSError& e) {
        refused = true;
        EXPECT_TRUE(e.Message().contains(QLatin1String("refused")) || e.Message().contains(QLatin1String("cannot be sent")))
            << e.Message().toStdString();
    }
    EXPECT_EQ(!refused, tc.Sent);
    EXPECT_EQ(sent.size(), tc.Sent ? 1 : 0);
    c.SetRemoteCharset(QString());
    c.ExtOPTSUTF8Supported = true;
    EXPECT_NO_THROW(c.NOOP());
    c.Close(true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpsCommandArguments,
    testing::Values(TArgCase{"CarriageReturn", QStringLiteral("a\rDELE b"), {}, true, false},
                    TArgCase{"LineFeed", QStringLiteral("a\nDELE b"), {}, true, false},
                    TArgCase{"Nul", QString::fromUtf16(u"a\u0000b", 3), {}, true, false},
                    // Its low byte would be LF.
                    TArgCase{"AboveLatin1WithoutUtf8", QString::fromUtf16(u"a\u010Ab"), {}, false, false},
                    TArgCase{"Latin1WithoutUtf8", QString::fromUtf16(u"caf\u00E9"), {}, false, true},
                    TArgCase{"AboveLatin1WithUtf8", QString::fromUtf16(u"a\u010Ab"), {}, true, true},
                    // Every ASCII character takes a NUL byte in UTF-16.
                    TArgCase{"CharsetMakesNul", QStringLiteral("abc"), QStringLiteral("UTF-16LE"), true, false},
                    TArgCase{"CharsetKeepsText", QStringLiteral("abc"), QStringLiteral("ISO-8859-1"), true, true}),
    [](const testing::TestParamInfo<TArgCase>& i) { return std::string(i.param.Name); });

}  // namespace

namespace {

// SMNT carries its path and takes only 202 or 250: whatever else the
// server answers fails the call with that code, and the session goes on.
TEST(FtpsCommands, MountStructSendsSmntAndTakesOnlyItsCodes)
{
    TPeerScript server(QStringLiteral("proftpd_peer.py"), {});
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TElSimpleFTPSClient c;
    LogIn(c, server);
    QStringList sent;
    c.OnControlSendAsString = [&](const QString& s) { sent << s; };
    int code = 0;
    try {
        c.MountStruct(QStringLiteral("/pub"));
        code = c.LastReceivedReply().left(3).toInt();
    } catch (const EElFTPSUnacceptedReplyError& e) {
        code = e.ErrorCode();
        EXPECT_NE(code, 202);
        EXPECT_NE(code, 250);
    }
    EXPECT_GE(code, 200);
    EXPECT_EQ(sent, QStringList{QStringLiteral("SMNT /pub")});
    EXPECT_NO_THROW(c.NOOP());
    c.Close(true);
}

}  // namespace
