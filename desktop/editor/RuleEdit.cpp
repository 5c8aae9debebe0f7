/*
 * Controls how a rule's settings are edited while the rule may be running. The context tells
 * whether the selected rule can be edited and gets it disabled first; TRuleLaunch and TModuleEdit
 * keep BeginEdit and EndEdit paired over their lifetime. A module is edited as a detached copy,
 * which Save commits to storage before assigning it to the live module. Slot handlers run through
 * a wrapper that turns exceptions into a message.
 */
#include "RuleEdit.h"

#include "AppStorage.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitTypesRuleOptions.h"

#include <exception>

TDmRule* TRuleEditContext::EditableRule() const
{
    TDmRule* rule = SelectedRule.get();
    if (!rule || rule->RuleReadingSettings.load()) return nullptr;
    return rule;
}

// True tells the caller to hold back: no rule is selected, the user declined, or the rule has not
// fully stopped. False means that the rule was already inactive, or is now inactive with both
// threads ended.
bool TRuleEditContext::AskDisableRule(QWidget*)
{
    TDmRule* rule = SelectedRule.get();
    if (!rule) return true;
    if (!rule->DmRuleOptions->Active()) return false;
    const int answer = EditorPrompt().Ask(TQuestionKind::Information, ProgramBaseName(),
                                          QStringLiteral("Disable Moving Rule First. Do it now?"), qbYes | qbNo,
                                          qbNo);
    if (answer != qbYes) return true;
    // An explicit disable, never a toggle: a rule that was switched off
    // meanwhile stays off, and both threads end before a dialog changes
    // what they read.
    const bool off = DisableRule ? DisableRule(*rule) : (rule->EnableMovingRule(false), true);
    // Success from the disabling step is not enough, so the active flag and both threads are read
    // back. A rule that is off but still has a running thread gets the second message below.
    const bool stopped = off && !rule->DmRuleOptions->Active() && !rule->SourceThread.Running() &&
                         !rule->DestinationThread.Running();
    if (!stopped)
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              rule->DmRuleOptions->Active()
                                  ? QStringLiteral("The rule could not be disabled: ") + rule->DisplayName()
                                  : QStringLiteral("The rule is still ending its cycle, open the setup again once "
                                                   "it has stopped: ") +
                                        rule->DisplayName());
    return !stopped;
}

void TRuleEditContext::RefreshReport(TDmRule& rule)
{
    // The flag is raised before the callback and stays raised where no callback is set.
    rule.RuleUpdateHtml.store(true);
    if (UpdateHtmlViewer) UpdateHtmlViewer(rule);
}

void TRuleEditContext::RuleChanged(TDmRule& rule)
{
    RefreshReport(rule);
    if (SettingsStored) SettingsStored(rule);
}

bool TRuleEditContext::StillEditable(const TDmRule& rule) const
{
    // Comparing addresses catches a selection that moved to another rule in the meantime.
    return SelectedRule.get() == &rule && !rule.RuleReadingSettings.load();
}

TRuleLaunch::TRuleLaunch(const TRuleEditContext& context) : FContext(context)
{
    // FRule stays null for a refused rule, which is how the destructor knows that there is no
    // BeginEdit to match.
    if (!context.EditableRule()) return;
    FRule = context.SelectedRule;
    FRule->BeginEdit();
}

TRuleLaunch::~TRuleLaunch()
{
    if (FRule) FRule->EndEdit();
}

TModuleEdit::TModuleEdit(TDmRule& rule, const QString& slot, const QString& className, bool fromLive)
    : FRule(rule), FSlot(slot)
{
    // This runs even if no copy can be made below, because the destructor calls EndEdit in every
    // case.
    FRule.BeginEdit();
    QObject* live = rule.Slot(slot);
    FHadLive = live != nullptr;
    try {
        // An unknown class name and a throwing constructor both leave FCopy null, and Save then
        // answers "nothing to save".
        if (TModuleConstructor ctor = TRuleModuleRegistry::Global().Find(className)) FCopy.reset(ctor(rule));
    } catch (...) {
        FCopy.reset();
    }
    if (!FCopy) return;
    // A QObject parent deletes its children, so the copy is detached to leave FCopy as its one
    // owner.
    FCopy->setParent(nullptr);
    FCopy->setObjectName(slot);
    if (live && fromLive) Published::Assign(FCopy.get(), live);
}

TModuleEdit::~TModuleEdit()
{
    // The copy is destroyed while the edit is still open on the rule it was built with.
    FCopy.reset();
    FRule.EndEdit();
}

bool TModuleEdit::Save(TJvCustomAppStorage& settings, const TFactory& factory, const TExtraWrites& extraWrites,
                       QString& error)
{
    if (!FCopy) {
        error = QStringLiteral("nothing to save");
        return false;
    }
    {
        // The module and the extra writes share one update, and a failure in either returns before
        // Commit.
        TJvCustomAppStorage::TUpdate update(settings);
        if (!update.Active()) {
            error = update.Error();
            return false;
        }
        if (!settings.WritePersistent(FRule.RuleIdPath + FSlot, FCopy.get())) {
            error = settings.LastError();
            return false;
        }
        if (extraWrites && !extraWrites(settings, error)) return false;
        if (!update.Commit()) {
            error = update.Error();
            return false;
        }
    }
    // The live module is touched only after the commit, so a failed write leaves it as it was. If
    // the slot is empty the factory has to fill it, and the slot is looked up again because the
    // factory's true alone does not prove that.
    if (!FRule.Slot(FSlot) && !(factory && factory(FRule) && FRule.Slot(FSlot))) {
        error = QStringLiteral("the module ") + FSlot + QStringLiteral(" could not be made");
        return false;
    }
    Published::Assign(FRule.Slot(FSlot), FCopy.get());
    return true;
}

bool PrepareRuleModule(TDmRule& rule, const QString& slot, TJvCustomAppStorage& settings, QString& error)
{
    QObject* module = rule.Slot(slot);
    if (!module) {
        error = slot + QStringLiteral(" is not there");
        return false;
    }
    const TRuleInitRoutine routine = TRuleInitRoutines::Global().Find(slot);
    // A slot without an init routine counts as prepared.
    if (!routine) return true;
    return routine(rule, module, settings, error);
}

void GuardedSlot(const char* where, const std::function<void()>& work)
{
    QString text;
    // Qt does not support exceptions that leave a slot through its signal delivery, so both kinds
    // end here and become a text.
    try {
        work();
        return;
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = QStringLiteral("unknown exception");
    }
    EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                          QString::fromLatin1(where) + QStringLiteral(" Exception: ") + text);
}
