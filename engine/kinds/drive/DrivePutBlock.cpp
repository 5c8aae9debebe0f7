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

#include "Crypto.h"
#include "DateUtils.h"
#include "DestStage.h"
#include "DmDrive.h"
#include "DriveKind.h"
#include "DrivePut.h"
#include "DurableDelivery.h"
#include "EventOptions.h"
#include "FileNameBytes.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalRegEx.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitTypesRuleOptions.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void DriveKindBlock(TDestCall& call)
{
    auto* m = qobject_cast<TDmDrive*>(call.Module);
    if (!m) return;
    TDmRule& rule = call.Rule;
    const TDeliveryRequest& r = call.Request;
    auto log = [&call](int level, const QString& text) { call.Log(level, kTag, text); };
    m->OnLog = ModuleLogSink(rule, QStringLiteral("[DRIVE]"));
    m->CtrlInfo.Clear();
    const QString prefix = call.Prefix(kTag);
    const TDateTime mtime = QDateTimeToDateTime(r.MTime);
    auto closeAtEnd = [&] {
        if (!m->StayConnected()) m->DisconnectDrive();
    };

    // 1.
    const QString outputName =
        call.DeriveOutputName(kTag, m->RegExFile, &m->cdsRegexFile, m->CaseId, m->DelExtention, m->DelPrefix);
    // 2.
    {
        QString error;
        if (!m->ConnectDestinationDrive(error, [&log](const QString& line) { log(1, line); })) {
            call.ConnectFailure(kTag, kEventId, error, kTag + m->RootURL + QStringLiteral(" , Connect Error"));
            return;
        }
    }
    // 3. The sub-folder, in cache form ("a\b\"), each level found or made.
    QString sub =
        RemotePathWithTrailingSlash(ExpandPathMacros(m->DestDirSetup, m->SubDir, r.ReadPath, r.ReadSubPath,
                                                     r.FileName, outputName, mtime, call.ScriptVars()));
    if (sub == QLatin1String("/")) sub.clear();
    while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
    QString folderId = m->DirectoryID.trimmed();
    QString shownFolder = m->Directory;
    if (!sub.isEmpty()) {
        bool rename = m->RegExDir;
        auto cacheForm = [](QString s) {
            while (s.endsWith(QLatin1Char('/'))) s.chop(1);
            return s.replace(QLatin1Char('/'), QLatin1Char('\\')) + QLatin1Char('\\');
        };
        if (rename && m->RegExDirIfExist) rename = !m->GetIDFromPath(cacheForm(sub), false).isEmpty();
        UnxRenamePath(prefix, call.Debug(), rename, m->cdsRegexDir, sub, r.ReadPath, r.ReadSubPath,
                      r.FileName, mtime, call.ScriptVars(), log);
        while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
        for (const QString& level : sub.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            if (!SafeLevel(level)) {
                log(1, QStringLiteral("Destination folder name refused: ") + sub);
                call.FailureOutcome(kTag, kEventId, r.FileName, m->RootURL, m->CtrlInfo.GetText());
                closeAtEnd();
                return;
            }
        if (!sub.isEmpty()) {
            folderId = m->GetIDFromPath(cacheForm(sub), true);
            shownFolder += cacheForm(sub);
        }
    }
    if (folderId.isEmpty()) {
        call.ChangeDirFailure(kTag, kEventId, QStringLiteral("Change Dir to "), shownFolder, m->CtrlInfo.GetText());
        closeAtEnd();
        return;
    }
    // 4.
    TDmCrypto* crypto = m->Crypto();
    const bool encrypt = TDestCall::Encrypts(crypto);
    QString remoteName = outputName + (encrypt ? crypto->Extention() : QString());
    auto outcomeText = [&] {
        return call.InputFile + QStringLiteral(" to Drive ") + shownFolder + remoteName;
    };
    if (!SafeLevel(remoteName) || remoteName.contains(QLatin1Char('/'))) {
        log(1, QStringLiteral("Destination name refused: ") + remoteName);
        call.FailureOutcome(kTag, kEventId, outcomeText(), shownFolder, m->CtrlInfo.GetText());
        closeAtEnd();
        return;
    }
    // 5. Existing file: replaced in place (0), when older (1), skipped
    // (2), a failure (3), or a free title chosen (4 to 12).
    TDmCMDOptions* cmd = rule.DmCMDOptions();
    const bool existsCommand = cmd && cmd->UseFileExists();
    QString existingId;
    const TExistProbe probe = m->FileExistsDrive(folderId, remoteName, &existingId);
    if (probe == TExistProbe::Failed) {
        log(1, QStringLiteral("Cannot tell whether ") + shownFolder + remoteName + QStringLiteral(" exists"));
        call.FailureOutcome(kTag, kEventId, outcomeText(), shownFolder, m->CtrlInfo.GetText());
        closeAtEnd();
        return;
    }
    if (probe == TExistProbe::Taken) {
        const int id = m->FailIfExistId;
        if (id == 1) {
            // A date that cannot be read counts as the file's own: not newer.
            const QDateTime there = m->GetDateTimeFileDrive(existingId, r.MTime.toUTC());
            if (!there.isValid() || there.toUTC() >= r.MTime.toUTC()) {
                log(2, QStringLiteral("Not newer than the file in the Drive, skipped: ") + remoteName);
                call.OverallResult = false;
                closeAtEnd();
                return;
            }
        } else if (id == 2) {
            call.OverallResult = false;
            closeAtEnd();
            return;
        } else if (id == 3) {
            call.FailureOutcome(kTag, kEventId, outcomeText(), shownFolder, m->CtrlInfo.GetText());
            closeAtEnd();
            return;
        } else if (id != 0) {
            QString free, freeError;
            if (!m->FilenameIfExistDrive(id, remoteName, folderId, free, freeError) || free == remoteName) {
                if (!freeError.isEmpty()) log(1, freeError);
                call.FailureOutcome(kTag, kEventId, outcomeText(), shownFolder, m->CtrlInfo.GetText());
                closeAtEnd();
                return;
            }
            remoteName = free;
            existingId.clear();
        }
        if (existsCommand) call.DestinationExistsCommand(kTag, remoteName, shownFolder);
    }
    // 6.
    QString workFile;
    if (!call.RemoteCryptoStep(crypto, kTag, workFile)) {
        call.FailureOutcome(kTag, kEventId, outcomeText(), shownFolder, m->CtrlInfo.GetText());
        closeAtEnd();
        return;
    }
    const QString input = workFile.isEmpty() ? call.InputFile : workFile;
    // 7.
    qint64 elapsed = 0;
    QString uploadedId;  // a new file under its temporary title, kept across attempts
    const bool ok = call.AttemptLoop(kTag, m->Retries, m->RetriesTime, [&]() -> bool {
        const QString text =
            (call.IsMove() ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + outcomeText();
        log(2, text);
        rule.DestinationInfo.SetValue(kTag + QLatin1Char(' ') + text);
        const QDateTime when = m->AdjustFileTimes && r.MTime.isValid() ? r.MTime : QDateTime();
        if (uploadedId.isEmpty()) {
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
            m->Http.OnProgress = [&rule](int64_t done, int64_t total) {
                rule.DestinationRuleProgress.Bytes(done, total);
            };
            m->Http.ShouldCancel = [owner = &rule] { return owner->DestinationThread.Terminated(); };
            QElapsedTimer timer;
            timer.start();
            TDriveItem sent;
            QString why;
            bool done = false;
            if (!existingId.isEmpty()) {
                // The live file keeps its ID and title; the new content shows
                // as a revision once complete.
                done = m->UpdateFileDrive(existingId, fd, qint64(st.st_size), remoteName, when, sent, why);
            } else {
                const QString title = m->UseTempExt ? remoteName + QStringLiteral(".tmp") : remoteName;
                done = m->UploadFileDrive(folderId, fd, qint64(st.st_size), title, when, sent, why);
                if (done && m->UseTempExt) uploadedId = sent.Id;
            }
            m->Http.OnProgress = nullptr;
            m->Http.ShouldCancel = nullptr;
            elapsed = timer.elapsed();
            if (!done) return false;
        }
        if (!uploadedId.isEmpty() && !m->RenameFileDrive(uploadedId, remoteName)) return false;
        return true;
    });
    m->Http.OnProgress = nullptr;
    rule.DestinationRuleProgress.store(0);
    // A complete upload that kept its temporary title is not left behind.
    if (!ok && !uploadedId.isEmpty()) m->DeleteFileDrive(uploadedId, remoteName + QStringLiteral(".tmp"));
    call.RemoteOutcome(ok, {kTag, kEventId, outcomeText(), shownFolder, m->CtrlInfo.GetText(), m->ResetSourceArchiveBit,
                            m->UseCtrlInfo, elapsed, workFile});
    closeAtEnd();
}

}  // namespace

void RegisterDriveKindBlock(TDestStage& stage)
{
    TKindRegistry::Global().Add(DriveKindInfo());
    stage.RegisterKindBlock(dkDrive, DriveKindBlock);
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
