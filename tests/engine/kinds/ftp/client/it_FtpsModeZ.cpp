// MODE Z: files of every awkward size, compressible and not, come back
// unchanged, plain and under TLS, from proftpd with mod_deflate; listings
// are inflated too. proftpd's own inflating of uploads loses data (it
// stores 5,291,786 bytes for a 5,242,887-byte stream that Python's zlib
// and ours agree on), so uploads go to the pyftpdlib peer, which inflates
// them with Python's zlib and marks a stream that did not end.
#include "FtpsClient.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

void Configure(TElSimpleFTPSClient& c, const TFtpPeer& peer, bool tls)
{
    c.SetAddress(QStringLiteral("localhost"));
    c.Port = peer.Port();
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = tls;
    c.EncryptDataChannel = tls;
    c.UseSSLSessionResumption = true;
    c.CAFile = peer.CertFile();
    c.PassiveMode = true;
    c.SetSocketTimeout(30000);
    c.TransferTimeout = 30000;
    c.ModeZ = true;
    if (qEnvironmentVariableIsSet("CX_FTP_TRACE")) {
        c.OnControlSendAsString = [](const QString& s) { fprintf(stderr, "> %s\n", qPrintable(s)); };
        c.OnControlReceiveAsString = [](const QString& s) { fprintf(stderr, "< %s", qPrintable(s)); };
        c.OnLog = [](int, const QString& s) { fprintf(stderr, "# %s\n", qPrintable(s)); };
    }
}

// Text that compresses well (about 1:20): lines of a log.
QByteArray Compressible(qsizetype size)
{
    QByteArray out;
    out.reserve(size + 64);
    for (int i = 0; out.size() < size; ++i)
        out += QByteArray("2026-12-16 10:00:00 rule ") + QByteArray::number(i % 97) + " delivered file.txt\r\n";
    out.truncate(size);
    return out;
}

struct TZCase {
    TFtpPeer::TKind Kind;
    bool Tls;
    int Level;
};

class FtpsModeZ : public testing::TestWithParam<TZCase> {};

TEST_P(FtpsModeZ, RoundTripsMatchAndAreCompressed)
{
    const TZCase& k = GetParam();
    const bool proftpd = k.Kind == TFtpPeer::TKind::Proftpd;
    TFtpPeer peer(k.Kind, k.Tls ? QStringLiteral("explicit") : QStringLiteral("none"),
                  {proftpd ? QStringLiteral("--deflate") : QStringLiteral("--mode-z")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TTempDir local;
    TElSimpleFTPSClient c;
    Configure(c, peer, k.Tls);
    c.ModeZLevel = k.Level;
    c.SetFTPBufferSize(32 * 1024);
    c.Open();
    c.Login();
    ASSERT_TRUE(c.ModeZSupported);
    ASSERT_TRUE(c.ModeZActive());
    struct TFile {
        qsizetype Size;
        bool Text;
    };
    const TFile files[] = {{0, false},     {1, false},     {65535, false},           {65536, true},
                           {65537, false}, {65537, true},  {5 * 1024 * 1024 + 7, true}, {3 * 1024 * 1024 + 1, false}};
    for (const TFile& f : files) {
        const QString name = QStringLiteral("z%1%2.bin").arg(f.Size).arg(f.Text ? "t" : "b");
        const QByteArray content = f.Text ? Compressible(f.Size) : TestBytes(f.Size, unsigned(f.Size));
        const QString src = local.Write(name, content);
        qint64 wire = 0;
        if (proftpd) {
            peer.PutFile(name, content);
        } else {
            ASSERT_TRUE(c.UploadFile(src, name)) << name.toStdString();
            wire = c.TotalDataBytesSent;
            EXPECT_EQ(ReadAll(peer.Home() + QLatin1Char('/') + name), content) << name.toStdString();
            EXPECT_FALSE(QFileInfo::exists(peer.Home() + QLatin1Char('/') + name + QStringLiteral(".ztrunc")))
                << name.toStdString();
        }
        const QString back = local.File(QStringLiteral("back_") + name);
        ASSERT_TRUE(c.DownloadFile(name, back)) << name.toStdString();
        EXPECT_EQ(ReadAll(back), content) << name.toStdString();
        if (f.Text && f.Size > 60000) {
            // The bytes on the wire were the compressed ones, both ways.
            if (!proftpd) {
                EXPECT_LT(wire, f.Size / 4) << name.toStdString();
            }
            EXPECT_LT(c.TotalDataBytesReceived, f.Size / 4) << name.toStdString();
        }
    }
    // A listing comes compressed as well (from proftpd; the stand-in
    // compresses files only).
    if (proftpd) {
        TElFTPFileInfoList list;
        c.ListDirectory(QString(), list, QStringLiteral("z*.bin"), true, true, false);
        EXPECT_EQ(list.size(), std::size(files));
    }
    c.Close(false);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FtpsModeZ,
                         testing::Values(TZCase{TFtpPeer::TKind::Proftpd, false, 6},
                                         TZCase{TFtpPeer::TKind::Proftpd, true, 6},
                                         TZCase{TFtpPeer::TKind::Pyftpd, false, 6}, TZCase{TFtpPeer::TKind::Pyftpd, false, 9},
                                         TZCase{TFtpPeer::TKind::Pyftpd, false, 1}, TZCase{TFtpPeer::TKind::Pyftpd, true, 6}),
                         [](const testing::TestParamInfo<TZCase>& i) {
                             return std::string(i.param.Kind == TFtpPeer::TKind::Proftpd ? "proftpd_" : "pyftpd_") +
                                    (i.param.Tls ? "Tls" : "Plain") + "_Level" + std::to_string(i.param.Level);
                         });

// A client left at its defaults asks for deflate level 8.
TEST(FtpsModeZ, DefaultLevelIsEight)
{
    TFtpPeer peer(TFtpPeer::TKind::Pyftpd, QStringLiteral("none"), {QStringLiteral("--mode-z")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSimpleFTPSClient c;
    Configure(c, peer, false);
    QStringList sent;
    c.OnControlSendAsString = [&](const QString& s) { sent << s.trimmed(); };
    c.Open();
    c.Login();
    ASSERT_TRUE(c.ModeZActive());
    EXPECT_TRUE(sent.contains(QStringLiteral("MODE Z LEVEL 8"))) << sent.join('|').toStdString();
    c.Close(false);
}

// Without MODE Z on the server side the setting changes nothing.
TEST(FtpsModeZ, ServerWithoutItTransfersPlain)
{
    TFtpPeer peer(TFtpPeer::TKind::Proftpd, QStringLiteral("none"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TTempDir local;
    TElSimpleFTPSClient c;
    Configure(c, peer, false);
    c.Open();
    c.Login();
    EXPECT_FALSE(c.ModeZActive());
    const QByteArray content = Compressible(200000);
    ASSERT_TRUE(c.UploadFile(local.Write(QStringLiteral("p.txt"), content), QStringLiteral("p.txt")));
    EXPECT_EQ(c.TotalDataBytesSent, content.size());
    EXPECT_EQ(ReadAll(peer.Home() + QStringLiteral("/p.txt")), content);
}

}  // namespace
