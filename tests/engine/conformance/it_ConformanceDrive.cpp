// The shared source and destination cases for Drive, against the fake
// Drive service on loopback in plain HTTP and in HTTPS (its certificate
// trusted through SSL_CERT_FILE). The store is reached through the fake's
// control requests, apart from the module under test.

#include "ConformanceKind.h"
#include "ConformanceRig.h"
#include "TestSupport.h"
#include "DmDrive.h"
#include "DrivePeer.h"
#include "RuleObject.h"
#include "SourceDrive.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"

#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <cstdlib>

namespace {

class TDriveKind : public TConformanceKind {
public:
    explicit TDriveKind(bool tls) : FTls(tls) {}
    ~TDriveKind() override
    {
        if (!FTls) return;
        ::unsetenv("SSL_CERT_FILE");
        ForgetSharedTrust(QStringLiteral("certificates"));
    }

    QString Start() override
    {
        QStringList args;
        if (FTls) args << QStringLiteral("--tls");
        FPeer = std::make_unique<TDrivePeer>(args);
        if (!FPeer->Started()) return FPeer->Error();
        if (FTls) {
            // Every server of the kind now running is trusted (two at once
            // for load balancing).
            QFile cert(FPeer->Cert());
            if (!cert.open(QIODevice::ReadOnly)) return QStringLiteral("no certificate");
            const QString bundle =
                FTrust.Write(QStringLiteral("trusted.pem"), SharedTrust(QStringLiteral("certificates"), cert.readAll()));
            ::setenv("SSL_CERT_FILE", QFile::encodeName(bundle).constData(), 1);
        }
        RegisterDriveSource();
        return QString();
    }
    // No cfTempName: an existing file gets its new content in place (a
    // revision that shows once complete), and titles never block one
    // another, so a folder of the temporary title is no obstacle.
    unsigned Features() const override { return cfMove | cfSubFolders | cfExistingFile | cfConnects | cfDownloads | cfRemoteCycle | cfCountPerListing | cfFolderFilter | cfFolders | cfOnlyNewer | cfFileTimes | cfLoadCount; }

    bool MakeSourceUnreachable(TSourceRig& rig) override
    {
        auto* m = qobject_cast<TDmDrive*>(rig.Rule->Slot(QStringLiteral("DmDriveGet")));
        if (!m) return false;
        QUrl url(FPeer->RootUrl());
        url.setPort(FreeTcpPort());
        m->RootURL = url.toString();
        return true;
    }
    bool Put(const QString& path, const QByteArray& data) override
    {
        Remove(path);
        return !FPeer->Put(path, data).isEmpty();
    }
    std::optional<QByteArray> Get(const QString& path) override
    {
        const auto files = FPeer->Files();
        const auto at = files.find(path);
        if (at == files.end()) return std::nullopt;
        return at->second;
    }
    bool Exists(const QString& path) override { return Get(path).has_value(); }
    bool Remove(const QString& path) override
    {
        FPeer->Control("POST", QStringLiteral("/_ctl/remove"), {{QStringLiteral("path"), path}});
        return true;
    }
    bool MakeFolder(const QString& path) override { return !FPeer->Folder(path).isEmpty(); }
    QStringList Files() override
    {
        QStringList out;
        for (const auto& [path, data] : FPeer->Files()) out << path;
        out.sort();
        return out;
    }

    void MakeSource(TSourceRig& rig, int function) override
    {
        rig.Procedures.Register(QStringLiteral("[DRIVE]"),
                                TSourceProcedures::Global().Find(QStringLiteral("[DRIVE]")));
        TRuleOptions& o = *rig.Rule->DmRuleOptions;
        o.SetSource(QStringLiteral("[DRIVE]@") + FPeer->RootUrl());
        o.SetDestRuleFunction(function);
        o.SetUseErrorCheck(true);
        rig.Rule->CreateSourceModule(QStringLiteral("DmDriveGet"), true);
        auto* m = qobject_cast<TDmDrive*>(rig.Rule->Slot(QStringLiteral("DmDriveGet")));
        ASSERT_TRUE(m);
        Login(*m);
        m->DirectionId = 1;
        // Moves go for good, so that the store shows them gone.
        m->UseTrashNotDelete = false;
        rig.Rule->UpdateInclExclMasks();
        rig.Rule->UpdateDirMasks(0);
        rig.Rule->UpdateDirMasks(1);
    }
    QObject* AddDestination(TDmRule& rule) override
    {
        auto* m = new TDmDrive;
        Login(*m);
        m->SubDir = false;
        m->DirectionId = 2;
        rule.DmRuleOptions->Destinations()->AddObject(QStringLiteral("ID1[DRIVE]@") + FPeer->RootUrl(), m);
        return m;
    }
    void SetExistingFile(QObject* module, int id) override
    {
        qobject_cast<TDmDrive*>(module)->FailIfExistId = id;
    }
    void SetTempName(QObject* module, bool on) override { qobject_cast<TDmDrive*>(module)->UseTempExt = on; }
    QString TempNameOf(const QString& name) const override { return name + QStringLiteral(".tmp"); }
    int EventId() const override { return 72; }
    QString ConnectErrorPath(QObject* module) const override
    {
        return QStringLiteral("[DRIVEPUT]") + qobject_cast<TDmDrive*>(module)->RootURL + QStringLiteral(" , Connect Error");
    }
    bool MakeDestinationUnreachable(QObject* module) override
    {
        QUrl url(FPeer->RootUrl());
        url.setPort(FreeTcpPort());
        qobject_cast<TDmDrive*>(module)->RootURL = url.toString();
        return true;
    }
    int DestinationPort(QObject* module) const override { return UrlPort(qobject_cast<TDmDrive*>(module)->RootURL); }
    bool SetDestinationPort(QObject* module, int port) override
    {
        auto* m = qobject_cast<TDmDrive*>(module);
        m->RootURL = WithUrlPort(m->RootURL, port);
        return true;
    }
    QDateTime MTime(const QString& path) override
    {
        for (const QJsonValue& v : FPeer->Tree()) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("path")).toString() == path && !o.value(QStringLiteral("trashed")).toBool())
                return QDateTime::fromString(o.value(QStringLiteral("modifiedTime")).toString(), Qt::ISODateWithMs)
                    .toUTC();
        }
        return {};
    }

private:
    void Login(TDmDrive& m) const
    {
        m.RootURL = FPeer->RootUrl();
        m.UseSSL = FTls;
        m.SocketTimeout = 10000;
        m.BackoffBaseMs = 10;
        EXPECT_TRUE(m.SetEncClientID(QString::fromLatin1(TDrivePeer::kClientId)));
        EXPECT_TRUE(m.SetEncClientSecret(QString::fromLatin1(TDrivePeer::kClientSecret)));
        EXPECT_TRUE(m.SetEncRefreshToken(QString::fromLatin1(TDrivePeer::kRefreshToken)));
    }

    bool FTls;

public:
    std::unique_ptr<TDrivePeer> FPeer;
    TTempDir FTrust;
};

}  // namespace

// The connection check names the configured folder and takes only a
// folder: a configured id of a file delivers nothing.
TEST(DriveDelivery, ConfiguredFolderMustBeAFolder)
{
    TDriveKind kind(false);
    ASSERT_TRUE(kind.Start().isEmpty());
    const QString fileId = kind.FPeer->Put(QStringLiteral("plain.txt"), "not a folder");
    const QString folderId = kind.FPeer->Folder(QStringLiteral("box"));
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder" : "a file");
        TDeliveryRig rig(kind);
        auto* m = qobject_cast<TDmDrive*>(rig.Module);
        m->DirectoryID = folder ? folderId : fileId;
        rig.Local(QStringLiteral("f.dat"), "data");
        EXPECT_EQ(rig.Deliver(QStringLiteral("f.dat"), 1), folder) << rig.Log.Text().toStdString();
        EXPECT_TRUE(rig.Log.Contains(QStringLiteral("Drive Destination , ID: ") + m->DirectoryID))
            << rig.Log.Text().toStdString();
        EXPECT_EQ(rig.Log.Contains(QStringLiteral("Drive Destination <> Folder, skip")), !folder);
        EXPECT_EQ(kind.Exists(QStringLiteral("box/f.dat")), folder);
    }
}

// Drive keeps any number of files of one title in a folder: a file that is
// there already takes the new content under its own id (a new revision),
// whatever the existing-file option that lets the delivery go on; a second
// file of that title would leave readers to pick one.
TEST(DriveDelivery, AnExistingTitleTakesTheNewContentUnderItsId)
{
    TDriveKind kind(false);
    ASSERT_TRUE(kind.Start().isEmpty());
    const QString folderId = kind.FPeer->Folder(QStringLiteral("box"));
    const QString oldId = kind.FPeer->Put(QStringLiteral("box/e.dat"), "old");
    TDeliveryRig rig(kind);
    auto* m = qobject_cast<TDmDrive*>(rig.Module);
    m->DirectoryID = folderId;
    m->FailIfExistId = 0;
    rig.Local(QStringLiteral("e.dat"), "new content");
    ASSERT_TRUE(rig.Deliver(QStringLiteral("e.dat"), 1)) << rig.Log.Text().toStdString();
    QStringList ids;
    for (const QJsonValue& v : kind.FPeer->Tree()) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("path")).toString() == QLatin1String("box/e.dat") &&
            !o.value(QStringLiteral("trashed")).toBool())
            ids << o.value(QStringLiteral("id")).toString();
    }
    EXPECT_EQ(ids, QStringList{oldId});
    EXPECT_EQ(kind.FPeer->Content(oldId), QByteArray("new content"));
}

const auto kDriveKinds =
    ::testing::Values(TConformanceParam{"Plain", [] { return std::make_unique<TDriveKind>(false); }},
                      TConformanceParam{"Tls", [] { return std::make_unique<TDriveKind>(true); }});
INSTANTIATE_TEST_SUITE_P(Drive, Conformance, kDriveKinds, ConformanceParamName);
INSTANTIATE_TEST_SUITE_P(Drive, RemoteDelivery, kDriveKinds, ConformanceParamName);
