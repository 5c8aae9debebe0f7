// The main window's side of the rule editor: it makes the editor's windows
// at start-up and keeps the selected rule in the editing frame.

#include "MainForm.h"

#include "AppStorageDB.h"
#include "Config.h"
#include "RuleEdit.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "TfrmLogSetup.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "TfrmSource.h"
#include "UnitTypesRuleOptions.h"

#include <QAction>
#include <QLayout>

void TfrmMain::CreateEditorWindows()
{
    FEditContext = std::make_unique<TRuleEditContext>();
    frmSource = new TfrmSource(pnlSource);
    pnlSource->layout()->addWidget(frmSource);
    frmSelectSource = new TfrmSelectSource(*FEditContext, this);
    frmSelectSource->hide();
    frmSource->SetEditor(FEditContext.get(), frmSelectSource);
    frmSelectDestination = new TfrmSelectDestination(*FEditContext, this);
    frmSelectDestination->hide();
    frmSource->SetDestinationEditor(frmSelectDestination);
    // The editor's active-rule question disables through the rule command
    // (never a toggle); a rule whose cycle is still ending stops the setup.
    FEditContext->DisableRule = [this](TDmRule& r) {
        const std::shared_ptr<TDmRule> rule = TRuleList::Global().Find(QString::number(r.RuleID));
        if (!rule) return false;
        SetRuleActive(false, rule);
        return !rule->DmRuleOptions->Active() && !rule->ThreadsRunning();
    };
    // "Moving Rule" > "Logging" opens the rule's log setup.
    for (QAction* a : RuleSetupActions)
        if (a->text() == QLatin1String("Logging")) {
            disconnect(a, &QAction::triggered, nullptr, nullptr);
            a->setObjectName(QStringLiteral("mniLogging"));
            connect(a, &QAction::triggered, this, [this] { mniLoggingClick(); });
        }
    FEditContext->UpdateHtmlViewer = [this](TDmRule&) {
        if (frmSource) frmSource->UpdateHtmlViewer();
    };
}

void TfrmMain::EditorShowRule(const std::shared_ptr<TDmRule>& rule)
{
    if (!FEditContext) return;
    FEditContext->Settings = FConfig && FConfig->Connected() ? &FConfig->AppDBStore() : nullptr;
    if (rule != FEditContext->SelectedRule) {
        FEditContext->SelectedRule = rule;
        frmSource->ShowRule();
        frmSelectSource->ShowRule();
        frmSelectDestination->ShowRule();
        return;
    }
    if (rule) frmSource->StatusTick();
}

void TfrmMain::mniLoggingClick()
{
    if (!FEditContext || !FEditContext->EditableRule()) return;
    EditRuleLogging(*FEditContext, this);
}
