/*
 * Mails a file as an attachment and hooks that step into the rule engine. The registration
 * functions give the registries the kind, a factory for the module and an init routine, which puts
 * the server settings, spool folder, log handler and rename tables into the module. For a delivery
 * the stage's call reaches MailKindBlock, which derives the shown name, runs the optional
 * encryption step, sends under the module's retry settings and reports the outcome through the
 * call object.
 */
#include "MailDestination.h"

#include "Crypto.h"
#include "DestStage.h"
#include "DmSMTP.h"
#include "DurableDelivery.h"
#include "EventOptions.h"
#include "LogRunTime.h"
#include "MailKind.h"
#include "RuleDestinationInit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ThreadStringList.h"
#include "UnitTypesRuleOptions.h"

namespace {

const QString kTag = QStringLiteral("[SMTP]");
constexpr int kEventId = 37;

// Empty when the rule has no logger or the logger has no list, so a mail can be composed for a
// rule that keeps no run-time log.
QString RunTimeLogText(TDmRule& rule)
{
    auto* log = rule.SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"));
    if (!log || !log->LogList()) return QString();
    return log->LogList()->GetText();
}

void MailKindBlock(TDestCall& call)
{
    auto* mail = qobject_cast<TDmSMTP*>(call.Module);
    if (!mail) return;
    TDmRule& rule = call.Rule;
    const TDeliveryRequest& r = call.Request;
    const QString stepInfo = call.Prefix(kTag);
    const QString input = call.InputFile;
    auto log = [&call](int level, const QString& text) { call.Log(level, kTag, text); };
    // The flag is off by default, as event mails need it. Here a mail without its file must not go
    // out, or the file would count as delivered although no recipient got it.
    mail->RequireAttachment = true;

    // The file itself is attached (the case option and the rename tables
    // change only the name it is shown under).
    mail->CtrlInfo.Clear();
    const QString shownName = call.DeriveOutputName(kTag, mail->RegExFile, &mail->cdsRegexFile, mail->CaseId,
                                                    mail->DelExtention, mail->DelPrefix);
    // Shared by the success and the failure line: "a.txt to mailhost;1200" for a file of 1200
    // bytes.
    const QString outcomeText =
        input + QStringLiteral(" to ") + mail->Address + QLatin1Char(';') + QString::number(r.FileSize);

    // The one failure path, used after an aborted encryption step and after the send attempts have
    // failed. It reads the control information when it runs, so the event carries what is there by
    // then. Event options and commands may be null, which counts as switched off.
    auto failure = [&] {
        if (rule.DmRuleOptions->UseErrorCheck()) rule.RuleError.store(true);
        call.OverallResult = false;
        call.DeliveredHere = false;
        log(1, QStringLiteral("Send Error ") + outcomeText);
        TDmEventOptions* evt = rule.DmEvtOptions();
        call.RaiseEvent(QStringLiteral("DmEvtOnError"), evt && evt->UseOnError(), false, kEventId, 2,
                        call.Entry, mail->CtrlInfo.GetText());
        TDmCMDOptions* cmd = rule.DmCMDOptions();
        call.RunCommand(QStringLiteral("DmCMDAfterError"), cmd && cmd->UseAfterError(), kTag,
                        QStringLiteral("Execute Command after Move/Copy/Delete Error"), stepInfo, shownName,
                        QString());
    };

    // Encryption: the work file is attached, under the output name (with
    // the cipher's extension when encrypting).
    QString attachFile = input;
    QString attachName = shownName;
    // An open descriptor of the source when the delivery is durable; -1 makes the send open
    // attachFile by name.
    int attachFd = call.Durable ? call.Durable->SourceFd() : -1;
    QString workFile;
    TDmCrypto* crypto = mail->Crypto();
    // Mode 0 encrypts and 1 decrypts; with another value the input is attached as it is.
    const bool cryptoOn = crypto && crypto->Active() && (crypto->EncDec() == 0 || crypto->EncDec() == 1);
    if (cryptoOn) {
        const bool encrypt = crypto->EncDec() == 0;
        if (call.EncryptionStep(*crypto, kTag, input, workFile)) {
            log(1, (encrypt ? QStringLiteral("Encryption Successful on ")
                            : QStringLiteral("Decryption Successful on ")) +
                       input);
            attachFile = workFile;
            // The descriptor still refers to the input. Left in place it would take precedence
            // over the name, and the untouched input would be mailed instead of the work file.
            attachFd = -1;
            if (encrypt) attachName += crypto->Extention();
        } else if (crypto->ContinueOnError()) {
            // attachFile, attachName and attachFd keep their first values here, so the input
            // itself goes out under its own name.
            log(1, (encrypt ? QStringLiteral("Continue after Encryption Error on ")
                            : QStringLiteral("Continue after Decryption Error on ")) +
                       input);
        } else {
            log(1, (encrypt ? QStringLiteral("Abort after Encryption Error on ")
                            : QStringLiteral("Abort after Decryption Error on ")) +
                       input);
            failure();
            // This return skips the removal at the end of the function, so the work file has to go
            // here.
            call.RemoveWorkFile(workFile, kTag);
            return;
        }
    }

    const QString sendText = QStringLiteral("Send ") + input;
    // An attempt is a whole new mail session. The run-time log, the file counter and the control
    // information are read again inside the lambda, so a later attempt carries their current
    // state.
    const bool ok = call.AttemptLoop(kTag, mail->Retries, mail->RetriesTime, [&] {
        log(2, sendText);
        rule.DestinationInfo.SetValue(QStringLiteral("[SMTP] ") + sendText);
        QString info;
        const bool sent = mail->SendSMTPMsg(
            stepInfo, true, rule.DisplayName(), mail->MailData(), r.FileName, r.ReadPath, r.ReadSubPath,
            call.Entry, QString(), r.FileSize, r.MTime, attachFile, attachName, RunTimeLogText(rule),
            rule.MRFilesCounter.load(), call.ScriptVars(), mail->CtrlInfo.GetText(), info, attachFd);
        // Logged whether or not the mail was sent; trimming drops the line break that stands
        // before the first failure text.
        if (!info.trimmed().isEmpty()) log(1, info.trimmed());
        return sent;
    });

    if (ok)
        call.SuccessOutcome(kTag, kEventId, QStringLiteral("Send Success ") + outcomeText, call.Entry,
                            mail->CtrlInfo.GetText(), false, true);
    else
        failure();
    if (cryptoOn) call.RemoveWorkFile(workFile, kTag);
}

}  // namespace

bool InitDmSMTP(TDmRule& rule, TDmSMTP* DmSMTP)
{
    if (!DmSMTP) return false;
    TDestinationInit init;
    init.Name = QStringLiteral("InitDmSMTP");
    init.Tag = kTag;
    // The lambda holds references to this function's parameters, so it may run only while
    // InitDmSMTP has not returned.
    init.Wiring = [&] {
        DmSMTP->AssignSMTPSetup();
        // A composed message waits in the rule's private temporary folder.
        DmSMTP->ElSMTP.SpoolFolder = RuleEnv().TempFolder;
        QString error;
        // The handler keeps a reference to the rule and stays in the module after this function
        // ends, so the rule must outlive the module's logging.
        DmSMTP->OnLog = [&rule](int level, const QString& text) { rule.UpdateLogging(0, level, kTag, text); };
        DmSMTP->InitTables(error);
        DmSMTP->UseDebug = rule.UseDebug();
    };
    return InitDestinationModule(rule, DmSMTP, init);
}

void RegisterDestinationMailModules()
{
    // RegisterMailKind and RegisterMailKindBlock add the same record, so the registry has to cope
    // with repeats.
    TKindRegistry::Global().Add(MailKindInfo());
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmSMTPPut"),
        [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            if (InitDmSMTP(rule, qobject_cast<TDmSMTP*>(module))) return true;
            error = QStringLiteral("not a mail destination");
            return false;
        });
    // The module is made without a parent, so no QObject deletes it: whoever calls the factory
    // takes over the ownership.
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmSMTP"),
                                           [](TDmRule&) -> QObject* { return new TDmSMTP(); });
}

void RegisterMailKindBlock(TDestStage& stage)
{
    TKindRegistry::Global().Add(MailKindInfo());
    stage.RegisterKindBlock(dkSMTP, MailKindBlock);
}
