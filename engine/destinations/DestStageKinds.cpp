// The kind blocks built so far, wired to the stage's shared steps.

#include "Crypto.h"
#include "DestStage.h"
#include "DrivePut.h"
#include "EventOptions.h"
#include "FTPPut.h"
#include "MailDestination.h"
#include "RuleObject.h"
#include "SFTPPut.h"
#include "UnitZIP.h"
#include "WebDAVPut.h"
#include "AWSS3Put.h"
#include "WINPut.h"

namespace {

const QString kWinPut = QStringLiteral("[WINPUT]");

void FolderKindBlock(TDestCall& call)
{
    auto* module = qobject_cast<TDmWINPut*>(call.Module);
    if (!module) return;
    TWINPutHooks hooks;
    hooks.PSCVar = call.ScriptVars();
    hooks.Failure = [&call](const QString& text, const QString& writePath, const QString& ctrlInfo) {
        call.FailureOutcome(kWinPut, 2, text, writePath, ctrlInfo);
    };
    const bool resetArchive = module->ResetSourceArchiveBit();
    hooks.Success = [&call, resetArchive](const QString& text, const QString& writePath,
                                          const QString& ctrlInfo) {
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
    hooks.Durable = call.Durable.get();
    hooks.BatchFlush = call.Defer != nullptr;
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
    if (outcome.Failed || !outcome.Delivered) call.OverallResult = false;
    call.DeliveredHere = outcome.Delivered && !outcome.Failed;
    if (outcome.MovedNatively) call.MovedNatively = true;
}

}  // namespace

void RegisterBuiltInKindBlocks(TDestStage& stage)
{
    stage.RegisterKindBlock(dkWIN, FolderKindBlock);
    RegisterZipKindBlock(stage);
    RegisterSftpKindBlock(stage);
    RegisterFtpKindBlock(stage);
    RegisterMailKindBlock(stage);
    RegisterWebDAVKindBlock(stage);
    RegisterAWSS3KindBlock(stage);
    RegisterDriveKindBlock(stage);
}
