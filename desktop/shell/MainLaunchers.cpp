// The main window's launchers: the rule setups of the "Moving Rule" menu,
// the rule information window, help, the icon legend, the about box and the
// network-drive setup.

#include "MainForm.h"

#include "AppStorage.h"
#include "Config.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "TfrmAbout.h"
#include "TfrmAdvanced.h"
#include "TfrmCommandSetup.h"
#include "TfrmEventManager.h"
#include "TfrmLogSetup.h"
#include "TfrmMRInfo.h"
#include "TfrmNetworkDriveSetup.h"
#include "TfrmPreconditionSetup.h"
#include "TfrmPscEditor.h"
#include "TfrmRulePar.h"
#include "TfrmScanSetup.h"
#include "UnitTypesRuleOptions.h"
#include "UserGuide.h"
#include "UserQuestion.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

namespace {

// Opens the setup and information windows that belong to the selected rule, along with help, the
// legend, network drives and the about box. A rule setup starts from a menu action made by
// AddRuleLauncher, which may first have the rule disabled through AskRuleEditable and then calls
// LaunchForRule to build and check the launch. Only actions listed in RuleSetupActions pass
// through that question. The information and network-drive windows are made once and brought
// forward on later calls, and messages to the user go through Tell.
void Tell(const QString& text)
{
    UserQuestion().Inform(TQuestionKind::Information, ProgramBaseName(), text);
}

}  // namespace

// Runs work with a launch built from the edit context, and only if that launch is valid. Without
// an edit context nothing happens. The launch lives on this stack frame, so work must not keep a
// reference to it.
void TfrmMain::LaunchForRule(const char* where, const std::function<void(TRuleLaunch&)>& work)
{
    if (!FEditContext) return;
    GuardedSlot(where, [&] {
        TRuleLaunch launch(*FEditContext);
        if (launch.Valid()) work(launch);
    });
}

// Adds an action that runs work through LaunchForRule. The name pointer itself is captured and
// used at each trigger, so it must outlive the action; a string literal does.
QAction* TfrmMain::AddRuleLauncher(QMenu* menu, const char* name, const QString& caption,
                                   const std::function<void(TRuleLaunch&)>& work)
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, [this, a, name, work] {
        // The setups of an active rule ask to disable it first, as the flow bar does.
        if (RuleSetupActions.contains(a))
            if (auto rule = SelectedRule(); rule && !AskRuleEditable(*rule)) return;
        LaunchForRule(name, work);
    });
    return a;
}

// Returns true only when the rule's setup may be opened now. A true result from AskDisableRule
// means stop, hence the early false.
bool TfrmMain::AskRuleEditable(TDmRule& rule)
{
    if (!FEditContext || FEditContext->AskDisableRule(this)) return false;
    // A disabled rule can still be finishing its cycle, and its threads may still read the
    // settings, so the setup stays shut until they have ended.
    if (rule.ThreadsRunning() || RuleStopping(QString::number(rule.RuleID))) {
        Tell(QStringLiteral("The rule is still ending its cycle, open the setup again once it has stopped: ") +
             rule.DisplayName());
        return false;
    }
    return true;
}

// Fills one menu per call: with top set it adds Scan Setup alone, otherwise the remaining entries.
// Each setup to be guarded must also go into RuleSetupActions, or it opens on an active rule
// without the question.
void TfrmMain::BuildRuleLaunchers(QMenu* rule, bool top)
{
    // The setups whose dialogs are not built yet say so, after the guard.
    auto notYet = [](const QString& caption) {
        return [caption](TRuleLaunch&) { Tell(NotAvailableText(caption)); };
    };
    if (top) {
        mniScanSetup =
            AddRuleLauncher(rule, "mniScanSetup", QStringLiteral("Scan Setup"),
                            // Never on an active rule: its timers and threads read these settings.
                            [this](TRuleLaunch&) { EditScanSetup(*FEditContext, this); });
        RuleSetupActions.append(mniScanSetup);
        return;
    }
    mniLogging = AddRuleLauncher(rule, "mniLogging", QStringLiteral("Logging"),
                                 [this](TRuleLaunch&) { EditRuleLogging(*FEditContext, this); });
    mniRuleInfo = rule->addAction(QStringLiteral("Rule Info"));
    mniRuleInfo->setObjectName(QStringLiteral("mniRuleInfo"));
    // Connected directly rather than through AddRuleLauncher: showing information changes no
    // settings, so an active rule need not be disabled.
    connect(mniRuleInfo, &QAction::triggered, this, &TfrmMain::mniRuleInfoClick);
    mniPrecondition = AddRuleLauncher(rule, "mniPrecondition", QStringLiteral("Precondition"),
                                      [this](TRuleLaunch&) { EditRulePrecondition(*FEditContext, this); });
    mniRuleEvents = AddRuleLauncher(rule, "mniRuleEvents", QStringLiteral("Rule Events"),
                                    [this](TRuleLaunch&) { EditRuleEvents(*FEditContext, this); });
    mniCommand = AddRuleLauncher(rule, "mniCommand", QStringLiteral("Command"),
                                 [this](TRuleLaunch&) { EditRuleCommands(*FEditContext, this); });
    mniPascalScript = AddRuleLauncher(rule, "mniPascalScript", QStringLiteral("Pascal Script"),
                                      [this](TRuleLaunch& launch) { EditRuleScripts(*FEditContext, launch.Rule(), this); });
    // The rule parameters are edited on a running rule too: their values go
    // through the script variables' lock.
    mniRuleParameters = AddRuleLauncher(
        rule, "mniRuleParameters", QStringLiteral("Rule Parameters"),
        [this](TRuleLaunch& launch) { RunRuleParameters(*FEditContext, launch.Rule(), this); });
    mniAdvanced = AddRuleLauncher(rule, "mniAdvanced", QStringLiteral("Advanced"), [this](TRuleLaunch& launch) {
        EditRuleAdvanced(*FEditContext, launch.Rule(),
                         FConfig && FConfig->Connected() ? &FConfig->RunTimeDBStore() : nullptr, this);
    });
    // mniRuleParameters is left out on purpose, as it may be edited while the rule runs.
    RuleSetupActions << mniLogging << mniPrecondition << mniRuleEvents << mniCommand << mniPascalScript
                     << mniAdvanced;
}

// Triggers the menu action instead of opening the dialog itself, so the checks made in
// AddRuleLauncher apply on this path too; the next two methods do the same.
void TfrmMain::mniRuleParametersClick()
{
    mniRuleParameters->trigger();
}

void TfrmMain::mniPascalScriptClick()
{
    mniPascalScript->trigger();
}

void TfrmMain::mniAdvancedClick()
{
    mniAdvanced->trigger();
}

void TfrmMain::mniRuleInfoClick()
{
    LaunchForRule("mniRuleInfoClick", [this](TRuleLaunch& launch) {
        // Made on first use; later calls refill the same window and bring it to the front.
        if (!frmMRInfo) frmMRInfo = new TfrmMRInfo(*FEditContext, this);
        frmMRInfo->UpdateInfo(launch.Held());
        frmMRInfo->show();
        frmMRInfo->raise();
        frmMRInfo->activateWindow();
    });
}

// Null until the rule information has been opened for the first time.
TfrmMRInfo* TfrmMain::RuleInfoWindow() const
{
    return frmMRInfo.data();
}

TfrmNetworkDriveSetup* TfrmMain::NetworkDriveWindow() const
{
    return frmNetworkDriveSetup.data();
}

namespace {

// Empty means the guide beside the program, so SetUserGuideFile with an empty string brings that
// default back.
QString gUserGuide;

}  // namespace

QString UserGuideFile()
{
    return gUserGuide.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/guide/index.html")
                                : gUserGuide;
}

void SetUserGuideFile(const QString& file)
{
    gUserGuide = file;
}

// Checks that the file exists before opening it, which lets a missing guide and a desktop that
// cannot open it give different messages.
void TfrmMain::mniHelpClick()
{
    const QString guide = UserGuideFile();
    if (!QFileInfo::exists(guide)) {
        Tell(QStringLiteral("Help is not available"));
        return;
    }
    // False outside a desktop session (as root, over ssh): say where it is.
    if (!EditorPrompt().OpenUrl(QUrl::fromLocalFile(guide)))
        Tell(QStringLiteral("The user guide could not be opened: ") + guide);
}

void TfrmMain::mniIconLengendClick()
{
    // The menu is made in BuildStatusButton, which must have run before. popup() returns at once
    // and does not wait for the menu to close.
    pmnLegend->popup(QCursor::pos());
}

void TfrmMain::mniNetworkDriveClick()
{
    if (!frmNetworkDriveSetup)
        frmNetworkDriveSetup = new TfrmNetworkDriveSetup(
            FConfig && FConfig->Connected() ? &FConfig->AppDBStore() : nullptr, this);
    frmNetworkDriveSetup->show();
    frmNetworkDriveSetup->raise();
    frmNetworkDriveSetup->activateWindow();
}

void TfrmMain::mniAboutClick()
{
    TfrmAbout box(this);
    box.lblVersion->setText(QStringLiteral("Quillorex v") + ProgramVersion());
    EditorPrompt().RunModal(box);
}
