// The WebDAV source cycle: walks the collections below the base URL,
// filters each document, fetches it into the rule's download folder and
// registers the local copy for the destinations.
//
// What a move never does here: delete the server's document before its
// local copy is complete (the listed size, or the answer's length), flushed
// and delivered by the destination stage; the delete waits for the cycle's
// deliveries and checks that the server's document is still the one
// fetched. Nothing the server names is written outside the download folder.

#include "SourceWebDAV.h"

#include "RemoteSourceRegistration.h"
#include "DownloadBoot.h"
#include "SourceWebDAVJournal.h"

#include "DateUtils.h"
#include "SourceCloud.h"
#include "SourceRemote.h"
#include "SourceRemoteSteps.h"

#include "DateUtils.h"
#include "DmWebDAV.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "FileNameBytes.h"
#include "GlobalFilters.h"
#include "GlobalFiltersEntry.h"
#include "GlobalKinds.h"
#include "GlobalPaths.h"
#include "GlobalScans.h"
#include "RuleFileInfo.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScriptVars.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "WebDAVKind.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QUrl>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[WebDAVGET]");
constexpr int kEventId = 66;

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// State shared by the functions of one cycle; CyclusWebDAVGet builds it on its stack, and it only
// refers to the rule and the module. It is filled by position (Rule, M, Prefix, Journal,
// TempRoot), so a field put in before TempRoot shifts the values given there.
struct TCycle {
    TDmRule& Rule;
    TDmWebDAV& M;
    QString Prefix;
    QString Journal;
    QString TempRoot;
    int Count = 0;  // documents registered in this cycle
    // Set once the limit of files at once is reached. Each level of the recursive walk tests it
    // after every member, so the whole walk unwinds; the cycle then hands it on as
    // TotalFilesAbort.
    bool Stop = false;
    QStringList Seen{};  // collections listed in this cycle (lower-case, trailing "/")
    void Log(int level, const QString& text) const { Rule.UpdateLogging(0, level, kTag, text); }
    TRemoteOutcome Tell() const { return {Rule, Prefix, kTag, kEventId}; }
    // A document's outcome: its events and after-success or after-error command.
    void Outcome(bool ok, const QString& name, const QString& subPath, const QString& localFolder) const
    {
        Tell().File(ok, M.RootUrl, name, subPath, localFolder, name, M.CtrlInfo.GetText());
    }
    void Error(const QString& name, const QString& subPath, const QString& writePath) const
    {
        Tell().Error(M.RootUrl, name, subPath, writePath, M.CtrlInfo.GetText());
    }
};

// Null when the slot is empty, holds another type or is inactive; Remember then does nothing, so
// callers need no test of their own.
TDmFileMem* FileMemory(TDmRule& rule)
{
    auto* mem = qobject_cast<TDmFileMem*>(rule.Slot(QStringLiteral("DmFileMem")));
    return mem && mem->Active() ? mem : nullptr;
}

// Called once a document is finished: after the fetch for a copy, after the server's delete for a
// delete, and from RemoveDelivered for a move. A failed record is logged and changes nothing else
// in the outcome.
void Remember(TCycle& c, const QString& subPath, const QString& name, qint64 size, const QDateTime& mtimeUtc)
{
    TDmFileMem* mem = FileMemory(c.Rule);
    if (!mem) return;
    c.Log(10, QStringLiteral("Add to File Memory"));
    if (!mem->RecordFile(subPath, name, QString(), size, mtimeUtc))
        c.Log(1, QStringLiteral("Add to File Memory Error ") + subPath + name);
}

// Fetches url into local (through local + ".tmpdwnld", made O_EXCL and
// O_NOFOLLOW), complete, and flushed when flush is set; false with the
// reason logged.
bool Fetch(TCycle& c, const QString& url, qint64 listedSize, const QString& local, bool flush)
{
    const QString partial = local + QStringLiteral(".tmpdwnld");
    const QByteArray partialBytes = NameToBytes(partial);
    ::unlink(partialBytes.constData());
    // O_EXCL refuses a name that exists, so the leftover of a fetch that was broken off is
    // unlinked just before; without that, one interrupted download would block this name in later
    // cycles. Mode 0600 keeps the copy readable by its owner alone.
    const int fd =
        ::open(partialBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        c.Log(1, QStringLiteral("Get Exception Error: cannot create ") + partial + QStringLiteral(": ") +
                     QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    bool ok = false;
    QString error;
    qint64 got = 0;
    // The server's total leads when it gives one; otherwise the listed size stands in, so progress
    // still has an end to run towards.
    c.M.Http.OnProgress = [&c, listedSize](int64_t done, int64_t total) {
        const int64_t all = total > 0 ? total : listedSize;
        c.Rule.SourceRuleProgress.Bytes(done, all);
    };
    // Lets a stop of the source thread break off a long transfer, which then takes the failure
    // path below and loses its partial file.
    c.M.Http.ShouldCancel = [&c] { return c.Rule.SourceThread.Terminated(); };
    if (c.M.DownloadWebDAV(url, fd, got, error)) {
        // A negative listed size means there is nothing to compare, and the check is left out.
        // With 1000 bytes listed and 900 received the fetch fails, and the partial file goes
        // instead of being placed under the final name.
        if (listedSize >= 0 && got != listedSize)
            error = QStringLiteral("size of the copy %1 differs from the listed size %2")
                        .arg(got)
                        .arg(listedSize);
        else if (flush && ::fdatasync(fd) != 0)
            error = QStringLiteral("cannot flush the copy: ") + QString::fromLocal8Bit(strerror(errno));
        else
            ok = true;
    }
    // Both callbacks refer to the cycle, which lives on the stack of CyclusWebDAVGet, while the
    // session stays in the module. Left set, they would be called by later requests, after the
    // cycle is gone.
    c.M.Http.OnProgress = nullptr;
    c.M.Http.ShouldCancel = nullptr;
    c.Rule.SourceRuleProgress.store(0);
    ::close(fd);
    if (!ok) {
        c.Log(1, QStringLiteral("Get Exception Error: ") + error);
        ::unlink(partialBytes.constData());
        return false;
    }
    // The final name appears only after the size check, the optional flush and the close, so a
    // file at local is a complete copy. HandleDocument and RemoveDelivered both draw conclusions
    // from whether that name exists.
    if (!PlaceFetchedCopy(partial, local, flush, error)) {
        c.Log(1, QStringLiteral("Rename Exception Error: ") + error);
        return false;
    }
    return true;
}

// Takes one listed document through the filters, the script hook and the claim, then acts on the
// rule's function: 0 moves, 1 copies, 2 deletes on the server without fetching. Moves and copies
// end as an entry in RuleSrcFiles for the destination thread. A document that is skipped simply
// returns, and the walk goes on with the next member.
void HandleDocument(TCycle& c, const QString& rootUrl, const QString& url, const QString& subPath,
                    const TDavItem& item)
{
    TDmRule& rule = c.Rule;
    TDmWebDAV& m = c.M;
    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    const int function = rule.DmRuleOptions->DestRuleFunction();
    const QString& name = item.Name;
    // Clamped for the filters, the logs and the registered entry. Fetch is given the unclamped
    // Entry.Size instead, because there a negative value switches the size comparison off.
    const qint64 size = std::max<qint64>(0, item.Entry.Size);
    const QDateTime mtime = item.Entry.MTimeUTC;
    // Documents directly in the base collection are left out only when subfolders are walked as
    // well. The plain comparison works because the walk starts with the same string for url and
    // rootUrl.
    if (url == rootUrl && df && df->IncSub() && df->ExclRoot()) return;
    if (ff) {
        if (!PassesRemoteFileFilter(rule, ff, c.Prefix, kTag, subPath, name, size, mtime,
                                    [&] { m.DeleteUrlWebDAV(item.FullUrl); }))
            return;
        c.Log(10, QStringLiteral("Check Empty Files"));
        if (size == 0 && !ff->InclEmpty()) {
            c.Log(10, QStringLiteral("File ") + subPath + name + QStringLiteral(" skipped: empty files are not included"));
            return;
        }
    }
    // Set before the stability test, the hook and the claim, so a document that is merely held
    // back still counts as found when the cycle reports to NoFile. One refused by the filter or
    // skipped as empty does not.
    m.OneFileFound = true;
    if (ff) {
        c.Log(10, QStringLiteral("Check Stabilized"));
        // The value compared comes from size and modification time. The check is called even with
        // stabilizing switched off, but its answer then holds nothing back.
        const bool stable = CheckStabilized(c.Prefix, rule.UseDebug(), ff->UseStabilize(), subPath, name,
                                            FileStabilityValue(size, mtime.toMSecsSinceEpoch()), m.StabFiles);
        if (ff->UseStabilize() && !stable) return;
    }
    const QString shown = rootUrl + QString(subPath).replace(QLatin1Char('\\'), QLatin1Char('/')) + name;
    if (!c.Tell().GetHook(QStringLiteral("On WebDAV Get"), name, m.RootUrl, subPath, size, mtime, m.CtrlInfo.GetText()))
        return;
    // Held while the document is fetched; a move's server document waits
    // for its delivery under the pending removals' own guard.
    TRemoteClaim claim(rule, kTag, c.Prefix, subPath + name, ff && ff->ExclLocked());
    if (!claim.Held()) return;
    if (function == 2) {
        c.Log(2, QStringLiteral("Delete ") + item.FullUrl);
        const bool deleted = m.DeleteUrlWebDAV(item.FullUrl);
        c.Log(1, (deleted ? QStringLiteral("Deleted ") : QStringLiteral("Delete Error ")) + shown + QLatin1Char(';') +
                     QString::number(size));
        c.Outcome(deleted, name, subPath, QString());
        if (deleted) Remember(c, subPath, name, size, mtime);
        return;
    }
    c.Log(10, QStringLiteral("Create SubPath"));
    QString localFolder = c.TempRoot;
    // Mirrors the server's folders below the download folder, so equal names from different
    // collections do not meet: subPath "a\b\" adds "a/b/". Its trailing separator is what lets the
    // name be appended directly.
    if (df && df->IncSub() && !subPath.isEmpty()) {
        localFolder += QString(subPath).replace(QLatin1Char('\\'), QLatin1Char('/'));
        c.Log(10, QStringLiteral("Adjusting Tempory Path to: ") + localFolder);
    }
    const QString local = localFolder + name;
    // The name and the sub path come from the server, so the target is checked before any folder
    // is made. The order matters: when InsideFolder says no, MakePrivateFolder is not called at
    // all.
    if (!InsideFolder(c.TempRoot, local) || !MakePrivateFolder(c.TempRoot, localFolder)) {
        c.Log(1, QStringLiteral("Local path refused: ") + local);
        c.Error(name, subPath, localFolder);
        return;
    }
    // An earlier copy of this name not delivered yet stays as it is; this
    // document comes again once that one is gone.
    struct stat st {};
    // The pending list covers what the local file cannot show: a move that was delivered but whose
    // server delete failed has no local copy any more, and without this test it would be fetched
    // and delivered again. lstat also counts a symbolic link that leads nowhere as an occupied
    // name.
    const bool waiting =
        std::any_of(m.PendingRemovals.begin(), m.PendingRemovals.end(),
                    [&](const TRemotePendingRemoval& p) { return p.Remote == item.FullUrl; });
    if (waiting || ::lstat(NameToBytes(local).constData(), &st) == 0) {
        c.Log(10, QStringLiteral("Earlier download not delivered yet: ") + local);
        return;
    }
    c.Log(10, QStringLiteral("Get File ") + name + QLatin1Char(' ') + QString::number(size) +
                  QStringLiteral(" bytes"));
    c.Log(2, (function == 0 ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + shown);
    // A copy that is remembered as done at once must survive a power cut;
    // any other stays unflushed: its document is still on the server, and
    // the boot marker keeps what a cut leaves of it from being delivered.
    const bool flush = !m.DownloadBootMarked || DownloadCopiesKept(rule);
    QElapsedTimer timer;
    timer.start();
    const bool fetched = Fetch(c, item.FullUrl, item.Entry.Size, local, flush);
    const qint64 elapsed = timer.elapsed();
    const QString outcome = shown + QStringLiteral(" to ") + local + QLatin1Char(';') + QString::number(size);
    if (!fetched) {
        c.Log(1, (function == 0 ? QStringLiteral("Move Error ") : QStringLiteral("Copy Error ")) + outcome);
        c.Outcome(false, name, subPath, localFolder);
        return;
    }
    if (m.UseCtrlInfo) c.Log(1, RemoteTransferLine(size, elapsed));
    // Done before the copy is registered, so that a destination sees the adjusted times. Access
    // and modification time both get the server's time in whole seconds: 12:00:00.750 becomes
    // 12:00:00. A failure is logged and the document goes on.
    if (m.AdjustFileTimes && mtime.isValid()) {
        const QByteArray path = NameToBytes(local);
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(mtime.toSecsSinceEpoch());
        times[0].tv_nsec = times[1].tv_nsec = 0;
        if (::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
            c.Log(1, QStringLiteral("Adjust File Times Exception Error: ") +
                         QString::fromLocal8Bit(strerror(errno)));
    }
    // A copy is finished as far as the server is concerned, so success is reported and remembered
    // here. A move is not: its outcome waits for RemoveDelivered, after the delivery and the
    // delete.
    if (function == 1) {
        c.Log(1, QStringLiteral("Copied ") + outcome);
        c.Outcome(true, name, subPath, localFolder);
        Remember(c, subPath, name, size, mtime);
    }
    ++c.Count;
    ++m.TotalFilesAdded;
    DropCreatePaths(rule, subPath);
    // The entry has to exist before the list below names the copy. A copy could otherwise be
    // delivered with no record left that its server document still has to go.
    if (function == 0) {
        // Written before the copy can be delivered.
        m.PendingRemovals.push_back(
            {.Local = local, .Remote = item.FullUrl, .ETag = item.Entry.ETag, .Size = size, .MTimeUTC = mtime});
        TRemoteMoveJournal(c.Journal).Append(m.PendingRemovals.back(), flush);
    }
    {
        // The braces end the list's lock before the destination thread is started below. The entry
        // is keyed by the local path, which is also what RemoveDelivered looks up to see whether a
        // delivery is still open.
        TLockedList list(rule.RuleSrcFiles);
        auto* info = static_cast<TRuleFileInfo*>(list->Objects(rule.GetRuleFileInfoId(local, *list)));
        info->FilePrefix.clear();
        info->FileName = name;
        info->FileSize = size;
        info->FileMTimeUTC = mtime;
        info->FileMTime = mtime.toLocalTime();
        info->FileATime = info->FileMTime;
        // Servers may leave out the creation date; the modification time then takes its place.
        info->FileCTime = item.Entry.CTimeUTC.isValid() ? item.Entry.CTimeUTC.toLocalTime() : info->FileMTime;
        info->FileChecksum.clear();
        info->FilePath = localFolder;
        info->FileBasePath = c.TempRoot;
        info->FileFunction = 0;
        info->FileOriginalKept = OriginalFetchedAgain(rule);
        info->FileSourceType = 9;
        info->FileStatus = TRuleFileInfo::StatusTodo;
        info->FileSourceName = subPath + name;
    }
    rule.RuleInfoStartDSTThread();
}

// Lists one collection and goes through its members in the server's order, entering a
// subcollection as soon as it is met. The url, the decoded backslash path and the depth advance
// together: from subPath "a\" at depth 1, the member "b" is entered with "a\b\" at depth 2. The
// base collection has an empty subPath and depth 0.
void WebDAVHandleContent(TCycle& c, const QString& rootUrl, const QString& url, const QString& subPath,
                         int depth)
{
    TDmRule& rule = c.Rule;
    TDmWebDAV& m = c.M;
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    // Each collection once per cycle, however the server links them.
    const QString key = url.toLower();
    if (c.Seen.contains(key)) return;
    c.Seen << key;
    // The limit counts the documents added since the latest listing began:
    // each collection starts it again, and a limit reached anywhere ends the walk.
    m.TotalFilesAdded = 0;
    c.Log(1, QStringLiteral("WebDAV List Objects of ") + url);
    std::vector<TDavItem> items;
    QString error;
    // A collection that cannot be listed is reported and left, but does not set Stop, so its
    // siblings are still walked.
    if (!m.ListWebDAV(url, items, error)) {
        c.Log(1, QStringLiteral("WebDAV List Objects Exception Error: ") + error);
        c.Error(QString(), subPath, QString());
        return;
    }
    const int maxAtOnce = rule.DmRuleOptions->MaxFilesAtOnce();
    for (const TDavItem& item : items) {
        rule.SourceRuleProgress.store(0);
        if (item.Name.toLower() == QLatin1String(".ds_store")) continue;
        const QString time = item.Entry.MTimeUTC.toString(Qt::ISODate);
        c.Log(1, QStringLiteral("Oject found, Name: ") + ServerText(item.Name) + QStringLiteral(", Path: ") +
                     subPath + QStringLiteral(", Size: ") + QString::number(item.Entry.Size) +
                     QStringLiteral(", Time: ") + time);
        rule.SourceInfo.SetValue(kTag + QLatin1Char(' ') + item.Name + QStringLiteral(", Size: ") +
                                 QString::number(item.Entry.Size) + QStringLiteral(", Time: ") + time);
        c.Log(10, QStringLiteral("ETag: ") + ServerText(item.Entry.ETag) +
                      QStringLiteral(", ResourceType: ") + item.Entry.ResourceType +
                      QStringLiteral(", Collection: ") +
                      (item.Entry.IsCollection ? QStringLiteral("True") : QStringLiteral("False")));
        if (!item.Entry.IsCollection) {
            HandleDocument(c, rootUrl, url, subPath, item);
            // Zero means no limit. Only documents fetched successfully raise the counter, so
            // skipped, failed and deleted ones do not use it up.
            if (maxAtOnce > 0 && m.TotalFilesAdded >= maxAtOnce) {
                c.Log(10, QStringLiteral("Maximum Files at Once Reached"));
                c.Stop = true;
            }
        } else if (df && df->IncSub()) {
            const QString childSub = subPath + item.Name + QLatin1Char('\\');
            const int childDepth = depth + 1;
            c.Log(1, QStringLiteral("Path ") + childSub);
            // kMaxDepth applies whatever the settings say and bounds the recursion. A SubScanDepth
            // of 0 adds no limit of its own; with 2, collections at depths 1 and 2 are entered and
            // those at depth 3 are not.
            bool enter = childDepth <= TDmWebDAV::kMaxDepth;
            if (df->SubScanDepth() != 0 && childDepth > df->SubScanDepth()) enter = false;
            // SubFilterDepth limits how deep the folder filters reach, and 0 applies them at every
            // depth. With 2, a collection at depth 3 is entered without a look at its name or
            // date. The folder size is passed as a function because finding it means listing the
            // whole tree below.
            if (enter && (df->SubFilterDepth() == 0 || childDepth <= df->SubFilterDepth()))
                enter = DirMatchesMasks(
                            QStringLiteral("/"),
                            QLatin1Char('/') + QString(subPath).replace(QLatin1Char('\\'), QLatin1Char('/')),
                            item.Name, df->InclMasks(), df->ExclMasks()) &&
                        PassesRemoteFolderFilter(rule, *df, kTag, item.Entry.MTimeUTC,
                                                 [&] { return m.GetFolderSizeWebDAV(item.FullUrl); });
            if (enter) {
                // Made at the destinations unless a document below it brings it anyway.
                RecordCreatePath(rule, QString(), childSub);
                // Only a candidate at this point; RemoveEmptied decides after the deliveries. The
                // base collection cannot get on the list, since only members of a listing are
                // added.
                if (df->DelEmptySub() && m.EmptyPathList.IndexOf(item.FullUrl) < 0)
                    m.EmptyPathList.Add(item.FullUrl);
                WebDAVHandleContent(c, rootUrl, item.FullUrl, childSub, childDepth);
            }
        }
        if (c.Stop || rule.SourceThread.Terminated()) break;
        // Keeps one document's transfer text out of the next one's events. A break above skips
        // this, so the last text is still there for NoFile.
        m.CtrlInfo.Clear();
    }
}

// The server's documents of delivered moves go; the others wait. A failed
// delete keeps the entry (so the document is not delivered again while it
// is unchanged) and fails the rule.
void RemoveDelivered(TCycle& c)
{
    TDmRule& rule = c.Rule;
    TDmWebDAV& m = c.M;
    std::vector<TRemotePendingRemoval> waiting;
    bool marked = false;
    for (TRemotePendingRemoval& p : m.PendingRemovals) {
        bool registered = false;
        // An entry already marked Delivered skips both tests, and goes straight to another attempt
        // at the delete.
        if (!p.Delivered) {
            TLockedList list(rule.RuleSrcFiles);
            const int at = list->IndexOf(p.Local);
            registered = at >= 0 && list->Objects(at) != nullptr;
        }
        struct stat st {};
        // A move counts as delivered when its copy has left both the list and the disk. Either one
        // still present means a destination may need the copy, and the server's document must
        // stay.
        if (!p.Delivered && (registered || ::lstat(NameToBytes(p.Local).constData(), &st) == 0)) {
            waiting.push_back(p);
            continue;
        }
        // A delete that fails now is retried, also after a restart, without
        // fetching the document again.
        marked = marked || !p.Delivered;
        p.Delivered = true;
        const QString outcome =
            p.Remote + QStringLiteral(" to ") + p.Local + QLatin1Char(';') + QString::number(p.Size);
        const QString sub = ExtractFilePathWebDAV(p.Remote.mid(m.RootUrl.size()));
        const QString name = QUrl::fromPercentEncoding(ExtractFileNameWebDAV(p.Remote).toUtf8());
        TDavEntry now;
        QString why;
        const TDavKind kind = m.Probe(p.Remote, &now, &why);
        const QString localFolder = QFileInfo(p.Local).path() + QLatin1Char('/');
        // The document is already gone, which is what the move wanted, so it counts as success and
        // the entry is dropped.
        if (kind == TDavKind::Absent) {
            c.Log(1, QStringLiteral("Moved ") + outcome);
            c.Outcome(true, name, sub, localFolder);
            Remember(c, sub, name, p.Size, p.MTimeUTC);
            continue;
        }
        // A weak tag turns strong once the file is a second old (apache):
        // the same validator either way.
        auto strong = [](QString tag) { return tag.startsWith(QLatin1String("W/")) ? tag.mid(2) : tag; };
        // Size is always compared, the ETag only when the listing gave one. The entry is dropped
        // here, which frees the URL for HandleDocument; the call before the walk lets the new
        // content be fetched in that same cycle.
        if (kind == TDavKind::File &&
            (now.Size != p.Size || (!p.ETag.isEmpty() && strong(now.ETag) != strong(p.ETag)))) {
            // Changed since it was fetched: the new content is fetched in its turn.
            c.Log(1, QStringLiteral("Delete ") + p.Remote +
                         QStringLiteral(" skipped: changed on the server since it was fetched"));
            c.Log(1, QStringLiteral("Move Error ") + outcome);
            continue;
        }
        c.Log(2, QStringLiteral("Delete ") + p.Remote);
        // Nothing but a confirmed file is deleted. If the probe finds a collection there, or
        // cannot tell, the entry waits for a later cycle.
        if (kind == TDavKind::File && m.DeleteUrlWebDAV(p.Remote)) {
            c.Log(1, QStringLiteral("Moved ") + outcome);
            c.Outcome(true, name, sub, localFolder);
            Remember(c, sub, name, p.Size, p.MTimeUTC);
            continue;
        }
        if (kind != TDavKind::File)
            c.Log(1, QStringLiteral("Delete ") + p.Remote + QStringLiteral(" Exception: ") + why);
        c.Log(1, QStringLiteral("Move Error ") + outcome);
        c.Outcome(false, name, sub, localFolder);
        waiting.push_back(p);
    }
    // The size alone does not show every change: a first failed delete keeps the entry but sets
    // its mark, so 3 entries stay 3 and the journal still has to be rewritten. When every entry
    // merely waits, the journal is left alone.
    const bool changed = marked || waiting.size() != m.PendingRemovals.size();
    m.PendingRemovals.swap(waiting);
    if (changed) TRemoteMoveJournal(c.Journal).Rewrite(m.PendingRemovals, true);
}

// Emptied collections go deepest first, each listed again just before: a
// collection holding any file (a zero-length one too) stays.
void RemoveEmptied(TCycle& c)
{
    TDmWebDAV& m = c.M;
    QStringList urls;
    for (int i = 0; i < m.EmptyPathList.Count(); ++i) urls << m.EmptyPathList.Get(i);
    std::stable_sort(urls.begin(), urls.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    for (const QString& url : urls) {
        if (c.Rule.SourceThread.Terminated()) break;
        c.Log(1, QStringLiteral("Check Empty Sub Collection ") + url);
        // DELETE on a collection takes everything in it along, so the check comes right before
        // each delete and not from the earlier walk. FolderIsEmptyWebDAV answers no when a listing
        // fails, which keeps the collection.
        if (m.PathExistsWebDAV(url) && m.FolderIsEmptyWebDAV(url)) {
            if (m.DeleteUrlWebDAV(url)) c.Log(1, QStringLiteral("Deleted Empty Sub Collection ") + url);
        }
    }
    m.EmptyPathList.Clear();
}

}  // namespace

// Runs one source cycle: connect, settle moves left from earlier cycles, walk the collections,
// wait for the deliveries, settle this cycle's moves, then remove emptied collections. The order
// carries the guarantees: server documents go only after their copies are delivered, and
// collections only after their documents. A rule with another source kind, or without the module,
// returns at once.
void CyclusWebDAVGet(TDmRule& rule)
{
    if (!IsWebDAV(rule.DmRuleOptions->Source())) return;
    auto* m = qobject_cast<TDmWebDAV*>(rule.Slot(QStringLiteral("DmWebDAVGet")));
    if (!m) return;
    const QString tempRoot = RuleDownloadFolder(rule);
    TCycle c{rule, *m, rule.DisplayName() + QLatin1Char(' ') + kTag + QLatin1Char(' '),
             WebDAVJournalFile(tempRoot), tempRoot};
    m->OnLog = [&rule](int level, const QString& text) {
        rule.UpdateLogging(0, level, QStringLiteral("[WebDAV]"), text);
    };
    const QString url = NormalizeUrlScheme(
        RemotePathWithTrailingSlash(QString(m->BaseUrl).replace(QLatin1Char('\\'), QLatin1Char('/'))),
        m->UseSSL);
    m->CtrlInfo.Clear();
    QString error;
    if (!m->ConnectWebDAV(url, error)) {
        c.Log(1, QStringLiteral("Connect Error, ") + error);
        TRemoteOutcome{rule, c.Prefix, kTag, kEventId}.ConnectError(
            QStringLiteral("Connect Error"), QStringLiteral("[WebDAV] ") + m->BaseUrl, m->CtrlInfo.GetText());
        return;
    }
    c.Log(1, QStringLiteral("Connected to ") + m->RootUrl);
    // Only the state of a single cycle is reset. PendingRemovals and StabFiles stay as they are,
    // because moves still waiting and stability values have to outlast the cycle.
    m->EmptyPathList.Clear();
    m->OneFileFound = false;
    m->TotalFilesAdded = 0;
    m->TotalFilesAbort = false;
    if (!MakePrivateFolder(tempRoot, tempRoot)) {
        c.Log(1, QStringLiteral("Download folder not usable: ") + tempRoot);
        c.Error(QString(), QString(), tempRoot);
        return;
    }
    // Has to come before the walk, where HandleDocument reads DownloadBootMarked to decide whether
    // a copy may stay unflushed.
    CheckWebDAVDownloadBoot(rule, *m, tempRoot, c.Journal, DownloadCopiesKept(rule));
    // Deliveries of an earlier cycle may have finished since.
    RemoveDelivered(c);
    if (auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"))) {
        QString prefix = ff->PreFixName().trimmed();
        if (!prefix.isEmpty()) c.Log(10, QStringLiteral("Search in PreFix ") + prefix);
    }
    c.Log(1, QStringLiteral("WebDAV Handle Content WebDAV"));
    WebDAVHandleContent(c, m->RootUrl, m->RootUrl, QString(), 0);
    m->TotalFilesAbort = c.Stop;

    // Moves: the server's documents go once their copies are delivered.
    if (!m->PendingRemovals.empty() && !rule.SourceThread.Terminated()) {
        // After a stop this step is left out; the entries stay in the module and the journal, and
        // a later cycle settles them.
        rule.WaitForDeliveries();
        RemoveDelivered(c);
    }
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    // Comes after RemoveDelivered, since a moved document still on the server would make its
    // collection count as not empty.
    if (!rule.SourceThread.Terminated() && df && df->IncSub() && df->DelEmptySub()) RemoveEmptied(c);
    c.Tell().NoFile(m->OneFileFound, m->CtrlInfo.GetText(), false);
    // A stopped thread ends the session even when the settings ask to stay connected.
    if (!m->StayConnected() || rule.SourceThread.Terminated()) {
        const QString text = m->DisconnectWebDAV();
        if (text.isEmpty())
            c.Log(10, QStringLiteral("Disconnected"));
        else
            c.Log(1, QStringLiteral("Disconnect Error, ") + text);
    }
}

// Brings the open moves back into memory from the journal. Without them HandleDocument would not
// know that a document still on the server was delivered already, and would fetch it again. The
// boot check goes first, as in the cycle, so the journal is read after it.
void RestoreWebDAVMoves(TDmRule& rule, TDmWebDAV& module)
{
    const QString tempRoot = RuleDownloadFolder(rule);
    CheckWebDAVDownloadBoot(rule, module, tempRoot, WebDAVJournalFile(tempRoot), DownloadCopiesKept(rule));
    TRemoteMoveJournal(WebDAVJournalFile(tempRoot)).Restore(module.PendingRemovals);
}

void RegisterWebDAVSource()
{
    RegisterRemoteSource<TDmWebDAV>(
        WebDAVKindInfo(), QStringLiteral("[WebDAV]"), CyclusWebDAVGet, QStringLiteral("TDmWebDAV"),
        QStringLiteral("DmWebDAVGet"), QStringLiteral("not a WebDAV module"),
        [](TDmRule& rule, TDmWebDAV& m, QString& error) {
            m.DirectionId = 1;
            RestoreWebDAVMoves(rule, m);
            m.OnLog = [&rule](int level, const QString& text) {
                rule.UpdateLogging(0, level, QStringLiteral("[WebDAV]"), text);
            };
            // Ends any session still open, so the rule starts afresh. An error here is only
            // logged; of the steps in this function, only the rename tables can make it fail.
            const QString text = m.DisconnectWebDAV();
            if (!text.isEmpty())
                rule.UpdateLogging(0, 1, QStringLiteral("[WebDAV]"), QStringLiteral("InitWebDAV Exception: ") + text);
            if (!InitSourceRenameTables(m, error)) return false;
            rule.UpdateLogging(0, 10, QStringLiteral("[WebDAV]"), QStringLiteral("InitWebDAV Successful"));
            return true;
        });
}
