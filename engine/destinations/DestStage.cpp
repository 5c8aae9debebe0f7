/*
 * Carries out the steps that destination kinds share when they deliver one file, with TDestCall
 * holding the state of that delivery. BeforeSend deals with a file already at the destination and
 * then with encryption, giving the name to send under and the work file to send. AttemptLoop
 * repeats a transfer, and the outcome methods log the result, set the flags and raise the events
 * and commands. OverallResult, DeliveredHere and the rule's RuleError and MRFilesCounter carry the
 * result onward.
 */
#include "DestStage.h"
#include "DurableDelivery.h"
#include "FileNameBytes.h"

#include "Crypto.h"
#include "CryptoWorkFiles.h"
#include "DateUtils.h"
#include "Delete.h"
#include "DestMem.h"
#include "EventOptions.h"
#include "GlobalFiltersTypes.h"
#include "GlobalKinds.h"
#include "KindRegistry.h"
#include "GlobalLists.h"
#include "GlobalRegEx.h"
#include "GlobalSystem.h"
#include "GlobalText.h"
#include "LoadBalance.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <exception>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// An empty path stays empty, so a name joined to it stays relative instead of moving to the root.
QString WithSlash(const QString& path)
{
    return path.isEmpty() || path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

}  // namespace

// ------------------------------------------------------------ kinds

int DestinationKindOf(const QString& entry)
{
    // An entry that is unknown, or known but not a destination, gives dkNone.
    const TKindInfo* kind = TKindRegistry::Global().Of(entry);
    return kind && kind->IsDestination() ? kind->DestKind : dkNone;
}

// The way back from a kind to its module class. The first registered destination of that kind
// decides; dkNone or an unregistered kind gives an empty name.
QByteArray DestinationModuleClass(int kind)
{
    if (kind == dkNone) return {};
    for (const TKindInfo* k : TKindRegistry::Global().All())
        if (k->IsDestination() && k->DestKind == kind) return k->DestClass.toLatin1();
    return {};
}

// ------------------------------------------------------------ the call

TDestCall::TDestCall(TDestStage& stage, TDmRule& rule, const TDeliveryRequest& request)
    : Stage(stage), Rule(rule), Request(request)
{
    InputFile = WithSlash(request.ReadSubPath) + request.FileName;
}

bool TDestCall::Debug() const
{
    return Rule.UseDebug();
}

bool TDestCall::Terminated() const
{
    return Rule.DestinationThread.Terminated();
}

TDmPSCVar* TDestCall::ScriptVars() const
{
    return Rule.PSCVar();
}

QString TDestCall::Prefix(const QString& tag) const
{
    return Rule.DisplayName() + QLatin1Char(' ') + tag + QLatin1Char(' ');
}

void TDestCall::Log(int level, const QString& tag, const QString& text) const
{
    ModuleLogSink(Rule, tag)(level, text);
}

// The returned function keeps its own copy of the tag but only a pointer to the rule, so it must
// not be called after the rule is gone.
std::function<void(int level, const QString& text)> ModuleLogSink(TDmRule& rule, const QString& tag)
{
    TDmRule* owner = &rule;
    return [owner, tag](int level, const QString& text) {
        // Names that are not UTF-8 are logged in the "\xFF" form, as the source logs them.
        owner->UpdateLogging(0, level, tag, EscapedName(text));
    };
}

int TDestCall::DeleteType() const
{
    return Rule.DmRuleOptions->DeleteType();
}

bool TDestCall::DeleteByMethod(const QString& fileName, QString* error) const
{
    return DeleteFileByMethod(true, fileName, DeleteType(), error);
}

// Does nothing when the switch is off or the slot holds no IRuleEvent. Callers pass the switch in,
// so the option tests stay with them.
void TDestCall::RaiseEvent(const QString& slotName, bool switchOn, bool success, int eventId, int eventCat,
                           const QString& writePath, const QString& controlInfo) const
{
    if (!switchOn) return;
    auto* event = Rule.SlotAs<IRuleEvent>(slotName);
    if (!event) return;
    event->ExecuteEvents(Rule, success, eventId, eventCat, Request.FileName, Request.ReadPath,
                         Request.ReadSubPath, writePath, QString(), Request.FileSize, Request.MTime,
                         controlInfo);
}

// True means that the command was run, not that it succeeded: its exit code goes to the log and to
// exitCode. When nothing ran, exitCode is left untouched.
bool TDestCall::RunCommand(const QString& slotName, bool switchOn, const QString& tag, const QString& logText,
                           const QString& stepText, const QString& outputName, const QString& outputPath,
                           quint32* exitCode) const
{
    if (!switchOn) return false;
    auto* command = Rule.SlotAs<IRuleCommand>(slotName);
    if (!command) return false;
    Log(3, tag, logText);
    // Each value travels as one argument of its own; the command module runs
    // its program without a shell.
    const quint32 code = command->Execute(stepText, Debug(), Request.FileName, Request.ReadPath,
                                          Request.ReadSubPath, outputName, outputPath);
    Log(3, tag, logText + QStringLiteral(", ExitCode : ") + QString::number(code));
    if (exitCode) *exitCode = code;
    return true;
}

// Each step works on the result of the one before: rename table, case, extension, prefix. The
// extension and prefix options therefore see the renamed name, not the original.
QString TDestCall::DeriveOutputName(const QString& tag, bool regExFile, TRegExTable* table, int caseId,
                                    bool delExtension, bool delPrefix) const
{
    QString name = BaseOutputName;
    if (regExFile && table) {
        RenameFile(Prefix(tag), Debug(), true, *table, name, Request.ReadPath, Request.ReadSubPath,
                   Request.FileName, QDateTimeToDateTime(Request.MTime), ScriptVars(),
                   [this, &tag](int level, const QString& text) { Log(level, tag, text); });
        // A rename that leaves only blanks is dropped in favour of the base name.
        if (name.trimmed().isEmpty()) name = BaseOutputName;
    }
    name = ApplyCaseOption(caseId, name);
    name = StripExtensionIf(delExtension, name);
    name = StripPrefixIf(delPrefix, Request.FilePrefix, name);
    return name;
}

void TDestCall::WaitRetry(int seconds) const
{
    Stage.Wait(Rule, seconds);
}

// Calls transfer once and then up to retries times more: with retries 2 the counter goes 2, 1, 0
// and the third failure ends the loop. Zero or a negative value gives a single call. The caller
// reports the final outcome; only the retries and exceptions are logged here.
bool TDestCall::AttemptLoop(const QString& tag, int retries, int retriesTime,
                            const std::function<bool()>& transfer)
{
    int attempt = 0;
    int remaining = retries;
    bool first = true;
    bool ok = false;
    for (;;) {
        if (!first) --remaining;
        first = false;
        ok = false;
        try {
            // An exception counts as a failed attempt like a false result, so it is retried too.
            ok = transfer();
        } catch (const std::exception& e) {
            TransferException(tag, QString::fromLocal8Bit(e.what()));
            ok = false;
        }
        if (ok || remaining <= 0 || Terminated()) break;
        ++attempt;
        Log(1, tag,
            QString::fromLatin1(IsMove() ? "Move Error, retry " : "Copy Error, retry ") +
                QString::number(attempt) + QStringLiteral(" after ") + QString::number(retriesTime) +
                QStringLiteral(" seconds"));
        WaitRetry(retriesTime);
        // The rule may have been stopped during the wait; without this test one more transfer
        // would start.
        if (Terminated()) break;
    }
    return ok;
}

// Closes a failed delivery: flags first, then the log line, the error event and the error command.
// RuleError is set only when the rule uses error checking, while OverallResult turns false in
// either case.
void TDestCall::FailureOutcome(const QString& tag, int eventId, const QString& text, const QString& writePath,
                               const QString& controlInfo)
{
    if (Rule.DmRuleOptions->UseErrorCheck()) Rule.RuleError.store(true);
    OverallResult = false;
    Log(1, tag,
        QString::fromLatin1(IsMove() ? "Move Error " : "Copy Error ") + text + QLatin1Char(';') +
            QString::number(Request.FileSize));
    TDmEventOptions* evt = Rule.DmEvtOptions();
    RaiseEvent(QStringLiteral("DmEvtOnError"), evt && evt->UseOnError(), false, eventId, 2, writePath,
               controlInfo);
    TDmCMDOptions* cmd = Rule.DmCMDOptions();
    RunCommand(QStringLiteral("DmCMDAfterError"), cmd && cmd->UseAfterError(), tag,
               QStringLiteral("Execute Command after Move/Copy/Delete Error"), Prefix(tag), BaseOutputName,
               writePath);
}

// Closes a successful delivery. It does not set OverallResult but reads it at the end for the file
// counter, so the caller must have set it before, or pass incrementAlways.
void TDestCall::SuccessOutcome(const QString& tag, int eventId, const QString& successText,
                               const QString& writePath, const QString& controlInfo, bool resetArchiveBit,
                               bool incrementAlways)
{
    // A kind without an outcome line of its own (the script destination) passes none.
    if (!successText.isEmpty()) Log(1, tag, successText);
    DeliveredHere = true;
    TDmEventOptions* evt = Rule.DmEvtOptions();
    RaiseEvent(QStringLiteral("DmEvtOnSuccess"), evt && evt->UseOnSuccess(), true, eventId, 1, writePath,
               controlInfo);
    TDmCMDOptions* cmd = Rule.DmCMDOptions();
    RunCommand(QStringLiteral("DmCMDAfterSuccess"), cmd && cmd->UseAfterSuccess(), tag,
               QStringLiteral("Execute Command after Move/Copy/Delete Success"), Prefix(tag), BaseOutputName,
               writePath);
    if (resetArchiveBit) {
        const QString source = Rule.DmRuleOptions->Source();
        const TKindInfo* kind = TKindRegistry::Global().Of(source);
        // The archive bit belongs to a file in a scanned folder; for another kind of source the
        // request to reset it is ignored.
        if (kind && kind->FolderScan) {
            const QString text = ResetArchiveBit(InputFile);
            if (!text.isEmpty()) Log(1, tag, text);
            // Our own mark moved the status-change time, nothing else.
            if (Durable) Durable->RefreshCopiedAfterOwnChange();
        }
    }
    if (OverallResult || incrementAlways) Rule.MRFilesCounter.fetch_add(1);
}

// For a destination that could not be reached. Unlike FailureOutcome it runs no command, and the
// event needs a second switch, UseConnectError, besides UseOnError.
void TDestCall::ConnectFailure(const QString& tag, int eventId, const QString& errorText, const QString& writePath)
{
    if (!errorText.isEmpty()) Log(1, tag, errorText);
    if (Rule.DmRuleOptions->UseErrorCheck()) Rule.RuleError.store(true);
    OverallResult = false;
    TDmEventOptions* evt = Rule.DmEvtOptions();
    QObject* module = Rule.Slot(QStringLiteral("DmEvtOnError"));
    // Read by property name, so the module's class need not be known here; a module without this
    // property counts as switched off.
    const bool connectEvents = module && module->property("UseConnectError").toBool();
    RaiseEvent(QStringLiteral("DmEvtOnError"), evt && evt->UseOnError() && connectEvents, false, eventId, 2,
               writePath, QString());
}

// Reports a folder that could not be entered through the log and the error event; it runs no
// command and leaves RuleError alone.
void TDestCall::ChangeDirFailure(const QString& tag, int eventId, const QString& text, const QString& folder,
                                 const QString& controlInfo)
{
    OverallResult = false;
    Log(1, tag, text + folder + QStringLiteral(" error"));
    TDmEventOptions* evt = Rule.DmEvtOptions();
    RaiseEvent(QStringLiteral("DmEvtOnError"), evt && evt->UseOnError(), false, eventId, 2, folder, controlInfo);
}

bool TDestCall::Encrypts(const TDmCrypto* crypto)
{
    return crypto && crypto->Active() && crypto->EncDec() == 0;
}

// True with an empty workFile means there is nothing to convert and the source itself is to be
// sent; true with a name means that file is to be sent instead. On success the work file stays,
// and removing it is up to the caller.
bool TDestCall::RemoteCryptoStep(TDmCrypto* crypto, const QString& tag, QString& workFile)
{
    workFile.clear();
    if (!crypto || !crypto->Active() || (crypto->EncDec() != 0 && crypto->EncDec() != 1)) return true;
    const bool encrypt = crypto->EncDec() == 0;
    const bool ok = EncryptionStep(*crypto, tag, InputFile, workFile);
    Log(1, tag,
        QString::fromLatin1(encrypt ? (ok ? "Encryption Successful on " : "Encryption Error on ")
                                    : (ok ? "Decryption Successful on " : "Decryption Error on ")) +
            InputFile);
    if (!ok) {
        // The name is cleared after the removal, so a half-written result cannot be taken for
        // something to send.
        RemoveWorkFile(workFile, tag);
        workFile.clear();
    }
    return ok;
}

// Decides what happens when the destination may already hold remoteName. Send goes on, perhaps
// under a changed remoteName; Skipped leaves the file without a failure report; Failed makes
// BeforeSend report one. The callbacks in kind do the work that differs between destinations.
TDestCall::TExistStep TDestCall::ExistingFile(const QString& tag, int failIfExistId, const TExistingFile& kind,
                                              const QString& folder, QString& remoteName)
{
    TDmCMDOptions* cmd = Rule.DmCMDOptions();
    const bool existsCommand = cmd && cmd->UseFileExists();
    // The destination is not asked when no option, command or kind would use the answer.
    if (failIfExistId == 0 && !existsCommand && !kind.AlwaysProbe) return TExistStep::Send;
    const std::optional<bool> there = kind.Probe();
    // No value means the probe could not tell. This fails the step, as going on could overwrite a
    // file the rule wants kept.
    if (!there) {
        Log(1, tag, QStringLiteral("Cannot tell whether ") + folder + remoteName + QStringLiteral(" exists"));
        return TExistStep::Failed;
    }
    if (!*there) return TExistStep::Send;
    if (failIfExistId == 2) {
        OverallResult = false;
        return TExistStep::Skipped;
    }
    if (failIfExistId == 3) return TExistStep::Failed;
    if (failIfExistId == 1 && kind.Newer) {
        // Id 1 sends only when Newer says so; otherwise the file is skipped with OverallResult
        // false and no error event.
        if (!kind.Newer()) {
            OverallResult = false;
            return TExistStep::Skipped;
        }
    } else if (failIfExistId == 13 && kind.Delete) {
        if (!kind.Delete()) {
            Log(1, tag, QStringLiteral("Error deleting Destination File ") + folder + remoteName);
            return TExistStep::Failed;
        }
        Log(1, tag, QStringLiteral("Successfully deleted Destination File ") + folder + remoteName);
    } else if (failIfExistId != 0) {
        // The remaining ids look for a free name, and so do 1 and 13 when the kind lacks the Newer
        // or Delete callback.
        QString free, error;
        // Getting the same name back counts as failure, since sending under it would hit the
        // existing file.
        if (!kind.FreeName || !kind.FreeName(failIfExistId, remoteName, free, error) || free == remoteName) {
            if (!error.isEmpty()) Log(1, tag, error);
            return TExistStep::Failed;
        }
        remoteName = free;
    }
    // Reached with id 0, or after a newer, delete or rename case has cleared the way. As
    // remoteName is already changed by then, the command gets the name that will really be used.
    if (existsCommand) DestinationExistsCommand(tag, remoteName, folder);
    return TExistStep::Send;
}

// True tells the caller to transfer, using workFile if it is not empty. False means that the
// delivery is finished here: a skipped file ends quietly, and anything else has had its
// FailureOutcome, so the caller must not report it again.
bool TDestCall::BeforeSend(const TBeforeSend& step, QString& remoteName, QString& workFile)
{
    workFile.clear();
    const TExistStep exists = ExistingFile(step.Tag, step.FailIfExistId, step.Existing, step.Folder, remoteName);
    if (exists == TExistStep::Skipped) return false;
    if (exists == TExistStep::Send && RemoteCryptoStep(step.Crypto, step.Tag, workFile)) return true;
    // OutcomeText is called only now, after ExistingFile may have changed remoteName.
    FailureOutcome(step.Tag, step.EventId, step.OutcomeText(), step.Folder, step.ControlInfo);
    return false;
}

void TDestCall::DestinationExistsCommand(const QString& tag, const QString& outputName,
                                         const QString& outputFolder)
{
    TDmCMDOptions* cmd = Rule.DmCMDOptions();
    RunCommand(QStringLiteral("DmCMDFileExists"), cmd && cmd->UseFileExists(), tag,
               QStringLiteral("Execute Command if Destination File Exists"), Prefix(tag), outputName,
               outputFolder);
}

void TDestCall::TransferException(const QString& tag, const QString& message, const QString& extra)
{
    Log(1, tag,
        QString::fromLatin1(IsMove() ? "Move Exception Error " : "Copy Exception Error ") +
            message.trimmed() + extra);
}

// Counts 1000 bytes to the KB: 5000000 bytes in 2000 ms give 2.000 seconds and 2500.000 KB/sec,
// written in the system locale's format. A time of 0 ms gives rate 0 instead of a division by
// zero. Exceptions are swallowed, so this line cannot turn a finished transfer into a failed
// attempt.
void TDestCall::StatisticsLine(const QString& tag, qint64 milliseconds)
{
    try {
        const double seconds = milliseconds > 0 ? double(milliseconds) / 1000.0 : 0.0;
        const double rate = seconds > 0 ? (double(Request.FileSize) / 1000.0) / seconds : 0.0;
        const QLocale locale = QLocale::system();
        Log(1, tag,
            QString::number(Request.FileSize) + QStringLiteral(" bytes transferred in ") +
                locale.toString(seconds, 'f', 3) + QStringLiteral(" seconds. Transfer rate ") +
                locale.toString(rate, 'f', 3) + QStringLiteral(" KB/sec."));
    } catch (...) {
    }
}

// RuleExt makes the folder particular to the rule: with temp folder "/tmp", base name "app" and
// RuleExt ".7" it is "/tmp/app.crypto.7/". The closing slash lets the log lines simply append a
// file name.
QString TDestCall::CryptoWorkFolder() const
{
    const QString temp = RuleEnv().TempFolder.isEmpty() ? QDir::tempPath() : RuleEnv().TempFolder;
    return WithSlash(QDir(temp).filePath(RuleEnv().BaseName + QStringLiteral(".crypto") + Rule.RuleExt));
}

// Prepares the folder, makes an empty work file named like the source file and lets crypto write
// into it. An early failure leaves workFile empty; after a failed conversion it keeps its name, so
// that the caller can remove the file.
bool TDestCall::EncryptionStep(TDmCrypto& crypto, const QString& tag, const QString& input, QString& workFile)
{
    workFile.clear();
    const QString folder = CryptoWorkFolder();
    QString error;
    if (!PrepareCryptoWorkFolder(folder, &error)) {
        Log(1, tag, QStringLiteral("Error creating ") + folder);
        if (!error.isEmpty()) Log(1, tag, error);
        return false;
    }
    workFile = CreateCryptoWorkFile(folder, Request.FileName, &error);
    if (workFile.isEmpty()) {
        Log(1, tag, QStringLiteral("Error creating ") + folder + Request.FileName);
        if (!error.isEmpty()) Log(1, tag, error);
        return false;
    }
    // The source is read through the delivery's open handle: what the scan
    // saw, not whatever now has its name.
    QString readFrom = input;
    // Only the delivery's own source is swapped for its open handle. Any other input is read by
    // the name given, and so is the source when the handle offers no name.
    if (Durable && (input == InputFile || input == Durable->SourceText())) {
        const QString viaHandle = Durable->SourceReadName();
        if (!viaHandle.isEmpty()) readFrom = viaHandle;
    }
    QString stepLog;
    bool ok = false;
    try {
        // Output of a failed step (partial plain text) goes the rule's way.
        ok = crypto.ExecuteStep(readFrom, workFile, stepLog,
                                [this, &tag](const QString& f) { return RemoveWorkFile(f, tag); });
    } catch (const std::exception& e) {
        stepLog += QString::fromLatin1(crypto.EncDec() == 0 ? "Encrypt Exception: " : "Decrypt Exception: ") +
                   QString::fromLocal8Bit(e.what()).trimmed();
        ok = false;
    }
    // Logged after success as well, since the step may have notes such as the PGP key report.
    if (!stepLog.trimmed().isEmpty()) Log(1, tag, stepLog.trimmed());
    return ok;
}

// True when nothing is left under that name, including an empty name or a file already gone. A
// failure is logged and can set RuleError, but OverallResult is left alone.
bool TDestCall::RemoveWorkFile(const QString& workFile, const QString& tag) const
{
    if (workFile.isEmpty()) return true;
    struct stat st {};
    // Only ENOENT proves the file gone; after any other lstat error the deletion is still tried,
    // so that its failure gets reported.
    if (::lstat(NameToBytes(workFile).constData(), &st) != 0 && errno == ENOENT) return true;
    const int method = DeleteType();
    QString error;
    bool ok = false;
    // Methods 1 to 3 erase the work file as the rule asks. All others unlink it, including 4,
    // which for a source file means the trash: a work file may hold plain text and must not end up
    // there.
    if (method >= 1 && method <= 3) {
        ok = DeleteFileByMethod(true, workFile, method, &error);
    } else {
        ok = RemoveCryptoWorkFile(workFile);
        // Must come straight after the removal, before another call can change errno.
        if (!ok) error = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (ok) return true;
    if (Rule.DmRuleOptions->UseErrorCheck()) Rule.RuleError.store(true);
    Log(1, tag, QStringLiteral("Error deleting Work File ") + workFile);
    if (!error.isEmpty()) Log(1, tag, error);
    return false;
}
