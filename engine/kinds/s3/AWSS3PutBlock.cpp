// The S3 block of the destination stage: one file uploaded as an object
// below the destination's folder key.
//
// What a delivery never does here: count as done before the object is
// whole under its final key (its size asked for afterwards), remove an
// existing object before the new one is complete (the ".tmp" object is
// copied over it, then goes), overwrite where it must not (the upload
// carries If-None-Match: *), nor go on when it cannot tell whether an
// object of that key exists.

#include "AWSS3Put.h"

#include "AWSS3Kind.h"
#include "DestStage.h"
#include "DmAWSS3.h"
#include "RemoteDelivery.h"
#include "RuleDestinationInit.h"
#include "RuleObject.h"
#include "RulePersistence.h"

namespace {

const QString kTag = QStringLiteral("[AWSS3PUT]");
const QString kModuleTag = QStringLiteral("[AWSS3]");
constexpr int kEventId = 32;

// A key level that the HTTP layer would rewrite or that names nothing.
bool SafeLevel(const QString& level)
{
    if (level.isEmpty() || level == QLatin1String(".") || level == QLatin1String("..")) return false;
    for (const QChar ch : level)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f) return false;
    return true;
}

// The S3 side of a remote delivery: the folder is a key prefix ending in
// "/" below the bucket.
class TAWSS3Delivery : public TRemoteDeliveryKind {
public:
    TAWSS3Delivery(TDestCall& call, TDmAWSS3& m)
        : TRemoteDeliveryKind(
              call, RemoteModuleOf(m),
              {kTag, kModuleTag, kEventId, kTag + m.BaseUrl + QStringLiteral(" , Connect Error"),
               QStringLiteral("Change Dir to ")}),
          M(m)
    {
        FBucket = M.BucketName;
        FBucket.remove(QLatin1Char('/'));
        FBucket.remove(QLatin1Char('\\'));
    }

    // The bucket is the connection: there is no error text of its own.
    bool Connect(QString&) override
    {
        if (M.Protocol == 1) {
            Log(1, QStringLiteral("the SOAP interface of S3 is not available; use REST"));
            return false;
        }
        return M.BucketExistsThisCycle(FBucket) == TExistProbe::Taken;
    }
    QString Root() const override { return QString(); }
    bool SafeName(const QString& name) const override { return SafeLevel(name) && !name.contains(QLatin1Char('/')); }
    bool SubFolderExists(const QString& sub) override
    {
        return M.ObjectExistsAWSS3(FBucket, sub) == TExistProbe::Taken;
    }
    TReach ReachFolder(const QString& sub, QString& folder, QString&) override
    {
        folder = sub;
        if (folder.isEmpty()) return TReach::Reached;
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        const TExistProbe there = M.ObjectExistsAWSS3(FBucket, folder);
        if (there == TExistProbe::Free) M.AddObjectAWSS3(FBucket, folder);
        if (there == TExistProbe::Failed || M.ObjectExistsAWSS3(FBucket, folder) != TExistProbe::Taken)
            return TReach::Missing;
        return TReach::Reached;
    }
    QString Target(const QString& folder, const QString& name) const override
    {
        return QStringLiteral(" to AWSS3://") + M.BaseUrl + QLatin1Char(':') + folder + name;
    }
    TDestCall::TExistingFile Existing(const QString& folder, const QString& name) override
    {
        TDestCall::TExistingFile e;
        e.Probe = [this, &folder, &name] { return Known(M.ObjectExistsAWSS3(FBucket, folder + name)); };
        e.FreeName = [this, &folder](int id, const QString& n, QString& free, QString& why) {
            return M.FilenameIfExistAWSS3(id, n, folder, FBucket, free, why);
        };
        return e;
    }
    bool Send(const TRemoteSend& send) override
    {
        TDmRule& rule = Call.Rule;
        if (M.StartOffset != 0) return false;
        const TRemoteSend::TOpened file = send.Open();
        const QString finalKey = send.Folder + send.Name;
        // Above the service's copy limit the final key is written directly:
        // an object is visible only once complete anyway.
        const bool viaTemp = !send.Temp.isEmpty() && file.Size <= M.CopyLimit;
        const QString target = viaTemp ? send.Folder + send.Temp : finalKey;
        // Where an existing object must stay, the upload carries If-None-Match: *.
        const bool noOverwrite = M.FailIfExistId != 0;
        M.Http.OnProgress = [&rule](int64_t done, int64_t total) {
            rule.DestinationRuleProgress.Bytes(done, total);
        };
        M.Http.ShouldCancel = [owner = &rule] { return owner->DestinationThread.Terminated(); };
        QString why;
        TDmAWSS3::TS3Sent put;
        const bool sent = M.UploadFdAWSS3(file.Fd, file.Size, FBucket, target, noOverwrite && !viaTemp, why, &put);
        M.Http.OnProgress = nullptr;
        M.Http.ShouldCancel = nullptr;
        if (!sent) {
            if (!why.isEmpty()) Log(1, why);
            return false;
        }
        QString finalETag = put.ETag;
        if (viaTemp) {
            // The temporary object goes over the final one, never the final
            // one first.
            if (!M.CopyObjectAWSS3(FBucket, target, finalKey, why, &finalETag)) {
                Log(1, QStringLiteral("Rename Object Exception Error: ") + why);
                return false;
            }
        }
        // Complete on the service: its ETag is the MD5 of the bytes sent,
        // else (parts, an ETag of another kind) the size it tells.
        TS3Object after;
        if (!put.Confirmed(finalETag) &&
            (M.HeadObjectAWSS3(FBucket, finalKey, &after, &why) != TExistProbe::Taken || after.Size != file.Size)) {
            Log(1, finalKey + QStringLiteral(" is not complete on the service ") + why);
            return false;
        }
        if (viaTemp) M.DeleteObjectAWSS3(FBucket, target);
        return true;
    }
    void AfterAttempts(const TRemoteSend&, bool) override { M.Http.OnProgress = nullptr; }
    void Close(bool) override
    {
        QString text;
        if (!M.StayConnected()) M.DisconnectAWSS3(text);
    }

private:
    TDmAWSS3& M;
    QString FBucket;
};

}  // namespace

void RegisterAWSS3KindBlock(TDestStage& stage)
{
    TKindRegistry::Global().Add(AWSS3KindInfo());
    stage.RegisterKindBlock(dkAWSS3, RemoteKindBlock<TAWSS3Delivery, TDmAWSS3>());
}

void RegisterDestinationAWSS3Modules()
{
    TKindRegistry::Global().Add(AWSS3KindInfo());
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmAWSS3Put"),
        [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* m = qobject_cast<TDmAWSS3*>(module);
            if (!m) {
                error = QStringLiteral("not an S3 destination");
                return false;
            }
            TDestinationInit init;
            init.Name = QStringLiteral("InitDmAWSS3Put");
            init.Tag = kTag;
            init.SetsDirection = true;
            init.Wiring = [&rule, m] {
                m->OnLog = ModuleLogSink(rule, kModuleTag);
                m->InitAWSS3();
            };
            return InitDestinationModule(rule, m, init);
        });
}
