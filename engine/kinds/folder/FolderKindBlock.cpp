// The folder destination's block and its part of the sub-folder step, wired
// to the stage's shared steps.

#include "Crypto.h"
#include "DestFolders.h"
#include "DestStage.h"
#include "EventOptions.h"
#include "FolderKind.h"
#include "RuleObject.h"
#include "WINPut.h"

namespace {

const QString kWinPut = QStringLiteral("[WINPUT]");

// Wires one delivery to the folder module: the stage's steps become hooks, FolderBlock does the
// work and its outcome is written back to call. The hooks hold call by reference, so they must not
// be used after this function returns.
void FolderKindBlock(TDestCall& call)
{
    auto* module = qobject_cast<TDmWINPut*>(call.Module);
    // With another module the results in call stay as they were.
    if (!module) return;
    TWINPutHooks hooks;
    hooks.PSCVar = call.ScriptVars();
    hooks.Failure = [&call](const QString& text, const QString& writePath, const QString& ctrlInfo) {
        call.FailureOutcome(kWinPut, 2, text, writePath, ctrlInfo);
    };
    const bool resetArchive = module->ResetSourceArchiveBit;
    hooks.Success = [&call, resetArchive](const QString& text, const QString& writePath,
                                          const QString& ctrlInfo) {
        // A move of "a.txt" with 1234 bytes is reported as "Moved a.txt;1234".
        call.SuccessOutcome(kWinPut, 2,
                            QString::fromLatin1(call.IsMove() ? "Moved " : "Copied ") + text +
                                QLatin1Char(';') + QString::number(call.Request.FileSize),
                            writePath, ctrlInfo, resetArchive);
    };
    hooks.DestExists = [&call](const QString& outputFolder, const QString& outputName) {
        call.DestinationExistsCommand(kWinPut, outputName, outputFolder);
    };
    hooks.CryptoErrorEvent = [&call](const QString& writePath, const QString& ctrlInfo) {
        TDmEventOptions* evt = call.Rule.DmEvtOptions();
        call.RaiseEvent(QStringLiteral("DmEvtOnError"), evt && evt->UseOnError(), false, 2, 2, writePath,
                        ctrlInfo);
    };
    hooks.RetryWait = [&call](int seconds) { call.WaitRetry(seconds); };
    hooks.Terminated = [&call] { return call.Terminated(); };
    // Only lent: call keeps the ownership.
    hooks.Durable = call.Durable.get();
    hooks.BatchFlush = call.Defer != nullptr;
    // Without a crypto object hooks.Crypto keeps its defaults, and no encryption step is wired.
    if (TDmCrypto* crypto = module->Crypto()) {
        hooks.Crypto.Active = crypto->Active();
        hooks.Crypto.EncDec = crypto->EncDec();
        hooks.Crypto.Extention = crypto->Extention();
        hooks.Crypto.ContinueOnError = crypto->ContinueOnError();
        hooks.Crypto.Run = [&call, crypto](const QString& input, QString& workFile) {
            return call.EncryptionStep(*crypto, kWinPut, input, workFile);
        };
        hooks.Crypto.RemoveWorkFile = [&call](const QString& workFile) { call.RemoveWorkFile(workFile, kWinPut); };
    }

    const TWINPutOutcome outcome = module->FolderBlock(call.Rule, call.Request, call.BaseOutputName, hooks);
    // Only ever lowered here, so a failure noted earlier in call is not covered up by a success.
    // An outcome that is both delivered and failed counts as failed.
    if (outcome.Failed || !outcome.Delivered) call.OverallResult = false;
    call.DeliveredHere = outcome.Delivered && !outcome.Failed;
    // Only raised, for the same reason: a false outcome must not wipe out a move already noted.
    if (outcome.MovedNatively) call.MovedNatively = true;
}

bool FolderSubDirs(TDmRule&, QObject* module, TSubDirDestination& d, std::vector<std::unique_ptr<ISubDirRemote>>&)
{
    auto* w = qobject_cast<TDmWINPut*>(module);
    // False leaves d untouched.
    if (!w) return false;
    d.IsFolderModule = true;
    d.Path = w->Path();
    d.SubDir = w->SubDir;
    d.DestDirSetup = w->DestDirSetup;
    d.RegExDir = w->RegExDir;
    d.RegExDirIfExist = w->RegExDirIfExist();
    // Points into the module, which must therefore outlive the use of d.
    d.RegexDir = &w->cdsRegexDir;
    d.SubDirNTFSSec = w->SubDirNTFSSec();
    d.SubDirAttr = w->SubDirAttr();
    return true;
}

}  // namespace

void RegisterFolderKindBlock(TDestStage& stage)
{
    // RegisterFolderKind adds the same description, so the registry gets it twice when both run.
    TKindRegistry::Global().Add(FolderKindInfo());
    stage.RegisterKindBlock(dkWIN, FolderKindBlock);
    stage.RegisterSubDirAdapter(dkWIN, FolderSubDirs);
}
