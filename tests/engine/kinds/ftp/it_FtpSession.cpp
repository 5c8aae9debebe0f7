// The FTP worker module and the session helpers against proftpd on
// loopback: checksum verification with each server command (mod_digest),
// a session the server drops, folders resolved against the login folder,
// free names among existing entries, bounded folder walks.
#include "FtpSession.h"
#include "GlobalDebug.h"
#include "UnitFTP.h"

#include "PeerScript.h"
#include "TestSupport.h"
#include "UnitFiltersDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A proftpd peer together with direct access to its files on disk. Tests use it to prepare or
// change what the server holds without going through the client they are testing.
class TServer {
public:
    explicit TServer(const QStringList& args = {}) : FPeer(QStringLiteral("proftpd_peer.py"), args) {}
    bool Started() const { return FPeer.Started(); }
    QString Error() const { return FPeer.Error(); }
    int Port() const { return FPeer.Port(); }
    QString Home() const { return FPeer.Work() + QStringLiteral("/home"); }
    QString Work() const { return FPeer.Work(); }
    // Creates or overwrites a file in the server's home, with its parent folders, and hands it to
    // the id 65534. Opening for writing only truncates, so a second Put under the same name leaves
    // nothing of the old content.
    void Put(const QString& rel, const QByteArray& data) const
    {
        const QString path = Home() + QLatin1Char('/') + rel;
        // For a name without a folder path() gives ".", which MkDir passes over.
        MkDir(QFileInfo(rel).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(data);
        // Closing writes out what QFile still buffers, so the server sees the whole file from here
        // on.
        f.close();
        ::chown(QFile::encodeName(path).constData(), 65534, 65534);
    }
    // Makes the folders one level at a time so that each one can be handed to 65534. For "in/b/c"
    // these are in, in/b and in/b/c; a single mkpath over the whole path would leave the upper
    // ones with the test's own user. Existing folders are no error.
    void MkDir(const QString& rel) const
    {
        QString at = Home();
        for (const QString& part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (part == QLatin1String(".")) continue;
            at += QLatin1Char('/') + part;
            QDir().mkpath(at);
            ::chown(QFile::encodeName(at).constData(), 65534, 65534);
        }
    }
    // Ends every session process of the server at once, as a server that
    // goes away does; the count of sessions ended.
    int KillSessions() const
    {
        // The sessions are found as the direct children of the process named in the pid file, by
        // going through /proc. Without a readable pid file the result is 0, which the callers'
        // ASSERT_GE turns into a failure.
        QFile pidFile(Work() + QStringLiteral("/proftpd.pid"));
        if (!pidFile.open(QIODevice::ReadOnly)) return 0;
        const int master = pidFile.readAll().trimmed().toInt();
        std::vector<int> children;
        for (const QString& d : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            const int pid = d.toInt(&ok);
            // /proc also has folders that are not processes; only the purely numeric names are
            // process ids.
            if (!ok) continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            // A process may end between the listing of /proc and this open; it is simply passed
            // over.
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray s = stat.readAll();
            // The process name stands in parentheses and may itself hold blanks or parentheses, so
            // the split starts behind the last one. From "812 (proftpd) S 790 ..." it gets "S" and
            // "790": the state, then the parent's id.
            const QList<QByteArray> rest = s.mid(s.lastIndexOf(')') + 2).split(' ');
            if (rest.size() > 1 && rest[1].toInt() == master) children.push_back(pid);
        }
        // All are killed before any is waited for, so that the sessions end together.
        for (int pid : children) ::kill(pid, SIGKILL);
        for (int pid : children)
            WaitFor([pid] {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
                // Gone from /proc counts as ended, and so does state Z below: a killed child stays
                // listed until its parent collects it, but its connections are already closed.
                if (!stat.open(QIODevice::ReadOnly)) return true;
                const QByteArray s = stat.readAll();
                return s.mid(s.lastIndexOf(')') + 2, 1) == "Z";
            });
        return int(children.size());
    }

private:
    TPeerScript FPeer;
};

// Gives the module the login and the server's port and passes its settings on to the FTP client.
// Tests set what concerns the client, such as speed limits or TLS versions, before this call,
// because ConfigureClient is what carries them over. It does not connect; CheckConnected does.
void UseServer(TdmFTP& m, int port)
{
    m.Port = port;
    m.Username = QStringLiteral("cx");
    ASSERT_TRUE(m.SetEncUserPassword(QStringLiteral("secret")));
    m.ConnectTimeout = 15000;
    m.TransferTimeOut = 15000;
    QString error;
    ASSERT_TRUE(m.ConfigureClient(error)) << error.toStdString();
}

// Changes one byte in the middle and keeps the length, so a comparison of sizes cannot notice it.
// XOR with a nonzero value is certain to change the byte. The data come by value, so the caller's
// copy stays intact; they must not be empty.
QByteArray Corrupted(QByteArray data)
{
    data[data.size() / 2] = char(data[data.size() / 2] ^ 0x5a);
    return data;
}

// One way of asking the server for a checksum: the algorithm, whether only HASH may be used, and
// the command that proves which way was taken.
struct TVerifyCase {
    const char* Name;
    int Algorithm;     // Verify's: 0 SHA-1, 1 MD5, 2 CRC-32
    bool Hash;         // the server's X commands hidden: HASH is used
    const char* Sent;  // the command the check must have sent
};

class FtpVerify : public testing::TestWithParam<TVerifyCase> {};

// Checks both directions, each first with equal files and then with the server's file changed
// behind the client's back. Without the second half a check that passes everything would go
// unnoticed.
TEST_P(FtpVerify, GoodTransferVerifiesAndAChangedRemoteFileFails)
{
    const TVerifyCase& vc = GetParam();
    TServer server({QStringLiteral("--digest")});
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TTempDir local;
    TdmFTP m;
    m.Verify()->SetActive(true);
    m.Verify()->SetAlgorithm(vc.Algorithm);
    UseServer(m, server.Port());
    QString error;
    ASSERT_TRUE(m.CheckConnected(QString(), false, true, error)) << error.toStdString();
    // Cleared on the open session, after the connect, so that the check finds no X command to use
    // and has to turn to HASH.
    if (vc.Hash) m.ElFTPS.ExtXCRCSupported = m.ElFTPS.ExtXMD5Supported = m.ElFTPS.ExtXSHA1Supported = false;

    // Upload: the local file against the server's checksum of what it stored.
    const QByteArray data = TestBytes(70000, 3);
    const QString up = local.Path() + QStringLiteral("/up.bin");
    {
        // The block closes the file at its end, so all the data are on disk before the upload
        // reads them.
        QFile f(up);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    ASSERT_TRUE(m.ElFTPS.UploadFile(up, QStringLiteral("/up.bin")));
    QString src, dst;
    // The third argument tells the direction: true for an upload. The paths go in as source and
    // destination, so here the local file comes first, and in the download below the remote one.
    // The two checksums come back in the same order.
    EXPECT_TRUE(m.VerifyFile(QString(), false, true, up, QStringLiteral("/up.bin"), src, dst));
    // Two empty checksums would be equal as well, so equality alone would not prove that anything
    // was computed.
    EXPECT_FALSE(src.isEmpty());
    EXPECT_EQ(src, dst);
    // CtrlInfo holds the control connection's dialogue, which shows the command that was really
    // sent and not just that some check succeeded.
    EXPECT_TRUE(m.CtrlInfo.Text().contains(QLatin1String(vc.Sent))) << m.CtrlInfo.Text().toStdString();
    server.Put(QStringLiteral("up.bin"), Corrupted(data));
    EXPECT_FALSE(m.VerifyFile(QString(), false, true, up, QStringLiteral("/up.bin"), src, dst));
    EXPECT_NE(src, dst);

    // Download: the server's checksum of its file against the local copy.
    server.Put(QStringLiteral("down.bin"), data);
    const QString down = local.Path() + QStringLiteral("/down.bin");
    ASSERT_TRUE(m.ElFTPS.DownloadFile(QStringLiteral("/down.bin"), down));
    EXPECT_TRUE(m.VerifyFile(QString(), false, false, QStringLiteral("/down.bin"), down, src, dst));
    EXPECT_EQ(src, dst);
    server.Put(QStringLiteral("down.bin"), Corrupted(data));
    EXPECT_FALSE(m.VerifyFile(QString(), false, false, QStringLiteral("/down.bin"), down, src, dst));
    EXPECT_TRUE(QFile::exists(down)) << "kept without DeleteIfFail";
}

// Each of the three algorithms runs twice, once through its own X command and once through HASH,
// where the algorithm is first chosen with OPTS.
INSTANTIATE_TEST_SUITE_P(EachCommand, FtpVerify,
                         testing::Values(TVerifyCase{"XSHA1", 0, false, "XSHA1 /up.bin"},
                                         TVerifyCase{"XMD5", 1, false, "XMD5 /up.bin"},
                                         TVerifyCase{"XCRC", 2, false, "XCRC /up.bin"},
                                         TVerifyCase{"HashSha1", 0, true, "OPTS HASH SHA-1"},
                                         TVerifyCase{"HashMd5", 1, true, "OPTS HASH MD5"},
                                         TVerifyCase{"HashCrc", 2, true, "OPTS HASH CRC32"}),
                         [](const testing::TestParamInfo<TVerifyCase>& i) { return std::string(i.param.Name); });

// The remote file is put in place directly, with no upload, so that it differs from the start.
// Both texts have 14 characters, so only the checksum can tell them apart. The failed check must
// remove the remote copy and leave the local source alone.
TEST(FtpVerifyMore, FailedUploadCheckDeletesTheRemoteFileWhenAsked)
{
    TServer server({QStringLiteral("--digest")});
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TTempDir local;
    TdmFTP m;
    m.Verify()->SetActive(true);
    m.Verify()->SetAlgorithm(1);
    m.Verify()->SetDeleteIfFail(true);
    UseServer(m, server.Port());
    QString error, src, dst;
    ASSERT_TRUE(m.CheckConnected(QString(), false, true, error)) << error.toStdString();
    const QString up = local.Path() + QStringLiteral("/a.txt");
    {
        QFile f(up);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the local text");
    }
    server.Put(QStringLiteral("a.txt"), "another text!!");
    EXPECT_FALSE(m.VerifyFile(QString(), false, true, up, QStringLiteral("/a.txt"), src, dst));
    EXPECT_FALSE(QFile::exists(server.Home() + QStringLiteral("/a.txt")));
    EXPECT_TRUE(QFile::exists(up));
}

// Nothing to verify against is no failure and no log line: only the trace
// says why.
TEST(FtpVerifyMore, ServerWithoutChecksumCommandsPassesQuietly)
{
    // Started without "--digest", unlike the servers of the tests above, so that it offers no
    // checksum command.
    TServer server;
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TTempDir local;
    TdmFTP m;
    QStringList lines, trace;
    m.OnLog = [&](int level, const QString& t) {
        if (level <= 3) lines << t;
    };
    m.Verify()->SetActive(true);
    UseServer(m, server.Port());
    QString error, src, dst;
    ASSERT_TRUE(m.CheckConnected(QString(), false, true, error)) << error.toStdString();
    server.Put(QStringLiteral("a.txt"), "text");
    const QString down = local.Path() + QStringLiteral("/a.txt");
    ASSERT_TRUE(m.ElFTPS.DownloadFile(QStringLiteral("/a.txt"), down));
    // Drops what the connect and the download have logged; from here on only lines of the check
    // itself would count.
    lines.clear();
    // The sink refers to the local trace list, so it must be taken out again before the test ends.
    // Nothing between setting and clearing it can leave the test early.
    SetDebugSink([&](const QString& line) { trace << line; });
    EXPECT_TRUE(m.VerifyFile(QStringLiteral("step "), true, false, QStringLiteral("/a.txt"), down, src, dst));
    SetDebugSink({});
    EXPECT_TRUE(lines.isEmpty()) << lines.join('|').toStdString();
    // Fatal on a mismatch, because the next line reads trace[0] and an empty list has none.
    ASSERT_EQ(trace.size(), 1);
    EXPECT_TRUE(trace[0].endsWith(QStringLiteral("step FTP Server doesn't supports File Verification")));
    EXPECT_TRUE(src.isEmpty() && dst.isEmpty());
}

// Takes one module through a live session, a killed one and a new one, and uses RootPath to tell a
// mere probe from a real reconnect.
TEST(FtpSession, SessionDroppedByTheServerIsNoticedAndReconnected)
{
    TServer server;
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    server.MkDir(QStringLiteral("in"));
    TdmFTP m;
    m.Directory = QStringLiteral("in");
    UseServer(m, server.Port());
    QString error;
    ASSERT_TRUE(m.CheckConnected(QString(), false, true, error)) << error.toStdString();
    EXPECT_EQ(m.RootPath, QStringLiteral("/in/"));
    // A live session is only probed.
    m.RootPath = QStringLiteral("/kept/");
    EXPECT_TRUE(m.CheckConnected(QString(), false, true, error));
    EXPECT_EQ(m.RootPath, QStringLiteral("/kept/"));

    // At least ours: a session process of an earlier connection may not have ended yet.
    ASSERT_GE(server.KillSessions(), 1);
    // What the dead session cannot tell is not "free".
    EXPECT_EQ(FTPFileExist(QString(), false, m.ElFTPS, QStringLiteral("/in"), QStringLiteral("x.txt")),
              TExistProbe::Failed);
    // Ends whatever session may be there after the probe. There may be none left, so the count is
    // not checked here.
    server.KillSessions();
    // This call must report the loss without repairing it: it returns an error, leaves the client
    // inactive and does not touch RootPath. Only the CheckConnected further down opens a new
    // session and resolves the folder again.
    EXPECT_FALSE(CheckFTPSConnected(QString(), false, m.ElFTPS, false, error, m.Directory, m.RootPath));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(m.ElFTPS.Active());
    EXPECT_EQ(m.RootPath, QStringLiteral("/kept/"));
    ASSERT_TRUE(m.CheckConnected(QString(), false, true, error)) << error.toStdString();
    EXPECT_EQ(m.RootPath, QStringLiteral("/in/"));
    server.Put(QStringLiteral("in/x.txt"), "x");
    // The same question as on the dead session, now with the file in place, gets a real answer.
    EXPECT_EQ(FTPFileExist(QString(), false, m.ElFTPS, QStringLiteral("/in"), QStringLiteral("x.txt")),
              TExistProbe::Taken);
}

// The stored limits (KiB per second) hold each direction's data to their
// rate: 192 KiB at 64 KiB/s take about three seconds at the least.
TEST(FtpSession, StoredSpeedLimitsHoldTheTransfers)
{
    TServer server;
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TTempDir local;
    TdmFTP m;
    // Set before UseServer so that they reach the client, which counts in bytes: 64 * 1024 =
    // 65536.
    m.IncomingSpeedLimit = 64;
    m.OutgoingSpeedLimit = 64;
    UseServer(m, server.Port());
    EXPECT_EQ(m.ElFTPS.IncomingSpeedLimit, 65536);
    EXPECT_EQ(m.ElFTPS.OutgoingSpeedLimit, 65536);
    QString error;
    ASSERT_TRUE(m.CheckConnected(QString(), false, true, error)) << error.toStdString();
    const QByteArray data = TestBytes(192 * 1024, 8);
    server.Put(QStringLiteral("down.bin"), data);
    const QString down = local.File(QStringLiteral("down.bin"));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(m.ElFTPS.DownloadFile(QStringLiteral("/down.bin"), down));
    // 192 / 64 gives 3 seconds; the bound of 2.5 leaves room for a first burst and for timer
    // steps. There is no upper bound, so a slow machine cannot fail the test.
    EXPECT_GE(timer.elapsed(), 2500);
    EXPECT_EQ(ReadAll(down), data);

    timer.restart();
    // Sends the file just downloaded, so the comparison at the end covers the data's way in both
    // directions.
    ASSERT_TRUE(m.ElFTPS.UploadFile(down, QStringLiteral("/up.bin")));
    EXPECT_GE(timer.elapsed(), 2500);
    EXPECT_EQ(ReadAll(server.Home() + QStringLiteral("/up.bin")), data);
}

TEST(FtpSession, RelativeFoldersAreTakenBelowTheLoginFolder)
{
    // With this option the login folder is /home and the server's root is the work folder, so
    // "below the login folder" and "below the root" are different places on disk.
    TServer server({QStringLiteral("--login-below-root")});
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    server.MkDir(QStringLiteral("in"));
    TdmFTP m;
    m.Directory = QStringLiteral("in");
    UseServer(m, server.Port());
    QString error;
    ASSERT_TRUE(m.CheckConnected(QString(), false, true, error)) << error.toStdString();
    EXPECT_EQ(m.LoginPath, QStringLiteral("/home/"));
    EXPECT_EQ(m.RootPath, QStringLiteral("/home/in/"));
    // Wherever the session is now, a relative folder lands below the login folder.
    ASSERT_TRUE(FTPChangePath(QString(), false, m.ElFTPS, QStringLiteral("/home/in")));
    EXPECT_TRUE(FTPMakeDir(QString(), false, m.ElFTPS, QStringLiteral("out/x"), m.LoginPath));
    EXPECT_TRUE(QFileInfo(server.Home() + QStringLiteral("/out/x")).isDir());
    // The two wrong places: taken from the root the folder would be in the work folder, taken from
    // the session's current folder it would be in in/out.
    EXPECT_FALSE(QFileInfo(server.Work() + QStringLiteral("/out")).exists());
    EXPECT_FALSE(QFileInfo(server.Home() + QStringLiteral("/in/out")).exists());
    // A relative folder with no login folder to put it under is refused and not left to the
    // session's current folder.
    EXPECT_FALSE(FTPMakeDir(QString(), false, m.ElFTPS, QStringLiteral("rel"), QString()));
    // Level by level where only the first exists; nothing for an empty path.
    EXPECT_TRUE(FTPMakeDir(QString(), false, m.ElFTPS, QStringLiteral("/home/in/b/c/"), m.LoginPath));
    EXPECT_TRUE(QFileInfo(server.Home() + QStringLiteral("/in/b/c")).isDir());
    EXPECT_FALSE(FTPMakeDir(QString(), false, m.ElFTPS, QString(), m.LoginPath));

    // A folder that does not resolve fails the check instead of leaving the
    // session in some other folder.
    m.Directory = QStringLiteral("missing");
    // The session has to be closed first, since a live one is only probed and the changed
    // Directory would never be resolved.
    m.ElFTPS.Close(false);
    EXPECT_FALSE(m.CheckConnected(QString(), false, true, error));
    EXPECT_TRUE(error.contains(QLatin1String("cannot be resolved"))) << error.toStdString();
    EXPECT_FALSE(m.ElFTPS.Active());
}

// Names which server commands the existence probe may use, so that the same expectations are
// checked for each of its ways to find out.
struct TNameCase {
    const char* Name;
    bool Mlst, Size;  // what the probe may use; neither: the folder listing
};

class FtpNames : public testing::TestWithParam<TNameCase> {};

TEST_P(FtpNames, FreeNamesAmongExistingEntries)
{
    const TNameCase& nc = GetParam();
    TServer server;
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    for (const char* n : {"out/report.txt", "out/report.txt.1", "out/report1.txt", "out/1.report.txt", "out/abc.txt"})
        server.Put(QLatin1String(n), "x");
    // A folder takes a name just as a file does: this is why mode 11 below has to go on to
    // "report_2.txt".
    server.MkDir(QStringLiteral("out/report_1.txt"));
    TdmFTP m;
    UseServer(m, server.Port());
    QString error;
    ASSERT_TRUE(m.CheckConnected(QString(), false, true, error)) << error.toStdString();
    // Done after the connect, on the open session; switching off both leaves only the folder
    // listing.
    if (!nc.Mlst) m.ElFTPS.ExtMLSTSupported = false;
    if (!nc.Size) m.ElFTPS.ExtSIZESupported = false;
    TElSimpleFTPSClient& c = m.ElFTPS;
    // "a*.txt" must be free although abc.txt exists: the name is meant literally, even where the
    // server might read it as a mask. An empty name is free by definition and not an error.
    struct {
        const char* Name;
        TExistProbe Want;
    } probes[] = {{"report.txt", TExistProbe::Taken},  {"report_1.txt", TExistProbe::Taken},
                  {"a*.txt", TExistProbe::Free},       {"abc.txt", TExistProbe::Taken},
                  {"report.txt.2", TExistProbe::Free}, {"", TExistProbe::Free}};
    for (const auto& p : probes)
        EXPECT_EQ(FTPFileExist(QString(), false, c, QStringLiteral("/out/"), QLatin1String(p.Name)), p.Want) << p.Name;
    // The number is raised until the name is free. Mode 4 appends it: report.txt.1 exists, so the
    // result is report.txt.2. Mode 5 puts it before the extension, mode 6 in front of the name,
    // mode 11 after an underscore, and mode 12 between dots, where 1 is still free. Modes 10 and 0
    // return the name unchanged although it is taken.
    struct {
        int Mode;
        const char* Want;
    } modes[] = {{4, "report.txt.2"}, {5, "report2.txt"}, {6, "2.report.txt"},
                 {11, "report_2.txt"}, {12, "report.1.txt"}, {10, "report.txt"}, {0, "report.txt"}};
    for (const auto& md : modes) {
        QString result;
        ASSERT_TRUE(FTPFilenameIfExist(QString(), false, c, md.Mode, QStringLiteral("report.txt"), QStringLiteral("/out"),
                                       result, error))
            << md.Mode << error.toStdString();
        EXPECT_EQ(result, QLatin1String(md.Want)) << md.Mode;
    }
    // A search whose probes cannot be answered fails instead of taking a name.
    // At least ours: a session process of an earlier connection may not have ended yet.
    ASSERT_GE(server.KillSessions(), 1);
    QString result;
    EXPECT_FALSE(FTPFilenameIfExist(QString(), false, c, 4, QStringLiteral("report.txt"), QStringLiteral("/out"),
                                    result, error));
    EXPECT_FALSE(error.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(EachProbe, FtpNames,
                         testing::Values(TNameCase{"Mlst", true, true}, TNameCase{"Size", false, true},
                                         TNameCase{"Listing", false, false}),
                         [](const testing::TestParamInfo<TNameCase>& i) { return std::string(i.param.Name); });

// Covers the two things that could make a folder walk run away: a link that leads back to its own
// folder, and a tree deeper than the limit.
TEST(FtpFolders, ScanAndCountWalkEachFolderOnceAndStopAtTheDepthLimit)
{
    TServer server;
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    server.MkDir(QStringLiteral("in/a"));
    server.MkDir(QStringLiteral("in/b/c"));
    // A link back to its own folder: a walk through it never ends by itself.
    const QByteArray loop = QFile::encodeName(server.Home() + QStringLiteral("/in/loop"));
    // The target "." is relative to the link's own folder, so in/loop is in itself and
    // in/loop/loop/a is a valid path, and so on without end.
    ASSERT_EQ(::symlink(".", loop.constData()), 0);
    ::lchown(loop.constData(), 65534, 65534);
    TdmFTP m;
    UseServer(m, server.Port());
    QString error;
    ASSERT_TRUE(m.CheckConnected(QString(), false, true, error)) << error.toStdString();
    TDmDirFilter df;
    QStringList sub;
    m.ScanPath(QString(), false, QStringLiteral("/in"), sub, 0, true, {&df, 1});
    EXPECT_EQ(sub.count(QStringLiteral("/in/a/")), 1) << sub.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(sub.count(QStringLiteral("/in/b/c/")), 1) << sub.join(QLatin1Char(' ')).toStdString();
    // A parent must come before its children.
    EXPECT_GT(sub.indexOf(QStringLiteral("/in/b/c/")), sub.indexOf(QStringLiteral("/in/b/")));
    // removeDuplicates returns how many entries it took out, so 0 means that no path was listed
    // twice.
    EXPECT_EQ(sub.removeDuplicates(), 0);
    // "/in/" has two slashes and each level below adds one, so a path at the depth limit has
    // kMaxScanDepth + 2.
    for (const QString& p : sub)
        EXPECT_LE(p.count(QLatin1Char('/')), TdmFTP::kMaxScanDepth + 2) << p.toStdString();

    // A tree deeper than the limit is walked down to the limit only.
    QString deep = QStringLiteral("deep");
    // Six levels more than the limit, so the walk has to stop by its own count and not because the
    // tree ends.
    for (int i = 0; i < TdmFTP::kMaxScanDepth + 6; ++i) deep += QStringLiteral("/d");
    server.MkDir(deep);
    sub.clear();
    m.ScanPath(QString(), false, QStringLiteral("/deep"), sub, 0, true, {&df, 1});
    // Each level has exactly one sub-folder, so the number of paths equals the depth reached.
    EXPECT_EQ(sub.size(), TdmFTP::kMaxScanDepth);
    EXPECT_EQ(sub.last().split(QLatin1Char('/')).count(QStringLiteral("d")), TdmFTP::kMaxScanDepth);

    // The start folder is already in the list and must not be added a second time. The last
    // argument of the call is its depth limit, 8, so a path may have up to 8 + 2 slashes.
    QStringList paths{QStringLiteral("/in/")};
    FTPCountFilesSearchSubPaths(QString(), false, m.ElFTPS, QStringLiteral("/in/"), paths, 8);
    EXPECT_EQ(paths.removeDuplicates(), 0);
    for (const QString& p : paths) EXPECT_LE(p.count(QLatin1Char('/')), 8 + 2) << p.toStdString();
    EXPECT_TRUE(paths.contains(QStringLiteral("/in/b/c/")));
}

TEST(FtpFolders, CountFilesBelowTheFolderAndLeaveTheSessionAsFound)
{
    TServer server;
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    for (const char* n : {"count/1.txt", "count/skip.log", "count/s/2.txt", "count/s/t/3.txt"})
        server.Put(QLatin1String(n), "x");
    TdmFTP m;
    m.Directory = QStringLiteral("count");
    UseServer(m, server.Port());
    // Starts at -1 so that the 0 expected for a null module proves that the count was written.
    int count = -1;
    FTPCountFiles(count, nullptr, QStringLiteral("*"), true);
    EXPECT_EQ(count, 0);
    FTPCountFiles(count, &m, QStringLiteral("*.txt"), true);
    // 1.txt, s/2.txt and s/t/3.txt; the mask leaves out skip.log.
    EXPECT_EQ(count, 3);
    // No session was open before the count, so the one it needed must be closed again. Below, the
    // session is already open and has to stay open.
    EXPECT_FALSE(m.ElFTPS.Active());
    QString error;
    ASSERT_TRUE(m.CheckConnected(QString(), false, true, error)) << error.toStdString();
    FTPCountFiles(count, &m, QStringLiteral("*.txt"), false);
    // Without sub-folders only count/1.txt is left.
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(m.ElFTPS.Active());
    // The rule's own close of a kept session.
    IRuleSession& session = m;
    EXPECT_TRUE(session.SessionActive());
    EXPECT_TRUE(session.DisconnectSession(QString(), false).isEmpty());
    EXPECT_FALSE(session.SessionActive());
    EXPECT_TRUE(m.RootPath.isEmpty());
}

}  // namespace

// The server's refusal of the TLS version the setting asks for comes as
// its alert, which the module always tells as its "SSL Errorcode" line.
TEST(FtpSession, ServersTlsAlertIsAlwaysTold)
{
    TServer server({QStringLiteral("--tls"), QStringLiteral("explicit")});
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    // OpenSSL reads its root certificates from the file named here. With the server's own
    // certificate in it, the TLS version is left as the reason for the refusal. It must be set
    // before the connect.
    qputenv("SSL_CERT_FILE", QFile::encodeName(server.Work() + QStringLiteral("/server.crt")));
    TdmFTP m;
    QStringList logged;
    m.OnLog = [&](int level, const QString& text) {
        // Only level 1 is collected, so the line must be logged at that level to be found below.
        if (level == 1) logged << text;
    };
    m.SSLMode = 2;
    m.SSLVersions = 4;  // TLS 1.0 only; the server takes 1.2 and newer
    UseServer(m, server.Port());
    QString error;
    EXPECT_FALSE(m.CheckConnected(QString(), false, true, error));
    // The variable holds for the whole process, so it is removed right after the connect, before
    // the checks and before other tests run.
    qunsetenv("SSL_CERT_FILE");
    // 70 is the number of the TLS alert "protocol_version".
    const QString line = QStringLiteral("SSL Errorcode: 70, Fatal: -1, Remote: -1");
    // The line must show up in both places: in the control dialogue and in the module's log.
    EXPECT_TRUE(m.CtrlInfo.GetText().contains(line)) << m.CtrlInfo.GetText().toStdString();
    EXPECT_TRUE(logged.contains(line)) << logged.join('\n').toStdString();
}
