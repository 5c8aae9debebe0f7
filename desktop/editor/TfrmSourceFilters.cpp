// The rule panel's filter and memory setups: each edits a copy of the
// rule's object, and only Save stores it and hands it to the rule, which
// then prepares what depends on it. Close leaves store and rule as they were.

#include "AdvancedApp.h"
#include "Backup.h"
#include "ChangeNotifyModule.h"
#include "EditorPrompt.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "GlobalProgram.h"
#include "RuleEdit.h"
#include "TfrmScanSetup.h"
#include "RuleFolders.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceKinds.h"
#include "TfrmAddFileMem.h"
#include "TfrmDirFilterSetup.h"
#include "TfrmFileFilterSetup.h"
#include "TfrmRulePar.h"
#include "TfrmSource.h"
#include "TfrmZuraDoAddBackup.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"

namespace {

// Stores an edited copy and tells the user when that fails, for example "The file filter could not
// be saved: " with the reason. Callers stop on false, so a failed save is not followed by Prepare
// or RuleChanged. Settings is dereferenced here, so callers have to check it first.
bool SaveEdit(TRuleEditContext& context, TModuleEdit& edit, const TModuleEdit::TFactory& factory, const QString& what)
{
    QString error;
    if (edit.Save(*context.Settings, factory, {}, error)) return true;
    EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                          QStringLiteral("The ") + what + QStringLiteral(" could not be saved: ") + error);
    return false;
}

// Gets the rule's module ready again after a save. A failure goes to the rule's log under the
// given tag and does not stop the caller, since the settings are already stored by then. An empty
// reason is not logged.
void Prepare(TDmRule& rule, TRuleEditContext& context, const QString& slot, const QString& tag)
{
    QString why;
    if (!PrepareRuleModule(rule, slot, *context.Settings, why) && !why.isEmpty())
        rule.UpdateLogging(0, 1, tag, QStringLiteral("Init ") + slot + QStringLiteral(" failed: ") + why);
}

}  // namespace

void TfrmSource::btnSourceFileFilterClick()
{
    TDmRule* rule = FContext ? FContext->EditableRule() : nullptr;
    // AskDisableRule stands last so that the user is asked only when there is a rule to edit and a
    // store to save to.
    if (!rule || !FContext->Settings || AskDisableRule()) return;
    TModuleEdit edit(*rule, QStringLiteral("DmFF"), QStringLiteral("TFileFilter"));
    auto* copy = edit.CopyAs<TFileFilter>();
    if (!copy) return;
    TfrmFileFilterSetup dialog(*rule, *copy, this);
    dialog.SetSource(rule->DmRuleOptions->Source());
    dialog.LoadFromFilter();
    // The callback captures the context and the rule as plain pointers rather than the panel. It
    // is called only while the dialog is open.
    TRuleEditContext* context = FContext;
    dialog.OnRuleParameters = [context, rule](QWidget* parent) { RunRuleParameters(*context, *rule, parent); };
    EditorPrompt().RunModal(dialog);
    if (!dialog.ffsSaveSetup) {
        // Closed: only the accepted exclude text and the locked-files choice stay.
        TModuleEdit kept(*rule, QStringLiteral("DmFF"), QStringLiteral("TFileFilter"));
        // This second copy is taken afresh from the rule, so edits made in the first one are
        // dropped with it. KeepOnClose carries over what may stay; when it returns false there is
        // nothing to save.
        auto* filter = kept.CopyAs<TFileFilter>();
        if (!filter || !dialog.KeepOnClose(*filter)) return;
        if (!SaveEdit(*FContext, kept, [](TDmRule& r) { return r.CreateFileFilter(true); },
                      QStringLiteral("file filter")))
            return;
        Prepare(*rule, *FContext, QStringLiteral("DmFF"), QStringLiteral("[FILEFILTER]"));
        FContext->RuleChanged(*rule);
        return;
    }
    // The dialog's values have to reach the copy before SaveEdit, because the copy is what gets
    // stored.
    dialog.StoreToFilter();
    if (!SaveEdit(*FContext, edit, [](TDmRule& r) { return r.CreateFileFilter(true); }, QStringLiteral("file filter")))
        return;
    Prepare(*rule, *FContext, QStringLiteral("DmFF"), QStringLiteral("[FILEFILTER]"));
    FContext->RuleChanged(*rule);
}

void TfrmSource::btnSourceDirFilterClick()
{
    TDmRule* rule = FContext ? FContext->EditableRule() : nullptr;
    if (!rule || !FContext->Settings || AskDisableRule()) return;
    TModuleEdit edit(*rule, QStringLiteral("DmDF"), QStringLiteral("TDmDirFilter"));
    auto* copy = edit.CopyAs<TDmDirFilter>();
    if (!copy) return;
    // Noted before the dialog can change the copy, to tell afterwards whether the sub-folder
    // choice was altered.
    const bool incSub = copy->IncSub();
    // The scan options may be absent, and the dialog is then given a null pointer for their
    // variables.
    const TDmPSCOptions* psc = rule->DmPSCOptions();
    TfrmDirFilterSetup dialog(*copy, psc ? psc->DmPSCVar() : nullptr, this);
    dialog.LoadFromFilter();
    EditorPrompt().RunModal(dialog);
    if (!dialog.dfsSaveSetup) return;
    dialog.StoreToFilter();
    if (!SaveEdit(*FContext, edit, [](TDmRule& r) { return r.CreateDirFilter(true); }, QStringLiteral("directory filter")))
        return;
    Prepare(*rule, *FContext, QStringLiteral("DmDF"), QStringLiteral("[DIRFILTER]"));
    // Both sets of directory masks are rebuilt, and only after Prepare, so that they follow the
    // filter just saved.
    rule->UpdateDirMasks(0);
    rule->UpdateDirMasks(1);
    // The watch covers sub-folders only as the filter says.
    if (copy->IncSub() != incSub) InitDmChangeNotify(*rule);
    // Comes last, when the filter, the masks and, if needed, the watch are all up to date.
    FContext->RuleChanged(*rule);
}

void TfrmSource::btnSourceFileMemClick()
{
    TDmRule* rule = FContext ? FContext->EditableRule() : nullptr;
    if (!rule || !FContext->Settings || AskDisableRule()) return;
    TModuleEdit edit(*rule, QStringLiteral("DmFileMem"), QStringLiteral("TDmFileMem"));
    auto* copy = edit.CopyAs<TDmFileMem>();
    if (!copy) return;
    // The dialog gets two objects: the copy it edits and the rule's own file memory, which is null
    // if the rule has none.
    TfrmAddFileMem dialog(*copy, rule->SlotAs<TDmFileMem>(QStringLiteral("DmFileMem")), this);
    dialog.LoadFromModule();
    EditorPrompt().RunModal(dialog);
    if (!dialog.afmSaveSetup) return;
    dialog.StoreToModule();
    if (!SaveEdit(*FContext, edit, [](TDmRule& r) { return r.CreateFileMem(true); }, QStringLiteral("file memory")))
        return;
    Prepare(*rule, *FContext, QStringLiteral("DmFileMem"), QStringLiteral("[FILEMEM]"));
    FContext->RuleChanged(*rule);
}

void TfrmSource::btnSourceBackupClick()
{
    TDmRule* rule = FContext ? FContext->EditableRule() : nullptr;
    if (!rule || !FContext->Settings || AskDisableRule()) return;
    TModuleEdit edit(*rule, QStringLiteral("DmBackup"), QStringLiteral("TDmBackup"));
    auto* copy = edit.CopyAs<TDmBackup>();
    if (!copy) return;
    TfrmZuraDoAddBackup dialog(this);
    const TDmAdvRuleOptions* adv = RuleAdvOptions(*rule);
    // A rule without advanced options is treated as if Windows validation were on.
    dialog.adbUseWinValidation = adv ? adv->UseWinValidation() : true;
    const QString source = rule->DmRuleOptions->Source();
    // The folders are handed over only when the source begins with the [WIN] tag. A rule may still
    // have a DmWINGet object while its source is of another kind, and its path would not apply
    // then.
    if (const auto* win = rule->SlotAs<TDmWINGet>(QStringLiteral("DmWINGet"));
        win && LeadingSourceTag(source) == QLatin1String("[WIN]"))
        dialog.adbSourceFolders = win->Path();
    // Shares ownership of the rule while the dialog is open. The folder callback, and the plain
    // rule pointer used after the dialog, stay valid even if the selection changes meanwhile.
    std::shared_ptr<TDmRule> held = FContext->SelectedRule;
    dialog.OnOpenFolder = [held](const QString& folder) { OpenRuleBackupFolder(held, folder); };
    dialog.LoadFromModule(*copy);
    EditorPrompt().RunModal(dialog);
    // The rule is checked again after the dialog, as it may no longer be open to editing by then.
    // In that case the changes are dropped, even though the user chose to save.
    if (!dialog.adbSaveSetup || !FContext->StillEditable(*rule)) return;
    dialog.StoreToModule(*copy);
    if (!SaveEdit(
            *FContext, edit, [](TDmRule& r) { return r.CreateBackup(true); },
            QStringLiteral("source backup")))
        return;
    Prepare(*rule, *FContext, QStringLiteral("DmBackup"), QStringLiteral("[BACKUP]"));
    rule->UpdateLogging(0, 10, QStringLiteral("[BACKUP]"), QStringLiteral("InitDmBACKUP Successful"));
    FContext->RuleChanged(*rule);
}

// Leaves the whole edit to EditScanSetup. No copy is made and nothing is saved here, unlike in the
// other setups, so the store is not checked either.
void TfrmSource::btnScanSetupClick()
{
    TDmRule* rule = FContext ? FContext->EditableRule() : nullptr;
    if (!rule || AskDisableRule()) return;
    EditScanSetup(*FContext, this);
}
