// Many files at once against proftpd: masks, copy modes, error policies,
// skipped items that keep their sources, cancel, deletes that fail.
#include "FtpsClient.h"
#include "support_FtpPeer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

namespace {

// Drives the client's bulk calls against one proftpd peer and checks three things: the files left
// on both sides, the result reported for each item, and whether the call throws. TSession owns the
// peer, a temporary local folder and the client, and collects the reports in Results. Tests call
// Start first, put files directly on either disk, make one bulk call, then look at the disks and
// use CodeOf to find an item's result. Parameterised tests repeat this for masks, copy modes,
// error policies and empty folders.
struct TSession {
    TFtpPeer Peer{TFtpPeer::TKind::Proftpd, QStringLiteral("none")};
    TTempDir Local;
    TElSimpleFTPSClient C;
    struct TResult {
        TSBFtpFileOperation Op;
        QString Remote, Local;
        int Code;
    };
    // Filled in the order the client reports. Nothing empties it between calls, so a test that
    // makes a second bulk call has to clear it first.
    std::vector<TResult> Results;

    // Returns false only if the peer did not start, so the caller can print the peer's error;
    // failures of Open or Login come out as exceptions. The callback holds this pointer, so the
    // session must stay where it is afterwards.
    bool Start()
    {
        if (!Peer.Started()) return false;
        C.SetAddress(QStringLiteral("127.0.0.1"));
        C.Port = Peer.Port();
        C.Username = QStringLiteral("cx");
        C.Password = QStringLiteral("secret");
        C.UseSSL = false;
        C.PassiveMode = true;
        C.OnFileOperationResult = [this](TSBFtpFileOperation op, const QString& r, const QString& l, int code,
                                         const QString&, bool&) { Results.push_back({op, r, l, code}); };
        C.Open();
        C.Login();
        return true;
    }
    QString Remote(const QString& name) const { return Peer.Home() + QLatin1Char('/') + name; }
    // The test process makes the folder, then hands owner and group to id 65534, so that a server
    // process working under that id can write into it.
    void MkRemoteDir(const QString& name) const
    {
        QDir().mkpath(Remote(name));
        ::chown(QFile::encodeName(Remote(name)).constData(), 65534, 65534);
    }
    // Gives the code of the first report whose remote or local path ends with nameEnd. Deletes are
    // passed over, because a copy that removes its source can report the same name twice. If
    // nothing matches, -999 comes back, so a missing report is not mistaken for success. A leading
    // slash in nameEnd pins the whole file name.
    int CodeOf(const QString& nameEnd) const
    {
        for (const TResult& r : Results)
            if (r.Op != TSBFtpFileOperation::ffoDeleteFile && (r.Remote.endsWith(nameEnd) || r.Local.endsWith(nameEnd)))
                return r.Code;
        return -999;
    }
};

// Folders are left out, and a folder that does not exist gives an empty list, which is what a mask
// without matches expects. The order is by character code, capitals first.
QStringList LocalFiles(const QString& dir)
{
    QStringList l = QDir(dir).entryList(QDir::Files);
    l.sort();
    return l;
}

// Expected has to be in the sorted order of LocalFiles, as the two lists are compared directly.
// Name becomes part of the test name, so it must be plain letters and digits.
struct TMaskCase {
    const char* Name;
    const char* Mask;
    bool CaseSensitive;
    QStringList Expected;
};

class FtpsMultiMask : public testing::TestWithParam<TMaskCase> {};

TEST_P(FtpsMultiMask, DownloadsTheMatchingFiles)
{
    const TMaskCase& k = GetParam();
    TSession s;
    ASSERT_TRUE(s.Start()) << s.Peer.Error().toStdString();
    // Each file holds its own name, so its size is the length of the name: 5 for A.TXT, b.csv and
    // noext, 9 for c.txt.bak, 11 for 1234567.dat, 12 for 12345678.dat and 13 for x12345678.dat.
    // The size expressions below rely on these numbers.
    for (const char* n : {"A.TXT", "b.csv", "c.txt.bak", "12345678.dat", "1234567.dat", "x12345678.dat", "noext"})
        s.Peer.PutFile(QLatin1String(n), QByteArray(n));
    const QString dst = s.Local.File(QStringLiteral("dst"));
    s.C.DownloadFiles(QStringLiteral("/"), QLatin1String(k.Mask), dst, TSBFileTransferMode::ftmOverwrite,
                      TSBFileCopyMode::fcmCopy, k.CaseSensitive, TSBCaseConversion::sccNone, false);
    EXPECT_EQ(LocalFiles(dst), k.Expected);
    // As the content equals the name, this also catches a file saved under the name of another.
    for (const QString& n : k.Expected) EXPECT_EQ(ReadAll(dst + QLatin1Char('/') + n), n.toLatin1());
}

// The anchored expression wants exactly eight digits, so neither the seven-digit name nor the one
// with a leading x passes. In ExprNameAndSize the size test takes A.TXT, b.csv and noext, the name
// test adds c.txt.bak, and the last condition removes noext again. The two time cases split around
// files written moments ago: the first must take them all, the second none.
INSTANTIATE_TEST_SUITE_P(
    Masks, FtpsMultiMask,
    testing::Values(TMaskCase{"ListAnyCase", "*.txt|*.csv", false, {"A.TXT", "b.csv"}},
                    TMaskCase{"ListCaseSensitive", "*.txt|*.csv", true, {"b.csv"}},
                    TMaskCase{"Regex", "regex:^\\d{8}\\.dat$", true, {"12345678.dat"}},
                    TMaskCase{"RegexUpperPrefix", "REGEX:^\\d{8}\\.dat$", true, {"12345678.dat"}},
                    TMaskCase{"DotStarTakesNoDot", "noext.*", true, {"noext"}},
                    TMaskCase{"ExprSize", "expr:FileSize >= 12", true, {"12345678.dat", "x12345678.dat"}},
                    TMaskCase{"ExprNameAndSize",
                              "EXPR:(FileName = 'c.txt.bak' or FileSize < 6) and not FileName = 'noext'",
                              true,
                              {"A.TXT", "b.csv", "c.txt.bak"}},
                    TMaskCase{"ExprRecentFiles",
                              "expr:FileMTime > CurrentTime - 1 && FileMTime < CurrentTime + 1",
                              true,
                              {"1234567.dat", "12345678.dat", "A.TXT", "b.csv", "c.txt.bak", "noext",
                               "x12345678.dat"}},
                    TMaskCase{"ExprOldFiles", "expr:FileMTime < CurrentTime - 1", true, {}}),
    [](const testing::TestParamInfo<TMaskCase>& i) { return std::string(i.param.Name); });

TEST(FtpsMulti, ExpressionMaskThatDoesNotReadIsAClearError)
{
    TSession s;
    ASSERT_TRUE(s.Start()) << s.Peer.Error().toStdString();
    s.Peer.PutFile(QStringLiteral("a.txt"), "a");
    // The comparison lacks its right side. It has to raise an error, since a mask that silently
    // matched nothing would look like an empty folder.
    EXPECT_THROW(s.C.DownloadFiles(QStringLiteral("/"), QStringLiteral("expr:FileSize >"), s.Local.Path(),
                                   TSBFileTransferMode::ftmOverwrite, TSBFileCopyMode::fcmCopy, true,
                                   TSBCaseConversion::sccNone, false),
                 EElFTPSError);
}

// One of three downloads fails: the other two are deleted on the server
// after all transfers, the failed one stays, and its error comes at the end.
TEST(FtpsMulti, DeleteOnCompletionKeepsTheFailedSource)
{
    TSession s;
    ASSERT_TRUE(s.Start()) << s.Peer.Error().toStdString();
    for (const char* n : {"a.bin", "b.bin", "c.bin"}) s.Peer.PutFile(QLatin1String(n), QByteArray(n));
    const QString dst = s.Local.File(QStringLiteral("dst"));
    QDir().mkpath(dst + QStringLiteral("/b.bin"));  // a folder where the file should go
    // The error is raised only after every item had its turn: c.bin below is complete although
    // b.bin failed.
    EXPECT_THROW(s.C.DownloadFiles(QStringLiteral("/"), QStringLiteral("*.bin"), dst, TSBFileTransferMode::ftmOverwrite,
                                   TSBFileCopyMode::fcmCopyAndDeleteOnCompletion, true, TSBCaseConversion::sccNone,
                                   false),
                 EElFTPSError);
    EXPECT_FALSE(QFileInfo::exists(s.Remote(QStringLiteral("a.bin"))));
    EXPECT_TRUE(QFileInfo::exists(s.Remote(QStringLiteral("b.bin"))));
    EXPECT_FALSE(QFileInfo::exists(s.Remote(QStringLiteral("c.bin"))));
    EXPECT_EQ(ReadAll(dst + QStringLiteral("/c.bin")), QByteArray("c.bin"));
    EXPECT_NE(s.CodeOf(QStringLiteral("b.bin")), 0);
    EXPECT_EQ(s.CodeOf(QStringLiteral("a.bin")), 0);
}

// The parameter is the copy mode; the same files and the same skip rule are used with each.
class FtpsMultiSkip : public testing::TestWithParam<TSBFileCopyMode> {};

// Items the mode leaves out are reported with 116740, their sources are
// never deleted, and they raise nothing at the end. Both directions.
TEST_P(FtpsMultiSkip, SkippedSourcesStay)
{
    TSession s;
    ASSERT_TRUE(s.Start()) << s.Peer.Error().toStdString();
    // Download: x.bin exists locally, y.bin does not.
    s.Peer.PutFile(QStringLiteral("x.bin"), "remote-x");
    // The counterpart that does get transferred: it proves that the call worked and that only the
    // existing target was left out.
    s.Peer.PutFile(QStringLiteral("y.bin"), "remote-y");
    const QString dst = s.Local.File(QStringLiteral("dst"));
    s.Local.Write(QStringLiteral("dst/x.bin"), "local-x");
    s.C.DownloadFiles(QStringLiteral("/"), QStringLiteral("*.bin"), dst, TSBFileTransferMode::ftmSkip, GetParam(), true,
                      TSBCaseConversion::sccNone, false);
    // The leading slash ties the match to the full remote name.
    EXPECT_EQ(s.CodeOf(QStringLiteral("/x.bin")), kFtpsCriteriaNotMet);
    EXPECT_EQ(s.CodeOf(QStringLiteral("/y.bin")), 0);
    EXPECT_EQ(ReadAll(s.Remote(QStringLiteral("x.bin"))), QByteArray("remote-x"));
    EXPECT_EQ(ReadAll(dst + QStringLiteral("/x.bin")), QByteArray("local-x"));
    // The source of a transferred file stays only with plain copy. By the end of the call both
    // delete modes have removed it, whether right after the file or after all of them.
    EXPECT_EQ(QFileInfo::exists(s.Remote(QStringLiteral("y.bin"))), GetParam() == TSBFileCopyMode::fcmCopy);
    // Upload: u.bin exists on the server, v.bin does not.
    s.Results.clear();
    // CodeOf returns the first match, so the download reports must go before the upload is judged.
    s.MkRemoteDir(QStringLiteral("up"));
    s.Peer.PutFile(QStringLiteral("up/u.bin"), "remote-u");
    const QString src = s.Local.File(QStringLiteral("src"));
    s.Local.Write(QStringLiteral("src/u.bin"), "local-u");
    s.Local.Write(QStringLiteral("src/v.bin"), "local-v");
    s.C.UploadFiles(src, QStringLiteral("*.bin"), QStringLiteral("/up"), TSBFileTransferMode::ftmSkip, GetParam(), true,
                    TSBCaseConversion::sccNone, false);
    EXPECT_EQ(s.CodeOf(QStringLiteral("u.bin")), kFtpsCriteriaNotMet);
    EXPECT_EQ(s.CodeOf(QStringLiteral("v.bin")), 0);
    EXPECT_EQ(ReadAll(src + QStringLiteral("/u.bin")), QByteArray("local-u"));
    EXPECT_EQ(ReadAll(s.Remote(QStringLiteral("up/u.bin"))), QByteArray("remote-u"));
    EXPECT_EQ(ReadAll(s.Remote(QStringLiteral("up/v.bin"))), QByteArray("local-v"));
    // The same rule as for y.bin, with the local file as the source this time.
    EXPECT_EQ(QFileInfo::exists(src + QStringLiteral("/v.bin")), GetParam() == TSBFileCopyMode::fcmCopy);
}

INSTANTIATE_TEST_SUITE_P(CopyModes, FtpsMultiSkip,
                         testing::Values(TSBFileCopyMode::fcmCopy, TSBFileCopyMode::fcmCopyAndDeleteImmediate,
                                         TSBFileCopyMode::fcmCopyAndDeleteOnCompletion),
                         [](const testing::TestParamInfo<TSBFileCopyMode>& i) {
                             return std::string(i.param == TSBFileCopyMode::fcmCopy ? "Copy"
                                                : i.param == TSBFileCopyMode::fcmCopyAndDeleteImmediate
                                                    ? "DeleteImmediate"
                                                    : "DeleteOnCompletion");
                         });

TEST(FtpsMulti, CancelBeforeTheSecondFileEndsQuietly)
{
    TSession s;
    ASSERT_TRUE(s.Start()) << s.Peer.Error().toStdString();
    for (const char* n : {"1.bin", "2.bin", "3.bin"}) s.Peer.PutFile(QLatin1String(n), QByteArray(n));
    // Counts download questions only; the callback returns early for other operations, so they
    // cannot shift which file is the second.
    int asked = 0;
    QString first;  // in the server's listing order
    s.C.OnFileOperation = [&](TSBFtpFileOperation op, const QString& remote, const QString&, bool&, bool& cancel) {
        if (op != TSBFtpFileOperation::ffoDownloadFile) return;
        // Cuts the remote path down to the file name: "/2.bin" has its last slash at 0, so the
        // text from position 1 is "2.bin".
        if (++asked == 1) first = remote.mid(remote.lastIndexOf(QLatin1Char('/')) + 1);
        // Set when the client asks about the second file, before any of its data is transferred.
        if (asked == 2) cancel = true;
    };
    const QString dst = s.Local.File(QStringLiteral("dst"));
    EXPECT_NO_THROW(s.C.DownloadFiles(QStringLiteral("/"), QStringLiteral("*"), dst, TSBFileTransferMode::ftmOverwrite,
                                      TSBFileCopyMode::fcmCopyAndDeleteOnCompletion, true, TSBCaseConversion::sccNone,
                                      false));
    // Exactly one file: the second was not started and the third not tried after the cancel.
    EXPECT_EQ(LocalFiles(dst), QStringList{first});
    EXPECT_TRUE(QFileInfo::exists(s.Remote(first)));  // its delete was to come after all
    // After a cancel the session must still answer normally.
    EXPECT_EQ(s.C.GetCurrentDir(), QStringLiteral("/"));
}

TEST(FtpsMulti, RecursiveRemoveFailsOnAFolderThatKeepsAFile)
{
    TSession s;
    ASSERT_TRUE(s.Start()) << s.Peer.Error().toStdString();
    s.MkRemoteDir(QStringLiteral("d"));
    s.MkRemoteDir(QStringLiteral("d/e"));
    s.Peer.PutFile(QStringLiteral("d/a.log"), "a");
    s.Peer.PutFile(QStringLiteral("d/e/b.log"), "b");
    s.Peer.PutFile(QStringLiteral("d/e/keep.txt"), "k");
    // The mask takes a.log and, one level down, b.log. The folder d/e still holds keep.txt, so it
    // cannot be removed, and that has to surface as an error instead of passing for a finished
    // delete.
    EXPECT_THROW(s.C.RemoveFiles(QStringLiteral("/d"), QStringLiteral("*.log"), true, true), EElFTPSError);
    EXPECT_FALSE(QFileInfo::exists(s.Remote(QStringLiteral("d/e/b.log"))));
    EXPECT_TRUE(QFileInfo::exists(s.Remote(QStringLiteral("d/e/keep.txt"))));
    EXPECT_EQ(s.C.GetCurrentDir(), QStringLiteral("/"));
}

// Deleted counts only the two names that exist, so it ranges from 0 to 2; the missing name never
// adds to it.
struct TPolicyCase {
    TSBOperationErrorHandling Policy;
    bool Raises;
    int Deleted;  // of the two names that exist
};

class FtpsMultiRemoveList : public testing::TestWithParam<TPolicyCase> {};

// A name that cannot be deleted is reported and raised as the policy says;
// stop-on-failure leaves the later names alone.
TEST_P(FtpsMultiRemoveList, FailedDeleteFollowsThePolicy)
{
    const TPolicyCase& k = GetParam();
    TSession s;
    ASSERT_TRUE(s.Start()) << s.Peer.Error().toStdString();
    s.Peer.PutFile(QStringLiteral("p.bin"), "p");
    s.Peer.PutFile(QStringLiteral("q.bin"), "q");
    // Has to be set before the call, as it decides whether the list goes on after the failure.
    s.C.OperationErrorHandling = k.Policy;
    bool raised = false;
    try {
        // The missing name stands between the two real ones, so the policies can be told apart:
        // stopping there leaves q.bin and gives 1 deletion, going on gives 2.
        s.C.RemoveFiles(QStringList{QStringLiteral("p.bin"), QStringLiteral("missing.bin"), QStringLiteral("q.bin")});
    } catch (const EElFTPSError& e) {
        raised = true;
        EXPECT_EQ(e.ErrorCode(), 550);
    }
    // Compared outside the handler, so a policy that should raise and does not is caught as well.
    EXPECT_EQ(raised, k.Raises);
    const int deleted = int(!QFileInfo::exists(s.Remote(QStringLiteral("p.bin")))) +
                        int(!QFileInfo::exists(s.Remote(QStringLiteral("q.bin"))));
    EXPECT_EQ(deleted, k.Deleted);
    // With the other two policies all three names are reported, in the order given, so index 1 is
    // the missing one. The size is asserted first to keep that index in range.
    if (k.Policy != TSBOperationErrorHandling::oehStopOnFailure) {
        ASSERT_EQ(s.Results.size(), 3u);
        EXPECT_EQ(s.Results[1].Code, 550);
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, FtpsMultiRemoveList,
                         testing::Values(TPolicyCase{TSBOperationErrorHandling::oehTryAllItems, true, 2},
                                         TPolicyCase{TSBOperationErrorHandling::oehStopOnFailure, true, 1},
                                         TPolicyCase{TSBOperationErrorHandling::oehIgnoreErrors, false, 2}),
                         [](const testing::TestParamInfo<TPolicyCase>& i) {
                             return std::string(i.param.Policy == TSBOperationErrorHandling::oehTryAllItems ? "TryAll"
                                                : i.param.Policy == TSBOperationErrorHandling::oehStopOnFailure
                                                    ? "StopOnFailure"
                                                    : "Ignore");
                         });

// The parameter is the value for CopyEmptyDirs.
class FtpsMultiEmptyDirs : public testing::TestWithParam<bool> {};

TEST_P(FtpsMultiEmptyDirs, RecursiveUploadMakesFoldersAsSet)
{
    TSession s;
    ASSERT_TRUE(s.Start()) << s.Peer.Error().toStdString();
    s.C.CopyEmptyDirs = GetParam();
    const QString src = s.Local.File(QStringLiteral("src"));
    s.Local.Write(QStringLiteral("src/Top.TXT"), "t");
    s.Local.Write(QStringLiteral("src/Sub/Deep/In.txt"), "i");
    s.Local.Write(QStringLiteral("src/Other/skip.bin"), "s");  // outside the mask
    QDir().mkpath(src + QStringLiteral("/Empty"));
    // With case ignored, *.txt also takes Top.TXT. The lower-case conversion covers folder names
    // too: Sub/Deep/In.txt arrives as sub/deep/in.txt. The target /up does not exist beforehand,
    // so the upload has to create it.
    s.C.UploadFiles(src, QStringLiteral("*.txt"), QStringLiteral("/up"), TSBFileTransferMode::ftmOverwrite,
                    TSBFileCopyMode::fcmCopy, false, TSBCaseConversion::sccLower, true);
    EXPECT_EQ(ReadAll(s.Remote(QStringLiteral("up/top.txt"))), QByteArray("t"));
    EXPECT_EQ(ReadAll(s.Remote(QStringLiteral("up/sub/deep/in.txt"))), QByteArray("i"));
    EXPECT_FALSE(QFileInfo::exists(s.Remote(QStringLiteral("up/other/skip.bin"))));
    EXPECT_EQ(QFileInfo::exists(s.Remote(QStringLiteral("up/empty"))), GetParam());
    // Other does hold a file, but none that the mask takes, so it is treated just like the truly
    // empty folder: made when the setting is on, left out when off.
    EXPECT_EQ(QFileInfo::exists(s.Remote(QStringLiteral("up/other"))), GetParam());
    // And back down, recursively, into a fresh folder.
    const QString back = s.Local.File(QStringLiteral("back"));
    // The conversion applies to the names below the target and not to the target folder itself,
    // which keeps its lower-case name.
    s.C.DownloadFiles(QStringLiteral("/up"), QStringLiteral("*"), back, TSBFileTransferMode::ftmOverwrite,
                      TSBFileCopyMode::fcmCopy, true, TSBCaseConversion::sccUpper, true);
    EXPECT_EQ(ReadAll(back + QStringLiteral("/SUB/DEEP/IN.TXT")), QByteArray("i"));
    // With the setting off the folder never reached the server, so there is nothing to bring back;
    // with it on, it has to survive both directions.
    EXPECT_EQ(QFileInfo::exists(back + QStringLiteral("/EMPTY")), GetParam());
}

INSTANTIATE_TEST_SUITE_P(CopyEmptyDirs, FtpsMultiEmptyDirs, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

}  // namespace
