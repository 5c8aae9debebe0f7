// The Drive block of the destination stage: one file delivered into a
// folder below the destination's base folder.
//
// What a delivery never does here: create a file before its content (the
// metadata and the content go in one request or one resumable upload, so a
// failed write leaves no empty file to fool "skip" or "only newer"),
// rename a live file aside (an existing file gets its new content in
// place, as a new revision), count as done before the service reports the
// file's size and checksum equal to the local ones, or go on when it cannot
// tell whether a file of that title exists.

#include "DestStage.h"
#include "DmDrive.h"
#include "DriveKind.h"
#include "DrivePut.h"
#include "RemoteDelivery.h"
#include "RuleObject.h"
#include "RulePersistence.h"

#include <QDateTime>

namespace {

const QString kTag = QStringLiteral("[DRIVEPUT]");
constexpr int kEventId = 72;

bool SafeLevel(const QString& level)
{
    if (level.isEmpty() || level == QLatin1String(".") || level == QLatin1String("..")) return false;
    for (const QChar c : level)
        if (c.unicode() < 0x20 || c == QLatin1Char('\\')) return false;
    return true;
}

// The folder path as the Drive cache keeps it ("a\b\").
QString CacheForm(QString sub)
{
    while (sub.endsWith(QLatin1Char('/'))) sub.chop(1);
    return sub.replace(QLatin1Char('/'), QLatin1Char('\\')) + QLatin1Char('\\');
}

// The Drive side of a remote delivery: folders are found or made by path
// below the configured folder's ID, a file of the same title gets the new
// content in place.
class TDriveDelivery : public TRemoteDeliveryKind {
public:
    TDriveDelivery(TDestCall& call, TDmDrive& m)
        : TRemoteDeliveryKind(
              call, RemoteModuleOf(m),
              {kTag, QStringLiteral("[DRIVE]"), kEventId,
               kTag + m.RootURL + QStringLiteral(" , Connect Error"), QStringLiteral("Change Dir to ")}),
          M(m)
    {
    }

    bool Connect(QString& error) override
    {
        return M.ConnectDestinationDrive(error, [this](const QString& line) { Log(1, line); });
    }
    QString Root() const override { return M.Directory; }
    bool SafeName(const QString& name) const override { return SafeLevel(name) && !name.contains(QLatin1Char('/')); }
    bool SubFolderExists(const QString& sub) override { return !M.GetIDFromPath(CacheForm(sub), false).isEmpty(); }
    TReach ReachFolder(const QString& sub, QString& folder, QString&) override
    {
        FFolderId = M.DirectoryID.trimmed();
        folder = M.Directory;
        if (!sub.isEmpty()) {
            FFolderId = M.GetIDFromPath(CacheForm(sub), true);
            folder += CacheForm(sub);
        }
        return FFolderId.isEmpty() ? TReach::Missing : TReach::Reached;
    }
    QString Target(const QString& folder, const QString& name) const override
    {
        return QStringLiteral(" to Drive ") + folder + name;
    }
    // Always looked for: an existing file is updated by its ID, never
    // doubled under the same title.
    TDestCall::TExistingFile Existing(const QString&, const QString& name) override
    {
        TDestCall::TExistingFile e;
        e.AlwaysProbe = true;
        e.Probe = [this, &name]() -> std::optional<bool> {
            FExistingId.clear();
            return Known(M.FileExistsDrive(FFolderId, name, &FExistingId));
        };
        // A date that cannot be read counts as the file's own: not newer.
        e.Newer = [this, &name] {
            const QDateTime mtime = Call.Request.MTime.toUTC();
            const QDateTime there = M.GetDateTimeFileDrive(FExistingId, mtime);
            if (there.isValid() && there.toUTC() < mtime) return true;
            Log(2, QStringLiteral("Not newer than the file in the Drive, skipped: ") + name);
            return false;
        };
        e.FreeName = [this](int id, const QString& n, QString& free, QString& why) {
            FExistingId.clear();
            return M.FilenameIfExistDrive(id, n, FFolderId, free, why);
        };
        return e;
    }
    bool Send(const TRemoteSend& send) override
    {
        TDmRule& rule = Call.Rule;
        if (FUploadedId.isEmpty()) {
            const TRemoteSend::TOpened file = send.Open();
            M.Http.OnProgress = [&rule](int64_t done, int64_t total) {
                rule.DestinationRuleProgress.Bytes(done, total);
            };
            M.Http.ShouldCancel = [owner = &rule] { return owner->DestinationThread.Terminated(); };
            TDriveItem sent;
            QString why;
            bool done = false;
            if (!FExistingId.isEmpty()) {
                // The live file keeps its ID and title; the new content shows
                // as a revision once complete.
                done = M.UpdateFileDrive(FExistingId, file.Fd, file.Size, send.Name, send.MTime, sent, why);
            } else {
                const QString title = send.Temp.isEmpty() ? send.Name : send.Temp;
                done = M.UploadFileDrive(FFolderId, file.Fd, file.Size, title, send.MTime, sent, why);
                if (done && !send.Temp.isEmpty()) FUploadedId = sent.Id;
            }
            M.Http.OnProgress = nullptr;
            M.Http.ShouldCancel = nullptr;
            if (!done) return false;
        }
        // A new file under its temporary title, kept across attempts.
        return FUploadedId.isEmpty() || M.RenameFileDrive(FUploadedId, send.Name);
    }
    void AfterAttempts(const TRemoteSend& send, bool ok) override
    {
        M.Http.OnProgress = nullptr;
        // A complete upload that kept its temporary title is not left behind.
        if (!ok && !FUploadedId.isEmpty()) M.DeleteFileDrive(FUploadedId, send.Temp);
    }
    void Close(bool) override
    {
        if (!M.StayConnected()) M.DisconnectDrive();
    }

private:
    TDmDrive& M;
    QString FFolderId;
    QString FExistingId;
    QString FUploadedId;
};

}  // namespace

void RegisterDriveKindBlock(TDestStage& stage)
{
    TKindRegistry::Global().Add(DriveKindInfo());
    stage.RegisterKindBlock(dkDrive, RemoteKindBlock<TDriveDelivery, TDmDrive>());
}

void RegisterDestinationDriveModules()
{
    TKindRegistry::Global().Add(DriveKindInfo());
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmDrivePut"),
        [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* m = qobject_cast<TDmDrive*>(module);
            if (!m) {
                error = QStringLiteral("not a Drive destination");
                return false;
            }
            TDestinationInit init;
            init.Name = QStringLiteral("InitDmDrivePut");
            init.Tag = kTag;
            init.SetsDirection = true;
            init.Wiring = [&rule, m] {
                m->OnLog = ModuleLogSink(rule, QStringLiteral("[DRIVE]"));
                const QString text = m->DisconnectDrive();
                if (!text.isEmpty())
                    rule.UpdateLogging(0, 1, QStringLiteral("[DRIVE]"),
                                       QStringLiteral("InitDrive Exception: ") + text);
                rule.UpdateLogging(0, 10, QStringLiteral("[DRIVE]"), QStringLiteral("InitDrive Successful"));
            };
            return InitDestinationModule(rule, m, init);
        });
}
