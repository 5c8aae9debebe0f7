// The common scanning switch, the common cycle, the status pass and the run
// lock the desktop program shares with the service.

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "Config.h"
#include "GlobalProgram.h"
#include "MainForm.h"
#include "HostRules.h"
#include "Pictures.h"
#include "RuleInterfaces.h"
#include "LogRunTime.h"
#include "LogView.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "TfrmSource.h"
#include "RuleObject.h"
#include "TrayIcon.h"
#include "UnitTypesRuleOptions.h"
#include "UserQuestion.h"

#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTreeView>
#include <QVariant>

#include <algorithm>
#include <exception>

void TfrmMain::SetRuleTriggers(bool on, TDmRule& rule)
{
    HostSetRuleTriggers(on, rule, FStartupComplete);
}

void TfrmMain::SetScanningStatus(bool on)
{
    FScanning = on;
    RuleEnv().Scanning.store(on);
    const QString caption = on ? QStringLiteral("Disable Scanning") : QStringLiteral("Enable Scanning");
    mniCommonScanning->setText(caption);
    StartStop1->setText(caption);
    StartStop1->setIcon(RuleStatusIcon(on ? 1 : 3));
    FTray->SetPicture(on ? 3 : 1);
    if (on && !FClosing.load())
        tmrCyclus->start();
    else
        tmrCyclus->stop();
    HostSetAllRuleTriggers(on && !FClosing.load(), FStartupComplete);
}

bool TfrmMain::TakeRunLockForScanning()
{
    QString error;
    bool heldByOther = false;
    if (FRunLock.TryHold(&error, &heldByOther)) {
        FHeldByService = false;
        return true;
    }
    FHeldByService = heldByOther;
    ProgramLog(heldByOther ? ServiceText() + QStringLiteral(": scanning stays off") : error);
    return false;
}

void TfrmMain::mniCommonScanningClick()
{
    if (FClosing.load()) return;
    bool on = !FScanning;
    if (FStartupComplete && on && !TakeRunLockForScanning()) {
        // The service runs this data folder's rules: both scanning would
        // deliver files twice or delete them under the other.
        if (FHeldByService)
            UserQuestion().Inform(TQuestionKind::Warning, ProgramBaseName(),
                                  QStringLiteral("Corventa Service Version '") + ProgramBaseName() +
                                      QStringLiteral("Srv' already running. Scanning stays off."));
        else
            UserQuestion().Inform(TQuestionKind::Error, ProgramBaseName(),
                                  QStringLiteral("Scanning stays off: ") + FRunLock.FileName() +
                                      QStringLiteral(" cannot be locked"));
        on = false;
    }
    // Switched by the user: a service that stops later gives back what the
    // user last asked for.
    FScanOffForService = !on && FHeldByService;
    FScanNote.clear();
    if (TDmAdvancedApp* app = DmAdvancedApp(); app && app->SaveScanning() && FConfig && FConfig->Connected()) {
        app->SetScanningState(on);
        FConfig->AppDBStore().WritePersistent(TDmAdvancedApp::StoragePath, app, true);
    }
    SetScanningStatus(on);
    tmrStatusUpdTimer();
}

void TfrmMain::tmrCyclusTimer()
{
    if (FClosing.load()) return;
    try {
        HostCommonCycle();
    } catch (const std::exception& e) {
        ProgramLog(QStringLiteral("TfrmMain tmrCyclusTimer Exception Message: ") + QString::fromLocal8Bit(e.what()));
    }
}

void TfrmMain::KeepRunLock()
{
    if (FScanning && !FRunLock.Held() && !TakeRunLockForScanning()) {
        // The service took over (started later, or continued): this host stops scanning.
        SetScanningStatus(false);
        FScanOffForService = FHeldByService;
        FScanNote.clear();
    }
    if (!FScanning) FRunLock.ReleaseIfIdle([] { return HostAnyRuleBusy(); });
    FHeldByService = !FRunLock.Held() && FRunLock.HeldByOther();
    // The service has stopped (or was found stopped): this host scans as it
    // would at its start.
    if (!FHeldByService && FScanOffForService && !FScanning) TakeScanningBack();
    const QString text = ServiceText();
    if (statusBar()->currentMessage() != text) {
        if (text.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(text);
    }
}

void TfrmMain::UpdateRuleStatus()
{
    const bool shown = !isMinimized();
    // A rule that is not ready shows the error picture.
    HostUpdateRuleStatus(FScanning, [&](const QString& id, TDmRule& rule, bool initialised) {
        if (!initialised) {
            RuleModel->SetUninitialised(id, true);
            return;
        }
        // While the service runs the rules, the list shows its codes.
        if (int code = 0; ServiceCode(id, code)) rule.RuleStatus.store(code);
        if (shown) RuleModel->SetCode(id, rule.RuleStatus.load());
    });
}

bool TfrmMain::SaveRunTimeValues(QString& error)
{
    return FMinuteWriter->SaveRunTimeValues(error);
}

void TfrmMain::RefreshAllPictures()
{
    TRuleList::Global().ForEach([&](const TRuleList::TEntry& entry) {
        if (entry.second && entry.second->RuleInitialised.load())
            RuleModel->SetCode(entry.first, entry.second->RuleStatus.load());
    });
}

QString TfrmMain::SelectedRuleId() const
{
    return TRuleListModel::RuleIdOf(lstbxMovingRule->currentIndex());
}

std::shared_ptr<TDmRule> TfrmMain::SelectedRule() const
{
    const QString id = SelectedRuleId();
    return id.isEmpty() ? nullptr : TRuleList::Global().Find(id);
}

void TfrmMain::SelectRule(const QString& ruleId)
{
    const QModelIndex index = RuleModel->IndexOfRule(ruleId);
    if (!index.isValid()) return;
    lstbxMovingRule->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    lstbxMovingRule->scrollTo(index);
}

void TfrmMain::ShowSelectedRule()
{
    const std::shared_ptr<TDmRule> rule = SelectedRule();
    // The editor takes the rule first: the page restored below belongs to it.
    EditorShowRule(rule && rule->RuleInitialised.load() ? rule : nullptr);
    if (!rule || !rule->RuleInitialised.load()) {
        sttsCounter->clear();
        if (!FStopping) sttsRule->clear();
        lblMovingRuleId->clear();
        FShownLog.clear();
        frmSource->mmRunTimeLog->clear();
        frmSource->edtSourceInfo->clear();
        frmSource->edtDestinationInfo->clear();
        return;
    }
    rule->RuleReadingSettings.store(true);
    const QString id = QString::number(rule->RuleID);
    sttsRule->setText(QStringLiteral(" ") + rule->DisplayName() + QStringLiteral(", ID") + id);
    lblMovingRuleId->setText(QStringLiteral("ID") + id);
    UpdateRuleMenus(*rule);
    edtMovingRuleShortname->setText(rule->DisplayName());
    SaveShortname->setVisible(false);
    FShownLog.clear();
    UpdateLogView(*frmSource->mmRunTimeLog, FShownLog, RunTimeLogLines(*rule));
    rule->RunTimeLoggerUpd.store(false);
    // A page the user mode hides is no page to restore.
    if (rule->SourceTabIndex >= 0 && rule->SourceTabIndex < frmSource->pclSource->count() &&
        frmSource->pclSource->isTabVisible(rule->SourceTabIndex))
        frmSource->pclSource->setCurrentIndex(rule->SourceTabIndex);
    rule->RuleReadingSettings.store(false);
    ShowRuleProgress(*rule);
    UpdateRuleStatusButton(true);
}

void TfrmMain::ShowInfoText(QLineEdit* edit, const QString& text)
{
    if (edit->text() == text) return;
    edit->setText(text);
    edit->setCursorPosition(0);
}

void TfrmMain::ShowRuleProgress(TDmRule& rule)
{
    ShowInfoText(frmSource->edtSourceInfo, rule.SourceInfoLine());
    ShowInfoText(frmSource->edtDestinationInfo, rule.DestinationInfoLine());
    if (rule.RunTimeLoggerUpd.exchange(false))
        UpdateLogView(*frmSource->mmRunTimeLog, FShownLog, RunTimeLogLines(rule));
    // Progress outside 0..100 is put back into it, on the rule as well.
    auto clamp = [](TRuleProgress& value) {
        const qint64 v = value.load();
        const qint64 c = std::clamp<qint64>(v, 0, 100);
        if (c != v) value.store(c);
        return int(c);
    };
    const int source = clamp(rule.SourceRuleProgress);
    const int destination = clamp(rule.DestinationRuleProgress);
    if (pbrSource->value() != source) pbrSource->setValue(source);
    if (pbrDestination->value() != destination) pbrDestination->setValue(destination);
    const QString counter = QStringLiteral(" %1").arg(rule.MRFilesCounter.load(), 10, 10, QLatin1Char('0'));
    if (sttsCounter->text() != counter) sttsCounter->setText(counter);
    // The rule panel rebuilds the report when the rule marked it.
    if (frmSource) frmSource->StatusTick();
    rule.RuleUpdateHtml.store(false);
}

QStringList TfrmMain::RunTimeLogLines(TDmRule& rule)
{
    auto* log = qobject_cast<TRunTimeLogger*>(rule.Slot(QStringLiteral("RunTimeLogger")));
    return log ? log->LogList()->Snapshot() : QStringList();
}

void TfrmMain::tmrStatusUpdTimer()
{
    if (!FStartupComplete) return;
    try {
        if (!FStopping) KeepRunLock();
        if (FHeldByService && !FStopping)
            ServiceStatusPass();
        else
            FServiceCodesValid = false;
        UpdateRuleStatus();
        if (!isMinimized() && isVisible() && !FStopping)
            if (const std::shared_ptr<TDmRule> rule = SelectedRule(); rule && rule->RuleInitialised.load()) {
                if (!FHeldByService || !FServiceCodesValid) ShowRuleProgress(*rule);
                // Switched elsewhere (the console, the HTTP server, a script): the menus follow.
                if (mniExecuteRule->isEnabled() != rule->DmRuleOptions->Active()) UpdateRuleMenus(*rule);
                // After the codes of this pass: the button shows the current one.
                UpdateRuleStatusButton(false);
            }
        FinishPendingDisables();
    } catch (const std::exception& e) {
        ProgramLog(QStringLiteral("TfrmMain tmrStatusUpdTimer Exception Message: ") +
                   QString::fromLocal8Bit(e.what()));
    }
}
