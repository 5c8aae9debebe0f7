// The FTP block of the destination stage: one file uploaded to an FTP or
// FTPS server, below the session's root folder.
//
// What a delivery never does here: count as done before the server holds
// the whole file under its final name (its size read back after the
// rename), nor remove an existing file of that name before the new one is
// complete: the temporary name is renamed over it where the server allows
// that, else the old file is moved aside, the new one renamed in and the
// old one deleted last. An append never goes through a temporary name, and
// a retried append continues from where the server's file stands.

#include "Crypto.h"
#include "DateUtils.h"
#include "DestFolders.h"
#include "DestStage.h"
#include "DurableDelivery.h"
#include "EventOptions.h"
#include "FtpKind.h"
#include "FTPPut.h"
#include "FileNameBytes.h"
#include "FtpSession.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalRegEx.h"
#include "RuleDestinationInit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitFTP.h"
#include "UnitTypesRuleOptions.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[FTPPUT]");
constexpr int kEventId = 7;
const QString kConnectError = QStringLiteral(" , Connect Error");

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

bool SafeName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c == QLatin1Char('/') || c == QLatin1Char('\\')) return false;
    return true;
}

bool SafeSubFolder(const QString& sub)
{
    for (const QString& level : sub.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!SafeName(level)) return false;
    return true;
}

// A name beside the target that is free on the server (to move an old file aside).
QString AsideName(TdmFTP& m, const QString& prefix, bool debug, const QString& folder, const QString& name)
{
    for (int i = 1; i < 100; ++i) {
        const QString candidate = QStringLiteral(".") + name + QStringLiteral(".old") + QString::number(i);
        if (FTPFileExist(prefix, debug, m.ElFTPS, folder, candidate) == TExistProbe::Free) return candidate;
    }
    return QString();
}

}  // namespace

void FtpRenameIn(TdmFTP& m, const QString& prefix, bool debug, const QString& folder, const QString& temp,
                 const QString& name)
{
    TElSimpleFTPSClient& c = m.ElFTPS;
    try {
        // Most servers rename over an existing file in one step.
        c.Rename(folder + temp, folder + name);
        return;
    } catch (const EElFTPSUnacceptedReplyError&) {
        if (FTPFileExist(prefix, debug, c, folder, name) != TExistProbe::Taken) throw;
    }
    // This one keeps an existing target: the old file goes aside first and
    // is deleted only once the new one has its name.
    const QString aside = AsideName(m, prefix, debug, folder, name);
    if (aside.isEmpty()) throw EElFTPSError(QStringLiteral("no free name to move the old file aside"));
    c.Rename(folder + name, folder + aside);
    try {
        c.Rename(folder + temp, folder + name);
    } catch (...) {
        try {
            c.Rename(folder + aside, folder + name);
        } catch (...) {
        }
        throw;
    }
    try {
        c.Delete(folder + aside);
    } catch (...) {
        // The new file is in place; the old one is only left over.
    }
}

namespace {

// The server's size of a file, -1 when it has none for it.
qint64 ServerSize(TElSimpleFTPSClient& c, const QString& path)
{
    return c.GetFileSize(path);
}

// A session whose last upload was confirmed less than this ago is not
// probed before the next upload: had it died since (a server's idle time-out
// is minutes), the upload fails and is tried again at once on a session
// probed and opened anew.
constexpr auto kProvenAlive = std::chrono::seconds(5);

bool ProvenAlive(TdmFTP& m)
{
    const TdmFTP::TPutSession& s = m.PutSession;
    return m.ElFTPS.Active() && s.Session != 0 && s.Session == m.ElFTPS.SessionNumber() &&
           std::chrono::steady_clock::now() - s.LastUpload < kProvenAlive;
}

// The folder a CWD confirmed in this session. Every upload names its target
// by its absolute path, so the working folder itself is not needed; only an
// absolute folder is remembered.
bool FolderConfirmed(TdmFTP& m, const QString& folder)
{
    const TdmFTP::TPutSession& s = m.PutSession;
    return folder.startsWith(QLatin1Char('/')) && s.Session != 0 && s.Session == m.ElFTPS.SessionNumber() &&
           s.Folder == folder;
}

void ConfirmFolder(TdmFTP& m, const QString& folder)
{
    TdmFTP::TPutSession& s = m.PutSession;
    if (s.Session != m.ElFTPS.SessionNumber()) s = TdmFTP::TPutSession();
    s.Session = m.ElFTPS.SessionNumber();
    s.Folder = folder;
}

void FtpKindBlock(TDestCall& call)
{
    auto* m = qobject_cast<TdmFTP*>(call.Module);
    if (!m) return;
    TDmRule& rule = call.Rule;
    const TDeliveryRequest& r = call.Request;
    auto log = [&call](int level, const QString& text) { call.Log(level, kTag, text); };
    m->OnLog = ModuleLogSink(rule, QStringLiteral("[FTP]"));
    m->CtrlInfo.Clear();
    const QString prefix = call.Prefix(kTag);
    const bool debug = call.Debug();
    const TDateTime mtime = QDateTimeToDateTime(r.MTime);
    TElSimpleFTPSClient& client = m->ElFTPS;

    // 1.
    const QString outputName = call.DeriveOutputName(kTag, m->RegExFile, &m->cdsRegexFile, m->CaseId,
                                                     m->DelExtention, m->DelPrefix);
    // 2.
    QString error;
    // A session that has just confirmed an upload is probed only before a
    // command other than the upload's own; the upload itself takes it (and
    // a folder confirmed in it) on trust, and looks again when that fails.
    bool probeOwed = ProvenAlive(*m);
    if (!probeOwed && !m->CheckConnected(prefix, debug, true, error)) {
        call.ConnectFailure(kTag, kEventId, error, QStringLiteral("[FTPPut] ") + m->Address + kConnectError);
        return;
    }
    auto probed = [&]() -> bool {
        if (!probeOwed) return true;
        probeOwed = false;
        if (m->CheckConnected(prefix, debug, true, error)) return true;
        call.ConnectFailure(kTag, kEventId, error, QStringLiteral("[FTPPut] ") + m->Address + kConnectError);
        return false;
    };
    bool uploaded = false;
    auto closeUnlessUploaded = [&] {
        if (uploaded) return;
        const QString text = m->DisconnectSession(prefix, debug);
        if (!text.isEmpty()) log(2, text);
    };
    // 3.
    QString folder = m->RootPath;
    QString sub;
    try {
        sub = RemotePathWithTrailingSlash(ExpandPathMacros(m->DestDirSetup, m->SubDir, r.ReadPath, r.ReadSubPath,
                                                           r.FileName, outputName, mtime, call.ScriptVars()));
    } catch (const std::exception& e) {
        log(1, QStringLiteral("Destination folder not usable: ") + QString::fromUtf8(e.what()));
        call.FailureOutcome(kTag, kEventId, r.FileName, m->RootPath, m->CtrlInfo.GetText());
        closeUnlessUploaded();
        return;
    }
    if (sub == QLatin1String("/")) sub.clear();
    while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
    if (!sub.isEmpty()) {
        bool rename = m->RegExDir;
        if (rename && m->RegExDirIfExist) {
            if (!probed()) return;
            rename = FTPChangePath(prefix, debug, client, m->RootPath + sub);
        }
        UnxRenamePath(prefix, debug, rename, m->cdsRegexDir, sub, r.ReadPath, r.ReadSubPath, r.FileName, mtime,
                      call.ScriptVars(), log);
        while (sub.startsWith(QLatin1Char('/'))) sub.remove(0, 1);
        if (!SafeSubFolder(sub)) {
            log(1, QStringLiteral("Destination outside of the destination folder refused: ") + m->RootPath + sub);
            call.FailureOutcome(kTag, kEventId, r.FileName, m->RootPath, m->CtrlInfo.GetText());
            closeUnlessUploaded();
            return;
        }
        folder = WithSlash(m->RootPath + sub);
        if (!FolderConfirmed(*m, folder)) {
            if (!probed()) return;
            FTPMakeDir(prefix, debug, client, folder, m->LoginPath);
        }
    }
    // 4.
    bool trusted = FolderConfirmed(*m, folder);
    bool inFolder = trusted;
    if (!trusted) {
        if (!probed()) return;
        inFolder = FTPChangePath(prefix, debug, client, folder);
        if (inFolder) ConfirmFolder(*m, folder);
    }
    if (!inFolder) {
        m->PutSession = TdmFTP::TPutSession();
        call.ChangeDirFailure(kTag, kEventId, QStringLiteral("FTP Change Dir to "), folder, m->CtrlInfo.GetText());
        closeUnlessUploaded();
        return;
    }
    // 5.
    TDmCrypto* crypto = m->Crypto();
    const bool encrypt = TDestCall::Encrypts(crypto);
    QString remoteName = outputName + (encrypt ? crypto->Extention() : QString());
    const QString sourceText = call.InputFile;
    auto outcomeText = [&] {
        return sourceText + QStringLiteral(" to FTP://") + m->Address + QLatin1Char(':') + QString::number(m->Port) +
               folder + remoteName;
    };
    if (!SafeName(remoteName)) {
        log(1, QStringLiteral("Destination name refused: ") + remoteName);
        call.FailureOutcome(kTag, kEventId, outcomeText(), folder, m->CtrlInfo.GetText());
        closeUnlessUploaded();
        return;
    }
    // 6. and 7.
    if (m->FailIfExistId != 0 || (rule.DmCMDOptions() && rule.DmCMDOptions()->UseFileExists())) {
        if (!probed()) return;
    }
    TDestCall::TExistingFile existing;
    existing.Probe = [&] { return Known(FTPFileExist(prefix, debug, client, folder, remoteName)); };
    existing.Delete = [&] {
        try {
            client.Delete(folder + remoteName);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    existing.FreeName = [&](int id, const QString& name, QString& free, QString& why) {
        return FTPFilenameIfExist(prefix, debug, client, id, name, folder, free, why);
    };
    const TDestCall::TBeforeSend before{kTag, kEventId, folder, outcomeText,
                                        m->CtrlInfo.GetText(), m->FailIfExistId, existing, crypto};
    QString workFile;
    if (!call.BeforeSend(before, remoteName, workFile)) {
        closeUnlessUploaded();
        return;
    }
    // 8.
    const bool append = m->Append;
    const bool viaTemp = m->UseTempExt && !append;
    const bool binary = client.TransferType == TSBFTPTransferType::ttBinary;
    // An append continues the server's file as it stood before the first
    // attempt: each retry starts where the server's file now ends.
    qint64 appendBase = -2;  // not read yet
    qint64 elapsed = 0;
    auto attempt = [&]() -> bool {
        const QString text = (call.IsMove() ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + outcomeText();
        log(2, text);
        rule.DestinationInfo.SetValue(kTag + QLatin1Char(' ') + text);
        if (!client.Active() && !m->CheckConnected(prefix, debug, true, error))
            throw EElFTPSError(error.isEmpty() ? QStringLiteral("not connected") : error);
        // The file the scan saw, through its handle; a work file by its name.
        int fd = -1;
        bool own = false;
        if (workFile.isEmpty() && call.Durable && call.Durable->SourceFd() >= 0) {
            fd = call.Durable->SourceFd();
        } else {
            fd = ::open(NameToBytes(workFile.isEmpty() ? call.InputFile : workFile).constData(), O_RDONLY | O_CLOEXEC);
            own = true;
        }
        if (fd < 0) throw EElFTPSError(QStringLiteral("cannot open ") + call.InputFile);
        struct TFd {
            int Fd;
            bool Own;
            ~TFd()
            {
                if (Own) ::close(Fd);
            }
        } guard{fd, own};
        struct stat st {};
        if (::fstat(fd, &st) != 0) throw EElFTPSError(QStringLiteral("cannot read ") + call.InputFile);
        const qint64 size = qint64(st.st_size);
        const QString target = folder + (viaTemp ? remoteName + QStringLiteral(".tmp") : remoteName);
        qint64 offset = 0;
        if (append) {
            const qint64 now = ServerSize(client, folder + remoteName);
            if (appendBase == -2) {
                appendBase = now < 0 ? 0 : now;
            } else {
                // A retry: what an earlier attempt appended stays, the rest follows.
                if (now < 0 || now < appendBase || now - appendBase > size)
                    throw EElFTPSError(QStringLiteral("the server's file no longer continues the earlier attempt; "
                                                      "not appended again"));
                offset = now - appendBase;
            }
        }
        qint64 at = offset;
        auto source = [&](char* buf, size_t n) -> size_t {
            for (;;) {
                const ssize_t got = ::pread(fd, buf, n, off_t(at));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0)
                    throw EElFTPSError(QStringLiteral("cannot read ") + call.InputFile + QStringLiteral(": ") +
                                       QString::fromLocal8Bit(::strerror(errno)));
                at += got;
                return size_t(got);
            }
        };
        QElapsedTimer timer;
        timer.start();
        if (!append || offset < size) client.Send(target, source, append, 0, size - offset);
        if (at != size) throw EElFTPSError(QStringLiteral("the file changed while it was sent"));
        // b.
        if (m->AdjustFileTimes) {
            try {
                client.SendCmd(QStringLiteral("MFMT ") + r.MTime.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) +
                                   QLatin1Char(' ') + target,
                               {213});
            } catch (const std::exception& e) {
                log(1, QStringLiteral("AdjustFileTimes Exception Error ") + QString::fromUtf8(e.what()).trimmed());
            }
        }
        // c.
        if (viaTemp) FtpRenameIn(*m, prefix, debug, folder, remoteName + QStringLiteral(".tmp"), remoteName);
        elapsed = timer.elapsed();
        // Complete on the server, under its final name.
        const qint64 stored = ServerSize(client, folder + remoteName);
        const qint64 expected = (append ? appendBase : 0) + size;
        if (stored < 0 && !client.FileExists(folder + remoteName))
            throw EElFTPSError(folder + remoteName + QStringLiteral(" is not on the server"));
        if (binary && stored != expected)
            throw EElFTPSError(QStringLiteral("size on the server %1 differs from the expected %2").arg(stored).arg(expected));
        return true;
    };
    trusted = trusted || probeOwed;
    const bool ok = call.AttemptLoop(kTag, m->Retries, m->RetriesTime, [&]() -> bool {
        if (!trusted) return attempt();
        trusted = false;
        try {
            return attempt();
        } catch (const std::exception& e) {
            if (call.Terminated()) throw;
            if (debug) log(10, QStringLiteral("FTPPut, known session or folder failed: ") + QString::fromUtf8(e.what()).trimmed());
        }
        // What was taken on trust is looked at again before the attempt
        // counts: the session probed (opened anew when dead), the folder
        // looked for (made again where sub-folders are made).
        m->PutSession = TdmFTP::TPutSession();
        if (!m->CheckConnected(prefix, debug, true, error))
            throw EElFTPSError(error.isEmpty() ? QStringLiteral("not connected") : error);
        if (!sub.isEmpty()) FTPMakeDir(prefix, debug, client, folder, m->LoginPath);
        if (!FTPChangePath(prefix, debug, client, folder))
            throw EElFTPSError(QStringLiteral("FTP Change Dir to ") + folder + QStringLiteral(" error"));
        ConfirmFolder(*m, folder);
        return attempt();
    });
    rule.DestinationRuleProgress.store(0);
    if (ok) {
        m->PutSession.LastUpload = std::chrono::steady_clock::now();
    } else {
        // The folder may be gone, the session dead: the next file looks again.
        m->PutSession = TdmFTP::TPutSession();
    }
    bool verified = true;
    if (ok) {
        if (m->Verify() && m->Verify()->Active()) {
            QString src, dst;
            const QString local = workFile.isEmpty() ? call.InputFile : workFile;
            verified = m->VerifyFile(prefix, debug, true, local, folder + remoteName, src, dst);
            if (m->Verify()->LogCRC()) {
                log(1, QStringLiteral("Source File Checksum ") + src);
                log(1, QStringLiteral("Destination File Checksum ") + dst);
            }
            TDmEventOptions* evt = rule.DmEvtOptions();
            if (!verified) {
                log(1, QStringLiteral("Checksum Error between ") + local + QStringLiteral(" and ") + remoteName);
                call.RaiseEvent(QStringLiteral("DmEvtOnVFError"), evt && evt->UseOnVFError(), false, kEventId, 6,
                                QString(), m->CtrlInfo.GetText());
                if (rule.DmRuleOptions->UseErrorCheck()) rule.RuleError.store(true);
                call.OverallResult = false;
            } else {
                log(1, QStringLiteral("Checksum Successful between ") + local + QStringLiteral(" and ") + remoteName);
                call.RaiseEvent(QStringLiteral("DmEvtOnVFSuccess"), evt && evt->UseOnVFSuccess(), true, kEventId, 5,
                                QString(), m->CtrlInfo.GetText());
            }
        }
        uploaded = verified;
    }
    // 10. (A failed check has told its outcome: no other line follows.)
    if (!ok || verified)
        call.RemoteOutcome(ok, {kTag, kEventId, outcomeText(), folder, m->CtrlInfo.GetText(),
                                m->ResetSourceArchiveBit, m->UseCtrlInfo, elapsed, workFile});
    else if (!workFile.isEmpty())
        call.RemoveWorkFile(workFile, kTag);
    // 11.
    closeUnlessUploaded();
}

// The sub-folder step's session on an FTP destination.
class TFtpSubDirs : public ISubDirRemote {
public:
    TFtpSubDirs(TDmRule& rule, TdmFTP& module)
        : FModule(module), FPrefix(rule.DisplayName() + QStringLiteral(" [FTPPUT] ")), FDebug(rule.UseDebug())
    {
        // The delivery's own logger ended with its call.
        FModule.OnLog = ModuleLogSink(rule, QStringLiteral("[FTP]"));
    }
    bool CheckConnection(QString& errorText) override
    {
        return FModule.CheckConnected(FPrefix, FDebug, true, errorText);
    }
    QString RootPath() const override { return FModule.RootPath; }
    bool ChangeDir(const QString& path) override { return FTPChangePath(FPrefix, FDebug, FModule.ElFTPS, path); }
    bool CreatePath(const QString& path) override
    {
        return FTPMakeDir(FPrefix, FDebug, FModule.ElFTPS, path, FModule.LoginPath);
    }

private:
    TdmFTP& FModule;
    QString FPrefix;
    bool FDebug;
};

bool FtpSubDirs(TDmRule& rule, QObject* module, TSubDirDestination& d,
                std::vector<std::unique_ptr<ISubDirRemote>>& sessions)
{
    auto* m = qobject_cast<TdmFTP*>(module);
    if (!m) return false;
    sessions.push_back(std::make_unique<TFtpSubDirs>(rule, *m));
    SetRemoteSubDirs(d, *m, sessions.back().get());
    return true;
}

}  // namespace

void RegisterFtpKindBlock(TDestStage& stage)
{
    TKindRegistry::Global().Add(FtpKindInfo());
    stage.RegisterKindBlock(dkFTP, FtpKindBlock);
    stage.RegisterSubDirAdapter(dkFTP, FtpSubDirs);
}

void RegisterDestinationFtpModules()
{
    TKindRegistry::Global().Add(FtpKindInfo());
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmFTPPut"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* m = qobject_cast<TdmFTP*>(module);
            if (!m) {
                error = QStringLiteral("not an FTP destination");
                return false;
            }
            TDestinationInit init;
            init.Name = QStringLiteral("InitDmFTPPut");
            init.Tag = kTag;
            init.SetsDirection = true;
            init.Wiring = [&rule, m] {
                m->OnLog = ModuleLogSink(rule, QStringLiteral("[FTP]"));
                m->OnRuleBytes = [&rule](int, qint64 done, qint64 total) { rule.DestinationRuleProgress.Bytes(done, total); };
                m->IsTerminated = [&rule](int) { return rule.DestinationThread.Terminated(); };
                QString text;
                if (!m->ConfigureClient(text)) rule.UpdateLogging(0, 1, kTag, QStringLiteral("InitFTP Exception ") + text);
                if (!m->InitRenameTables(m->RegExFile, *m->RegExFileData(), m->RegExDir, *m->RegExDirData(), text))
                    rule.UpdateLogging(0, 1, kTag, text);
            };
            return InitDestinationModule(rule, m, init);
        });
}
