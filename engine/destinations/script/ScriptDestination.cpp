/*
 * Connects script modules to the delivery stage. Registration enters an init routine and a
 * delivery block; the init fills an empty script with the template, and the block later runs the
 * script for a file and turns its result code into a success or failure outcome. Both sides
 * compare with the same template, so a script nobody has edited is recognised and not run.
 */
#include "ScriptDestination.h"

#include "DestStage.h"
#include "DmPSC.h"
#include "EventOptions.h"
#include "RuleDestinationInit.h"
#include "RuleObject.h"
#include "RulePersistence.h"

namespace {

const QString kTag = QStringLiteral("[PSCPUT]");
constexpr int kEventId = 42;

void ScriptKindBlock(TDestCall& call)
{
    auto* module = qobject_cast<TDmPSC*>(call.Module);
    if (!module) return;
    TDmRule& rule = call.Rule;
    const TDeliveryRequest& r = call.Request;
    const QString execute = QStringLiteral("Execute: ") + call.Entry;
    call.Log(2, kTag, execute);
    rule.DestinationInfo.SetValue(kTag + QLatin1Char(' ') + execute);
    module->CtrlInfo.Clear();
    // The name the after-commands are told; the script itself gets the file.
    const QString outputName =
        call.DeriveOutputName(kTag, module->RegExFile(), &module->cdsRegexFile, module->CaseId(), false, false);
    // Only a result of 1 counts as delivered. The placeholder branch leaves 0 here, so a delivery
    // without a real script ends as a failure.
    int code = 0;
    module->LockCS();
    const bool placeholder = IsPlaceholderScript(*module);
    module->UnlockCS();
    if (placeholder)
        // Its 1 would report a file delivered that went nowhere.
        call.Log(1, kTag, QStringLiteral("No script"));
    else
        code = module->Execute(call.Prefix(kTag), call.Debug(), r.FileName, r.ReadPath, r.ReadSubPath, QString(),
                               r.FileSize, r.MTime, rule.MRFilesCounter.load(), module->CtrlInfo.GetText());
    // The outcomes tell the after-commands this destination's name for the file.
    const QString baseOutputName = call.BaseOutputName;
    call.BaseOutputName = outputName;
    if (code == 1)
        call.SuccessOutcome(kTag, kEventId, QString(), QString(), module->CtrlInfo.GetText(), false, true);
    else
        call.FailureOutcome(kTag, kEventId, call.InputFile + QStringLiteral(" to ") + call.Entry, QString(),
                            module->CtrlInfo.GetText());
    // Put back because the call object belongs to the caller, and the changed name was meant for
    // the outcomes alone.
    call.BaseOutputName = baseOutputName;
}

}  // namespace

bool IsPlaceholderScript(const TDmPSC& module)
{
    // Takes no lock itself, so the caller holds the module's lock while the lines are read. Lines
    // are compared exactly; one changed character makes it a real script.
    TStringList* script = module.ScriptList();
    if (script->Count() == 0) return true;
    const QStringList& placeholder = DmPSCTemplateScript();
    // Trailing empty lines do not make a script.
    int count = script->Count();
    while (count > 0 && script->Get(count - 1).trimmed().isEmpty()) --count;
    if (count == 0) return true;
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
    // Stored here and run by the common init. The template goes in only when there are no lines at
    // all, so a script that was loaded is never overwritten.
    init.Wiring = [DmPSCPut] {
        DmPSCPut->LockCS();
        TStringList* script = DmPSCPut->ScriptList();
        if (script->Count() == 0)
            for (const QString& line : DmPSCTemplateScript()) script->Add(line);
        DmPSCPut->UnlockCS();
    };
    return InitDestinationModule(rule, DmPSCPut, init);
}

void RegisterScriptKindBlock(TDestStage& stage)
{
    stage.RegisterKindBlock(dkPS, ScriptKindBlock);
}

void RegisterScriptModules()
{
    RegisterDmPSCModule();
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmPSCPut"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            // The cast gives null for a module of another class, InitDmPSCPut answers false to
            // that, and the error text follows.
            if (InitDmPSCPut(rule, qobject_cast<TDmPSC*>(module))) return true;
            error = QStringLiteral("not a script destination");
            return false;
        });
    RegisterScriptKindBlock(DefaultDestinationStage());
}
