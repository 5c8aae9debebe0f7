// The SFTP source cycle: lists the remote folders, filters each file,
// fetches it into the rule's download folder and registers the local copy
// for the destinations.
//
// What a move never does here: remove the server's file before its local
// copy is complete and flushed, has the listed size, and has been delivered
// by the destination stage. The removal waits for the deliveries of the
// cycle and checks that the server's file is still the one fetched.

#include "SourceSFTP.h"

#include "EventOptions.h"
#include "FileNameBytes.h"
#include "GlobalFilters.h"
#include "GlobalFiltersEntry.h"
#include "GlobalKinds.h"
#include "GlobalPaths.h"
#include "GlobalScans.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "RuleFileInfo.h"
#include "SftpModule.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[SFTPGET]");
constexpr int kEventId = 11;

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString DownloadFolder(TDmRule& rule)
{
    const QString temp = RuleEnv().TempFolder.isEmpty() ? QDir::tempPath() : RuleEnv().TempFolder;
    return QDir(temp).filePath(RuleEnv().BaseName + rule.RuleExt) + QStringLiteral("/");
}

bool Inside(const QString& root, const QString& path)
{
    // The slash at the end keeps "/tmp/rule2/x" from counting as inside "/tmp/rule". Cleaning
    // resolves "..", so "/tmp/rule/../x" is compared as "/tmp/x". The length test matters for the
    // root "/", which would otherwise contain itself. Only the texts are compared; links on disk
    // are not followed.
    const QString r = WithSlash(QDir::cleanPath(root));
    const QString p = QDir::cleanPath(path);
    return p.startsWith(r) && p.size() > r.size();
}

bool SyncFolder(const QString& folder)
{
    // A rename is durable only once the folder holding the entry is flushed, which needs a
    // descriptor of the folder itself.
    const int fd = ::open(NameToBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// What a partial download was fetched from, kept beside it: a later attempt
// continues it only when the server's file is still that one.
QByteArray ResumeStamp(const TSftpEntry& e)
{
    // Size and whole seconds of the modification time: 1000 bytes at second 1700000000 give
    // "1000;1700000000".
    return QByteArray::number(e.Size) + ';' + QByteArray::number(e.MTimeUTC.toSecsSinceEpoch());
}

// The state of one run, passed by reference through the helpers. What must outlast the run, such
// as the folder list, the stability values and the pending removals, lives in the module M
// instead.
struct TCycle {
    TDmRule& Rule;
    TDmSFTP& M;
    QString Prefix;
    // Set as soon as a file passes the masks, sizes and empty test, even if it is not stable yet
    // or its fetch fails. CyclusSFTPGet forgets the stability values only while this is still
    // false.
    bool Found = false;
    // Counts fetched files only; deletions and failures do not use up the limit per cycle.
    int Count = 0;
    bool Stop = false;
    void Log(int level, const QString& text) const { Rule.UpdateLogging(0, level, kTag, text); }
    QString Url(const QString& path) const
    {
        // Serves the log texts only; no connection is opened from it.
        return QStringLiteral("FTP://") + M.Address + QLatin1Char(':') + QString::number(M.Port) + path;
    }
    void Error(const QString& name, const QString& subPath, const QString& writePath)
    {
        // The error flag and the error event are independent: each has its own option, and the
        // event also needs its module in the slot.
        if (Rule.DmRuleOptions->UseErrorCheck()) Rule.RuleError.store(true);
        TDmEventOptions* evt = Rule.DmEvtOptions();
        if (evt && evt->UseOnError())
            if (auto* e = Rule.SlotAs<IRuleEvent>(QStringLiteral("DmEvtOnError")))
                e->ExecuteEvents(Rule, false, kEventId, 2, name, M.RootPath, subPath, writePath, QString(), 0,
                                 QDateTime::currentDateTime(), M.CtrlInfo.GetText());
    }
};

// Fetches remote into local (through local + ".tmpdwnld"), flushed and
// complete; false with the reason logged.
bool Fetch(TCycle& c, const QString& remote, const TSftpEntry& entry, const QString& local)
{
    // The partial copy lies in the same folder as the final name, so the closing rename stays
    // within one file system and the final name never shows an incomplete file.
    const QString partial = local + QStringLiteral(".tmpdwnld");
    const QString stampFile = partial + QStringLiteral(".from");
    const QByteArray stamp = ResumeStamp(entry);
    qint64 offset = 0;
    struct stat st {};
    // lstat looks at the name itself, so a link or folder in this place is not taken for a partial
    // copy.
    const bool havePartial = ::lstat(NameToBytes(partial).constData(), &st) == 0 && S_ISREG(st.st_mode);
    if (c.M.Resume && havePartial) {
        QFile f(stampFile);
        const bool same = f.open(QIODevice::ReadOnly) && f.readAll() == stamp;
        // Continues only a shorter copy of the same server file. With 1000 bytes listed, a partial
        // of 400 gives offset 400, while one of 1000 or more starts again at 0.
        if (same && st.st_size < entry.Size) offset = st.st_size;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    // A fresh start removes the old name and insists on creating a new file, so anything that
    // appears in between makes the open fail instead of being written into. When resuming, O_EXCL
    // must be absent because the file exists.
    if (offset == 0) {
        ::unlink(NameToBytes(partial).constData());
        flags |= O_EXCL;
    }
    const int fd = ::open(NameToBytes(partial).constData(), flags, 0600);
    if (fd < 0) {
        c.Log(1, QStringLiteral("Get Exception Error: cannot create ") + partial + QStringLiteral(": ") +
                     QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Closes the descriptor on every way out below, failures included.
    struct TFd {
        int Fd;
        ~TFd() { ::close(Fd); }
    } guard{fd};
    // Written before the first byte arrives, so that a download cut off in the middle can be
    // recognised and continued. A resumed copy keeps the stamp it has just been matched against.
    if (offset == 0) {
        QFile f(stampFile);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(stamp);
    }
    try {
        bool stop = false;
        // The callback holds a reference to c, which ends with the cycle, so it is taken off again
        // on success and on failure. A total of 0 reports 0 percent instead of dividing by it.
        c.M.Client.OnProgress = [&c](qint64 done, qint64 total) {
            c.Rule.SourceRuleProgress.store(total > 0 ? done * 100 / total : 0);
        };
        const qint64 got = c.M.Client.Download(remote, fd, offset, &stop);
        c.M.Client.OnProgress = nullptr;
        c.Rule.SourceRuleProgress.store(0);
        // Cuts off anything behind the received bytes before the sizes are compared.
        if (::ftruncate(fd, off_t(offset + got)) != 0) throw ESftpError(ESftpError::General, "cannot size the copy");
        // With 1000 bytes listed and a resume at 400, exactly 600 more must arrive. After 500 the
        // copy is refused as 900 bytes, but the partial file and its stamp stay for the next
        // attempt.
        if (offset + got != entry.Size)
            throw ESftpError(ESftpError::General, "size of the copy " + std::to_string(offset + got) +
                                                      " differs from the listed size " + std::to_string(entry.Size));
        if (::fdatasync(fd) != 0) throw ESftpError(ESftpError::General, std::string("cannot flush the copy: ") + strerror(errno));
    } catch (const std::exception& e) {
        c.M.Client.OnProgress = nullptr;
        c.Rule.SourceRuleProgress.store(0);
        c.Log(1, QStringLiteral("Get Exception Error: ") + ServerText(QByteArray(e.what()).trimmed()));
        return false;
    }
    // The content was flushed before this, and the folder is flushed after the rename. In this
    // order the final name cannot survive a crash while its content is lost.
    if (::rename(NameToBytes(partial).constData(), NameToBytes(local).constData()) != 0 ||
        !SyncFolder(QFileInfo(local).absolutePath())) {
        c.Log(1, QStringLiteral("Rename Exception Error: ") + partial + QStringLiteral(": ") +
                     QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Goes only after the rename, since the stamp describes a partial file that no longer exists
    // by then.
    QFile::remove(stampFile);
    return true;
}

// Takes one listed entry through name checks, filters and stability, then deletes it (function 2)
// or fetches and registers it (0 moves, 1 copies). The entry is passed by value because a link
// gets the size and time of its target.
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
        // A link whose target is missing, is not a regular file or cannot be queried is left out
        // without a message.
        try {
            if (!m.Client.Stat(subPath + name, target) || !target.Regular) return;
        } catch (const std::exception&) {
            return;
        }
        // Only size and time come from the target. The name stays that of the link, so a later
        // delete or removal is also sent to the path of the link.
        entry.Size = target.Size;
        entry.MTimeUTC = target.MTimeUTC;
    } else if (!entry.Regular) {
        return;
    }
    // Must precede every use of the name in a local path. A refused name goes through ServerText
    // before it is logged.
    if (!SafeRemoteName(name)) {
        c.Log(1, QStringLiteral("File name refused: ") + ServerText(name));
        return;
    }
    c.Log(10, QStringLiteral("File found ") + name + QStringLiteral(", Size ") + QString::number(entry.Size) +
                  QStringLiteral(", Time ") + entry.MTimeUTC.toString(Qt::ISODate));
    rule.SourceInfo.SetValue(kTag + QLatin1Char(' ') + name + QStringLiteral(", Size ") +
                             QString::number(entry.Size));
    // These tests need only the listing, so they come before any transfer. Without a filter module
    // each regular file passes, empty ones included.
    if (ff) {
        c.Log(10, QStringLiteral("Check File Masks Filter"));
        if (!FileMatchesMasks(name, ff->InclMasks(), ff->ExclMasks())) return;
        if ((ff->InclSizeLarger() || ff->InclSizeSmaller()) &&
            !FileSizeFilterMatches(c.Prefix, rule.UseDebug(), ff->InclSizeLarger(), ff->InclSizeLargerMB(),
                                   ff->InclSizeLargerKB(), ff->InclSizeLargerB(), ff->InclSizeSmaller(),
                                   ff->InclSizeSmallerMB(), ff->InclSizeSmallerKB(), ff->InclSizeSmallerB(),
                                   entry.Size))
            return;
        if ((ff->ExclSizeLarger() || ff->ExclSizeSmaller()) &&
            FileSizeFilterMatches(c.Prefix, rule.UseDebug(), ff->ExclSizeLarger(), ff->ExclSizeLargerMB(),
                                  ff->ExclSizeLargerKB(), ff->ExclSizeLargerB(), ff->ExclSizeSmaller(),
                                  ff->ExclSizeSmallerMB(), ff->ExclSizeSmallerKB(), ff->ExclSizeSmallerB(),
                                  entry.Size))
            return;
        c.Log(10, QStringLiteral("Check Empty Files"));
        if (entry.Size == 0 && !ff->InclEmpty()) return;
    }
    c.Found = true;
    if (ff) {
        c.Log(10, QStringLiteral("Check Stabilized"));
        // Called even when stabilizing is off, in which case its answer is ignored. StabFiles
        // belongs to the module, so the values from earlier cycles are at hand; a file that is not
        // stable yet waits for a later cycle.
        const bool stable = CheckStabilized(c.Prefix, rule.UseDebug(), ff->UseStabilize(), subPath, name,
                                            FileStabilityValue(entry.Size, entry.MTimeUTC.toMSecsSinceEpoch()),
                                            m.StabFiles);
        if (ff->UseStabilize() && !stable) return;
    }

    const QString remote = subPath + name;
    const QString url = c.Url(remote);
    // Deletes on the server without fetching and returns before the counter, so the limit of files
    // per cycle does not apply to deletions.
    if (function == 2) {
        c.Log(2, QStringLiteral("Delete ") + url);
        try {
            m.Client.RemoveFile(remote);
            c.Log(1, QStringLiteral("Deleted ") + url + QLatin1Char(';') + QString::number(entry.Size));
        } catch (const std::exception& e) {
            c.Log(1, QStringLiteral("Delete Exception Error ") + ServerText(QByteArray(e.what()).trimmed()));
            c.Log(1, QStringLiteral("Delete Error ") + url + QLatin1Char(';') + QString::number(entry.Size));
            c.Error(name, subPath, QString());
        }
        return;
    }

    // Local folder: the download folder, with the sub-folder below the root.
    c.Log(10, QStringLiteral("Create Win32 SubDir"));
    QString localFolder = tempRoot;
    // Repeats the remote levels below the root locally: root "/in/" and sub-path "/in/a/b/" give
    // "a/b/" below tempRoot. Each level is checked like a file name, since it also comes from the
    // server. Without sub-folders the file goes directly into tempRoot.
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
    // Checks the assembled path as a whole, before any folder is created for it.
    if (!Inside(tempRoot, local) || !ForceFolder(localFolder)) {
        c.Log(1, QStringLiteral("Local path refused: ") + local);
        c.Error(name, subPath, localFolder);
        return;
    }
    // An earlier copy of this name not delivered yet stays as it is; this
    // file comes again once that one is gone.
    struct stat st {};
    // Any entry of that name blocks the fetch, even a dangling link, because lstat does not follow
    // it. This is no error and does not count towards the limit.
    if (::lstat(NameToBytes(local).constData(), &st) == 0) {
        c.Log(10, QStringLiteral("Earlier download not delivered yet: ") + local);
        return;
    }

    c.Log(10, QStringLiteral("Get File ") + name + QLatin1Char(' ') + QString::number(entry.Size) +
                  QStringLiteral(" bytes"));
    c.Log(2, (function == 0 ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + url);
    const bool fetched = Fetch(c, remote, entry, local);
    const QString outcome = url + QStringLiteral(" to ") + local + QLatin1Char(';') + QString::number(entry.Size);
    if (!fetched) {
        c.Log(1, (function == 0 ? QStringLiteral("Move Error ") : QStringLiteral("Copy Error ")) + outcome);
        c.Error(name, subPath, localFolder);
        return;
    }
    // A move is not reported as done yet: RemoveDelivered logs "Moved" once the server's file is
    // gone.
    if (function == 1) c.Log(1, QStringLiteral("Copied ") + outcome);
    ++c.Count;
    {
        // The list stays locked until the fields are filled, so a thread taking the same lock
        // never sees a half-filled entry. The block ends before the destination thread is started.
        TLockedList list(rule.RuleSrcFiles);
        auto* info = static_cast<TRuleFileInfo*>(list->Objects(rule.GetRuleFileInfoId(local, *list)));
        info->FilePrefix = ff ? ff->PreFixName() : QString();
        info->FileName = name;
        info->FileSize = entry.Size;
        info->FileMTimeUTC = entry.MTimeUTC;
        info->FileMTime = entry.MTimeUTC.toLocalTime();
        // The cycle uses only the modification time from the listing, so it stands in for access
        // and creation time too.
        info->FileATime = info->FileMTime;
        info->FileCTime = info->FileMTime;
        info->FileChecksum.clear();
        info->FilePath = localFolder;
        info->FileBasePath = tempRoot;
        info->FileFunction = 0;
        info->FileSourceType = 2;
        info->FileStatus = TRuleFileInfo::StatusTodo;
        info->FileSourceName = remote;
    }
    // Keeps the size and time of the file as fetched; RemoveDelivered compares them with the
    // server before it deletes.
    if (function == 0) m.PendingRemovals.push_back({local, remote, entry.Size, entry.MTimeUTC});
    rule.RuleInfoStartDSTThread();
    // Zero or less means no limit. With a limit of 5, the fifth successful fetch sets Stop, and
    // the loops in CyclusSFTPGet end.
    if (rule.DmRuleOptions->MaxFilesAtOnce() > 0 && c.Count >= rule.DmRuleOptions->MaxFilesAtOnce()) {
        c.Log(10, QStringLiteral("Maximum Files at Once Reached"));
        c.Stop = true;
    }
}

// The server's files of delivered moves go; the others wait.
void RemoveDelivered(TCycle& c)
{
    // Takes a copy as delivered when it is neither registered in RuleSrcFiles nor present on disk.
    // Either sign alone keeps the server's file, because the destination stage may still need the
    // local copy.
    TDmRule& rule = c.Rule;
    TDmSFTP& m = c.M;
    std::vector<TDmSFTP::TPendingRemoval> waiting;
    for (const TDmSFTP::TPendingRemoval& p : m.PendingRemovals) {
        bool registered = false;
        {
            TLockedList list(rule.RuleSrcFiles);
            const int at = list->IndexOf(p.Local);
            // A listed name without an object does not count as registered.
            registered = at >= 0 && list->Objects(at) != nullptr;
        }
        struct stat st {};
        const bool localThere = ::lstat(NameToBytes(p.Local).constData(), &st) == 0;
        if (registered || localThere) {
            waiting.push_back(p);
            continue;
        }
        const QString url = c.Url(p.Remote);
        const QString outcome =
            url + QStringLiteral(" to ") + p.Local + QLatin1Char(';') + QString::number(p.Size);
        try {
            TSftpEntry now;
            // Already gone from the server: the move has reached its end, so it is logged as done
            // and not kept.
            if (!m.Client.Stat(p.Remote, now)) {
                c.Log(1, QStringLiteral("Moved ") + outcome);
                continue;
            }
            // Dropped from the pending list without deleting. Were it kept waiting, its old size
            // and time could never match again.
            if (now.Size != p.Size || now.MTimeUTC != p.MTimeUTC) {
                // Changed since it was fetched: the new content is fetched in its turn.
                c.Log(1, QStringLiteral("Delete Exception Error ") + p.Remote +
                             QStringLiteral(" changed on the server since it was fetched; kept"));
                c.Log(1, QStringLiteral("Move Error ") + outcome);
                continue;
            }
            c.Log(2, QStringLiteral("Delete ") + url);
            m.Client.RemoveFile(p.Remote);
            c.Log(1, QStringLiteral("Moved ") + outcome);
        } catch (const std::exception& e) {
            c.Log(1, QStringLiteral("Delete Exception Error ") + ServerText(QByteArray(e.what()).trimmed()));
            c.Log(1, QStringLiteral("Move Error ") + outcome);
            // Stays pending, so the next call tries the removal again.
            waiting.push_back(p);
        }
    }
    m.PendingRemovals.swap(waiting);
}

}  // namespace

// Runs one cycle: connect, finish removals left from earlier, refresh the folder list, handle each
// folder's files, then wait for deliveries and remove the moved files. The rule must name SFTP as
// its source and hold the module in its slot; otherwise nothing happens.
void CyclusSFTPGet(TDmRule& rule)
{
    if (!IsSFTP(rule.DmRuleOptions->Source())) return;
    auto* m = qobject_cast<TDmSFTP*>(rule.Slot(QStringLiteral("DmSFTPGet")));
    if (!m) return;
    TCycle c{rule, *m, rule.DisplayName() + QLatin1Char(' ') + kTag + QLatin1Char(' ')};
    m->OnLog = [&rule](int level, const QString& text) { rule.UpdateLogging(0, level, QStringLiteral("[SFTP]"), text); };
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    const bool incSub = df && df->IncSub();
    // Counts cycles between scans. With RescanAfter 3 the value goes 0, 1, 2, 3 and is then reset,
    // so the folders are scanned in cycles 1, 4 and 7. The list is cleared here because the scan
    // below runs only at value 0.
    if (df && df->RescanAfterValue() >= df->RescanAfter()) {
        df->SetRescanAfterValue(0);
        m->SubPaths.Clear();
    }
    m->CtrlInfo.Clear();

    c.Log(10, QStringLiteral("Connecting SFTP Server.."));
    QString error;
    if (!m->CheckSFTPConnected(error)) {
        c.Log(1, error);
        if (rule.DmRuleOptions->UseErrorCheck()) rule.RuleError.store(true);
        TDmEventOptions* evt = rule.DmEvtOptions();
        if (evt && evt->UseOnError())
            if (auto* e = rule.SlotAs<IRuleEvent>(QStringLiteral("DmEvtOnError"))) {
                const QString where = QStringLiteral("[SFTPGet] ") + m->Address + QStringLiteral(" , Connect Error");
                e->ExecuteEvents(rule, false, kEventId, 2, QString(), where, where, QString(), QString(), 0,
                                 QDateTime::currentDateTime(), m->CtrlInfo.GetText());
            }
        // Leaves before the scan counter is raised, so a scan that was due is still due in the
        // next cycle.
        return;
    }
    // Deliveries of an earlier cycle may have finished since.
    RemoveDelivered(c);
    // The root is put first, and only once, as the list outlives the cycle. It is left out only if
    // sub-folders are included and the filter excludes the root.
    if ((!incSub || !df->ExclRoot()) && m->SubPaths.IndexOf(m->RootPath) < 0) m->SubPaths.Insert(0, m->RootPath);
    if (incSub && df->RescanAfterValue() == 0) {
        TDmSFTP::TScanRules rules;
        rules.MaxDepth = df->SubScanDepth();
        rules.Keep = [&](const QString& path, const QString& name, int) {
            return DirMatchesMasks(m->RootPath, path, name, df->InclMasks(), df->ExclMasks());
        };
        rules.Descend = [&](const QString&, int depth, bool kept) {
            // Depth 0 lets the scan go down everywhere. With a filter depth of 2, a folder at
            // depth 1 is entered even if the masks reject it; from depth 2 on only kept folders
            // are.
            return df->SubFilterDepth() == 0 || depth < df->SubFilterDepth() || kept;
        };
        m->ScanPath(m->RootPath, rules);
    }
    if (incSub) df->SetRescanAfterValue(df->RescanAfterValue() + 1);

    const QString tempRoot = DownloadFolder(rule);
    ForceFolder(tempRoot);
    const int folders = m->SubPaths.Count();
    for (int i = 0; i < folders && !c.Stop && !rule.SourceThread.Terminated(); ++i) {
        const QString subPath = m->SubPaths.Get(i);
        c.Log(10, QStringLiteral("List Directory ") + subPath + QLatin1Char('*'));
        std::vector<TSftpEntry> entries;
        try {
            // The stored paths end in "/", which is cut off for the listing: "/in/" becomes "/in",
            // while "/" stays.
            entries = m->Client.List(subPath.size() > 1 ? subPath.left(subPath.size() - 1) : subPath);
        } catch (const std::exception& e) {
            c.Log(1, QStringLiteral("List Directory of \"") + subPath + QStringLiteral("\" Exception: ") +
                         ServerText(QByteArray(e.what()).trimmed()));
            c.Log(1, QStringLiteral("Error Change Directory to \"") + subPath + QStringLiteral("\" on SFTP Server;"));
            c.Error(QString(), subPath, QString());
            // Tells a folder that cannot be listed from a lost connection: the first is skipped,
            // the second ends the loop.
            if (!m->CheckSFTPConnected(error)) {
                c.Log(1, error);
                break;
            }
            continue;
        }
        c.Log(10, QStringLiteral("Items found: ") + QString::number(entries.size()));
        for (const TSftpEntry& e : entries) {
            HandleEntry(c, subPath, e, tempRoot);
            // Emptied after each entry, so that an error event carries the server's texts for its
            // own file only.
            m->CtrlInfo.Clear();
            if (c.Stop || rule.SourceThread.Terminated()) break;
        }
        if (!m->CheckSFTPConnected(error)) {
            c.Log(1, error);
            break;
        }
    }
    if (!c.Found && rule.SlotAs<TFileFilter>(QStringLiteral("DmFF")) &&
        rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"))->UseStabilize())
        m->StabFiles.Clear();

    // Moves: the server's files go once their copies are delivered.
    if (!m->PendingRemovals.empty() && !rule.SourceThread.Terminated()) {
        // The removals need the local copies to be delivered. The wait may outlast the connection,
        // so it is checked again. On termination the list stays in the module, and the next cycle
        // starts with it.
        rule.WaitForDeliveries();
        if (m->Client.Connected() || m->CheckSFTPConnected(error)) RemoveDelivered(c);
    }
    if (!m->StayConnected() || rule.SourceThread.Terminated()) {
        const QString text = m->DisconnectSFTP();
        if (!text.isEmpty()) c.Log(1, text);
    }
}

void RegisterSftpSource()
{
    // The three registrations work by name: the source kind finds the cycle, the class name
    // creates the module, and the slot name "DmSFTPGet" finds the routine that prepares it.
    // CyclusSFTPGet looks for its module under that same slot name.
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
            // Installed before the disconnect below, so that messages from it already reach the
            // rule's log.
            m->OnLog = [&rule](int level, const QString& text) {
                rule.UpdateLogging(0, level, QStringLiteral("[SFTP]"), text);
            };
            // Starts from a closed connection. A failure to close is logged but does not make the
            // initialisation fail.
            QString text = m->DisconnectSFTP();
            if (!text.isEmpty()) rule.UpdateLogging(0, 1, kTag, QStringLiteral("InitSFTP Exception: ") + text);
            rule.UpdateLogging(0, 10, kTag, QStringLiteral("InitDmSFTPGet Successful"));
            return true;
        });
}
