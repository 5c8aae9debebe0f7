// A quick transfer's 226 can reach the control connection before the client
// saw its data connection (accepted it, or finished its TLS handshake): the
// watch on the control connection during that wait must keep the reply for
// the end of the transfer, not swallow it.
#include "FtpsClient.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

namespace {

struct TCase {
    const char* Fault;
    const char* Tls;
};

class FtpsEarlyFinalReply : public ::testing::TestWithParam<TCase> {};

TEST_P(FtpsEarlyFinalReply, TransferEndsWithTheReplyThatCameFirst)
{
    const TCase& t = GetParam();
    TFtpPeer peer(TFtpPeer::TKind::Pyftpd, QLatin1String(t.Tls), {QStringLiteral("--fault"), QLatin1String(t.Fault)});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    const QByteArray data = TestBytes(70000, 7);
    peer.PutFile(QStringLiteral("quick.bin"), data);
    TElSimpleFTPSClient c;
    c.SetAddress(QStringLiteral("127.0.0.1"));
    c.Port = peer.Port();
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = QLatin1String(t.Tls) != QLatin1String("none");
    c.EncryptDataChannel = c.UseSSL;
    c.CAFile = peer.CertFile();
    c.PassiveMode = false;
    // A swallowed 226 shows as this wait running out.
    c.SetSocketTimeout(5000);
    c.TransferTimeout = 15000;
    QStringList trace;
    c.OnControlSendAsString = [&](const QString& s) { trace << QStringLiteral("> ") + s; };
    c.OnControlReceiveAsString = [&](const QString& s) { trace << QStringLiteral("< ") + s.trimmed(); };
    TTempDir local;
    const QString target = local.Path() + QStringLiteral("/quick.bin");
    try {
        c.Open();
        c.Login();
        EXPECT_TRUE(c.DownloadFile(QStringLiteral("quick.bin"), target));
        EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));  // the session is in step
    } catch (const EElFTPSError& e) {
        ADD_FAILURE() << e.Message().toStdString() << "\n" << trace.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(ReadAll(target), data);
}

INSTANTIATE_TEST_SUITE_P(Orders, FtpsEarlyFinalReply,
                         ::testing::Values(
                             // 226 before the server's connection is accepted.
                             TCase{"early-226", "none"},
                             // 226 while the data connection's TLS handshake runs.
                             TCase{"early-226-tls", "explicit"}),
                         [](const auto& info) {
                             std::string s = info.param.Fault;
                             for (char& ch : s)
                                 if (ch == '-') ch = '_';
                             return s;
                         });

}  // namespace
