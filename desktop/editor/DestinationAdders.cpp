// The adders of the mail, ZIP and HTTP upload destinations: each runs its
// dialog on the frame's copy of the module (TfrmSelectDestination::AddOutputWith).

#include "AdvancedApp.h"
#include "DestinationKinds.h"
#include "DmHTTP.h"
#include "DmSMTP.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "RenamePage.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "TfrmSelectDestination.h"
#include "TfrmZuraDoAddHttpPut.h"
#include "TfrmZuraDoAddMail.h"
#include "TfrmZuraDoAddZIP.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "UnitZIP.h"
#include "WINGet.h"

namespace {

// Passes ok through so that a caller can test and report in one expression. error is a reference
// to the caller's variable, so the text SaveTo puts there is seen here whichever argument is
// evaluated first.
bool Scrambled(bool ok, const QString& error)
{
    if (!ok)
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("A password could not be stored: ") + error);
    return ok;
}

}  // namespace

// Supplies only the two steps that are particular to mail, making the module and running its
// dialog, and leaves the rest to AddOutputWith. RunDialog gives false both when the dialog was
// closed without Save and when SaveTo failed, and text is then left unset.
void TfrmSelectDestination::AddOutputSMTP(int index)
{
    TDestinationAdder adder;
    adder.MakeModule = [] { return std::make_unique<TDmSMTP>(); };
    adder.RunDialog = [this](TPersistent& module, TDmRule& rule, QString& text) {
        auto& copy = static_cast<TDmSMTP&>(module);
        // A mail destination sends with its own server values, never with the
        // common mail setup (a new module is not prepared before this).
        copy.UseCommonSetup = false;
        TfrmZuraDoAddMail dialog(this);
        GiveRenameVars(dialog, rule.PSCVar());
        dialog.LoadFrom(copy);
        EditorPrompt().RunModal(dialog);
        if (!dialog.asmSaveSetup) return false;
        QString error;
        if (!Scrambled(dialog.SaveTo(copy, error), error)) return false;
        // Taken after SaveTo, so the entry describes the values just saved and not those the
        // dialog was opened with.
        text = TfrmZuraDoAddMail::Summary(copy);
        return true;
    };
    // The tag must match a row of DestinationKinds() exactly, case included, because the lookup's
    // result is dereferenced without a test.
    AddOutputWith(*DestinationKindByTag(QStringLiteral("[SMTP]")), index, adder);
}

void TfrmSelectDestination::AddOutputZIP(int index)
{
    TDestinationAdder adder;
    adder.MakeModule = [] { return std::make_unique<TDmZIP>(); };
    adder.RunDialog = [this](TPersistent& module, TDmRule& rule, QString& text) {
        auto& copy = static_cast<TDmZIP&>(module);
        TfrmZuraDoAddZIP dialog(this);
        GiveRenameVars(dialog, rule.PSCVar());
        if (const TDmAdvRuleOptions* adv = RuleAdvOptions(rule))
            dialog.UseWinValidation = adv->UseWinValidation();
        // Folders are handed over only for a source that starts with "[WIN]". The path may hold
        // several, separated by semicolons: "/a;/b;" gives "/a" and "/b", the empty piece at the
        // end being skipped.
        if (rule.DmRuleOptions->Source().startsWith(QLatin1String("[WIN]")))
            if (const auto* get = rule.SlotAs<TDmWINGet>(QStringLiteral("DmWINGet")))
                dialog.SourceFolders = get->Path().split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // Without this module in the rule, the dialog keeps its own preset for subfolders.
        if (const auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF")))
            dialog.SourceSubFolders = df->IncSub();
        dialog.LoadFrom(copy);
        EditorPrompt().RunModal(dialog);
        if (!dialog.azpSaveSetup) return false;
        QString error;
        if (!Scrambled(dialog.SaveTo(copy, error), error)) return false;
        text = TfrmZuraDoAddZIP::Summary(copy);
        return true;
    };
    AddOutputWith(*DestinationKindByTag(QStringLiteral("[ZIP]")), index, adder);
}

void TfrmSelectDestination::AddOutputHTTP(int index)
{
    TDestinationAdder adder;
    adder.MakeModule = [] { return std::make_unique<TDmHTTP>(); };
    adder.RunDialog = [this](TPersistent& module, TDmRule& rule, QString& text) {
        auto& copy = static_cast<TDmHTTP&>(module);
        TfrmZuraDoAddHttpPut dialog(this);
        GiveRenameVars(dialog, rule.PSCVar());
        dialog.LoadFrom(copy);
        // Has to be set before RunModal, which returns only when the dialog is finished.
        dialog.ahpDestination = true;
        EditorPrompt().RunModal(dialog);
        if (!dialog.ahpSaveSetup) return false;
        QString error;
        if (!Scrambled(dialog.SaveTo(copy, error), error)) return false;
        text = TfrmZuraDoAddHttpPut::Summary(copy);
        return true;
    };
    AddOutputWith(*DestinationKindByTag(QStringLiteral("[HTTP]")), index, adder);
}
