// The main window's side of the rule editor: it makes the editor's windows
// at start-up and keeps the selected rule in the editing frame.

#include "MainForm.h"

#include "AppStorageDB.h"
#include "Config.h"
#include "RuleEdit.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "TfrmMRInfo.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "TfrmSource.h"
#include "UnitTypesRuleOptions.h"

#include <QTimer>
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
    FEditContext->UpdateHtmlViewer = [this](TDmRule&) {
        if (frmSource) frmSource->UpdateHtmlViewer();
    };
    FEditContext->SettingsStored = [this](TDmRule& r) { ServiceSettingsChanged(r); };
    FEditContext->ShowRuleInfo = [this] { mniRuleInfoClick(); };
    FEditContext->CyclusTime = [this] { return FCyclusTime; };
    FEditContext->SetCyclusTime = [this](int ms) {
        FCyclusTime = ms;
        RuleEnv().CyclusTime.store(ms);
        tmrCyclus->setInterval(ms);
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
        // The information window follows the selection (typed text not saved is dropped).
        if (frmMRInfo) frmMRInfo->UpdateInfo(rule);
        return;
    }
    if (rule) frmSource->StatusTick();
}
