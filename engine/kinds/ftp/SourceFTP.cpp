// The FTP source: the FTP store under the shared remote source cycle
// (RemoteSourceCycle.h). What only FTP does stays here: the listing mask on
// the server, a resumed transfer only of the same server file, the writes
// beside a large transfer, the verification against the server's checksum,
// and the move by a rename on the server (SourceFTPMove.cpp). A listed name
// becomes a local name only as it is, and only when it cannot leave the
// download folder.

#include "SourceFTP.h"
#include "RemoteSourceRegistration.h"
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
#include "RemoteSourceCycle.h"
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

namespace {

// Downloads this large are written beside their transfer; a smaller one
// fits a few blocks, and handing them over would cost more than it saves.
constexpr qint64 kPipedWriteMin = qint64(4) * TDigestWorker::kBlock;

const QString& kTag = kFtpGetTag;
constexpr int kEventId = TFtpCycle::EventId;

// The listing's mask: the file filter's prefix (macros expanded) and "*",
// so names without it are never listed, logged or counted. A prefix that is
// itself an expression or a pattern mask stands as it is: a "*" behind it
// would break the expression and change the pattern.
QString ListingMask(const QString& filePrefix)
{
    // A prefix "inv_" gives "inv_*" and an empty one "*", the whole folder; "REGEX:^a" passes
    // untouched, since the two tags are matched without regard to case.
    if (filePrefix.isEmpty()) return QStringLiteral("*");
    if (filePrefix.startsWith(QLatin1String("expr:"), Qt::CaseInsensitive) ||
        filePrefix.startsWith(QLatin1String("regex:"), Qt::CaseInsensitive))
        return filePrefix;
    return filePrefix + QLatin1Char('*');
}

// Reads errno at the moment of the call, so nothing that may change errno can stand between the
// failing system call and this.
QString ErrnoText() { return QString::fromLocal8Bit(::strerror(errno)); }

QString ClientText(const std::exception& e) { return ServerText(QByteArray(e.what()).trimmed()); }

// Keeps the server's reply code when the exception is an FTP one; any other exception is reported
// with code 0.
TRemoteResult Failed(const std::exception& e)
{
    const auto* ftp = dynamic_cast<const EElFTPSError*>(&e);
    return TRemoteResult::Failure(ClientText(e), ftp ? ftp->ErrorCode() : 0);
}

// The server's present size and time of a file (-1: not there or not told).
void RemoteIdentity(TElSimpleFTPSClient& client, const QString& remote, qint64& size, QDateTime& time)
{
    // The time is asked for only when a size came back. A refused time reply leaves the time
    // invalid, but other exceptions leave this function, so its callers run it inside Call.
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
    // 1500 bytes at epoch second 1700000000 give "1500;1700000000", and "1500;-" when no time is
    // known. The text is only compared for equality, so both sides must be built here.
    return QByteArray::number(size) + ';' + (time.isValid() ? QByteArray::number(time.toSecsSinceEpoch()) : "-");
}

template <typename F>
TRemoteResult Call(F&& f)
{
    // Turns an exception into a failed result, so that the store reports errors by value. What the
    // callable returns is dropped, which is why Stat and SetTime pass their answers out by
    // reference.
    try {
        f();
        return TRemoteResult::Success();
    } catch (const std::exception& e) {
        return Failed(e);
    }
}

const TRemoteSourceTexts kTexts{.Tag = kFtpGetTag,
                                .Connecting = QStringLiteral("Connecting FTP Server.."),
                                .ConnectWhere = QStringLiteral("[FTPGet] "),
                                .GetHook = QStringLiteral("On FTP Get"),
                                .CreateSubPath = QStringLiteral("Create Win32 SubPath"),
                                .AdjustPath = QStringLiteral("Adjusting FTPGet Tempory Path to: "),
                                .ServerName = QStringLiteral("FTP"),
                                .EventId = TFtpCycle::EventId,
                                .SourceType = 1};

// Carries out the cycle's steps with the module's FTP client. What must outlast a run, the folder
// list and the stamps of partial copies, is kept in the module; the store and its writer thread
// live for one CyclusFTPGet call. Methods that log or pass on the trace prefix go through FCycle,
// so SetCycle has to come before Run.
class TFtpStore final : public TRemoteModuleStore<TdmFTP> {
public:
    TFtpStore(TDmRule& rule, TdmFTP& m) : TRemoteModuleStore(rule, m, kTexts) {}

    TRemoteResult Connect() override
    {
        QString error;
        if (!M.CheckConnected(FCycle->Prefix(), FRule.UseDebug(), true, error)) return TRemoteResult::Failure(error);
        return TRemoteResult::Success();
    }
    QString Disconnect() override { return M.DisconnectSession(FCycle->Prefix(), FRule.UseDebug()); }
    void CheckBoot() override { CheckFtpDownloadBoot(FRule, M); }

    void ForgetFolders() override { M.SubPaths.clear(); }
    QStringList Folders(bool scan) override
    {
        auto* df = FRule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
        const bool incSub = df && df->IncSub();
        // The root goes first, unless sub-folders are included and the root is excluded. SubPaths
        // outlasts this call, so without the test for a root already there each call would add it
        // again.
        if ((!incSub || !df->ExclRoot()) && !M.SubPaths.contains(M.RootPath)) M.SubPaths.prepend(M.RootPath);
        // Without a scan the folders found earlier are returned as they stand.
        if (scan) {
            TdmFTP::TScanContext context;
            context.DirFilter = df;
            context.DestRuleFunction = FRule.DmRuleOptions->DestRuleFunction();
            M.ScanPath(FCycle->Prefix(), FRule.UseDebug(), M.RootPath, M.SubPaths, 0, false, context);
        }
        return M.SubPaths;
    }
    bool EnterFolder(const QString& folder) override
    {
        return FTPChangePath(FCycle->Prefix(), FRule.UseDebug(), M.ElFTPS, folder);
    }
    TRemoteResult List(const QString&, const QString& prefix, const TPage& page) override
    {
        TElFTPFileInfoList listing;
        // No folder is passed: the listing is of the working folder, so EnterFolder must have
        // succeeded for the wanted folder first.
        const TRemoteResult r =
            Call([&] { M.ElFTPS.ListDirectory(QString(), listing, ListingMask(prefix), false, true, false); });
        if (!r) return r;
        std::vector<TRemoteEntry> entries;
        entries.reserve(listing.size());
        for (size_t k = 0; k < listing.size(); ++k) {
            const TElFTPFileInfo& info = listing[k];
            TRemoteEntry& e = entries.emplace_back();
            e.Name = info.Name;
            e.Size = info.Size;
            e.MTimeUTC = info.FileDate;
            // Folders, links and whatever else is not a plain file become Other, which Admit turns
            // away.
            e.Kind = info.FileType == TSBFileEntryType::fetFile ? TRemoteEntry::File : TRemoteEntry::Other;
        }
        page(entries);
        return TRemoteResult::Success();
    }
    bool ListFailureIsFolderError() const override { return false; }
    bool Admit(const QString& subPath, TRemoteEntry& entry) override
    {
        if (entry.Kind != TRemoteEntry::File) {
            FCycle->Log(10, QStringLiteral("Not a file: ") + ServerText(entry.Name));
            return false;
        }
        // The name is checked before it is joined to subPath below, so a name with a line break or
        // a "/" never gets into a command. subPath has to end with "/", as nothing is put between
        // the two.
        if (!AcceptableListedName(entry.Name)) {
            FCycle->Log(1, QStringLiteral("File name refused: ") + ServerText(entry.Name));
            return false;
        }
        // An entry without a time counts as changed now. Unless the server tells a better time
        // below, its stamp then differs from one listing to the next, and a partial copy is
        // normally started afresh instead of resumed.
        QDateTime time = entry.MTimeUTC.isValid() ? entry.MTimeUTC : QDateTime::currentDateTimeUtc();
        // The clock reading is kept and only labelled UTC, not converted: 14:30 in the listing
        // becomes 14:30 UTC.
        entry.MTimeUTC = QDateTime(time.date(), time.time(), Qt::UTC);
        // The server's own answer replaces the listed time. When the request fails the entry is
        // still admitted, with the time set above.
        if (M.UseGetFileTime && M.ElFTPS.ExtMDTMSupported) {
            try {
                entry.MTimeUTC = M.ElFTPS.GetFileTime(subPath + entry.Name);
            } catch (const std::exception& e) {
                FCycle->Log(1, QStringLiteral("Get File Time of ") + subPath + entry.Name +
                                   QStringLiteral(" Exception: ") + ClientText(e));
            }
        }
        return true;
    }
    bool AcceptableName(const QString& name) const override { return AcceptableListedName(name); }
    TRemoteResult Stat(const QString& remote, bool& found, qint64& size, QDateTime& mtimeUtc) override
    {
        // A known size proves that the file is there. FileExists is asked only when the size is
        // -1, so that a server which tells no size is not taken for one without the file.
        return Call([&] {
            RemoteIdentity(M.ElFTPS, remote, size, mtimeUtc);
            found = size >= 0 || M.ElFTPS.FileExists(remote);
        });
    }

    TRemoteResult Remove(const QString& remote) override { return Call([&] { M.ElFTPS.Delete(remote); }); }
    TRemoteResult Rename(const QString& from, const QString& to) override
    {
        return Call([&] { M.ElFTPS.Rename(from, to); });
    }
    TRemoteResult MakeFolder(const QString& folder) override { return Call([&] { M.ElFTPS.MakeDir(folder); }); }
    TRemoteResult SetTime(const QString& remote, const QDateTime& mtimeUtc) override
    {
        bool set = false;
        const TRemoteResult r = Call([&] { set = M.ElFTPS.SetFileTime(remote, mtimeUtc); });
        // A failure from the call is passed on as it is; a call that went through but reported
        // false becomes a failure with its own text.
        return !r || set ? r : TRemoteResult::Failure(QStringLiteral("the server sets no file times"));
    }

    qint64 ResumeOffset(const QString& partial, const TRemoteEntry& entry, qint64 have) override
    {
        // Returning 0 starts the file from its beginning. A partial copy without a recorded stamp
        // yields an empty value, which never equals a stamp because each contains ";". Text
        // transfers are not resumed, as converted line ends make the local byte count useless as a
        // server offset.
        return M.Resume && Binary() && M.PartialOrigins.value(partial) == OriginStamp(entry.Size, entry.MTimeUTC)
                   ? have
                   : 0;
    }
    void FetchStarted(int, const QString& partial, const TRemoteEntry& entry, qint64) override
    {
        FPartial = partial;
        // Recorded before the first byte arrives, so that a transfer broken off at any point
        // leaves its stamp for ResumeOffset. A stamp from an earlier attempt is replaced.
        M.PartialOrigins.insert(partial, OriginStamp(entry.Size, entry.MTimeUTC));
    }
    // The choice of writer goes by the bytes still to come, not by the file's size: ten blocks
    // resumed after the seventh leave three, below the limit of four, and are written directly. A
    // failed write is thrown out of the receiving callback to stop the transfer, and Call turns it
    // into the result.
    TRemoteResult Fetch(const QString& remote, const TRemoteEntry& entry, int fd, qint64 offset,
                        qint64& written) override
    {
        // Destroyed before the descriptor is closed: it waits for its writes.
        TPipedWrite out(entry.Size - offset >= kPipedWriteMin ? DownloadWriter() : nullptr, fd, off_t(offset));
        const bool binary = Binary();
        auto writeFailed = [&]() {
            return EElFTPSError(QStringLiteral("cannot write ") + FPartial + QStringLiteral(": ") +
                                SysErrorText(out.Error()));
        };
        return Call([&] {
            // The listed size goes along only in binary mode; a text transfer may deliver another
            // number of bytes, so -1 is passed instead.
            M.ElFTPS.Receive(remote, [&](const char* data, size_t n) {
                if (!out.Add(data, n)) throw writeFailed();
                // Counts bytes handed on, some of which may still wait for the worker; they are
                // settled only when Finish succeeds.
                written += qint64(n);
            }, offset, binary ? entry.Size : -1);
            // The last blocks may still be in flight when Receive returns, so a full disk can show
            // up only here. Inside Call it still fails the fetch.
            if (!out.Finish()) throw writeFailed();
        });
    }
    // Line-end conversion can change the length in text mode, so only a binary copy can be held
    // against the listed size.
    bool SizeChecked() const override { return Binary(); }
    TRemoteResult Complete(TRemoteSourceCycle& c, int fd, const QString& remote, const QString& partial,
                           const QString& local, const TRemoteEntry& entry, bool forMove,
                           TRemoteFetched& fetched) override
    {
        // Dropped before any check, so that a copy refused further down is not resumed later:
        // without a stamp ResumeOffset gives 0.
        M.PartialOrigins.remove(partial);
        fetched.Size = -1;
        fetched.MTimeUTC = QDateTime();
        // The server's file as it is after the transfer: what a move removes
        // later must still be this one.
        if (forMove) {
            const TRemoteResult r = Call([&] { RemoteIdentity(M.ElFTPS, remote, fetched.Size, fetched.MTimeUTC); });
            if (!r) return r;
            // Listed with 1000 bytes and now 1200 fails the file. A size of -1, not told, passes,
            // and so does any difference in text mode.
            if (Binary() && fetched.Size >= 0 && fetched.Size != entry.Size)
                return TRemoteResult::Failure(
                    QStringLiteral("the server's file changed during the transfer (now %1 bytes)").arg(fetched.Size));
        }
        // The copy takes the server file's time; a failure leaves the file going on.
        if (M.AdjustFileTimes && entry.MTimeUTC.isValid()) {
            struct timespec times[2];
            // Access and modification time both get the listed time in whole seconds.
            times[0].tv_sec = times[1].tv_sec = time_t(entry.MTimeUTC.toSecsSinceEpoch());
            times[0].tv_nsec = times[1].tv_nsec = 0;
            if (::futimens(fd, times) != 0)
                c.Log(1, QStringLiteral("Adjust File Times Exception Error: ") + ErrnoText());
        }
        // A copy that does not verify never takes its name (so it is never
        // handed on); the server's file stays.
        if (!M.Verify() || !M.Verify()->Active()) return TRemoteResult::Success();
        QString src, dst;
        // The partial copy is what gets compared, before it bears its final name; the events below
        // are nevertheless told the final local name.
        const bool ok = M.VerifyFile(c.Prefix(), FRule.UseDebug(), false, remote, partial, src, dst);
        if (M.Verify()->LogCRC()) {
            c.Log(1, QStringLiteral("Source File Checksum ") + src);
            c.Log(1, QStringLiteral("Destination File Checksum ") + dst);
        }
        TDmEventOptions* evt = FRule.DmEvtOptions();
        const QString between = remote + QStringLiteral(" and ") + local;
        const QString localName = QFileInfo(local).fileName();
        if (!ok) {
            c.Log(1, QStringLiteral("Checksum Error between ") + between);
            // The error event runs before the partial copy is removed.
            if (evt && evt->UseOnVFError())
                if (auto* e = FRule.SlotAs<IRuleEvent>(QStringLiteral("DmEvtOnVFError")))
                    e->ExecuteEvents(FRule, false, kEventId, 6, localName, M.RootPath, remote, QString(), QString(),
                                     entry.Size, entry.MTimeUTC, M.CtrlInfo.GetText());
            ::unlink(NameToBytes(partial).constData());
            // The failure has no text of its own, because the log line above already names both
            // files.
            return TRemoteResult::Failure(QString());
        }
        fetched.Checksum = dst;
        c.Log(1, QStringLiteral("Checksum Successful between ") + between);
        if (evt && evt->UseOnVFSuccess())
            if (auto* e = FRule.SlotAs<IRuleEvent>(QStringLiteral("DmEvtOnVFSuccess")))
                e->ExecuteEvents(FRule, true, kEventId, 5, localName, M.RootPath, remote, QString(), QString(),
                                 entry.Size, entry.MTimeUTC, M.CtrlInfo.GetText());
        return TRemoteResult::Success();
    }

    bool ServerMoves() const override { return ServerMoveDestination(FRule, M) != nullptr; }
    bool MoveOnServer(TRemoteSourceCycle& c, const QString& subPath, const TRemoteEntry& entry,
                      const QString& localFolder) override
    {
        // Worked out again for each file, from the options as they are now; without a destination
        // nothing is moved and false is returned.
        TdmFTP* dest = ServerMoveDestination(FRule, M);
        if (!dest) return false;
        TFtpCycle fc{FRule, M, c.Prefix()};
        // The leading "::" is needed: inside the class the plain name means this method.
        return ::MoveOnServer(fc, *dest, subPath, entry.Name, entry.Size, entry.MTimeUTC, localFolder);
    }
    bool HandsOnLeftCopies() const override { return true; }

private:
    bool Binary() const { return M.ElFTPS.TransferType == TSBFTPTransferType::ttBinary; }
    // Writes the cycle's larger downloads beside their transfer (made at the
    // first one; null when no thread could be had).
    TDigestWorker* DownloadWriter()
    {
        // Tried once per store. If the thread cannot start, null is returned here from then on and
        // downloads are written directly.
        if (!FWriterTried) {
            FWriterTried = true;
            auto worker = std::make_unique<TDigestWorker>();
            if (worker->Start()) FWriter = std::move(worker);
        }
        return FWriter.get();
    }

    QString FPartial;
    // Has to outlive every TPipedWrite using it, since their destructors wait on it; as a member
    // it outlasts each Fetch.
    std::unique_ptr<TDigestWorker> FWriter;
    bool FWriterTried = false;
};

// Connects the module to its rule. The callbacks hold the rule by reference, so it must live as
// long as the module may call them. Direction 1 selects the source's progress and thread, any
// other value the destination's.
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
    // A failed configuration is logged but does not stop the caller.
    if (!m.ConfigureClient(error)) rule.UpdateLogging(0, 1, tag, QStringLiteral("InitFTP Exception ") + error);
}

}  // namespace

bool AcceptableListedName(const QString& name)
{
    // Only the whole names "." and ".." are refused, so "a..b" passes. A separator could lead out
    // of the folder, and CR or LF would end an FTP command line early. The server move applies the
    // same test to new names and sub-folder levels.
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
    TFtpStore store(rule, *m);
    TRemoteSourceCycle cycle(rule, store);
    // Store and cycle need each other: the cycle takes the store when built, and the store learns
    // of the cycle here, before Run calls its first method.
    store.SetCycle(cycle);
    cycle.Run();
}

void RegisterFtpSource()
{
    RegisterRemoteSource<TdmFTP>(
        FtpKindInfo(), QStringLiteral("[FTP]"), CyclusFTPGet, QStringLiteral("TdmFTP"), QStringLiteral("DmFTPGet"),
        QStringLiteral("not an FTP module"), [](TDmRule& rule, TdmFTP& m, QString&) {
            // Wiring comes first, so that the module has its callbacks before the download folder
            // is looked at.
            WireModule(rule, m, 1, kTag);
            CheckFtpDownloadBoot(rule, m);
            rule.UpdateLogging(0, 10, kTag, QStringLiteral("InitDmFTPGet Successful"));
            return true;
        });
}

void CheckFtpDownloadBoot(TDmRule& rule, TdmFTP& m)
{
    TRemoteSourceState& state = m.SourceState;
    // Once marked, later calls return at once. While the check reports false, each call, from Init
    // or from the cycle's CheckBoot, tries again.
    if (state.DownloadBootMarked) return;
    const QString tempRoot = RuleDownloadFolder(rule);
    bool cleared = false;
    state.DownloadBootMarked =
        CheckDownloadBoot(rule, kTag, tempRoot, DownloadBootMarker(tempRoot, QStringLiteral(".ftpboot")), QString(),
                          DownloadCopiesKept(rule), cleared);
    // These records speak of copies that have just been removed, so they go too; a stamp left
    // behind would describe a partial copy that is no longer there.
    if (cleared) {
        state.PendingRemovals.clear();
        state.DroppedCopies.clear();
        m.PartialOrigins.clear();
    }
}
