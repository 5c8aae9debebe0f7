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
#include "RuleList.h"
#include "RuleObject.h"
#include "TrayIcon.h"
#include "UnitTypesRuleOptions.h"
#include "UserQuestion.h"

#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVariant>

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
    }
    if (!FScanning) FRunLock.ReleaseIfIdle([] { return HostAnyRuleBusy(); });
    FHeldByService = !FRunLock.Held() && FRunLock.HeldByOther();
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
    HostUpdateRuleStatus(FScanning);
}

bool TfrmMain::SaveRunTimeValues(QString& error)
{
    return FMinuteWriter->SaveRunTimeValues(error);
}

void TfrmMain::RefreshView()
{
    for (const auto& entry : TRuleList::Global().Snapshot()) {
        auto it = FRuleItems.find(entry.first);
        if (it == FRuleItems.end() || !entry.second) continue;
        const int code = entry.second->RuleStatus.load();
        if (it->second->data(0, Qt::UserRole + 1).toInt() != code || it->second->icon(0).isNull()) {
            it->second->setData(0, Qt::UserRole + 1, code);
            it->second->setIcon(0, RuleStatusIcon(code));
        }
    }
    if (!FStopping) ShowSelectedRule();
}

void TfrmMain::ShowSelectedRule()
{
    QTreeWidgetItem* item = lvRules->currentItem();
    const QString id = item ? item->data(0, Qt::UserRole).toString() : QString();
    const std::shared_ptr<TDmRule> rule = id.isEmpty() ? nullptr : TRuleList::Global().Find(id);
    if (!rule) {
        sttsCounter->clear();
        if (!FStopping) sttsRule->clear();
        return;
    }
    sttsCounter->setText(QString::number(rule->MRFilesCounter.load()));
    sttsRule->setText(rule->DisplayName() + QStringLiteral(" (") + id + QLatin1Char(')'));
}

void TfrmMain::tmrStatusUpdTimer()
{
    if (!FStartupComplete) return;
    try {
        UpdateRuleStatus();
        if (!FStopping) KeepRunLock();
        if (!isMinimized() && isVisible()) RefreshView();
    } catch (const std::exception& e) {
        ProgramLog(QStringLiteral("TfrmMain tmrStatusUpdTimer Exception Message: ") +
                   QString::fromLocal8Bit(e.what()));
    }
}
