// HTTP against apache on loopback, its store on disk. The delivery table:
// each file PUT into apache's DAV folder, named by the output name. The
// source table: the links of apache's own index page of a folder, each file
// fetched by its link. The two sides do not meet in one folder (the page
// lists a folder the PUT does not write), so the source row is a kind of its
// own with no destination.

#include "ConformanceKind.h"
#include "DmHTTP.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "SourceHTTP.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"

#include <QFileInfo>

namespace {

// apache on loopback, without a login: an empty text, or why not.
QString StartApache(std::unique_ptr<TPeerScript>& peer)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable())
        return QStringLiteral("skip: apache2 is not installed");
    peer = std::make_unique<TPeerScript>(QStringLiteral("apache_peer.py"),
                                         QStringList{QStringLiteral("--auth"), QStringLiteral("none")});
    return peer->Started() ? QString() : peer->Error();
}

class THttpKind : public TFolderStoreKind {
public:
    QString Start() override
    {
        const QString why = StartApache(FPeer);
        StoreRoot = why.isEmpty() ? FPeer->ReadyValue(QStringLiteral("dav")) : QString();
        Owner = 65534;
        return why;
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

// The links of apache's index page of its "files" folder (parent and
// sorting links left out): one folder, no sub-folders (their links name no
// file). What the source cannot do by its nature the flags leave out: it
// never changes the server (no move), knows a file by its link alone (the
// masks and the contents filter apply; sizes, dates and name patterns
// cannot), and runs no hooks, per-file events, claims or statistics line.
class THttpPageKind : public TFolderStoreKind {
public:
    QString Start() override
    {
        const QString why = StartApache(FPeer);
        if (!why.isEmpty()) return why;
        StoreRoot = FPeer->ReadyValue(QStringLiteral("files"));
        RegisterHTTPSource();
        return QString();
    }
    unsigned Features() const override { return cfSourceOnly | cfConnects | cfDownloads | cfMasksOnly; }

    void MakeSource(TSourceRig& rig, int function) override
    {
        SourceRule(rig, QStringLiteral("[HTTP]"), QStringLiteral("[HTTP]127.0.0.1"), function);
        ASSERT_TRUE(rig.Rule->CreateSourceModule(QStringLiteral("DmHTTPGet"), true));
        auto* m = qobject_cast<TDmHTTP*>(rig.Rule->Slot(QStringLiteral("DmHTTPGet")));
        ASSERT_TRUE(m);
        m->Address = QStringLiteral("127.0.0.1");
        m->Port = FPeer->Port();
        m->SetPath(QStringLiteral("/files/"));
        m->GetId = 0;
        m->SocketTimeout = 10000;
        SourceRuleDone(rig);
    }
    bool MakeSourceUnreachable(TSourceRig& rig) override
    {
        auto* m = qobject_cast<TDmHTTP*>(rig.Rule->Slot(QStringLiteral("DmHTTPGet")));
        if (!m) return false;
        m->Port = FreeTcpPort();
        return true;
    }
    QObject* AddDestination(TDmRule&) override
    {
        ADD_FAILURE() << "the HTTP destination is in the delivery table";
        return nullptr;
    }
    void SetExistingFile(QObject*, int) override {}
    void SetTempName(QObject*, bool) override {}
    QString TempNameOf(const QString& name) const override { return name; }

private:
    std::unique_ptr<TPeerScript> FPeer;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(HTTP, Conformance,
                         ::testing::Values(TConformanceParam{"Links", [] { return std::make_unique<THttpPageKind>(); }}),
                         ConformanceParamName);

INSTANTIATE_TEST_SUITE_P(HTTP, RemoteDelivery,
                         ::testing::Values(TConformanceParam{"Put", [] { return std::make_unique<THttpKind>(); }}),
                         ConformanceParamName);
