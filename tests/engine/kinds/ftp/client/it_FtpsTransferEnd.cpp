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

// A pyftpd peer with one fault serving "g.bin", and a client logged in to it.
struct TFaultSession {
    TFaultSession(const char* fault, const QString& tls, int size, int seed)
        : Peer(TFtpPeer::TKind::Pyftpd, tls, {QStringLiteral("--fault"), QLatin1String(fault)}),
          Content(TestBytes(size, seed)),
          Target(Local.File(QStringLiteral("g.bin")))
    {
        if (!Peer.Started()) return;
        Peer.PutFile(QStringLiteral("g.bin"), Content);
        Configure(Client, Peer, tls != QLatin1String("none"));
        Client.Open();
        Client.Login();
    }
    TFtpPeer Peer;
    QByteArray Content;
    TTempDir Local;
    QString Target;
    TElSimpleFTPSClient Client;
};

struct TEndCase {
    const char* Fault;
    bool KnownSize;    // through DownloadFile (SIZE first) or Receive without a size
    int Code;          // expected ErrorCode, 0: any
    const char* Text;  // expected start of the message, empty: any
};

class FtpsTransferEnd : public testing::TestWithParam<TEndCase> {};

// A file that grew after its size was taken is read to the end of its data
// and then fails (more than announced); a 426 after data of no announced
// length fails too. Nothing takes the final name, and the session stays in
// step.
TEST_P(FtpsTransferEnd, FailsAndKeepsTheSessionInStep)
{
    const TEndCase& k = GetParam();
    TFaultSession s(k.Fault, QStringLiteral("none"), 300000, 7);
    ASSERT_TRUE(s.Peer.Started()) << s.Peer.Error().toStdString();
    TElSimpleFTPSClient& c = s.Client;
    const QByteArray& content = s.Content;
    const QString& target = s.Target;
    QByteArray got;
    try {
        // Without SIZE the length stays unknown.
        c.UseSIZECmd = k.KnownSize;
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
                                         TEndCase{"full-426", false, 426, "Unaccepted server reply"}),
                         [](const testing::TestParamInfo<TEndCase>& i) {
                             std::string n = std::string(i.param.Fault) + (i.param.KnownSize ? "_Sized" : "_Unsized");
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// Every announced byte arrived: the download stands although the server
// ends it with 426, and the session goes on. Not given, the length is asked
// with SIZE.
TEST(FtpsTransferEnd, CompleteDownloadStandsDespiteA426)
{
    TFaultSession s("full-426", QStringLiteral("none"), 300000, 7);
    ASSERT_TRUE(s.Peer.Started()) << s.Peer.Error().toStdString();
    TElSimpleFTPSClient& c = s.Client;
    const QByteArray& content = s.Content;
    const QString& target = s.Target;
    ASSERT_TRUE(c.DownloadFile(QStringLiteral("g.bin"), target));
    EXPECT_EQ(ReadAll(target), content);
    QByteArray got;
    c.Receive(QStringLiteral("g.bin"), [&](const char* d, size_t n) { got.append(d, qsizetype(n)); }, 0,
              content.size());
    EXPECT_EQ(got, content);
    got.clear();
    c.Receive(QStringLiteral("g.bin"), [&](const char* d, size_t n) { got.append(d, qsizetype(n)); });
    EXPECT_EQ(got, content);
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
}

// The length of a download that does not know it is asked once the type
// and the data connection are set, just before REST and RETR.
TEST(FtpsTransferEnd, LengthIsAskedAfterTypeAndPassive)
{
    TFaultSession s("none", QStringLiteral("none"), 100000, 5);
    ASSERT_TRUE(s.Peer.Started()) << s.Peer.Error().toStdString();
    TElSimpleFTPSClient& c = s.Client;
    QStringList sent;
    c.OnControlSendAsString = [&](const QString& line) { sent << line.trimmed().section(QLatin1Char(' '), 0, 0); };
    QByteArray got;
    c.Receive(QStringLiteral("g.bin"), [&](const char* d, size_t n) { got.append(d, qsizetype(n)); }, 4000);
    EXPECT_EQ(got, s.Content.mid(4000));
    EXPECT_EQ(sent.join(QLatin1Char(' ')), QStringLiteral("TYPE PASV SIZE REST RETR"));
}

// The server ends the TLS data connection properly and then drops the
// control connection without a final reply: 114689, the file keeps its
// partial name.
TEST(FtpsTransferEnd, ControlLostAfterTheTlsDataEnded)
{
    TFaultSession s("full-tls-silent", QStringLiteral("explicit"), 200000, 3);
    ASSERT_TRUE(s.Peer.Started()) << s.Peer.Error().toStdString();
    TElSimpleFTPSClient& c = s.Client;
    const QString& target = s.Target;
    try {
        c.DownloadFile(QStringLiteral("g.bin"), target);
        FAIL() << "the transfer succeeded";
    } catch (const EElFTPSError& e) {
        EXPECT_EQ(e.ErrorCode(), 114689) << e.Message().toStdString();
        EXPECT_EQ(e.Message(), QStringLiteral("Server stopped responding on control channel (transfer succeeded)"));
    }
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(c.Active());
}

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
