// While the service runs the rules of this data folder, the window's rule
// commands go to the service over its IPC socket and the rule list shows the
// service's status codes; settings changed here say when the service takes
// them. When the service has stopped, this program scans again.

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "Config.h"
#include "DmIPCClient.h"
#include "GlobalProgram.h"
#include "IPCMessages.h"
#include "MainForm.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "ServiceLink.h"
#include "TfrmSource.h"
#include "UnitTypesRuleOptions.h"
#include "UserQuestion.h"

#include <QDateTime>
#include <QLineEdit>
#include <QProgressBar>
#include <QLabel>
#include <QStatusBar>

#include <algorithm>

// The status timer drives this code: while another process holds the run lock, each tick calls
// ServiceStatusPass, and ServiceCode then hands the fetched codes to the rule list. Commands leave
// through ServiceCommand, and one that was taken is copied into the local rule by
// MirrorServiceState. FHeldByService decides whether ServiceCode and the two notices for new and
// changed rules do anything, while FServiceCodesValid tells whether the last fetch worked.
// TakeScanningBack ends this state: it reads the stored rule states first, then takes the lock,
// then switches scanning on.
QString TfrmMain::ServiceName()
{
    return ProgramBaseName() + QStringLiteral("Srv");
}

// The link is made at first use and stays owned by FServiceLink. The socket is set again at each
// call, so it follows the data folder in force at that moment.
TServiceLink& TfrmMain::ServiceLink()
{
    if (!FServiceLink) FServiceLink = std::make_unique<TServiceLink>();
    FServiceLink->SetSocket(DataFolder(), ServiceName());
    return *FServiceLink;
}

// Failure is logged and shown in a dialog here, so callers need no message of their own. The local
// rule is not touched: mirroring is left to the caller. After success ServiceStatusPass leaves the
// local state alone for 1500 ms: a command taken at 10000 ms holds the mirror back until 11500 ms.
bool TfrmMain::ServiceCommand(const QString& what, const QStringList& ruleIds, int actionId)
{
    QString why;
    if (ServiceLink().Action(ruleIds, actionId, why)) {
        // The service switches the rule on its main thread a moment later: a
        // read before that must not switch this copy back.
        FServiceMirrorAfter = QDateTime::currentMSecsSinceEpoch() + 1500;
        ProgramLog(what + QStringLiteral(" sent to ") + ServiceName() + QStringLiteral(" for rule(s) ") +
                   ruleIds.join(QLatin1Char(';')));
        return true;
    }
    const QString text = what + QStringLiteral(": ") + ServiceName() +
                         QStringLiteral(" runs the rules of this data folder and did not take the command: ") + why;
    ProgramLog(text);
    UserQuestion().Inform(TQuestionKind::Error, ProgramBaseName(), text);
    return false;
}

void TfrmMain::MirrorServiceState(TDmRule& rule, bool active, bool hold)
{
    // This program's copy of the rule is idle (it does not scan): its state
    // follows the service's, so menus, editing and a later take-over agree.
    if (rule.DmRuleOptions->HoldState() != hold) rule.SetHoldState(hold);
    // Both setters run only on a difference, so a status pass that finds nothing new does not
    // enable or disable the rule again.
    if (rule.DmRuleOptions->Active() != active) rule.EnableMovingRule(active);
    if (auto selected = SelectedRule(); selected.get() == &rule) UpdateRuleMenus(rule);
}

// Returns true only when the service took the command. The local copy changes after that, so a
// refused command leaves it as it was.
bool TfrmMain::ServiceSetRuleActive(bool active, const std::shared_ptr<TDmRule>& rule)
{
    // Only enabling is refused while a dialog edits the rule, and before anything is sent.
    // Disabling goes through.
    if (active && rule->Editing()) {
        rule->UpdateLogging(0, 1, QStringLiteral("[RULE]"), QStringLiteral("Enable refused: a setup dialog is open"));
        return false;
    }
    if (!ServiceCommand(active ? QStringLiteral("Enable Rule") : QStringLiteral("Disable Rule"),
                        {QString::number(rule->RuleID)}, active ? raEnable : raDisable))
        return false;
    // The hold state is passed back unchanged, so only the active state moves.
    MirrorServiceState(*rule, active, rule->DmRuleOptions->HoldState());
    UpdateRuleStatusButton(false);
    return true;
}

// Two requests per pass: the codes of the rules for the list, then the details of the selected
// rule for its panel. It must run before UpdateRuleStatus in the same tick, which reads the codes
// through ServiceCode.
void TfrmMain::ServiceStatusPass()
{
    QString why;
    FServiceCodesValid = ServiceLink().Statuses(FServiceCodes, why);
    const QString note = FServiceCodesValid ? QString() : why;
    // A lasting failure is logged once, not at each tick. Success empties the note, so the same
    // failure is logged again if it comes back later.
    if (note != FServiceLinkNote) {
        FServiceLinkNote = note;
        if (!note.isEmpty()) ProgramLog(ServiceText());
    }
    const std::shared_ptr<TDmRule> rule = SelectedRule();
    // With no valid codes the timer falls back to ShowRuleProgress and shows the local rule's own
    // values.
    if (!FServiceCodesValid || !rule || !rule->RuleInitialised.load()) return;
    std::unique_ptr<TIPCRuleStatusExt> ext = ServiceLink().StatusExt(rule->RuleID, why);
    // The codes stay valid here, so the list is still right; the panel keeps its last values until
    // a later pass succeeds.
    if (!ext) return;
    // Commands of the console or a schedule of the service show here too.
    if (!rule->ThreadsRunning() && QDateTime::currentMSecsSinceEpoch() >= FServiceMirrorAfter)
        MirrorServiceState(*rule, ext->Active(), ext->HoldState());
    rule->DmRuleOptions->SetUseErrorCheck(ext->UseErrorCheck());
    // These are the fields ShowRuleProgress writes too. The timer skips that method while the
    // codes are valid, otherwise the idle local rule would overwrite them.
    ShowInfoText(frmSource->edtSourceInfo, ext->SRCInfo());
    ShowInfoText(frmSource->edtDestinationInfo, ext->DSTInfo());
    // Limited for display only, 130 becomes 100 and -5 becomes 0; the rule's own progress values
    // are not changed.
    const int source = int(std::clamp<qint64>(ext->SRCProc(), 0, 100));
    const int destination = int(std::clamp<qint64>(ext->DSTProc(), 0, 100));
    if (pbrSource->value() != source) pbrSource->setValue(source);
    if (pbrDestination->value() != destination) pbrDestination->setValue(destination);
    // Ten digits padded with zeros, the same form as in ShowRuleProgress: 42 gives " 0000000042".
    const QString counter = QStringLiteral(" %1").arg(ext->FilesCounter(), 10, 10, QLatin1Char('0'));
    if (sttsCounter->text() != counter) sttsCounter->setText(counter);
}

// False means there is no service code to show, and code is then left untouched, so the caller
// keeps the rule's own status.
bool TfrmMain::ServiceCode(const QString& ruleId, int& code) const
{
    if (!FHeldByService || !FServiceCodesValid) return false;
    const auto it = FServiceCodes.constFind(ruleId);
    if (it == FServiceCodes.constEnd()) return false;
    code = it.value();
    return true;
}

void TfrmMain::ServiceRuleAdded(const TDmRule& rule)
{
    if (!FHeldByService) return;
    // The service loads its rules at its start only: without a word the new
    // rule would look ready while nothing runs it.
    const QString srv = ServiceName();
    ProgramLog(QStringLiteral("RuleId %1: the new rule is stored; %2 takes it at its next start")
                   .arg(rule.RuleID)
                   .arg(srv));
    UserQuestion().Inform(TQuestionKind::Information, ProgramBaseName(),
                          srv + QStringLiteral(" runs the rules of this data folder: the new rule \"") +
                              rule.DisplayName() + QStringLiteral("\" is stored and runs when ") + srv +
                              QStringLiteral(" starts again."));
}

// The change is stored before this point; the question is only whether to pass part of it on now.
// No is the default answer.
void TfrmMain::ServiceSettingsChanged(TDmRule& rule)
{
    if (!FHeldByService) return;
    const QString srv = ServiceName();
    const QString name = rule.DisplayName();
    ProgramLog(QStringLiteral("RuleId %1: the change is stored; %2 takes it when it loads the rule again")
                   .arg(rule.RuleID)
                   .arg(srv));
    const int answer = UserQuestion().Ask(
        TQuestionKind::Information, ProgramBaseName(),
        srv + QStringLiteral(" runs the rules of this data folder: the change to rule \"") + name +
            QStringLiteral("\" is stored and takes effect when ") + srv +
            QStringLiteral(" loads the rule again (at its next start).\n\nSend the rule's options and file filter "
                           "to ") +
            srv + QStringLiteral(" now? Its other settings (source, destinations, events and the like) still "
                                 "wait for its next start."),
        qbYes | qbNo, qbNo);
    if (answer != qbYes) return;
    QString why;
    bool optionsQueued = false, filterQueued = false;
    // The filter is sent only after the options were accepted, so why holds the reason of the call
    // that failed.
    const bool sent = ServiceLink().SendRuleOptions(rule, optionsQueued, why) &&
                      ServiceLink().SendFileFilter(rule, filterQueued, why);
    QString text;
    if (!sent)
        text = srv + QStringLiteral(" did not take the rule's options and file filter: ") + why;
    else if (optionsQueued || filterQueued)
        text = srv + QStringLiteral(" has the rule's options and file filter and takes them when the rule's "
                                    "running cycle has ended.");
    else
        text = srv + QStringLiteral(" has taken the rule's options and file filter.");
    ProgramLog(QStringLiteral("RuleId %1: ").arg(rule.RuleID) + text);
    UserQuestion().Inform(sent ? TQuestionKind::Information : TQuestionKind::Error, ProgramBaseName(), text);
}

void TfrmMain::ReadStoredRuleStates()
{
    if (!FConfig || !FConfig->Connected()) return;
    // A copy of the list: the mirror below looks rules up again.
    for (const auto& entry : TRuleList::Global().Snapshot()) {
        TDmRule* rule = entry.second.get();
        if (!rule || !rule->RuleInitialised.load()) continue;
        // Read into a separate object, so a failed read leaves the live rule alone. Only the
        // active, hold and error check states and the information are taken over; other options
        // keep their values in memory.
        TRuleOptions stored;
        if (!FConfig->AppDBStore().ReadPersistent(rule->RuleIdPath + QStringLiteral("DmRuleOptions"), &stored))
            continue;
        // What the service (or the console through it) changed meanwhile.
        MirrorServiceState(*rule, stored.Active(), stored.HoldState());
        rule->DmRuleOptions->SetUseErrorCheck(stored.UseErrorCheck());
        rule->DmRuleOptions->Information()->Assign(*stored.Information());
        rule->RuleUpdateHtml.store(true);
    }
}

void TfrmMain::TakeScanningBack()
{
    // Cleared first, so KeepRunLock does not repeat this attempt at each tick when the lock cannot
    // be taken.
    FScanOffForService = false;
    FServiceCodesValid = false;
    if (FServiceLink) FServiceLink->Drop();
    ReadStoredRuleStates();
    const QString srv = ServiceName();
    if (!TakeRunLockForScanning()) {
        FScanNote = QStringLiteral("Scanning is off: ") + srv + QStringLiteral(" has stopped but ") +
                    FRunLock.FileName() + QStringLiteral(" cannot be locked");
        ProgramLog(FScanNote);
        return;
    }
    // Only with the lock held and the stored states read: this starts the cycle timer and the
    // triggers, which must work on the states the service left.
    SetScanningStatus(true);
    FScanNote = srv + QStringLiteral(" has stopped: this program scans the rules again");
    ProgramLog(FScanNote);
    UpdateRuleStatus();
}
