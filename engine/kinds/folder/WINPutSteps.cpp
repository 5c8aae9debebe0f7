/*
 * Builds the callbacks that a file delivery calls at its turning points: success, failure,
 * existing destination, crypto error, verification, retry and the choice of a move.
 * WithDefaultSteps keeps the hooks the caller supplied and fills the empty ones with lambdas that
 * act on the rule through its log, events, commands, error flag and file counter. VerifyHooksFor
 * then adapts the resulting VerifyEvent to the verifier's wider callback signature, so it should
 * receive hooks that have already been completed. The lambdas hold raw pointers to the rule,
 * request and module, which must therefore outlive the hooks.
 */
#include "WINPutSteps.h"

#include "EventOptions.h"
#include "FileNameBytes.h"
#include "GlobalKinds.h"
#include "GlobalSystem.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

#include <chrono>

namespace {

const QString kTag = QStringLiteral("[WINPUT]");

// Callers work out inUse from options that may be null, so a switched-off event returns before the
// slot lookup. A slot that yields no IRuleEvent is skipped silently. The callers here pass
// category 1 for success, 2 for failure, 5 for verified and 6 for failed verification.
void RaiseRuleEvent(TDmRule& rule, const char* slot, bool inUse, bool success, int category,
                    const TDeliveryRequest& req, const QString& writePath, const QString& checksum,
                    const QString& ctrlInfo)
{
    if (!inUse) return;
    auto* event = rule.SlotAs<IRuleEvent>(QString::fromLatin1(slot));
    if (!event) return;
    event->ExecuteEvents(rule, success, 2, category, req.FileName, req.ReadPath, req.ReadSubPath, writePath,
                         checksum, req.FileSize, req.MTime, ctrlInfo);
}

// Logs once before and once after the command, the second time with its exit code. That code goes
// no further than the log, so a non-zero value does not change the delivery's outcome. With no
// command in the slot, nothing is logged either.
void RunRuleCommand(TDmRule& rule, const char* slot, const QString& text, const TDeliveryRequest& req,
                    const QString& outputName, const QString& writePath)
{
    auto* command = rule.SlotAs<IRuleCommand>(QString::fromLatin1(slot));
    if (!command) return;
    rule.UpdateLogging(0, 3, kTag, EscapedName(text));
    const quint32 code = command->Execute(rule.DisplayName() + QStringLiteral(" [WINPUT]  "), rule.UseDebug(),
                                          req.FileName, req.ReadPath, req.ReadSubPath, outputName, writePath);
    rule.UpdateLogging(0, 3, kTag,
                       EscapedName(text) + QStringLiteral(", ExitCode : ") + QString::number(code));
}

}  // namespace

// Returns a completed copy and leaves the given hooks untouched. Options are mostly read when a
// hook fires, but the crypto state, the move flag and the archive-bit setting are fixed here, so
// later changes to those don't reach hooks already built.
TWINPutHooks WithDefaultSteps(TDmRule& rule, const TDeliveryRequest& request, const TWINPutHooks& given,
                              const TDmWINPut& module)
{
    TWINPutHooks h = given;
    // The module's crypto settings are taken as a group, and not at all if the caller set either
    // Run or Active, so the two sources never mix. Run itself stays empty here. This must precede
    // the UseMoveFile default, which captures h.Crypto.Active.
    if (!h.Crypto.Run && !h.Crypto.Active && module.Crypto()) {
        const TDmCrypto& c = *module.Crypto();
        h.Crypto.Active = c.Active();
        h.Crypto.EncDec = c.EncDec();
        h.Crypto.Extention = c.Extention();
        h.Crypto.ContinueOnError = c.ContinueOnError();
    }
    TDmRule* r = &rule;
    const TDeliveryRequest* req = &request;
    // Zero means move; any other value is logged as a copy.
    const bool move = request.FileFunction == 0;
    if (!h.Failure)
        h.Failure = [r, req, move](const QString& text, const QString& writePath, const QString& ctrlInfo) {
            // The error flag is raised only when the rule has error checking on; the log line,
            // event and command below don't depend on it.
            if (r->DmRuleOptions->UseErrorCheck()) r->RuleError.store(true);
            r->UpdateLogging(0, 1, kTag,
                             (move ? QStringLiteral("Move Error ") : QStringLiteral("Copy Error ")) +
                                 EscapedName(text) + QStringLiteral(";") + QString::number(req->FileSize));
            TDmEventOptions* evt = r->DmEvtOptions();
            RaiseRuleEvent(*r, "DmEvtOnError", evt && evt->UseOnError(), false, 2, *req, writePath, QString(),
                           ctrlInfo);
            TDmCMDOptions* cmd = r->DmCMDOptions();
            if (cmd && cmd->UseAfterError())
                RunRuleCommand(*r, "DmCMDAfterError",
                               QStringLiteral("Execute Command after Move/Copy/Delete Error"), *req,
                               req->OutputName, writePath);
        };
    const bool resetArchive = module.ResetSourceArchiveBit;
    if (!h.Success)
        h.Success = [r, req, move, resetArchive](const QString& text, const QString& writePath,
                                                 const QString& ctrlInfo) {
            r->UpdateLogging(0, 1, kTag,
                             (move ? QStringLiteral("Moved ") : QStringLiteral("Copied ")) +
                                 EscapedName(text) + QStringLiteral(";") + QString::number(req->FileSize));
            TDmEventOptions* evt = r->DmEvtOptions();
            RaiseRuleEvent(*r, "DmEvtOnSuccess", evt && evt->UseOnSuccess(), true, 1, *req, writePath,
                           QString(), ctrlInfo);
            TDmCMDOptions* cmd = r->DmCMDOptions();
            if (cmd && cmd->UseAfterSuccess())
                RunRuleCommand(*r, "DmCMDAfterSuccess",
                               QStringLiteral("Execute Command after Move/Copy/Delete Success"), *req,
                               req->OutputName, writePath);
            const QString source = r->DmRuleOptions->Source();
            // Source is read when the hook fires, and the bit is reset only for WIN or AUTO
            // sources. ResetArchiveBit hands back a text, logged when not empty.
            if (resetArchive && (IsWIN(source) || IsAUTO(source))) {
                const QString line = ResetArchiveBit(req->ReadSubPath + req->FileName);
                if (!line.isEmpty()) r->UpdateLogging(0, 1, kTag, EscapedName(line));
            }
            r->MRFilesCounter.fetch_add(1);
        };
    if (!h.DestExists)
        h.DestExists = [r, req](const QString& folder, const QString& outputName) {
            TDmCMDOptions* cmd = r->DmCMDOptions();
            if (cmd && cmd->UseFileExists())
                RunRuleCommand(*r, "DmCMDFileExists",
                               QStringLiteral("Execute Command if Destination File Exists"), *req, outputName,
                               folder);
        };
    // Unlike Failure, this sets the flag and raises the error event without writing a log line or
    // running the after-error command.
    if (!h.CryptoErrorEvent)
        h.CryptoErrorEvent = [r, req](const QString& writePath, const QString& ctrlInfo) {
            if (r->DmRuleOptions->UseErrorCheck()) r->RuleError.store(true);
            TDmEventOptions* evt = r->DmEvtOptions();
            RaiseRuleEvent(*r, "DmEvtOnError", evt && evt->UseOnError(), false, 2, *req, writePath, QString(),
                           ctrlInfo);
        };
    if (!h.VerifyEvent)
        h.VerifyEvent = [r, req](bool success, const QString& checksum) {
            TDmEventOptions* evt = r->DmEvtOptions();
            if (success)
                RaiseRuleEvent(*r, "DmEvtOnVFSuccess", evt && evt->UseOnVFSuccess(), true, 5, *req, QString(),
                               checksum, QString());
            else
                RaiseRuleEvent(*r, "DmEvtOnVFError", evt && evt->UseOnVFError(), false, 6, *req, QString(),
                               checksum, QString());
        };
    if (!h.Terminated) h.Terminated = [r]() { return r->DestinationThread.Terminated(); };
    if (!h.RetryWait)
        h.RetryWait = [r](int seconds) {
            // Whole seconds of five 200 ms sleeps, at least one, ending early on a stop.
            int left = seconds;
            // For 3 seconds this makes three passes of five sleeps, 15 in all; for 0 or a negative
            // value, one pass. Checking Terminated before each sleep keeps the delay after a stop
            // to about 200 ms.
            do {
                for (int i = 0; i < 5 && !r->DestinationThread.Terminated(); ++i)
                    r->DestinationThread.Sleep(std::chrono::milliseconds(200));
                if (left > 0) --left;
            } while (left > 0 && !r->DestinationThread.Terminated());
        };
    if (!h.UseMoveFile) {
        const TDmWINPut* m = &module;
        const bool cryptoActive = h.Crypto.Active;
        h.UseMoveFile = [r, m, cryptoActive]() {
            TUseMoveInfo info;
            info.Source = r->DmRuleOptions->Source();
            TStringList* dests = r->DmRuleOptions->Destinations();
            for (int i = 0; i < dests->Count(); ++i) info.Destinations.append(dests->Get(i));
            info.DestRuleFunction = r->DmRuleOptions->DestRuleFunction();
            // True for exactly one destination whose object is this module or null. The count test
            // comes first so that Objects(0) isn't read on an empty list. The separate null test
            // is needed because a cast of null gives null, which never equals m.
            info.DestModuleIsFolder =
                dests->Count() == 1 &&
                (dynamic_cast<TDmWINPut*>(dests->Objects(0)) == m || dests->Objects(0) == nullptr);
            info.DestUseMoveFile = m->UseMoveFile();
            info.DestCryptoActive = cryptoActive;
            info.DestVerifyActive = m->Verify()->Active();
            auto* backup = r->SlotAs<IRuleBackup>(QStringLiteral("DmBackup"));
            info.BackupActive = backup && backup->Active();
            return CheckUseMoveFile(0, info);
        };
    }
    return h;
}

// checksum may be null; otherwise it must stay valid as long as the returned hooks are in use,
// since it is written when verification reports.
TVerifyHooks VerifyHooksFor(TDmRule& rule, const TWINPutHooks& hooks, QString* checksum)
{
    TVerifyHooks vh;
    TDmRule* r = &rule;
    vh.Log = [r](int level, const QString& tag, const QString& text) {
        r->UpdateLogging(0, level, tag, EscapedName(text));
    };
    // Copied so that the lambda doesn't depend on the lifetime of hooks.
    auto event = hooks.VerifyEvent;
    vh.RaiseEvent = [event, checksum](bool success, int, int, const QString&, const QString&, const QString&,
                                      const QString& crc, qint64, const QDateTime&) {
        // Stored before the event is raised, and only on success, so after a failed verification
        // the caller's string keeps its earlier value while the event still receives the crc.
        if (checksum && success) *checksum = crc;
        if (event) event(success, crc);
    };
    return vh;
}
