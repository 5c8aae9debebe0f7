// The main window's rule actions (kind 12), the pop-up's states, the log's
// print and copy, the file filter read and the about box.

#include "DmGlobalRmt.h"
#include "DmIPCClient.h"
#include "RmtRuleModel.h"
#include "TfrmAbout.h"
#include "TfrmMainRmt.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "UserQuestion.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocument>
#include <QTreeView>

// Builds the id list the host's action call takes, such as "7;9". Group rows give id 0 and are
// dropped. With rules 7, 3, 9 shown and 9 picked before 7, the result is still "7;9". It is empty
// when no rule is selected, and callers take that as nothing to do.
QString TfrmMainRmt::SelectedRuleIds() const
{
    QStringList ids;
    const QModelIndexList rows = lstbxMovingRule->selectionModel()->selectedIndexes();
    // In list order, not in the order they were picked.
    QList<int> shown = RuleModel->RuleIds();
    QSet<int> picked;
    for (const QModelIndex& i : rows)
        if (const int id = RuleModel->RuleIdAt(i)) picked.insert(id);
    for (int id : shown)
        if (picked.contains(id)) ids << QString::number(id);
    return ids.join(QLatin1Char(';'));
}

// One request carries the whole selection. A refusal by the host is not shown here; only a dropped
// link is followed up, through CheckLost.
void TfrmMainRmt::SendToSelected(int actionId)
{
    TDmIPCClient* c = DmIPCClient();
    const QString ids = SelectedRuleIds();
    if (!c || ids.isEmpty()) return;
    QString info;
    c->SetExecuteAction(ids, actionId, info);
    CheckLost();
}

// Runs the current rule, not the whole selection. An inactive rule is not sent: the dialog for
// enabling it opens instead.
void TfrmMainRmt::ActionExecuteRuleExecute()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c || g->RuleID <= 0) return;
    // Decide on the rule's state now, not on the last poll's.
    if (!ReadCurrentStatus()) return;
    if (!g->RuleStatusExt->Active()) {
        ActionDlgEnableRule->trigger();
        return;
    }
    SendToCurrent(raExecute);
}

void TfrmMainRmt::ActionExecuteAllRulesExecute()
{
    TDmIPCClient* c = DmIPCClient();
    if (!c) return;
    QStringList ids;
    // Every rule in the list: the host decides what a disabled one does.
    for (int id : RuleModel->RuleIds()) ids << QString::number(id);
    if (ids.isEmpty()) return;
    QString info;
    // The ids go in a single call, so the host gets the complete list in the order shown.
    c->SetExecuteAction(ids.join(QLatin1Char(';')), raExecute, info);
    CheckLost();
}

void TfrmMainRmt::ActionEnableRuleExecute()
{
    SendToCurrent(raEnable);
}

void TfrmMainRmt::ActionDisableRuleExecute()
{
    SendToCurrent(raDisable);
}

// Refreshes RuleStatusExt for the current rule, where callers read the result after true. Both
// data modules are used without a null test, so callers must have checked them, and RuleID, before
// calling. On false the user has already seen the error.
bool TfrmMainRmt::ReadCurrentStatus()
{
    QString info;
    if (DmIPCClient()->GetRuleStatusExt(DmGlobalRmt()->RuleID, info)) return true;
    UserQuestion().Inform(TQuestionKind::Error, QString(), info);
    CheckLost();
    return false;
}

// The shared path for actions on the current rule. A RuleID of 0 or less means no rule is chosen
// and gives false without a message.
bool TfrmMainRmt::SendToCurrent(int actionId)
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c || g->RuleID <= 0) return false;
    QString info;
    if (c->SetExecuteAction(QString::number(g->RuleID), actionId, info)) return true;
    // The host's text is shown first, because CheckLost may open its own reconnect question.
    UserQuestion().Inform(TQuestionKind::Error, QString(), info);
    CheckLost();
    return false;
}

// Works as a toggle: the state is read afresh and the opposite action is triggered, so an outdated
// icon cannot turn the click the wrong way.
void TfrmMainRmt::btnRuleStatusClick()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c || g->RuleID <= 0) return;
    if (!ReadCurrentStatus()) return;
    if (g->RuleStatusExt->Active())
        ActionDisableRule->trigger();
    else
        ActionEnableRule->trigger();
}

void TfrmMainRmt::pmnMovingRulePopup()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    const QString ids = SelectedRuleIds();
    const bool any = !ids.isEmpty();
    ActionHoldRules->setEnabled(any);
    ActionReleaseRules->setEnabled(any);
    ActionResetInfoStatus->setEnabled(any);
    ActionCollapseAllGroups->setEnabled(true);
    // RuleStatusExt describes the current rule alone, so checkmarks may be shown only when the
    // selection is exactly that rule. "12;15" fails on the separator; "12" passes if RuleID is 12.
    const bool one = any && !ids.contains(QLatin1Char(';')) && g && ids.toInt() == g->RuleID;
    if (one) {
        const TIPCRuleStatusExt& e = *g->RuleStatusExt;
        // Hold and release are two views of one flag, so exactly one of them is checked.
        ActionHoldRules->setChecked(e.HoldState());
        ActionReleaseRules->setChecked(!e.HoldState());
        ActionEnableInfoStatus->setChecked(e.UseErrorCheck());
        // The information status can be switched only while the rule is not active.
        ActionEnableInfoStatus->setEnabled(!e.Active());
    } else {
        // Several rules, or one that is not current, have no common state to show, so the marks
        // are cleared.
        ActionHoldRules->setChecked(false);
        ActionReleaseRules->setChecked(false);
        ActionEnableInfoStatus->setChecked(false);
        ActionEnableInfoStatus->setEnabled(false);
    }
}

// Follows the action's check mark instead of flipping it, because RefreshRules also calls it
// directly after setting the mark from the stored option.
void TfrmMainRmt::ActionCollapseAllGroupsExecute()
{
    TDmAppOptionsRmt* o = DmAppOptionsRmt();
    if (!o) return;
    const bool collapse = ActionCollapseAllGroups->isChecked();
    o->SetRuleGrpCollapse(collapse);
    // Painting is held back so that the groups open or close in one repaint.
    lstbxMovingRule->setUpdatesEnabled(false);
    if (collapse)
        lstbxMovingRule->collapseAll();
    else
        lstbxMovingRule->expandAll();
    lstbxMovingRule->setUpdatesEnabled(true);
    SortList();
    SaveDmAppOptionsRmt();
}

void TfrmMainRmt::ActionPrintRTLogExecute()
{
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        UserQuestion().Inform(TQuestionKind::Information, QString(),
                              QStringLiteral("No default printer is set up: the log was not printed."));
        return;
    }
    QPrinter printer(info);
    // A separate document is printed, in the log's own font, so the log on screen keeps its cursor
    // and selection.
    QTextDocument doc;
    doc.setDefaultFont(mmRunTimeLog->font());
    doc.setPlainText(mmRunTimeLog->toPlainText());
    doc.print(&printer);
}

void TfrmMainRmt::ActionCopyRTLogExecute()
{
    // A log of nothing but blanks counts as empty, and no question is asked.
    if (mmRunTimeLog->toPlainText().trimmed().isEmpty()) return;
    if (!mmRunTimeLog->textCursor().hasSelection()) {
        // No is the default and leaves the clipboard as it was. After Yes the text stays selected
        // in the log.
        if (UserQuestion().Ask(TQuestionKind::Information, QString(), QStringLiteral("No Text Selected. Select All?"),
                               qbYes | qbNo, qbNo) != qbYes)
            return;
        mmRunTimeLog->selectAll();
    }
    mmRunTimeLog->copy();
}

void TfrmMainRmt::ActionGetFileFilterExecute()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c || g->RuleID <= 0) return;
    QString info;
    // The options serve only as a first test of the host: their content is not used, and a failure
    // ends the read before the filter is asked for.
    auto options = c->GetRuleOptions(g->RuleID, info);
    if (!options) {
        lblInformationError->setText(info);
        lblInformationError->show();
        CheckLost();
        return;
    }
    // Both answers go at once: the read only shows whether the host answers.
    c->GetFileFilter(g->RuleID, info);
    // A failure of the filter read shows no text; only a lost link has an effect.
    CheckLost();
}

void TfrmMainRmt::mniAboutClick()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c) return;
    QString info;
    // The host is asked before the box is built, so without an answer no box opens.
    auto app = c->GetAppInfo(info);
    if (!app) {
        CheckLost();
        return;
    }
    TfrmAbout about(this);
    about.lblVersion->setText(g->AppName + QStringLiteral(" Remote v") + g->AppVersion);
    about.lblHost->setText(QStringLiteral("Connected Host: "));
    about.lblHostValue->setText(app->Hostname());
    about.lblApp->setText(app->AppSrvVersion() ? QStringLiteral("Connected Srv: ") : QStringLiteral("Connected App: "));
    about.lblAppValue->setText(app->AppName());
    about.lblAppValue->setToolTip(app->AppExePath());
    for (QLabel* l : {about.lblHost, about.lblHostValue, about.lblApp, about.lblAppValue}) l->show();
    // The box lives on the stack and exec blocks, so the labels set above stay valid until it is
    // closed.
    about.exec();
}
