// The FTP source cycle: lists the remote folders, filters each file,
// fetches it into the rule's download folder and registers the local copy
// for the destinations.
//
// What a move never does here: remove the server's file before its local
// copy is complete (the listed size), named, and delivered by the
// destination stage, which flushes its own copy. A download copy is flushed
// through its own descriptor only where it could not be fetched again: the
// others stay unflushed under a boot marker, and a later boot removes them
// before anything delivers them (DownloadBoot.h). The removal waits for the
// deliveries of the cycle and checks that the server's file is still the
// one fetched. A listed name becomes a local name only as it is, and only
// when it cannot leave the download folder.

#include "SourceFTP.h"
#include "FtpKind.h"
#include "SourceFTPCycle.h"

#include "DigestWorker.h"
#include "DownloadBoot.h"
#include "EventOptions.h"
#include "FileNameBytes.h"
#include "FtpSession.h"
#include "GlobalFilters.h"
#include "GlobalFiltersEntry.h"
#include "GlobalKinds.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "GlobalScans.h"
#include "PipedWrite.h"
#include "RuleFileInfo.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceRemote.h"
#include "SourceRemoteSteps.h"
#include "UnitFTP.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UniqueFd.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

TDigestWorker* TFtpCycle::DownloadWriter()
{
    if (!WriterTried) {
        WriterTried = true;
        auto worker = std::make_shared<TDigestWorker>();
        if (worker->Start()) Writer = std::move(worker);
    }
    return Writer.get();
}

namespace {

// Downloads this large are written beside their transfer; a smaller one
// fits a few blocks, and handing them over would cost more than it saves.
constexpr qint64 kPipedWriteMin = qint64(4) * TDigestWorker::kBlock;

using TCycle = TFtpCycle;
const QString& kTag = kFtpGetTag;
const QString kGetHook = QStringLiteral("On FTP Get");
constexpr int kEventId = TFtpCycle::EventId;

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The listing's mask: the file filter's prefix (macros expanded) and "*",
// so names without it are never listed, logged or counted. A prefix that is
// itself an expression or a pattern mask stands as it is: a "*" behind it
// would break the expression and change the pattern.
QString ListingMask(const QString& filePrefix)
{
    if (filePrefix.isEmpty()) return QStringLiteral("*");
    if (filePrefix.startsWith(QLatin1String("expr:"), Qt::CaseInsensitive) ||
        filePrefix.startsWith(QLatin1String("regex:"), Qt::CaseInsensitive))
        return filePrefix;
    return filePrefix + QLatin1Char('*');
}

QString ErrnoText() { return QString::fromLocal8Bit(::strerror(errno)); }

// The server's present size and time of a file (-1: not there or not told).
void RemoteIdentity(TElSimpleFTPSClient& client, const QString& remote, qint64& size, QDateTime& time)
{
    size = client.GetFileSize(remote);
    time = QDateTime();
    if (size < 0 || !(client.ExtMDTMSupported || client.ExtMLSTSupported)) return;
    try {
        time = client.GetFileTime(remote);
    } catch (const EElFTPSUnacceptedReplyError&) {
    }
}

QByteArray OriginStamp(qint64 size, const QDateTime& time)
{
    return QByteArray::number(size) + ';' + (time.isValid() ? QByteArray::number(time.toSecsSinceEpoch()) : "-");
}


// Fetches remote into local through local + ".tmpdwnld": the listed size
// arrived, the data are on the disk through the copy's own descriptor, and
// only then does the copy take its name (never over another file). False
// with the reason logged.
bool Fetch(TCycle& c, const QString& remote, qint64 listedSize, const QDateTime& listedTime, const QString& local,
           bool forMove, bool flush, qint64& remoteSize, QDateTime& remoteTime, QString& checksum)
{
    TdmFTP& m = c.M;
    const QString partial = local + QStringLiteral(".tmpdwnld");
    const QByteArray partialBytes = NameToBytes(partial);
    qint64 offset = 0;
    struct stat st {};
    const bool havePartial = ::lstat(partialBytes.constData(), &st) == 0 && S_ISREG(st.st_mode);
    const bool binary = m.ElFTPS.TransferType == TSBFTPTransferType::ttBinary;
    const QByteArray origin = OriginStamp(listedSize, listedTime);
    if (m.Resume && binary && havePartial && m.PartialOrigins.value(partial) == origin && st.st_size < listedSize)
        offset = st.st_size;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    if (offset == 0) {
        ::unlink(partialBytes.constData());
        flags |= O_EXCL;
    }
    const int fd = ::open(partialBytes.constData(), flags, 0600);
    if (fd < 0) {
        c.Log(1, QStringLiteral("Get Exception Error: cannot create ") + partial + QStringLiteral(": ") + ErrnoText());
        return false;
    }
    struct TFd {
        int Fd;
        ~TFd() { ::close(Fd); }
    } guard{fd};
    m.PartialOrigins.insert(partial, origin);
    qint64 written = offset;
    // Destroyed before the descriptor is closed: it waits for its writes.
    TPipedWrite out(listedSize - offset >= kPipedWriteMin ? c.DownloadWriter() : nullptr, fd, off_t(offset));
    auto writeFailed = [&]() {
        return EElFTPSError(QStringLiteral("cannot write ") + partial + QStringLiteral(": ") +
                            SysErrorText(out.Error()));
    };
    try {
        m.ElFTPS.Receive(remote, [&](const char* data, size_t n) {
            if (!out.Add(data, n)) throw writeFailed();
            written += qint64(n);
        }, offset, binary ? listedSize : -1);
        if (!out.Finish()) throw writeFailed();
        c.Rule.SourceRuleProgress.store(0);
        if (binary && written != listedSize)
            throw EElFTPSError(QStringLiteral("size of the copy %1 differs from the listed size %2")
                                   .arg(written)
                                   .arg(listedSize));
        if (flush && ::fdatasync(fd) != 0)
            throw EElFTPSError(QStringLiteral("cannot flush the copy: ") + ErrnoText());
        // The server's file as it is after the transfer: what a move removes
        // later must still be this one.
        if (forMove) RemoteIdentity(m.ElFTPS, remote, remoteSize, remoteTime);
        if (forMove && binary && remoteSize >= 0 && remoteSize != written)
            throw EElFTPSError(QStringLiteral("the server's file changed during the transfer (now %1 bytes)").arg(remoteSize));
    } catch (const std::exception& e) {
        c.Rule.SourceRuleProgress.store(0);
        c.Log(1, QStringLiteral("Get Exception Error: ") + ServerText(QByteArray(e.what()).trimmed()));
        return false;
    }
    // The copy takes the server file's time; a failure leaves the file going on.
    if (m.AdjustFileTimes && listedTime.isValid()) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(listedTime.toSecsSinceEpoch());
        times[0].tv_nsec = times[1].tv_nsec = 0;
        if (::futimens(fd, times) != 0)
            c.Log(1, QStringLiteral("Adjust File Times Exception Error: ") + ErrnoText());
    }
    // A copy that does not verify never takes its name (so it is never
    // handed on); the server's file stays.
    if (m.Verify() && m.Verify()->Active()) {
        QString src, dst;
        const bool ok = m.VerifyFile(c.Prefix, c.Rule.UseDebug(), false, remote, partial, src, dst);
        if (m.Verify()->LogCRC()) {
            c.Log(1, QStringLiteral("Source File Checksum ") + src);
            c.Log(1, QStringLiteral("Destination File Checksum ") + dst);
        }
        TDmEventOptions* evt = c.Rule.DmEvtOptions();
        const QString between = remote + QStringLiteral(" and ") + local;
        if (!ok) {
            c.Log(1, QStringLiteral("Checksum Error between ") + between);
            if (evt && evt->UseOnVFError())
                if (auto* e = c.Rule.SlotAs<IRuleEvent>(QStringLiteral("DmEvtOnVFError")))
                    e->ExecuteEvents(c.Rule, false, kEventId, 6, QFileInfo(local).fileName(), m.RootPath, remote, QString(),
                                     QString(), listedSize, listedTime, m.CtrlInfo.GetText());
            ::unlink(partialBytes.constData());
            m.PartialOrigins.remove(partial);
            return false;
        }
        checksum = dst;
        c.Log(1, QStringLiteral("Checksum Successful between ") + between);
        if (evt && evt->UseOnVFSuccess())
            if (auto* e = c.Rule.SlotAs<IRuleEvent>(QStringLiteral("DmEvtOnVFSuccess")))
                e->ExecuteEvents(c.Rule, true, kEventId, 5, QFileInfo(local).fileName(), m.RootPath, remote, QString(),
                                 QString(), listedSize, listedTime, m.CtrlInfo.GetText());
    }
    QString error;
    if (!PlaceFetchedCopy(partial, local, flush, error)) {
        c.Log(1, QStringLiteral("Rename Exception Error: ") + error);
        return false;
    }
    m.PartialOrigins.remove(partial);
    return true;
}

void Register(TCycle& c, const QString& local, const QString& name, qint64 size, const QDateTime& mtimeUtc,
              const QString& localFolder, const QString& tempRoot, const QString& remote,
              const QString& checksum = QString())
{
    RegisterFetchedCopy(c.Rule, local, c.FilePrefix, name, size, mtimeUtc, localFolder, tempRoot, remote, 1,
                        checksum);
}

bool Registered(TDmRule& rule, const QString& local) { return FetchedCopyRegistered(rule, local); }

void HandleEntry(TCycle& c, const QString& subPath, const TElFTPFileInfo& entry, const QString& tempRoot)
{
    TDmRule& rule = c.Rule;
    TdmFTP& m = c.M;
    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    const int function = rule.DmRuleOptions->DestRuleFunction();
    const QString& name = entry.Name;
    if (entry.FileType != TSBFileEntryType::fetFile) {
        c.Log(10, QStringLiteral("Not a file: ") + ServerText(name));
        return;
    }
    if (!AcceptableListedName(name)) {
        c.Log(1, QStringLiteral("File name refused: ") + ServerText(name));
        return;
    }
    const qint64 size = entry.Size;
    QDateTime time = entry.FileDate.isValid() ? entry.FileDate : QDateTime::currentDateTimeUtc();
    time = QDateTime(time.date(), time.time(), Qt::UTC);
    if (m.UseGetFileTime && m.ElFTPS.ExtMDTMSupported) {
        try {
            time = m.ElFTPS.GetFileTime(subPath + name);
        } catch (const std::exception& e) {
            c.Log(1, QStringLiteral("Get File Time of ") + subPath + name + QStringLiteral(" Exception: ") +
                         ServerText(QByteArray(e.what()).trimmed()));
        }
    }
    c.Log(10, QStringLiteral("File found ") + name + QStringLiteral(", Size ") + QString::number(size) +
                  QStringLiteral(", Time ") + time.toString(Qt::ISODate));
    rule.SourceInfo.SetValue(kTag + QLatin1Char(' ') + name + QStringLiteral(", Size ") + QString::number(size));
    if (ff) {
        if (!PassesRemoteFileFilter(rule, ff, c.Prefix, kTag, subPath, name, size, time,
                                    [&] { m.ElFTPS.Delete(subPath + name); }))
            return;
        c.Log(10, QStringLiteral("Check Empty Files"));
        if (size == 0 && !ff->InclEmpty()) {
            c.Log(10, QStringLiteral("File ") + subPath + name + QStringLiteral(" skipped: empty files are not included"));
            return;
        }
    }
    c.Found = true;
    if (ff) {
        c.Log(10, QStringLiteral("Check Stabilized"));
        const bool stable = CheckStabilized(c.Prefix, rule.UseDebug(), ff->UseStabilize(), subPath, name,
                                            FileStabilityValue(size, time.toMSecsSinceEpoch()), m.StabilityFiles);
        if (ff->UseStabilize() && !stable) return;
    }

    const QString remote = subPath + name;
    const QString url = c.Url(remote);
    if (function == 2) {
        if (!c.Tell().GetHook(kGetHook, name, m.RootPath, subPath, size, time, m.CtrlInfo.GetText())) return;
        TRemoteClaim claim(rule, kTag, c.Prefix, remote, ff && ff->ExclLocked());
        if (!claim.Held()) return;
        c.Log(2, QStringLiteral("Delete ") + url);
        try {
            m.ElFTPS.Delete(remote);
            c.Log(1, QStringLiteral("Deleted ") + url + QLatin1Char(';') + QString::number(size));
        } catch (const std::exception& e) {
            c.Log(1, QStringLiteral("Delete Exception Error ") + ServerText(QByteArray(e.what()).trimmed()));
            c.Log(1, QStringLiteral("Delete Error ") + url + QLatin1Char(';') + QString::number(size));
            c.Outcome(false, name, subPath, QString(), QString());
            return;
        }
        c.Outcome(true, name, subPath, QString(), QString());
        return;
    }

    // Local folder: the download folder, with the sub-folder below the root.
    c.Log(10, QStringLiteral("Create Win32 SubPath"));
    QString localFolder = tempRoot;
    if (df && df->IncSub() && subPath.startsWith(m.RootPath)) {
        for (const QString& level : subPath.mid(m.RootPath.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (!AcceptableListedName(level)) {
                c.Log(1, QStringLiteral("Folder name refused: ") + ServerText(level));
                return;
            }
            localFolder += level + QLatin1Char('/');
        }
        c.Log(10, QStringLiteral("Adjusting FTPGet Tempory Path to: ") + localFolder);
    }
    const QString local = localFolder + name;
    if (!InsideFolder(tempRoot, local) || !ForceFolder(localFolder)) {
        c.Log(1, QStringLiteral("Local path refused: ") + local);
        c.Error(name, subPath, localFolder);
        return;
    }
    if (function == 0)
        if (TdmFTP* dest = ServerMoveDestination(rule, m)) {
            if (!c.Tell().GetHook(kGetHook, name, m.RootPath, subPath, size, time, m.CtrlInfo.GetText())) return;
            TRemoteClaim claim(rule, kTag, c.Prefix, remote, ff && ff->ExclLocked());
            if (!claim.Held()) return;
            c.Log(10, QStringLiteral("Get File ") + name + QLatin1Char(' ') + QString::number(size) +
                          QStringLiteral(" bytes"));
            if (MoveOnServer(c, *dest, subPath, name, size, time, localFolder)) {
                ++c.Count;
                DropCreatePaths(rule, subPath);
            }
            claim.Release();
            if (rule.DmRuleOptions->MaxFilesAtOnce() > 0 && c.Count >= rule.DmRuleOptions->MaxFilesAtOnce()) {
                c.Log(10, QStringLiteral("Maximum Files at Once Reached"));
                c.Stop = true;
            }
            return;
        }
    // A copy of this name not delivered yet is never replaced: it is handed
    // on (again) and the server's file waits for a later cycle.
    struct stat st {};
    // A copy the "On Temp File" hook left behind is not waiting for anyone:
    // the server's file is fetched anew over it.
    if (m.DroppedCopies.remove(local) && ::lstat(NameToBytes(local).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        !Registered(rule, local))
        ::unlink(NameToBytes(local).constData());
    if (::lstat(NameToBytes(local).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || Registered(rule, local)) {
            c.Log(10, QStringLiteral("Earlier download not delivered yet: ") + local);
            return;
        }
        c.Log(2, QStringLiteral("Earlier download handed on again: ") + local);
        Register(c, local, name, qint64(st.st_size),
                 QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC), localFolder, tempRoot, remote);
        return;
    }

    if (!c.Tell().GetHook(kGetHook, name, m.RootPath, subPath, size, time, m.CtrlInfo.GetText())) return;
    TRemoteClaim claim(rule, kTag, c.Prefix, remote, ff && ff->ExclLocked());
    if (!claim.Held()) return;
    c.Log(10, QStringLiteral("Get File ") + name + QLatin1Char(' ') + QString::number(size) + QStringLiteral(" bytes"));
    c.Log(2, (function == 0 ? QStringLiteral("Move ") : QStringLiteral("Copy ")) + url);
    QElapsedTimer timer;
    timer.start();
    qint64 fetchedSize = -1;
    QDateTime fetchedTime;
    QString checksum;
    // Unflushed only while the marker names this boot.
    const bool flush = !m.DownloadBootMarked || DownloadCopiesKept(rule);
    bool fetched = Fetch(c, remote, size, time, local, function == 0, flush, fetchedSize, fetchedTime, checksum);
    const qint64 elapsed = timer.elapsed();
    const QString outcome = url + QStringLiteral(" to ") + local + QLatin1Char(';') + QString::number(size);
    if (fetched) {
        switch (c.Tell().TempFileHook(name, tempRoot, localFolder, m.CtrlInfo.GetText())) {
            case TRemoteOutcome::TTempVerdict::Keep:
                break;
            case TRemoteOutcome::TTempVerdict::Failed:
                fetched = false;
                break;
            case TRemoteOutcome::TTempVerdict::Dropped:
                m.DroppedCopies.insert(local);
                return;
        }
    }
    if (!fetched) {
        c.Log(1, (function == 0 ? QStringLiteral("Move Error ") : QStringLiteral("Copy Error ")) + outcome);
        c.Outcome(false, name, subPath, localFolder, name);
        return;
    }
    if (m.UseCtrlInfo) c.Log(1, RemoteTransferLine(size, elapsed));
    if (function == 1) {
        c.Log(1, QStringLiteral("Copied ") + outcome);
        c.Outcome(true, name, subPath, localFolder, name);
        RememberFile(rule, kTag, remote, size, time);
    }
    ++c.Count;
    DropCreatePaths(rule, subPath);
    claim.Release();
    if (function == 0) m.PendingRemovals.push_back({.Local = local, .Remote = remote, .Size = fetchedSize, .MTimeUTC = fetchedTime});
    Register(c, local, name, size, time, localFolder, tempRoot, remote, checksum);
    if (rule.DmRuleOptions->MaxFilesAtOnce() > 0 && c.Count >= rule.DmRuleOptions->MaxFilesAtOnce()) {
        c.Log(10, QStringLiteral("Maximum Files at Once Reached"));
        c.Stop = true;
    }
}

// The server's files of delivered moves go; the others wait.
void RemoveDelivered(TCycle& c)
{
    TDmRule& rule = c.Rule;
    TdmFTP& m = c.M;
    std::vector<TRemotePendingRemoval> waiting;
    for (const TRemotePendingRemoval& p : m.PendingRemovals) {
        struct stat st {};
        if (Registered(rule, p.Local) || ::lstat(NameToBytes(p.Local).constData(), &st) == 0) {
            waiting.push_back(p);
            continue;
        }
        const QString url = c.Url(p.Remote);
        const QString outcome = url + QStringLiteral(" to ") + p.Local + QLatin1Char(';') + QString::number(p.Size);
        const QFileInfo remoteInfo(p.Remote), localInfo(p.Local);
        auto moved = [&](bool ok) {
            c.Outcome(ok, remoteInfo.fileName(), WithSlash(remoteInfo.path()), WithSlash(localInfo.path()),
                      localInfo.fileName());
            if (ok) RememberFile(rule, kTag, p.Remote, p.Size, p.MTimeUTC);
        };
        try {
            qint64 size = -1;
            QDateTime time;
            RemoteIdentity(m.ElFTPS, p.Remote, size, time);
            if (size < 0 && !m.ElFTPS.FileExists(p.Remote)) {
                c.Log(1, QStringLiteral("Moved ") + outcome);
                moved(true);
                continue;
            }
            if (size != p.Size || time != p.MTimeUTC) {
                // Changed since it was fetched: the new content is fetched in its turn.
                c.Log(1, QStringLiteral("Delete Exception Error ") + p.Remote +
                             QStringLiteral(" changed on the server since it was fetched; kept"));
                c.Log(1, QStringLiteral("Move Error ") + outcome);
                moved(false);
                continue;
            }
            c.Log(2, QStringLiteral("Delete ") + url);
            m.ElFTPS.Delete(p.Remote);
            c.Log(1, QStringLiteral("Moved ") + outcome);
            moved(true);
        } catch (const std::exception& e) {
            c.Log(1, QStringLiteral("Delete Exception Error ") + ServerText(QByteArray(e.what()).trimmed()));
            c.Log(1, QStringLiteral("Move Error ") + outcome);
            moved(false);
            waiting.push_back(p);
        }
    }
    m.PendingRemovals.swap(waiting);
}

void WireModule(TDmRule& rule, TdmFTP& m, int direction, const QString& tag)
{
    m.DirectionId = direction;
    m.OnLog = [&rule](int level, const QString& text) { rule.UpdateLogging(0, level, QStringLiteral("[FTP]"), text); };
    m.OnRuleBytes = [&rule](int dir, qint64 done, qint64 total) {
        (dir == 1 ? rule.SourceRuleProgress : rule.DestinationRuleProgress).Bytes(done, total);
    };
    m.IsTerminated = [&rule](int dir) {
        return dir == 1 ? rule.SourceThread.Terminated() : rule.DestinationThread.Terminated();
    };
    QString error;
    if (!m.ConfigureClient(error)) rule.UpdateLogging(0, 1, tag, QStringLiteral("InitFTP Exception ") + error);
}

}  // namespace

bool AcceptableListedName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar ch : name)
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch == QChar(0) || ch == QLatin1Char('\r') ||
            ch == QLatin1Char('\n'))
            return false;
    return true;
}

void CyclusFTPGet(TDmRule& rule)
{
    if (!IsFTP(rule.DmRuleOptions->Source())) return;
    auto* m = qobject_cast<TdmFTP*>(rule.Slot(QStringLiteral("DmFTPGet")));
    if (!m) return;
    TCycle c{rule, *m, rule.DisplayName() + QLatin1Char(' ') + kTag + QLatin1Char(' ')};
    const bool debug = rule.UseDebug();
    auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    const bool incSub = df && df->IncSub();
    if (df && df->RescanAfterValue() >= df->RescanAfter()) {
        df->SetRescanAfterValue(0);
        m->SubPaths.clear();
    }
    m->CtrlInfo.Clear();

    c.Log(10, QStringLiteral("Connecting FTP Server.."));
    QString error;
    if (!m->CheckConnected(c.Prefix, debug, true, error)) {
        c.Log(1, error);
        c.Tell().ConnectError(QString(), QStringLiteral("[FTPGet] ") + m->Address + QStringLiteral(" , Connect Error"),
                              m->CtrlInfo.GetText());
        return;
    }
    // Deliveries of an earlier cycle may have finished since.
    RemoveDelivered(c);
    if ((!incSub || !df->ExclRoot()) && !m->SubPaths.contains(m->RootPath)) m->SubPaths.prepend(m->RootPath);
    if (incSub && df->RescanAfterValue() == 0) {
        TdmFTP::TScanContext context;
        context.DirFilter = df;
        context.DestRuleFunction = rule.DmRuleOptions->DestRuleFunction();
        m->ScanPath(c.Prefix, debug, m->RootPath, m->SubPaths, 0, false, context);
    }
    if (incSub) df->SetRescanAfterValue(df->RescanAfterValue() + 1);

    const QString tempRoot = RuleDownloadFolder(rule);
    ForceFolder(tempRoot);
    CheckFtpDownloadBoot(rule, *m);
    const QString rawPrefix = ff ? ff->PreFixName() : QString();
    if (!rawPrefix.trimmed().isEmpty()) c.FilePrefix = ExpandVarMacros(rawPrefix, rule.PSCVar());
    const QString mask = ListingMask(c.FilePrefix);
    const QStringList folders = m->SubPaths;
    for (int i = 0; i < folders.size() && !c.Stop && !rule.SourceThread.Terminated(); ++i) {
        const QString subPath = WithSlash(folders[i]);
        TElFTPFileInfoList listing;
        if (!FTPChangePath(c.Prefix, debug, m->ElFTPS, subPath)) {
            c.Log(1, QStringLiteral("Error Change Directory to \"") + subPath + QStringLiteral("\" on FTP Server;"));
            c.Error(QString(), subPath, QString());
        } else {
            c.Log(10, QStringLiteral("List Directory ") + subPath + rawPrefix + QLatin1Char('*'));
            try {
                m->ElFTPS.ListDirectory(QString(), listing, mask, false, true, false);
            } catch (const std::exception& e) {
                c.Log(1, QStringLiteral("List Directory of \"") + subPath + QStringLiteral("\" Exception: ") +
                             ServerText(QByteArray(e.what()).trimmed()));
                listing.clear();
            }
            c.Log(10, QStringLiteral("Items found: ") + QString::number(listing.size()));
            for (size_t k = 0; k < listing.size(); ++k) {
                HandleEntry(c, subPath, listing[k], tempRoot);
                m->CtrlInfo.Clear();
                if (c.Stop || rule.SourceThread.Terminated()) break;
            }
        }
        if (!m->CheckConnected(c.Prefix, debug, true, error)) {
            c.Log(1, error);
            break;
        }
    }
    if (!c.Found && ff && ff->UseStabilize()) m->StabilityFiles.Clear();
    c.Tell().NoFile(c.Found, m->CtrlInfo.GetText());

    // Moves: the server's files go once their copies are delivered.
    if (!m->PendingRemovals.empty() && !rule.SourceThread.Terminated()) {
        rule.WaitForDeliveries();
        if (!rule.SourceThread.Terminated() && m->CheckConnected(c.Prefix, debug, true, error))
            RemoveDelivered(c);
    }
    if (!m->StayConnected() || rule.SourceThread.Terminated()) {
        const QString text = m->DisconnectSession(c.Prefix, debug);
        if (!text.isEmpty()) c.Log(1, text);
    }
}

void RegisterFtpSource()
{
    TKindRegistry::Global().Add(FtpKindInfo());
    TSourceProcedures::Global().Register(QStringLiteral("[FTP]"), [](TDmRule& rule) { CyclusFTPGet(rule); });
    TRuleModuleRegistry::Global().Register(QStringLiteral("TdmFTP"), [](TDmRule&) -> QObject* { return new TdmFTP(); });
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmFTPGet"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* m = qobject_cast<TdmFTP*>(module);
            if (!m) {
                error = QStringLiteral("not an FTP module");
                return false;
            }
            WireModule(rule, *m, 1, kTag);
            CheckFtpDownloadBoot(rule, *m);
            rule.UpdateLogging(0, 10, kTag, QStringLiteral("InitDmFTPGet Successful"));
            return true;
        });
}

void CheckFtpDownloadBoot(TDmRule& rule, TdmFTP& m)
{
    if (m.DownloadBootMarked) return;
    const QString tempRoot = RuleDownloadFolder(rule);
    bool cleared = false;
    m.DownloadBootMarked =
        CheckDownloadBoot(rule, kTag, tempRoot, DownloadBootMarker(tempRoot, QStringLiteral(".ftpboot")), QString(),
                          DownloadCopiesKept(rule), cleared);
    if (cleared) {
        m.PendingRemovals.clear();
        m.PartialOrigins.clear();
        m.DroppedCopies.clear();
    }
}
