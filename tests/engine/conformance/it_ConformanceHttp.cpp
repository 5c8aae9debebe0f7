// The delivery table for HTTP: each file PUT into apache's DAV folder on
// loopback, named by the output name, the server's store on disk. HTTP
// has no source of files by name, so only the delivery cases apply.

#include "ConformanceKind.h"
#include "DmHTTP.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"

#include <QFileInfo>

namespace {

class THttpKind : public TFolderStoreKind {
public:
    QString Start() override
    {
        if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable())
            return QStringLiteral("skip: apache2 is not installed");
        FPeer = std::make_unique<TPeerScript>(QStringLiteral("apache_peer.py"),
                                              QStringList{QStringLiteral("--auth"), QStringLiteral("none")});
        if (!FPeer->Started()) return FPeer->Error();
        StoreRoot = FPeer->ReadyValue(QStringLiteral("dav"));
        Owner = 65534;
        return QString();
    }
    unsigned Features() const override { return 0; }

    void MakeSource(TSourceRig&, int) override { ADD_FAILURE() << "HTTP has no source of files by name"; }
    QObject* AddDestination(TDmRule& rule) override
    {
        auto* m = new TDmHTTP;
        m->BaseUrl = Url(FPeer->Port());
        m->RequestType = 2;
        m->ContentType = 1;
        m->ContentFile = QStringLiteral("%SFP%SFN");
        m->SubDir = false;
        m->SocketTimeout = 10000;
        m->DirectionId = 2;
        rule.DmRuleOptions->Destinations()->AddObject(QStringLiteral("ID1[HTTP]") + m->BaseUrl, m);
        return m;
    }
    void SetExistingFile(QObject*, int) override {}
    void SetTempName(QObject*, bool) override {}
    QString TempNameOf(const QString& name) const override { return name; }
    int EventId() const override { return 22; }
    // A request that reaches nobody fails its attempts; the failure's write
    // path is the (empty) folder text.
    QString ConnectErrorPath(QObject*) const override { return QString(); }
    bool MakeDestinationUnreachable(QObject* module) override
    {
        qobject_cast<TDmHTTP*>(module)->BaseUrl = Url(FreeTcpPort());
        return true;
    }
    int DestinationPort(QObject*) const override { return FPeer->Port(); }
    bool SetDestinationPort(QObject* module, int port) override
    {
        qobject_cast<TDmHTTP*>(module)->BaseUrl = Url(port);
        return true;
    }
    // The output name goes into the URL only; no extension is added.
    QString EncryptedName(const QString& name) const override { return name; }

private:
    static QString Url(int port) { return QStringLiteral("http://127.0.0.1:%1/dav/%DFN").arg(port); }

    std::unique_ptr<TPeerScript> FPeer;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(HTTP, RemoteDelivery,
                         ::testing::Values(TConformanceParam{"Put", [] { return std::make_unique<THttpKind>(); }}),
                         ConformanceParamName);
