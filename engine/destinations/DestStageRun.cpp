// The per-file procedure of the destination stage: selection of the
// destinations, the destination memory, the kind blocks and the removal of
// a moved source.

#include "Delete.h"
#include "DestMem.h"
#include "DestStage.h"
#include "DurableDelivery.h"
#include "EventOptions.h"
#include "FileNameBytes.h"
#include "GlobalFiltersTypes.h"
#include "GlobalKinds.h"
#include "GlobalSystem.h"
#include "GlobalText.h"
#include "LoadBalance.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "Trash.h"
#include "UniqueFd.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <chrono>
#include <exception>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDst = QStringLiteral("[DST]");
// A full list of pending removals of one rule is dropped rather than grown
// without end; the price is a repeated delivery, never a lost file.
constexpr int kMaxPendingPerRule = 10000;

QString WithSlashText(const QString& path)
{
    return path.isEmpty() || path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

bool Exists(const QString& fileName)
{
    struct stat st {};
    return ::lstat(NameToBytes(fileName).constData(), &st) == 0;
}

// The base output name with the file-type extension rule of the file filter.
QString BaseOutputNameOf(TDmRule& rule, const TDeliveryRequest& r)
{
    QString name = r.OutputName;
    if (r.FileType == 0) return name;
    auto* ff = qobject_cast<TFileFilter*>(rule.Slot(QStringLiteral("DmFF")));
    if (!ff) return name;
    const QString ext = FileTypeExtension(r.FileType);
    if (ff->AddTypeExtensionId() == 1) return name + ext;
    if (ff->AddTypeExtensionId() == 2) return StripExtensionIf(true, name) + ext;
    return name;
}

// Clears the missing owner write right of a read-only input that is moved.
bool ClearReadOnly(int fd, bool& wasReadOnly)
{
    wasReadOnly = false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;
    if (st.st_mode & S_IWUSR) return true;
    wasReadOnly = true;
    return ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0;
}

}  // namespace

TDestStage::TDestStage() = default;
TDestStage::~TDestStage() = default;

void TDestStage::RegisterKindBlock(int kind, TKindBlock block)
{
    std::lock_guard lock(FLock);
    FBlocks[kind] = std::move(block);
}

bool TDestStage::HasKindBlock(int kind) const
{
    std::lock_guard lock(FLock);
    return FBlocks.count(kind) > 0;
}

void TDestStage::RegisterSubDirAdapter(int kind, TSubDirAdapter adapter)
{
    std::lock_guard lock(FLock);
    FSubDirAdapters[kind] = std::move(adapter);
}

void TDestStage::Wait(TDmRule& rule, int seconds) const
{
    if (FWait) {
        FWait(rule, seconds);
        return;
    }
    using namespace std::chrono;
    int countdown = seconds;
    do {
        for (int i = 0; i < 5; ++i) {
            // Sleep returns early on a wake-up too: sleep out the 200 ms.
            const auto end = steady_clock::now() + milliseconds(200);
            for (auto now = steady_clock::now(); now < end; now = steady_clock::now()) {
                if (rule.DestinationThread.Terminated()) return;
                rule.DestinationThread.Sleep(duration_cast<milliseconds>(end - now) + milliseconds(1));
            }
        }
        if (countdown > 0) --countdown;
    } while (countdown > 0 && !rule.DestinationThread.Terminated());
}

int TDestStage::PendingRemovals(int ruleId) const
{
    std::lock_guard lock(FLock);
    auto it = FPending.find(ruleId);
    return it == FPending.end() ? 0 : int(it->second.size());
}

QString TDestStage::PendingKey(const TDeliveryRequest& r) const
{
    return r.ReadSubPath + QLatin1Char('\n') + r.FileName + QLatin1Char('\n') + QString::number(r.FileSize) +
           QLatin1Char('\n') + QString::number(r.MTimeUTC.toMSecsSinceEpoch());
}

bool TDestStage::DeliverToDestinations(TDmRule& rule, const TDeliveryRequest& request)
{
    return DeliverOrDefer(rule, request, nullptr);
}

bool TDestStage::DeliverOrDefer(TDmRule& rule, const TDeliveryRequest& request,
                                TPendingSourceRemoval* pending)
{
    TDestCall call(*this, rule, request);
    if (pending) *pending = TPendingSourceRemoval();
    // A copy's copies wait for their batch's flush as a move's do.
    if (pending && request.FileFunction != 2) call.Defer = pending;
    call.Hold = pending;
    bool success = false;
    try {
        DeliverFile(call);
        success = call.OverallResult;
    } catch (const std::exception& e) {
        rule.UpdateLogging(0, 1, kDst,
                           QStringLiteral("Destination Exception: ") + QString::fromLocal8Bit(e.what()));
        success = false;
    } catch (...) {
        rule.UpdateLogging(0, 1, kDst, QStringLiteral("Destination Exception"));
        success = false;
    }
    return success;
}

bool TDestStage::TakePendingRemoval(TDestCall& call, bool& success)
{
    const QString key = PendingKey(call.Request);
    TFileIdentity delivered;
    {
        std::lock_guard lock(FLock);
        auto it = FPending.find(call.Rule.RuleID);
        if (it == FPending.end() || !it->second.contains(key)) return false;
        delivered = it->second.value(key);
    }
    // Every destination has the file already: only its removal is left, and
    // only while it is still the file that was delivered.
    if (!call.Durable || !delivered.Unchanged(call.Durable->Copied())) return false;
    call.Log(2, kDst,
             QStringLiteral("Delete Input File ") + call.InputFile + QStringLiteral(" (delivered before)"));
    success = true;
    RemoveSourceDurably(call, success, nullptr);
    return true;
}

void TDestStage::RemoveMovedSource(TDestCall& call, bool& success)
{
    if (!call.Durable) {
        success = false;
        call.Log(1, kDst, QStringLiteral("Delete Input File ") + call.InputFile + QStringLiteral(" Error"));
        return;
    }
    // The per-file move: its copies are flushed now, by the batch's path.
    std::vector<QString> errors;
    TDurableDelivery::Flush({call.Durable.get()}, errors);
    RemoveSourceDurably(call, success, &errors[0]);
}

void TDestStage::RemoveSourceDurably(TDestCall& call, bool& success, const QString* flushError)
{
    const QString key = PendingKey(call.Request);
    QString error = flushError ? *flushError : QString();
    bool ok = error.isEmpty();
    for (const auto& step : call.BeforeSourceRemoval) {
        if (!ok) break;
        if (!step(error)) ok = false;
    }
    if (!ok) {
        // The copies are not known to be on the disk: keep the source and
        // deliver again next time.
        if (call.Rule.DmRuleOptions->UseErrorCheck()) call.Rule.RuleError.store(true);
        call.Log(1, kDst,
                 QStringLiteral("Delete Input File ") + call.InputFile + QStringLiteral(" Error, ") + error);
        success = false;
        return;
    }
    const int method = call.DeleteType();
    TDestCall* self = &call;
    auto remove = [this, self, method](int folderFd, const QByteArray& name, const QString& pathText,
                                       QString& text) {
        if (FDeleteSource) return FDeleteSource(*self, pathText, text);
        if (method < 1 || method > 4) {
            if (::unlinkat(folderFd, name.constData(), 0) == 0) return true;
            text = SysErrorText(errno);
            return false;
        }
        // The trash takes the entry of the open folder; its path text only
        // names it in the trash information.
        if (method == 4) {
            QString why;
            if (MoveToTrashAt(folderFd, name, pathText, &why)) return true;
            text = QStringLiteral("Move to the trash failed: ") + why;
            return false;
        }
        // The erasers take a path: through the open folder where /proc
        // offers it, so a folder swapped meanwhile is not followed.
        const QString viaFolder = QStringLiteral("/proc/self/fd/") + QString::number(folderFd) +
                                  QLatin1Char('/') + NameFromBytes(name);
        struct stat st {};
        const bool proc = ::lstat(NameToBytes(viaFolder).constData(), &st) == 0;
        return DeleteFileByMethod(true, proc ? viaFolder : pathText, method, &text);
    };
    bool changed = false;
    ok = call.Durable->RemoveSource(remove, error, changed);
    if (ok) {
        std::lock_guard lock(FLock);
        auto it = FPending.find(call.Rule.RuleID);
        if (it != FPending.end()) {
            it->second.remove(key);
            if (it->second.isEmpty()) FPending.erase(it);
        }
        return;
    }
    success = false;
    if (call.Rule.DmRuleOptions->UseErrorCheck()) call.Rule.RuleError.store(true);
    if (changed) {
        // Not the file that was delivered (grown, rewritten, replaced or
        // gone): kept, and a later cycle delivers what is there now.
        call.Log(1, kDst,
                 QStringLiteral("Delete Input File ") + call.InputFile + QStringLiteral(" Error, ") + error);
        std::lock_guard lock(FLock);
        auto it = FPending.find(call.Rule.RuleID);
        if (it != FPending.end()) {
            it->second.remove(key);
            if (it->second.isEmpty()) FPending.erase(it);
        }
        return;
    }
    // A move whose source stays is a failed move: error flag, event, and the
    // file keeps its claim; the next pass only tries the removal again.
    call.Log(1, kDst, QStringLiteral("Delete Input File ") + call.InputFile + QStringLiteral(" Error"));
    if (!error.isEmpty()) call.Log(1, kDst, error);
    TDmEventOptions* evt = call.Rule.DmEvtOptions();
    call.RaiseEvent(QStringLiteral("DmEvtOnError"), evt && evt->UseOnError(), false, 55, 2, QString(),
                    QString());
    std::lock_guard lock(FLock);
    auto& keys = FPending[call.Rule.RuleID];
    if (Exists(call.InputFile)) {
        if (keys.size() >= kMaxPendingPerRule) keys.clear();
        keys.insert(key, call.Durable->Copied());
    } else {
        keys.remove(key);
    }
    if (keys.isEmpty()) FPending.erase(call.Rule.RuleID);
}

void TDestStage::DeliverFile(TDestCall& call)
{
    TDmRule& rule = call.Rule;
    const TDeliveryRequest& r = call.Request;
    TRuleOptions* options = rule.DmRuleOptions;
    call.OverallResult = false;
    call.BaseOutputName = BaseOutputNameOf(rule, r);

    if (r.FileFunction == 2) {
        RunDeleteFunction(call);
        return;
    }

    // The source as the scan saw it, opened once for every destination.
    call.Durable = std::make_shared<TDurableDelivery>();
    call.Durable->SetSourceFetched(r.FromTempFolder);
    {
        TDeliveryHandle handle = r.Handle;
        QString error;
        if (!handle.Valid() && !MakeDeliveryHandle(r.ReadSubPath, NameToBytes(r.FileName), handle))
            error = QStringLiteral("open ") + call.InputFile + QStringLiteral(": ") + SysErrorText(errno);
        if (error.isEmpty()) call.Durable->OpenSource(handle, error);
        if (!error.isEmpty()) {
            if (options->UseErrorCheck()) rule.RuleError.store(true);
            call.Log(1, kDst, QStringLiteral("Input File Error ") + error);
            return;
        }
    }

    auto* ff = qobject_cast<TFileFilter*>(rule.Slot(QStringLiteral("DmFF")));
    if (ff && ff->RemoveReadOnlyBit() && r.FileFunction == 0) {
        bool wasReadOnly = false;
        if (!ClearReadOnly(call.Durable->SourceFd(), wasReadOnly)) {
            call.Log(1, kDst,
                     QStringLiteral("Input File Error ") + call.InputFile + QStringLiteral(" is ReadOnly"));
            return;
        }
        if (wasReadOnly) call.Durable->RefreshCopiedAfterOwnChange();
        if (wasReadOnly)
            call.Log(
                1, kDst,
                QStringLiteral("Input File ") + call.InputFile + QStringLiteral(" removed ReadOnly flag"));
    }
    // Trace lines are built only when the rule writes them.
    if (rule.IsLogging(10)) call.Log(10, kDst, QStringLiteral("Copy ") + call.InputFile);

    if (call.BaseOutputName.isEmpty()) {
        call.Log(1, kDst, QStringLiteral("Empty Filename Error"));
        return;
    }
    TStringList* dests = options->Destinations();
    const int count = dests->Count();
    if (count == 0) {
        call.Log(10, kDst, QStringLiteral("No Output found"));
        return;
    }

    if (r.FileFunction == 0) {
        bool success = false;
        if (TakePendingRemoval(call, success)) {
            call.OverallResult = success;
            return;
        }
    }

    call.OverallResult = true;
    const int ex = options->DestRuleFunctionEx();
    const bool several = count > 1;
    auto* lbi = qobject_cast<TDmLBI*>(rule.Slot(QStringLiteral("DmLBI")));
    auto clampIndex = [count](int i) { return i >= 0 && i < count ? i : 0; };

    // Destination selection.
    int first = 0;
    int last = count - 1;
    if (several && ex == 1) {
        int id = clampIndex(rule.RuleLBId.load());
        if (lbi && lbi->Active()) {
            lbi->GetLBIntelligentId(id, *dests);
            id = clampIndex(id);
            rule.RuleLBId.store(id);
        } else {
            rule.RuleLBId.store(id + 1 >= count ? 0 : id + 1);
        }
        first = last = id;
    } else if (several && ex == 2) {
        int id = clampIndex(rule.RuleLBId.load());
        if (r.ReadSubPath != rule.RuleLoadBalancingDir) {
            if (lbi && lbi->Active()) {
                lbi->GetLBIntelligentId(id, *dests);
                id = clampIndex(id);
            } else if (!rule.RuleLoadBalancingDir.isEmpty()) {
                id = id + 1 >= count ? 0 : id + 1;
            }
            rule.RuleLBId.store(id);
            rule.RuleLoadBalancingDir = r.ReadSubPath;
        }
        first = last = id;
    }
    if (several && ex == 4 && (rule.RulePrefOrderId.load() < 0 || rule.RulePrefOrderId.load() >= count))
        rule.RulePrefOrderId.store(0);

    // Destination memory, read.
    auto* destMem = qobject_cast<TDmDestMem*>(rule.Slot(QStringLiteral("DmDestMem")));
    const bool memory = destMem && destMem->Active() && several;
    bool rowFound = false;
    QSet<int> reached, newReached;
    if (memory) {
        QString text;
        rowFound = destMem->SelectDB(call.InputFile, r.FileSize, r.MTimeUTC, text);
        if (!rowFound) {
            call.Log(5, kDst, QStringLiteral("Destination Memory, Set Insert ") + call.InputFile);
            if (destMem->SelectNameDB(call.InputFile)) {
                call.Log(5, kDst, QStringLiteral("Destination Memory, Delete ") + call.InputFile);
                destMem->DeleteNameDB(call.InputFile);
            }
        } else {
            reached = TDmDestMem::ParseDestinationText(text);
            call.Log(5, kDst,
                     QStringLiteral("Destination Memory, Set Update ") + call.InputFile +
                         QStringLiteral(" - ") + text);
        }
    }

    TDmPSCOptions* psc = rule.DmPSCOptions();
    TDmEventOptions* evt = rule.DmEvtOptions();
    bool leftEarly = false;
    for (int i = first; i <= last; ++i) {
        const QString entry = dests->Get(i);
        const QString id = GetDestinationId(entry);
        call.Index = i;
        call.Entry = entry;
        call.Kind = dkNone;
        call.Module = nullptr;

        if (psc && psc->UseOnDestinations()) {
            if (auto* script = rule.SlotAs<IRuleScript>(QStringLiteral("DmPSCOnDestinations"))) {
                if (TDmPSCVar* vars = call.ScriptVars()) vars->SetVarDestinationID(id);
                const int code = script->Execute(QStringLiteral("On Destinations"), call.Debug(), r.FileName,
                                                 r.ReadPath, r.ReadSubPath, QString(), r.FileSize, r.MTime,
                                                 rule.MRFilesCounter.load(), QString());
                if (code == -1) continue;
                if (code == 0) {
                    call.OverallResult = false;
                    call.RaiseEvent(QStringLiteral("DmEvtOnPscError"), evt && evt->UseOnPscError(), false, 96,
                                    12, QString(), QString());
                    continue;
                }
                if (code == 1)
                    call.RaiseEvent(QStringLiteral("DmEvtOnPscSuccess"), evt && evt->UseOnPscSuccess(), true,
                                    96, 11, QString(), QString());
            }
        }
        if (r.UseExitCodeDestinations && rule.ExitCodeDestinationList.IndexOf(id) < 0) continue;
        if (several && (ex == 3 || ex == 4)) {
            if (ex == 4 && i != rule.RulePrefOrderId.load()) continue;
            call.OverallResult = true;
        }
        if (memory) {
            call.DeliveredHere = false;
            if (reached.contains(i)) {
                call.Log(1, kDst,
                         QStringLiteral("Destination Memory, Skip OutputId ") + QString::number(i + 1) +
                             QStringLiteral(" - ") + call.InputFile);
                newReached.insert(i);
                continue;
            }
        }

        const int kind = DestinationKindOf(entry);
        if (kind == dkNone) continue;  // not a destination entry
        call.Kind = kind;
        call.Module = dynamic_cast<QObject*>(dests->Objects(i));
        if (call.Module && !call.Module->inherits(DestinationModuleClass(kind).constData())) call.Module = nullptr;
        TKindBlock block;
        {
            std::lock_guard lock(FLock);
            auto it = FBlocks.find(kind);
            if (it != FBlocks.end()) block = it->second;
        }
        ++call.Tried;
        if (!call.Module || !block) {
            // A destination that had to take the file and cannot: a failure,
            // never a silent pass that would let a move remove its source.
            if (options->UseErrorCheck()) rule.RuleError.store(true);
            call.OverallResult = false;
            call.Log(1, kDst,
                     QString::fromLatin1(call.Module ? "Destination kind not available: "
                                                     : "Destination module missing: ") +
                         entry);
        } else {
            block(call);
        }

        if (call.Terminated()) {
            leftEarly = i < last;
            break;
        }
        if (several) {
            if (ex == 3 || ex == 4) {
                if (call.OverallResult) break;
                if (ex == 4) {
                    const int pref = rule.RulePrefOrderId.load();
                    rule.RulePrefOrderId.store(pref >= last ? 0 : pref + 1);
                }
            }
            if (ex == 6 && !call.OverallResult) break;
            if (memory) {
                if (call.DeliveredHere) {
                    newReached.insert(i);
                    call.Log(5, kDst,
                             QStringLiteral("Destination Memory, Update Value ") +
                                 TDmDestMem::DestinationText(newReached));
                } else if (destMem->ExitOnError()) {
                    call.Log(5, kDst,
                             QStringLiteral("Destination Memory, Exit Output Cyclus on OutputId ") +
                                 QString::number(i + 1));
                    break;
                }
            }
        }
    }
    // A stop before the last destination leaves the file undelivered there.
    if (leftEarly && !(several && (ex == 3 || ex == 4) && call.OverallResult)) call.OverallResult = false;

    // Destination memory, write.
    if (memory) {
        const bool all = newReached.size() >= count;
        if (all || newReached.isEmpty()) {
            if (rowFound) {
                call.Log(5, kDst, QStringLiteral("Destination Memory, Delete ") + call.InputFile);
                destMem->DeleteNameDB(call.InputFile);
            }
        } else {
            const QString text = TDmDestMem::DestinationText(newReached);
            call.Log(5, kDst,
                     QString::fromLatin1(rowFound ? "Destination Memory, Update "
                                                  : "Destination Memory, Insert ") +
                         call.InputFile + QStringLiteral(" - ") + text);
            if (!destMem->StoreReached(call.InputFile, r.FileSize, r.MTimeUTC, newReached, count))
                call.Log(1, kDst, QStringLiteral("Destination Memory, Write Error ") + call.InputFile);
        }
    }

    if (call.Tried == 0) {
        // Every destination was passed over: nothing was delivered.
        call.Log(1, kDst, QStringLiteral("No destination took ") + call.InputFile);
        call.OverallResult = false;
    }
    bool success = call.OverallResult;
    // The copies and what waits for them go to the batch (or the run's end).
    auto handOver = [&call](TPendingSourceRemoval& to) {
        to.Valid = true;
        to.Request = call.Request;
        to.Targets = call.Durable->Targets();
        call.Durable->CloseSource();
        to.Durable = call.Durable;
        to.BeforeRemoval = std::move(call.BeforeSourceRemoval);
    };
    if (success && call.HoldToRunEnd && call.Hold && r.FileFunction != 2 && !call.MovedNatively) {
        // Delivered when the run's archives are written, not before.
        handOver(*call.Hold);
        call.Hold->Held = true;
    } else if (r.FileFunction == 0 && success && !call.MovedNatively) {
        // The copies are complete; the source goes with its batch.
        if (call.Defer)
            handOver(*call.Defer);
        else
            RemoveMovedSource(call, success);
    } else if (r.FileFunction == 1 && success && call.Durable->HasWork()) {
        // Delivered once the copies are on the disk and named.
        if (call.Defer) {
            handOver(*call.Defer);
        } else {
            std::vector<QString> errors;
            TDurableDelivery::Flush({call.Durable.get()}, errors);
            if (!errors[0].isEmpty()) {
                if (options->UseErrorCheck()) rule.RuleError.store(true);
                call.Log(1, kDst,
                         QStringLiteral("Copy of ") + call.InputFile + QStringLiteral(" not delivered, ") +
                             errors[0]);
                success = false;
            }
        }
    } else if (r.FileFunction == 0 && success && call.Durable->HasWork()) {
        // Renamed into place: the new entry is flushed like any copy's.
        std::vector<QString> errors;
        TDurableDelivery::Flush({call.Durable.get()}, errors);
        if (!errors[0].isEmpty()) call.Log(1, kDst, errors[0]);
    }
    call.OverallResult = success;
}

std::vector<bool> TDestStage::CommitSourceRemovals(TDmRule& rule, std::vector<TPendingSourceRemoval>& batch)
{
    std::vector<bool> results(batch.size(), false);
    std::vector<TDurableDelivery*> items;
    items.reserve(batch.size());
    for (const TPendingSourceRemoval& p : batch) items.push_back(p.Valid ? p.Durable.get() : nullptr);
    std::vector<QString> flushErrors;
    TDurableDelivery::Flush(items, flushErrors);
    for (size_t i = 0; i < batch.size(); ++i) {
        TPendingSourceRemoval& p = batch[i];
        if (p.Valid && p.Request.FileFunction != 0) {
            // A copy: delivered when its copies are on the disk under their
            // names and every step its destinations asked for holds.
            bool ok = flushErrors[i].isEmpty();
            if (!ok) {
                if (rule.DmRuleOptions->UseErrorCheck()) rule.RuleError.store(true);
                rule.UpdateLogging(0, 1, kDst,
                                   QStringLiteral("Copy of ") + WithSlashText(p.Request.ReadSubPath) +
                                       p.Request.FileName + QStringLiteral(" not delivered, ") + flushErrors[i]);
            }
            for (const auto& step : p.BeforeRemoval) {
                if (!ok) break;
                QString error;
                if (step(error)) continue;
                ok = false;
                rule.UpdateLogging(0, 1, kDst,
                                   QStringLiteral("Copy of ") + WithSlashText(p.Request.ReadSubPath) +
                                       p.Request.FileName + QStringLiteral(" not delivered, ") + error);
                break;
            }
            p.Durable.reset();
            results[i] = ok;
            continue;
        }
        if (!p.Valid || !p.Durable) continue;
        TDestCall call(*this, rule, p.Request);
        call.Durable = p.Durable;
        call.BeforeSourceRemoval = std::move(p.BeforeRemoval);
        bool success = true;
        try {
            RemoveSourceDurably(call, success, &flushErrors[i]);
        } catch (const std::exception& e) {
            rule.UpdateLogging(0, 1, kDst,
                               QStringLiteral("Destination Exception: ") + QString::fromLocal8Bit(e.what()));
            success = false;
        }
        p.Durable.reset();  // the copies are closed with their batch
        results[i] = success;
    }
    return results;
}

// ------------------------------------------------------------ the default stage

TDestStage& DefaultDestinationStage()
{
    static TDestStage* stage = new TDestStage;
    return *stage;
}

void InstallDestinationStage()
{
    TDmRule::SetGlobalDestinationStage(&DefaultDestinationStage());
}
