// How a transfer ends: the data must end and the server must confirm it,
// whatever arrived before; keep-alive commands sent during a transfer are
// answered later and never taken for another command's reply.
#include "FtpsClient.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <chrono>
#include <thread>

namespace {

void Configure(TElSimpleFTPSClient& c, const TFtpPeer& peer, bool tls = false)
{
    c.SetAddress(tls ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"));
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
    c.ListenTimeout = 30000;
}

struct TEndCase {
    const char* Fault;
    bool KnownSize;    // through DownloadFile (SIZE first) or Receive without a size
    int Code;          // expected ErrorCode, 0: any
    const char* Text;  // expected start of the message, empty: any
};

class FtpsTransferEnd : public testing::TestWithParam<TEndCase> {};

// A file that grew after its size was taken is read to the end of its data
// and then fails (more than announced); a 426 after every byte arrived
// fails too. Nothing takes the final name, and the session stays in step.
TEST_P(FtpsTransferEnd, FailsAndKeepsTheSessionInStep)
{
    const TEndCase& k = GetParam();
    TFtpPeer peer(TFtpPeer::TKind::Pyftpd, QStringLiteral("none"), {QStringLiteral("--fault"), QLatin1String(k.Fault)});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    const QByteArray content = TestBytes(300000, 7);
    peer.PutFile(QStringLiteral("g.bin"), content);
    TTempDir local;
    const QString target = local.File(QStringLiteral("g.bin"));
    TElSimpleFTPSClient c;
    Configure(c, peer);
    c.Open();
    c.Login();
    QByteArray got;
    try {
        if (k.KnownSize)
            c.DownloadFile(QStringLiteral("g.bin"), target);
        else
            c.Receive(QStringLiteral("g.bin"), [&](const char* d, size_t n) { got.append(d, qsizetype(n)); });
        FAIL() << "the transfer succeeded";
    } catch (const EElFTPSError& e) {
        if (k.Code) {
            EXPECT_EQ(e.ErrorCode(), k.Code) << e.Message().toStdString();
        }
        EXPECT_TRUE(e.Message().startsWith(QLatin1String(k.Text))) << e.Message().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(target));
    if (!k.KnownSize) {
        // What reached the caller is the file's own bytes; the reply decides.
        // A 426 read while the data connection was still being made ends the
        // wait before the data is read, which fails the transfer just as well.
        EXPECT_TRUE(content.startsWith(got)) << got.size() << " bytes that are not the file's";
    }
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
}

INSTANTIATE_TEST_SUITE_P(Faults, FtpsTransferEnd,
                         testing::Values(TEndCase{"grow-data", true, 0, "The server sent more data"},
                                         TEndCase{"full-426", true, 426, "Unaccepted server reply"},
                                         TEndCase{"full-426", false, 426, "Unaccepted server reply"}),
                         [](const testing::TestParamInfo<TEndCase>& i) {
                             std::string n = std::string(i.param.Fault) + (i.param.KnownSize ? "_Sized" : "_Unsized");
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

struct TKeepAliveCase {
    TFtpPeer::TKind Kind;
    bool Tls;
    bool Upload;
};

class FtpsKeepAlive : public testing::TestWithParam<TKeepAliveCase> {};

// With a short interval every slow block is followed by a NOOP that is not
// waited for; its answers (before or after the 226, as the server likes)
// are read at the end, so the next command gets its own reply.
TEST_P(FtpsKeepAlive, NoopsDuringATransferAreAnsweredLater)
{
    const TKeepAliveCase& k = GetParam();
    TFtpPeer peer(k.Kind, k.Tls ? QStringLiteral("explicit") : QStringLiteral("none"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    const QByteArray content = TestBytes(2 * 1024 * 1024 + 3, 9);
    TTempDir local;
    const QString src = local.Write(QStringLiteral("k.bin"), content);
    peer.PutFile(QStringLiteral("k.bin"), content);
    TElSimpleFTPSClient c;
    Configure(c, peer, k.Tls);
    c.SetFTPBufferSize(64 * 1024);
    c.TransferKeepAliveInterval = 1;
    QStringList sent;
    bool inTransfer = false;
    int noops = 0;
    c.OnControlSendAsString = [&](const QString& s) {
        sent << s;
        if (inTransfer && s == QLatin1String("NOOP")) ++noops;
    };
    int blocks = 0;
    // A few blocks take longer than the interval, so NOOPs are due then.
    c.OnProgress = [&](qint64, qint64, bool&) {
        inTransfer = true;
        if (++blocks <= 4) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    };
    c.Open();
    c.Login();
    if (k.Upload) {
        ASSERT_TRUE(c.UploadFile(src, QStringLiteral("up.bin")));
        EXPECT_EQ(ReadAll(peer.Home() + QStringLiteral("/up.bin")), content);
    } else {
        const QString target = local.File(QStringLiteral("down.bin"));
        ASSERT_TRUE(c.DownloadFile(QStringLiteral("k.bin"), target));
        EXPECT_EQ(ReadAll(target), content);
    }
    inTransfer = false;
    c.OnProgress = nullptr;
    EXPECT_GE(noops, 3) << sent.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
    EXPECT_EQ(c.GetFileSize(QStringLiteral("k.bin")), content.size());
    c.Close(false);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpsKeepAlive,
                         testing::Values(TKeepAliveCase{TFtpPeer::TKind::Pyftpd, false, false},
                                         TKeepAliveCase{TFtpPeer::TKind::Pyftpd, false, true},
                                         TKeepAliveCase{TFtpPeer::TKind::Proftpd, false, false},
                                         TKeepAliveCase{TFtpPeer::TKind::Proftpd, false, true},
                                         TKeepAliveCase{TFtpPeer::TKind::Proftpd, true, false},
                                         TKeepAliveCase{TFtpPeer::TKind::Proftpd, true, true}),
                         [](const testing::TestParamInfo<TKeepAliveCase>& i) {
                             return std::string(i.param.Kind == TFtpPeer::TKind::Pyftpd ? "pyftpd" : "proftpd") +
                                    (i.param.Tls ? "_Tls" : "_Plain") + (i.param.Upload ? "_Upload" : "_Download");
                         });

}  // namespace
