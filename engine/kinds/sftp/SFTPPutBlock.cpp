// The SFTP block of the destination stage: one file uploaded to an SFTP
// server, below the session's root folder.
//
// What a delivery never does here: count as done before the server holds
// the whole file under its final name (size checked after the rename; a
// move's file flushed with fsync@openssh.com where offered), nor remove an existing
// file of that name before the new one is complete: a temporary name is
// renamed over it in one step, or the old one is moved aside and deleted
// last.

#include "DateUtils.h"
#include "DestFolders.h"
#include "DestStage.h"
#include "FileNameBytes.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalRegEx.h"
#include "RemoteDelivery.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SftpKind.h"
#include "SftpLineEnds.h"
#include "SFTPPut.h"
#include "SftpModule.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[SFTPPUT]");
constexpr int kEventId = 12;

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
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

// The SFTP side of a remote delivery.
class TSftpDelivery : public TRemoteDeliveryKind {
public:
    TSftpDelivery(TDestCall& call, TDmSFTP& m)
        : TRemoteDeliveryKind(call, RemoteModuleOf(m),
                              {kTag, QStringLiteral("[SFTP]"), kEventId,
                               QStringLiteral("[SFTPPUT]") + m.Address + QStringLiteral(" , Connect Error"),
                               QStringLiteral("SFTP Change Dir to ")}),
          M(m)
    {
    }

    bool Connect(QString& error) override { return M.CheckSFTPConnected(error); }
    QString Root() const override { return M.RootPath; }
    bool SafeName(const QString& name) const override { return SafeRemoteName(name); }
    bool SubFolderExists(const QString& sub) override { return M.SFTPChangePath(M.RootPath + sub); }
    TReach ReachFolder(const QString& sub, QString& folder, QString& error) override
    {
        folder = sub.isEmpty() ? M.RootPath : WithSlash(M.RootPath + sub);
        if (!sub.isEmpty() && !M.SFTPMakeDir(folder, error)) Log(1, error);
        return M.SFTPChangePath(folder) ? TReach::Reached : TReach::Missing;
    }
    QString Target(const QString& folder, const QString& name) const override
    {
        return QStringLiteral(" to SFTP://") + M.Address + QLatin1Char(':') + QString::number(M.Port) + folder + name;
    }
    TDestCall::TExistingFile Existing(const QString& folder, const QString& name) override
    {
        TDestCall::TExistingFile e;
        e.Probe = [this, &folder, &name] { return Known(M.SFTPFileExist(folder, name)); };
        e.Delete = [this, &folder, &name] {
            try {
                M.Client.RemoveFile(folder + name);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        };
        e.FreeName = [this, &folder](int id, const QString& n, QString& free, QString& why) {
            return M.SFTPFilenameIfExist(id, n, folder, free, why);
        };
        return e;
    }
    bool Appends() const override { return M.Append; }
    bool Send(const TRemoteSend& send) override
    {
        TDmRule& rule = Call.Rule;
        QString error;
        if (!M.Client.Connected() && !M.CheckSFTPConnected(error))
            throw ESftpError(ESftpError::Connect, error.toStdString());
        const TRemoteSend::TOpened file = send.Open();
        int fd = file.Fd;
        qint64 size = file.Size;
        // A text file goes with the server's line ends, from a copy.
        const std::string newline = M.Client.ServerNewline();
        if (M.ASCIIMode && SftpConvertsLineEnds(newline)) {
            std::string why;
            QString room = RuleTempRoot(rule);
            if (!QFileInfo(room).isDir()) room = QDir::tempPath();
            fd = SftpToServerLineEnds(fd, newline, NameToBytes(room).toStdString(), why);
            if (fd < 0) throw ESftpError(ESftpError::General, why);
            struct stat st {};
            ::fstat(fd, &st);
            size = qint64(st.st_size);
        }
        struct TCopy {
            int Fd;
            bool Own;
            ~TCopy()
            {
                if (Own) ::close(Fd);
            }
        } copyGuard{fd, fd != file.Fd};
        const QString finalPath = send.Folder + send.Name;
        const bool viaTemp = !send.Temp.isEmpty();
        const QString target = viaTemp ? send.Temp : send.Name;
        TSftpEntry before;
        const qint64 base = send.Append && M.Client.Stat(finalPath, before) ? before.Size : 0;
        M.Client.OnProgress = [&rule](qint64 done, qint64 total) {
            rule.DestinationRuleProgress.Bytes(done, total);
        };
        // The rename in one step and the size under the final name go
        // with the upload's last requests where the server can.
        TSftpClient::TUploadEnd end;
        // Flushed on the server where the source goes after it (a copy
        // leaves the source, as the folder destinations do); a move whose
        // source waits for its batch is flushed with the batch's others.
        end.Flush = Call.IsMove() && !Call.Defer;
        const bool renamedWithUpload = viaTemp && M.Client.HasPosixRename();
        if (renamedWithUpload) end.RenameTo = finalPath;
        const qint64 sent = M.Client.Upload(fd, send.Folder + target, send.Append, nullptr, &end);
        M.Client.OnProgress = nullptr;
        if (viaTemp && !renamedWithUpload) {
            RenameIn(M, send.Folder, target, send.Name);
            TSftpEntry after;
            end.FinalSize = M.Client.Stat(finalPath, after) ? after.Size : -1;
        }
        // Complete on the server, under its final name.
        if (end.FinalSize < 0)
            throw ESftpError(ESftpError::General, finalPath.toStdString() + " is not on the server");
        if (sent != size || end.FinalSize != base + sent)
            throw ESftpError(ESftpError::General, "size on the server " + std::to_string(end.FinalSize) +
                                                      " differs from the file's " + std::to_string(base + size));
        if (send.MTime.isValid()) {
            try {
                M.Client.SetMTime(finalPath, send.MTime);
            } catch (const std::exception& e) {
                Log(1, QStringLiteral("AdjustFileTimes Exception Error ") + QString::fromUtf8(e.what()).trimmed());
            }
        }
        return true;
    }
    void AfterAttempts(const TRemoteSend& send, bool ok) override
    {
        M.Client.OnProgress = nullptr;
        if (ok && Call.IsMove() && Call.Defer && M.Client.HasFsync()) {
            const QString path = send.Folder + send.Name;
            M.FlushLater(path);
            // Runs after this call has ended: the module logs to the rule.
            TDmSFTP* m = &M;
            Call.BeforeSourceRemoval.push_back([m, path](QString& errorText) { return m->FlushWaiting(path, errorText); });
        }
    }
    void Close(bool delivered) override
    {
        if (delivered) return;
        const QString text = M.DisconnectSFTP();
        if (!text.isEmpty()) Log(2, text);
    }

private:
    TDmSFTP& M;
};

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

}  // namespace

void RegisterSftpKindBlock(TDestStage& stage)
{
    TKindRegistry::Global().Add(SftpKindInfo());
    stage.RegisterKindBlock(dkSFTP, RemoteKindBlock<TSftpDelivery, TDmSFTP>());
    stage.RegisterSubDirAdapter(dkSFTP, RemoteSubDirAdapter<TSftpSubDirs, TDmSFTP>());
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
