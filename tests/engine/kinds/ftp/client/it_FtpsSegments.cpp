// A large download over several sessions at once, against proftpd (byte
// ranges with RANG) and pyftpdlib (REST, then ABOR after the range).
#include "FtpsClient.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

#include <mutex>

namespace {

// Collects the commands of the main session and of the extra ones in one list. Sessions may send
// at the same time, so the send handler and both readers hold M.
struct TTrace {
    std::mutex M;
    QStringList Sent;
    int Count(const QString& prefix)
    {
        std::lock_guard<std::mutex> lock(M);
        int n = 0;
        for (const QString& s : Sent) n += s.startsWith(prefix);
        return n;
    }
    // The prefix becomes part of a regular expression, so it must not hold special characters. The
    // result is sorted because the order in which parallel sessions send is not fixed.
    QStringList With(const QString& prefix)
    {
        std::lock_guard<std::mutex> lock(M);
        QStringList l = Sent.filter(QRegularExpression(QLatin1Char('^') + prefix));
        l.sort();
        return l;
    }
};

// The send handler keeps a reference to trace, so trace must be declared before the client and
// outlive it.
void Configure(TElSimpleFTPSClient& c, const TFtpPeer& peer, bool tls, TTrace& trace)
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
    c.OnControlSendAsString = [&trace](const QString& s) {
        std::lock_guard<std::mutex> lock(trace.M);
        trace.Sent << s;
        // Printed while the lock is held, so commands of parallel sessions do not mix in the
        // output.
        if (qEnvironmentVariableIsSet("CX_FTP_TRACE")) fprintf(stderr, "> %s\n", qPrintable(s));
    };
    if (qEnvironmentVariableIsSet("CX_FTP_TRACE")) {
        c.OnControlReceiveAsString = [](const QString& s) { fprintf(stderr, "< %s", qPrintable(s)); };
        c.OnLog = [](int, const QString& s) { fprintf(stderr, "# %s\n", qPrintable(s)); };
    }
}

struct TSegCase {
    const char* Name;
    TFtpPeer::TKind Kind;
    bool Tls;
    // Size of the file on the server, which for text is the size with bare LF line ends.
    qint64 Size;
    int Connections;
    bool Ascii;
    // A value of 1 means that the file was not split.
    int Logins;  // sessions that logged in (the main one included)
};

class FtpsSegments : public testing::TestWithParam<TSegCase> {};

TEST_P(FtpsSegments, FileArrivesWholeOverTheExpectedSessions)
{
    const TSegCase& k = GetParam();
    TFtpPeer peer(k.Kind, k.Tls ? QStringLiteral("explicit") : QStringLiteral("none"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    QByteArray content = TestBytes(k.Size, 5);
    if (k.Ascii) {
        // Text lines: the server sends them with CR LF, longer than its size says.
        content.clear();
        // The loop may run past Size by part of a line. Cutting to Size - 1 and adding the line
        // end gives exactly Size bytes and a complete last line.
        for (int i = 0; content.size() < k.Size; ++i) content += "line " + QByteArray::number(i) + '\n';
        content.truncate(k.Size - 1);
        content += '\n';
    }
    peer.PutFile(QStringLiteral("big.bin"), content);
    // Done only after PutFile: the server keeps LF, while the download is expected with CR LF.
    if (k.Ascii) content.replace("\n", "\r\n");
    TTempDir local;
    TTrace trace;
    TElSimpleFTPSClient c;
    Configure(c, peer, k.Tls, trace);
    c.ConcurrentConnections = k.Connections;
    if (k.Ascii) c.TransferType = TSBFTPTransferType::ttASCII;
    qint64 lastTotal = 0, lastCurrent = 0;
    c.OnProgress = [&](qint64 total, qint64 current, bool&) {
        lastTotal = total;
        lastCurrent = current;
    };
    c.Open();
    c.Login();
    const QString target = local.File(QStringLiteral("big.bin"));
    ASSERT_TRUE(c.DownloadFile(QStringLiteral("big.bin"), target));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(ReadAll(target) == content);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".tmpdwnld")));
    // Each session sends USER once when it logs in, so this counts sessions.
    EXPECT_EQ(trace.Count(QStringLiteral("USER ")), k.Logins);
    if (k.Logins > 1) {
        // Progress is reported for the file as a whole, not for each range, so the last call must
        // have reached the full size.
        EXPECT_EQ(lastTotal, k.Size);
        EXPECT_EQ(lastCurrent, k.Size);
    }
    if (k.Kind == TFtpPeer::TKind::Proftpd && k.Logins == 3) {
        // Two ranges of size div 3, the last one with the remainder.
        const qint64 p = k.Size / 3;
        QStringList want{QStringLiteral("RANG 0 %1").arg(p - 1), QStringLiteral("RANG %1 %2").arg(p).arg(2 * p - 1),
                         QStringLiteral("RANG %1 %2").arg(2 * p).arg(k.Size - 1)};
        want.sort();
        EXPECT_EQ(trace.With(QStringLiteral("RANG ")), want);
    }
    // Shows that the main control connection is still usable and in step after the ranges.
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
    c.Close(false);
}

// The last two cases stay on one session: 4194304 bytes is too small to split, and text changes
// length on the wire, so offsets in the server's file do not match offsets in the local one.
INSTANTIATE_TEST_SUITE_P(
    Cases, FtpsSegments,
    testing::Values(TSegCase{"ThreeRanges", TFtpPeer::TKind::Proftpd, false, 10485760, 3, false, 3},
                    TSegCase{"ThreeRangesTls", TFtpPeer::TKind::Proftpd, true, 10485760 + 1, 3, false, 3},
                    TSegCase{"RestAndAbort", TFtpPeer::TKind::Pyftpd, false, 10485760 + 2, 4, false, 4},
                    TSegCase{"BelowTheMinimum", TFtpPeer::TKind::Proftpd, false, 4194304, 3, false, 1},
                    TSegCase{"AsciiNeverSplit", TFtpPeer::TKind::Proftpd, false, 10485760, 3, true, 1}),
    [](const testing::TestParamInfo<TSegCase>& i) { return std::string(i.param.Name); });

// The server lets the user have one session only: the extra ranges cannot
// log in and are fetched on the main session; the file is complete.
TEST(FtpsSegmentsFaults, RangeWhoseSessionFailsIsFetchedAgain)
{
    TFtpPeer peer(TFtpPeer::TKind::Proftpd, QStringLiteral("none"), {QStringLiteral("--max-per-user"), QStringLiteral("1")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    const QByteArray content = TestBytes(12 * 1024 * 1024 + 3, 6);
    peer.PutFile(QStringLiteral("big.bin"), content);
    TTempDir local;
    TTrace trace;
    TElSimpleFTPSClient c;
    Configure(c, peer, false, trace);
    c.ConcurrentConnections = 3;
    c.Open();
    c.Login();
    const QString target = local.File(QStringLiteral("big.bin"));
    QStringList logs;
    // Set after Configure, which may install its own log handler. It takes the trace's lock
    // because lines about ranges can arrive while other sessions work.
    c.OnLog = [&](int, const QString& s) {
        std::lock_guard<std::mutex> lock(trace.M);
        logs << s;
    };
    ASSERT_TRUE(c.DownloadFile(QStringLiteral("big.bin"), target));
    EXPECT_TRUE(ReadAll(target) == content);
    // Three connections are the main session and two extra ones; both extra ones are turned away,
    // so two ranges fall back.
    EXPECT_EQ(logs.filter(QStringLiteral("fetched on the main one")).size(), 2) << logs.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
}

// A cancelled segmented download leaves only what arrived in order: no
// holes, a valid start for the resume that then completes the file.
TEST(FtpsSegmentsFaults, CancelCutsBackAndResumeCompletes)
{
    TFtpPeer peer(TFtpPeer::TKind::Proftpd, QStringLiteral("none"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    const QByteArray content = TestBytes(24 * 1024 * 1024, 8);
    peer.PutFile(QStringLiteral("big.bin"), content);
    TTempDir local;
    TTrace trace;
    TElSimpleFTPSClient c;
    Configure(c, peer, false, trace);
    c.ConcurrentConnections = 3;
    c.SetFTPBufferSize(64 * 1024);
    // Cancelled once the first range has arrived, while the others run.
    c.OnProgress = [&](qint64 total, qint64 current, bool& cancel) { cancel = current >= total / 3; };
    c.Open();
    c.Login();
    const QString target = local.File(QStringLiteral("big.bin"));
    const QString part = target + QStringLiteral(".tmpdwnld");
    EXPECT_THROW(c.DownloadFile(QStringLiteral("big.bin"), target), EElFTPSError);
    // Data is gathered under the .tmpdwnld name, so a broken download never appears under the
    // target name.
    EXPECT_FALSE(QFileInfo::exists(target));
    const QByteArray kept = ReadAll(part);
    EXPECT_LT(kept.size(), content.size());
    EXPECT_TRUE(kept == content.left(kept.size())) << "the partial file holds a hole or foreign bytes";
    // Left in place, this handler would cancel the resumed download too.
    c.OnProgress = nullptr;
    c.ConcurrentConnections = 1;
    // Drops the commands of the cancelled run, so that only a REST sent by the resume is counted.
    trace.Sent.clear();
    ASSERT_TRUE(c.DownloadFile(QStringLiteral("big.bin"), target, TSBFileTransferMode::ftmResume));
    EXPECT_TRUE(ReadAll(target) == content);
    // The cancel may leave nothing in order; the resume then starts from zero and no REST is
    // demanded.
    if (kept.size() > 0) {
        EXPECT_EQ(trace.Count(QStringLiteral("REST %1").arg(kept.size())), 1);
    }
}

}  // namespace
