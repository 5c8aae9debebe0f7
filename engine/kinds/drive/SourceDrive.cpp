// The Drive source cycle: walks the folders below the start folder, skips
// trashed items and online documents, filters each file, fetches it into
// the rule's download folder and registers the local copy for the
// destinations, each copy once it is checked: when the next file has come
// (its MD5 made meanwhile) or at its folder's end.
//
// What a move never does here: remove the Drive file before its local copy
// is complete (the listed size and MD5) and delivered (a delivery flushes
// its own copy; copies left unflushed by a boot that ended are removed and
// fetched again, DownloadBoot.h); the removal waits for the cycle's
// deliveries and checks that the file is still the one fetched (size and
// checksum asked for again). Titles that would leave
// their folder ("/", "\", "..") are skipped; two files of one title get
// two local names, the copy keeping the Drive ID in FileSourceName.

#include "SourceDrive.h"
#include "RemoteSourceRegistration.h"
#include "DriveKind.h"
#include "SourceDriveFetch.h"

#include "DmDrive.h"
#include "DownloadBoot.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "FileNameBytes.h"
#include "GlobalFilters.h"
#include "GlobalKinds.h"
#include "GlobalScans.h"
#include "RuleFileInfo.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceCloud.h"
#include "SourceRemote.h"
#include "SourceRemoteSteps.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[DRIVEGET]");
constexpr int kEventId = 71;

// A file fetched whose digest may still be in hand, with what its
// registration needs.
struct TPendingFile {
    TDriveFetch Fetch;
    QString Name, SubPath, LocalFolder, LocalName, Shown, Outcome;
    qint64 Size = 0;
    QDateTime MTime;
    int Function = 0;
    std::unique_ptr<TRemoteClaim> Claim;  // held until the copy is checked and registered
    QElapsedTimer Timer;                  // from the start of the fetch
};

struct TCycle {
    TDmRule& Rule;
    TDmDrive& M;
    TRemoteOutcome Outcome;
    QString TempRoot;
    int Count = 0;  // files registered in this cycle
    bool Stop = false;
    QSet<QString> Seen{};       // folder IDs listed in this cycle
    QSet<QString> LocalUsed{};  // local paths given out in this cycle
    // The file before the one in hand: checked and registered once the
    // next one has come (its digest made meanwhile), or at the folder's end.
    std::unique_ptr<TPendingFile> Pending{};
    void Log(int level, const QString& text) const { Rule.UpdateLogging(0, level, kTag, text); }
    void Error(const QString& name, const QString& subPath, const QString& writePath) const
    {
        Outcome.Error(M.Directory, name, subPath, writePath, M.CtrlInfo.GetText());
    }
    // A file's outcome: its events and after-success or after-error command.
    void File(bool ok, const QString& name, const QString& subPath, const QString& localFolder,
              const QString& localName) const
    {
        Outcome.File(ok, M.Directory, name, subPath, localFolder, localName, M.CtrlInfo.GetText());
    }
};

QString TimeText(const QDateTime& t)
{
    return t.toString(Qt::ISODate);
}

// Moves whose Drive files wait for their delivery, beside the download
// folder: after a restart the copies left there are delivered again and
// their Drive files then go, instead of being fetched a second time.
TRemoteMoveJournal Journal(const QString& tempRoot)
{
    return TRemoteMoveJournal(QDir::cleanPath(tempRoot) + QStringLiteral(".drivemoves"));
}

void CheckBoot(TDmRule& rule, TDmDrive& m, const QString& tempRoot)
{
    if (m.DownloadBootMarked) return;
    bool cleared = false;
    m.DownloadBootMarked =
        CheckDownloadBoot(rule, kTag, tempRoot, DownloadBootMarker(tempRoot, QStringLiteral(".driveboot")),
                          Journal(tempRoot).Path(), DownloadCopiesKept(rule), cleared);
    if (cleared) m.PendingRemovals.clear();
}

void RewriteJournal(const TCycle& c)
{
    Journal(c.TempRoot).Rewrite(c.M.PendingRemovals, true);
}

}  // namespace

void RestoreDriveMoves(TDmRule& rule, TDmDrive& m)
{
    const QString tempRoot = RuleDownloadFolder(rule);
    CheckBoot(rule, m, tempRoot);
    const size_t known = m.PendingRemovals.size();
    Journal(tempRoot).Restore(m.PendingRemovals);
    // The copy's place below the download folder names the file.
    for (size_t i = known; i < m.PendingRemovals.size(); ++i) {
        TRemotePendingRemoval& p = m.PendingRemovals[i];
        p.Shown = QString(p.Local.mid(tempRoot.size())).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
}

namespace {

// A file handled with success, under its folder (cache form) and title.
void Remember(TCycle& c, const QString& shown, qint64 size, const QDateTime& mtimeUtc)
{
    TDmFileMem* mem = ActiveFileMemory(c.Rule);
    if (!mem) return;
    c.Log(10, QStringLiteral("Add to File Memory"));
    const int at = int(shown.lastIndexOf(QLatin1Char('\\')));
    if (!mem->RecordFile(shown.left(at + 1), shown.mid(at + 1), QString(), size, mtimeUtc))
        c.Log(1, QStringLiteral("Add to File Memory Error ") + shown);
}

// Removes a Drive file by the module's choice (trash or delete).
bool RemoveRemote(TCycle& c, const QString& id, const QString& shown)
{
    if (c.M.UseTrashNotDelete) {
        c.Log(2, QStringLiteral("Trash ") + shown);
        return c.M.TrashFileDrive(id, shown);
    }
    c.Log(2, QStringLiteral("Delete ") + shown);
    return c.M.DeleteFileDrive(id, shown);
}

// Checks the pending file's copy and registers it for the destinations;
// only from here on it counts as fetched.
void CompletePending(TCycle& c)
{
    if (!c.Pending) return;
    const std::unique_ptr<TPendingFile> p = std::move(c.Pending);
    TDmRule& rule = c.Rule;
    TDmDrive& m = c.M;
    const TDriveItem& item = p->Fetch.Item;
    const QString& local = p->Fetch.Local;
    const bool flush = p->Fetch.Flush;
    QString why;
    if (!CompleteDriveFetch(m, p->Fetch, why)) {
        c.Log(1, why);
        c.Log(1, (p->Function == 0 ? QStringLiteral("Move Error ") : QStringLiteral("Copy Error ")) +
                     p->Outcome);
        c.File(false, p->Name, p->SubPath, p->LocalFolder, p->LocalName);
        return;
    }
    if (m.UseCtrlInfo) c.Log(1, RemoteTransferLine(p->Size, p->Timer.elapsed()));
    if (m.AdjustFileTimes && p->MTime.isValid()) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(p->MTime.toSecsSinceEpoch());
        times[0].tv_nsec = times[1].tv_nsec = 0;
        if (::utimensat(AT_FDCWD, NameToBytes(local).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
            c.Log(1, QStringLiteral("Adjust File Times Exception Error: ") +
                         QString::fromLocal8Bit(strerror(errno)));
    }
    if (p->Function == 1) {
        c.Log(1, QStringLiteral("Copied ") + p->Outcome);
        c.File(true, p->Name, p->SubPath, p->LocalFolder, p->LocalName);
        Remember(c, p->Shown, p->Size, p->MTime);
    }
    ++c.Count;
    ++m.TotalFilesAdded;
    DropCreatePaths(rule, p->SubPath);
    if (p->Function == 0) {
        // On the disk before the copy can be delivered.
        m.PendingRemovals.push_back(
            {.Local = local, .Remote = item.Id, .ETag = item.Md5, .Shown = p->Shown, .Size = p->Size, .MTimeUTC = p->MTime});
        Journal(c.TempRoot).Append(m.PendingRemovals.back(), flush);
    }
    RegisterFetchedCopy(rule, local, QString(), p->LocalName, p->Size, p->MTime, p->LocalFolder, c.TempRoot,
                        p->Shown + QLatin1Char('#') + item.Id, 10);
}

void HandleFile(TCycle& c, const TDriveItem& item, const QString& subPath, bool inStart)
{
    TDmRule& rule = c.Rule;
    TDmDrive& m = c.M;
    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    const int function = rule.DmRuleOptions->DestRuleFunction();
    const QString& name = item.Name;
    const qint64 size = std::max<qint64>(0, item.Size);
    const QDateTime mtime = item.MTimeUTC;
    const QString shown = subPath + name;
    if (inStart && df && df->IncSub() && df->ExclRoot()) return;
    if (ff) {
        if (!PassesRemoteFileFilter(rule, ff, c.Outcome.Prefix, kTag, subPath, name, size, mtime,
                                    [&] { RemoveRemote(c, item.Id, shown); }))
            return;
        c.Log(10, QStringLiteral("Check Empty Files"));
        if (size == 0 && !ff->InclEmpty()) {
            c.Log(10, QStringLiteral("File ") + subPath + name + QStringLiteral(" skipped: empty files are not included"));
            return;
        }
    }
    m.OneFileFound = true;
    if (ff) {
        c.Log(10, QStringLiteral("Check Stabilized"));
        const bool stable =
            CheckStabilized(c.Outcome.Prefix, rule.UseDebug(), ff->UseStabilize(), subPath, name,
                            FileStabilityValue(size, mtime.toMSecsSinceEpoch()), m.StabFiles);
        if (ff->UseStabilize() && !stable) return;
    }
    if (!c.Outcome.GetHook(QStringLiteral("On Drive Get"), name, m.Directory, subPath, size, mtime,
                           m.CtrlInfo.GetText()))
        return;
    auto claim = std::make_unique<TRemoteClaim>(rule, kTag, c.Outcome.Prefix, subPath + name, ff && ff->ExclLocked());
    if (!claim->Held()) return;
    if (function == 2) {
        if (RemoveRemote(c, item.Id, shown)) {
            c.Log(1, QStringLiteral("Deleted ") + shown + QLatin1Char(';') + QString::number(size));
            c.File(true, name, subPath, QString(), name);
            Remember(c, shown, size, mtime);
        } else {
            c.Log(1, QStringLiteral("Delete Error ") + shown + QLatin1Char(';') + QString::number(size));
            c.File(false, name, subPath, QString(), name);
        }
        return;
    }
    // An earlier copy of this file not delivered yet: it comes again once
    // that one is gone.
    const bool waiting = std::any_of(m.PendingRemovals.begin(), m.PendingRemovals.end(),
                                     [&](const TRemotePendingRemoval& p) { return p.Remote == item.Id; });
    if (waiting) {
        c.Log(10, QStringLiteral("Earlier download not delivered yet: ") + shown);
        return;
    }
    c.Log(10, QStringLiteral("Create SubPath"));
    QString localFolder = c.TempRoot;
    if (df && df->IncSub() && !subPath.isEmpty()) {
        localFolder += QString(subPath).replace(QLatin1Char('\\'), QLatin1Char('/'));
        c.Log(10, QStringLiteral("Adjusting Tempory Path to: ") + localFolder);
    }
    if (!InsideFolder(c.TempRoot, localFolder + name) || !MakePrivateFolder(c.TempRoot, localFolder)) {
        c.Log(1, QStringLiteral("Local path refused: ") + localFolder + name);
        c.Error(name, subPath, localFolder);
        return;
    }
    // A name another file of this cycle took gets a free local one; a copy
    // of an earlier cycle still waiting keeps its name.
    QString localName = name;
    struct stat st {};
    const auto taken = [&](const QString& candidate) {
        const QString path = localFolder + candidate;
        return c.LocalUsed.contains(path) || ::lstat(NameToBytes(path).constData(), &st) == 0 ||
               ::lstat(NameToBytes(path + QStringLiteral(".tmpdwnld")).constData(), &st) == 0;
    };
    if (taken(localName)) {
        if (!c.LocalUsed.contains(localFolder + localName)) {
            c.Log(10, QStringLiteral("Earlier download not delivered yet: ") + localFolder + localName);
            return;
        }
        QString free, error;
        if (!FilenameIfExist(
                11, name, [&](const QString& n) { return taken(n) ? TExistProbe::Taken : TExistProbe::Free; },
                free, error)) {
            c.Log(1, QStringLiteral("No free local name for ") + shown + QStringLiteral(": ") + error);
            c.Error(name, subPath, localFolder);
            return;
        }
        c.Log(2, QStringLiteral("Title taken in this folder, fetched as ") + free + QStringLiteral(": ") +
                     shown);
        localName = free;
    }
    const QString local = localFolder + localName;
    c.LocalUsed.insert(local);
    c.Log(10, QStringLiteral("Get File ") + name + QLatin1Char(' ') + QString::number(size) +
                  QStringLiteral(" bytes"));
    c.Log(2, (function == 0 ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + shown);
    const QString outcome = shown + QStringLiteral(" to ") + local + QLatin1Char(';') + QString::number(size);
    // Unflushed only while the marker names this boot.
    const bool flush = !m.DownloadBootMarked || DownloadCopiesKept(rule);
    auto p = std::make_unique<TPendingFile>();
    p->Timer.start();
    QString why;
    if (!BeginDriveFetch(m, rule, item, local, flush, p->Fetch, why)) {
        c.Log(1, why);
        c.Log(1, (function == 0 ? QStringLiteral("Move Error ") : QStringLiteral("Copy Error ")) + outcome);
        c.File(false, name, subPath, localFolder, localName);
        return;
    }
    // The file before this one: its digest was made while this one came.
    CompletePending(c);
    p->Name = name;
    p->SubPath = subPath;
    p->LocalFolder = localFolder;
    p->LocalName = localName;
    p->Shown = shown;
    p->Outcome = outcome;
    p->Size = size;
    p->MTime = mtime;
    p->Function = function;
    p->Claim = std::move(claim);
    c.Pending = std::move(p);
}

void HandleContent(TCycle& c, const QString& folderId, const QString& subPath, int depth)
{
    TDmRule& rule = c.Rule;
    TDmDrive& m = c.M;
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    // Each folder once per cycle, however the Drive links them.
    if (c.Seen.contains(folderId)) return;
    c.Seen.insert(folderId);
    // The limit counts the files registered since the latest listing began:
    // each folder starts it again, and a limit reached anywhere ends the walk.
    m.TotalFilesAdded = 0;
    c.Log(1, QStringLiteral("Drive List Objects of ") + (subPath.isEmpty() ? m.Directory : subPath));
    std::vector<TDriveItem> items;
    QString error;
    if (!m.ListDrive(folderId, items, error)) {
        // Nothing of a folder listed only in part is handled.
        c.Log(1, QStringLiteral("Drive List Objects Exception Error: ") + error);
        c.Error(QString(), subPath, QString());
        return;
    }
    const int maxAtOnce = rule.DmRuleOptions->MaxFilesAtOnce();
    for (const TDriveItem& item : items) {
        rule.SourceRuleProgress.store(0);
        const qint64 size = item.IsFolder() || item.IsDocument() ? 0 : std::max<qint64>(0, item.Size);
        const QString time = TimeText(item.MTimeUTC);
        const QString facts = ServerText(item.Name) + QStringLiteral(", Path: ") + subPath +
                              QStringLiteral(", Size: ") + QString::number(size) +
                              QStringLiteral(", Time: ") + time;
        const QString info = kTag + QLatin1Char(' ') + ServerText(item.Name) + QStringLiteral(", Size: ") +
                             QString::number(size) + QStringLiteral(", Time: ") + time;
        if (item.Trashed) {
            c.Log(2, QStringLiteral("Skip Trashed Oject, Name: ") + facts);
            rule.SourceInfo.SetValue(info);
            continue;
        }
        if (item.IsDocument()) {
            c.Log(2, QStringLiteral("Skip Google Document Oject, Name: ") + facts);
            rule.SourceInfo.SetValue(info);
            continue;
        }
        if (const QString why = CloudNameRefusal(item.Name); !why.isEmpty()) {
            c.Log(1, QStringLiteral("Title not usable as a local name, skipped (") + why +
                         QStringLiteral("): ") + facts);
            continue;
        }
        if (item.IsFolder()) {
            if (df && df->IncSub()) {
                const QString childSub = subPath + item.Name + QLatin1Char('\\');
                const int childDepth = depth + 1;
                c.Log(1, QStringLiteral("DriveFolder Oject found, SubPath: ") + ServerText(item.Name) +
                             QStringLiteral(", Path: ") + childSub + QStringLiteral(", Size: 0, Time: ") +
                             time);
                rule.SourceInfo.SetValue(kTag + QStringLiteral(" , Size: 0, Time: ") + time);
                c.Log(10, QStringLiteral("ObjectID: ") + item.Id);
                bool enter = childDepth <= TDmDrive::kMaxDepth;
                if (df->SubScanDepth() != 0 && childDepth > df->SubScanDepth()) enter = false;
                if (enter && (df->SubFilterDepth() == 0 || childDepth <= df->SubFilterDepth())) {
                    enter = DirMatchesMasks(
                                QStringLiteral("/"),
                                QLatin1Char('/') + QString(subPath).replace(QLatin1Char('\\'), QLatin1Char('/')),
                                item.Name, df->InclMasks(), df->ExclMasks()) &&
                            PassesRemoteFolderFilter(rule, *df, kTag, item.MTimeUTC, [&]() -> qint64 {
                                quint64 total = 0;
                                return m.GetFolderSizeDrive(item.Id, total) ? qint64(total) : -1;
                            });
                }
                if (enter) {
                    // Made at the destinations unless a file below it brings it anyway.
                    RecordCreatePath(rule, QString(), childSub);
                    if (df->DelEmptySub()) m.EmptyPathList.emplace_back(childSub, item.Id);
                    // This folder's last file is handed on before the next folder's.
                    CompletePending(c);
                    HandleContent(c, item.Id, childSub, childDepth);
                }
            }
        } else {
            c.Log(1, QStringLiteral("DriveFile Oject found, Name: ") + facts);
            rule.SourceInfo.SetValue(info);
            c.Log(10, QStringLiteral("ObjectID: ") + item.Id + QStringLiteral(", MD5: ") + item.Md5);
            HandleFile(c, item, subPath, depth == 0);
            // A file in hand counts once it is checked.
            if (maxAtOnce > 0 && c.Pending && m.TotalFilesAdded + 1 >= maxAtOnce) CompletePending(c);
            if (maxAtOnce > 0 && m.TotalFilesAdded >= maxAtOnce) {
                c.Log(10, QStringLiteral("Maximum Files at Once Reached"));
                c.Stop = true;
            }
        }
        if (c.Stop || rule.SourceThread.Terminated()) break;
        m.CtrlInfo.Clear();
    }
    CompletePending(c);
}

// The Drive files of delivered moves go; the others wait. A file changed
// since it was fetched stays (its new content comes in its turn); a failed
// removal keeps the entry and fails the rule.
void RemoveDelivered(TCycle& c)
{
    TDmRule& rule = c.Rule;
    TDmDrive& m = c.M;
    std::vector<TRemotePendingRemoval> waiting;
    for (const TRemotePendingRemoval& p : m.PendingRemovals) {
        if (!CloudCopyDelivered(rule, p.Local)) {
            waiting.push_back(p);
            continue;
        }
        const QString outcome =
            p.Shown + QStringLiteral(" to ") + p.Local + QLatin1Char(';') + QString::number(p.Size);
        const QFileInfo local(p.Local);
        // The journal keeps the shown path; a file fetched under a free local
        // name has no folder part to tell apart.
        const QString shownSub = p.Shown.endsWith(local.fileName())
                                     ? p.Shown.left(p.Shown.size() - local.fileName().size())
                                     : QString();
        const auto told = [&](bool ok) {
            c.File(ok, local.fileName(), shownSub, local.path() + QLatin1Char('/'), local.fileName());
        };
        TDriveItem now;
        QString why;
        if (!m.GetItemDrive(p.Remote, now, why)) {
            if (why.startsWith(QLatin1String("HTTP status 404"))) {
                c.Log(1, QStringLiteral("Moved ") + outcome);
            told(true);
                Remember(c, p.Shown, p.Size, p.MTimeUTC);
                continue;
            }
            c.Log(1, QStringLiteral("Delete ") + p.Shown + QStringLiteral(" Exception: ") + why);
            c.Log(1, QStringLiteral("Move Error ") + outcome);
            told(false);
            waiting.push_back(p);
            continue;
        }
        if (now.Trashed) {
            c.Log(1, QStringLiteral("Moved ") + outcome);
            told(true);
            Remember(c, p.Shown, p.Size, p.MTimeUTC);
            continue;
        }
        if (now.Size != p.Size || (!p.ETag.isEmpty() && now.Md5.compare(p.ETag, Qt::CaseInsensitive) != 0)) {
            c.Log(1, QStringLiteral("Delete ") + p.Shown +
                         QStringLiteral(" skipped: changed since it was fetched"));
            c.Log(1, QStringLiteral("Move Error ") + outcome);
            continue;
        }
        if (RemoveRemote(c, p.Remote, p.Shown)) {
            c.Log(1, QStringLiteral("Moved ") + outcome);
            told(true);
            Remember(c, p.Shown, p.Size, p.MTimeUTC);
            continue;
        }
        c.Log(1, QStringLiteral("Move Error ") + outcome);
        told(false);
        waiting.push_back(p);
    }
    const bool changed = waiting.size() != m.PendingRemovals.size();
    m.PendingRemovals.swap(waiting);
    if (changed) RewriteJournal(c);
}

// Emptied folders go deepest first, each listed again just before: a
// folder holding any file (a zero-length one too) stays.
void RemoveEmptied(TCycle& c)
{
    TDmDrive& m = c.M;
    std::vector<std::pair<QString, QString>> folders = m.EmptyPathList;
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return a.first.count(QLatin1Char('\\')) > b.first.count(QLatin1Char('\\'));
    });
    for (const auto& [path, id] : folders) {
        if (c.Rule.SourceThread.Terminated()) break;
        if (!m.FolderIsEmptyDrive(id)) continue;
        if (m.UseTrashNotDelete)
            m.TrashFolderDrive(id, path);
        else
            m.DeleteFolderDrive(id, path);
    }
    m.EmptyPathList.clear();
}

void ConnectError(TCycle& c, const QString& error)
{
    TDmRule& rule = c.Rule;
    c.Log(1, QStringLiteral("Connect Error, ") + error);
    c.Outcome.ConnectError(QStringLiteral("Connect Error"), QStringLiteral("[Drive] ") + c.M.RootURL,
                           c.M.CtrlInfo.GetText());
}

}  // namespace

void CyclusDriveGet(TDmRule& rule)
{
    if (!IsDrive(rule.DmRuleOptions->Source())) return;
    auto* m = qobject_cast<TDmDrive*>(rule.Slot(QStringLiteral("DmDriveGet")));
    if (!m) return;
    const QString tempRoot = RuleDownloadFolder(rule);
    TCycle c{
        rule, *m,
        TRemoteOutcome{rule, rule.DisplayName() + QLatin1Char(' ') + kTag + QLatin1Char(' '), kTag, kEventId},
        tempRoot};
    m->OnLog = [&rule](int level, const QString& text) {
        rule.UpdateLogging(0, level, QStringLiteral("[DRIVE]"), text);
    };
    m->CtrlInfo.Clear();
    QString error;
    if (!m->ConnectDrive(error)) {
        ConnectError(c, error);
        return;
    }
    c.Log(1, QStringLiteral("Connected to ") + m->RootURL);
    m->EmptyPathList.clear();
    m->OneFileFound = false;
    m->TotalFilesAdded = 0;
    m->TotalFilesAbort = false;
    if (!MakePrivateFolder(tempRoot, tempRoot)) {
        c.Log(1, QStringLiteral("Download folder not usable: ") + tempRoot);
        c.Error(QString(), QString(), tempRoot);
        return;
    }
    CheckBoot(rule, *m, tempRoot);
    // Deliveries of an earlier cycle may have finished since.
    RemoveDelivered(c);
    if (auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"))) {
        const QString prefix = ff->PreFixName().trimmed();
        if (!prefix.isEmpty()) c.Log(10, QStringLiteral("Search in PreFix ") + prefix);
    }
    c.Log(10,
          QStringLiteral("Handle Content of ") + m->Directory + QStringLiteral(", ID: ") + m->DirectoryID);
    TDriveItem start;
    if (!m->GetItemDrive(
            m->DirectoryID.trimmed().isEmpty() ? QStringLiteral("root") : m->DirectoryID.trimmed(), start,
            error)) {
        c.Log(1, QStringLiteral("Handle Content Exception Error ") + error);
        c.Error(QString(), QString(), QString());
    } else if (!start.IsFolder() || start.Trashed) {
        c.Log(1, QStringLiteral("Handle Content of <> Folder, skip"));
    } else {
        if (m->DirectoryID.trimmed().isEmpty()) m->DirectoryID = start.Id;
        m->Directory = start.Name + QLatin1Char('\\');
        HandleContent(c, start.Id, QString(), 0);
    }
    m->TotalFilesAbort = c.Stop;

    // Moves: the Drive files go once their copies are delivered.
    if (!m->PendingRemovals.empty() && !rule.SourceThread.Terminated()) {
        rule.WaitForDeliveries();
        RemoveDelivered(c);
    }
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    if (!rule.SourceThread.Terminated() && df && df->IncSub() && df->DelEmptySub()) RemoveEmptied(c);
    c.Outcome.NoFile(m->OneFileFound, m->CtrlInfo.GetText(), false);
    if (!m->StayConnected() || rule.SourceThread.Terminated()) {
        const QString text = m->DisconnectDrive();
        if (text.isEmpty())
            c.Log(10, QStringLiteral("Disconnected"));
        else
            c.Log(1, QStringLiteral("Disconnect Error, ") + text);
    }
}

bool InitDrive(TDmRule& rule, TDmDrive& m)
{
    m.OnLog = [&rule](int level, const QString& text) {
        rule.UpdateLogging(0, level, QStringLiteral("[DRIVE]"), text);
    };
    const QString text = m.DisconnectDrive();
    if (!text.isEmpty())
        rule.UpdateLogging(0, 1, QStringLiteral("[DRIVE]"), QStringLiteral("InitDrive Exception: ") + text);
    rule.UpdateLogging(0, 10, QStringLiteral("[DRIVE]"), QStringLiteral("InitDrive Successful"));
    return true;
}

void RegisterDriveSource()
{
    RegisterRemoteSource<TDmDrive>(DriveKindInfo(), QStringLiteral("[DRIVE]"), CyclusDriveGet,
                                   QStringLiteral("TDmDrive"), QStringLiteral("DmDriveGet"),
                                   QStringLiteral("not a Drive module"), [](TDmRule& rule, TDmDrive& m, QString& error) {
                                       m.DirectionId = 1;
                                       RestoreDriveMoves(rule, m);
                                       InitDrive(rule, m);
                                       return InitSourceRenameTables(m, error);
                                   });
}
