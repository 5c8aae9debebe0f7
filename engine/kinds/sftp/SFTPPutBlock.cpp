// The SFTP block of the destination stage: one file uploaded to an SFTP
// server, below the session's root folder.
//
// What a delivery never does here: count as done before the server holds
// the whole file under its final name (size checked after the rename; a
// move's file flushed with fsync@openssh.com where offered), nor remove an existing
// file of that name before the new one is complete: a temporary name is
// renamed over it in one step, or the old one is moved aside and deleted
// last.

#include "Crypto.h"
#include "DateUtils.h"
#include "DestFolders.h"
#include "DestStage.h"
#include "DurableDelivery.h"
#include "EventOptions.h"
#include "FileNameBytes.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalRegEx.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SftpKind.h"
#include "SftpLineEnds.h"
#include "SFTPPut.h"
#include "SftpModule.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[SFTPPUT]");
constexpr int kEventId = 12;

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

bool SafeSubFolder(const QString& sub)
{
    for (const QString& level : sub.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!SafeRemoteName(level)) return false;
    return true;
}

// A name beside target not taken on the server (for moving an old file aside).
QString AsideName(TDmSFTP& m, const QString& folder, const QString& name)
{
    for (int i = 1; i < 100; ++i) {
        const QString candidate = QStringLiteral(".") + name + QStringLiteral(".old") + QString::number(i);
        if (m.SFTPFileExist(folder, candidate) == TExistProbe::Free) return candidate;
    }
    return QString();
}

// Puts the uploaded temporary file under its final name. The old file of
// that name stays until the new one is in place.
void RenameIn(TDmSFTP& m, const QString& folder, const QString& temp, const QString& name)
{
    TSftpClient& c = m.Client;
    if (c.HasPosixRename()) {
        c.Rename(folder + temp, folder + name, true);
        return;
    }
    if (m.SFTPFileExist(folder, name) != TExistProbe::Taken) {
        c.Rename(folder + temp, folder + name, false);
        return;
    }
    const QString aside = AsideName(m, folder, name);
    if (aside.isEmpty()) throw ESftpError(ESftpError::General, "no free name to move the old file aside");
    c.Rename(folder + name, folder + aside, false);
    try {
        c.Rename(folder + temp, folder + name, false);
    } catch (...) {
        try {
            c.Rename(folder + aside, folder + name, false);
        } catch (...) {
        }
        throw;
    }
    try {
        c.RemoveFile(folder + aside);
    } catch (...) {
        // The new file is in place; the old one is only left over.
    }
}

void SftpKindBlock(TDestCall& call)
{
    auto* m = qobject_cast<TDmSFTP*>(call.Module);
    if (!m) return;
    TDmRule& rule = call.Rule;
    const TDeliveryRequest& r = call.Request;
    auto log = [&call](int level, const QString& text) { call.Log(level, kTag, text); };
    m->OnLog = ModuleLogSink(rule, QStringLiteral("[SFTP]"));
    m->CtrlInfo.Clear();
    const QString prefix = call.Prefix(kTag);
    const TDateTime mtime = QDateTimeToDateTime(r.MTime);

    // 1.
    const QString outputName = call.DeriveOutputName(kTag, m->RegExFile, &m->cdsRegexFile, m->CaseId,
                                                     m->DelExtention, m->DelPrefix);
    // 2.
    QString error;
    if (!m->CheckSFTPConnected(error)) {
        call.ConnectFailure(kTag, kEventId, error, QStringLiteral("[SFTPPUT]") + m->Address + QStringLiteral(" , Connect Error"));
        return;
    }
    bool uploaded = false;
    auto closeUnlessUploaded = [&] {
        if (uploaded) return;
        const QString text = m->DisconnectSFTP();
        if (!text.isEmpty()) log(2, text);
    };
    // 3.
    QString folder = m->RootPath;
    QString sub = RemotePathWithTrailingSlash(ExpandPathMacros(m->DestDirSetup, m->SubDir, r.ReadPath, r.ReadSubPath,
                                                               r.FileName, outputName, mtime, call.ScriptVars()));
    if (sub == QLatin1String("/")) sub.clear();
    while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
    if (!sub.isEmpty()) {
        bool rename = m->RegExDir;
        if (rename && m->RegExDirIfExist) rename = m->SFTPChangePath(m->RootPath + sub);
        UnxRenamePath(prefix, call.Debug(), rename, m->cdsRegexDir, sub, r.ReadPath, r.ReadSubPath, r.FileName,
                      mtime, call.ScriptVars(), log);
        while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
        if (!SafeSubFolder(sub)) {
            log(1, QStringLiteral("Destination outside of the destination folder refused: ") + m->RootPath + sub);
            call.FailureOutcome(kTag, kEventId, r.FileName, m->RootPath, m->CtrlInfo.GetText());
            closeUnlessUploaded();
            return;
        }
        folder = WithSlash(m->RootPath + sub);
        if (!m->SFTPMakeDir(folder, error)) log(1, error);
    }
    // 4.
    if (!m->SFTPChangePath(folder)) {
        call.ChangeDirFailure(kTag, kEventId, QStringLiteral("SFTP Change Dir to "), folder, m->CtrlInfo.GetText());
        closeUnlessUploaded();
        return;
    }
    // 5.
    TDmCrypto* crypto = m->Crypto();
    const bool encrypt = TDestCall::Encrypts(crypto);
    QString remoteName = outputName + (encrypt ? crypto->Extention() : QString());
    const QString sourceText = call.InputFile;
    auto outcomeText = [&] {
        return sourceText + QStringLiteral(" to SFTP://") + m->Address + QLatin1Char(':') + QString::number(m->Port) +
               folder + remoteName;
    };
    if (!SafeRemoteName(remoteName)) {
        log(1, QStringLiteral("Destination name refused: ") + remoteName);
        call.FailureOutcome(kTag, kEventId, outcomeText(), folder, m->CtrlInfo.GetText());
        closeUnlessUploaded();
        return;
    }
    // 6.
    TDestCall::TExistingFile existing;
    existing.Probe = [&] { return Known(m->SFTPFileExist(folder, remoteName)); };
    existing.Delete = [&] {
        try {
            m->Client.RemoveFile(folder + remoteName);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    existing.FreeName = [&](int id, const QString& name, QString& free, QString& why) {
        return m->SFTPFilenameIfExist(id, name, folder, free, why);
    };
    const TDestCall::TBeforeSend before{kTag, kEventId, folder, outcomeText,
                                        m->CtrlInfo.GetText(), m->FailIfExistId, existing, crypto};
    QString workFile;
    if (!call.BeforeSend(before, remoteName, workFile)) {
        closeUnlessUploaded();
        return;
    }
    const QString input = workFile.isEmpty() ? call.InputFile : workFile;
    // 8.
    const bool append = m->Append;
    const bool viaTemp = m->UseTempExt && !append;
    qint64 elapsed = 0;
    const bool ok = call.AttemptLoop(kTag, m->Retries, m->RetriesTime, [&]() -> bool {
        const QString text = (call.IsMove() ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + outcomeText();
        log(2, text);
        rule.DestinationInfo.SetValue(kTag + QLatin1Char(' ') + text);
        if (!m->Client.Connected() && !m->CheckSFTPConnected(error)) throw ESftpError(ESftpError::Connect, error.toStdString());
        // The file the scan saw, through its handle; a work file by its name.
        int fd = -1;
        bool own = false;
        if (workFile.isEmpty() && call.Durable && call.Durable->SourceFd() >= 0) {
            fd = call.Durable->SourceFd();
        } else {
            fd = ::open(NameToBytes(input).constData(), O_RDONLY | O_CLOEXEC);
            own = true;
        }
        if (fd < 0) throw ESftpError(ESftpError::General, "cannot open " + input.toStdString());
        struct TFd {
            int Fd;
            bool Own;
            ~TFd()
            {
                if (Own) ::close(Fd);
            }
        } guard{fd, own};
        // A text file goes with the server's line ends, from a copy.
        const std::string newline = m->Client.ServerNewline();
        if (m->ASCIIMode && SftpConvertsLineEnds(newline)) {
            std::string why;
            QString room = RuleTempRoot(rule);
            if (!QFileInfo(room).isDir()) room = QDir::tempPath();
            const int copy = SftpToServerLineEnds(fd, newline, NameToBytes(room).toStdString(), why);
            if (copy < 0) throw ESftpError(ESftpError::General, why);
            fd = copy;
        }
        const TFd copyGuard{fd, fd != guard.Fd};
        struct stat st {};
        ::fstat(fd, &st);
        const QString target = viaTemp ? remoteName + QStringLiteral(".tmp") : remoteName;
        TSftpEntry before;
        const qint64 base = append && m->Client.Stat(folder + remoteName, before) ? before.Size : 0;
        m->Client.OnProgress = [&rule](qint64 done, qint64 total) {
            rule.DestinationRuleProgress.Bytes(done, total);
        };
        QElapsedTimer timer;
        timer.start();
        // The rename in one step and the size under the final name go
        // with the upload's last requests where the server can.
        TSftpClient::TUploadEnd end;
        // Flushed on the server where the source goes after it (a copy
        // leaves the source, as the folder destinations do); a move whose
        // source waits for its batch is flushed with the batch's others.
        end.Flush = call.IsMove() && !call.Defer;
        const bool renamedWithUpload = viaTemp && m->Client.HasPosixRename();
        if (renamedWithUpload) end.RenameTo = folder + remoteName;
        const qint64 sent = m->Client.Upload(fd, folder + target, append, nullptr, &end);
        m->Client.OnProgress = nullptr;
        if (viaTemp && !renamedWithUpload) {
            RenameIn(*m, folder, target, remoteName);
            TSftpEntry after;
            end.FinalSize = m->Client.Stat(folder + remoteName, after) ? after.Size : -1;
        }
        elapsed = timer.elapsed();
        // Complete on the server, under its final name.
        if (end.FinalSize < 0)
            throw ESftpError(ESftpError::General, (folder + remoteName).toStdString() + " is not on the server");
        if (sent != qint64(st.st_size) || end.FinalSize != base + sent)
            throw ESftpError(ESftpError::General, "size on the server " + std::to_string(end.FinalSize) +
                                                      " differs from the file's " + std::to_string(base + st.st_size));
        if (m->AdjustFileTimes && r.MTime.isValid()) {
            try {
                m->Client.SetMTime(folder + remoteName, r.MTime);
            } catch (const std::exception& e) {
                log(1, QStringLiteral("AdjustFileTimes Exception Error ") + QString::fromUtf8(e.what()).trimmed());
            }
        }
        return true;
    });
    m->Client.OnProgress = nullptr;
    rule.DestinationRuleProgress.store(0);
    if (ok) {
        uploaded = true;
        if (call.IsMove() && call.Defer && m->Client.HasFsync()) {
            const QString path = folder + remoteName;
            m->FlushLater(path);
            // Runs after this call has ended: the module logs to the rule.
            call.BeforeSourceRemoval.push_back([m, path](QString& errorText) {
                return m->FlushWaiting(path, errorText);
            });
        }
    }
    // 10.
    call.RemoteOutcome(ok, {kTag, kEventId, outcomeText(), folder, m->CtrlInfo.GetText(), m->ResetSourceArchiveBit,
                            m->UseCtrlInfo, elapsed, workFile});
    // 11.
    closeUnlessUploaded();
}

// The sub-folder step's session on an SFTP destination.
class TSftpSubDirs : public ISubDirRemote {
public:
    TSftpSubDirs(TDmRule& rule, TDmSFTP& module) : FRule(rule), FModule(module)
    {
        // The delivery's own logger ended with its call.
        FModule.OnLog = ModuleLogSink(rule, QStringLiteral("[SFTP]"));
    }
    bool CheckConnection(QString& errorText) override { return FModule.CheckSFTPConnected(errorText); }
    QString RootPath() const override { return FModule.RootPath; }
    bool ChangeDir(const QString& path) override { return FModule.SFTPChangePath(path); }
    bool CreatePath(const QString& path) override
    {
        QString error;
        if (FModule.SFTPMakeDir(path, error)) return true;
        FRule.UpdateLogging(0, 1, QStringLiteral("[SFTPPUT]"), error);
        return false;
    }

private:
    TDmRule& FRule;
    TDmSFTP& FModule;
};

bool SftpSubDirs(TDmRule& rule, QObject* module, TSubDirDestination& d,
                 std::vector<std::unique_ptr<ISubDirRemote>>& sessions)
{
    auto* m = qobject_cast<TDmSFTP*>(module);
    if (!m) return false;
    sessions.push_back(std::make_unique<TSftpSubDirs>(rule, *m));
    SetRemoteSubDirs(d, *m, sessions.back().get());
    return true;
}

}  // namespace

void RegisterSftpKindBlock(TDestStage& stage)
{
    TKindRegistry::Global().Add(SftpKindInfo());
    stage.RegisterKindBlock(dkSFTP, SftpKindBlock);
    stage.RegisterSubDirAdapter(dkSFTP, SftpSubDirs);
}

void RegisterDestinationSftpModules()
{
    TKindRegistry::Global().Add(SftpKindInfo());
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmSFTPPut"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* m = qobject_cast<TDmSFTP*>(module);
            if (!m) {
                error = QStringLiteral("not an SFTP destination");
                return false;
            }
            TDestinationInit init;
            init.Name = QStringLiteral("InitDmSFTPPut");
            init.Tag = kTag;
            init.SetsDirection = true;
            init.Wiring = [&rule, m] {
                m->OnLog = ModuleLogSink(rule, QStringLiteral("[SFTP]"));
                const QString text = m->DisconnectSFTP();
                if (!text.isEmpty()) rule.UpdateLogging(0, 1, kTag, QStringLiteral("InitSFTP Exception: ") + text);
            };
            return InitDestinationModule(rule, m, init);
        });
}
