// The shared source and destination cases for SFTP, against OpenSSH's sshd
// on loopback (its host key in a known-hosts file of the test's own). The
// server's store is the peer's folder on disk.

#include "ConformanceKind.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "SftpModule.h"
#include "SourceSFTP.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Runs the shared cases against a real sshd that a peer script starts on loopback. Start has to
// come first: it sets StoreRoot and FHostKey and writes the known-hosts file, and the other
// methods build on these. Source and destination modules both get their connection settings from
// Login and then differ in direction and folder. The known-hosts path is set outside the object,
// so the destructor takes it back.
class TSftpKind : public TFolderStoreKind {
public:
    ~TSftpKind() override
    {
        // The path points into FKeys, and members are destroyed after this body, so the setting is
        // cleared while the folder still exists.
        SetSftpKnownHostsFile(QString());
        ForgetSharedTrust(QStringLiteral("known_hosts"));
    }

    QString Start() override
    {
        // An empty result means the kind is ready; other text gives the reason Start stopped.
        if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable())
            return QStringLiteral("skip: sshd is not installed");
        FPeer = std::make_unique<TPeerScript>(QStringLiteral("sshd_peer.py"), QStringList());
        if (!FPeer->Started()) return FPeer->Error();
        StoreRoot = FPeer->ReadyValue(QStringLiteral("root"));
        QFile key(FPeer->ReadyValue(QStringLiteral("hostkey")));
        if (!key.open(QIODevice::ReadOnly)) return QStringLiteral("no host key");
        // A public key line holds the type, the key and perhaps a comment: "ssh-ed25519 AAAA
        // me@host" gives three parts, of which the first two are kept.
        const QList<QByteArray> parts = key.readAll().trimmed().split(' ');
        if (parts.size() < 2) return QStringLiteral("host key unreadable");
        FHostKey = parts[0] + ' ' + parts[1];
        // KnownHost reads FHostKey, so the entry can be written only after the key was parsed.
        FKeys.Write(QStringLiteral("known_hosts"), SharedTrust(QStringLiteral("known_hosts"), KnownHost(FPeer->Port())));
        SetSftpKnownHostsFile(FKeys.File(QStringLiteral("known_hosts")));
        RegisterSftpSource();
        return QString();
    }
    unsigned Features() const override { return cfMove | cfSubFolders | cfExistingFile | cfTempName | cfPrefix | cfPrefixAnyCase | cfConnects | cfDownloads | cfRemoteCycle | cfFolders | cfStartFolder | cfExistDelete | cfFileTimes | cfLoadCount | cfTempHook; }

    void MakeSource(TSourceRig& rig, int function) override
    {
        SourceRule(rig, QStringLiteral("[SFTP]"), QStringLiteral("[SFTP]127.0.0.1"), function);
        // The module must exist before Slot can find it. If the cast fails, ASSERT_TRUE leaves
        // this method and SourceRuleDone does not run.
        rig.Rule->CreateSourceModule(QStringLiteral("DmSFTPGet"), true);
        auto* m = qobject_cast<TDmSFTP*>(rig.Rule->Slot(QStringLiteral("DmSFTPGet")));
        ASSERT_TRUE(m);
        Login(*m);
        m->DirectionId = 1;
        SourceRuleDone(rig);
    }
    bool MakeSourceUnreachable(TSourceRig& rig) override
    {
        auto* m = qobject_cast<TDmSFTP*>(rig.Rule->Slot(QStringLiteral("DmSFTPGet")));
        if (!m) return false;
        // Replaces the port Login set, so this works only after MakeSource has created the module.
        m->Port = FreeTcpPort();
        return true;
    }
    QObject* AddDestination(TDmRule& rule) override
    {
        auto* m = new TDmSFTP;
        Login(*m);
        // Comes after Login, which sets Directory to StoreRoot without the closing slash.
        m->Directory = StoreRoot + QLatin1Char('/');
        m->SubDir = false;
        m->DirectionId = 2;
        rule.DmRuleOptions->Destinations()->AddObject(QStringLiteral("ID1[SFTP]127.0.0.1"), m);
        return m;
    }
    void SetExistingFile(QObject* module, int id) override
    {
        dynamic_cast<TDmSFTP*>(module)->FailIfExistId = id;
    }
    void SetTempName(QObject* module, bool on) override { dynamic_cast<TDmSFTP*>(module)->UseTempExt = on; }
    QString TempNameOf(const QString& name) const override { return name + QStringLiteral(".tmp"); }
    int EventId() const override { return 12; }
    QString ConnectErrorPath(QObject*) const override { return QStringLiteral("[SFTPPUT]127.0.0.1 , Connect Error"); }
    bool MakeDestinationUnreachable(QObject* module) override
    {
        qobject_cast<TDmSFTP*>(module)->Port = FreeTcpPort();
        return true;
    }
    void SetDestinationFolder(QObject* module, const QString& path) override
    {
        // Replaces the folder from AddDestination. No slash is added at the end: a root of "/srv"
        // and a path of "in" give "/srv/in".
        qobject_cast<TDmSFTP*>(module)->Directory = StoreRoot + QLatin1Char('/') + path;
    }
    int DestinationPort(QObject* module) const override { return qobject_cast<TDmSFTP*>(module)->Port; }
    bool SetDestinationPort(QObject* module, int port) override
    {
        // The server's key, known under the other port too.
        FKeys.Write(QStringLiteral("known_hosts"), SharedTrust(QStringLiteral("known_hosts"), KnownHost(port)));
        // The entry and its path are in place before the module gets the new port, because a
        // known-hosts entry for another port would not match.
        SetSftpKnownHostsFile(FKeys.File(QStringLiteral("known_hosts")));
        qobject_cast<TDmSFTP*>(module)->Port = port;
        return true;
    }
    QString LockedNameOf(const QString& path) const override { return StoreRoot + QLatin1Char('/') + path; }

private:
    QByteArray KnownHost(int port) const
    {
        return "[127.0.0.1]:" + QByteArray::number(port) + ' ' + FHostKey + '\n';
    }
    void Login(TDmSFTP& m) const
    {
        m.Port = FPeer->Port();
        m.Username = FPeer->ReadyValue(QStringLiteral("user"));
        m.PrivateKey = FPeer->ReadyValue(QStringLiteral("key"));
        m.AuthTypes = 0;
        m.Directory = StoreRoot;
    }

    std::unique_ptr<TPeerScript> FPeer;
    TTempDir FKeys;
    // Key type and key with one space between; empty until Start has read the host key.
    QByteArray FHostKey;
};

}  // namespace

// The parameter carries a factory, not an object, so each call builds a new kind with a peer of
// its own.
const auto kSftpKinds =
    ::testing::Values(TConformanceParam{"Key", [] { return std::make_unique<TSftpKind>(); }});
INSTANTIATE_TEST_SUITE_P(SFTP, Conformance, kSftpKinds, ConformanceParamName);
INSTANTIATE_TEST_SUITE_P(SFTP, RemoteDelivery, kSftpKinds, ConformanceParamName);
