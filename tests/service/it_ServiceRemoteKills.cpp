// Kills on the remote roads, with the real service program and real peers on
// loopback (proftpd, sshd, apache mod_dav, s3rver): move rules from and to each
// remote kind, slowed so that kills land in the middle of a file. The service
// killed at random moments loses nothing and leaves nothing short under a
// final name; the process serving its connection killed mid-transfer gives a
// failure that deletes nothing, and the next cycle (on a kept connection)
// delivers the file whole.

#include "AppStorage.h"
#include "Config.h"
#include "DmAWSS3.h"
#include "DmWebDAV.h"
#include "PeerScript.h"
#include "PowerFs.h"
#include "SftpModule.h"
#include "StringList.h"
#include "UnitFTP.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <map>
#include <thread>

#include <unistd.h>

namespace {

enum class TKind { Ftp, Ftps, Sftp, WebDAV, S3 };

std::string KindName(TKind k)
{
    switch (k) {
        case TKind::Ftp:
            return "Ftp";
        case TKind::Ftps:
            return "Ftps";
        case TKind::Sftp:
            return "Sftp";
        case TKind::WebDAV:
            return "WebDAV";
        case TKind::S3:
            return "S3";
    }
    return "?";
}

// SHA-256 of the certificate in a PEM file, as the FTP module pins it.
QString PemFingerprint(const QString& file)
{
    QByteArray b64;
    for (const QByteArray& line : ReadAll(file).split('\n'))
        if (!line.startsWith("-----")) b64 += line.trimmed();
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromBase64(b64), QCryptographicHash::Sha256).toHex());
}

// Every file below a folder (hidden ones included), relative to it.
QStringList Tree(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

QStringList Temporaries(const QStringList& names)
{
    QStringList out;
    for (const QString& f : names)
        if (TemporaryName(f)) out << f;
    return out;
}

QStringList Temporaries(const QString& folder)
{
    return Temporaries(Tree(folder));
}

// s3rver keeps each object as a file of its key plus this suffix.
const QString kS3Object = QStringLiteral("._S3rver_object");
const QString kS3Bucket = QStringLiteral("kills");

// The processes below the peer's server (its sessions and workers), found by
// the peer script's command line, which names its work folder.
std::vector<pid_t> ServingProcesses(const QString& script, const QString& work)
{
    std::map<pid_t, pid_t> parent;
    pid_t root = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok) continue;
        const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const int close = int(stat.lastIndexOf(')'));
        if (close < 0) continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 2) continue;
        parent[pid] = pid_t(fields[1].toInt());
        QByteArray cmd = ReadAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
        cmd.replace('\0', ' ');
        if (cmd.contains(script.toUtf8()) && cmd.contains(QFile::encodeName(work))) root = pid;
    }
    std::vector<pid_t> out;
    if (root == 0) return out;
    for (const auto& [pid, ppid] : parent) {
        // Below a child of the script: the server's master is left alone.
        int depth = 0;
        pid_t p = ppid;
        while (p > 1 && p != root) {
            p = parent.count(p) ? parent[p] : 0;
            ++depth;
        }
        if (p == root && depth >= 1) out.push_back(pid);
    }
    return out;
}

class TRemoteRoad {
public:
    TRemoteRoad(TKind kind, int rateKiB) : Kind(kind), RateKiB(rateKiB) {}

    bool Start(std::string& why)
    {
        QStringList args;
        switch (Kind) {
            case TKind::Ftp:
            case TKind::Ftps:
                if (!QFileInfo(QStringLiteral("/usr/sbin/proftpd")).isExecutable())
                    return Missing(why, "proftpd is not installed");
                Script = QStringLiteral("proftpd_peer.py");
                args << QStringLiteral("--tls") << (Kind == TKind::Ftps ? "explicit" : "none");
                break;
            case TKind::Sftp:
                if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable())
                    return Missing(why, "sshd is not installed");
                Script = QStringLiteral("sshd_peer.py");
                break;
            case TKind::WebDAV:
                if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable())
                    return Missing(why, "apache2 is not installed");
                Script = QStringLiteral("apache_peer.py");
                args << QStringLiteral("--auth") << QStringLiteral("basic");
                break;
            case TKind::S3:
                if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
                    return Missing(why, "node is not installed");
                Script = QStringLiteral("s3rver_peer.py");
                args << QStringLiteral("--bucket") << kS3Bucket;
                break;
        }
        Peer = std::make_unique<TPeerScript>(Script, args);
        if (!Peer->Started() && Kind == TKind::S3 && Peer->Error().contains(QLatin1String("not installed")))
            return Missing(why, Peer->Error().toStdString());
        if (!Peer->Started()) return Fail(why, Peer->Error().toStdString());
        switch (Kind) {
            case TKind::Ftp:
            case TKind::Ftps:
                Remote = Peer->Work() + QStringLiteral("/home");
                break;
            case TKind::Sftp:
                Remote = Peer->ReadyValue(QStringLiteral("root"));
                break;
            case TKind::WebDAV:
                Remote = Peer->ReadyValue(QStringLiteral("dav"));
                break;
            case TKind::S3:
                Remote = Peer->ReadyValue(QStringLiteral("data")) + QLatin1Char('/') + kS3Bucket;
                Suffix = kS3Object;
                break;
        }
        return true;
    }

    // A move rule between the server and a local folder (fetch: from the
    // server), kept connected, its transfers slowed; a second rule on local
    // folders shows the cycles going on.
    void WriteRule(const QString& state, const QString& local, bool fetch, bool tempExt)
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        TStringList ids;
        ids.Add(QStringLiteral("5"));
        ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
        ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
        const QString url = QStringLiteral("http://127.0.0.1:%1/dav/").arg(Peer->Port());
        const QString host = QStringLiteral("127.0.0.1:%1").arg(Peer->Port());
        QString tag, get, put;
        switch (Kind) {
            case TKind::Ftp:
            case TKind::Ftps:
                tag = "[FTP]127.0.0.1", get = "DmFTPGet", put = "DmFTPPutID1";
                break;
            case TKind::Sftp:
                tag = "[SFTP]127.0.0.1", get = "DmSFTPGet", put = "DmSFTPPutID1";
                break;
            case TKind::WebDAV:
                tag = "[WebDAV]" + url, get = "DmWebDAVGet", put = "DmWebDAVPutID1";
                break;
            case TKind::S3:
                tag = "[AWSS3]" + kS3Bucket + '@' + host, get = "DmAWSS3Get", put = "DmAWSS3PutID1";
                break;
        }
        TRuleOptions o;
        o.SetDisplayName(fetch ? "From the server" : "To the server");
        o.SetSource(fetch ? tag : QStringLiteral("[WIN]") + local);
        o.Destinations()->Add(QStringLiteral("ID1") + (fetch ? QStringLiteral("[WIN]") + local : tag));
        o.SetDestRuleFunction(0);
        o.SetScanTimeFunction(0);
        o.SetActive(true);
        const QString root = QStringLiteral("Quillorex\\RuleID5\\");
        ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
        ASSERT_TRUE(s.WriteBoolean(root + "HotLogger\\Logging", true));
        const QString m = root + (fetch ? get : put) + "\\";
        ASSERT_TRUE(s.WriteInteger(m + "IncomingSpeedLimit", RateKiB));
        ASSERT_TRUE(s.WriteInteger(m + "OutgoingSpeedLimit", RateKiB));
        ASSERT_TRUE(s.WriteBoolean(m + "StayConnected", true));
        if (Kind == TKind::Ftp || Kind == TKind::Ftps) {
            TdmFTP scrambler;
            ASSERT_TRUE(scrambler.SetEncUserPassword(QStringLiteral("secret")));
            ASSERT_TRUE(s.WriteString(m + "Address", "127.0.0.1"));
            ASSERT_TRUE(s.WriteInteger(m + "Port", Peer->Port()));
            ASSERT_TRUE(s.WriteString(m + "Username", "cx"));
            ASSERT_TRUE(s.WriteString(m + "Password", scrambler.Password));
            ASSERT_TRUE(s.WriteString(m + "Directory", "/"));
            ASSERT_TRUE(s.WriteInteger(m + "ConnectTimeout", 20000));
            ASSERT_TRUE(s.WriteInteger(m + "TransferTimeOut", 20000));
            if (Kind == TKind::Ftps) {
                ASSERT_TRUE(s.WriteInteger(m + "SSLMode", 2));
                ASSERT_TRUE(s.WriteInteger(m + "VerifyMode", 2));
                ASSERT_TRUE(s.WriteBoolean(m + "SSLUseSessionResumption", true));
                ASSERT_TRUE(s.WriteString(m + "PinnedFingerprints",
                                          PemFingerprint(Peer->Work() + QStringLiteral("/server.crt"))));
            }
        } else if (Kind == TKind::Sftp) {
            QFile key(Peer->ReadyValue(QStringLiteral("hostkey")));
            ASSERT_TRUE(key.open(QIODevice::ReadOnly));
            const QList<QByteArray> parts = key.readAll().trimmed().split(' ');
            ASSERT_GE(parts.size(), 2);
            QFile known(state + QStringLiteral("/known_hosts"));
            ASSERT_TRUE(known.open(QIODevice::WriteOnly));
            known.write("[127.0.0.1]:" + QByteArray::number(Peer->Port()) + ' ' + parts[0] + ' ' + parts[1] +
                        '\n');
            ASSERT_TRUE(s.WriteString(m + "Address", "127.0.0.1"));
            ASSERT_TRUE(s.WriteInteger(m + "Port", Peer->Port()));
            ASSERT_TRUE(s.WriteString(m + "Username", Peer->ReadyValue(QStringLiteral("user"))));
            ASSERT_TRUE(s.WriteString(m + "PrivateKey", Peer->ReadyValue(QStringLiteral("key"))));
            ASSERT_TRUE(s.WriteString(m + "Directory", Remote));
        } else if (Kind == TKind::S3) {
            // s3rver's own account, V2 signatures over plain HTTP.
            TDmAWSS3 scrambler;
            ASSERT_TRUE(scrambler.SetEncKeyID(QStringLiteral("S3RVER")));
            ASSERT_TRUE(scrambler.SetEncAccessKey(QStringLiteral("S3RVER")));
            ASSERT_TRUE(s.WriteInteger(m + "Region", 0));
            ASSERT_TRUE(s.WriteString(m + "BaseUrl", host));
            ASSERT_TRUE(s.WriteBoolean(m + "UseSSL", false));
            ASSERT_TRUE(s.WriteBoolean(m + "UseVersion4Signatures", false));
            ASSERT_TRUE(s.WriteString(m + "KeyID", scrambler.KeyID));
            ASSERT_TRUE(s.WriteString(m + "AccessKey", scrambler.AccessKey));
            ASSERT_TRUE(s.WriteInteger(m + "SocketTimeout", 20000));
            ASSERT_TRUE(s.WriteInteger(m + "BucketId", 0));
            ASSERT_TRUE(s.WriteString(m + "BucketName", kS3Bucket));
            ASSERT_TRUE(s.WriteBoolean(m + "AddBucketName", false));
        } else {
            TDmWebDAV scrambler;
            ASSERT_TRUE(scrambler.SetEncUserPassword(QStringLiteral("secret")));
            ASSERT_TRUE(s.WriteString(m + "BaseUrl", url));
            ASSERT_TRUE(s.WriteBoolean(m + "UseSSL", false));
            ASSERT_TRUE(s.WriteString(m + "Username", "cx"));
            ASSERT_TRUE(s.WriteString(m + "Password", scrambler.Password));
            ASSERT_TRUE(s.WriteInteger(m + "SocketTimeout", 20000));
        }
        if (fetch) {
            ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", local));
        } else {
            ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", local));
            ASSERT_TRUE(s.WriteBoolean(m + "UseTempExt", tempExt));
            ASSERT_TRUE(s.WriteBoolean(m + "SubDir", false));
        }
    }

    // Where the server keeps the file of a name.
    QString Path(const QString& name) const { return Remote + QLatin1Char('/') + name + Suffix; }
    // The names of the files the server has.
    QStringList Names() const { return KeptNames(Remote, Suffix); }

    // A file on the server, owned by the server's user so that it may remove it.
    void Put(const QString& name, const QByteArray& data) const
    {
        const QString path = Path(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(data), data.size());
        f.close();
        if (Kind != TKind::Sftp && Kind != TKind::S3 && ::getuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
    }

    // Kills what serves the connections now; the server itself stays.
    int KillSessions() const
    {
        int n = 0;
        for (pid_t pid : ServingProcesses(Script, Peer->Work()))
            if (::kill(pid, SIGKILL) == 0) ++n;
        return n;
    }

    const TKind Kind;
    const int RateKiB;
    QString Script, Remote, Suffix;
    std::unique_ptr<TPeerScript> Peer;

    bool NotInstalled = false;

private:
    bool Missing(std::string& why, const std::string& text)
    {
        NotInstalled = true;
        return Fail(why, text);
    }
    static bool Fail(std::string& why, const std::string& text)
    {
        why = text;
        return false;
    }
};

QByteArray AllRuleLogs(const QString& state)
{
    QByteArray all;
    for (const QString& name : QDir(state + QStringLiteral("/Log")).entryList(QDir::Files))
        if (name.contains(QLatin1String("RuleId"))) all += ReadAll(state + QStringLiteral("/Log/") + name);
    return all;
}

// The lines of the rules' logs that tell outcomes, for a failure's message.
std::string Outcomes(const QString& state)
{
    QByteArray out;
    for (const QByteArray& line : AllRuleLogs(state).split('\n'))
        if (!line.contains("List Objects") && !line.contains("Connected to") &&
            !line.contains("Handle Content"))
            out += line + '\n';
    return out.right(6000).toStdString();
}

// The end of the rules' logs, for a failure's message.
std::string RuleLogs(const QString& state)
{
    return AllRuleLogs(state).right(6000).toStdString();
}

struct TKillCase {
    TKind Kind;
    bool Fetch;
    bool TempExt;  // uploads under a temporary name first
};

std::string CaseName(const ::testing::TestParamInfo<TKillCase>& i)
{
    return KindName(i.param.Kind) + (i.param.Fetch ? "Fetch" : "Deliver") +
           (i.param.Fetch || i.param.TempExt ? "" : "Overwriting");
}

class ServiceRemoteKills : public ::testing::TestWithParam<TKillCase> {
protected:
    void SetUp() override
    {
        if (!ServiceBuilt()) GTEST_SKIP() << "the service program is not built";
        std::string why;
        if (!road.Start(why)) {
            if (road.NotInstalled) GTEST_SKIP() << why;
            FAIL() << why;
        }
        state = MakeStateFolder(t);
        QDir().mkpath(local);
        e.Inbox = GetParam().Fetch ? road.Remote : local;
        e.Archive = GetParam().Fetch ? local : road.Remote;
        e.ArchiveMayBeCut = !GetParam().Fetch && !GetParam().TempExt;
        (GetParam().Fetch ? e.InboxSuffix : e.ArchiveSuffix) = road.Suffix;
    }

    QStringList ArchiveTemporaries() const
    {
        return GetParam().Fetch ? Temporaries(e.Archive) : Temporaries(road.Names());
    }

    // The files of a round, in the inbox; overwriting: an old file of each
    // name on the server too.
    void AddFiles(std::mt19937& rng, int round, int count)
    {
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("r%1_%2.bin").arg(round).arg(i);
            const QByteArray data = RandomContent(rng, 96 * 1024 + int(rng() % (224 * 1024)));
            if (GetParam().Fetch) {
                road.Put(name, data);
            } else {
                t.Write(QStringLiteral("local/") + name, data);
                if (e.ArchiveMayBeCut) road.Put(name, "old");
            }
            e.Hashes[name] = Sha256(data);
        }
    }

    TTempDir t;
    TRemoteRoad road{GetParam().Kind, 1024};
    QString state;
    const QString local = t.File(QStringLiteral("local"));
    TMoveSet e;
};

}  // namespace

// Killed at a random moment of each round (a transfer mostly half done):
// each file whole at its source or its destination, nothing cut under a final
// name; restarted, the service moves everything and leaves no temporary file.
TEST_P(ServiceRemoteKills, SigkillAtRandomMomentsLosesNothing)
{
    road.WriteRule(state, local, GetParam().Fetch, GetParam().TempExt);
    if (HasFatalFailure()) return;
    std::mt19937 rng(59000 + int(GetParam().Kind) * 10 + (GetParam().Fetch ? 1 : 0) +
                     (GetParam().TempExt ? 2 : 0));
    int killedMidFile = 0;
    for (int round = 0; round < 3; ++round) {
        AddFiles(rng, round, 3);
        TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
        TServiceProcess srv(state, notify.Path());
        ASSERT_TRUE(srv.Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 900));
        srv.Signal(SIGKILL);
        ASSERT_TRUE(srv.WaitForExit());
        if (!ArchiveTemporaries().isEmpty() || !Temporaries(state + QStringLiteral("/Temp")).isEmpty())
            ++killedMidFile;
        ExpectNothingLost(e, "after the kill of round " + std::to_string(round));
        if (HasFailure()) return;
    }
    RecordProperty("KilledMidFile", killedMidFile);

    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool done =
        WaitFor([&] { return AllArchived(e) && ArchiveTemporaries().isEmpty(); }, std::chrono::seconds(90));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(done) << RuleLogs(state) << "\ninbox: " << Tree(e.Inbox).join(' ').toStdString()
                      << "\narchive: " << Tree(e.Archive).join(' ').toStdString();
    e.ArchiveMayBeCut = false;
    ExpectNothingLost(e, "at the end");
    const QStringList inbox = GetParam().Fetch ? road.Names() : Tree(local);
    EXPECT_TRUE(inbox.isEmpty()) << inbox.join(' ').toStdString();
    EXPECT_EQ(KeptNames(e.Archive, e.ArchiveSuffix).size(), qsizetype(e.Hashes.size()));
    EXPECT_TRUE(Temporaries(local).isEmpty()) << Temporaries(local).join(' ').toStdString();
    EXPECT_TRUE(Temporaries(road.Names()).isEmpty()) << Temporaries(road.Names()).join(' ').toStdString();
    EXPECT_TRUE(Temporaries(state + QStringLiteral("/Temp")).isEmpty())
        << Temporaries(state + QStringLiteral("/Temp")).join(' ').toStdString();
}

// The process serving the rule's connection dies in the middle of a file:
// the file fails and stays at its source, whole; the kept connection is dead,
// and the next cycle connects anew and delivers the file whole.
class ServiceRemoteSessionKills : public ServiceRemoteKills {};

TEST_P(ServiceRemoteSessionKills, ServingProcessKilledMidFileFailsThenNextCycleDelivers)
{
    road.WriteRule(state, local, GetParam().Fetch, GetParam().TempExt);
    if (HasFatalFailure()) return;
    std::mt19937 rng(5959);
    // A download's end may already wait in the socket buffers when its
    // server dies (HTTP has no reply after the data to lose): more than they hold.
    // Else seconds of transfer left after the file is seen under way, so that
    // the kill lands before its end on a loaded machine too.
    const bool buffered = GetParam().Fetch && GetParam().Kind == TKind::WebDAV;
    const QByteArray data = RandomContent(rng, (buffered ? 9 : 6) * 1024 * 1024);
    const QString name = QStringLiteral("whole.bin");
    if (GetParam().Fetch)
        road.Put(name, data);
    else
        t.Write(QStringLiteral("local/") + name, data);
    e.Hashes[name] = Sha256(data);

    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // The transfer is under way once a file of another name (ours, or the
    // server's own for an upload) has grown.
    const QString partial = GetParam().Fetch ? state + QStringLiteral("/Temp") : road.Remote;
    const auto grown = [&] {
        QDirIterator it(partial, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo f(it.next());
            if (f.fileName() != name && f.size() >= 256 * 1024) return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(grown, std::chrono::seconds(30))) << RuleLogs(state);
    const int killed = road.KillSessions();
    ASSERT_GT(killed, 0);
    // The failure is told, and nothing went: the source is whole where it was.
    const QByteArray failure = GetParam().Fetch ? " Error" : "Total Files Redo, Count: 1";
    const bool told = WaitFor([&] { return AllRuleLogs(state).contains(failure); }, std::chrono::seconds(40));
    const QByteArray atSource = ReadAll(e.Inbox + QLatin1Char('/') + name);
    const bool delivered =
        WaitFor([&] { return AllArchived(e) && ArchiveTemporaries().isEmpty(); }, std::chrono::seconds(60));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_TRUE(told) << Outcomes(state) << "\nkilled: " << killed;
    EXPECT_EQ(Sha256(atSource), e.Hashes[name]) << "the source went with the connection";
    ASSERT_TRUE(delivered) << RuleLogs(state) << "\ninbox: " << Tree(e.Inbox).join(' ').toStdString()
                           << "\narchive: " << Tree(e.Archive).join(' ').toStdString();
    EXPECT_EQ(Sha256(ReadAll(e.Archive + QLatin1Char('/') + name)), e.Hashes[name]);
    EXPECT_TRUE(Tree(e.Inbox).isEmpty());
}

// A move from the server into a folder that loses its power as soon as a
// server file is gone: every file gone from the server is whole in the folder
// after the cut, as its copy reached the disk before the server's file went.
// The server side of the kept connection goes while the rule waits for its
// next cycle: that cycle finds the connection dead, connects anew and moves
// the next file, instead of failing on the dead one cycle after cycle.
TEST_P(ServiceRemoteSessionKills, KeptConnectionKilledBetweenCyclesIsMadeAgain)
{
    road.WriteRule(state, local, GetParam().Fetch, GetParam().TempExt);
    if (HasFatalFailure()) return;
    std::mt19937 rng(595);
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    for (int round = 0; round < 2; ++round) {
        AddFiles(rng, round, 1);
        ASSERT_TRUE(WaitFor([&] { return AllArchived(e) && ArchiveTemporaries().isEmpty(); },
                            std::chrono::seconds(30)))
            << "round " << round << "\n"
            << Outcomes(state);
        // Idle, kept connected: only the server's session ends.
        ASSERT_GT(road.KillSessions(), 0);
    }
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ExpectNothingLost(e, "at the end");
}

class ServiceRemotePowerCut : public ServiceRemoteKills {};

TEST_P(ServiceRemotePowerCut, ServerFileGoesOnlyOnceItsCopyIsOnTheDisk)
{
    TTempDir work;
    TPowerFs fs(work.Path());
    if (!MountForTest(fs)) return;
    e.Archive = fs.File(QStringLiteral("archive"));
    ASSERT_TRUE(MakeFolderDurably(e.Archive));
    road.WriteRule(state, e.Archive, true, true);
    if (HasFatalFailure()) return;
    std::mt19937 rng(595959);
    AddFiles(rng, 0, 4);
    const auto gone = [&] {
        QStringList out;
        for (const auto& entry : e.Hashes)
            if (!QFileInfo::exists(road.Path(entry.first))) out << entry.first;
        return out;
    };
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    ASSERT_TRUE(WaitFor([&] { return !gone().isEmpty(); }, std::chrono::seconds(60))) << RuleLogs(state);
    QString why;
    ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Drop, 59, why)) << why.toStdString();
    const QStringList removed = gone();
    srv.Signal(SIGKILL);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
    for (const QString& name : removed)
        EXPECT_EQ(Sha256(ReadAll(e.Archive + QLatin1Char('/') + name)), e.Hashes[name])
            << name.toStdString() << " left the server before its copy was on the disk\n"
            << RuleLogs(state);
}

const TKillCase kFetch[] = {{TKind::Ftp, true, true},
                            {TKind::Ftps, true, true},
                            {TKind::Sftp, true, true},
                            {TKind::WebDAV, true, true},
                            {TKind::S3, true, true}};
const TKillCase kDeliver[] = {{TKind::Ftp, false, true},
                              {TKind::Ftps, false, true},
                              {TKind::Sftp, false, true},
                              {TKind::WebDAV, false, true},
                              {TKind::S3, false, true}};
const TKillCase kOverwrite[] = {
    {TKind::Ftp, false, false}, {TKind::Sftp, false, false}, {TKind::S3, false, false}};
// s3rver serves every connection in its one process: no session of its own to kill.
const TKillCase kSessionFetch[] = {{TKind::Ftp, true, true},
                                   {TKind::Ftps, true, true},
                                   {TKind::Sftp, true, true},
                                   {TKind::WebDAV, true, true}};
const TKillCase kSessionDeliver[] = {{TKind::Ftp, false, true},
                                     {TKind::Ftps, false, true},
                                     {TKind::Sftp, false, true},
                                     {TKind::WebDAV, false, true}};

INSTANTIATE_TEST_SUITE_P(Fetch, ServiceRemoteKills, ::testing::ValuesIn(kFetch), CaseName);
INSTANTIATE_TEST_SUITE_P(Deliver, ServiceRemoteKills, ::testing::ValuesIn(kDeliver), CaseName);
INSTANTIATE_TEST_SUITE_P(Overwrite, ServiceRemoteKills, ::testing::ValuesIn(kOverwrite), CaseName);
INSTANTIATE_TEST_SUITE_P(Fetch, ServiceRemoteSessionKills, ::testing::ValuesIn(kSessionFetch), CaseName);
INSTANTIATE_TEST_SUITE_P(Deliver, ServiceRemoteSessionKills, ::testing::ValuesIn(kSessionDeliver), CaseName);
INSTANTIATE_TEST_SUITE_P(Fetch, ServiceRemotePowerCut, ::testing::ValuesIn(kFetch), CaseName);
