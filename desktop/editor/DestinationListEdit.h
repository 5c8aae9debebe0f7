#pragma once

#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "RuleEdit.h"
#include "RuleObject.h"

class QWidget;

// The rule's edit mark for one change of its destination list, and whether
// the change may go ahead: both threads idle. ask: the active-rule question
// comes first (add, edit, delete, export); otherwise it is asked only when
// a cycle runs, since no cycle can start under the mark.
class TListEdit {
public:
    TListEdit(TRuleEditContext& context, TDmRule& rule, QWidget* parent, bool ask) : FRule(rule)
    {
        rule.BeginEdit();
        if ((ask || rule.ThreadsRunning()) && context.AskDisableRule(parent)) return;
        if (rule.ThreadsRunning()) {
            EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                                  QStringLiteral("The rule is still ending its cycle, change its destinations "
                                                 "once it has stopped: ") +
                                      rule.DisplayName());
            return;
        }
        FReady = true;
    }
    ~TListEdit() { FRule.EndEdit(); }
    bool Ready() const { return FReady; }

private:
    TDmRule& FRule;
    bool FReady = false;
};

