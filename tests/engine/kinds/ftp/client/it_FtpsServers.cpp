// The client against proftpd (mod_tls, session reuse required) and
// pyftpdlib, in plain, explicit and implicit TLS, passive and active.
#include "FtpsClient.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

#include <QFile>

#include <iostream>

namespace {

struct TCase {
    TFtpPeer::TKind Kind;
    // One of none, explicit or implicit. The same word configures the server and the client and
    // becomes part of the test name.
    const char* Tls;
    bool Passive;
};

// Builds names such as Proftpd_explicit_Passive. GoogleTest accepts only letters, digits and
// underscores here, and each name must be unique.
std::string CaseName(const testing::TestParamInfo<TCase>& info)
{
    return std::string(info.param.Kind == TFtpPeer::TKind::Proftpd ? "Proftpd_" : "Pyftpd_") + info.param.Tls +
           (info.param.Passive ? "_Passive" : "_Active");
}

void Configure(TElSimpleFTPSClient& c, const TFtpPeer& peer, const char* tls)
{
    c.SetAddress(QStringLiteral("localhost"));
    c.Port = peer.Port();
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.SetSocketTimeout(20000);
    c.TransferTimeout = 20000;
    // Matters in active mode, where the client listens and waits for the server to open the data
    // connection.
    c.ListenTimeout = 20000;
    const QString mode = QLatin1String(tls);
    c.UseSSL = mode != QLatin1String("none");
    // The mode none also ends up as smExplicit, but UseSSL is false then.
    c.SSLMode = mode == QLatin1String("implicit") ? TSBSSLMode::smImplicit : TSBSSLMode::smExplicit;
    c.EncryptDataChannel = c.UseSSL;
    c.UseSSLSessionResumption = true;
    c.CAFile = peer.CertFile();
}

class FtpsServers : public testing::TestWithParam<TCase> {};

TEST_P(FtpsServers, LoginPwdListDownloadUpload)
{
    const TCase& tc = GetParam();
    TFtpPeer peer(tc.Kind, QLatin1String(tc.Tls));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    // 307207 bytes, which is no multiple of 1024, so the transfer ends with a partial block.
    const QByteArray content = TestBytes(300 * 1024 + 7);
    peer.PutFile(QStringLiteral("data.bin"), content);

    TElSimpleFTPSClient c;
    Configure(c, peer, tc.Tls);
    c.PassiveMode = tc.Passive;
    QStringList trace;
    c.OnControlSendAsString = [&](const QString& s) { trace << s; };
    c.OnControlReceiveAsString = [&](const QString& s) { trace << s.trimmed(); };
    c.OnLog = [&](int, const QString& s) { trace << s; };
    // Client errors are caught here so that the failure comes with the full exchange of commands
    // and replies.
    try {
    c.Open();
    const QString greeting = c.Login();
    EXPECT_TRUE(greeting.startsWith(QLatin1String("220")));
    // Holds both ways: encrypted when TLS is on, and not encrypted when it is off.
    EXPECT_EQ(c.SSLState() == TSBFTPSSLState::fsEncrypted, c.UseSSL);
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
    EXPECT_TRUE(c.ExtSIZESupported);

    QStringList names;
    c.GetNameList(names);
    EXPECT_TRUE(names.contains(QStringLiteral("data.bin"))) << names.join(QLatin1Char('|')).toStdString();
    // These values describe the latest data connection, here that of the name list, so they are
    // read before the next transfer.
    EXPECT_EQ(c.LastDataEncrypted(), c.UseSSL);
    if (c.UseSSL) {
        EXPECT_TRUE(c.LastDataSessionReused());
    }

    QByteArray got;
    c.Receive(QStringLiteral("data.bin"), [&](const char* d, size_t n) { got.append(d, qsizetype(n)); });
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content);

    qsizetype at = 0;
    // Copies at most size bytes and moves at forward; returning 0 marks the end. With a buffer of
    // 65536 bytes, say, it would return four full blocks, then 45063, then 0.
    c.Send(QStringLiteral("up.bin"), [&](char* buf, size_t size) {
        const qsizetype n = std::min<qsizetype>(qsizetype(size), content.size() - at);
        memcpy(buf, content.constData() + at, size_t(n));
        at += n;
        return size_t(n);
    });
    // Read straight from the server's folder, so an error in the client's own download cannot hide
    // one in the upload.
    EXPECT_TRUE(ReadAll(peer.Home() + QStringLiteral("/up.bin")) == content);

    // The password never shows in the trace.
    EXPECT_FALSE(trace.join(QLatin1Char('\n')).contains(QLatin1String("PASS secret")));
    // Proves that the login command was traced at all; without this, the check above would also
    // pass on an empty trace.
    EXPECT_TRUE(trace.contains(QStringLiteral("PASS ***")));
    c.Close(false);
    EXPECT_FALSE(c.Active());
    } catch (const EElFTPSError& e) {
        ADD_FAILURE() << e.what() << " (" << e.ErrorCode() << ")\n" << trace.join(QLatin1Char('\n')).toStdString();
    }
}

// Two servers, three TLS modes and two data directions give twelve cases, each with a server of
// its own.
INSTANTIATE_TEST_SUITE_P(
    All, FtpsServers,
    testing::Values(TCase{TFtpPeer::TKind::Proftpd, "none", true}, TCase{TFtpPeer::TKind::Proftpd, "none", false},
                    TCase{TFtpPeer::TKind::Proftpd, "explicit", true}, TCase{TFtpPeer::TKind::Proftpd, "explicit", false},
                    TCase{TFtpPeer::TKind::Proftpd, "implicit", true}, TCase{TFtpPeer::TKind::Proftpd, "implicit", false},
                    TCase{TFtpPeer::TKind::Pyftpd, "none", true}, TCase{TFtpPeer::TKind::Pyftpd, "none", false},
                    TCase{TFtpPeer::TKind::Pyftpd, "explicit", true}, TCase{TFtpPeer::TKind::Pyftpd, "explicit", false},
                    TCase{TFtpPeer::TKind::Pyftpd, "implicit", true}, TCase{TFtpPeer::TKind::Pyftpd, "implicit", false}),
    CaseName);

}  // namespace
