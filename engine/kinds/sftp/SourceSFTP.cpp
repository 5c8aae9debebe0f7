// The SFTP source cycle: lists the remote folders, filters each file,
// fetches it into the rule's download folder and registers the local copy
// for the destinations.
//
// What a move never does here: remove the server's file before its local
// copy is complete, has the listed size, and has been delivered by the
// destination stage, which flushes its own copy. A download copy is flushed
// through its own descriptor only where it could not be fetched again: the
// others stay unflushed under a boot marker, and a later boot removes them
// before anything delivers them (DownloadBoot.h). The removal waits for the deliveries of the
// cycle and checks that the server's file is still the one fetched.

#include "SourceSFTP.h"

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

// The rule's script variables, wherever the rule keeps them.
const TDmPSCVar* ScriptVars(TDmRule& rule)
{
    if (auto* vars = qobject_cast<TDmPSCVar*>(rule.Slot(QStringLiteral("DmPSCVar")))) return vars;
    if (QObject* psc = rule.Slot(QStringLiteral("DmPSCOptions"))) return psc->findChild<TDmPSCVar*>();
    return nullptr;
}

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// What a partial download was fetched from, kept in an extended attribute
// of the partial file itself: a later attempt continues it only when the
// server's file is still that one. A side file would sit in the download
// folder, where a restart takes every file for an undelivered download.
const char* const kStampAttribute = "user.corventax.from";

QByteArray ResumeStamp(const TSftpEntry& e)
{
    return QByteArray::number(e.Size) + ';' + QByteArray::number(e.MTimeUTC.toSecsSinceEpoch());
}

QByteArray ReadStamp(const QString& path)
{
    char buffer[64];
    const ssize_t n = ::getxattr(NameToBytes(path).constData(), kStampAttribute, buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

struct TCycle {
    TDmRule& Rule;
    TDmSFTP& M;
    QString Prefix;
    QString Journal;
    TDmSFTP* ServerMove = nullptr;  // the destination a move renames into
    QString FilePrefix{};  // the file filter's prefix, macros expanded
    // Names the listing keeps: the prefix and "*" as a mask, or, when the
    // prefix is no valid mask, names starting with it in any case.
    TMask ListMask{};
    bool ListMaskBuilt = false;
    bool Listed(const QString& name) const
    {
        if (FilePrefix.isEmpty()) return true;
        return ListMaskBuilt ? ListMask.Matches(name) : name.startsWith(FilePrefix, Qt::CaseInsensitive);
    }
    bool Found = false;
    int Count = 0;
    bool Stop = false;
    void Log(int level, const QString& text) const { Rule.UpdateLogging(0, level, kTag, text); }
    QString Url(const QString& path) const
    {
        return QStringLiteral("FTP://") + M.Address + QLatin1Char(':') + QString::number(M.Port) + path;
    }
    TRemoteOutcome Tell() const { return {Rule, Prefix, kTag, kEventId}; }
    void Error(const QString& name, const QString& subPath, const QString& writePath)
    {
        Tell().Error(M.RootPath, name, subPath, writePath, M.CtrlInfo.GetText());
    }
    void Outcome(bool ok, const QString& name, const QString& subPath, const QString& localFolder,
                 const QString& localName)
    {
        Tell().File(ok, M.RootPath, name, subPath, localFolder, localName, M.CtrlInfo.GetText());
    }
};

void Remember(TCycle& c, const QString& remote, qint64 size, const QDateTime& mtimeUtc)
{
    RememberFile(c.Rule, kTag, remote, size, mtimeUtc);
}

// Fetches remote into local (through local + ".tmpdwnld"), complete, and
// flushed when flush is set; false with the reason logged.
bool Fetch(TCycle& c, const QString& remote, const TSftpEntry& entry, const QString& local, bool flush)
{
    const QString partial = local + QStringLiteral(".tmpdwnld");
    const QByteArray stamp = ResumeStamp(entry);
    qint64 offset = 0;
    struct stat st {};
    const bool there = ::lstat(NameToBytes(partial).constData(), &st) == 0;
    const bool havePartial = there && S_ISREG(st.st_mode);
    // A text copy is converted when whole: its length is no offset of the server's file.
    const std::string newline = c.M.Client.ServerNewline();
    const bool text = c.M.ASCIIMode && SftpConvertsLineEnds(newline);
    if (c.M.Resume && !text && havePartial && ReadStamp(partial) == stamp && st.st_size < entry.Size)
        offset = st.st_size;
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    if (offset == 0) {
        if (there) ::unlink(NameToBytes(partial).constData());
        flags |= O_EXCL;
    }
    const int fd = ::open(NameToBytes(partial).constData(), flags, 0600);
    if (fd < 0) {
        c.Log(1, QStringLiteral("Get Exception Error: cannot create ") + partial + QStringLiteral(": ") +
                     QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct TFd {
        int Fd;
        ~TFd() { ::close(Fd); }
    } guard{fd};
    // Only a rule that resumes reads the mark. Without it (or on a file
    // system that has none) a later attempt starts afresh.
    if (offset == 0 && c.M.Resume) ::fsetxattr(fd, kStampAttribute, stamp.constData(), size_t(stamp.size()), 0);
    try {
        bool stop = false;
        c.M.Client.OnProgress = [&c](qint64 done, qint64 total) {
            c.Rule.SourceRuleProgress.Bytes(done, total);
        };
        const qint64 got = c.M.Client.Download(remote, fd, offset, &stop, entry.Size);
        c.M.Client.OnProgress = nullptr;
        c.Rule.SourceRuleProgress.store(0);
        // A new file (made here, O_EXCL) holds just what was read.
        if (offset > 0 && ::ftruncate(fd, off_t(offset + got)) != 0)
            throw ESftpError(ESftpError::General, "cannot size the copy");
        if (offset + got != entry.Size)
            throw ESftpError(ESftpError::General, "size of the copy " + std::to_string(offset + got) +
                                                      " differs from the listed size " + std::to_string(entry.Size));
        std::string why;
        if (text && !SftpToLocalLineEnds(fd, newline, why)) throw ESftpError(ESftpError::General, why);
        // The complete copy goes on without our mark.
        if (c.M.Resume) ::fremovexattr(fd, kStampAttribute);
        if (flush && ::fdatasync(fd) != 0)
            throw ESftpError(ESftpError::General, std::string("cannot flush the copy: ") + strerror(errno));
    } catch (const std::exception& e) {
        c.M.Client.OnProgress = nullptr;
        c.Rule.SourceRuleProgress.store(0);
        c.Log(1, QStringLiteral("Get Exception Error: ") + ServerText(QByteArray(e.what()).trimmed()));
        return false;
    }
    QString error;
    if (!PlaceFetchedCopy(partial, local, flush, error)) {
        c.Log(1, QStringLiteral("Rename Exception Error: ") + error);
        return false;
    }
    return true;
}

void CountFile(TCycle& c)
{
    const int most = c.Rule.DmRuleOptions->MaxFilesAtOnce();
    if (most > 0 && c.Count >= most) {
        c.Log(10, QStringLiteral("Maximum Files at Once Reached"));
        c.Stop = true;
    }
}

// A move by a rename on the server: nothing is fetched or handed on.
void MoveOnTheServer(TCycle& c, const QString& subPath, const QString& name, const TSftpEntry& entry,
                     const QString& prefixName)
{
    TDmRule& rule = c.Rule;
    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    const QString remote = subPath + name;
    if (!c.Tell().GetHook(QStringLiteral("On SFTP Get"), name, c.M.RootPath, subPath, entry.Size, entry.MTimeUTC,
                          c.M.CtrlInfo.GetText()))
        return;
    TRemoteClaim claim(rule, kTag, c.Prefix, remote, ff && ff->ExclLocked());
    if (!claim.Held()) return;
    c.Log(10, QStringLiteral("Get File ") + name + QLatin1Char(' ') + QString::number(entry.Size) +
                  QStringLiteral(" bytes"));
    const TSftpServerMove move =
        SftpServerMove(rule, c.M, *c.ServerMove, c.Prefix, prefixName, subPath, name, entry.MTimeUTC,
                       ScriptVars(rule), [&c](int level, const QString& text) { c.Log(level, text); });
    if (!move.Outcome) return;
    const QString outcome = c.Url(remote) + QStringLiteral(" to ") + move.Target + move.NewName + QLatin1Char(';') +
                            QString::number(entry.Size);
    c.Log(1, (move.Moved ? QStringLiteral("Renamed ") : QStringLiteral("Rename Error ")) + outcome);
    c.Outcome(move.Moved, name, subPath, move.Target, move.NewName);
    if (!move.Moved) return;
    Remember(c, remote, entry.Size, entry.MTimeUTC);
    ++c.Count;
    DropCreatePaths(rule, subPath);
    CountFile(c);
}

void HandleEntry(TCycle& c, const QString& subPath, TSftpEntry entry, const QString& tempRoot)
{
    TDmRule& rule = c.Rule;
    TDmSFTP& m = c.M;
    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    const int function = rule.DmRuleOptions->DestRuleFunction();
    const QString name = entry.Name;
    if (entry.Directory) {
        c.Log(10, QStringLiteral("Directory ") + ServerText(name));
        return;
    }
    if (name == QLatin1String(".") || name == QLatin1String("..")) return;
    if (entry.Link) {
        // A link counts as the file it names.
        TSftpEntry target;
        try {
            if (!m.Client.Stat(subPath + name, target) || !target.Regular) return;
        } catch (const std::exception&) {
            return;
        }
        entry.Size = target.Size;
        entry.MTimeUTC = target.MTimeUTC;
    } else if (!entry.Regular) {
        return;
    }
    if (!SafeRemoteName(name)) {
        c.Log(1, QStringLiteral("File name refused: ") + ServerText(name));
        return;
    }
    c.Log(10, QStringLiteral("File found ") + name + QStringLiteral(", Size ") + QString::number(entry.Size) +
                  QStringLiteral(", Time ") + entry.MTimeUTC.toString(Qt::ISODate));
    rule.SourceInfo.SetValue(kTag + QLatin1Char(' ') + name + QStringLiteral(", Size ") +
                             QString::number(entry.Size));
    if (ff) {
        if (!PassesRemoteFileFilter(rule, ff, c.Prefix, kTag, subPath, name, entry.Size, entry.MTimeUTC,
                                    [&] { m.Client.RemoveFile(subPath + name); }))
            return;
        c.Log(10, QStringLiteral("Check Empty Files"));
        if (entry.Size == 0 && !ff->InclEmpty()) {
            c.Log(10, QStringLiteral("File ") + subPath + name + QStringLiteral(" skipped: empty files are not included"));
            return;
        }
    }
    c.Found = true;
    if (ff) {
        c.Log(10, QStringLiteral("Check Stabilized"));
        const bool stable = CheckStabilized(c.Prefix, rule.UseDebug(), ff->UseStabilize(), subPath, name,
                                            FileStabilityValue(entry.Size, entry.MTimeUTC.toMSecsSinceEpoch()),
                                            m.StabFiles);
        if (ff->UseStabilize() && !stable) return;
    }

    const QString remote = subPath + name;
    const QString url = c.Url(remote);
    if (function == 2) {
        if (!c.Tell().GetHook(QStringLiteral("On SFTP Get"), name, m.RootPath, subPath, entry.Size, entry.MTimeUTC,
                              m.CtrlInfo.GetText()))
            return;
        TRemoteClaim claim(rule, kTag, c.Prefix, remote, ff && ff->ExclLocked());
        if (!claim.Held()) return;
        c.Log(2, QStringLiteral("Delete ") + url);
        try {
            m.Client.RemoveFile(remote);
            c.Log(1, QStringLiteral("Deleted ") + url + QLatin1Char(';') + QString::number(entry.Size));
        } catch (const std::exception& e) {
            c.Log(1, QStringLiteral("Delete Exception Error ") + ServerText(QByteArray(e.what()).trimmed()));
            c.Log(1, QStringLiteral("Delete Error ") + url + QLatin1Char(';') + QString::number(entry.Size));
            c.Outcome(false, name, subPath, QString(), QString());
            return;
        }
        c.Outcome(true, name, subPath, QString(), QString());
        return;
    }

    if (c.ServerMove) {
        MoveOnTheServer(c, subPath, name, entry, ff ? ff->PreFixName() : QString());
        return;
    }

    // Local folder: the download folder, with the sub-folder below the root.
    c.Log(10, QStringLiteral("Create Win32 SubDir"));
    QString localFolder = tempRoot;
    if (df && df->IncSub() && subPath.startsWith(m.RootPath)) {
        const QStringList levels = subPath.mid(m.RootPath.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString& level : levels) {
            if (!SafeRemoteName(level)) {
                c.Log(1, QStringLiteral("Folder name refused: ") + ServerText(level));
                return;
            }
            localFolder += level + QLatin1Char('/');
        }
        c.Log(10, QStringLiteral("Adjusting SFTPGet Tempory Dir to: ") + localFolder);
    }
    const QString local = localFolder + name;
    if (!InsideFolder(tempRoot, local) || !ForceFolder(localFolder)) {
        c.Log(1, QStringLiteral("Local path refused: ") + local);
        c.Error(name, subPath, localFolder);
        return;
    }
    // An earlier copy of this name not delivered yet stays as it is; this
    // file comes again once that one is gone.
    struct stat st {};
    const bool waiting = std::any_of(m.PendingRemovals.begin(), m.PendingRemovals.end(),
                                     [&](const TRemotePendingRemoval& p) { return p.Remote == remote; });
    if (waiting || ::lstat(NameToBytes(local).constData(), &st) == 0) {
        c.Log(10, QStringLiteral("Earlier download not delivered yet: ") + local);
        return;
    }

    if (!c.Tell().GetHook(QStringLiteral("On SFTP Get"), name, m.RootPath, subPath, entry.Size, entry.MTimeUTC,
                          m.CtrlInfo.GetText()))
        return;
    TRemoteClaim claim(rule, kTag, c.Prefix, remote, ff && ff->ExclLocked());
    if (!claim.Held()) return;
    c.Log(10, QStringLiteral("Get File ") + name + QLatin1Char(' ') + QString::number(entry.Size) +
                  QStringLiteral(" bytes"));
    c.Log(2, (function == 0 ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + url);
    // Unflushed only while the marker names this boot.
    const bool flush = !m.DownloadBootMarked || DownloadCopiesKept(rule);
    QElapsedTimer timer;
    timer.start();
    bool fetched = Fetch(c, remote, entry, local, flush);
    const qint64 elapsed = timer.elapsed();
    if (fetched) {
        const auto verdict = c.Tell().TempFileHook(name, tempRoot, localFolder, m.CtrlInfo.GetText());
        if (verdict == TRemoteOutcome::TTempVerdict::Dropped) return;
        fetched = verdict == TRemoteOutcome::TTempVerdict::Keep;
    }
    const QString outcome = url + QStringLiteral(" to ") + local + QLatin1Char(';') + QString::number(entry.Size);
    if (!fetched) {
        c.Log(1, (function == 0 ? QStringLiteral("Move Error ") : QStringLiteral("Copy Error ")) + outcome);
        c.Outcome(false, name, subPath, localFolder, name);
        return;
    }
    if (m.UseCtrlInfo) c.Log(1, RemoteTransferLine(entry.Size, elapsed));
    if (function == 1) {
        c.Log(1, QStringLiteral("Copied ") + outcome);
        c.Outcome(true, name, subPath, localFolder, name);
        Remember(c, remote, entry.Size, entry.MTimeUTC);
    }
    ++c.Count;
    DropCreatePaths(rule, subPath);
    claim.Release();
    if (function == 0) {
        // Written before the copy can be delivered.
        m.PendingRemovals.push_back({.Local = local, .Remote = remote, .Size = entry.Size, .MTimeUTC = entry.MTimeUTC});
        TRemoteMoveJournal(c.Journal).Append(m.PendingRemovals.back(), false);
    }
    RegisterFetchedCopy(rule, local, c.FilePrefix, name, entry.Size, entry.MTimeUTC, localFolder,
                        tempRoot, remote, 2);
    CountFile(c);
}

// The server's files of delivered moves go; the others wait.
void RemoveDelivered(TCycle& c)
{
    TDmRule& rule = c.Rule;
    TDmSFTP& m = c.M;
    std::vector<TRemotePendingRemoval> waiting;
    for (const TRemotePendingRemoval& p : m.PendingRemovals) {
        const bool registered = FetchedCopyRegistered(rule, p.Local);
        struct stat st {};
        const bool localThere = ::lstat(NameToBytes(p.Local).constData(), &st) == 0;
        if (registered || localThere) {
            waiting.push_back(p);
            continue;
        }
        const QString url = c.Url(p.Remote);
        const QString outcome =
            url + QStringLiteral(" to ") + p.Local + QLatin1Char(';') + QString::number(p.Size);
        const QFileInfo remoteInfo(p.Remote), localInfo(p.Local);
        auto moved = [&](bool ok) {
            c.Outcome(ok, remoteInfo.fileName(), WithSlash(remoteInfo.path()), WithSlash(localInfo.path()),
                      localInfo.fileName());
        };
        try {
            TSftpEntry now;
            if (!m.Client.Stat(p.Remote, now)) {
                c.Log(1, QStringLiteral("Moved ") + outcome);
                moved(true);
                Remember(c, p.Remote, p.Size, p.MTimeUTC);
                continue;
            }
            if (now.Size != p.Size || now.MTimeUTC != p.MTimeUTC) {
                // Changed since it was fetched: the new content is fetched in its turn.
                c.Log(1, QStringLiteral("Delete Exception Error ") + p.Remote +
                             QStringLiteral(" changed on the server since it was fetched; kept"));
                c.Log(1, QStringLiteral("Move Error ") + outcome);
                moved(false);
                continue;
            }
            c.Log(2, QStringLiteral("Delete ") + url);
            m.Client.RemoveFile(p.Remote);
            c.Log(1, QStringLiteral("Moved ") + outcome);
            moved(true);
            Remember(c, p.Remote, p.Size, p.MTimeUTC);
        } catch (const std::exception& e) {
            c.Log(1, QStringLiteral("Delete Exception Error ") + ServerText(QByteArray(e.what()).trimmed()));
            c.Log(1, QStringLiteral("Move Error ") + outcome);
            moved(false);
            waiting.push_back(p);
        }
    }
    const bool changed = waiting.size() != m.PendingRemovals.size();
    m.PendingRemovals.swap(waiting);
    if (changed) TRemoteMoveJournal(c.Journal).Rewrite(m.PendingRemovals, false);
}

// Before anything hands on a copy of the download folder: copies an earlier
// boot left unflushed go with the journal, and their server files are
// fetched again.
void CheckBoot(TDmRule& rule, TDmSFTP& m)
{
    if (m.DownloadBootMarked) return;
    const QString tempRoot = RuleDownloadFolder(rule);
    bool cleared = false;
    m.DownloadBootMarked =
        CheckDownloadBoot(rule, kTag, tempRoot, DownloadBootMarker(tempRoot, QStringLiteral(".sftpboot")),
                          SftpMoveJournal(tempRoot), DownloadCopiesKept(rule), cleared);
    if (cleared) m.PendingRemovals.clear();
}

}  // namespace

void CyclusSFTPGet(TDmRule& rule)
{
    if (!IsSFTP(rule.DmRuleOptions->Source())) return;
    auto* m = qobject_cast<TDmSFTP*>(rule.Slot(QStringLiteral("DmSFTPGet")));
    if (!m) return;
    TCycle c{rule, *m, rule.DisplayName() + QLatin1Char(' ') + kTag + QLatin1Char(' '),
             SftpMoveJournal(RuleDownloadFolder(rule))};
    m->OnLog = [&rule](int level, const QString& text) { rule.UpdateLogging(0, level, QStringLiteral("[SFTP]"), text); };
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    const bool incSub = df && df->IncSub();
    if (df && df->RescanAfterValue() >= df->RescanAfter()) {
        df->SetRescanAfterValue(0);
        m->SubPaths.Clear();
    }
    m->CtrlInfo.Clear();

    c.Log(10, QStringLiteral("Connecting SFTP Server.."));
    QString error;
    if (!m->CheckSFTPConnected(error)) {
        c.Log(1, error);
        c.Tell().ConnectError(QString(), QStringLiteral("[SFTPGet] ") + m->Address + QStringLiteral(" , Connect Error"),
                              m->CtrlInfo.GetText());
        return;
    }
    c.ServerMove = rule.DmRuleOptions->DestRuleFunction() == 0 ? SftpServerMoveDestination(rule, *m) : nullptr;
    // Deliveries of an earlier cycle may have finished since.
    RemoveDelivered(c);
    if ((!incSub || !df->ExclRoot()) && m->SubPaths.IndexOf(m->RootPath) < 0) m->SubPaths.Insert(0, m->RootPath);
    if (incSub && df->RescanAfterValue() == 0) {
        TDmSFTP::TScanRules rules;
        rules.MaxDepth = df->SubScanDepth();
        rules.Keep = [&](const QString& path, const QString& name, int) {
            return DirMatchesMasks(m->RootPath, path, name, df->InclMasks(), df->ExclMasks());
        };
        rules.Descend = [&](const QString&, int depth, bool kept) {
            return df->SubFilterDepth() == 0 || depth < df->SubFilterDepth() || kept;
        };
        rules.DeleteEmpty = df->DelEmptySub();
        rules.Kept = [&](const QString& path) { RecordCreatePath(rule, m->RootPath, path); };
        m->ScanPath(m->RootPath, rules);
    }
    if (incSub) df->SetRescanAfterValue(df->RescanAfterValue() + 1);

    const QString tempRoot = RuleDownloadFolder(rule);
    ForceFolder(tempRoot);
    CheckBoot(rule, *m);
    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    const QString rawPrefix = ff ? ff->PreFixName() : QString();
    if (!rawPrefix.trimmed().isEmpty()) {
        c.FilePrefix = ExpandVarMacros(rawPrefix, rule.PSCVar());
        c.ListMaskBuilt = c.ListMask.Build(c.FilePrefix + QLatin1Char('*'));
    }
    const int folders = m->SubPaths.Count();
    for (int i = 0; i < folders && !c.Stop && !rule.SourceThread.Terminated(); ++i) {
        const QString subPath = m->SubPaths.Get(i);
        c.Log(10, QStringLiteral("List Directory ") + subPath + rawPrefix + QLatin1Char('*'));
        std::vector<TSftpEntry> entries;
        try {
            entries = m->Client.List(subPath.size() > 1 ? subPath.left(subPath.size() - 1) : subPath);
            std::erase_if(entries, [&](const TSftpEntry& e) { return !c.Listed(e.Name); });
        } catch (const std::exception& e) {
            c.Log(1, QStringLiteral("List Directory of \"") + subPath + QStringLiteral("\" Exception: ") +
                         ServerText(QByteArray(e.what()).trimmed()));
            c.Log(1, QStringLiteral("Error Change Directory to \"") + subPath + QStringLiteral("\" on SFTP Server;"));
            c.Error(QString(), subPath, QString());
            if (!m->CheckSFTPConnected(error)) {
                c.Log(1, error);
                break;
            }
            continue;
        }
        c.Log(10, QStringLiteral("Items found: ") + QString::number(entries.size()));
        for (const TSftpEntry& e : entries) {
            HandleEntry(c, subPath, e, tempRoot);
            m->CtrlInfo.Clear();
            if (c.Stop || rule.SourceThread.Terminated()) break;
        }
        if (!m->CheckSFTPConnected(error)) {
            c.Log(1, error);
            break;
        }
    }
    if (!c.Found && ff && ff->UseStabilize())
        m->StabFiles.Clear();
    c.Tell().NoFile(c.Found, m->CtrlInfo.GetText());

    // Moves: the server's files go once their copies are delivered.
    if (!m->PendingRemovals.empty() && !rule.SourceThread.Terminated()) {
        rule.WaitForDeliveries();
        if (m->Client.Connected() || m->CheckSFTPConnected(error)) RemoveDelivered(c);
    }
    if (!m->StayConnected() || rule.SourceThread.Terminated()) {
        const QString text = m->DisconnectSFTP();
        if (!text.isEmpty()) c.Log(1, text);
    }
}

void RestoreSftpMoves(TDmRule& rule, TDmSFTP& module)
{
    CheckBoot(rule, module);
    TRemoteMoveJournal(SftpMoveJournal(RuleDownloadFolder(rule))).Restore(module.PendingRemovals);
}

void RegisterSftpSource()
{
    TKindRegistry::Global().Add(SftpKindInfo());
    TSourceProcedures::Global().Register(QStringLiteral("[SFTP]"), [](TDmRule& rule) { CyclusSFTPGet(rule); });
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmSFTP"),
                                           [](TDmRule&) -> QObject* { return new TDmSFTP(); });
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmSFTPGet"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* m = qobject_cast<TDmSFTP*>(module);
            if (!m) {
                error = QStringLiteral("not an SFTP module");
                return false;
            }
            m->DirectionId = 1;
            RestoreSftpMoves(rule, *m);
            m->OnLog = [&rule](int level, const QString& text) {
                rule.UpdateLogging(0, level, QStringLiteral("[SFTP]"), text);
            };
            QString text = m->DisconnectSFTP();
            if (!text.isEmpty()) rule.UpdateLogging(0, 1, kTag, QStringLiteral("InitSFTP Exception: ") + text);
            rule.UpdateLogging(0, 10, kTag, QStringLiteral("InitDmSFTPGet Successful"));
            return true;
        });
}
