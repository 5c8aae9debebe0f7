// The shared source and destination cases for S3, against s3rver on
// loopback in plain HTTP and in HTTPS (its certificate trusted through
// SSL_CERT_FILE). The root is one bucket. The store is read from s3rver's
// folder on disk and written through curl's anonymous requests, apart from
// the module under test.

#include "ConformanceKind.h"
#include "TestSupport.h"
#include "DmAWSS3.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "SourceAWSS3.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <cstdlib>

namespace {

// Used for the peer's --bucket argument, the folder on disk, the request URLs and the module's
// BucketName, which must all name the same bucket.
const QString kBucket = QStringLiteral("conf");
// Suffix of the file in which s3rver keeps an object's content: key "a/b.txt" lies in
// "a/b.txt._S3rver_object" under the bucket's folder.
const QString kObject = QStringLiteral("._S3rver_object");

// Connects the shared cases to TDmAWSS3. Start launches s3rver and notes its data folder and
// certificate. Put, Remove and MakeFolder then go through curl, while Get, Exists and Files read
// the disk, so a fault in the module cannot hide itself. Account gives source and destination
// modules the same settings, and InitAWSS3 runs again after a later change to the URL or the
// existing-file option.
class TS3Kind : public TConformanceKind {
public:
    explicit TS3Kind(bool tls) : FTls(tls) {}
    // Start sets the variable for TLS alone, so a plain kind leaves it untouched. This body runs
    // before the members are destroyed, so the variable is gone before FTrust, which holds the
    // file it names.
    ~TS3Kind() override
    {
        if (!FTls) return;
        ::unsetenv("SSL_CERT_FILE");
        ForgetSharedTrust(QStringLiteral("certificates"));
    }

    QString Start() override
    {
        QStringList args{QStringLiteral("--bucket"), kBucket};
        if (FTls) args << QStringLiteral("--tls");
        FPeer = std::make_unique<TPeerScript>(QStringLiteral("s3rver_peer.py"), args);
        if (!FPeer->Started()) return FPeer->Error();
        // The bucket's own folder, so that a key can be appended to it directly.
        FData = FPeer->ReadyValue(QStringLiteral("data")) + QLatin1Char('/') + kBucket;
        FCert = FPeer->ReadyValue(QStringLiteral("cert"));
        if (FTls) {
            // Every server of the kind now running is trusted (two at once
            // for load balancing).
            QFile cert(FCert);
            if (!cert.open(QIODevice::ReadOnly)) return QStringLiteral("no certificate");
            const QString bundle =
                FTrust.Write(QStringLiteral("trusted.pem"), SharedTrust(QStringLiteral("certificates"), cert.readAll()));
            ::setenv("SSL_CERT_FILE", QFile::encodeName(bundle).constData(), 1);
        }
        RegisterAWSS3Source();
        return QString();
    }
    // No cfTempName: a folder key never stands in the way of an object key,
    // so nothing can block the temporary name.
    unsigned Features() const override { return cfMove | cfSubFolders | cfExistingFile | cfPrefix | cfDownloads | cfRemoteCycle | cfFolderFilter | cfFolders | cfLoadCount; }

    // A PUT to an existing key replaces the object, so nothing is removed first. The body passes
    // through a temporary file because curl -T uploads a file.
    bool Put(const QString& path, const QByteArray& data) override
    {
        TTempDir t;
        const QString file = t.Write(QStringLiteral("body"), data);
        return Curl({QStringLiteral("-T"), file, Url(path)});
    }
    // An object without content gives an empty array; only a file that cannot be opened gives
    // nullopt.
    std::optional<QByteArray> Get(const QString& path) override
    {
        QFile f(FData + QLatin1Char('/') + path + kObject);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return f.readAll();
    }
    bool Exists(const QString& path) override
    {
        return QFile::exists(FData + QLatin1Char('/') + path + kObject);
    }
    bool Remove(const QString& path) override
    {
        // True means that the request succeeded, not that the key was there before.
        return Curl({QStringLiteral("-X"), QStringLiteral("DELETE"), Url(path)});
    }
    bool MakeFolder(const QString& path) override
    {
        // (curl -T would add its file's name to a URL ending in "/".)
        return Curl({QStringLiteral("-X"), QStringLiteral("PUT"), QStringLiteral("--data-binary"), QString(),
                     Url(path + QLatin1Char('/'))});
    }
    // Object keys only: folder keys ("a/") are no files.
    QStringList Files() override
    {
        QStringList out;
        // Hidden is needed for keys whose name starts with a dot, such as ".a", since their files
        // on disk start with a dot too.
        QDirIterator it(FData, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = QDir(FData).relativeFilePath(it.next());
            // Only content files count, not whatever else s3rver stores beside them.
            // "a/b.txt._S3rver_object" gives the key "a/b.txt"; "a/._S3rver_object" gives "a/", a
            // folder key, which is dropped below.
            if (!f.endsWith(kObject) || f.contains(QStringLiteral("._S3rver_uploads"))) continue;
            const QString key = f.chopped(kObject.size());
            if (!key.endsWith(QLatin1Char('/'))) out << key;
        }
        // The iterator promises no order, so the list is sorted to be comparable.
        out.sort();
        return out;
    }

    void MakeSource(TSourceRig& rig, int function) override
    {
        SourceRule(rig, QStringLiteral("[AWSS3]"),
                   QStringLiteral("[AWSS3]") + kBucket + QLatin1Char('@') + Host(), function);
        rig.Rule->CreateSourceModule(QStringLiteral("DmAWSS3Get"), true);
        auto* m = qobject_cast<TDmAWSS3*>(rig.Rule->Slot(QStringLiteral("DmAWSS3Get")));
        ASSERT_TRUE(m);
        Account(*m);
        m->BucketId = 0;
        m->AddBucketName = false;
        m->DirectionId = 1;
        SourceRuleDone(rig);
    }
    QObject* AddDestination(TDmRule& rule) override
    {
        auto* m = new TDmAWSS3;
        Account(*m);
        m->SubDir = false;
        m->DirectionId = 2;
        rule.DmRuleOptions->Destinations()->AddObject(
            QStringLiteral("ID1[AWSS3]") + kBucket + QLatin1Char('@') + Host(), m);
        return m;
    }
    void SetExistingFile(QObject* module, int id) override
    {
        auto* m = qobject_cast<TDmAWSS3*>(module);
        m->FailIfExistId = id;
        // Account has already run InitAWSS3 with the earlier option, so it is repeated after the
        // change.
        m->InitAWSS3();
    }
    void SetTempName(QObject* module, bool on) override { qobject_cast<TDmAWSS3*>(module)->UseTempExt = on; }
    QString TempNameOf(const QString& name) const override { return name + QStringLiteral(".tmp"); }
    int EventId() const override { return 32; }
    QString ConnectErrorPath(QObject* module) const override
    {
        // Reads BaseUrl at the time of the call: after MakeDestinationUnreachable the text holds
        // the new port.
        return QStringLiteral("[AWSS3PUT]") + qobject_cast<TDmAWSS3*>(module)->BaseUrl + QStringLiteral(" , Connect Error");
    }
    bool MakeDestinationUnreachable(QObject* module) override
    {
        auto* m = qobject_cast<TDmAWSS3*>(module);
        m->BaseUrl = QStringLiteral("127.0.0.1:%1").arg(FreeTcpPort());
        m->InitAWSS3();
        return true;
    }
    int DestinationPort(QObject* module) const override { return UrlPort(qobject_cast<TDmAWSS3*>(module)->BaseUrl); }
    bool SetDestinationPort(QObject* module, int port) override
    {
        auto* m = qobject_cast<TDmAWSS3*>(module);
        m->BaseUrl = WithUrlPort(m->BaseUrl, port);
        m->InitAWSS3();
        return true;
    }

private:
    // Host and port without a scheme. Url adds the scheme itself, and the module is told through
    // UseSSL.
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(FPeer->Port()); }
    QString Url(const QString& path) const
    {
        QStringList levels;
        // Encoded level by level so that the slashes stay separators: "a b/c#.txt" becomes
        // "a%20b/c%23.txt". A trailing slash survives too, as "box/" splits into "box" and an
        // empty level.
        for (const QString& level : path.split(QLatin1Char('/')))
            levels << QString::fromLatin1(QUrl::toPercentEncoding(level));
        return (FTls ? QStringLiteral("https://") : QStringLiteral("http://")) + Host() + QLatin1Char('/') +
               kBucket + QLatin1Char('/') + levels.join(QLatin1Char('/'));
    }
    bool Curl(QStringList args) const
    {
        // With -f an HTTP error status makes curl exit with a code other than 0; -sS drops the
        // progress output but keeps the error text for the failure message.
        args.prepend(QStringLiteral("-sSf"));
        if (FTls) args << QStringLiteral("--cacert") << FCert;
        QProcess p;
        p.start(QStringLiteral("curl"), args);
        // Also fails when curl could not be started or runs longer than 30 seconds. The failure is
        // recorded here, so a case that ignores the result still fails.
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            ADD_FAILURE() << "curl " << args.join(' ').toStdString() << ": "
                          << p.readAllStandardError().toStdString();
            return false;
        }
        return true;
    }
    void Account(TDmAWSS3& m) const
    {
        m.Region = 0;
        m.BaseUrl = Host();
        m.UseSSL = FTls;
        // Tied to TLS, so the two kinds between them run the module with this option off and on.
        m.UseVersion4Signatures = FTls;
        m.SocketTimeout = 10000;
        EXPECT_TRUE(m.SetEncKeyID(QStringLiteral("S3RVER")));
        EXPECT_TRUE(m.SetEncAccessKey(QStringLiteral("S3RVER")));
        m.BucketName = kBucket;
        // Comes last, once the fields above are set.
        m.InitAWSS3();
    }

    bool FTls;
    std::unique_ptr<TPeerScript> FPeer;
    // A member, not a local of Start, because SSL_CERT_FILE goes on naming the bundle in it while
    // the cases run.
    TTempDir FTrust;
    QString FData, FCert;
};

}  // namespace

// Each call of a factory makes a new kind, with a server of its own once Start runs.
const auto kS3Kinds =
    ::testing::Values(TConformanceParam{"Plain", [] { return std::make_unique<TS3Kind>(false); }},
                      TConformanceParam{"Tls", [] { return std::make_unique<TS3Kind>(true); }});
INSTANTIATE_TEST_SUITE_P(S3, Conformance, kS3Kinds, ConformanceParamName);
INSTANTIATE_TEST_SUITE_P(S3, RemoteDelivery, kS3Kinds, ConformanceParamName);
