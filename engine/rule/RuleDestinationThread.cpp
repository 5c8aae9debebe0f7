// The destination thread: hands each registered file through backup, the
// "before" command, the "On Destination" script and the destination stage;
// each entry ends as done, redo or none and is counted for the summary.

#include "DeliveredFiles.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "FileNameBytes.h"
#include "GlobalKinds.h"
#include "KindRegistry.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {
const QString kDst = QStringLiteral("[DST]");

// The system's short date and long time, as the status line shows them.
class TDstDateTime {
public:
    QString operator()(const QDateTime& dt) const { return FLocale.toString(dt, FFormat); }

private:
    QLocale FLocale = QLocale::system();
    QString FFormat = FLocale.dateFormat(QLocale::ShortFormat) + QStringLiteral(" ") +
                      FLocale.timeFormat(QLocale::LongFormat);
};

// Whether a path names something (following links, as QFileInfo::exists),
// without building a file-info object per file.
bool PathExists(const QString& path)
{
    return ::access(NameToBytes(path).constData(), F_OK) == 0;
}

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QStringLiteral("/");
}
}  // namespace

// Also called by the lanes in HandleEntries, for an exception that would otherwise leave a thread
// function and end the program.
void TDmRule::DestinationThreadException(const QString& message, const QString& className)
{
    UpdateLogging(0, 1, QStringLiteral("[DSTTHREAD]"),
                  QStringLiteral("Destination Thread Exception: ") + message.trimmed() +
                      QStringLiteral(", Class Name: ") + className.trimmed() + QStringLiteral(";") +
                      RuleEnv().VersionText);
}

void TDmRule::DestinationThreadFinishAll()
{
    DestinationInfo.SetValue(QString());
}

// One wake-up of the destination thread: it empties the destination memory on the first one if so
// configured, then runs a whole cycle. Does nothing once the thread has been told to end.
void TDmRule::DestinationThreadExecute()
{
    if (DestinationThread.Terminated()) return;
    if (!FirstDestinationThreadExecuted) {
        FirstDestinationThreadExecuted = true;
        auto* destMem = SlotAs<IRuleDestMemory>(QStringLiteral("DmDestMem"));
        if (destMem && destMem->Active() && destMem->DelAtStartup()) {
            UpdateLogging(0, 2, QStringLiteral("[DSTTHREAD]"),
                          QStringLiteral("Clear Destination Memory Database"));
            destMem->ClearMemory();
        }
    }
    UpdateLogging(0, 2, QStringLiteral("[DSTTHREAD]"), QStringLiteral("Cyclus [DST]"));
    CyclusDestination();
}

void TDmRule::CommitFileMemory()
{
    if (auto* fileMem = qobject_cast<TDmFileMem*>(Slot(QStringLiteral("DmFileMem"))))
        fileMem->CommitPending();
}

// Runs passes over the shared file list until no more is requested, then ends the sessions,
// settles the held deliveries and does the clean-up that depends on whether files were found. The
// steps after the loop run on a stop too, except for removing the trigger file.
void TDmRule::CyclusDestination()
{
    auto stopped = [this] { return DestinationThread.Terminated(); };
    // The run-once state of the "before" command lasts for one cycle: its passes share it, and the
    // next cycle runs the command afresh.
    FBeforeExecutedOnce = false;
    FBeforeOnceExitCodeDest = false;
    FBeforeOnceDestinations.clear();
    bool fileFound = false;

    const int sortOrder = DmRuleOptions->RuleInfoSort();
    if (sortOrder != 0) {
        UpdateLogging(0, 1, kDst, QStringLiteral("Sort Source File List"));
        try {
            TLockedList list(RuleSrcFiles);
            // Sorted once, ahead of the passes, since they address entries by index; entries
            // registered later are not sorted in.
            SortRuleFileInfos(*list, sortOrder);
        } catch (const std::exception& e) {
            UpdateLogging(0, 1, kDst,
                          QStringLiteral("Custom Sort Exception: ") + QString::fromLocal8Bit(e.what()));
        }
    }

    const int lanes = DeliveryLanes();
    if (lanes > 1 && IsLogging(2))
        UpdateLogging(0, 2, kDst,
                      QStringLiteral("Deliver on ") + QString::number(lanes) + QStringLiteral(" threads"));
    while (ReqDestinationThread.load()) {
        // The request is dropped before the count is taken, so a registration that raises it
        // during the pass leads to another pass. While ReqSourceThread is set it is not dropped,
        // and the loop keeps coming back after a sleep of up to 200 ms.
        if (!ReqSourceThread.load()) ReqDestinationThread.store(false);
        // The bound of this pass: entries added meanwhile wait for the next one.
        const int count = RuleSrcFiles.Count();
        UpdateLogging(0, 9, kDst,
                      QStringLiteral("Iterate Source File List, Count ") + QString::number(count));
        TEntryPass pass;
        BeginRunProgress();
        HandleEntries(count, lanes, pass);
        const bool moved = pass.Moved;
        if (pass.FileFound) fileFound = true;
        // The pass's file-memory records go in one transaction.
        CommitFileMemory();
        if (moved) {
            try {
                TLockedList list(RuleSrcFiles);
                UpdateLogging(0, 9, kDst,
                              QStringLiteral("Iterate Source File List for Nil Objects, Count ") +
                                  QString::number(list->Count()));
                // Removal shifts the indexes, so it waits until HandleEntries has returned and no
                // lane works with one. Held deliveries survive it because they are found again by
                // their record.
                list->DeleteIf([](const QString&, TObject* obj) { return obj == nullptr; });
            } catch (const std::exception& e) {
                UpdateLogging(
                    0, 1, kDst,
                    QStringLiteral("Iterate for Nil Objects Exception: ") + QString::fromLocal8Bit(e.what()));
            }
        }
        if (stopped()) break;
        // Another pass only when a registration asked for one; it wakes us.
        if (ReqDestinationThread.load()) DestinationThread.Sleep(std::chrono::milliseconds(200));
    }

    DestinationRun.Clear();
    CommitFileMemory();
    TStringList* dests = DmRuleOptions->Destinations();
    // Kinds without EndsSessionEachRun are left connected here. The loop must stay ahead of
    // CommitHeldDeliveries, which settles the files whose archives these sessions finish.
    for (int i = 0; i < dests->Count(); ++i) {
        const TKindInfo* kind = TKindRegistry::Global().Of(dests->Get(i));
        if (!kind || !kind->EndsSessionEachRun) continue;
        auto* session = dynamic_cast<IRuleSession*>(dests->Objects(i));
        if (!session) continue;
        const QString text =
            session->DisconnectSession(DisplayName() + QStringLiteral(" [DST] "), UseDebug());
        if (!text.isEmpty()) UpdateLogging(0, 1, kDst, text);
    }
    // The files in those archives are delivered now, or sent back to be
    // delivered again.
    CommitHeldDeliveries();

    // The destination memory is trimmed after a run that handled files; one
    // that handled none is emptied by the source thread after the cycle.
    if (fileFound) CycleHandledFiles.store(true);
    auto* destMem = SlotAs<IRuleDestMemory>(QStringLiteral("DmDestMem"));
    if (destMem && destMem->Active() && fileFound) {
        UpdateLogging(
            0, 2, kDst,
            QStringLiteral("Execute Source Thread, Check Max. Records Destination Memory Database"));
        destMem->TrimToMaxRecords();
    }

    auto* pc = SlotAs<IRulePrecondition>(QStringLiteral("DmPrecondition"));
    // There are two ways to the removal: "after success" needs FileExistsValidCopy, which
    // FinishEntry clears on the first file not delivered, while "after transfer" needs only that a
    // file was found. A stop keeps the trigger in both cases.
    if (!stopped() && pc && pc->UseFileExists() && fileFound &&
        ((pc->FileExistsDelAfterSuccess() && pc->FileExistsValidCopy) || pc->FileExistsDelAfterTransfer()))
        RemoveFileExistsTrigger(*pc);
}

// Sets the totals anew for each pass from the entries still to do; held ones carry StatusRedo and
// settled ones have no record, so neither is counted again.
void TDmRule::BeginRunProgress()
{
    int files = 0;
    qint64 bytes = 0;
    {
        TLockedList list(RuleSrcFiles);
        for (int i = 0; i < list->Count(); ++i)
            if (auto* info = dynamic_cast<TRuleFileInfo*>(list->Objects(i));
                info && info->FileStatus == TRuleFileInfo::StatusTodo) {
                ++files;
                bytes += info->FileSize;
            }
    }
    DestinationRun.Begin(files, bytes);
}

// Chooses between one lane and up to four. A feature that works file by file in order, or keeps
// unguarded state, forces one lane, so a new hook in HandleEntry or its steps needs its own test
// here.
int TDmRule::DeliveryLanes() const
{
    // May be 0 when the number of cores is unknown, which the clamp turns into 1: 0 gives 1, 2
    // gives 2, 16 gives 4.
    const unsigned cores = std::thread::hardware_concurrency();
    const int most = int(std::clamp(cores, 1u, 4u));
    if (most <= 1 || DmRuleOptions->RuleInfoSort() != 0) return 1;
    if (TDmEventOptions* e = DmEvtOptions())
        if (e->UseOnError() || e->UseOnSuccess() || e->UseOnBKPError() || e->UseOnBKPSuccess() ||
            e->UseOnVFError() || e->UseOnVFSuccess() || e->UseOnPscError() || e->UseOnPscSuccess())
            return 1;
    // BeforeCommandStep writes the run-once state and ExitCodeDestinationList without a lock;
    // UseBefore forcing one lane is what keeps two threads out of them.
    if (TDmCMDOptions* c = DmCMDOptions())
        if (c->UseBefore() || c->UseAfterError() || c->UseAfterSuccess() || c->UseFileExists() ||
            c->UseBeforeBkp() || c->UseAfterBkpError() || c->UseAfterBkpSuccess())
            return 1;
    if (TDmPSCOptions* s = DmPSCOptions())
        if (s->UseOnBackup() || s->UseOnCommand() || s->UseOnDestination() || s->UseOnDestinations())
            return 1;
    auto active = [this](const char* slot) {
        QObject* module = Slot(QString::fromLatin1(slot));
        return module && module->property("Active").toBool();
    };
    if (active("DmBackup") || active("DmDestMem") || active("DmLBI")) return 1;
    // FinishEntry writes FileExistsValidCopy without a lock, and only with UseFileExists on, so
    // that option has to exclude several lanes.
    if (auto* pc = SlotAs<IRulePrecondition>(QStringLiteral("DmPrecondition")); pc && pc->UseFileExists())
        return 1;
    TStringList* dests = DmRuleOptions->Destinations();
    if (dests->Count() == 0) return 1;
    if (dests->Count() > 1 && DmRuleOptions->DestRuleFunctionEx() != 0) return 1;
    // All destinations must agree: the kind needs SeveralLanes and the module must allow it at
    // this moment; one that does not brings the whole rule down to one lane.
    for (int i = 0; i < dests->Count(); ++i) {
        auto* concurrent = dynamic_cast<IConcurrentDestination*>(dests->Objects(i));
        const TKindInfo* kind = TKindRegistry::Global().Of(dests->Get(i));
        if (!kind || !kind->SeveralLanes || !concurrent || !concurrent->ConcurrentDeliveryAllowed()) return 1;
    }
    return most;
}

// Runs HandleEntry over the indexes 0 to count - 1, on this thread alone or together with helpers.
// A lane that ends normally settles its own pending moves first, and the helpers are joined here,
// so the caller works alone again afterwards.
void TDmRule::HandleEntries(int count, int lanes, TEntryPass& total)
{
    // Few files are not worth a thread.
    lanes = std::min(lanes, count / 16);
    // With four lanes allowed, 31 entries give 1, 32 give 2 and 64 give 4; fewer than 16 give 0,
    // which also lands here.
    if (lanes <= 1) {
        for (int i = 0; i < count; ++i)
            if (!HandleEntry(i, total)) break;
        // Moves of the pass still waiting for their flush end with it (on a
        // stop too: their copies are complete).
        CommitPendingMoves(total);
        return;
    }
    // Each thread starts on its own part of the list (neighbouring entries
    // mostly share a folder, whose entries the file system changes one at a
    // time) and then helps with the parts of the others.
    struct TPart {
        // Handed out by fetch_add, so an index goes to one lane only. It may run past End, once
        // for each lane that finds the part used up, which the check against End absorbs.
        std::atomic<int> Next{0};
        int End = 0;
    };
    // Sized once at construction: TPart holds an atomic and cannot be moved, so the vector cannot
    // grow later.
    std::vector<TPart> parts(static_cast<size_t>(lanes));
    for (int k = 0; k < lanes; ++k) {
        // Neighbouring parts share their bound, so no index is lost: 100 entries on 3 lanes give 0
        // to 32, 33 to 65 and 66 to 99. The 64-bit product avoids an overflow.
        parts[size_t(k)].Next.store(int(qint64(count) * k / lanes));
        parts[size_t(k)].End = int(qint64(count) * (k + 1) / lanes);
    }
    std::atomic<bool> leave{false};
    std::vector<TEntryPass> passes(static_cast<size_t>(lanes));
    // Helper lanes run at the rule's priority, as the destination thread does.
    const int nice = TRuleThread::NiceForPriority(DestinationThread.Priority());
    auto work = [&](int lane) {
        // On Linux this sets the nice value of the one thread whose id is given. Lane 0 is the
        // calling thread and keeps its own.
        if (lane > 0) ::setpriority(PRIO_PROCESS, pid_t(::gettid()), nice);
        TEntryPass& pass = passes[size_t(lane)];
        pass.Concurrent = true;
        // An exception leaving a std::thread function would terminate the program, and one leaving
        // lane 0 would destroy helpers that are still joinable, with the same result.
        try {
            for (int k = 0; k < lanes && !leave.load(); ++k) {
                // Own part first, then the others in turn: lane 2 of 4 visits the parts 2, 3, 0
                // and 1.
                TPart& part = parts[size_t((lane + k) % lanes)];
                while (!leave.load()) {
                    const int i = part.Next.fetch_add(1);
                    if (i >= part.End) break;
                    if (!HandleEntry(i, pass)) leave.store(true);
                }
            }
            CommitPendingMoves(pass);
        } catch (const std::exception& e) {
            leave.store(true);
            DestinationThreadException(QString::fromLocal8Bit(e.what()), QStringLiteral("std::exception"));
        } catch (...) {
            leave.store(true);
            DestinationThreadException(QStringLiteral("unknown"), QStringLiteral("unknown"));
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(lanes - 1));
    for (int k = 1; k < lanes; ++k) helpers.emplace_back(work, k);
    work(0);
    for (std::thread& t : helpers) t.join();
    for (const TEntryPass& p : passes) {
        if (p.Moved) total.Moved = true;
        if (p.FileFound) total.FileFound = true;
    }
}

// One index of a pass; false leaves the index loop.
bool TDmRule::HandleEntry(int index, TEntryPass& pass)
{
    auto stopped = [this] { return DestinationThread.Terminated(); };
    bool& moved = pass.Moved;
    // Only the exit-code choice fills it, and that never runs concurrently.
    if (!pass.Concurrent) ExitCodeDestinationList.Clear();
    TRuleFileInfo file;
    file.FileFunction = 1;
    file.FileStatus = TRuleFileInfo::StatusNone;
    file.FileSourceType = 0;
    QString key;
    TRuleFileInfo* record = nullptr;
    try {
        TLockedList list(RuleSrcFiles);
        // Not the end of the pass: an index beyond the list, or one without a record, is skipped
        // and the loop goes on.
        if (index >= list->Count()) return true;
        auto* info = dynamic_cast<TRuleFileInfo*>(list->Objects(index));
        if (!info) return true;
        // Kept to recognise the entry later; it is followed again only under the list lock, after
        // checking that the list still holds it. The steps work on the copy, so the lock is not
        // held during a delivery.
        record = info;
        file = *info;
        key = list->Get(index);
    } catch (const std::exception& e) {
        UpdateLogging(0, 1, kDst,
                      QStringLiteral("Add FileInfo Object Exception: ") + QString::fromLocal8Bit(e.what()));
        return true;
    }
    // Also passes over held files, which stay in the list as StatusRedo until their archive is
    // written.
    if (file.FileStatus != TRuleFileInfo::StatusTodo) return true;

    const QString outputName = file.FileName;
    const QString fullName = WithSlash(file.FilePath) + file.FileName;
    // Trace lines (level 10) are built only when the rule writes them.
    const bool trace = IsLogging(10);
    // A file that has gone since it was registered ends as none, which sets no error and asks for
    // no redo.
    if (!PathExists(fullName)) {
        SetEntryStatus(index, TRuleFileInfo::StatusNone, "Change Status to None Exception: ", moved);
    } else {
        if (trace)
            UpdateLogging(0, 10, kDst,
                          QStringLiteral("File found ") + file.FileName + QStringLiteral(", Size ") +
                              QString::number(file.FileSize) + QStringLiteral(", UTC Time ") +
                              TDstDateTime()(file.FileMTimeUTC));
        DestinationInfo.SetFileValue(QStringLiteral("[DST] ") + fullName, file.FileSize, file.FileMTimeUTC);
        pass.FileFound = true;

        bool noOutput = false;
        BackupStep(file, outputName, noOutput);
        if (stopped()) return false;  // the entry stays to do
        UpdateUserParams(3);
        bool exitCodeDestinations = false;
        BeforeCommandStep(file, outputName, noOutput, exitCodeDestinations);

        bool delivered = false;
        if (noOutput) {
            if (trace) UpdateLogging(0, 10, kDst, QStringLiteral("No Output On Failure"));
        } else {
            TDmPSCOptions* psc = DmPSCOptions();
            TDmEventOptions* evt = DmEvtOptions();
            bool ran = false;
            const int result = RunScript(QStringLiteral("DmPSCOnDestination"), psc && psc->UseOnDestination(),
                                         QStringLiteral("On Destination"), &file, ran);
            // Only result 1 lets the file through. 0 also raises the error event if that is on;
            // another value holds the file back without one. Since delivered stays false, a file
            // held back here ends as a redo.
            bool goOn = true;
            if (ran) {
                goOn = result == 1;
                if (result == 1)
                    RaiseEvent(QStringLiteral("DmEvtOnPscSuccess"), evt && evt->UseOnPscSuccess(), true, 95,
                               11, file.FileName, file.FileBasePath, file.FilePath, QString(),
                               file.FileChecksum, file.FileSize, file.FileMTime);
                else if (result == 0)
                    RaiseEvent(QStringLiteral("DmEvtOnPscError"), evt && evt->UseOnPscError(), false, 95, 12,
                               file.FileName, file.FileBasePath, file.FilePath, QString(), file.FileChecksum,
                               file.FileSize, file.FileMTime);
            }
            if (goOn) {
                IDestinationStage* stage = DestinationStage();
                if (!stage) {
                    if (DmRuleOptions->UseErrorCheck()) RuleError.store(true);
                    UpdateLogging(0, 1, kDst, QStringLiteral("Destination stage not available"));
                } else {
                    TDeliveryRequest req;
                    req.StepText = DisplayName() + QStringLiteral(" [DST] ");
                    req.ReadPath = file.FileBasePath;
                    req.ReadSubPath = file.FilePath;
                    req.FileName = file.FileName;
                    req.FileType = file.FileType;
                    req.MTimeUTC = file.FileMTimeUTC;
                    req.MTime = file.FileMTime;
                    req.CTime = file.FileCTime;
                    req.ATime = file.FileATime;
                    req.FileSize = file.FileSize;
                    req.OutputName = outputName;
                    req.FileFunction = file.FileFunction;
                    req.UseExitCodeDestinations = exitCodeDestinations;
                    req.FromTempFolder = file.FileSourceType != 0;
                    req.OriginalKept = file.FileOriginalKept;
                    req.FilePrefix = file.FilePrefix;
                    req.Handle = file.Handle;
                    // The stage fills this when the source may be removed only later. If Valid
                    // stays false, the return value is final; otherwise the entry is finished by a
                    // later commit, which can still turn it into a redo.
                    TPendingSourceRemoval removal;
                    delivered = stage->DeliverOrDefer(*this, req, &removal);
                    DestinationRun.FileDone(file.FileSize);
                    // A delivery that failed is a failure of the cycle, also
                    // where a destination did not flag it itself. A file held
                    // back before delivery (exit code, script, backup) is not:
                    // its own step decides that.
                    if (!delivered && DmRuleOptions->UseErrorCheck()) RuleError.store(true);
                    if (delivered && removal.Valid && removal.Held) {
                        // Not done before its archive is written: a redo
                        // until then, which later passes leave alone.
                        {
                            TLockedList list(RuleSrcFiles);
                            // Checked again because the lock was not held during the delivery.
                            if (index < list->Count() && list->Objects(index) == record)
                                record->FileStatus = TRuleFileInfo::StatusRedo;
                        }
                        // The lanes share FHeldDeliveries, unlike pass.Moves, which belongs to one
                        // of them. The list lock above is released first, so the two are not held
                        // together.
                        std::lock_guard lock(FHeldLock);
                        FHeldDeliveries.push_back({index, file, std::move(removal), record});
                        return !stopped();
                    }
                    if (delivered && removal.Valid) {
                        // Finished when the batch's copies are on the disk.
                        if (pass.Moves.empty()) pass.MovesSince = std::chrono::steady_clock::now();
                        pass.MoveBytes += file.FileSize;
                        // Until the commit the entry stays StatusTodo in the list, but this pass
                        // does not meet its index again.
                        pass.Moves.push_back({index, file, std::move(removal)});
                        if (PendingMovesDue(pass)) CommitPendingMoves(pass);
                        if (trace) UpdateLogging(0, 10, kDst, QStringLiteral("Search for next file"));
                        return !stopped();
                    }
                }
            }
        }
        FinishEntry(index, file, delivered, moved);
    }
    if (trace) UpdateLogging(0, 10, kDst, QStringLiteral("Search for next file"));
    return !stopped();
}

// Gives an entry its final status and takes its record out of the list; moved then tells the
// caller to sweep the empty entry. An entry already without a record is left alone, so it is not
// counted twice.
void TDmRule::SetEntryStatus(int index, int status, const char* failText, bool& moved)
{
    try {
        TLockedList list(RuleSrcFiles);
        auto* info = dynamic_cast<TRuleFileInfo*>(list->Objects(index));
        if (!info) return;
        // The count reads the record, so status and count come before the record is dropped.
        info->FileStatus = status;
        // Only the summary's figures are kept: a cycle over many files
        // holds no record of each finished one.
        CountFinishedEntry(*info);
        // The entry stays without its record until the end of the pass.
        list->PutObject(index, nullptr);
        moved = true;
    } catch (const std::exception& e) {
        UpdateLogging(0, 1, kDst, QString::fromLatin1(failText) + QString::fromLocal8Bit(e.what()));
    }
}

// The last step of an entry, reached directly or after a flush: sets done or redo, then updates
// what depends on the result. It needs the caller's copy of the file's data, because
// SetEntryStatus has taken the record out by then.
void TDmRule::FinishEntry(int index, const TRuleFileInfo& file, bool delivered, bool& moved)
{
    if (delivered) {
        SetEntryStatus(index, TRuleFileInfo::StatusDone, "Change Status to Done Exception: ", moved);
        if (file.FileSourceType != 0)
            if (std::shared_ptr<IDeliveredFiles> record = DeliveredFiles(*this))
                record->Delivered(file.FilePath + file.FileName);
    } else {
        SetEntryStatus(index, TRuleFileInfo::StatusRedo, "Change Status to ReDo Exception: ", moved);
    }

    auto* pc = SlotAs<IRulePrecondition>(QStringLiteral("DmPrecondition"));
    // One undelivered file is enough to clear the flag, and CyclusDestination then keeps the
    // trigger file unless it is to go after transfer.
    if (pc && pc->UseFileExists() && pc->FileExistsDelAfterSuccess() && pc->FileExistsValidCopy && !delivered)
        pc->FileExistsValidCopy = false;
    auto* fileMem = SlotAs<IRuleFileMemory>(QStringLiteral("DmFileMem"));
    // File memory and claims concern files with FileSourceType 0 only; fetched ones go to the
    // DeliveredFiles record above. A file that was not delivered is neither remembered nor
    // released.
    if (fileMem && fileMem->Active() && delivered && file.FileSourceType == 0) {
        if (IsLogging(10)) UpdateLogging(0, 10, kDst, QStringLiteral("Add to File Memory"));
        fileMem->AddFile(file);
    }
    IRuleLockedFiles* locked = FLockedFiles.load();
    if (locked && locked->ExclLocked() && delivered && file.FileSourceType == 0) {
        if (IsLogging(10)) UpdateLogging(0, 10, kDst, QStringLiteral("Remove Locked File from Database"));
        locked->ReleaseFile(*this, file.FileSourceName);
    }
}

bool TDmRule::PendingMovesDue(const TEntryPass& pass)
{
    // Small enough that a kill repeats little work, large enough that the
    // flush is paid once for many files.
    // Each file's copies stay open until the flush: the open-file budget caps it.
    static const size_t kMaxFiles = size_t(DurableBatchFileLimit());
    constexpr qint64 kMaxBytes = qint64(256) << 20;
    constexpr auto kMaxAge = std::chrono::seconds(1);
    // The limits are looked at only after a move was added, so a batch can grow older than a
    // second during a long delivery; what remains is committed at the end of the pass.
    return pass.Moves.size() >= kMaxFiles || pass.MoveBytes >= kMaxBytes ||
           std::chrono::steady_clock::now() - pass.MovesSince >= kMaxAge;
}

// Has the stage complete a batch of deferred removals and gives one result for each move, in the
// same order.
std::vector<bool> TDmRule::CommitSourceRemovals(std::vector<TPendingMove>& moves)
{
    std::vector<TPendingSourceRemoval> removals;
    removals.reserve(moves.size());
    // Only Removal is moved out; the callers still use Index, File and Record of the moves.
    for (TPendingMove& m : moves) removals.push_back(std::move(m.Removal));
    std::vector<bool> results;
    if (IDestinationStage* stage = DestinationStage()) {
        try {
            results = stage->CommitSourceRemovals(*this, removals);
        } catch (const std::exception& e) {
            UpdateLogging(0, 1, kDst,
                          QStringLiteral("Destination Exception: ") + QString::fromLocal8Bit(e.what()));
        }
    }
    // Missing answers count as failed: with three moves and a stage that is absent or throws, the
    // result is false, false, false.
    results.resize(moves.size(), false);
    return results;
}

void TDmRule::CommitPendingMoves(TEntryPass& pass)
{
    if (pass.Moves.empty()) return;
    std::vector<TPendingMove> batch;
    // Emptied before the commit, so the batch is not committed again; the next move added starts a
    // new MovesSince.
    batch.swap(pass.Moves);
    pass.MoveBytes = 0;
    const std::vector<bool> results = CommitSourceRemovals(batch);
    for (size_t i = 0; i < batch.size(); ++i) {
        if (!results[i] && DmRuleOptions->UseErrorCheck()) RuleError.store(true);
        FinishEntry(batch[i].Index, batch[i].File, results[i], pass.Moved);
    }
}

// Runs once per cycle, after the sessions have ended, for the files held over all its passes.
void TDmRule::CommitHeldDeliveries()
{
    std::vector<TPendingMove> held;
    {
        std::lock_guard lock(FHeldLock);
        held.swap(FHeldDeliveries);
    }
    if (held.empty()) return;
    const std::vector<bool> results = CommitSourceRemovals(held);
    // Entries of earlier passes left the list since: find each by its record.
    QHash<const TObject*, int> at;
    {
        TLockedList list(RuleSrcFiles);
        for (int i = 0; i < list->Count(); ++i)
            if (const TObject* o = list->Objects(i)) at.insert(o, i);
    }
    bool moved = false;
    for (size_t i = 0; i < held.size(); ++i) {
        // The saved Index is stale after a sweep: a file held at index 5 sits at 2 once three
        // finished entries before it are gone. One that is no longer in the list gives -1 and is
        // skipped.
        const int index = at.value(held[i].Record, -1);
        if (index < 0) continue;
        if (!results[i] && DmRuleOptions->UseErrorCheck()) RuleError.store(true);
        FinishEntry(index, held[i].File, results[i], moved);
    }
    // FinishEntry may have added to the file memory after the cycle's last commit, so these
    // records need one of their own.
    CommitFileMemory();
    if (moved) {
        TLockedList list(RuleSrcFiles);
        list->DeleteIf([](const QString&, TObject* obj) { return obj == nullptr; });
    }
}

// Copies the file to each backup folder before delivery. noOutput is only ever set here, not
// reset, so one failed folder is enough to hold the file back. When a script or command prevents
// the backup itself, noOutput stays as it was and the delivery goes on.
void TDmRule::BackupStep(const TRuleFileInfo& file, const QString& outputName, bool& noOutput)
{
    auto* backup = SlotAs<IRuleBackup>(QStringLiteral("DmBackup"));
    if (!backup || !backup->Active()) return;
    UpdateLogging(0, 10, kDst, QStringLiteral("Check Backup Input"));
    QString backupName = outputName;
    TDmPSCOptions* psc = DmPSCOptions();
    TDmEventOptions* evt = DmEvtOptions();
    TDmCMDOptions* cmd = DmCMDOptions();

    bool ran = false;
    const int result = RunScript(QStringLiteral("DmPSCOnBackup"), psc && psc->UseOnBackup(),
                                 QStringLiteral("On Backup"), &file, ran);
    bool goOn = true;
    if (ran) {
        goOn = result == 1;
        if (result == 1)
            RaiseEvent(QStringLiteral("DmEvtOnPscSuccess"), evt && evt->UseOnPscSuccess(), true, 3, 11,
                       file.FileName, file.FileBasePath, file.FilePath, QString(), file.FileChecksum,
                       file.FileSize, file.FileMTime);
        else if (result == 0)
            RaiseEvent(QStringLiteral("DmEvtOnPscError"), evt && evt->UseOnPscError(), false, 3, 12,
                       file.FileName, file.FileBasePath, file.FilePath, QString(), file.FileChecksum,
                       file.FileSize, file.FileMTime);
    }
    const QString stepText = DisplayName() + QStringLiteral(" [DST] ");
    if (goOn && cmd && cmd->UseBeforeBkp()) {
        if (auto* command = SlotAs<IRuleCommand>(QStringLiteral("DmCMDBeforeBkp"))) {
            UpdateLogging(0, 3, kDst, QStringLiteral("Execute Command before Backup Source"));
            const quint32 code = command->Execute(stepText, UseDebug(), file.FileName, file.FileBasePath,
                                                  file.FilePath, backupName, backup->GetPath());
            UpdateLogging(
                0, 3, kDst,
                QStringLiteral("Execute Command before Backup Source, ExitCode : ") + QString::number(code));
            if (!command->LetsGoOn(code)) {
                UpdateLogging(0, 1, kDst,
                              QStringLiteral("Execute Command before Backup Source, wrong ExitCode : ") +
                                  QString::number(code));
                goOn = false;
            }
        }
    }
    if (!goOn) return;
    // The path may name several folders: "/a;/b/ ;" gives "/a/" and "/b/", and the empty last part
    // is dropped.
    for (const QString& raw : backup->GetPath().split(QLatin1Char(';'))) {
        if (raw.trimmed().isEmpty()) continue;
        const QString folder = WithSlash(raw.trimmed());
        QDir().mkpath(folder);
        QString outFolder = folder;
        const QString sub = backup->BackupSubFolder(*this, file, backupName);
        if (!sub.isEmpty()) {
            outFolder = WithSlash(folder + sub);
            UpdateLogging(0, 10, kDst, QStringLiteral("Adjusting Backup Path to: ") + outFolder);
            QDir().mkpath(outFolder);
        }
        const QString source = WithSlash(file.FilePath) + file.FileName;
        UpdateLogging(0, 2, kDst, QStringLiteral("Backup ") + source);
        // Only 0 and 1 are acted on below; another result raises no event, runs no command and
        // sets no error.
        const int res =
            backup->BackupFile(file.FileName, file.FilePath, backupName, outFolder, backup->FirstExt());
        // The exit code of an "after" command is logged but changes nothing.
        auto runAfter = [&](const char* slot, bool use, const char* text) {
            if (!use) return;
            auto* command = SlotAs<IRuleCommand>(QString::fromLatin1(slot));
            if (!command) return;
            UpdateLogging(0, 3, kDst, QString::fromLatin1(text));
            const quint32 code = command->Execute(stepText, UseDebug(), file.FileName, file.FileBasePath,
                                                  file.FilePath, backupName, outFolder);
            UpdateLogging(
                0, 3, kDst,
                QString::fromLatin1(text) + QStringLiteral(", ExitCode : ") + QString::number(code));
        };
        if (res == 0) {
            if (DmRuleOptions->UseErrorCheck()) RuleError.store(true);
            UpdateLogging(
                0, 1, kDst,
                QStringLiteral("Backup Error ") + source + QStringLiteral(" to ") + outFolder + backupName);
            if (backup->NoOutputOnFailure()) noOutput = true;
            RaiseEvent(QStringLiteral("DmEvtOnBKPError"), evt && evt->UseOnBKPError(), false, 3, 4,
                       file.FileName, file.FileBasePath, file.FilePath, outFolder, file.FileChecksum,
                       file.FileSize, file.FileMTime);
            runAfter("DmCMDAfterBkpError", cmd && cmd->UseAfterBkpError(),
                     "Execute Command after Backup Error");
        } else if (res == 1) {
            UpdateLogging(0, 1, kDst,
                          QStringLiteral("Backup Successful ") + source + QStringLiteral(" to ") + outFolder +
                              backupName);
            RaiseEvent(QStringLiteral("DmEvtOnBKPSuccess"), evt && evt->UseOnBKPSuccess(), true, 3, 3,
                       file.FileName, file.FileBasePath, file.FilePath, outFolder, file.FileChecksum,
                       file.FileSize, file.FileMTime);
            runAfter("DmCMDAfterBkpSuccess", cmd && cmd->UseAfterBkpSuccess(),
                     "Execute Command after Backup Success");
            // Comes after the success event and command. A failed check counts like a failed copy
            // for RuleError and noOutput, but raises no error event here.
            if (!backup->VerifyCopy(*this, file, source, outFolder + backupName)) {
                if (DmRuleOptions->UseErrorCheck()) RuleError.store(true);
                if (backup->NoOutputOnFailure()) noOutput = true;
            }
        }
    }
}

// Runs the "before" command and derives from its exit code whether the file is held back and which
// destinations it goes to. A missing or switched-off command leaves both outputs unchanged.
void TDmRule::BeforeCommandStep(const TRuleFileInfo& file, const QString& outputName, bool& noOutput,
                                bool& exitCodeDestinations)
{
    TDmCMDOptions* cmd = DmCMDOptions();
    if (!cmd || !cmd->UseBefore()) return;
    auto* command = SlotAs<IRuleCommand>(QStringLiteral("DmCMDBefore"));
    if (!command) return;
    TDmPSCOptions* psc = DmPSCOptions();
    TDmEventOptions* evt = DmEvtOptions();
    bool ran = false;
    const int result = RunScript(QStringLiteral("DmPSCOnCommand"), psc && psc->UseOnCommand(),
                                 QStringLiteral("On Command"), &file, ran);
    if (ran) {
        if (result == 1)
            RaiseEvent(QStringLiteral("DmEvtOnPscSuccess"), evt && evt->UseOnPscSuccess(), true, 94, 11,
                       file.FileName, file.FileBasePath, file.FilePath, QString(), file.FileChecksum,
                       file.FileSize, file.FileMTime);
        else if (result == 0)
            RaiseEvent(QStringLiteral("DmEvtOnPscError"), evt && evt->UseOnPscError(), false, 94, 12,
                       file.FileName, file.FileBasePath, file.FilePath, QString(), file.FileChecksum,
                       file.FileSize, file.FileMTime);
        // A script that says no skips only the command; noOutput is not set, so the file still
        // goes on to delivery.
        if (result != 1) return;
    }

    if (command->UseExecuteOnce() && FBeforeExecutedOnce) {
        // The command did not run for this file, so no exit code of its own
        // holds it back: a wrong code of the one run held back only the file
        // it ran for. The destinations that run chose apply to every file.
        if (FBeforeOnceExitCodeDest) {
            exitCodeDestinations = true;
            // HandleEntry cleared the list for this file, so the stored choice has to be added
            // again each time.
            ExitCodeDestinationList.AddStrings(FBeforeOnceDestinations);
        }
        return;
    }
    // Set before the run, so a wrong exit code uses up the one run as well.
    FBeforeExecutedOnce = true;
    UpdateLogging(0, 3, kDst, QStringLiteral("Execute Command before Move/Copy/Delete"));
    const quint32 code = command->Execute(DisplayName() + QStringLiteral(" [DST] "), UseDebug(), file.FileName,
                            file.FileBasePath, file.FilePath, outputName, QString());
    UpdateLogging(
        0, 3, kDst,
        QStringLiteral("Execute Command before Move/Copy/Delete, ExitCode : ") + QString::number(code));
    if (!command->LetsGoOn(code)) {
        noOutput = true;
        UpdateLogging(0, 1, kDst,
                      QStringLiteral("Execute Command before Move/Copy/Delete, wrong ExitCode : ") +
                          QString::number(code));
    }
    const QStringList mapping = command->ExitCode2Destination();
    if (command->UseExitCode2Destination() && !mapping.join(QString()).trimmed().isEmpty()) {
        exitCodeDestinations = true;
        // With code 2 the prefix is "2=": the line "2=5" becomes "ID5", while "12=5" does not
        // start with it and is left out.
        const QString prefix = QString::number(code) + QStringLiteral("=");
        QStringList ids;
        for (const QString& line : mapping)
            if (code != IRuleCommand::DidNotRun && line.startsWith(prefix))
                ids << QString(line).replace(prefix, QStringLiteral("ID"));
        // A line such as "2=0" gives "ID0", which cancels the choice for this code, even if other
        // lines matched too.
        if (ids.contains(QStringLiteral("ID0"))) {
            exitCodeDestinations = false;
            ids.clear();
        }
        // With no matching line the list stays empty while exitCodeDestinations remains true.
        ExitCodeDestinationList.AddStrings(ids);
    }
    // Saved for later files of the cycle, which with UseExecuteOnce read it instead of running the
    // command.
    FBeforeOnceExitCodeDest = exitCodeDestinations;
    FBeforeOnceDestinations = ExitCodeDestinationList.ToQStringList();
}
