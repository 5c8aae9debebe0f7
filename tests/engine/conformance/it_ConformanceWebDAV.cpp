// The shared source and destination cases for WebDAV, against apache's
// mod_dav on loopback in plain HTTP and in HTTPS (its certificate trusted
// through SSL_CERT_FILE). The server's store is the DAV folder on disk.

#include "ConformanceKind.h"
#include "DmWebDAV.h"
#include "PeerScript.h"
#include "TestSupport.h"
#include "RuleObject.h"
#include "SourceWebDAV.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <cstdlib>

namespace {

// Runs the shared cases against an apache that a peer script starts, over HTTP or HTTPS as FTls
// says. Start fills StoreRoot and FUrl, and the rest depends on both: modules connect through
// FUrl, while the base class is given the same store as a folder on disk. With TLS the certificate
// is trusted through the process environment, which the destructor resets. File times are the
// exception to reading the disk, as MTime asks the server for them.
class TWebDAVKind : public TFolderStoreKind {
public:
    explicit TWebDAVKind(bool tls) : FTls(tls) {}
    ~TWebDAVKind() override
    {
        // Without TLS, Start leaves the environment and the shared certificates alone, so there is
        // nothing to undo.
        if (!FTls) return;
        ::unsetenv("SSL_CERT_FILE");
        ForgetSharedTrust(QStringLiteral("certificates"));
    }

    QString Start() override
    {
        if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable())
            return QStringLiteral("skip: apache2 is not installed");
        // Basic is also what curl uses by default with "-u", which MTime relies on.
        QStringList args{QStringLiteral("--auth"), QStringLiteral("basic")};
        if (FTls) args << QStringLiteral("--tls");
        FPeer = std::make_unique<TPeerScript>(QStringLiteral("apache_peer.py"), args);
        if (!FPeer->Started()) return FPeer->Error();
        StoreRoot = FPeer->ReadyValue(QStringLiteral("dav"));
        // As root apache runs as nobody, who must be able to remove them.
        Owner = 65534;
        FUrl = QStringLiteral("%1://127.0.0.1:%2/dav/")
                   .arg(FTls ? QStringLiteral("https") : QStringLiteral("http"))
                   .arg(FPeer->Port());
        if (FTls) {
            // Every server of the kind now running is trusted (two at once
            // for load balancing).
            QFile cert(FPeer->ReadyValue(QStringLiteral("cert")));
            if (!cert.open(QIODevice::ReadOnly)) return QStringLiteral("no certificate");
            // The bundle is written before the variable names it; the final 1 in setenv replaces a
            // value that is already there.
            const QString bundle =
                FTrust.Write(QStringLiteral("trusted.pem"), SharedTrust(QStringLiteral("certificates"), cert.readAll()));
            ::setenv("SSL_CERT_FILE", QFile::encodeName(bundle).constData(), 1);
        }
        RegisterWebDAVSource();
        return QString();
    }
    unsigned Features() const override { return cfMove | cfSubFolders | cfExistingFile | cfTempName | cfDownloads | cfRemoteCycle | cfCountPerListing | cfFolderFilter | cfFolders | cfFileTimes | cfLoadCount; }

    void MakeSource(TSourceRig& rig, int function) override
    {
        // The rule's source text and the module's BaseUrl, set in Login, both come from FUrl, so
        // Start must have run.
        SourceRule(rig, QStringLiteral("[WebDAV]"), QStringLiteral("[WebDAV]") + FUrl, function);
        rig.Rule->CreateSourceModule(QStringLiteral("DmWebDAVGet"), true);
        auto* m = qobject_cast<TDmWebDAV*>(rig.Rule->Slot(QStringLiteral("DmWebDAVGet")));
        ASSERT_TRUE(m);
        Login(*m);
        m->DirectionId = 1;
        SourceRuleDone(rig);
    }
    QObject* AddDestination(TDmRule& rule) override
    {
        auto* m = new TDmWebDAV;
        Login(*m);
        m->SubDir = false;
        m->DirectionId = 2;
        rule.DmRuleOptions->Destinations()->AddObject(QStringLiteral("ID1[WebDAV]") + FUrl, m);
        return m;
    }
    void SetExistingFile(QObject* module, int id) override
    {
        qobject_cast<TDmWebDAV*>(module)->FailIfExistId = id;
    }
    void SetTempName(QObject* module, bool on) override { qobject_cast<TDmWebDAV*>(module)->UseTempExt = on; }
    QString TempNameOf(const QString& name) const override { return name + QStringLiteral(".tmp"); }
    // The time AdjustFileTimes gives: apache keeps its own file time and
    // stores the "DAV:" "lastmodified" property, read back by PROPFIND.
    QDateTime MTime(const QString& path) override
    {
        // "Depth: 0" limits the answer to the file itself, so the first match below belongs to it.
        QStringList args{QStringLiteral("-sS"), QStringLiteral("-u"), QStringLiteral("cx:secret"),
                         QStringLiteral("-X"), QStringLiteral("PROPFIND"), QStringLiteral("-H"),
                         QStringLiteral("Depth: 0"), QStringLiteral("--data"),
                         QStringLiteral("<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><lastmodified/>"
                                        "</prop></propfind>"),
                         FUrl + path};
        // Names this peer's own certificate, so the check does not depend on the shared bundle.
        if (FTls) args << QStringLiteral("--cacert") << FPeer->ReadyValue(QStringLiteral("cert"));
        QProcess p;
        p.start(QStringLiteral("curl"), args);
        // Also false when curl could not be started. The caller then gets an invalid time, as it
        // does when the property is missing.
        if (!p.waitForFinished(30000)) return {};
        // "[^>]*>" skips the rest of the opening tag, so the namespace prefix does not matter:
        // "<x:lastmodified>1700000000</x:lastmodified>" captures 1700000000. An empty element or a
        // written-out date does not match.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("lastmodified[^>]*>(-?\\d+)<")).match(QString::fromUtf8(p.readAll()));
        if (!m.hasMatch()) return {};
        // The property is read as whole seconds since 1970 in UTC, so 1700000000 becomes
        // 2023-11-14 22:13:20.
        return QDateTime::fromSecsSinceEpoch(m.captured(1).toLongLong(), Qt::UTC);
    }
    int EventId() const override { return 67; }
    // The connect sends nothing: the folder is found missing.
    QString ConnectErrorPath(QObject* module) const override { return qobject_cast<TDmWebDAV*>(module)->BaseUrl; }
    bool MakeDestinationUnreachable(QObject* module) override
    {
        // Only the port changes; scheme, host and folder stay. ConnectErrorPath reads BaseUrl when
        // called, so it gives the new address only after this.
        QUrl url(FUrl);
        url.setPort(FreeTcpPort());
        qobject_cast<TDmWebDAV*>(module)->BaseUrl = url.toString();
        return true;
    }
    int DestinationPort(QObject* module) const override { return UrlPort(qobject_cast<TDmWebDAV*>(module)->BaseUrl); }
    bool SetDestinationPort(QObject* module, int port) override
    {
        auto* m = qobject_cast<TDmWebDAV*>(module);
        // Starts from the module's current address, not FUrl, so an earlier change to the rest of
        // it is kept.
        m->BaseUrl = WithUrlPort(m->BaseUrl, port);
        return true;
    }

private:
    void Login(TDmWebDAV& m) const
    {
        // UseSSL and the scheme in FUrl both follow FTls and must agree. The login must match the
        // one MTime passes to curl.
        m.BaseUrl = FUrl;
        m.UseSSL = FTls;
        m.SocketTimeout = 10000;
        m.Username = QStringLiteral("cx");
        EXPECT_TRUE(m.SetEncUserPassword(QStringLiteral("secret")));
    }

    bool FTls;
    std::unique_ptr<TPeerScript> FPeer;
    // Holds the bundle SSL_CERT_FILE points to; the destructor unsets the variable before this
    // folder goes.
    TTempDir FTrust;
    QString FUrl;
};

}  // namespace

// Two parameters, so each case in both suites below runs once over HTTP and once over HTTPS.
const auto kWebDAVKinds =
    ::testing::Values(TConformanceParam{"Plain", [] { return std::make_unique<TWebDAVKind>(false); }},
                      TConformanceParam{"Tls", [] { return std::make_unique<TWebDAVKind>(true); }});
INSTANTIATE_TEST_SUITE_P(WebDAV, Conformance, kWebDAVKinds, ConformanceParamName);
INSTANTIATE_TEST_SUITE_P(WebDAV, RemoteDelivery, kWebDAVKinds, ConformanceParamName);
