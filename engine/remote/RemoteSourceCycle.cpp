/*
 * Runs one cycle of a rule over a remote store. Run connects, finishes the removals left by
 * earlier moves, lists the folders and passes their entries to HandleFile, which filters a file,
 * asks the hook, claims it and then deletes, moves or copies it. A fetched copy is written under a
 * temporary name, renamed and registered for delivery. In a move through such a copy,
 * RemoveDelivered takes the server's file away once the copy is neither registered nor on the
 * disk. The list of pending removals lives in the store's state, so it outlasts this object's
 * counter and stop flag.
 */
#include "RemoteSourceCycle.h"

#include "Connector.h"
#include "DownloadBoot.h"
#include "FileNameBytes.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalScans.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceRemoteSteps.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString ErrnoText() { return QString::fromLocal8Bit(::strerror(errno)); }

// Uses lstat, so a symbolic link is not regular, whatever it points to.
bool Regular(const QString& path, struct stat& st)
{
    return ::lstat(NameToBytes(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TRemoteSourceCycle::TRemoteSourceCycle(TDmRule& rule, IRemoteStore& store)
    : FRule(rule), FStore(store), FTexts(store.Texts()),
      FPrefix(rule.DisplayName() + QLatin1Char(' ') + store.Texts().Tag + QLatin1Char(' '))
{
}

void TRemoteSourceCycle::Log(int level, const QString& text) const
{
    FRule.UpdateLogging(0, level, FTexts.Tag, text);
}

TRemoteOutcome TRemoteSourceCycle::Tell() const { return {FRule, FPrefix, FTexts.Tag, FTexts.EventId}; }

void TRemoteSourceCycle::Outcome(bool ok, const QString& name, const QString& subPath, const QString& localFolder,
                                 const QString& localName) const
{
    Tell().File(ok, FStore.RootPath(), name, subPath, localFolder, localName, FStore.CtrlInfo());
}

// Either reason ends the cycle: the file limit reached here, or the source thread being
// terminated. Run asks before each folder and after each file, so a file in hand is finished
// first.
bool TRemoteSourceCycle::Stopped() const { return FStop || FRule.SourceThread.Terminated(); }

// Files deleted on the server and earlier copies handed on again do not come here, so they do not
// use up the limit.
void TRemoteSourceCycle::Counted(const QString& subPath)
{
    ++FCount;
    DropCreatePaths(FRule, subPath);
    const int most = FRule.DmRuleOptions->MaxFilesAtOnce();
    // Zero or less means no limit. With a limit of 3 the third file sets FStop, and Run leaves its
    // loops before the fourth.
    if (most > 0 && FCount >= most) {
        Log(10, QStringLiteral("Maximum Files at Once Reached"));
        FStop = true;
    }
}

bool TRemoteSourceCycle::LocalFolderFor(const QString& subPath, QString& localFolder) const
{
    auto* df = FRule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    const QString root = FStore.RootPath();
    // Levels are appended directly, so FTempRoot has to end with a slash. With the root /in/ and
    // the sub-path /in/a/b/ the result is FTempRoot followed by a/b/; without sub-folders, or
    // outside the root, it is FTempRoot alone.
    localFolder = FTempRoot;
    if (!df || !df->IncSub() || !subPath.startsWith(root)) return true;
    for (const QString& level : subPath.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // The levels are names told by the server, so each must be accepted before it becomes part
        // of a local path. One refused level refuses the file.
        if (!FStore.AcceptableName(level)) {
            Log(1, QStringLiteral("Folder name refused: ") + ServerText(level));
            return false;
        }
        localFolder += level + QLatin1Char('/');
    }
    Log(10, FTexts.AdjustPath + localFolder);
    return true;
}

// True tells HandleFile to leave the file for this cycle, whether its copy was handed on again or
// is still waiting.
bool TRemoteSourceCycle::EarlierCopyWaits(const QString& remote, const QString& local, const TRemoteEntry& entry,
                                          const QString& localFolder)
{
    TRemoteSourceState& state = FStore.State();
    struct stat st {};
    // A copy the "On Temp File" hook left behind is not waiting for anyone:
    // the server's file is fetched anew over it.
    if (state.DroppedCopies.remove(local) && Regular(local, st) && !FetchedCopyRegistered(FRule, local))
        ::unlink(NameToBytes(local).constData());
    // Where left copies are not handed on again, a move of the file waiting
    // for its removal holds it too.
    const bool handsOn = FStore.HandsOnLeftCopies();
    const bool pending = !handsOn && std::any_of(state.PendingRemovals.begin(), state.PendingRemovals.end(),
                                                 [&](const TRemotePendingRemoval& p) { return p.Remote == remote; });
    const bool there = ::lstat(NameToBytes(local).constData(), &st) == 0;
    if (!there && !pending) return false;
    // A copy of this name not delivered yet is never replaced: the server's
    // file waits for a later cycle.
    if (!there || !handsOn || !S_ISREG(st.st_mode) || FetchedCopyRegistered(FRule, local)) {
        Log(10, QStringLiteral("Earlier download not delivered yet: ") + local);
        return true;
    }
    Log(2, QStringLiteral("Earlier download handed on again: ") + local);
    // Size and time are taken from the copy on the disk, not from the entry, since the server's
    // file may have changed after that copy was fetched.
    RegisterFetchedCopy(FRule, local, FFilePrefix, entry.Name, qint64(st.st_size),
                        QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC), localFolder, FTempRoot, remote,
                        FTexts.SourceType);
    return true;
}

// Into local through local + ".tmpdwnld" (made O_EXCL unless a partial copy
// of the same server file is continued): the listed size arrived, the data
// are on the disk through the copy's own descriptor when flush is set, and
// only then does the copy take its name, never over another file.
bool TRemoteSourceCycle::FetchCopy(const QString& remote, const TRemoteEntry& entry, const QString& local,
                                   bool forMove, bool flush, TRemoteFetched& fetched)
{
    const QString partial = local + QStringLiteral(".tmpdwnld");
    const QByteArray partialBytes = NameToBytes(partial);
    struct stat st {};
    const bool there = ::lstat(partialBytes.constData(), &st) == 0;
    // Only a partial copy smaller than the listed size can be continued: with 4096 bytes listed,
    // 4096 or more on the disk start again from 0, while for 1000 the store decides.
    const qint64 offset =
        there && S_ISREG(st.st_mode) && st.st_size < entry.Size ? FStore.ResumeOffset(partial, entry, st.st_size) : 0;
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    if (offset == 0) {
        // The old partial copy has to go first, or O_EXCL would make the open fail. A continued
        // copy is opened without that flag because its bytes are kept.
        if (there) ::unlink(partialBytes.constData());
        flags |= O_EXCL;
    }
    const int fd = ::open(partialBytes.constData(), flags, 0600);
    if (fd < 0) {
        Log(1, QStringLiteral("Get Exception Error: cannot create ") + partial + QStringLiteral(": ") + ErrnoText());
        return false;
    }
    // Closes the descriptor on each return below. It stays open until after the rename, so the
    // store's steps and the flush work on the very file that was written.
    struct TFd {
        int Fd;
        ~TFd() { ::close(Fd); }
    } guard{fd};
    FStore.FetchStarted(fd, partial, entry, offset);
    qint64 written = 0;
    TRemoteResult r = FStore.Fetch(remote, entry, fd, offset, written);
    // Reset whatever the fetch returned, so a failed one leaves no progress showing.
    FRule.SourceRuleProgress.store(0);
    // A new file (made here, O_EXCL) holds just what was read.
    if (r && offset > 0 && ::ftruncate(fd, off_t(offset + written)) != 0)
        r = TRemoteResult::Failure(QStringLiteral("cannot size the copy"));
    // Only the bytes of this fetch are in written, so the offset is added: 1000 kept and 3096 read
    // match a listed 4096.
    if (r && FStore.SizeChecked() && offset + written != entry.Size)
        r = TRemoteResult::Failure(QStringLiteral("size of the copy %1 differs from the listed size %2")
                                       .arg(offset + written)
                                       .arg(entry.Size));
    if (r) r = FStore.Transferred(fd, partial);
    // The flush follows Transferred, which still gets the descriptor, and precedes the rename, so
    // the final name does not appear before the data are on the disk.
    if (r && flush && ::fdatasync(fd) != 0)
        r = TRemoteResult::Failure(QStringLiteral("cannot flush the copy: ") + ErrnoText());
    // Starts from the listed values without a checksum and is then handed to Complete. HandleFile
    // uses its size and time for the pending removal and its checksum for the registration.
    fetched = {entry.Size, entry.MTimeUTC, QString()};
    if (r) r = FStore.Complete(*this, fd, remote, partial, local, entry, forMove, fetched);
    // A failure with an empty text is not logged here but still fails the fetch. The partial copy
    // is not unlinked at this point, so a later try can continue or replace it.
    if (!r) {
        if (!r.Error.isEmpty()) Log(1, QStringLiteral("Get Exception Error: ") + r.Error);
        return false;
    }
    QString error;
    if (!PlaceFetchedCopy(partial, local, flush, error)) {
        Log(1, QStringLiteral("Rename Exception Error: ") + error);
        return false;
    }
    return true;
}

// DestRuleFunction picks the work: 2 deletes on the server, 0 moves and 1 copies. The cheap tests
// come first, and the hook and the claim only when the file is really due.
void TRemoteSourceCycle::HandleFile(const QString& subPath, TRemoteEntry entry)
{
    TDmRule& rule = FRule;
    IRemoteStore& s = FStore;
    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    const int function = rule.DmRuleOptions->DestRuleFunction();
    // Admit gets the entry before name, size and time are taken from it, so the steps below work
    // with the entry as Admit leaves it.
    if (!s.Admit(subPath, entry)) return;
    const QString& name = entry.Name;
    const qint64 size = entry.Size;
    const QDateTime& time = entry.MTimeUTC;
    Log(10, QStringLiteral("File found ") + name + QStringLiteral(", Size ") + QString::number(size) +
                QStringLiteral(", Time ") + time.toString(Qt::ISODate));
    rule.SourceInfo.SetValue(FTexts.Tag + QLatin1Char(' ') + name + QStringLiteral(", Size ") + QString::number(size));
    const QString remote = subPath + name;
    if (ff) {
        // The callback lets the filter remove the server's file. It has no result to return, so a
        // failed removal is reported by an exception.
        if (!PassesRemoteFileFilter(rule, ff, FPrefix, FTexts.Tag, subPath, name, size, time, [&] {
                const TRemoteResult r = s.Remove(remote);
                if (!r) throw std::runtime_error(r.Error.toStdString());
            }))
            return;
        Log(10, QStringLiteral("Check Empty Files"));
        if (size == 0 && !ff->InclEmpty()) {
            Log(10, QStringLiteral("File ") + remote + QStringLiteral(" skipped: empty files are not included"));
            return;
        }
    }
    // Set before the stability test, so a file that is still changing counts as found. Otherwise
    // Run would clear the remembered values, and the file could not be compared in the next cycle.
    FFound = true;
    if (ff) {
        Log(10, QStringLiteral("Check Stabilized"));
        // Called even when stabilizing is off; its verdict counts only when it is on.
        const bool stable = CheckStabilized(FPrefix, rule.UseDebug(), ff->UseStabilize(), subPath, name,
                                            FileStabilityValue(size, time.toMSecsSinceEpoch()), s.State().Stability);
        if (ff->UseStabilize() && !stable) return;
    }

    const QString url = s.Url(remote);
    const bool exclLocked = ff && ff->ExclLocked();
    if (function == 2) {
        // The hook is asked before the claim, so a file it refuses never takes one.
        if (!Tell().GetHook(FTexts.GetHook, name, s.RootPath(), subPath, size, time, s.CtrlInfo())) return;
        TRemoteClaim claim(rule, FTexts.Tag, FPrefix, remote, exclLocked);
        if (!claim.Held()) return;
        Log(2, QStringLiteral("Delete ") + url);
        const TRemoteResult r = s.Remove(remote);
        if (!r) {
            Log(1, QStringLiteral("Delete Exception Error ") + r.Error);
            Log(1, QStringLiteral("Delete Error ") + url + QLatin1Char(';') + QString::number(size));
            Outcome(false, name, subPath, QString(), QString());
            return;
        }
        Log(1, QStringLiteral("Deleted ") + url + QLatin1Char(';') + QString::number(size));
        Outcome(true, name, subPath, QString(), QString());
        return;
    }

    // Local folder: the download folder, with the sub-folder below the root.
    Log(10, FTexts.CreateSubPath);
    QString localFolder;
    if (!LocalFolderFor(subPath, localFolder)) return;
    if (function == 0 && s.ServerMoves()) {
        if (!Tell().GetHook(FTexts.GetHook, name, s.RootPath(), subPath, size, time, s.CtrlInfo())) return;
        TRemoteClaim claim(rule, FTexts.Tag, FPrefix, remote, exclLocked);
        if (!claim.Held()) return;
        Log(10, QStringLiteral("Get File ") + name + QLatin1Char(' ') + QString::number(size) +
                    QStringLiteral(" bytes"));
        // The store does the whole move itself: nothing passes through FetchCopy and no pending
        // removal is noted here. Only a successful move counts toward the limit.
        if (s.MoveOnServer(*this, subPath, entry, localFolder)) Counted(subPath);
        return;
    }
    const QString local = localFolder + name;
    // The file name comes from the server, so the joined path must lie inside the download folder
    // before a folder is made or a file opened there.
    if (!InsideFolder(FTempRoot, local) || !ForceFolder(localFolder)) {
        Log(1, QStringLiteral("Local path refused: ") + local);
        Tell().Error(s.RootPath(), name, subPath, localFolder, s.CtrlInfo());
        return;
    }
    // Tested ahead of the hook and the claim, so a file that has to wait does not run the hook
    // again in each cycle.
    if (EarlierCopyWaits(remote, local, entry, localFolder)) return;

    if (!Tell().GetHook(FTexts.GetHook, name, s.RootPath(), subPath, size, time, s.CtrlInfo())) return;
    TRemoteClaim claim(rule, FTexts.Tag, FPrefix, remote, exclLocked);
    if (!claim.Held()) return;
    Log(10, QStringLiteral("Get File ") + name + QLatin1Char(' ') + QString::number(size) + QStringLiteral(" bytes"));
    Log(2, (function == 0 ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + url);
    // Unflushed only while the marker names this boot.
    const bool flush = !s.State().DownloadBootMarked || DownloadCopiesKept(rule);
    QElapsedTimer timer;
    timer.start();
    TRemoteFetched fetched;
    bool ok = FetchCopy(remote, entry, local, function == 0, flush, fetched);
    const qint64 elapsed = timer.elapsed();
    if (ok) {
        // The hook sees the copy before it is registered, so it can still stop the delivery. A
        // dropped copy gives neither a success nor an error outcome, and a move then notes no
        // pending removal, so the server's file stays. The name is kept for EarlierCopyWaits to
        // clear the copy away.
        switch (Tell().TempFileHook(name, FTempRoot, localFolder, s.CtrlInfo())) {
            case TRemoteOutcome::TTempVerdict::Keep:
                break;
            case TRemoteOutcome::TTempVerdict::Failed:
                ok = false;
                break;
            case TRemoteOutcome::TTempVerdict::Dropped:
                s.State().DroppedCopies.insert(local);
                return;
        }
    }
    const QString outcome = url + QStringLiteral(" to ") + local + QLatin1Char(';') + QString::number(size);
    if (!ok) {
        Log(1, (function == 0 ? QStringLiteral("Move Error ") : QStringLiteral("Copy Error ")) + outcome);
        Outcome(false, name, subPath, localFolder, name);
        return;
    }
    if (s.UseCtrlInfo()) Log(1, RemoteTransferLine(size, elapsed));
    // A copy is finished as far as the server is concerned, so it is reported and remembered now.
    // A move is reported by RemoveDelivered, when its server file is dealt with.
    if (function == 1) {
        Log(1, QStringLiteral("Copied ") + outcome);
        Outcome(true, name, subPath, localFolder, name);
        RememberFile(rule, FTexts.Tag, remote, size, time);
    }
    claim.Release();
    if (function == 0) {
        // Written before the copy can be delivered.
        TRemoteSourceState& state = s.State();
        TRemotePendingRemoval p;
        p.Local = local;
        p.Remote = remote;
        // Taken from fetched because RemoveDelivered compares both values with what the server
        // tells before it deletes anything.
        p.Size = fetched.Size;
        p.MTimeUTC = fetched.MTimeUTC;
        state.PendingRemovals.push_back(p);
        if (!s.MoveJournal().isEmpty()) TRemoteMoveJournal(s.MoveJournal()).Append(state.PendingRemovals.back(), false);
    }
    RegisterFetchedCopy(rule, local, FFilePrefix, name, size, time, localFolder, FTempRoot, remote, FTexts.SourceType,
                        fetched.Checksum);
    Counted(subPath);
}

// The server's files of delivered moves go; the others wait.
void TRemoteSourceCycle::RemoveDelivered()
{
    TRemoteSourceState& state = FStore.State();
    std::vector<TRemotePendingRemoval> waiting;
    for (const TRemotePendingRemoval& p : state.PendingRemovals) {
        struct stat st {};
        // Either sign is enough to wait: a registered copy is still due for delivery, and one on
        // the disk has not left the download folder.
        if (FetchedCopyRegistered(FRule, p.Local) || ::lstat(NameToBytes(p.Local).constData(), &st) == 0) {
            waiting.push_back(p);
            continue;
        }
        const QString url = FStore.Url(p.Remote);
        const QString outcome = url + QStringLiteral(" to ") + p.Local + QLatin1Char(';') + QString::number(p.Size);
        const QFileInfo remoteInfo(p.Remote), localInfo(p.Local);
        // The listed entry is gone by now, so the names are rebuilt from the two paths:
        // /in/a/x.txt gives x.txt and /in/a/. Only a finished move is remembered.
        auto moved = [&](bool ok) {
            Outcome(ok, remoteInfo.fileName(), WithSlash(remoteInfo.path()), WithSlash(localInfo.path()),
                    localInfo.fileName());
            if (ok) RememberFile(FRule, FTexts.Tag, p.Remote, p.Size, p.MTimeUTC);
        };
        bool found = false;
        qint64 size = -1;
        QDateTime time;
        TRemoteResult r = FStore.Stat(p.Remote, found, size, time);
        // A server file already gone counts as moved, since its copy was delivered and nothing is
        // left to remove. A failed Stat skips this and the next two tests and is kept for another
        // try.
        if (r && !found) {
            Log(1, QStringLiteral("Moved ") + outcome);
            moved(true);
            continue;
        }
        // A difference in either value is enough, such as 100 bytes fetched and 120 found now. The
        // entry also leaves the list, or the same error would come back in each cycle.
        if (r && (size != p.Size || time != p.MTimeUTC)) {
            // Changed since it was fetched: the new content is fetched in its turn.
            Log(1, QStringLiteral("Delete Exception Error ") + p.Remote +
                       QStringLiteral(" changed on the server since it was fetched; kept"));
            Log(1, QStringLiteral("Move Error ") + outcome);
            moved(false);
            continue;
        }
        if (r) {
            Log(2, QStringLiteral("Delete ") + url);
            r = FStore.Remove(p.Remote);
        }
        if (r) {
            Log(1, QStringLiteral("Moved ") + outcome);
            moved(true);
            continue;
        }
        Log(1, QStringLiteral("Delete Exception Error ") + r.Error);
        Log(1, QStringLiteral("Move Error ") + outcome);
        moved(false);
        waiting.push_back(p);
    }
    // Entries can only leave the list here, so an equal size means an unchanged list and the
    // journal need not be rewritten.
    const bool changed = waiting.size() != state.PendingRemovals.size();
    state.PendingRemovals.swap(waiting);
    if (changed && !FStore.MoveJournal().isEmpty())
        TRemoteMoveJournal(FStore.MoveJournal()).Rewrite(state.PendingRemovals, false);
}

void TRemoteSourceCycle::Run()
{
    TDmRule& rule = FRule;
    IRemoteStore& s = FStore;
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    const bool incSub = df && df->IncSub();
    // The value counts cycles with sub-folders. With a RescanAfter of 3, Folders gets true at 0
    // and false at 1 and 2; at 3 the count returns to 0 and the known folders are forgotten.
    if (df && df->RescanAfterValue() >= df->RescanAfter()) {
        df->SetRescanAfterValue(0);
        s.ForgetFolders();
    }
    s.ClearCtrlInfo();

    Log(10, FTexts.Connecting);
    TRemoteResult r = s.Connect();
    // Without a connection the cycle ends here: pending removals wait, the rescan count does not
    // advance and no "no file" outcome is told.
    if (!r) {
        Log(1, r.Error);
        Tell().ConnectError(QString(), FTexts.ConnectWhere + s.Address() + QStringLiteral(" , Connect Error"),
                            s.CtrlInfo());
        return;
    }
    // Deliveries of an earlier cycle may have finished since.
    RemoveDelivered();
    const QStringList folders = s.Folders(incSub && df->RescanAfterValue() == 0);
    if (incSub) df->SetRescanAfterValue(df->RescanAfterValue() + 1);

    FTempRoot = RuleDownloadFolder(rule);
    ForceFolder(FTempRoot);
    s.CheckBoot();
    const QString rawPrefix = ff ? ff->PreFixName() : QString();
    if (!rawPrefix.trimmed().isEmpty()) FFilePrefix = ExpandVarMacros(rawPrefix, rule.PSCVar());
    const QString changeError = QStringLiteral("\" on ") + FTexts.ServerName + QStringLiteral(" Server;");
    for (int i = 0; i < folders.size() && !Stopped(); ++i) {
        const QString subPath = WithSlash(folders[i]);
        // A folder that cannot be entered is reported and passed over; the next ones still get
        // their turn.
        if (!s.EnterFolder(subPath)) {
            Log(1, QStringLiteral("Error Change Directory to \"") + subPath + changeError);
            Tell().Error(s.RootPath(), QString(), subPath, QString(), s.CtrlInfo());
        } else {
            Log(10, QStringLiteral("List Directory ") + subPath + rawPrefix + QLatin1Char('*'));
            std::vector<TRemoteEntry> entries;
            // All pages are gathered before the first file is handled, so deletions and moves do
            // not change a folder while it is being listed.
            r = s.List(subPath, FFilePrefix, [&](const std::vector<TRemoteEntry>& page) {
                entries.insert(entries.end(), page.begin(), page.end());
                return true;
            });
            if (!r) {
                Log(1, QStringLiteral("List Directory of \"") + subPath + QStringLiteral("\" Exception: ") + r.Error);
                // Pages that arrived before the failure are thrown away, so a partial listing is
                // not acted on.
                entries.clear();
            }
            // The store decides what a failed listing means: a folder error with its own outcome,
            // or just a folder with no items.
            if (!r && s.ListFailureIsFolderError()) {
                Log(1, QStringLiteral("Error Change Directory to \"") + subPath + changeError);
                Tell().Error(s.RootPath(), QString(), subPath, QString(), s.CtrlInfo());
            } else {
                Log(10, QStringLiteral("Items found: ") + QString::number(entries.size()));
                for (const TRemoteEntry& e : entries) {
                    HandleFile(subPath, e);
                    // Cleared after each file, so its control text is not reported with the next
                    // one.
                    s.ClearCtrlInfo();
                    if (Stopped()) break;
                }
            }
        }
        // Asked after each folder, as the connection may have been lost. On failure the remaining
        // folders wait for another cycle, but the steps after the loop still run.
        r = s.Connect();
        if (!r) {
            Log(1, r.Error);
            break;
        }
    }
    // When no file got past the filters, the remembered stability values have nothing to be
    // compared with and are dropped.
    if (!FFound && ff && ff->UseStabilize()) s.State().Stability.Clear();
    Tell().NoFile(FFound, s.CtrlInfo());

    // Moves: the server's files go once their copies are delivered.
    if (!s.State().PendingRemovals.empty() && !rule.SourceThread.Terminated()) {
        // Waiting here lets a move finish in the cycle that fetched it. Whatever is still
        // undelivered afterwards stays pending for the next Run.
        rule.WaitForDeliveries();
        // The connection may have ended during the wait, so it is made again only if needed.
        if (s.Connected() || s.Connect()) RemoveDelivered();
    }
    // A terminated thread disconnects even where the store would stay connected between cycles.
    if (!s.StayConnected() || rule.SourceThread.Terminated()) {
        const QString text = s.Disconnect();
        if (!text.isEmpty()) Log(1, text);
    }
}
