// The main window's reads: the rule list, the selection, the three polls,
// the report and the information text, and what a lost link does.

#include "DmGlobalRmt.h"
#include "DmIPCClient.h"
#include "RmtRuleModel.h"
#include "StringList.h"
#include "TfrmIPCClientLogin.h"
#include "TfrmMainRmt.h"
#include "UserQuestion.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

namespace {

// Turns the comma text the host sends for the log and the information into one line per item: a,b
// becomes two lines.
QString LinesOfCommaText(const QString& commaText)
{
    TStringList l;
    l.SetCommaText(commaText);
    return l.ToQStringList().join(QLatin1Char('\n'));
}

// The way back, used when the information is saved. Empty lines are kept as items of their own, so
// a blank line between two others gives three items, and an empty text gives one empty item.
QString CommaTextOfLines(const QString& text)
{
    TStringList l;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) l.Add(line);
    return l.CommaText();
}

}  // namespace

// Tells a dropped link from a call that merely failed: it acts only when the client is down and
// reports the connection as lost. It can open a modal question and rebuild the list, so callers do
// it last and touch nothing afterwards.
bool TfrmMainRmt::CheckLost()
{
    TDmIPCClient* c = DmIPCClient();
    if (!c || c->Connected() || !c->ConnectionLost()) return false;
    ConnectionLost();
    return true;
}

void TfrmMainRmt::ConnectionLost()
{
    // The polls stop before the question opens, because a modal dialog runs its own event loop and
    // the timers would go on firing behind it.
    StopPolls();
    sttsbarRule->setText(QStringLiteral(" Disconnected"));
    if (DmGlobalRmt()) DmGlobalRmt()->Log(QStringLiteral("Disconnected from the host"));
    // FOffering keeps a second failure from stacking another question on the open one; while the
    // window closes none is asked.
    if (FOffering || FClosing) return;
    FOffering = true;
    // Offered once; "Refresh Rules" asks again later.
    const int answer = UserQuestion().Ask(TQuestionKind::Error, QString(),
                                          QStringLiteral("Error updating Moving Rule listview! Reconnect?"),
                                          qbYes | qbNo, qbYes);
    if (answer == qbYes && RunIPCClientLogin(this) && IsIPCClientConnected()) {
        sttsbarRule->clear();
        // Must be cleared before RefreshRules, which would otherwise stay silent if the new link
        // fails at once.
        FOffering = false;
        RefreshRules();
        AppEventsRestore();
        return;
    }
    FOffering = false;
    ShowRulesUnknown();
}

void TfrmMainRmt::ShowRulesUnknown()
{
    // Nothing shown may pass for the host's state any more.
    RuleModel->SetAllUnknown();
    // No real code equals -1, so the next poll redraws the button even if the rule's status is the
    // same as before the break.
    if (TDmGlobalRmt* g = DmGlobalRmt()) g->RuleStatusMem = -1;
    ShowSelectedStatus(TRmtRuleModel::UnknownStatus);
    // Set after ShowSelectedStatus, which leaves the tooltip alone for the unknown code.
    btnRuleStatus->setToolTip(QStringLiteral("Rule state unknown: not connected"));
}

// ------------------------------------------------------------ the rule list

void TfrmMainRmt::RefreshRules()
{
    // Works in two steps: with a link it reads and rebuilds the list; if there is no link
    // afterwards, whether it was down from the start or closed here, it offers to reconnect.
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c) return;
    if (c->Connected()) {
        QString info;
        if (c->GetRuleInfo(info)) {
            RebuildList();
            // The mark is set first because ActionCollapseAllGroupsExecute reads it to choose
            // between collapsing and expanding.
            ActionCollapseAllGroups->setChecked(DmAppOptionsRmt()->RuleGrpCollapse());
            if (DmAppOptionsRmt()->RuleGrpCollapse())
                ActionCollapseAllGroupsExecute();
            else
                SortList();
        } else if (c->Connected() && info.startsWith(QLatin1String("GetRuleInfo, JSONToObjectList"))) {
            // The host answered with no list it could mean: no rules to show,
            // but the link is fine.
            g->Log(info);
            // An empty list, not a null one: RebuildList returns early on null and would leave the
            // old rules on screen.
            g->RuleInfoList = std::make_unique<std::vector<std::unique_ptr<TIPCRuleInfo>>>();
            RebuildList();
        } else {
            g->Log(info);
            QString stop;
            // Any other failure closes the link, so the window goes through the same disconnected
            // path below.
            StopIPCClient(stop);
        }
    }
    if (c->Connected()) return;
    StopPolls();
    sttsbarRule->setText(QStringLiteral(" Disconnected"));
    if (FOffering || FClosing) return;
    FOffering = true;
    // Yes is offered first. After a failed login the default turns to No, so pressing Enter
    // repeatedly cannot keep the loop going.
    int defaultButton = qbYes;
    while (UserQuestion().Ask(TQuestionKind::Error, QString(),
                              QStringLiteral("Error updating Moving Rule listview! Reconnect?"), qbYes | qbNo,
                              defaultButton) == qbYes) {
        if (RunIPCClientLogin(this) && IsIPCClientConnected()) {
            // The next refresh fills the list; the polls go on now.
            sttsbarRule->clear();
            AppEventsRestore();
            break;
        }
        defaultButton = qbNo;
    }
    FOffering = false;
    // Reached with no link when the user gave up; after a successful login the list keeps its
    // icons until the polls renew them.
    if (!IsIPCClientConnected()) ShowRulesUnknown();
}

void TfrmMainRmt::RebuildList()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    if (!g || !g->RuleInfoList) return;
    // Taken before the model is reset, so the same rule can be found again at its new place.
    const int previous = g->RuleID;
    {
        // The reset drops the selection, and no signal of that may get out halfway. The block ends
        // with this scope, so the selection made below is announced as usual.
        const QSignalBlocker block(lstbxMovingRule->selectionModel());
        RuleModel->Rebuild(*g->RuleInfoList);
        // A reset also forgets which groups were open, so they are opened again here; RefreshRules
        // collapses them afterwards if the option says so.
        lstbxMovingRule->expandAll();
    }
    // A rule chosen before is looked up by id. With none chosen, the first rule of the first group
    // is taken; a group exists only because some rule named it, so it has a first row.
    QModelIndex select;
    if (previous > 0)
        select = RuleModel->IndexOfRule(previous);
    else if (RuleModel->GroupCount() > 0)
        select = RuleModel->index(0, 0, RuleModel->index(0, 0));
    QItemSelectionModel* sel = lstbxMovingRule->selectionModel();
    if (select.isValid()) {
        sel->setCurrentIndex(select, QItemSelectionModel::ClearAndSelect);
    } else {
        sel->clearSelection();
        if (previous > 0) {
            // The rule went: nothing shown for it any more.
            g->RuleID = 0;
            g->DisplayName.clear();
            edtMovingRuleShortname->clear();
            lblMovingRuleId->clear();
        }
    }
}

void TfrmMainRmt::SortList()
{
    // The model keeps its rows in order; the view shows them as they stand.
    lstbxMovingRule->viewport()->update();
}

void TfrmMainRmt::lstbxMovingRuleSelectItem()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    if (!g) return;
    const QModelIndex current = lstbxMovingRule->selectionModel()->currentIndex();
    // A group row, or a current row that is not selected, gives 0 and leaves the shown rule as it
    // is.
    const int id = lstbxMovingRule->selectionModel()->isSelected(current) ? RuleModel->RuleIdAt(current) : 0;
    // The same rule again is no change. This lets RebuildList select it once more without
    // reloading the information and losing edits.
    if (id <= 0 || id == g->RuleID) return;
    // Asked while RuleID still names the old rule. On cancel the selection goes back to it, with
    // signals blocked so this handler does not run again.
    if (!AskKeepInformation()) {
        const QSignalBlocker block(lstbxMovingRule->selectionModel());
        lstbxMovingRule->selectionModel()->setCurrentIndex(RuleModel->IndexOfRule(g->RuleID),
                                                           QItemSelectionModel::ClearAndSelect);
        return;
    }
    g->RuleReadingSettings = true;
    g->DisplayName = RuleModel->CaptionOf(id);
    g->RuleID = id;
    // Nothing of the previous rule may stand for this one.
    g->RuleStatusExt = std::make_unique<TIPCRuleStatusExt>();
    edtMovingRuleShortname->setText(g->DisplayName);
    sttsbarRule->setText(QStringLiteral(" ") + g->DisplayName + QStringLiteral(", ID") + QString::number(id));
    lblMovingRuleId->setText(QStringLiteral("ID") + QString::number(id));
    lstbxMovingRule->setToolTip(QStringLiteral("[ID%1] ").arg(id) + g->DisplayName);
    // Both memories are set to values that stand for nothing shown yet. If the old and the new
    // rule both had status 3, the poll would otherwise see no change and skip the button.
    g->RuleStatusMem = -1;
    g->RuleLogMem = QStringLiteral("-1");
    g->RuleReadingSettings = false;
    // Comes last, since it reads the report or the information for the RuleID set above.
    ActionUpdateRuleReport();
}

// ------------------------------------------------------------------- polls

void TfrmMainRmt::ShowSelectedStatus(int code)
{
    btnRuleStatus->setIcon(TRmtRuleModel::StatusIcon(code));
    if (code != TRmtRuleModel::UnknownStatus) btnRuleStatus->setToolTip(QStringLiteral("Moving Rule Status"));
}

void TfrmMainRmt::tmrStatusUpdTimer()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c || !c->Connected()) return;
    QString info;
    if (!c->GetRuleStatus(info)) {
        CheckLost();
        return;
    }
    if (!g->RuleStatusList) return;
    // The button follows the current rule and is redrawn only when the code differs from the one
    // remembered.
    for (const auto& s : *g->RuleStatusList)
        if (s->RuleID() == g->RuleID && s->RuleStatus() != g->RuleStatusMem) {
            g->RuleStatusMem = s->RuleStatus();
            ShowSelectedStatus(s->RuleStatus());
        }
    // The whole list goes to the model, which itself skips rules that did not change.
    RuleModel->ApplyStatuses(*g->RuleStatusList);
}

void TfrmMainRmt::tmrStatusExtUpdTimer()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c || !c->Connected() || g->RuleID <= 0) return;
    QString info;
    if (!c->GetRuleStatusExt(g->RuleID, info)) {
        CheckLost();
        return;
    }
    TIPCRuleStatusExt& e = *g->RuleStatusExt;
    edtSourceInfo->setText(e.SRCInfo());
    edtDestinationInfo->setText(e.DSTInfo());
    // The limited values are written back, so later readers of the status see what the bars show.
    // QProgressBar ignores a value outside its range and would keep its old position.
    e.SetSRCProc(ClampPercent(e.SRCProc()));
    e.SetDSTProc(ClampPercent(e.DSTProc()));
    pbrSource->setValue(static_cast<int>(e.SRCProc()));
    pbrDestination->setValue(static_cast<int>(e.DSTProc()));
    sttsbarCounter->setText(CounterText(e.FilesCounter()));
}

void TfrmMainRmt::ActionUpdateRuleLog()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c || !c->Connected() || g->RuleID <= 0) return;
    QString info;
    if (!c->GetRuleLog(g->RuleID, info)) {
        CheckLost();
        return;
    }
    const QString text = g->RuleLog->RuleLog();
    // An unchanged log is not written again: setPlainText would drop the user's selection and
    // scroll position at each poll.
    if (text == g->RuleLogMem) return;
    g->RuleLogMem = text;
    mmRunTimeLog->setUpdatesEnabled(false);
    mmRunTimeLog->setPlainText(LinesOfCommaText(text));
    // Scrolls to the last lines after new text arrives.
    mmRunTimeLog->moveCursor(QTextCursor::End);
    mmRunTimeLog->setUpdatesEnabled(true);
}

// --------------------------------------------------- report and information

void TfrmMainRmt::OnTabChanged(int index)
{
    // Index 2 is the information tab. Leaving it with unsaved text asks first; on cancel the tab
    // is put back with signals blocked, and FLastTab stays 2.
    if (FLastTab == 2 && index != 2 && !AskKeepInformation()) {
        const QSignalBlocker block(pclSource);
        pclSource->setCurrentIndex(2);
        return;
    }
    FLastTab = index;
    ActionUpdateRuleReport();
}

void TfrmMainRmt::ActionUpdateRuleReport()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c) return;
    // Only tabs 1 and 2 read anything from the host, and only while they are in front, so changing
    // rules elsewhere costs no request.
    const int tab = pclSource->currentIndex();
    if (tab == 1) {
        QString info;
        if (c->GetRuleReport(g->RuleID, info))
            HtmlViewerRuleSetup->setHtml(g->RuleReport->HTMLReport());
        else {
            HtmlViewerRuleSetup->clear();
            CheckLost();
        }
    } else if (tab == 2) {
        LoadInformation();
    }
}

void TfrmMainRmt::LoadInformation()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c) return;
    QString info;
    auto read = c->GetRuleInformation(g->RuleID, info);
    // Filling the box is no edit by the user, so its change signals are held back until the end of
    // this method.
    const QSignalBlocker block(mmInformation);
    FInfoEdited = false;
    // Remembers whose text is in the box. Saving uses this id, not RuleID, so the text cannot end
    // up with another rule.
    FInfoRuleId = g->RuleID;
    if (read) {
        mmInformation->setPlainText(LinesOfCommaText(read->Information()));
        mmInformation->setReadOnly(false);
        btnSaveRuleInfo->setEnabled(true);
        lblInformationError->hide();
        // Both the question about unsaved text and the save itself depend on this flag.
        FInfoReadOk = true;
    } else {
        // The error is no information: it must never be saved as one.
        mmInformation->clear();
        mmInformation->setReadOnly(true);
        btnSaveRuleInfo->setEnabled(false);
        lblInformationError->setText(info.isEmpty() ? QStringLiteral("The information could not be read") : info);
        lblInformationError->show();
        FInfoReadOk = false;
        CheckLost();
    }
}

// True means the caller may leave the text: there was nothing to keep, it was saved, or the user
// gave it up. Cancel and a failed save give false.
bool TfrmMainRmt::AskKeepInformation()
{
    if (!FInfoEdited || !FInfoReadOk) return true;
    const int answer = UserQuestion().Ask(TQuestionKind::Confirmation, QString(),
                                          QStringLiteral("The information of this moving rule was changed. Save it?"),
                                          qbYes | qbNo | qbCancel, qbYes);
    if (answer == qbCancel) return false;
    if (answer == qbYes) {
        ActionSetRuleInformationExecute();
        // A failed save keeps the window where it is.
        return !FInfoEdited;
    }
    // After No the edits count as dropped, so the same text is not asked about twice.
    FInfoEdited = false;
    return true;
}

void TfrmMainRmt::ActionSetRuleInformationExecute()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c || !FInfoReadOk || FInfoRuleId <= 0) return;
    auto info = std::make_unique<TIPCRuleInformation>();
    info->SetInformation(CommaTextOfLines(mmInformation->toPlainText()));
    QString text;
    // The object is handed over with the call. The edited flag is cleared only on success, and
    // AskKeepInformation reads it to learn whether the save worked.
    if (c->SetRuleInformation(std::move(info), FInfoRuleId, text)) {
        FInfoEdited = false;
        lblInformationError->hide();
        return;
    }
    lblInformationError->setText(text);
    lblInformationError->show();
    UserQuestion().Inform(TQuestionKind::Error, QString(), text);
    CheckLost();
}
