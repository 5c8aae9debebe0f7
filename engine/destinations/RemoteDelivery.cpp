/*
 * Carries one file to a remote destination, driving a kind object through its protocol calls and
 * the rule's call object through naming, encryption, retries and outcomes. Connect comes first.
 * The folder is then expanded, renamed, checked and reached, the final name is settled, and a
 * TRemoteSend is filled that Send gets on each attempt. A lost session ends in ConnectFailure
 * without Close, while the exits after a successful Connect that have another cause call
 * Close(false). The checksum result and the attempt result together decide the outcome lines and
 * the flag given to the last Close.
 */
#include "RemoteDelivery.h"

#include "Crypto.h"
#include "DateUtils.h"
#include "DurableDelivery.h"
#include "EventOptions.h"
#include "FileNameBytes.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalRegEx.h"
#include "RuleObject.h"
#include "ThreadStringList.h"
#include "UnitTypesRuleOptions.h"

#include <QElapsedTimer>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A descriptor borrowed from the durable delivery has Own false and stays open here. Moving a
// TOpened clears Own in the old object, so an owned descriptor is closed once.
TRemoteSend::TOpened::~TOpened()
{
    if (Own && Fd >= 0) ::close(Fd);
}

namespace {

void StripLeadingSlashes(QString& path)
{
    while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
}

// Checks each level between slashes and skips empty ones: "a//b/" asks SafeName about "a" and "b".
// An empty path passes, which stands for the root.
bool SafeSubFolder(const TRemoteDeliveryKind& kind, const QString& sub)
{
    for (const QString& level : sub.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!kind.SafeName(level)) return false;
    return true;
}

TRemoteSend::TOpened OpenToSend(const TDestCall& call, const QString& workFile)
{
    TRemoteSend::TOpened f;
    const QString name = workFile.isEmpty() ? call.InputFile : workFile;
    // The durable handle belongs to the source, so it must not be used once a work file takes the
    // source's place.
    if (workFile.isEmpty() && call.Durable && call.Durable->SourceFd() >= 0) {
        f.Fd = call.Durable->SourceFd();
    } else {
        f.Fd = ::open(NameToBytes(name).constData(), O_RDONLY | O_CLOEXEC);
        f.Own = true;
    }
    if (f.Fd < 0) throw std::runtime_error("cannot open " + name.toStdString());
    struct stat st {};
    // If this throws, f is unwound and closes the descriptor when it owns it.
    if (::fstat(f.Fd, &st) != 0) throw std::runtime_error("cannot read " + name.toStdString());
    f.Size = qint64(st.st_size);
    return f;
}

}  // namespace

void RunRemoteDelivery(TDestCall& call, TRemoteDeliveryKind& kind)
{
    const TRemoteModule& m = kind.Module;
    const TRemoteTexts& t = kind.Texts;
    const TDmRemoteDelivery& s = *m.Settings;
    const TDmRemoteFileDelivery* files = m.Files;
    const TDeliveryRequest& r = call.Request;
    auto log = [&call, &t](int level, const QString& text) { call.Log(level, t.Tag, text); };
    auto ctrl = [&m] { return m.CtrlInfo->GetText(); };
    *m.OnLog = ModuleLogSink(call.Rule, t.ModuleTag);
    m.CtrlInfo->Clear();
    const QString prefix = call.Prefix(t.Tag);
    const TDateTime mtime = QDateTimeToDateTime(r.MTime);

    const QString outputName =
        call.DeriveOutputName(t.Tag, s.RegExFile, m.FileRenames, s.CaseId, s.DelExtention, s.DelPrefix);
    call.OutputName = outputName;
    QString error;
    // Captures error by reference, so the text is whatever the last failing kind call put there.
    auto lost = [&] { call.ConnectFailure(t.Tag, t.EventId, error, t.ConnectWritePath); };
    if (!kind.Connect(error)) {
        lost();
        return;
    }
    // For failures while the session exists: the outcome is recorded before Close because ctrl()
    // is read for it.
    auto fail = [&](const QString& text, const QString& writePath) {
        call.FailureOutcome(t.Tag, t.EventId, text, writePath, ctrl());
        kind.Close(false);
    };

    // The folder: below the root for a kind with a folder tree; the write
    // path of the events and the commands' folder for one without.
    QString folder;
    // Expansion can throw on a bad setting. The folder has no value then, so the event takes the
    // kind's root as its write path.
    try {
        folder = RemotePathWithTrailingSlash(ExpandPathMacros(s.DestDirSetup, s.SubDir, r.ReadPath, r.ReadSubPath,
                                                              r.FileName, outputName, mtime, call.ScriptVars()));
    } catch (const std::exception& e) {
        log(1, QStringLiteral("Destination folder not usable: ") + QString::fromUtf8(e.what()));
        fail(r.FileName, kind.Root());
        return;
    }
    if (files) {
        // The sub-folder is kept relative to the root: "/" becomes empty and "/in/a/" becomes
        // "in/a/".
        QString sub = folder == QLatin1String("/") ? QString() : folder;
        StripLeadingSlashes(sub);
        if (!sub.isEmpty()) {
            bool rename = s.RegExDir;
            // With RegExDirIfExist the rename applies only when the folder already exists under
            // its unrenamed name. Asking the server needs a live session, hence SessionReady
            // first.
            if (rename && files->RegExDirIfExist) {
                if (!kind.SessionReady(error)) return lost();
                rename = kind.SubFolderExists(sub);
            }
            UnxRenamePath(prefix, call.Debug(), rename, *m.FolderRenames, sub, r.ReadPath, r.ReadSubPath,
                          r.FileName, mtime, call.ScriptVars(), log);
            // The rename may put a slash in front again. The safety check comes after it, so it
            // judges the path that will be used and not the one before renaming.
            StripLeadingSlashes(sub);
            if (!SafeSubFolder(kind, sub)) {
                log(1, QStringLiteral("Destination outside of the destination folder refused: ") + kind.Root() + sub);
                fail(r.FileName, kind.Root());
                return;
            }
        }
        // ReachFolder also rewrites folder. From here on it holds the name the kind uses for the
        // place, which the later lines, events and calls rely on.
        switch (kind.ReachFolder(sub, folder, error)) {
            case TRemoteDeliveryKind::TReach::NoSession:
                return lost();
            case TRemoteDeliveryKind::TReach::Missing:
                call.ChangeDirFailure(t.Tag, t.EventId, t.ChangeDir, folder, ctrl());
                kind.Close(false);
                return;
            case TRemoteDeliveryKind::TReach::Reached:
                break;
        }
    }

    TDmCrypto* crypto = s.Crypto();
    // The encryption suffix is added before SafeName and Existing run, so both look at the name
    // the server will really get.
    QString remoteName = outputName + (TDestCall::Encrypts(crypto) ? crypto->Extention() : QString());
    // Reads folder and remoteName at each call, so the text shows their values at that moment.
    auto outcomeText = [&] { return call.InputFile + kind.Target(folder, remoteName); };
    QString workFile;
    if (files) {
        if (!kind.SafeName(remoteName)) {
            log(1, QStringLiteral("Destination name refused: ") + remoteName);
            fail(outcomeText(), folder);
            return;
        }
        TDmCMDOptions* cmd = call.Rule.DmCMDOptions();
        // The session is checked early only if an existing file matters here, either through
        // FailIfExistId or through the rule's UseFileExists.
        if ((files->FailIfExistId != 0 || (cmd && cmd->UseFileExists())) && !kind.SessionReady(error))
            return lost();
        const TDestCall::TBeforeSend before{t.Tag, t.EventId, folder, outcomeText, ctrl(), files->FailIfExistId,
                                            kind.Existing(folder, remoteName), crypto};
        if (!call.BeforeSend(before, remoteName, workFile)) {
            kind.Close(false);
            // A kind without file settings has no existing file to look for, so only the
            // encryption step remains before sending.
            return;
        }
    } else if (!call.RemoteCryptoStep(crypto, t.Tag, workFile)) {
        fail(outcomeText(), folder);
        return;
    }

    TRemoteSend send;
    send.Folder = folder;
    send.Name = remoteName;
    send.Append = kind.Appends();
    // "a.csv" is uploaded as "a.csv.tmp". Appending has to reach the existing remote file itself,
    // so it gets no temporary name.
    if (files && files->UseTempExt && !send.Append) send.Temp = remoteName + QStringLiteral(".tmp");
    if (files && files->AdjustFileTimes && r.MTime.isValid()) send.MTime = r.MTime;
    send.LocalFile = workFile.isEmpty() ? call.InputFile : workFile;
    // Each call opens the work file anew, or borrows the durable handle again. The lambda refers
    // to the local workFile, so a kind must not keep it beyond this function.
    send.Open = [&call, &workFile] { return OpenToSend(call, workFile); };
    qint64 elapsed = 0;
    const bool ok = call.AttemptLoop(t.Tag, s.Retries, s.RetriesTime, [&]() -> bool {
        kind.BeginAttempt();
        const QString text = (call.IsMove() ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + outcomeText();
        log(t.AttemptLevel, text);
        call.Rule.DestinationInfo.SetValue(t.Tag + QLatin1Char(' ') + text);
        QElapsedTimer timer;
        timer.start();
        const bool sent = kind.Send(send);
        // Overwritten by each attempt whose Send returns, so the statistics line shows one
        // attempt's time without earlier tries or the waits between them.
        elapsed = timer.elapsed();
        return sent;
    });
    call.Rule.DestinationRuleProgress.store(0);
    kind.AfterAttempts(send, ok);

    // Stays true when no check runs, so an upload without verification counts as delivered below.
    bool verified = true;
    TDmVerify* verify = s.Verify();
    if (ok && kind.Verifies() && verify && verify->Active()) {
        QString src, dst;
        // The remote path is joined without a separator, so the folder from the kind must already
        // end in one.
        verified = kind.Verify(send.LocalFile, folder + remoteName, src, dst);
        if (verify->LogCRC()) {
            log(1, QStringLiteral("Source File Checksum ") + src);
            log(1, QStringLiteral("Destination File Checksum ") + dst);
        }
        TDmEventOptions* evt = call.Rule.DmEvtOptions();
        const QString between = send.LocalFile + QStringLiteral(" and ") + remoteName;
        if (!verified) {
            log(1, QStringLiteral("Checksum Error between ") + between);
            call.RaiseEvent(QStringLiteral("DmEvtOnVFError"), evt && evt->UseOnVFError(), false, t.EventId, 6,
                            QString(), ctrl());
            // A mismatch always clears OverallResult, but it marks the rule itself as failed only
            // when UseErrorCheck is set.
            if (call.Rule.DmRuleOptions->UseErrorCheck()) call.Rule.RuleError.store(true);
            call.OverallResult = false;
        } else {
            log(1, QStringLiteral("Checksum Successful between ") + between);
            call.RaiseEvent(QStringLiteral("DmEvtOnVFSuccess"), evt && evt->UseOnVFSuccess(), true, t.EventId, 5,
                            QString(), ctrl());
        }
    }

    // A failed check has told its outcome: no other line follows.
    if (!ok) {
        call.FailureOutcome(t.Tag, t.EventId, outcomeText(), folder, ctrl());
    } else if (verified) {
        // The line ends in the size from the request after a semicolon, as in ";1024" for a file
        // of 1024 bytes.
        log(1, (call.IsMove() ? t.Moved : t.Copied) + outcomeText() + QLatin1Char(';') + QString::number(r.FileSize));
        if (s.UseCtrlInfo) call.StatisticsLine(t.Tag, elapsed);
        call.SuccessOutcome(t.Tag, t.EventId, QString(), folder, ctrl(), s.ResetSourceArchiveBit);
    }
    // Removed only now because retries and the checksum both read the work file.
    if (!workFile.isEmpty()) call.RemoveWorkFile(workFile, t.Tag);
    kind.Close(ok && verified);
}
