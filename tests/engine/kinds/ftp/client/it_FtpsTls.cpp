// Certificate checks, session reuse and CCC against proftpd with mod_tls.
#include "FtpsClient.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

namespace {

// Every setting a login to the explicit-TLS peer needs, so that a test changes just the one it is
// about. Giving the peer's own certificate as CA file makes it trusted, and the address is a name
// because the certificate is checked against it.
void Configure(TElSimpleFTPSClient& c, const TFtpPeer& peer)
{
    c.SetAddress(QStringLiteral("localhost"));
    c.Port = peer.Port();
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = true;
    c.SSLMode = TSBSSLMode::smExplicit;
    c.EncryptDataChannel = true;
    c.UseSSLSessionResumption = true;
    c.PassiveMode = true;
    c.CAFile = peer.CertFile();
    c.SetSocketTimeout(15000);
    c.TransferTimeout = 15000;
}

// Turns the expected failure into its message. Only EElFTPSError is caught, so another exception
// still fails the test, and the fixed text for success cannot pass for a message.
QString ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EElFTPSError& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

TEST(FtpsTls, UntrustedCertificateIsRejectedUnlessSelfSignedIsAllowed)
{
    TFtpPeer peer(TFtpPeer::TKind::Proftpd, QStringLiteral("explicit"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    {
        TElSimpleFTPSClient c;
        Configure(c, peer);
        c.CAFile.clear();
        // Open stands outside ErrorOf: in explicit mode the connection starts in plain text, and
        // the certificate is judged during Login.
        c.Open();
        EXPECT_TRUE(ErrorOf([&] { c.Login(); }).startsWith(QLatin1String("Server certificate rejected")));
    }
    {
        TElSimpleFTPSClient c;
        Configure(c, peer);
        c.CAFile.clear();
        c.AllowSelfSignedCertificate = true;
        QStringList log;
        c.OnLog = [&](int, const QString& s) { log << s; };
        c.Open();
        c.Login();
        QStringList names;
        c.GetNameList(names);  // the data connection is checked too, and logged
        // Two lines at least: one for the control connection, one for the data connection of the
        // listing.
        EXPECT_GE(log.filter(QLatin1String("certificate accepted")).size(), 2) << log.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(FtpsTls, HostNameMismatchIsRejected)
{
    TFtpPeer peer(TFtpPeer::TKind::Proftpd, QStringLiteral("explicit"),
                  {QStringLiteral("--cert-name"), QStringLiteral("other.invalid")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSimpleFTPSClient c;
    Configure(c, peer);
    c.AllowSelfSignedCertificate = true;  // does not cover another host's certificate
    c.Open();
    const QString err = ErrorOf([&] { c.Login(); });
    EXPECT_TRUE(err.startsWith(QLatin1String("Server certificate rejected"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("host name"))) << err.toStdString();
}

TEST(FtpsTls, SessionReuseIsWhatTheServerRequires)
{
    TFtpPeer peer(TFtpPeer::TKind::Proftpd, QStringLiteral("explicit"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    peer.PutFile(QStringLiteral("a.txt"), "abc");
    TElSimpleFTPSClient c;
    Configure(c, peer);
    c.UseSSLSessionResumption = false;
    c.Open();
    c.Login();
    QStringList names;
    // Login works without resumption; it is the data connection that the server refuses when it
    // does not resume the control connection's session.
    EXPECT_NE(ErrorOf([&] { c.GetNameList(names); }), QStringLiteral("<no error>"));

    TElSimpleFTPSClient r;
    Configure(r, peer);
    r.Open();
    r.Login();
    for (int i = 0; i < 3; ++i) {  // every data connection resumes, not only the first
        names.clear();
        r.GetNameList(names);
        EXPECT_EQ(names, QStringList{QStringLiteral("a.txt")});
        EXPECT_TRUE(r.LastDataSessionReused());
    }
}

TEST(FtpsTls, ClearCommandChannelGoesOnInPlainText)
{
    TFtpPeer peer(TFtpPeer::TKind::Proftpd, QStringLiteral("explicit"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSimpleFTPSClient c;
    Configure(c, peer);
    c.Open();
    c.Login();
    c.ClearCommandChannel();
    EXPECT_EQ(c.SSLState(), TSBFTPSSLState::fsPlain);
    // A command answered after the switch shows that both sides left TLS at the same point of the
    // stream.
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
}

TEST(FtpsTls, VersionsOpenSslCannotOfferAreRefusedClearly)
{
    TElSimpleFTPSClient c;
    c.SetAddress(QStringLiteral("127.0.0.1"));
    c.Versions = sbSSL2 | sbSSL3;
    // No peer is started here. Matching the version names keeps a mere connection error from
    // passing as the refusal.
    EXPECT_TRUE(ErrorOf([&] { c.Open(); }).contains(QLatin1String("SSL 2 and SSL 3")));
}

}  // namespace
