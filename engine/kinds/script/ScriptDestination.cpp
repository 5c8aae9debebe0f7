/*
 * Runs a rule's script as a delivery destination. Registration puts ScriptKindBlock into the
 * destination stage under dkPS and ties InitDmPSCPut to modules named DmPSCPut. For a file, the
 * block derives the output name, runs the module's script unless it is a placeholder, and reports
 * success for exit code 1 and failure for any other value. The script text is read and filled
 * under the module's lock, while CtrlInfo carries the script's own text into the outcome.
 */
#include "ScriptDestination.h"

#include "DestStage.h"
#include "DmPSC.h"
#include "DurableDelivery.h"
#include "FileNameBytes.h"
#include "ScriptApiFiles.h"
#include "ScriptKind.h"
#include "UniqueFd.h"
#include "EventOptions.h"
#include "RuleDestinationInit.h"
#include "RuleObject.h"
#include "RulePersistence.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString kTag = QStringLiteral("[PSCPUT]");
constexpr int kEventId = 42;

// Records what the script's file routines write for the span of its run.
class TWritesRecorded {
public:
    // Keeps what SetScriptWritesRecorder returns, so the destructor can set it again even when the
    // run ends by an exception.
    explicit TWritesRecorded(TScriptWrites* writes) : FOld(SetScriptWritesRecorder(writes)) {}
    ~TWritesRecorded() { SetScriptWritesRecorder(FOld); }
    TWritesRecorded(const TWritesRecorded&) = delete;
    TWritesRecorded& operator=(const TWritesRecorded&) = delete;

private:
    TScriptWrites* FOld;
};

// What a moving script delivered joins what the stage flushes before the
// source goes: the folders of its copies (whose data is on the disk), and a
// renamed file by a descriptor opened now, with its folder.
void HandWritesToStage(TDestCall& call, TScriptWrites& writes)
{
    for (const QString& name : writes.Copies) call.Durable->AddFolder(name);
    for (const QString& name : writes.Renamed) {
        // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO without a
        // writer from stalling the delivery.
        auto fd = std::make_shared<TUniqueFd>(
            ::open(NameToBytes(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        // Only a regular file is handed over by descriptor; a name that is gone, a link or a
        // directory still gets its folder added.
        if (fd->Get() >= 0 && ::fstat(fd->Get(), &st) == 0 && S_ISREG(st.st_mode))
            call.Durable->AddCopy(std::move(fd), name);
        else
            call.Durable->AddFolder(name);
    }
}

void ScriptKindBlock(TDestCall& call)
{
    auto* module = qobject_cast<TDmPSC*>(call.Module);
    if (!module) return;
    TDmRule& rule = call.Rule;
    const TDeliveryRequest& r = call.Request;
    const QString execute = QStringLiteral("Execute: ") + call.Entry;
    call.Log(2, kTag, execute);
    rule.DestinationInfo.SetValue(kTag + QLatin1Char(' ') + execute);
    // Cleared even when no script runs, since both outcomes below read this text and would
    // otherwise report the previous file's.
    module->CtrlInfo.Clear();
    // The name the after-commands are told; the script itself gets the file.
    const QString outputName =
        call.DeriveOutputName(kTag, module->RegExFile, &module->cdsRegexFile, module->CaseId, false, false);
    // Stays 0 for a placeholder, which leads to the failure outcome.
    int code = 0;
    module->LockCS();
    const bool placeholder = IsPlaceholderScript(*module);
    module->UnlockCS();
    if (placeholder)
        // Its 1 would report a file delivered that went nowhere.
        call.Log(1, kTag, QStringLiteral("No script"));
    else {
        TScriptWrites writes;
        const bool record = call.IsMove() && call.Durable;
        {
            // The recorder points at the local writes, so this inner scope ends the recording
            // before they are read.
            TWritesRecorded recorded(record ? &writes : nullptr);
            code = module->Execute(call.Prefix(kTag), call.Debug(), r.FileName, r.ReadPath, r.ReadSubPath,
                                   QString(), r.FileSize, r.MTime, rule.MRFilesCounter.load(),
                                   module->CtrlInfo.GetText());
        }
        // After any other code the recorded names are dropped and the stage gets nothing to flush
        // from this run.
        if (record && code == 1) HandWritesToStage(call, writes);
    }
    // The outcomes tell the after-commands this destination's name for the file.
    const QString baseOutputName = call.BaseOutputName;
    // Swapped in only for the outcome calls and put back below, so later users of the call see its
    // own name again.
    call.BaseOutputName = outputName;
    if (code == 1)
        call.SuccessOutcome(kTag, kEventId, QString(), QString(), module->CtrlInfo.GetText(), false, true);
    else
        call.FailureOutcome(kTag, kEventId, call.InputFile + QStringLiteral(" to ") + call.Entry, QString(),
                            module->CtrlInfo.GetText());
    call.BaseOutputName = baseOutputName;
}

}  // namespace

bool IsPlaceholderScript(const TDmPSC& module)
{
    TStringList* script = module.ScriptList();
    if (script->Count() == 0) return true;
    const QStringList& placeholder = DmPSCTemplateScript();
    // Trailing empty lines do not make a script.
    int count = script->Count();
    while (count > 0 && script->Get(count - 1).trimmed().isEmpty()) --count;
    if (count == 0) return true;
    // The match is exact, line by line: the template plus two blank lines is still a placeholder,
    // but one added comment line makes it a real script.
    if (count != placeholder.size()) return false;
    for (int i = 0; i < count; ++i)
        if (script->Get(i) != placeholder[i]) return false;
    return true;
}

bool InitDmPSCPut(TDmRule& rule, TDmPSC* DmPSCPut)
{
    if (!DmPSCPut) return false;
    TDestinationInit init;
    init.Name = QStringLiteral("InitDmPSCPut");
    init.Tag = kTag;
    init.Wiring = [DmPSCPut] {
        DmPSCPut->LockCS();
        TStringList* script = DmPSCPut->ScriptList();
        // A script of one blank line has a count of 1 and is left as it is, though
        // IsPlaceholderScript still treats it as empty.
        if (script->Count() == 0)
            for (const QString& line : DmPSCTemplateScript()) script->Add(line);
        DmPSCPut->UnlockCS();
    };
    return InitDestinationModule(rule, DmPSCPut, init);
}

void RegisterScriptKindBlock(TDestStage& stage)
{
    TKindRegistry::Global().Add(ScriptKindInfo());
    stage.RegisterKindBlock(dkPS, ScriptKindBlock);
}

void RegisterScriptModules()
{
    TKindRegistry::Global().Add(ScriptKindInfo());
    RegisterDmPSCModule();
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmPSCPut"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            // The cast gives null for a module of another class, which InitDmPSCPut answers with
            // false.
            if (InitDmPSCPut(rule, qobject_cast<TDmPSC*>(module))) return true;
            error = QStringLiteral("not a script destination");
            return false;
        });
    RegisterScriptKindBlock(DefaultDestinationStage());
}
