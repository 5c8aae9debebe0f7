/*
 * Gives the service tests one interface over seven kinds of server: Start launches the peer and
 * learns where it keeps files, WriteRule stores the matching rule settings, and Put, Names and
 * InboxView work on the server's store behind the service's back. PrepareRoad runs Start first,
 * because the other methods read the peer, folders and suffix that it fills in. The account
 * writers check with ASSERT, which leaves only the function it stands in, so WriteRule wraps each
 * call to carry a failure outwards. Drive goes its own way through most methods, since its files
 * are reached through TDrivePeer and not through a folder. The log readers at the end turn what
 * the service wrote into text for failure messages.
 */
#include "support_RemoteRoad.h"

#include "AppStorage.h"
#include "Config.h"
#include "DmAWSS3.h"
#include "DmDrive.h"
#include "DmWebDAV.h"
#include "DrivePeer.h"
#include "UnitFTP.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <csignal>
#include <map>

#include <unistd.h>

namespace cxroad {

// The switch names each enumerator and has no default, so a compiler can warn when a new kind is
// added. The question mark is reached only by a value outside the enumeration.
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
        case TKind::Drive:
            return "Drive";
        case TKind::Http:
            return "Http";
    }
    return "?";
}

QStringList Tree(const QString& folder)
{
    QStringList out;
    // QDirIterator gives no fixed order, hence the sort below: two listings of the same files then
    // compare equal. A folder that does not exist gives an empty list.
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

// The names tested here are paths relative to the folder, so a file in a subfolder reaches
// TemporaryName with its folder part, as in sub/a.txt.
QStringList Temporaries(const QString& folder)
{
    return Temporaries(Tree(folder));
}

namespace {

// s3rver keeps each object as a file of its key plus this suffix.
const QString kS3Object = QStringLiteral("._S3rver_object");
// The peer's argument, the store's path in Start, and the rule's tag and BucketName in WriteRule
// all take the bucket from here, so they cannot drift apart.
const QString kS3Bucket = QStringLiteral("kills");
// The HTTP source's page of links, beside the files it links.
const QString kLinkPage = QStringLiteral("list.html");

}  // namespace

// Works in two passes. The first records each process's parent from /proc and finds the peer
// script; the second climbs from each process towards the script. With script 100, server 200
// below it and session 300 below that, 200 starts at the script with depth 0 and is left out,
// while 300 takes one step and is returned.
std::vector<pid_t> ServingProcesses(const QString& script, const QString& work)
{
    std::map<pid_t, pid_t> parent;
    pid_t root = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        // /proc also holds entries that are not processes, such as self and sys; their names do
        // not convert to a number.
        if (!ok) continue;
        const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // split starts after the last closing one. From "42 (a b) S 7 ..." the remainder is "S 7
        // ...", which puts the parent, 7, in fields[1].
        const int close = int(stat.lastIndexOf(')'));
        if (close < 0) continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 2) continue;
        parent[pid] = pid_t(fields[1].toInt());
        QByteArray cmd = ReadAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // The kernel separates the arguments with NUL bytes. The script name alone would also
        // match a peer started by another test, so the work folder has to appear in the same
        // command line.
        cmd.replace('\0', ' ');
        if (cmd.contains(script.toUtf8()) && cmd.contains(QFile::encodeName(work))) root = pid;
    }
    std::vector<pid_t> out;
    // Zero must not go on to the walk: a chain that ends without meeting the script also stops at
    // 0, so unrelated processes such as kernel threads would count as descendants.
    if (root == 0) return out;
    for (const auto& [pid, ppid] : parent) {
        // Below a child of the script: the server's master is left alone.
        int depth = 0;
        pid_t p = ppid;
        while (p > 1 && p != root) {
            // The count comes first because operator[] would add an entry to the map that the
            // outer loop is walking. A parent that was not recorded ends the climb at 0.
            p = parent.count(p) ? parent[p] : 0;
            ++depth;
        }
        if (p == root && depth >= 1) out.push_back(pid);
    }
    return out;
}

namespace {

// SHA-256 of the certificate in a PEM file, as the FTP module pins it (empty:
// no certificate there).
QString PemFingerprint(const QString& file)
{
    // The hash is taken over the decoded certificate, not over the PEM text, so line breaks do not
    // change it. All lines outside the dashes are joined into one block, so the file has to hold a
    // single certificate and nothing else.
    QByteArray b64;
    for (const QByteArray& line : ReadAll(file).split('\n'))
        if (!line.startsWith("-----")) b64 += line.trimmed();
    if (b64.isEmpty()) return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromBase64(b64), QCryptographicHash::Sha256).toHex());
}

}  // namespace

// The module object serves only to turn the plain password into the form the settings hold:
// SetEncUserPassword fills Password, which is then stored. The key prefix must end in a backslash,
// as the setting names are appended directly.
void WriteFtpAccount(TJvCustomAppStorage& s, const QString& module, const TPeerScript& peer, bool tls)
{
    TdmFTP scrambler;
    ASSERT_TRUE(scrambler.SetEncUserPassword(QStringLiteral("secret")));
    ASSERT_TRUE(s.WriteString(module + "Address", "127.0.0.1"));
    ASSERT_TRUE(s.WriteInteger(module + "Port", peer.Port()));
    ASSERT_TRUE(s.WriteString(module + "Username", "cx"));
    ASSERT_TRUE(s.WriteString(module + "Password", scrambler.Password));
    ASSERT_TRUE(s.WriteString(module + "Directory", "/"));
    ASSERT_TRUE(s.WriteInteger(module + "ConnectTimeout", 20000));
    ASSERT_TRUE(s.WriteInteger(module + "TransferTimeOut", 20000));
    // Without TLS none of the keys below are written, so the module is left with its own defaults
    // for them.
    if (!tls) return;
    ASSERT_TRUE(s.WriteInteger(module + "SSLMode", 2));
    ASSERT_TRUE(s.WriteInteger(module + "VerifyMode", 2));
    // proftpd wants the data connections to resume the control session.
    ASSERT_TRUE(s.WriteBoolean(module + "SSLUseSessionResumption", true));
    const QString pin = PemFingerprint(peer.Work() + QStringLiteral("/server.crt"));
    // An empty pin ends the test setup here, before a rule without a usable fingerprint can be
    // stored.
    ASSERT_FALSE(pin.isEmpty());
    ASSERT_TRUE(s.WriteString(module + "PinnedFingerprints", pin));
}

// Logs in by key, so no password is written. The user and the key are the values the peer reported
// when it became ready, which means the peer must have started.
void WriteSftpAccount(TJvCustomAppStorage& s, const QString& module, const TPeerScript& peer,
                      const QString& directory)
{
    ASSERT_TRUE(s.WriteString(module + "Address", "127.0.0.1"));
    ASSERT_TRUE(s.WriteInteger(module + "Port", peer.Port()));
    ASSERT_TRUE(s.WriteString(module + "Username", peer.ReadyValue(QStringLiteral("user"))));
    ASSERT_TRUE(s.WriteString(module + "PrivateKey", peer.ReadyValue(QStringLiteral("key"))));
    ASSERT_TRUE(s.WriteString(module + "Directory", directory));
}

void WriteWebDAVAccount(TJvCustomAppStorage& s, const QString& module, const QString& url, bool tls, bool digest)
{
    TDmWebDAV scrambler;
    ASSERT_TRUE(scrambler.SetEncUserPassword(QStringLiteral("secret")));
    ASSERT_TRUE(s.WriteString(module + "BaseUrl", url));
    ASSERT_TRUE(s.WriteBoolean(module + "UseSSL", tls));
    // The key is written only when digest is wanted; otherwise it stays absent instead of being
    // stored as false.
    if (digest) {
        ASSERT_TRUE(s.WriteBoolean(module + "UseDigestAuth", true));
    }
    ASSERT_TRUE(s.WriteString(module + "Username", "cx"));
    ASSERT_TRUE(s.WriteString(module + "Password", scrambler.Password));
    ASSERT_TRUE(s.WriteInteger(module + "SocketTimeout", 20000));
}

// Covers the server and the credentials only. The bucket's keys are added by the caller, as
// WriteRule does after this call.
void WriteS3Account(TJvCustomAppStorage& s, const QString& module, const QString& host, bool tls)
{
    TDmAWSS3 scrambler;
    ASSERT_TRUE(scrambler.SetEncKeyID(QStringLiteral("S3RVER")));
    ASSERT_TRUE(scrambler.SetEncAccessKey(QStringLiteral("S3RVER")));
    ASSERT_TRUE(s.WriteInteger(module + "Region", 0));
    ASSERT_TRUE(s.WriteString(module + "BaseUrl", host));
    ASSERT_TRUE(s.WriteBoolean(module + "UseSSL", tls));
    ASSERT_TRUE(s.WriteBoolean(module + "UseVersion4Signatures", tls));
    ASSERT_TRUE(s.WriteString(module + "KeyID", scrambler.KeyID));
    ASSERT_TRUE(s.WriteString(module + "AccessKey", scrambler.AccessKey));
    ASSERT_TRUE(s.WriteInteger(module + "SocketTimeout", 20000));
}

// The three credentials come from TDrivePeer's own constants, so the rule presents what the fake
// service is built around. Each one passes through the module object first, to be stored in its
// scrambled form.
void WriteDriveAccount(TJvCustomAppStorage& s, const QString& module, const QString& rootUrl, bool tls)
{
    TDmDrive scrambler;
    ASSERT_TRUE(scrambler.SetEncClientID(QString::fromLatin1(TDrivePeer::kClientId)));
    ASSERT_TRUE(scrambler.SetEncClientSecret(QString::fromLatin1(TDrivePeer::kClientSecret)));
    ASSERT_TRUE(scrambler.SetEncRefreshToken(QString::fromLatin1(TDrivePeer::kRefreshToken)));
    ASSERT_TRUE(s.WriteString(module + "RootURL", rootUrl));
    ASSERT_TRUE(s.WriteBoolean(module + "UseSSL", tls));
    ASSERT_TRUE(s.WriteString(module + "ClientID", scrambler.ClientID));
    ASSERT_TRUE(s.WriteString(module + "ClientSecret", scrambler.ClientSecret));
    ASSERT_TRUE(s.WriteString(module + "RefreshToken", scrambler.RefreshToken));
    ASSERT_TRUE(s.WriteInteger(module + "SocketTimeout", 20000));
}

void AdmitSftpServer(const TPeerScript& peer, const QString& state)
{
    QFile key(peer.ReadyValue(QStringLiteral("hostkey")));
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    // A public key file holds the key type, the key and often a comment. The first two go into the
    // known_hosts line after the bracketed host and port, and the comment is dropped.
    const QList<QByteArray> parts = key.readAll().trimmed().split(' ');
    ASSERT_GE(parts.size(), 2);
    QFile known(state + QStringLiteral("/known_hosts"));
    // Opening for writing only empties an existing file, so the store afterwards knows this peer
    // and no other host.
    ASSERT_TRUE(known.open(QIODevice::WriteOnly));
    known.write("[127.0.0.1]:" + QByteArray::number(peer.Port()) + ' ' + parts[0] + ' ' + parts[1] + '\n');
}

TRemoteRoad::TRemoteRoad(TKind kind, int rateKiB) : Kind(kind), RateKiB(rateKiB) {}

TRemoteRoad::~TRemoteRoad() = default;

// Gives 0 for Drive, which has no Peer, and for any road before Start. Drive's rule uses RootUrl
// instead.
int TRemoteRoad::Port() const
{
    return Peer ? Peer->Port() : 0;
}

// The first switch checks for the server program and picks the script and its arguments; the
// second, once the peer runs, reads where it keeps its files. A missing program goes through
// Missing, which lets the caller skip the test, while any other trouble goes through Fail and
// counts as a failure.
bool TRemoteRoad::Start(std::string& why)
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
        case TKind::Http:
            if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable())
                return Missing(why, "apache2 is not installed");
            Script = QStringLiteral("apache_peer.py");
            args << QStringLiteral("--auth") << (Kind == TKind::WebDAV ? "basic" : "none");
            // libcurl's receive limit lets a file shorter than a second's worth
            // through at once: the server keeps the pace.
            if (Kind == TKind::Http && RateKiB > 0) args << QStringLiteral("--pages-rate") << QString::number(RateKiB);
            break;
        case TKind::S3:
            if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
                return Missing(why, "node is not installed");
            Script = QStringLiteral("s3rver_peer.py");
            args << QStringLiteral("--bucket") << kS3Bucket;
            break;
        case TKind::Drive:
            Script = QStringLiteral("drive_peer.py");
            // Drive has its own peer class and returns from within this case, so Peer stays null
            // for this kind. Methods that use Peer have to allow for that.
            Drive = std::make_unique<TDrivePeer>(
                RateKiB > 0 ? QStringList{QStringLiteral("--media-rate"), QString::number(RateKiB)} : QStringList());
            if (!Drive->Started()) return Fail(why, Drive->Error().toStdString());
            Remote = Drive->Work();
            return true;
    }
    Peer = std::make_unique<TPeerScript>(Script, args);
    // Finding node does not prove that s3rver is there; only the script can tell. This test has to
    // come before the general one below, or a missing package would fail the test instead of
    // skipping it.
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
            // The suffix is set together with the folder because Path and Names need both: a.txt
            // lies in the bucket's folder as a.txt._S3rver_object.
            Remote = Peer->ReadyValue(QStringLiteral("data")) + QLatin1Char('/') + kS3Bucket;
            Suffix = kS3Object;
            break;
        case TKind::Http:
            // HTTP has two folders: what the service delivers arrives in Remote, and what it can
            // fetch lies in Pages. A file given to Put therefore does not show up in Names.
            Remote = Peer->ReadyValue(QStringLiteral("posted"));
            Pages = Peer->ReadyValue(QStringLiteral("pages"));
            break;
        case TKind::Drive:
            break;
    }
    return true;
}

// Needs a started road, since ports, folders and credentials come from the running peer.
// StayConnected, CtrlInfo and RateKiB are read here, so a test has to set the two flags before
// this call; changing them later does not alter the stored rule.
void TRemoteRoad::WriteRule(const QString& state, const QString& local, bool fetch, bool tempExt)
{
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    TJvCustomAppStorage& s = config->AppDBStore();
    // Both strings are built for every kind, though only some cases use them. For Drive they hold
    // port 0 and are not used.
    const QString url = QStringLiteral("http://127.0.0.1:%1/dav/").arg(Port());
    const QString host = QStringLiteral("127.0.0.1:%1").arg(Port());
    // The tag names the server's end of the rule; get and put are the module keys for reading from
    // it and for writing to it.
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
        case TKind::Drive:
            tag = "[DRIVE]@" + Drive->RootUrl(), get = "DmDriveGet", put = "DmDrivePutID1";
            break;
        case TKind::Http:
            tag = "[HTTP]127.0.0.1", get = "DmHTTPGet", put = "DmHTTPPutID1";
            break;
    }
    const QString folder = QStringLiteral("[WIN]") + local;
    // The direction is decided by which end comes first: fetching puts the server's tag before the
    // local folder, delivering swaps them. The id 5 must match the RuleID5 key below, under which
    // the module settings go.
    ASSERT_NO_FATAL_FAILURE(WriteOnlyRule(s, 5, fetch ? "From the server" : "To the server", fetch ? tag : folder,
                                          fetch ? folder : tag));
    const QString root = QStringLiteral("Quillorex\\RuleID5\\");
    ASSERT_TRUE(s.WriteBoolean(root + "HotLogger\\Logging", true));
    const QString m = root + (fetch ? get : put) + "\\";
    // With a rate of 0 no limit is written at all, rather than a limit of zero.
    if (RateKiB > 0) {
        ASSERT_TRUE(s.WriteInteger(m + "IncomingSpeedLimit", RateKiB));
        ASSERT_TRUE(s.WriteInteger(m + "OutgoingSpeedLimit", RateKiB));
    }
    ASSERT_TRUE(s.WriteBoolean(m + "StayConnected", StayConnected));
    if (CtrlInfo) {
        ASSERT_TRUE(s.WriteBoolean(m + "UseCtrlInfo", true));
    }
    switch (Kind) {
        case TKind::Ftp:
        case TKind::Ftps:
            ASSERT_NO_FATAL_FAILURE(WriteFtpAccount(s, m, *Peer, Kind == TKind::Ftps));
            break;
        case TKind::Sftp:
            ASSERT_NO_FATAL_FAILURE(AdmitSftpServer(*Peer, state));
            ASSERT_NO_FATAL_FAILURE(WriteSftpAccount(s, m, *Peer, Remote));
            break;
        case TKind::WebDAV:
            ASSERT_NO_FATAL_FAILURE(WriteWebDAVAccount(s, m, url, false, false));
            break;
        case TKind::S3:
            ASSERT_NO_FATAL_FAILURE(WriteS3Account(s, m, host, false));
            // The bucket is named both here and in the rule's tag, from the same constant.
            ASSERT_TRUE(s.WriteInteger(m + "BucketId", 0));
            ASSERT_TRUE(s.WriteString(m + "BucketName", kS3Bucket));
            ASSERT_TRUE(s.WriteBoolean(m + "AddBucketName", false));
            break;
        case TKind::Drive:
            ASSERT_NO_FATAL_FAILURE(WriteDriveAccount(s, m, Drive->RootUrl(), false));
            break;
        case TKind::Http:
            // The break at the end of this block leaves the switch, so a fetching rule does not
            // also receive the upload keys that follow.
            if (fetch) {
                // The links of the page Put keeps up to date.
                ASSERT_TRUE(s.WriteString(m + "Address", "127.0.0.1"));
                ASSERT_TRUE(s.WriteInteger(m + "Port", Port()));
                ASSERT_TRUE(s.WriteString(m + "Path", "/pages/" + kLinkPage));
                ASSERT_TRUE(s.WriteInteger(m + "GetId", 0));
                ASSERT_TRUE(s.WriteInteger(m + "SocketTimeout", 20000));
                // The server keeps its files: the memory keeps a delivered one out
                // of later cycles (as it is set up first: name, size and date).
                ASSERT_TRUE(s.WriteBoolean(root + "DmFileMem\\Active", true));
                break;
            }
            // Each file PUT to the script that keeps it.
            ASSERT_TRUE(
                s.WriteString(m + "BaseUrl", QStringLiteral("http://127.0.0.1:%1/cgi-bin/keep.cgi").arg(Port())));
            ASSERT_TRUE(s.WriteInteger(m + "RequestType", 2));
            ASSERT_TRUE(s.WriteInteger(m + "ContentType", 1));
            break;
    }
    // The local folder belongs to the opposite module: fetching writes into it through
    // DmWINPutID1, delivering reads from it through DmWINGet. UseTempExt is stored only for
    // deliveries, so tempExt has no effect on a fetch or on HTTP.
    if (fetch) {
        ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", local));
    } else {
        ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", local));
        if (Kind != TKind::Http) {
            ASSERT_TRUE(s.WriteBoolean(m + "UseTempExt", tempExt));
            ASSERT_TRUE(s.WriteBoolean(m + "SubDir", false));
        }
    }
}

// Put writes to the path given here for all kinds but Drive, whose files go through TDrivePeer.
QString TRemoteRoad::Path(const QString& name) const
{
    if (Kind == TKind::Http) return Pages + QLatin1Char('/') + name;
    return Remote + QLatin1Char('/') + name + Suffix;
}

// For Drive the given folder is deleted and rebuilt on each call, so pass one that holds nothing
// else. The other kinds leave it alone and return the live store, where S3 files still carry their
// suffix.
QString TRemoteRoad::InboxView(const QString& folder) const
{
    if (Kind == TKind::Http) return Pages;
    if (Kind != TKind::Drive) return Remote;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (const auto& [path, data] : Drive->Files()) {
        QFile f(folder + QLatin1Char('/') + path);
        // ADD_FAILURE is used because the method returns a value, and ASSERT can only stand in a
        // void function. A failed copy marks the test as failed and the loop goes on to the next
        // file.
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) ADD_FAILURE() << path.toStdString();
    }
    return folder;
}

QStringList TRemoteRoad::Names() const
{
    if (Kind == TKind::Drive) {
        QStringList out;
        for (const auto& [path, data] : Drive->Files()) out << path;
        out.sort();
        return out;
    }
    // Each kept request is counted by its .body file; other files in that folder are left out.
    if (Kind == TKind::Http) return QDir(Remote).entryList({QStringLiteral("*.body")}, QDir::Files, QDir::Name);
    return KeptNames(Remote, Suffix);
}

void TRemoteRoad::Put(const QString& name, const QByteArray& data) const
{
    if (Kind == TKind::Drive) {
        Drive->Put(name, data);
        return;
    }
    const QString path = Path(name);
    QFile f(path);
    // An existing file of the same name is replaced. It is closed before the HTTP page is rebuilt,
    // so a link never appears ahead of the file's full contents.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
    f.close();
    if (Kind == TKind::Http) {
        // The page links every file beside it, written whole before it replaces the old one.
        QByteArray page = "<html><body><ul>\n";
        // The listing leaves out hidden files, and with them the page's own temporary, whose name
        // starts with a dot. Names are percent-encoded for the link: "a b.txt" becomes a%20b.txt.
        for (const QString& file : QDir(Pages).entryList(QDir::Files, QDir::Name))
            if (file != kLinkPage) page += "<li><a href=\"" + QUrl::toPercentEncoding(file) + "\">x</a></li>\n";
        page += "</ul></body></html>\n";
        QFile list(Pages + QStringLiteral("/.") + kLinkPage);
        ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(list.write(page), page.size());
        list.close();
        // The temporary lies in the same folder, so the rename stays within one file system and
        // swaps the page in a single step. A fetch at that moment reads either the old page or the
        // new one, not a half-written mix.
        ASSERT_EQ(::rename(QFile::encodeName(list.fileName()).constData(),
                           QFile::encodeName(Pages + QLatin1Char('/') + kLinkPage).constData()),
                  0);
        return;
    }
    // Changing the owner takes root, so under another user the file keeps the owner that created
    // it. SFTP and S3 files are left as they are in either case.
    if (Kind != TKind::Sftp && Kind != TKind::S3 && ::getuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }
}

// Returns how many processes were really killed: one that ended between the listing and the signal
// makes kill fail and is not counted. SIGKILL cannot be caught, so a session gets no chance to say
// goodbye to its client.
int TRemoteRoad::KillSessions() const
{
    int n = 0;
    for (pid_t pid : ServingProcesses(Script, Peer ? Peer->Work() : Drive->Work()))
        if (::kill(pid, SIGKILL) == 0) ++n;
    return n;
}

bool TRemoteRoad::Missing(std::string& why, const std::string& text)
{
    // StartOrSkip reads this flag after Start has returned false, to choose between skipping and
    // failing.
    NotInstalled = true;
    return Fail(why, text);
}

// The constant false lets Start record the reason and leave in one return statement.
bool TRemoteRoad::Fail(std::string& why, const std::string& text)
{
    why = text;
    return false;
}

namespace {

// The check for the service program comes first, so no server is started for a test that cannot
// run. The skip and fail macros return from this function only, which is why PrepareRoad asks for
// the test's state afterwards.
void StartOrSkip(TRemoteRoad& road)
{
    if (!ServiceBuilt()) GTEST_SKIP() << "the service program is not built";
    std::string why;
    if (road.Start(why)) return;
    if (road.NotInstalled) GTEST_SKIP() << why;
    FAIL() << why;
}

}  // namespace

bool PrepareRoad(TRemoteRoad& road, const TTempDir& t, QString& state, const QString& local)
{
    StartOrSkip(road);
    // On false, state has not been set and the local folder has not been made, so the fixture must
    // return at once.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return false;
    state = MakeStateFolder(t);
    QDir().mkpath(local);
    return true;
}

// Files are joined in name order, so with several logs the end of the text is not necessarily the
// latest event. A missing Log folder gives empty text.
QByteArray AllRuleLogs(const QString& state)
{
    QByteArray all;
    for (const QString& name : QDir(state + QStringLiteral("/Log")).entryList(QDir::Files))
        if (name.contains(QLatin1String("RuleId"))) all += ReadAll(state + QStringLiteral("/Log/") + name);
    return all;
}

// Filters before cutting, so routine lines do not use up the 6000 bytes. The cut goes by bytes,
// not lines: from 10000 filtered bytes the first 4000 are dropped, and the text may begin in the
// middle of a line.
std::string Outcomes(const QString& state)
{
    QByteArray out;
    for (const QByteArray& line : AllRuleLogs(state).split('\n'))
        if (!line.contains("List Objects") && !line.contains("Connected to") &&
            !line.contains("Handle Content"))
            out += line + '\n';
    return out.right(6000).toStdString();
}

// Keeps the routine lines that Outcomes drops, which helps when the course of a session matters;
// the same 6000 bytes then reach less far back.
std::string RuleLogs(const QString& state)
{
    return AllRuleLogs(state).right(6000).toStdString();
}

}  // namespace cxroad
