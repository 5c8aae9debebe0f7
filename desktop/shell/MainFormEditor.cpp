// The main window's side of the rule editor: it makes the editor's windows
// at start-up and keeps the selected rule in the editing frame.

#include "MainForm.h"

#include "AppStorageDB.h"
#include "Config.h"
#include "RuleEdit.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "SplashScreen.h"
#include "TfrmMRInfo.h"
#include "TfrmDestination.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "TfrmSource.h"
#include "UnitTypesRuleOptions.h"
#include "UserMode.h"

#include <QAction>
#include <QLayout>
#include <QPointer>
#include <QTimer>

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
    frmDestination = new TfrmDestination(this);
    frmDestination->hide();
    FEditContext->PrepareDestinationPanel = [this](QWidget& panel) {
        if (FUserModeApplied < 0 || !FConfig || !FConfig->Connected()) return;
        TUserModeForms forms;
        forms.Destination = &panel;
        ExecuteUserMode(forms, FUserModeApplied, FConfig->AppDBStore());
    };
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
    FEditContext->ShowStartupInformation = [this](bool centred) -> std::shared_ptr<void> {
        auto* splash = new TfrmSplashScreen(this);
        splash->SetOperation(QStringLiteral("Saving Settings"));
        if (centred) splash->move(frameGeometry().center() - splash->rect().center());
        splash->show();
        // It paints before the write; no event loop runs meanwhile.
        splash->repaint();
        QPointer<TfrmSplashScreen> guard(splash);
        return std::shared_ptr<void>(splash, [guard](void*) { delete guard.data(); });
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
