// The S3 source cycle: lists each bucket below the rule's prefix page by
// page, filters each object, fetches it into the rule's download folder
// and registers the local copy for the destinations.
//
// What a move never does here: delete an object before its local copy is
// whole (the listed size, and the ETag where it is a plain MD5) and
// delivered (a delivery flushes its own copy); the delete waits for the
// cycle's deliveries and checks that the object is still the one fetched.
// A download copy is flushed only where it could not be fetched again: the
// others stay unflushed under a boot marker, and a later boot removes them
// before anything delivers them (DownloadBoot.h). No key becomes a path outside
// the download folder, and a copy awaiting delivery is never replaced.

#include "SourceAWSS3.h"

#include "RemoteSourceRegistration.h"
#include "AWSS3Kind.h"
#include "DateUtils.h"
#include "DmAWSS3.h"
#include "DownloadBoot.h"
#include "EventOptions.h"
#include "FileNameBytes.h"
#include "GlobalFilters.h"
#include "GlobalFiltersEntry.h"
#include "GlobalKinds.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalScans.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceCloud.h"
#include "SourceRemoteSteps.h"
#include "SourceRemote.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QElapsedTimer>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[AWSS3GET]");

// The folder the memory and locked-file keys begin with: the key's levels
// in the stored form, after the bucket when its name is a level too.
QString MemoryFolder(const TDmAWSS3& m, const QString& bucket, const QString& key)
{
    // Must give the same text as readSubPath in HandleObject, because RememberFileAt takes one or
    // the other for the same object. Bucket "b" and key "a/c/f.txt" give "b\a\c\" with
    // AddBucketName and "a\c\" without. If the two drifted apart, a move would be remembered under
    // another folder than a copy.
    const QString levels = ExtractRemoteFilePath(key).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return m.AddBucketName ? bucket + QLatin1Char('\\') + levels : levels;
}
const QString kModuleTag = QStringLiteral("[AWSS3]");
constexpr int kEventId = 31;

// The moves of a source module awaiting delivery, kept with the module.
struct TS3SourceState {
    std::vector<TRemotePendingRemoval> Pending;
    // The download folder's boot marker names this boot (DownloadBoot.h).
    bool BootMarked = false;
};

// Made on first use, so callers need no set-up. The static cast checks nothing: it holds only
// while the SourceState of a source module contains nothing but a TS3SourceState.
TS3SourceState& State(TDmAWSS3& m)
{
    if (!m.SourceState) m.SourceState = std::make_shared<TS3SourceState>();
    return *static_cast<TS3SourceState*>(m.SourceState.get());
}

QString JournalFile(const QString& tempRoot)
{
    // cleanPath drops a trailing slash, so "/x/dl/" gives "/x/dl.s3moves": the journal lies beside
    // the download folder, not among the copies, where a key could take its name.
    return QDir::cleanPath(tempRoot) + QStringLiteral(".s3moves");
}

// Before anything hands on a copy: copies an earlier boot left unflushed
// go with the journal, and their objects are fetched again.
void CheckBoot(TDmRule& rule, TDmAWSS3& m)
{
    // Tried again in each cycle until the marker is set. Until then BootMarked stays false and
    // HandleObject flushes each copy. When the check cleared the folder, the journal went with it,
    // so the entries in memory must follow, or later steps would act on copies that are gone.
    TS3SourceState& state = State(m);
    if (state.BootMarked) return;
    const QString tempRoot = RuleDownloadFolder(rule);
    bool cleared = false;
    state.BootMarked = CheckDownloadBoot(rule, kTag, tempRoot, DownloadBootMarker(tempRoot, QStringLiteral(".s3boot")),
                                         JournalFile(tempRoot), DownloadCopiesKept(rule), cleared);
    if (cleared) state.Pending.clear();
}

QString Endpoint(const TDmAWSS3& m)
{
    return m.Endpoint.Scheme + QStringLiteral("://") + m.Endpoint.Host;
}

// CyclusAWSS3Get fills the first members by position, so their order must stay in step with that
// initializer; the last three start from their defaults. Rule, M and Pending are references, and
// Pending is the module's own list, which outlives the cycle.
struct TCycle {
    TDmRule& Rule;
    TDmAWSS3& M;
    std::vector<TRemotePendingRemoval>& Pending;
    TRemoteMoveJournal Journal;
    QString TempRoot;
    QString Prefix;
    QString SearchPrefix;
    TRemoteOutcome Outcome;
    // Set once an object has passed the filters, also when it is then skipped as unstable, claimed
    // or still waiting.
    bool FileFound = false;
    int FilesAdded = 0;
    bool FilesAbort = false;
    void Log(int level, const QString& text) const { Rule.UpdateLogging(0, level, kTag, text); }
};

// Takes one listed object from the filters to a registered copy. A refusal on the way is a return,
// and the listing goes on with the next object. For a move the order at the end matters: the entry
// stands in Pending and the journal before the copy is registered, because the destinations may
// take it from then on and RemoveDelivered needs the entry to delete the object.
void HandleObject(TCycle& c, const TS3Object& o)
{
    TDmRule& rule = c.Rule;
    TDmAWSS3& m = c.M;
    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    const int function = rule.DmRuleOptions->DestRuleFunction();
    rule.SourceRuleProgress.store(0);
    const QString& bucket = o.Bucket;
    const QString& key = o.Key;
    const QString name = ExtractRemoteFileName(key);
    const QString keyPathSlash = ExtractRemoteFilePath(key);
    // "a/b/" gives "a\b\" (the stored form of folder levels).
    const QString keyPath = QString(keyPathSlash).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString readPath = bucket + QLatin1Char('\\');
    const QString readSubPath = m.AddBucketName ? bucket + QLatin1Char('\\') + keyPath : keyPath;
    const QString subPathSlash = m.AddBucketName ? bucket + QLatin1Char('/') + keyPathSlash : keyPathSlash;
    const qint64 size = o.Size;
    const QDateTime mtime = o.MTimeUTC;
    // A key such as "a/b/" has a path and no name: it stands for the folder itself. It runs
    // through the folder part below and returns before the file filters.
    const bool folderMarker = !keyPath.isEmpty() && name.isEmpty();
    const QString timeText = mtime.toLocalTime().toString(Qt::ISODate);
    c.Log(1, QStringLiteral("Key found: ") + ServerText(key) + QStringLiteral(", Name: ") + ServerText(name) +
                 QStringLiteral(", Path: ") + ServerText(keyPath) + QStringLiteral(", Size: ") +
                 QString::number(size) + QStringLiteral(", Time: ") + timeText);
    rule.SourceInfo.SetValue(kTag + QLatin1Char(' ') + ServerText(name) + QStringLiteral(", Size: ") +
                             QString::number(size) + QStringLiteral(", Time: ") + timeText);
    c.Log(10, QStringLiteral("ETag ") + ServerText(o.ETag) + QStringLiteral(", StorageClass ") +
                  ServerText(o.StorageClass) + QStringLiteral(", OwnerID ") + ServerText(o.OwnerID) +
                  QStringLiteral(", OwnerDisplayName ") + ServerText(o.OwnerDisplayName));
    // Only keys whose every level can be a local name; the bucket too when
    // it becomes a level.
    QString refusal = CloudKeyRefusal(key);
    if (refusal.isEmpty() && m.AddBucketName) refusal = CloudNameRefusal(bucket);
    if (!refusal.isEmpty()) {
        c.Log(1, QStringLiteral("Key refused: ") + ServerText(bucket) + QLatin1Char('/') + ServerText(key) +
                     QStringLiteral(", ") + refusal);
        return;
    }
    if (!keyPath.isEmpty()) {
        if (!df || !df->IncSub()) return;
        c.Log(1, QStringLiteral("KeyPath ") + keyPath);
        const int depth = CountPathLevels(keyPath);
        if (df->SubScanDepth() != 0 && depth > df->SubScanDepth()) return;
        // Below SubFilterDepth the masks and the folder filter are not asked, so objects there
        // pass untested; 0 asks them at every depth. With a value of 1, the path "a\b\" (depth 2)
        // skips both tests.
        if (df->SubFilterDepth() == 0 || depth <= df->SubFilterDepth()) {
            if (!DirMatchesMasks(QString(), readPath, keyPath, df->InclMasks(), df->ExclMasks())) return;
            if (!PassesRemoteFolderFilter(
                    rule, *df, kTag, mtime, [&] { return m.GetFolderSizeAWSS3(bucket, keyPathSlash); },
                    [&] {
                        c.Log(1, QStringLiteral("Folder size of ") + keyPathSlash +
                                     QStringLiteral(" unknown, object skipped"));
                    }))
                return;
        }
        // Made at the destinations unless a file below it brings it anyway.
        RecordCreatePath(rule, QString(), readSubPath);
        // Several objects of one folder can come by here, hence the test for duplicates. The
        // folder is noted even when the object fails the file filters later, since RemoveEmptied
        // asks the server whether it is empty. The "/" form is kept because it serves there as an
        // object key.
        if (df->DelEmptySub() && m.EmptyPathList.IndexOf(keyPathSlash) < 0) m.EmptyPathList.Add(keyPathSlash);
    }
    if (folderMarker) return;
    if (keyPath.isEmpty() && df && df->IncSub() && df->ExclRoot()) return;
    if (ff) {
        if (!PassesRemoteFileFilter(rule, ff, c.Prefix, kTag, readSubPath, name, size, mtime,
                                    [&m, &bucket, &key] { m.DeleteObjectAWSS3(bucket, key); }))
            return;
        c.Log(10, QStringLiteral("Check Empty Files"));
        if (size == 0 && !ff->InclEmpty()) {
            c.Log(10, QStringLiteral("File ") + readSubPath + name + QStringLiteral(" skipped: empty files are not included"));
            return;
        }
    }
    c.FileFound = true;
    if (ff) {
        c.Log(10, QStringLiteral("Check Stabilized"));
        const bool stable = CheckStabilized(c.Prefix, rule.UseDebug(), ff->UseStabilize(), readSubPath, name,
                                            FileStabilityValue(size, mtime.toMSecsSinceEpoch()), m.StabFiles);
        if (ff->UseStabilize() && !stable) return;
    }
    if (!c.Outcome.GetHook(QStringLiteral("On AWSS3 Get"), name, readPath, readSubPath, size, mtime,
                           m.CtrlInfo.GetText()))
        return;
    const QString remote = bucket + QLatin1Char('/') + key;
    TRemoteClaim claim(rule, kTag, c.Prefix, readSubPath + name, ff && ff->ExclLocked());
    if (!claim.Held()) return;
    const QString shown = QStringLiteral("AWSS3://") + m.BaseUrl + QLatin1Char(':') + subPathSlash + name;
    const QString errorShown = QStringLiteral("AWSS3://") + m.BaseUrl + QLatin1Char(':') + bucket +
                               QLatin1Char('/') + subPathSlash + name;
    c.Log(10, QStringLiteral("Get File ") + name + QLatin1Char(' ') + QString::number(size) +
                  QStringLiteral(" bytes"));
    // Function 2 deletes without fetching, so there is no local copy and no Pending entry. Only a
    // successful delete is remembered; after a failed one a later listing can bring the object
    // again.
    if (function == 2) {
        c.Log(2, QStringLiteral("Delete AWSS3://") + m.BaseUrl + QStringLiteral("/?bucket=") + subPathSlash +
                     name);
        const bool ok = m.DeleteObjectAWSS3(bucket, key);
        c.Log(1, (ok ? QStringLiteral("Deleted ") + shown : QStringLiteral("Delete Error ") + errorShown) +
                     QLatin1Char(';') + QString::number(size));
        c.Outcome.File(ok, readPath, name, readSubPath, QString(), name, m.CtrlInfo.GetText());
        if (ok) RememberFileAt(rule, kTag, readSubPath, name, size, mtime);
        return;
    }
    const bool incSub = df && df->IncSub();
    // Without IncSub a key with folders has already returned above, so at most the bucket level is
    // dropped here. Then "f.txt" from two buckets would meet at one local name, which the search
    // for a free base folder settles.
    const QString localSub =
        incSub ? QString(readSubPath).replace(QLatin1Char('\\'), QLatin1Char('/')) : QString();
    // A copy of the same name still awaiting delivery stays: this one goes
    // into a folder beside the download folder under the same names.
    const QString base = CloudFreeBaseFolder(c.TempRoot, localSub, name, [&c](const QString& local) {
        // Both tests are needed: Pending knows moves alone, while the registration also covers
        // plain copies handed to the destinations.
        return std::any_of(c.Pending.begin(), c.Pending.end(),
                           [&](const TRemotePendingRemoval& p) { return p.Local == local; }) ||
               FetchedCopyRegistered(c.Rule, local);
    });
    // The object of an undelivered move is still on the server and can be listed again in each
    // cycle. A second fetch would deliver it twice, so it is passed over until RemoveDelivered has
    // dropped the entry.
    const bool waiting = std::any_of(c.Pending.begin(), c.Pending.end(),
                                     [&](const TRemotePendingRemoval& p) { return p.Remote == remote; });
    if (waiting) {
        c.Log(10, QStringLiteral("Earlier download not delivered yet: ") + remote);
        return;
    }
    c.Log(10, QStringLiteral("Create SubPath"));
    const QString localFolder = base + localSub;
    const QString local = localFolder + name;
    // The tests run left to right: an empty base, or a path that leads out of it, stops here
    // before MakePrivateFolder creates anything.
    if (base.isEmpty() || !InsideFolder(base, local) || !MakePrivateFolder(base, localFolder)) {
        c.Log(1, QStringLiteral("Local path refused: ") + local);
        c.Outcome.File(false, readPath, name, readSubPath, localFolder, name, m.CtrlInfo.GetText());
        return;
    }
    if (incSub) c.Log(10, QStringLiteral("Adjusting Tempory Path to: ") + localFolder);
    c.Log(2, (function == 0 ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + shown);
    TCloudFetch fetch;
    // Unflushed only while the marker names this boot.
    const bool flush = !State(m).BootMarked || DownloadCopiesKept(rule);
    // The same flag goes to the journal entry of a move, so that the copy and its entry are
    // flushed alike.
    fetch.Flush = flush;
    fetch.ExpectedSize = size;
    fetch.ExpectedMd5 = CloudPlainMd5(o.ETag);
    // Filled by whichever read below runs and then used by Finish, both through references, so it
    // must stay alive until fetch.Run returns. When it is empty there is nothing to undo and
    // Finish leaves the partial file as it is.
    QByteArray protection;
    fetch.Finish = [&](const QString& partial, QString& error) {
        return protection.isEmpty() || m.UnprotectFileAWSS3(protection, partial, error);
    };
    fetch.Transfer = [&](const TCloudFetch::TWriter& write, QString& error) {
        m.Http.OnProgress = [&rule, size](int64_t done, int64_t total) {
            const int64_t all = total > 0 ? total : size;
            rule.SourceRuleProgress.Bytes(done, all);
        };
        m.Http.ShouldCancel = [&rule] { return rule.SourceThread.Terminated(); };
        const bool ok = m.ReadObjectAWSS3(bucket, key, write, error, &protection);
        // The client belongs to the module and serves its other requests too, so both hooks come
        // off after the read; otherwise later requests would still call them and report progress
        // for this object.
        m.Http.OnProgress = nullptr;
        m.Http.ShouldCancel = nullptr;
        return ok;
    };
    if (m.RangedRead(size)) {
        c.Log(10, QStringLiteral("Get in %1 ranges at once").arg(m.RangedStreams));
        fetch.Ranged = [&](int fd, const TCloudFetch::TPublished& published, qint64& written, QString& error) {
            m.Http.OnProgress = [&rule, size](int64_t done, int64_t) {
                rule.SourceRuleProgress.Bytes(done, size);
            };
            m.Http.ShouldCancel = [&rule] { return rule.SourceThread.Terminated(); };
            // A result of 1 means the whole object has been written to fd, and only then is the
            // written size set. With -1 the ranges were not served and the object has to come in
            // one piece; other values go back with their error text.
            const int result = m.ReadObjectRangesAWSS3(bucket, key, size, o.ETag, fd, published, error, &protection);
            m.Http.OnProgress = nullptr;
            m.Http.ShouldCancel = nullptr;
            if (result == 1) written = size;
            if (result == -1) c.Log(2, QStringLiteral("Ranges not served, the object in one piece: ") + shown);
            return result;
        };
    }
    QString error;
    QElapsedTimer timer;
    timer.start();
    const bool fetched = fetch.Run(local, error);
    const qint64 elapsed = timer.elapsed();
    rule.SourceRuleProgress.store(0);
    const QString outcome = QStringLiteral(" to ") + local + QLatin1Char(';') + QString::number(size);
    if (!fetched) {
        c.Log(1, (fetch.RenameFailed ? QStringLiteral("Rename Exception Error: ")
                                     : QStringLiteral("Get Exception Error: ")) +
                     error);
        c.Log(1, (function == 0 ? QStringLiteral("Move Error ") : QStringLiteral("Copy Error ")) +
                     errorShown + outcome);
        c.Outcome.File(false, readPath, name, readSubPath, localFolder, name, m.CtrlInfo.GetText());
        return;
    }
    if (m.UseCtrlInfo) c.Log(1, RemoteTransferLine(size, elapsed));
    // Done on the finished file under its final name, in whole seconds and without following a
    // symbolic link. A failure is logged, and the copy still counts as fetched.
    if (m.AdjustFileTimes && mtime.isValid()) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(mtime.toSecsSinceEpoch());
        times[0].tv_nsec = times[1].tv_nsec = 0;
        if (::utimensat(AT_FDCWD, NameToBytes(local).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
            c.Log(1, QStringLiteral("Adjust File Times Exception Error: ") +
                         QString::fromLocal8Bit(strerror(errno)));
    }
    // A copy is done once fetched and is remembered at once. A move is remembered in
    // RemoveDelivered, when its object is gone from the server, so an interrupted move is not
    // taken for a finished one.
    if (function == 1) {
        c.Log(1, QStringLiteral("Copied ") + shown + outcome);
        c.Outcome.File(true, readPath, name, readSubPath, localFolder, name, m.CtrlInfo.GetText());
        RememberFileAt(rule, kTag, readSubPath, name, size, mtime);
    } else {
        // Written before the copy can be delivered.
        c.Pending.push_back({.Local = local, .Remote = remote, .ETag = o.ETag, .Size = size, .MTimeUTC = mtime});
        // Append takes the entry just pushed, so the push must come first. Size and ETag are those
        // of the listing, which RemoveDelivered later compares with the object on the server.
        c.Journal.Append(c.Pending.back(), flush);
    }
    ++c.FilesAdded;
    DropCreatePaths(rule, readSubPath);
    claim.Release();
    // The remote identity stays with the copy: bucket and key.
    RegisterFetchedCopy(
        rule, local, c.SearchPrefix, name, size, mtime, localFolder, base,
        bucket + QLatin1Char('\\') + QString(key).replace(QLatin1Char('/'), QLatin1Char('\\')), 7);
}

// The objects of delivered moves go, each only while it is still the one
// fetched (size and ETag); the others wait. A failed delete keeps the entry
// and fails the rule.
void RemoveDelivered(TCycle& c)
{
    // Entries that are settled drop out, the rest go to waiting in their old order. Settled means
    // deleted, already gone from the server, or changed since the fetch. This runs early in a
    // cycle and again after the deliveries, so an entry left over gets another try.
    TDmAWSS3& m = c.M;
    std::vector<TRemotePendingRemoval> waiting;
    for (const TRemotePendingRemoval& p : c.Pending) {
        if (!CloudCopyDelivered(c.Rule, p.Local)) {
            waiting.push_back(p);
            continue;
        }
        // A bucket name holds no "/", so the first one ends it: "b/a/f.txt" gives bucket "b" and
        // key "a/f.txt".
        const int slash = int(p.Remote.indexOf(QLatin1Char('/')));
        const QString bucket = p.Remote.left(slash);
        const QString key = p.Remote.mid(slash + 1);
        const QString name = ExtractRemoteFileName(key);
        const QString shown = QStringLiteral("AWSS3://") + m.BaseUrl + QLatin1Char(':') + p.Remote;
        const QString outcome = QStringLiteral(" to ") + p.Local + QLatin1Char(';') + QString::number(p.Size);
        TS3Object now;
        QString why;
        const TExistProbe probe = m.HeadObjectAWSS3(bucket, key, &now, &why);
        // The object is already gone, for instance after a delete whose answer was lost. The goal
        // of the move is reached, so it counts as done.
        if (probe == TExistProbe::Free) {
            c.Log(1, QStringLiteral("Moved ") + shown + outcome);
            RememberFileAt(c.Rule, kTag, MemoryFolder(m, bucket, key), name, p.Size, p.MTimeUTC);
            continue;
        }
        // The object was replaced after the fetch, so deleting it would lose content that was not
        // delivered. The entry drops out all the same, which frees the key: a later listing can
        // fetch the new object. An empty stored ETag leaves the size as the only test.
        if (probe == TExistProbe::Taken &&
            (now.Size != p.Size || (!p.ETag.isEmpty() && now.ETag != p.ETag))) {
            c.Log(1, QStringLiteral("Delete ") + shown +
                         QStringLiteral(" skipped: changed since it was fetched"));
            c.Log(1, QStringLiteral("Move Error ") + shown + outcome);
            continue;
        }
        c.Log(2, QStringLiteral("Delete ") + shown);
        // Also reached when the probe gave no clear answer. The test for Taken then keeps the
        // delete from being sent, and the entry waits.
        if (probe == TExistProbe::Taken && m.DeleteObjectAWSS3(bucket, key)) {
            c.Log(1, QStringLiteral("Moved ") + shown + outcome);
            c.Outcome.File(true, bucket + QLatin1Char('\\'), name, ExtractRemoteFilePath(key), QString(),
                           name, m.CtrlInfo.GetText());
            RememberFileAt(c.Rule, kTag, MemoryFolder(m, bucket, key), name, p.Size, p.MTimeUTC);
            continue;
        }
        c.Log(1, QStringLiteral("Move Error ") + shown + outcome);
        c.Outcome.File(false, bucket + QLatin1Char('\\'), name, ExtractRemoteFilePath(key), p.Local, name,
                       m.CtrlInfo.GetText());
        waiting.push_back(p);
    }
    // Entries are only dropped here, none added or altered, so an equal count means an equal list.
    // With 3 entries of which 1 is settled, 2 differs from 3 and the journal is rewritten;
    // otherwise the write is spared.
    const bool changed = waiting.size() != c.Pending.size();
    c.Pending.swap(waiting);
    if (changed) c.Journal.Rewrite(c.Pending, true);
}

// Copies of moves that a killed run left in the download folder (or a
// folder beside it) and that nothing has registered: handed to the
// destinations again, so that their objects go once they are delivered.
void ReRegisterWaiting(TCycle& c)
{
    // For TempRoot "/x/dl/" the stem is "/x/dl". The local file "/x/dl~1/a/f" does not start with
    // TempRoot, its first "/" from position 5 on is at 7, and the base becomes "/x/dl~1/". This
    // needs TempRoot to end in "/", or a neighbour would pass as the folder itself.
    const QString stem = QDir::cleanPath(c.TempRoot);
    for (const TRemotePendingRemoval& p : c.Pending) {
        if (FetchedCopyRegistered(c.Rule, p.Local)) continue;
        struct stat st {};
        // lstat does not follow a link, so only a regular file at this very path is handed on. An
        // entry without one stays in Pending.
        if (::lstat(NameToBytes(p.Local).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The base folder: the download folder or its "~n" neighbour.
        QString base = c.TempRoot;
        if (!p.Local.startsWith(base)) {
            const int slash = int(p.Local.indexOf(QLatin1Char('/'), int(stem.size())));
            if (slash < 0 || !p.Local.startsWith(stem + QLatin1Char('~'))) continue;
            base = p.Local.left(slash + 1);
        }
        const QString folder = QFileInfo(p.Local).path() + QLatin1Char('/');
        const int split = int(p.Remote.indexOf(QLatin1Char('/')));
        c.Log(1, QStringLiteral("Waiting copy registered again: ") + p.Local);
        RegisterFetchedCopy(c.Rule, p.Local, QString(), QFileInfo(p.Local).fileName(), p.Size, p.MTimeUTC,
                            folder, base,
                            p.Remote.left(split) + QLatin1Char('\\') +
                                QString(p.Remote.mid(split + 1)).replace(QLatin1Char('/'), QLatin1Char('\\')),
                            7);
    }
}

// Folder objects of emptied folders, deepest first, each tested again
// just before.
void RemoveEmptied(TCycle& c, const QString& bucket)
{
    TDmAWSS3& m = c.M;
    QStringList keys;
    for (int i = 0; i < m.EmptyPathList.Count(); ++i) keys << m.EmptyPathList.Get(i);
    // Depth is the number of "/": "a/b/" has 2 and comes before "a/" with 1. A parent can only
    // become empty after the folder objects below it are gone.
    std::stable_sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    for (const QString& key : keys) {
        if (c.Rule.SourceThread.Terminated()) break;
        c.Log(1, QStringLiteral("Check Empty Folder ") + bucket + QLatin1Char('/') + key);
        // An entry noted from "a/b/f" may have no folder object "a/b/" at all; the first test then
        // ends the matter without a delete.
        if (m.ObjectExistsAWSS3(bucket, key) == TExistProbe::Taken && m.FolderIsEmptyAWSS3(bucket, key) &&
            m.DeleteObjectAWSS3(bucket, key))
            c.Log(1, QStringLiteral("Deleted Empty Folder ") + bucket + QLatin1Char('/') + key);
    }
    // The keys carry no bucket, so they must not live on into the next one.
    m.EmptyPathList.Clear();
}

}  // namespace

// Splits at the last "/": "a/b/f.txt" gives "a/b/" here and "f.txt" from ExtractRemoteFileName, so
// the two put together are the key again. Without a "/" the path is empty; "a/b/" is all path with
// an empty name.
QString ExtractRemoteFilePath(const QString& key)
{
    const int at = int(key.lastIndexOf(QLatin1Char('/')));
    return at < 0 ? QString() : key.left(at + 1);
}

QString ExtractRemoteFileName(const QString& key)
{
    const int at = int(key.lastIndexOf(QLatin1Char('/')));
    return at < 0 ? key : key.mid(at + 1);
}

// Takes either separator: "a/b/" and "\a\b" both give 2. The outer separators go first because
// split would return an empty part for each. Empty parts inside are counted, so "a//b" gives 3. An
// empty path needs its own answer, as split would still return one part.
int CountPathLevels(const QString& path)
{
    QString p = path.trimmed();
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (p.endsWith(QLatin1Char('\\'))) p.chop(1);
    while (p.startsWith(QLatin1Char('\\'))) p.remove(0, 1);
    return p.isEmpty() ? 0 : int(p.split(QLatin1Char('\\')).size());
}

// Runs one cycle: connect, settle moves left from earlier cycles, list and fetch bucket by bucket,
// then wait for the deliveries and settle again. A rule of another kind or without the module
// returns silently; a failed connection or an unusable folder ends the cycle with an event.
void CyclusAWSS3Get(TDmRule& rule)
{
    if (!IsAWSS3(rule.DmRuleOptions->Source())) return;
    auto* m = qobject_cast<TDmAWSS3*>(rule.Slot(QStringLiteral("DmAWSS3Get")));
    if (!m) return;
    const QString tempRoot = RuleDownloadFolder(rule);
    const QString prefix = rule.DisplayName() + QLatin1Char(' ') + kTag + QLatin1Char(' ');
    TCycle c{rule,     *m,     State(*m).Pending, TRemoteMoveJournal(JournalFile(tempRoot)),
             tempRoot, prefix, QString(),         TRemoteOutcome{rule, prefix, kTag, kEventId}};
    m->OnLog = [&rule](int level, const QString& text) { rule.UpdateLogging(0, level, kModuleTag, text); };
    m->CtrlInfo.Clear();
    QString error;
    if (!m->ConnectAWSS3(error)) {
        c.Log(1, QStringLiteral("Connect Error, ") + error);
        c.Outcome.ConnectError(QStringLiteral("Connect Error"), QStringLiteral("[AWSS3] ") + m->BaseUrl, m->CtrlInfo.GetText());
        return;
    }
    c.Log(1, QStringLiteral("Connected to ") + Endpoint(*m));
    m->EmptyPathList.Clear();
    if (!MakePrivateFolder(tempRoot, tempRoot)) {
        c.Log(1, QStringLiteral("Download folder not usable: ") + tempRoot);
        c.Outcome.Error(QString(), QString(), QString(), tempRoot, m->CtrlInfo.GetText());
        return;
    }
    // Has to come before the two steps below: both act on Pending, which this may empty together
    // with the copies of an earlier boot.
    CheckBoot(rule, *m);
    // Deliveries of an earlier cycle may have finished since.
    RemoveDelivered(c);
    ReRegisterWaiting(c);
    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    const int maxAtOnce = rule.DmRuleOptions->MaxFilesAtOnce();
    for (const QString& bucket : m->BucketLst) {
        if (m->BucketId == 1) {
            c.Log(10, QStringLiteral("Check Include Bucket Filter: ") + bucket);
            if (!m->BucketPasses(bucket)) {
                c.Log(10, QStringLiteral("Check Include Bucket Filter: ") + bucket +
                              QStringLiteral(", Not Valid"));
                continue;
            }
        }
        QString search = ff ? ff->PreFixName().trimmed() : QString();
        if (!search.isEmpty()) search = ExpandVarMacros(search, rule.PSCVar());
        c.SearchPrefix = search;
        c.Log(10, QStringLiteral("Search in PreFix ") + search);
        c.Log(1, QStringLiteral("AWSS3 List Bucket Objects: ") + bucket);
        const bool listed = m->ListObjectsAWSS3(
            bucket, search,
            [&](const std::vector<TS3Object>& page) {
                for (const TS3Object& o : page) {
                    HandleObject(c, o);
                    // Tested after each object with the count of the whole cycle: with a limit of
                    // 5 and 3 copies from the first bucket, the second one yields at most 2.
                    // FilesAbort also ends the bucket loop. A value of 0 means no limit, and
                    // deletes without a fetch do not count.
                    if (maxAtOnce > 0 && c.FilesAdded >= maxAtOnce) {
                        c.Log(10, QStringLiteral("Maximum Files at Once Reached"));
                        c.FilesAbort = true;
                    }
                    if (c.FilesAbort || rule.SourceThread.Terminated()) return false;
                    m->CtrlInfo.Clear();
                }
                return true;
            },
            error);
        // A failed listing costs just this bucket; the loop goes on with the next.
        if (!listed) {
            c.Log(1, QStringLiteral("AWSS3 List Exception Error: ") + error);
            c.Outcome.Error(bucket + QLatin1Char('\\'), QString(), QString(), QString(),
                            m->CtrlInfo.GetText());
        }
        if (!rule.SourceThread.Terminated() && df && df->IncSub() && df->DelEmptySub())
            RemoveEmptied(c, bucket);
        if (c.FilesAbort || rule.SourceThread.Terminated()) break;
    }
    // Moves: the objects go once their copies are delivered.
    if (!c.Pending.empty() && !rule.SourceThread.Terminated()) {
        // With this second pass a move can end in the cycle that fetched it. What is still
        // undelivered stays in Pending and the journal for a later cycle, as it does when the rule
        // is stopped before this point.
        rule.WaitForDeliveries();
        RemoveDelivered(c);
    }
    c.Outcome.NoFile(c.FileFound, m->CtrlInfo.GetText(), false);
    if (!m->StayConnected() || rule.SourceThread.Terminated()) {
        QString text;
        if (m->DisconnectAWSS3(text) && text.isEmpty())
            c.Log(10, QStringLiteral("Disconnected"));
        else
            c.Log(1, QStringLiteral("Disconnect Error, ") + text);
    }
}

void RestoreAWSS3Moves(TDmRule& rule, TDmAWSS3& module)
{
    // The check comes first: it may remove the journal along with the unflushed copies, and
    // Restore must not bring back entries whose copies are gone.
    CheckBoot(rule, module);
    TRemoteMoveJournal(JournalFile(RuleDownloadFolder(rule))).Restore(State(module).Pending);
}

void RegisterAWSS3Source()
{
    RegisterRemoteSource<TDmAWSS3>(
        AWSS3KindInfo(), QStringLiteral("[AWSS3]"), CyclusAWSS3Get, QStringLiteral("TDmAWSS3"),
        QStringLiteral("DmAWSS3Get"), QStringLiteral("not an S3 module"), [](TDmRule& rule, TDmAWSS3& m, QString&) {
            m.DirectionId = 1;
            RestoreAWSS3Moves(rule, m);
            m.OnLog = [&rule](int level, const QString& text) { rule.UpdateLogging(0, level, kModuleTag, text); };
            m.InitAWSS3();
            rule.UpdateLogging(0, 10, kTag, QStringLiteral("InitDmAWSS3Get Successful"));
            return true;
        });
}
