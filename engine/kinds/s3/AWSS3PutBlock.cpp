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
#include "Crypto.h"
#include "DateUtils.h"
#include "DestStage.h"
#include "DmAWSS3.h"
#include "DurableDelivery.h"
#include "EventOptions.h"
#include "FileNameBytes.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalRegEx.h"
#include "RuleDestinationInit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitTypesRuleOptions.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool SafeFolder(const QString& folder)
{
    for (const QString& level : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!SafeLevel(level)) return false;
    return true;
}

void AWSS3KindBlock(TDestCall& call)
{
    auto* m = qobject_cast<TDmAWSS3*>(call.Module);
    if (!m) return;
    TDmRule& rule = call.Rule;
    const TDeliveryRequest& r = call.Request;
    auto log = [&call](int level, const QString& text) { call.Log(level, kTag, text); };
    m->OnLog = ModuleLogSink(rule, kModuleTag);
    m->CtrlInfo.Clear();
    const QString prefix = call.Prefix(kTag);
    const TDateTime mtime = QDateTimeToDateTime(r.MTime);

    // 1.
    const QString outputName =
        call.DeriveOutputName(kTag, m->RegExFile, &m->cdsRegexFile, m->CaseId, m->DelExtention, m->DelPrefix);
    auto closeAtEnd = [&] {
        QString text;
        if (!m->StayConnected()) m->DisconnectAWSS3(text);
    };
    // 2.
    QString bucket = m->BucketName;
    bucket.remove(QLatin1Char('/'));
    bucket.remove(QLatin1Char('\\'));
    if (m->Protocol == 1 || m->BucketExistsThisCycle(bucket) != TExistProbe::Taken) {
        if (m->Protocol == 1) log(1, QStringLiteral("the SOAP interface of S3 is not available; use REST"));
        call.ConnectFailure(kTag, kEventId, QString(), kTag + m->BaseUrl + QStringLiteral(" , Connect Error"));
        return;
    }
    // 3.
    QString folder =
        RemotePathWithTrailingSlash(ExpandPathMacros(m->DestDirSetup, m->SubDir, r.ReadPath, r.ReadSubPath,
                                                     r.FileName, outputName, mtime, call.ScriptVars()));
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (folder.startsWith(QLatin1Char('/'))) folder.remove(0, 1);
    auto folderError = [&](const QString& shown) {
        call.ChangeDirFailure(kTag, kEventId, QStringLiteral("Change Dir to "), shown, m->CtrlInfo.GetText());
        closeAtEnd();
    };
    if (!folder.isEmpty()) {
        bool rename = m->RegExDir;
        if (rename && m->RegExDirIfExist) rename = m->ObjectExistsAWSS3(bucket, folder) == TExistProbe::Taken;
        UnxRenamePath(prefix, call.Debug(), rename, m->cdsRegexDir, folder, r.ReadPath, r.ReadSubPath,
                      r.FileName, mtime, call.ScriptVars(), log);
        while (folder.startsWith(QLatin1Char('/'))) folder.remove(0, 1);
        if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        if (!SafeFolder(folder)) {
            log(1, QStringLiteral("Destination folder refused: ") + folder);
            folderError(folder);
            return;
        }
        const TExistProbe there = m->ObjectExistsAWSS3(bucket, folder);
        if (there == TExistProbe::Free) m->AddObjectAWSS3(bucket, folder);
        if (there == TExistProbe::Failed || m->ObjectExistsAWSS3(bucket, folder) != TExistProbe::Taken) {
            folderError(folder);
            return;
        }
    }
    // 4.
    TDmCrypto* crypto = m->Crypto();
    const bool encrypt = TDestCall::Encrypts(crypto);
    QString remoteName = outputName + (encrypt ? crypto->Extention() : QString());
    auto outcomeText = [&] {
        return call.InputFile + QStringLiteral(" to AWSS3://") + m->BaseUrl + QLatin1Char(':') + folder +
               remoteName;
    };
    if (!SafeLevel(remoteName) || remoteName.contains(QLatin1Char('/'))) {
        log(1, QStringLiteral("Destination name refused: ") + remoteName);
        call.FailureOutcome(kTag, kEventId, outcomeText(), folder, m->CtrlInfo.GetText());
        closeAtEnd();
        return;
    }
    // 5.
    TDestCall::TExistingFile existing;
    existing.Probe = [&] { return Known(m->ObjectExistsAWSS3(bucket, folder + remoteName)); };
    existing.FreeName = [&](int id, const QString& name, QString& free, QString& why) {
        return m->FilenameIfExistAWSS3(id, name, folder, bucket, free, why);
    };
    const TDestCall::TBeforeSend before{kTag, kEventId, folder, outcomeText,
                                        m->CtrlInfo.GetText(), m->FailIfExistId, existing, crypto};
    QString workFile;
    if (!call.BeforeSend(before, remoteName, workFile)) {
        closeAtEnd();
        return;
    }
    const QString input = workFile.isEmpty() ? call.InputFile : workFile;
    // 7.
    qint64 elapsed = 0;
    const QString finalKey = folder + remoteName;
    const bool noOverwrite = m->FailIfExistId != 0;
    const bool ok = call.AttemptLoop(kTag, m->Retries, m->RetriesTime, [&]() -> bool {
        const QString text =
            (call.IsMove() ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + outcomeText();
        log(2, text);
        rule.DestinationInfo.SetValue(kTag + QLatin1Char(' ') + text);
        if (m->StartOffset != 0) return false;
        int fd = -1;
        bool own = false;
        if (workFile.isEmpty() && call.Durable && call.Durable->SourceFd() >= 0) {
            fd = call.Durable->SourceFd();
        } else {
            fd = ::open(NameToBytes(input).constData(), O_RDONLY | O_CLOEXEC);
            own = true;
        }
        if (fd < 0) throw std::runtime_error("cannot open " + input.toStdString());
        struct TFd {
            int Fd;
            bool Own;
            ~TFd()
            {
                if (Own) ::close(Fd);
            }
        } guard{fd, own};
        struct stat st {};
        if (::fstat(fd, &st) != 0) throw std::runtime_error("cannot read " + input.toStdString());
        const qint64 size = qint64(st.st_size);
        // Above the service's copy limit the final key is written directly:
        // an object is visible only once complete anyway.
        const bool viaTemp = m->UseTempExt && size <= m->CopyLimit;
        const QString target = viaTemp ? finalKey + QStringLiteral(".tmp") : finalKey;
        m->Http.OnProgress = [&rule](int64_t done, int64_t total) {
            rule.DestinationRuleProgress.Bytes(done, total);
        };
        m->Http.ShouldCancel = [owner = &rule] { return owner->DestinationThread.Terminated(); };
        QElapsedTimer timer;
        timer.start();
        QString why;
        TDmAWSS3::TS3Sent put;
        const bool sent = m->UploadFdAWSS3(fd, size, bucket, target, noOverwrite && !viaTemp, why, &put);
        m->Http.OnProgress = nullptr;
        m->Http.ShouldCancel = nullptr;
        if (!sent) {
            if (!why.isEmpty()) log(1, why);
            return false;
        }
        QString finalETag = put.ETag;
        if (viaTemp) {
            // The temporary object goes over the final one, never the final
            // one first.
            if (!m->CopyObjectAWSS3(bucket, target, finalKey, why, &finalETag)) {
                log(1, QStringLiteral("Rename Object Exception Error: ") + why);
                return false;
            }
        }
        // Complete on the service: its ETag is the MD5 of the bytes sent,
        // else (parts, an ETag of another kind) the size it tells.
        TS3Object after;
        if (!put.Confirmed(finalETag) &&
            (m->HeadObjectAWSS3(bucket, finalKey, &after, &why) != TExistProbe::Taken || after.Size != size)) {
            log(1, finalKey + QStringLiteral(" is not complete on the service ") + why);
            return false;
        }
        if (viaTemp) m->DeleteObjectAWSS3(bucket, target);
        elapsed = timer.elapsed();
        return true;
    });
    m->Http.OnProgress = nullptr;
    rule.DestinationRuleProgress.store(0);
    call.RemoteOutcome(ok, {kTag, kEventId, outcomeText(), folder, m->CtrlInfo.GetText(), m->ResetSourceArchiveBit,
                            m->UseCtrlInfo, elapsed, workFile});
    closeAtEnd();
}

}  // namespace

void RegisterAWSS3KindBlock(TDestStage& stage)
{
    TKindRegistry::Global().Add(AWSS3KindInfo());
    stage.RegisterKindBlock(dkAWSS3, AWSS3KindBlock);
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
