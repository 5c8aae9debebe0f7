// The shared source and destination cases for FTP, against proftpd on
// loopback in plain FTP and in explicit FTPS (its certificate trusted as
// the client's CA file), a virtual user whose home is the peer's folder,
// the server's store on disk.

#include "ConformanceKind.h"
#include "TestSupport.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "SourceFTP.h"
#include "UnitFTP.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"

#include <QUrl>
#include <QFileInfo>

namespace {

// Connects the shared cases to TdmFTP. Start must succeed first: it launches the proftpd peer,
// whose port Login later copies into each module and whose home folder becomes StoreRoot, so files
// are checked on disk rather than through the module. Source and destination are set up in the
// same order: Login fills the module's fields, ConfigureClient applies them, and Trust then names
// the CA file. Changing the port later takes another ConfigureClient.
class TFtpKind : public TFolderStoreKind {
public:
    explicit TFtpKind(bool tls) : FTls(tls) {}

    QString Start() override
    {
        // Checked before the peer script runs, so a machine without proftpd gets the skip text
        // instead of a start error.
        if (!QFileInfo(QStringLiteral("/usr/sbin/proftpd")).isExecutable())
            return QStringLiteral("skip: proftpd is not installed");
        FPeer = std::make_unique<TPeerScript>(
            QStringLiteral("proftpd_peer.py"),
            FTls ? QStringList{QStringLiteral("--digest"), QStringLiteral("--tls"), QStringLiteral("explicit")}
                 : QStringList{QStringLiteral("--digest")});
        if (!FPeer->Started()) return FPeer->Error();
        StoreRoot = FPeer->Work() + QStringLiteral("/home");
        // As root the server's virtual user is nobody.
        Owner = 65534;
        RegisterFtpSource();
        return QString();
    }
    unsigned Features() const override { return cfMove | cfSubFolders | cfExistingFile | cfTempName | cfPrefix | cfPrefixAnyCase | cfConnects | cfDownloads | cfRemoteCycle | cfFolders | cfStartFolder | cfExistDelete | cfFileTimes | cfLoadCount | cfVerify | cfTempHook; }

    void MakeSource(TSourceRig& rig, int function) override
    {
        SourceRule(rig, QStringLiteral("[FTP]"), QStringLiteral("[FTP]127.0.0.1"), function);
        rig.Rule->CreateSourceModule(QStringLiteral("DmFTPGet"), true);
        auto* m = qobject_cast<TdmFTP*>(rig.Rule->Slot(QStringLiteral("DmFTPGet")));
        ASSERT_TRUE(m);
        Login(*m);
        m->DirectionId = 1;
        QString error;
        // Run after Login has filled the port, user and SSL fields; a failure ends the set-up
        // here, before Trust and SourceRuleDone.
        ASSERT_TRUE(m->ConfigureClient(error)) << error.toStdString();
        Trust(*m);
        SourceRuleDone(rig);
    }
    bool MakeSourceUnreachable(TSourceRig& rig) override
    {
        auto* m = qobject_cast<TdmFTP*>(rig.Rule->Slot(QStringLiteral("DmFTPGet")));
        if (!m) return false;
        // A free port has no listener, so the connection fails. The module was configured with the
        // peer's port in MakeSource, hence the second ConfigureClient.
        m->Port = FreeTcpPort();
        QString error;
        return m->ConfigureClient(error);
    }
    QObject* AddDestination(TDmRule& rule) override
    {
        auto* m = new TdmFTP;
        Login(*m);
        m->SubDir = false;
        m->DirectionId = 2;
        QString error;
        EXPECT_TRUE(m->ConfigureClient(error)) << error.toStdString();
        Trust(*m);
        // The destination text carries no port. The peer's port reaches the module through Login
        // alone.
        rule.DmRuleOptions->Destinations()->AddObject(QStringLiteral("ID1[FTP]127.0.0.1"), m);
        return m;
    }
    int EventId() const override { return 7; }
    // Without a port in the text, it stays the same after MakeDestinationUnreachable has moved the
    // module to another port.
    QString ConnectErrorPath(QObject*) const override { return QStringLiteral("[FTPPut] 127.0.0.1 , Connect Error"); }
    bool MakeDestinationUnreachable(QObject* module) override
    {
        auto* m = qobject_cast<TdmFTP*>(module);
        m->Port = FreeTcpPort();
        QString error;
        return m->ConfigureClient(error);
    }
    void SetDestinationFolder(QObject* module, const QString& path) override
    {
        // Paths in the cases are relative to the store, while the module's folder starts at the
        // server's root: "a/b" becomes "/a/b".
        qobject_cast<TdmFTP*>(module)->Directory = QLatin1Char('/') + path;
    }
    int DestinationPort(QObject* module) const override { return qobject_cast<TdmFTP*>(module)->Port; }
    // The file takes a data connection of its own: the drop cuts into the
    // commands around it.
    long long DropPoint() const override { return 20; }
    bool SetDestinationPort(QObject* module, int port) override
    {
        auto* m = qobject_cast<TdmFTP*>(module);
        m->Port = port;
        QString error;
        return m->ConfigureClient(error);
    }
    void SetExistingFile(QObject* module, int id) override
    {
        dynamic_cast<TdmFTP*>(module)->FailIfExistId = id;
    }
    void SetTempName(QObject* module, bool on) override { dynamic_cast<TdmFTP*>(module)->UseTempExt = on; }
    QString TempNameOf(const QString& name) const override { return name + QStringLiteral(".tmp"); }
    // The server's view of the path, from the root that Login sets: "a/f.dat" gives "/a/f.dat".
    QString LockedNameOf(const QString& path) const override { return QLatin1Char('/') + path; }

private:
    // Only sets fields. The caller has to run ConfigureClient afterwards, and Trust after that.
    void Login(TdmFTP& m) const
    {
        m.Port = FPeer->Port();
        m.Username = QStringLiteral("cx");
        m.SetEncUserPassword(QStringLiteral("secret"));
        m.Directory = QStringLiteral("/");
        m.ConnectTimeout = 15000;
        m.TransferTimeOut = 15000;
        if (FTls) {
            // Goes with the "--tls explicit" that Start passes to the peer; the two have to agree.
            m.SSLMode = 2;
            // The data channels take up the control channel's session.
            m.SSLUseSessionResumption = true;
        }
    }
    void Trust(TdmFTP& m) const
    {
        // The server's own certificate serves as the CA file. A plain run leaves the field alone.
        if (FTls) m.ElFTPS.CAFile = FPeer->Work() + QStringLiteral("/server.crt");
    }

    bool FTls;
    // Null until Start. Login and Trust use it unchecked, so neither may run before Start.
    std::unique_ptr<TPeerScript> FPeer;
};

}  // namespace

// Factories, not objects: each call builds a fresh kind, which gets its own server in Start. Both
// suites below share the list, so source and delivery cases run in plain FTP and in FTPS.
const auto kFtpKinds =
    ::testing::Values(TConformanceParam{"Plain", [] { return std::make_unique<TFtpKind>(false); }},
                      TConformanceParam{"Tls", [] { return std::make_unique<TFtpKind>(true); }});
INSTANTIATE_TEST_SUITE_P(FTP, Conformance, kFtpKinds, ConformanceParamName);
INSTANTIATE_TEST_SUITE_P(FTP, RemoteDelivery, kFtpKinds, ConformanceParamName);
