// The SFTP source: the SFTP store under the shared remote source cycle
// (RemoteSourceCycle.h). What only SFTP does stays here: the prefix matched
// on the listing, links taken for the files they name, a resumed transfer
// only of the same server file (its mark on the partial copy), the text
// mode's line ends, and the move by a rename on the server
// (SourceSFTPMove.cpp). The moves waiting for their removal are journaled
// beside the download folder.

#include "SourceSFTP.h"

#include "RemoteSourceRegistration.h"
#include "DownloadBoot.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "FileNameBytes.h"
#include "GlobalFilters.h"
#include "GlobalFiltersEntry.h"
#include "GlobalKinds.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalScans.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SftpKind.h"
#include "SftpLineEnds.h"
#include "RemoteSourceCycle.h"
#include "SourceRemote.h"
#include "SourceRemoteSteps.h"
#include "SourceSFTPSteps.h"
#include "RuleFileInfo.h"
#include "ScriptVars.h"
#include "DateUtils.h"
#include "SftpModule.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The moves whose server files wait for their delivery, beside the
// download folder. Its lines are not flushed: one lost in a crash only
// costs a second fetch.
QString SftpMoveJournal(const QString& tempRoot)
{
    return QDir::cleanPath(tempRoot) + QStringLiteral(".sftpmoves");
}

const QString kTag = QStringLiteral("[SFTPGET]");
constexpr int kEventId = 11;

void CheckSftpBoot(TDmRule& rule, TDmSFTP& m);

// What a partial download was fetched from, kept in an extended attribute
// of the partial file itself: a later attempt continues it only when the
// server's file is still that one. A side file would sit in the download
// folder, where a restart takes every file for an undelivered download.
const char* const kStampAttribute = "user.corventax.from";

QByteArray ResumeStamp(const TRemoteEntry& e)
{
    return QByteArray::number(e.Size) + ';' + QByteArray::number(e.MTimeUTC.toSecsSinceEpoch());
}

QByteArray ReadStamp(const QString& path)
{
    char buffer[64];
    const ssize_t n = ::getxattr(NameToBytes(path).constData(), kStampAttribute, buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

QString ClientText(const std::exception& e) { return ServerText(QByteArray(e.what()).trimmed()); }

template <typename F>
TRemoteResult Call(TDmSFTP& m, F&& f)
{
    try {
        f();
        return TRemoteResult::Success();
    } catch (const std::exception& e) {
        return TRemoteResult::Failure(ClientText(e), m.Client.LastErrorCode());
    }
}

TRemoteEntry::TKind KindOf(const TSftpEntry& e)
{
    if (e.Directory) return TRemoteEntry::Folder;
    if (e.Link) return TRemoteEntry::Link;
    return e.Regular ? TRemoteEntry::File : TRemoteEntry::Other;
}

const TRemoteSourceTexts kTexts{.Tag = kTag,
                                .Connecting = QStringLiteral("Connecting SFTP Server.."),
                                .ConnectWhere = QStringLiteral("[SFTPGet] "),
                                .GetHook = QStringLiteral("On SFTP Get"),
                                .CreateSubPath = QStringLiteral("Create Win32 SubDir"),
                                .AdjustPath = QStringLiteral("Adjusting SFTPGet Tempory Dir to: "),
                                .ServerName = QStringLiteral("SFTP"),
                                .EventId = kEventId,
                                .SourceType = 2};

class TSftpStore final : public TRemoteModuleStore<TDmSFTP> {
public:
    TSftpStore(TDmRule& rule, TDmSFTP& m) : TRemoteModuleStore(rule, m, kTexts) {}

    TRemoteResult Connect() override
    {
        QString error;
        if (!M.CheckSFTPConnected(error)) return TRemoteResult::Failure(error, M.Client.LastErrorCode());
        if (!FServerMoveChecked) {
            FServerMoveChecked = true;
            FServerMove = FRule.DmRuleOptions->DestRuleFunction() == 0 ? SftpServerMoveDestination(FRule, M) : nullptr;
        }
        return TRemoteResult::Success();
    }
    bool Connected() const override { return M.Client.Connected(); }
    QString Disconnect() override { return M.DisconnectSFTP(); }
    void CheckBoot() override { CheckSftpBoot(FRule, M); }
    QString MoveJournal() const override { return SftpMoveJournal(RuleDownloadFolder(FRule)); }

    void ForgetFolders() override { M.SubPaths.Clear(); }
    QStringList Folders(bool scan) override
    {
        auto* df = FRule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
        const bool incSub = df && df->IncSub();
        if ((!incSub || !df->ExclRoot()) && M.SubPaths.IndexOf(M.RootPath) < 0) M.SubPaths.Insert(0, M.RootPath);
        if (scan) {
            TDmSFTP::TScanRules rules;
            rules.MaxDepth = df->SubScanDepth();
            rules.Keep = [&](const QString& path, const QString& name, int) {
                return DirMatchesMasks(M.RootPath, path, name, df->InclMasks(), df->ExclMasks());
            };
            rules.Descend = [&](const QString&, int depth, bool kept) {
                return df->SubFilterDepth() == 0 || depth < df->SubFilterDepth() || kept;
            };
            rules.DeleteEmpty = df->DelEmptySub();
            rules.Kept = [&](const QString& path) { RecordCreatePath(FRule, M.RootPath, path); };
            M.ScanPath(M.RootPath, rules);
        }
        QStringList folders;
        for (int i = 0; i < M.SubPaths.Count(); ++i) folders.append(M.SubPaths.Get(i));
        return folders;
    }
    // Names the listing keeps: the prefix and "*" as a mask, or, when the
    // prefix is no valid mask, names starting with it in any case.
    TRemoteResult List(const QString& folder, const QString& prefix, const TPage& page) override
    {
        if (!prefix.isEmpty() && !FMaskBuilt) {
            FMaskBuilt = true;
            FMaskValid = FMask.Build(prefix + QLatin1Char('*'));
        }
        auto listed = [&](const QString& name) {
            if (prefix.isEmpty()) return true;
            return FMaskValid ? FMask.Matches(name) : name.startsWith(prefix, Qt::CaseInsensitive);
        };
        std::vector<TSftpEntry> listing;
        const TRemoteResult r =
            Call(M, [&] { listing = M.Client.List(folder.size() > 1 ? folder.left(folder.size() - 1) : folder); });
        if (!r) return r;
        std::vector<TRemoteEntry> entries;
        for (const TSftpEntry& info : listing) {
            if (!listed(info.Name)) continue;
            TRemoteEntry& e = entries.emplace_back();
            e.Name = info.Name;
            e.Size = info.Size;
            e.MTimeUTC = info.MTimeUTC;
            e.Kind = KindOf(info);
        }
        page(entries);
        return TRemoteResult::Success();
    }
    bool Admit(const QString& subPath, TRemoteEntry& entry) override
    {
        const QString& name = entry.Name;
        if (entry.Kind == TRemoteEntry::Folder) {
            FCycle->Log(10, QStringLiteral("Directory ") + ServerText(name));
            return false;
        }
        if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
        if (entry.Kind == TRemoteEntry::Link) {
            // A link counts as the file it names.
            TSftpEntry target;
            try {
                if (!M.Client.Stat(subPath + name, target) || !target.Regular) return false;
            } catch (const std::exception&) {
                return false;
            }
            entry.Size = target.Size;
            entry.MTimeUTC = target.MTimeUTC;
        } else if (entry.Kind != TRemoteEntry::File) {
            return false;
        }
        if (!SafeRemoteName(name)) {
            FCycle->Log(1, QStringLiteral("File name refused: ") + ServerText(name));
            return false;
        }
        return true;
    }
    bool AcceptableName(const QString& name) const override { return SafeRemoteName(name); }
    TRemoteResult Stat(const QString& remote, bool& found, qint64& size, QDateTime& mtimeUtc) override
    {
        return Call(M, [&] {
            TSftpEntry now;
            found = M.Client.Stat(remote, now);
            size = now.Size;
            mtimeUtc = now.MTimeUTC;
        });
    }

    TRemoteResult Remove(const QString& remote) override { return Call(M, [&] { M.Client.RemoveFile(remote); }); }
    TRemoteResult Rename(const QString& from, const QString& to) override
    {
        return Call(M, [&] { M.Client.Rename(from, to, false); });
    }
    TRemoteResult MakeFolder(const QString& folder) override { return Call(M, [&] { M.Client.MakeDir(folder); }); }
    TRemoteResult SetTime(const QString& remote, const QDateTime& mtimeUtc) override
    {
        return Call(M, [&] { M.Client.SetMTime(remote, mtimeUtc); });
    }

    qint64 ResumeOffset(const QString& partial, const TRemoteEntry& entry, qint64 have) override
    {
        return M.Resume && !Text() && ReadStamp(partial) == ResumeStamp(entry) ? have : 0;
    }
    void FetchStarted(int fd, const QString&, const TRemoteEntry& entry, qint64 offset) override
    {
        // Only a rule that resumes reads the mark. Without it (or on a file
        // system that has none) a later attempt starts afresh.
        if (offset == 0 && M.Resume) {
            const QByteArray stamp = ResumeStamp(entry);
            ::fsetxattr(fd, kStampAttribute, stamp.constData(), size_t(stamp.size()), 0);
        }
    }
    TRemoteResult Fetch(const QString& remote, const TRemoteEntry& entry, int fd, qint64 offset,
                        qint64& written) override
    {
        M.Client.OnProgress = [this](qint64 done, qint64 total) {
            FRule.SourceRuleProgress.Bytes(done, total);
        };
        bool stop = false;
        const TRemoteResult r = Call(M, [&] { written = M.Client.Download(remote, fd, offset, &stop, entry.Size); });
        M.Client.OnProgress = nullptr;
        return r;
    }
    // A text copy is converted when whole: its length is no offset of the
    // server's file.
    TRemoteResult Transferred(int fd, const QString&) override
    {
        std::string why;
        if (Text() && !SftpToLocalLineEnds(fd, M.Client.ServerNewline(), why))
            return TRemoteResult::Failure(ServerText(QByteArray::fromStdString(why).trimmed()));
        // The complete copy goes on without our mark.
        if (M.Resume) ::fremovexattr(fd, kStampAttribute);
        return TRemoteResult::Success();
    }

    bool ServerMoves() const override { return FServerMove != nullptr; }
    // A move by a rename on the server: nothing is fetched or handed on.
    bool MoveOnServer(TRemoteSourceCycle& c, const QString& subPath, const TRemoteEntry& entry,
                      const QString&) override
    {
        auto* ff = FRule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
        const QString& name = entry.Name;
        const TSftpServerMove move = SftpServerMove(FRule, M, *FServerMove, c.Prefix(),
                                                    ff ? ff->PreFixName() : QString(), subPath, name, entry.MTimeUTC,
                                                    RemoteScriptVars(FRule),
                                                    [&c](int level, const QString& text) { c.Log(level, text); });
        if (!move.Outcome) return false;
        const QString remote = subPath + name;
        const QString outcome = Url(remote) + QStringLiteral(" to ") + move.Target + move.NewName + QLatin1Char(';') +
                                QString::number(entry.Size);
        c.Log(1, (move.Moved ? QStringLiteral("Renamed ") : QStringLiteral("Rename Error ")) + outcome);
        c.Outcome(move.Moved, name, subPath, move.Target, move.NewName);
        if (move.Moved) RememberFile(FRule, kTag, remote, entry.Size, entry.MTimeUTC);
        return move.Moved;
    }

private:
    bool Text() const { return M.ASCIIMode && SftpConvertsLineEnds(M.Client.ServerNewline()); }

    TDmSFTP* FServerMove = nullptr;  // the destination a move renames into
    bool FServerMoveChecked = false;
    TMask FMask;
    bool FMaskBuilt = false, FMaskValid = false;
};

// Before anything hands on a copy of the download folder: copies an earlier
// boot left unflushed go with the journal, and their server files are
// fetched again.
void CheckSftpBoot(TDmRule& rule, TDmSFTP& m)
{
    if (m.SourceState.DownloadBootMarked) return;
    const QString tempRoot = RuleDownloadFolder(rule);
    bool cleared = false;
    m.SourceState.DownloadBootMarked =
        CheckDownloadBoot(rule, kTag, tempRoot, DownloadBootMarker(tempRoot, QStringLiteral(".sftpboot")),
                          SftpMoveJournal(tempRoot), DownloadCopiesKept(rule), cleared);
    if (cleared) m.SourceState.PendingRemovals.clear();
}

}  // namespace

void CyclusSFTPGet(TDmRule& rule)
{
    if (!IsSFTP(rule.DmRuleOptions->Source())) return;
    auto* m = qobject_cast<TDmSFTP*>(rule.Slot(QStringLiteral("DmSFTPGet")));
    if (!m) return;
    m->OnLog = [&rule](int level, const QString& text) { rule.UpdateLogging(0, level, QStringLiteral("[SFTP]"), text); };
    TSftpStore store(rule, *m);
    TRemoteSourceCycle cycle(rule, store);
    store.SetCycle(cycle);
    cycle.Run();
}

void RestoreSftpMoves(TDmRule& rule, TDmSFTP& module)
{
    CheckSftpBoot(rule, module);
    TRemoteMoveJournal(SftpMoveJournal(RuleDownloadFolder(rule))).Restore(module.SourceState.PendingRemovals);
}

void RegisterSftpSource()
{
    RegisterRemoteSource<TDmSFTP>(
        SftpKindInfo(), QStringLiteral("[SFTP]"), CyclusSFTPGet, QStringLiteral("TDmSFTP"),
        QStringLiteral("DmSFTPGet"), QStringLiteral("not an SFTP module"), [](TDmRule& rule, TDmSFTP& m, QString&) {
            m.DirectionId = 1;
            RestoreSftpMoves(rule, m);
            m.OnLog = [&rule](int level, const QString& text) {
                rule.UpdateLogging(0, level, QStringLiteral("[SFTP]"), text);
            };
            QString text = m.DisconnectSFTP();
            if (!text.isEmpty()) rule.UpdateLogging(0, 1, kTag, QStringLiteral("InitSFTP Exception: ") + text);
            rule.UpdateLogging(0, 10, kTag, QStringLiteral("InitDmSFTPGet Successful"));
            return true;
        });
}
