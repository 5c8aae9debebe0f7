// Whole-file transfers: round trips by every connection kind, resume after a
// cut connection, cancel with a usable session afterwards.
#include "FtpsClient.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {

// Takes the same word for the TLS kind as the peer does: "none", "implicit" or "explicit". Tests
// that set their own OnControlSendAsString afterwards replace the trace of sent commands.
void Configure(TElSimpleFTPSClient& c, const TFtpPeer& peer, const QString& tls)
{
    c.SetAddress(QStringLiteral("localhost"));
    c.Port = peer.Port();
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = tls != QLatin1String("none");
    c.SSLMode = tls == QLatin1String("implicit") ? TSBSSLMode::smImplicit : TSBSSLMode::smExplicit;
    // The data channel follows the control channel: both encrypted or both plain.
    c.EncryptDataChannel = c.UseSSL;
    c.UseSSLSessionResumption = true;
    c.CAFile = peer.CertFile();
    c.PassiveMode = true;
    c.SetSocketTimeout(30000);
    c.TransferTimeout = 30000;
    // Matters for active mode, where the client listens and the server connects back.
    c.ListenTimeout = 30000;
    // Being set is enough, even to an empty value. Received text is printed without an added line
    // end, unlike the other two.
    if (qEnvironmentVariableIsSet("CX_FTP_TRACE")) {
        c.OnControlSendAsString = [](const QString& s) { fprintf(stderr, "> %s\n", qPrintable(s)); };
        c.OnControlReceiveAsString = [](const QString& s) { fprintf(stderr, "< %s", qPrintable(s)); };
        c.OnLog = [](int, const QString& s) { fprintf(stderr, "# %s\n", qPrintable(s)); };
    }
}

// Compares in blocks of 1 MiB, so the 100 MiB case is never held in memory whole. Files of
// different size, or one that cannot be opened, count as different; two empty files are the same.
bool SameFile(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
    while (!fa.atEnd())
        if (fa.read(1 << 20) != fb.read(1 << 20)) return false;
    return true;
}

struct TKindCase {
    const char* Tls;
    bool Passive;
};

class FtpsRoundTrip : public testing::TestWithParam<TKindCase> {};

// Sends each size up and fetches it back over one session, so a reply or data connection left over
// from one transfer would upset the next.
TEST_P(FtpsRoundTrip, SizesMatchByContent)
{
    const TKindCase& k = GetParam();
    TFtpPeer peer(TFtpPeer::TKind::Proftpd, QLatin1String(k.Tls));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TTempDir local;
    TElSimpleFTPSClient c;
    Configure(c, peer, QLatin1String(k.Tls));
    c.PassiveMode = k.Passive;
    c.Open();
    c.Login();
    // Empty, a single byte, both sides of 64 KiB (65535, 65536, 65537) where a block boundary can
    // go wrong, and 100 MiB for a long run of blocks.
    const qsizetype sizes[] = {0, 1, 65535, 65536, 65537, 100 * 1024 * 1024};
    for (qsizetype size : sizes) {
        const QString name = QStringLiteral("f%1.bin").arg(size);
        const QString src = local.Write(name, TestBytes(size, unsigned(size)));
        ASSERT_TRUE(c.UploadFile(src, name));
        // Looks at the file in the server's home directly; otherwise an upload and a download that
        // spoil data in matching ways would cancel out.
        EXPECT_TRUE(SameFile(src, peer.Home() + QLatin1Char('/') + name)) << size;
        const QString back = local.File(QStringLiteral("back_") + name);
        ASSERT_TRUE(c.DownloadFile(name, back));
        EXPECT_TRUE(SameFile(src, back)) << size;
        // A finished download leaves neither its partial file nor the notes kept beside it.
        EXPECT_FALSE(QFileInfo::exists(back + QStringLiteral(".tmpdwnld")));
        EXPECT_FALSE(QFileInfo::exists(back + QStringLiteral(".tmpdwnld.meta")));
    }
    c.Close(false);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FtpsRoundTrip,
                         testing::Values(TKindCase{"none", true}, TKindCase{"none", false},
                                         TKindCase{"explicit", true}, TKindCase{"explicit", false},
                                         TKindCase{"implicit", true}, TKindCase{"implicit", false}),
                         [](const testing::TestParamInfo<TKindCase>& i) {
                             // Gives names such as "none_Passive" or "implicit_Active"; googletest
                             // wants them unique and made of letters, digits and underscores.
                             return std::string(i.param.Tls) + (i.param.Passive ? "_Passive" : "_Active");
                         });

// The first download is cut halfway (426 after a reset): it fails, keeps the
// partial file, and the resumed download completes it exactly.
TEST(FtpsTransfer, ResumeAfterACutConnection)
{
    TFtpPeer peer(TFtpPeer::TKind::Pyftpd, QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("drop-once")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    const QByteArray content = TestBytes(3 * 1024 * 1024 + 11);
    peer.PutFile(QStringLiteral("r.bin"), content);
    TTempDir local;
    const QString target = local.File(QStringLiteral("r.bin"));
    TElSimpleFTPSClient c;
    Configure(c, peer, QStringLiteral("none"));
    // Without TLS there is no certificate name to match, so the numeric address will do.
    c.SetAddress(QStringLiteral("127.0.0.1"));
    QStringList sent;
    c.OnControlSendAsString = [&](const QString& s) { sent << s; };
    c.Open();
    c.Login();
    EXPECT_THROW(c.DownloadFile(QStringLiteral("r.bin"), target, TSBFileTransferMode::ftmResume), EElFTPSError);
    // Data is collected under the .tmpdwnld name, so the final name must not show up for an
    // incomplete file.
    EXPECT_FALSE(QFileInfo::exists(target));
    // This size is the offset the second attempt has to ask for. A missing partial file gives 0
    // and fails the check below.
    const qint64 partial = QFileInfo(target + QStringLiteral(".tmpdwnld")).size();
    // At most half arrived (the reset may discard what was not read yet).
    EXPECT_GT(partial, 0);
    // The content is 3145739 bytes, so at most 1572869 may be there.
    EXPECT_LE(partial, content.size() / 2);
    // Forgets the first attempt's commands, so that the REST found below belongs to the second.
    sent.clear();
    ASSERT_TRUE(c.DownloadFile(QStringLiteral("r.bin"), target, TSBFileTransferMode::ftmResume));
    // The offset must equal the bytes on disk: a smaller one would repeat data when appended, a
    // larger one would leave a gap.
    EXPECT_TRUE(sent.contains(QStringLiteral("REST %1").arg(partial))) << sent.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ReadAll(target) == content);
}

// A partial file whose remote file changed meanwhile is not continued.
TEST(FtpsTransfer, ResumeStartsAgainWhenTheRemoteFileChanged)
{
    TFtpPeer peer(TFtpPeer::TKind::Pyftpd, QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("drop-once")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    peer.PutFile(QStringLiteral("r.bin"), TestBytes(2 * 1024 * 1024, 1));
    TTempDir local;
    const QString target = local.File(QStringLiteral("r.bin"));
    TElSimpleFTPSClient c;
    Configure(c, peer, QStringLiteral("none"));
    c.SetAddress(QStringLiteral("127.0.0.1"));
    QStringList sent;
    c.OnControlSendAsString = [&](const QString& s) { sent << s; };
    c.Open();
    c.Login();
    EXPECT_THROW(c.DownloadFile(QStringLiteral("r.bin"), target, TSBFileTransferMode::ftmResume), EElFTPSError);
    // Both size and seed differ, so the old partial bytes are no beginning of the new file, and
    // joining the two would show in the final comparison.
    const QByteArray changed = TestBytes(2 * 1024 * 1024 + 5, 2);  // another file under the same name
    peer.PutFile(QStringLiteral("r.bin"), changed);
    sent.clear();
    ASSERT_TRUE(c.DownloadFile(QStringLiteral("r.bin"), target, TSBFileTransferMode::ftmResume));
    // No REST at all means that the transfer began at byte 0.
    EXPECT_TRUE(sent.filter(QStringLiteral("REST ")).isEmpty()) << sent.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ReadAll(target) == changed);
}

// Asked to resume, a download continues where its earlier attempt ended
// whatever the file's size, and a shorter file under the name itself where
// that one ends; a file of the remote size is left alone.
TEST(FtpsTransfer, ResumeContinuesSmallPartialsAndTheNamedFile)
{
    TFtpPeer peer(TFtpPeer::TKind::Pyftpd, QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("drop-once")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    const QByteArray content = TestBytes(1024 * 1024 + 7, 4);  // below the size kept for later resumes
    peer.PutFile(QStringLiteral("r.bin"), content);
    TTempDir local;
    TElSimpleFTPSClient c;
    Configure(c, peer, QStringLiteral("none"));
    c.SetAddress(QStringLiteral("127.0.0.1"));
    QStringList sent;
    c.OnControlSendAsString = [&](const QString& s) { sent << s.trimmed(); };
    c.Open();
    c.Login();
    const QString cut = local.File(QStringLiteral("cut.bin"));
    // The single fault of this peer is used up here; the later downloads run undisturbed.
    EXPECT_THROW(c.DownloadFile(QStringLiteral("r.bin"), cut, TSBFileTransferMode::ftmResume), EElFTPSError);
    const qint64 partial = QFileInfo(cut + QStringLiteral(".tmpdwnld")).size();
    ASSERT_GT(partial, 0);
    sent.clear();
    ASSERT_TRUE(c.DownloadFile(QStringLiteral("r.bin"), cut, TSBFileTransferMode::ftmResume));
    EXPECT_TRUE(sent.contains(QStringLiteral("REST %1").arg(partial))) << sent.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ReadAll(cut) == content);

    // Has the first 30000 bytes under the final name and no .tmpdwnld file beside it, so the
    // offset can only come from the named file. The remaining 1018583 bytes are then fetched.
    const QString named = local.Write(QStringLiteral("named.bin"), content.left(30000));
    sent.clear();
    ASSERT_TRUE(c.DownloadFile(QStringLiteral("r.bin"), named, TSBFileTransferMode::ftmResume));
    EXPECT_TRUE(sent.contains(QStringLiteral("REST 30000"))) << sent.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ReadAll(named) == content);
    sent.clear();
    // The file now has the remote size. False means that nothing had to be transferred, whereas a
    // failure throws, and no RETR may be sent.
    EXPECT_FALSE(c.DownloadFile(QStringLiteral("r.bin"), named, TSBFileTransferMode::ftmResume));
    EXPECT_TRUE(sent.filter(QStringLiteral("RETR")).isEmpty()) << sent.join(QLatin1Char('|')).toStdString();
}

// Cancels a download and an upload, each followed by a command that must get its own reply. A
// final reply of the broken transfer left unread would be taken for that command's answer.
TEST(FtpsTransfer, CancelLeavesAUsableSession)
{
    for (const char* tls : {"none", "explicit"}) {
        TFtpPeer peer(TFtpPeer::TKind::Proftpd, QLatin1String(tls));
        ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
        const QByteArray content = TestBytes(64 * 1024 * 1024);
        peer.PutFile(QStringLiteral("big.bin"), content);
        TTempDir local;
        TElSimpleFTPSClient c;
        Configure(c, peer, QLatin1String(tls));
        c.Open();
        c.Login();
        // Asks for the cancel once more than 1 MiB of the 64 MiB has passed, so the transfer is
        // truly under way and far from its end.
        c.OnProgress = [](qint64, qint64 current, bool& cancel) { cancel = current > 1024 * 1024; };
        try {
            c.DownloadFile(QStringLiteral("big.bin"), local.File(QStringLiteral("big.bin")));
            FAIL() << "not cancelled";
        } catch (const EElFTPSError& e) {
            EXPECT_EQ(e.ErrorCode(), kFtpsCancelled);
        }
        // Without this the next download would be cancelled at the same point.
        c.OnProgress = nullptr;
        EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
        // Goes to the same target as the cancelled one, so whatever that left behind must not
        // spoil the result. The complete file then serves as source for the upload below.
        ASSERT_TRUE(c.DownloadFile(QStringLiteral("big.bin"), local.File(QStringLiteral("big.bin"))));
        EXPECT_TRUE(ReadAll(local.File(QStringLiteral("big.bin"))) == content);
        // And an upload cancelled the same way.
        c.OnProgress = [](qint64, qint64 current, bool& cancel) { cancel = current > 1024 * 1024; };
        EXPECT_THROW(c.UploadFile(local.File(QStringLiteral("big.bin")), QStringLiteral("up.bin")), EElFTPSError);
        c.OnProgress = nullptr;
        EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
    }
}

// The steps build on each other: the first upload creates the a.bin that the skip, size and append
// modes then find on the server.
TEST(FtpsTransfer, ModesSkipAppendResumeUpload)
{
    TFtpPeer peer(TFtpPeer::TKind::Proftpd, QStringLiteral("none"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TTempDir local;
    TElSimpleFTPSClient c;
    Configure(c, peer, QStringLiteral("none"));
    c.Open();
    c.Login();
    const QByteArray a = TestBytes(100000, 3);
    const QString src = local.Write(QStringLiteral("a.bin"), a);
    ASSERT_TRUE(c.UploadFile(src, QStringLiteral("a.bin")));
    EXPECT_FALSE(c.UploadFile(src, QStringLiteral("a.bin"), TSBFileTransferMode::ftmSkip));
    // Both sides have 100000 bytes, so there is nothing to overwrite and the call returns false,
    // as it does for skipping an existing name.
    EXPECT_FALSE(c.UploadFile(src, QStringLiteral("a.bin"), TSBFileTransferMode::ftmOverwriteIfDiffSize));
    ASSERT_TRUE(c.UploadFile(src, QStringLiteral("a.bin"), TSBFileTransferMode::ftmAppendToEnd));
    // Appending ignores that the contents are equal: 200000 bytes, the file twice.
    EXPECT_TRUE(ReadAll(peer.Home() + QStringLiteral("/a.bin")) == a + a);
    // Resume an upload whose first part is on the server.
    peer.PutFile(QStringLiteral("half.bin"), a.left(40000));
    // 40000 bytes are there and 60000 are missing. Appending the whole file instead would leave
    // 140000 bytes.
    ASSERT_TRUE(c.UploadFile(src, QStringLiteral("half.bin"), TSBFileTransferMode::ftmResume));
    EXPECT_TRUE(ReadAll(peer.Home() + QStringLiteral("/half.bin")) == a);
    // Through a temporary remote name.
    c.UploadTempSuffix = QStringLiteral(".part");
    ASSERT_TRUE(c.UploadFile(src, QStringLiteral("t.bin")));
    EXPECT_TRUE(ReadAll(peer.Home() + QStringLiteral("/t.bin")) == a);
    // The temporary name must be gone once the file stands under its final name.
    EXPECT_FALSE(QFileInfo::exists(peer.Home() + QStringLiteral("/t.bin.part")));
}

// The speed limits hold the control connection too, each way on its own:
// long commands and their long replies take at least their bytes' time.
TEST(FtpsTransfer, SpeedLimitsHoldTheControlConnection)
{
    TFtpPeer peer(TFtpPeer::TKind::Proftpd, QStringLiteral("none"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TElSimpleFTPSClient c;
    Configure(c, peer, QStringLiteral("none"));
    c.Open();
    c.Login();
    // The long name makes each command about 307 bytes with its line end, so 30 of them come to
    // some 9210 bytes, above the two seconds' worth asked for below.
    const QString missing = QStringLiteral("/") + QString(300, QLatin1Char('m'));
    constexpr long long kLimit = 4096;
    using TField = long long TElSimpleFTPSClient::*;
    // Pairs a limit with the counter of the same direction as member pointers, so that one loop
    // body measures both ways.
    struct TWay {
        const char* Name;
        TField Limit, Count;
    };
    const TWay ways[] = {
        {"out", &TElSimpleFTPSClient::OutgoingSpeedLimit, &TElSimpleFTPSClient::TotalBytesSent},
        {"in", &TElSimpleFTPSClient::IncomingSpeedLimit, &TElSimpleFTPSClient::TotalBytesReceived}};
    for (const TWay& way : ways) {
        c.*way.Limit = kLimit;
        const long long before = c.*way.Count;
        QElapsedTimer timer;
        timer.start();
        // The directory does not exist, so the commands change nothing on the server. Listing 550
        // among the accepted codes makes it a return value instead of an error.
        for (int i = 0; i < 30; ++i) EXPECT_EQ(c.SendCmd(QStringLiteral("CWD ") + missing, {250, 550}), 550);
        // Measured from the counter, not assumed: 9210 bytes at 4096 a second need 2248 ms, and
        // the check below allows 150 ms less for credit and timer tolerance.
        const long long bytes = c.*way.Count - before;
        ASSERT_GT(bytes, 2 * kLimit) << way.Name;
        // A pause earns at most a tenth of a second of credit.
        EXPECT_GE(timer.elapsed(), bytes * 1000 / kLimit - 150) << way.Name << " " << bytes << " bytes";
        // Lifts the limit again, so the other direction is measured under its own limit alone.
        c.*way.Limit = 0;
    }
    EXPECT_EQ(c.GetCurrentDir(), QStringLiteral("/"));
}

}  // namespace
