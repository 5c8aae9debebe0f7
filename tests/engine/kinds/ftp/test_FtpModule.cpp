// The FTP worker module without a server: what its stored settings make of
// the client (TLS versions, certificate decision, proxies, secrets) and its
// handlers (control lines, progress).
#include "UnitFTP.h"

#include "Persistent.h"

#include <gtest/gtest.h>

namespace {

// In these rows an error goes with an empty version set, while a warning keeps the version usable:
// 4 still yields TLS 1.0 and 5 TLS 1.1. Stored 0, 6 and 7 all come out as TLS 1.2.
TEST(FtpModule, TlsVersionsByStoredValue)
{
    struct {
        int Stored;
        TSBVersions Versions;
        bool Error, Warning;
    } cases[] = {
        {0, sbTLS12, false, false}, {7, sbTLS12, false, false}, {6, sbTLS12, false, false},
        {1, 0, true, false},        {2, 0, true, false},        {3, 0, true, false},
        {4, sbTLS1, false, true},   {5, sbTLS11, false, true},  {8, 0, true, false},
        {-1, 0, true, false},
    };
    for (const auto& c : cases) {
        const TFtpTlsChoice t = FtpTlsVersions(c.Stored);
        EXPECT_EQ(t.Versions, c.Versions) << c.Stored;
        EXPECT_EQ(!t.Error.isEmpty(), c.Error) << c.Stored;
        EXPECT_EQ(!t.Warning.isEmpty(), c.Warning) << c.Stored;
        // Only 1 to 3 are held to this wording; 8 and -1 must fail too, but their message is left
        // open.
        if (c.Stored >= 1 && c.Stored <= 3) {
            EXPECT_TRUE(t.Error.contains(QLatin1String("protocol no longer supported")));
        }
    }
}

TEST(FtpModule, SslOnlyVersionFailsTheSetupAndLeavesNoVersion)
{
    TdmFTP m;
    QStringList lines;
    m.OnLog = [&](int, const QString& t) { lines << t; };
    m.SSLMode = 2;
    m.SSLVersions = 2;
    QString error;
    EXPECT_FALSE(m.ConfigureClient(error));
    EXPECT_TRUE(error.contains(QLatin1String("protocol no longer supported"))) << error.toStdString();
    // A refused setup must not leave versions from an earlier or default state enabled in the
    // client.
    EXPECT_EQ(m.ElFTPS.Versions, 0u);
    EXPECT_FALSE(lines.isEmpty());
    // Without TLS the stored version does not matter.
    m.SSLMode = 0;
    EXPECT_TRUE(m.ConfigureClient(error)) << error.toStdString();
}

// A valid certificate passes without a pin in modes 0 to 3. A pin rescues only a self-signed one,
// and only in modes 2 and 6; mode 3 refuses it, so the mode cannot be tested as a bit mask for 2.
// Invalid or unvalidated chains stay refused in mode 2 even when pinned.
TEST(FtpModule, CertificateDecisionByVerifyMode)
{
    const QString fp = QStringLiteral("AB:CD:EF:01");
    // Written without colons and in lower case, yet it must match fp, so the comparison rests on
    // the normalised form; the second entry shows that the list is split at commas.
    const QStringList pinned = NormalisedFingerprints(QStringLiteral("abcdef01, 1234"));
    using V = TSBCertificateValidity;
    struct {
        int Mode;
        V Validity;
        bool Pinned, Accepted;
    } cases[] = {
        {0, V::cvOk, false, true},           {0, V::cvSelfSigned, true, false}, {1, V::cvOk, false, true},
        {1, V::cvSelfSigned, true, false},   {3, V::cvSelfSigned, true, false}, {3, V::cvOk, false, true},
        {2, V::cvOk, false, true},           {2, V::cvSelfSigned, true, true},  {2, V::cvSelfSigned, false, false},
        {2, V::cvInvalid, true, false},      {2, V::cvChainUnvalidated, true, false},
        {4, V::cvSelfSigned, true, false},   {6, V::cvSelfSigned, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FtpCertificateAccepted(c.Mode, c.Validity, fp, c.Pinned ? pinned : QStringList{}), c.Accepted)
            << c.Mode << " " << int(c.Validity) << " " << c.Pinned;
}

TEST(FtpModule, SecretsAreStoredScrambledAndHandedOnPlain)
{
    TdmFTP m;
    ASSERT_TRUE(m.SetEncUserPassword(QStringLiteral("s3cret!")));
    ASSERT_TRUE(m.SetEncProxyPassword(QStringLiteral("proxy-pw")));
    ASSERT_TRUE(m.SetEncSocksPassword(QStringLiteral("socks-pw")));
    EXPECT_NE(m.Password, QStringLiteral("s3cret!"));
    EXPECT_FALSE(m.Password.isEmpty());
    EXPECT_EQ(Published::Get(&m, QStringLiteral("Password")).toString(), m.Password);
    EXPECT_EQ(m.GetDecUserPassword(), QStringLiteral("s3cret!"));
    // Goes through all dumped lines, so the plain password may not turn up under another
    // property's name either.
    for (const QString& line : Published::Dump(&m)) {
        EXPECT_FALSE(line.contains(QLatin1String("s3cret!"))) << line.toStdString();
        if (line.startsWith(QLatin1String("Password="))) {
            EXPECT_EQ(line, QStringLiteral("Password=***"));
        }
    }
    // SOCKS with a login is switched on so that the third password has a way to the client; all
    // three must arrive there unscrambled.
    m.UseSocks = true;
    m.SocksAuthentication = 1;
    m.SocksHost = QStringLiteral("127.0.0.1");
    QString error;
    ASSERT_TRUE(m.ConfigureClient(error)) << error.toStdString();
    EXPECT_EQ(m.ElFTPS.Password, QStringLiteral("s3cret!"));
    EXPECT_EQ(m.ElFTPS.ProxySettings.Password, QStringLiteral("proxy-pw"));
    EXPECT_EQ(m.ElFTPS.NetProxy.Password, "socks-pw");
    // A stored text that is not a scrambled one fails the setup instead of
    // logging in with garbage.
    m.Password = QString(QChar(0x4e2d));
    EXPECT_FALSE(m.ConfigureClient(error));
    EXPECT_TRUE(error.contains(QLatin1String("Password"))) << error.toStdString();
}

// The same module is configured twice, so the second setup has to replace what the first one left
// in the client.
TEST(FtpModule, ProxiesAndDataChannelSettingGoToTheClient)
{
    TdmFTP m;
    QString error;
    // An unknown proxy type falls back to none without failing the setup. With SOCKS and web
    // tunnelling both on, the tunnel wins and the client gets HttpConnect.
    m.ProxyType = 9;
    m.UseSocks = true;
    m.UseWebTunneling = true;
    m.WebTunnelAddress = QStringLiteral("127.0.0.1");
    ASSERT_TRUE(m.ConfigureClient(error));
    EXPECT_EQ(m.ElFTPS.ProxySettings.ProxyType, TSBFTPProxyType::ptNone);
    EXPECT_EQ(m.ElFTPS.NetProxy.Kind, net::TProxyKind::HttpConnect);
    EXPECT_FALSE(m.ElFTPS.UseProxySettingsForDataChannel);
    m.UseProxySettingsForDataChannel = true;
    m.UseWebTunneling = false;
    // The stored number is a choice, not the protocol version: 2 selects SOCKS5, now that the
    // tunnel no longer takes precedence.
    m.SocksVersion = 2;
    m.ProxyType = 4;
    ASSERT_TRUE(m.ConfigureClient(error));
    EXPECT_TRUE(m.ElFTPS.UseProxySettingsForDataChannel);
    EXPECT_EQ(m.ElFTPS.NetProxy.Kind, net::TProxyKind::Socks5);
    EXPECT_EQ(m.ElFTPS.ProxySettings.ProxyType, TSBFTPProxyType::ptUserPass);
}

TEST(FtpModule, ControlLinesWithPassAreMasked)
{
    TdmFTP m;
    QStringList logged;
    m.UseCtrlInfo = true;
    m.OnLog = [&](int, const QString& t) { logged << t; };
    // No ConfigureClient comes first: the module's handlers are already on the client once it is
    // constructed.
    m.ElFTPS.OnControlSendAsString(QStringLiteral("PASS hunter2"));
    // "pass" counts in any case and anywhere in the line, and the whole line is replaced, so this
    // is logged as "PASS ***" with no trace of SITE.
    m.ElFTPS.OnControlSendAsString(QStringLiteral("SITE setPaSsWoRd hunter2"));
    m.ElFTPS.OnControlSendAsString(QStringLiteral("CWD /in"));
    // One received block is split into a log entry per line, and the closing line break adds no
    // empty entry.
    m.ElFTPS.OnControlReceiveAsString(QStringLiteral("250-first\r\n250 second\r\n"));
    EXPECT_EQ(m.CtrlInfo.Text().split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() >= 5, true);
    EXPECT_FALSE(m.CtrlInfo.Text().contains(QLatin1String("hunter2")));
    EXPECT_EQ(logged, (QStringList{"Ctrl Snd: PASS ***", "Ctrl Snd: PASS ***", "Ctrl Snd: CWD /in",
                                   "Ctrl Rec: 250-first", "Ctrl Rec: 250 second"}));
}

TEST(FtpModule, ProgressAndCancelByDirection)
{
    TdmFTP m;
    std::vector<std::pair<int, qint64>> seen;
    bool stop = false;
    m.OnRuleProgress = [&](int d, qint64 p) { seen.emplace_back(d, p); };
    m.IsTerminated = [&](int) { return stop; };
    // Starts as true to show that the handler writes the flag on each call and does not merely set
    // it when stopping.
    bool cancel = true;
    m.DirectionId = 1;
    // The arguments are total, then current. A total of 0 is reported as 0 percent, not divided
    // by; further down 50 of 200 gives 25.
    m.ElFTPS.OnProgress(0, 10, cancel);
    EXPECT_FALSE(cancel);
    m.DirectionId = 2;
    m.ElFTPS.OnProgress(200, 50, cancel);
    stop = true;
    // The stop request does not swallow the report: 100 percent is still noted for direction 2.
    m.ElFTPS.OnProgress(200, 200, cancel);
    EXPECT_TRUE(cancel);
    // Without a direction nothing is reported and IsTerminated has no effect: stop is still true
    // here, yet cancel goes back to false, and seen keeps its three entries.
    m.DirectionId = 0;
    m.ElFTPS.OnProgress(200, 100, cancel);
    EXPECT_FALSE(cancel);
    EXPECT_EQ(seen, (std::vector<std::pair<int, qint64>>{{1, 0}, {2, 25}, {2, 100}}));
}

}  // namespace
