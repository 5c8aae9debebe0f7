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

#include "DateUtils.h"
#include "DestFolders.h"
#include "DestStage.h"
#include "FtpKind.h"
#include "FTPPut.h"
#include "FileNameBytes.h"
#include "FtpSession.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalRegEx.h"
#include "RuleDestinationInit.h"
#include "RemoteDelivery.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitFTP.h"
#include "UnitTypesRuleOptions.h"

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

// The FTP side of a remote delivery. A session that has just confirmed an
// upload is probed only before a command other than the upload's own; the
// upload itself takes it (and a folder confirmed in it) on trust, and looks
// again when that fails.
class TFtpDelivery : public TRemoteDeliveryKind {
public:
    TFtpDelivery(TDestCall& call, TdmFTP& m)
        : TRemoteDeliveryKind(call, RemoteModuleOf(m),
                              {kTag, QStringLiteral("[FTP]"), kEventId,
                               QStringLiteral("[FTPPut] ") + m.Address + kConnectError,
                               QStringLiteral("FTP Change Dir to ")}),
          M(m),
          FPrefix(call.Prefix(kTag)),
          FDebug(call.Debug())
    {
    }

    bool Connect(QString& error) override
    {
        FProbeOwed = ProvenAlive(M);
        return FProbeOwed || M.CheckConnected(FPrefix, FDebug, true, error);
    }
    bool SessionReady(QString& error) override
    {
        if (!FProbeOwed) return true;
        FProbeOwed = false;
        return M.CheckConnected(FPrefix, FDebug, true, error);
    }
    QString Root() const override { return M.RootPath; }
    bool SafeName(const QString& name) const override { return ::SafeName(name); }
    bool SubFolderExists(const QString& sub) override
    {
        return FTPChangePath(FPrefix, FDebug, M.ElFTPS, M.RootPath + sub);
    }
    TReach ReachFolder(const QString& sub, QString& folder, QString& error) override
    {
        FSub = sub;
        folder = sub.isEmpty() ? M.RootPath : WithSlash(M.RootPath + sub);
        if (!sub.isEmpty() && !FolderConfirmed(M, folder)) {
            if (!SessionReady(error)) return TReach::NoSession;
            FTPMakeDir(FPrefix, FDebug, M.ElFTPS, folder, M.LoginPath);
        }
        FTrusted = FolderConfirmed(M, folder);
        if (FTrusted) return TReach::Reached;
        if (!SessionReady(error)) return TReach::NoSession;
        if (FTPChangePath(FPrefix, FDebug, M.ElFTPS, folder)) {
            ConfirmFolder(M, folder);
            return TReach::Reached;
        }
        M.PutSession = TdmFTP::TPutSession();
        return TReach::Missing;
    }
    QString Target(const QString& folder, const QString& name) const override
    {
        return QStringLiteral(" to FTP://") + M.Address + QLatin1Char(':') + QString::number(M.Port) + folder + name;
    }
    TDestCall::TExistingFile Existing(const QString& folder, const QString& name) override
    {
        TElSimpleFTPSClient& c = M.ElFTPS;
        TDestCall::TExistingFile e;
        e.Probe = [this, &c, &folder, &name] { return Known(FTPFileExist(FPrefix, FDebug, c, folder, name)); };
        e.Delete = [&c, &folder, &name] {
            try {
                c.Delete(folder + name);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        };
        e.FreeName = [this, &c, &folder](int id, const QString& n, QString& free, QString& why) {
            return FTPFilenameIfExist(FPrefix, FDebug, c, id, n, folder, free, why);
        };
        return e;
    }
    bool Appends() const override { return M.Append; }
    bool Send(const TRemoteSend& send) override
    {
        // What was taken on trust (a session not probed, a folder confirmed
        // earlier) is looked at again before the attempt counts.
        const bool trusted = FTrusted || FProbeOwed;
        FTrusted = FProbeOwed = false;
        if (!trusted) return Attempt(send);
        try {
            return Attempt(send);
        } catch (const std::exception& e) {
            if (Call.Terminated()) throw;
            if (FDebug)
                Log(10, QStringLiteral("FTPPut, known session or folder failed: ") + QString::fromUtf8(e.what()).trimmed());
        }
        // The session probed (opened anew when dead), the folder looked for
        // (made again where sub-folders are made).
        M.PutSession = TdmFTP::TPutSession();
        QString error;
        if (!M.CheckConnected(FPrefix, FDebug, true, error))
            throw EElFTPSError(error.isEmpty() ? QStringLiteral("not connected") : error);
        if (!FSub.isEmpty()) FTPMakeDir(FPrefix, FDebug, M.ElFTPS, send.Folder, M.LoginPath);
        if (!FTPChangePath(FPrefix, FDebug, M.ElFTPS, send.Folder))
            throw EElFTPSError(QStringLiteral("FTP Change Dir to ") + send.Folder + QStringLiteral(" error"));
        ConfirmFolder(M, send.Folder);
        return Attempt(send);
    }
    void AfterAttempts(const TRemoteSend&, bool ok) override
    {
        if (ok)
            M.PutSession.LastUpload = std::chrono::steady_clock::now();
        else  // The folder may be gone, the session dead: the next file looks again.
            M.PutSession = TdmFTP::TPutSession();
    }
    bool Verifies() const override { return true; }
    bool Verify(const QString& local, const QString& remote, QString& sourceSum, QString& destSum) override
    {
        return M.VerifyFile(FPrefix, FDebug, true, local, remote, sourceSum, destSum);
    }
    void Close(bool delivered) override
    {
        if (delivered) return;
        const QString text = M.DisconnectSession(FPrefix, FDebug);
        if (!text.isEmpty()) Log(2, text);
    }

private:
    // One upload. An append continues the server's file as it stood before
    // the first attempt: each retry starts where the server's file now ends.
    bool Attempt(const TRemoteSend& send)
    {
        TElSimpleFTPSClient& client = M.ElFTPS;
        QString error;
        if (!client.Active() && !M.CheckConnected(FPrefix, FDebug, true, error))
            throw EElFTPSError(error.isEmpty() ? QStringLiteral("not connected") : error);
        const TRemoteSend::TOpened file = send.Open();
        const QString finalPath = send.Folder + send.Name;
        const QString target = send.Temp.isEmpty() ? finalPath : send.Folder + send.Temp;
        qint64 offset = 0;
        if (send.Append) {
            const qint64 now = ServerSize(client, finalPath);
            if (FAppendBase == -2) {
                FAppendBase = now < 0 ? 0 : now;
            } else {
                // A retry: what an earlier attempt appended stays, the rest follows.
                if (now < 0 || now < FAppendBase || now - FAppendBase > file.Size)
                    throw EElFTPSError(QStringLiteral("the server's file no longer continues the earlier attempt; "
                                                      "not appended again"));
                offset = now - FAppendBase;
            }
        }
        qint64 at = offset;
        auto source = [&](char* buf, size_t n) -> size_t {
            for (;;) {
                const ssize_t got = ::pread(file.Fd, buf, n, off_t(at));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0)
                    throw EElFTPSError(QStringLiteral("cannot read ") + send.LocalFile + QStringLiteral(": ") +
                                       QString::fromLocal8Bit(::strerror(errno)));
                at += got;
                return size_t(got);
            }
        };
        if (!send.Append || offset < file.Size) client.Send(target, source, send.Append, 0, file.Size - offset);
        if (at != file.Size) throw EElFTPSError(QStringLiteral("the file changed while it was sent"));
        if (send.MTime.isValid()) {
            try {
                client.SendCmd(QStringLiteral("MFMT ") + send.MTime.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) +
                                   QLatin1Char(' ') + target,
                               {213});
            } catch (const std::exception& e) {
                Log(1, QStringLiteral("AdjustFileTimes Exception Error ") + QString::fromUtf8(e.what()).trimmed());
            }
        }
        if (!send.Temp.isEmpty()) FtpRenameIn(M, FPrefix, FDebug, send.Folder, send.Temp, send.Name);
        // Complete on the server, under its final name.
        const qint64 stored = ServerSize(client, finalPath);
        const qint64 expected = (send.Append ? FAppendBase : 0) + file.Size;
        if (stored < 0 && !client.FileExists(finalPath))
            throw EElFTPSError(finalPath + QStringLiteral(" is not on the server"));
        if (client.TransferType == TSBFTPTransferType::ttBinary && stored != expected)
            throw EElFTPSError(QStringLiteral("size on the server %1 differs from the expected %2").arg(stored).arg(expected));
        return true;
    }

    TdmFTP& M;
    QString FPrefix;
    bool FDebug;
    bool FProbeOwed = false;
    bool FTrusted = false;
    QString FSub;
    qint64 FAppendBase = -2;  // not read yet
};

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

}  // namespace

void RegisterFtpKindBlock(TDestStage& stage)
{
    TKindRegistry::Global().Add(FtpKindInfo());
    stage.RegisterKindBlock(dkFTP, RemoteKindBlock<TFtpDelivery, TdmFTP>());
    stage.RegisterSubDirAdapter(dkFTP, RemoteSubDirAdapter<TFtpSubDirs, TdmFTP>());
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
