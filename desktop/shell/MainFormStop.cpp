// The orderly stop without a nested event loop: the closing switch refuses
// every start, triggers go off, running cycles are told to end and watched
// from a timer (the rules still busy named) until they have, or the time
// limit cancels their transfers; then only what the stop owns is written
// (hold states and counters of rules still stored), the rules are freed
// before the modules they use, and Stopped() is emitted.

#include "AdvancedApp.h"
#include "DmServers.h"
#include "AppStorage.h"
#include "Config.h"
#include "FormStorage.h"
#include "HostRules.h"
#include "IPCServer.h"
#include "LockedFiles.h"
#include "LogHotLogger.h"
#include "MainForm.h"
#include "ServiceLink.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleInterfaces.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "RulePopupWindows.h"
#include "ScheduleEvents.h"
#include "TfrmNetworkDriveSetup.h"
#include "TrayIcon.h"
#include "UnitTypesRuleOptions.h"
#include "UserMode.h"

#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include <exception>

void TfrmMain::SetStopTimeLimit(std::chrono::milliseconds wait, std::chrono::milliseconds cancelGrace)
{
    FStopWait = wait;
    FCancelGrace = cancelGrace;
}

void TfrmMain::StopRequested()
{
    if (FStopping) {
        if (!FCancelNow.exchange(true)) ProgramLog(QStringLiteral("Stop requested again: cancelling running transfers"));
        return;
    }
    FExitRequested = true;
    StartStop();
}

void TfrmMain::StartStop()
{
    if (FStopping || FStopped) return;  // a second close is ignored
    FStopping = true;
    FClosing.store(true);
    ProgramLog(QStringLiteral("Stopping"));
    // No request reaches a rule that is stopping; the built-in servers go with the modules.
    if (FIPCServerMade && DmIPCServer()) DmIPCServer()->StopIPCServer();
    tmrCyclus->stop();
    mniCommonScanning->setText(QStringLiteral("Exit Scanning"));
    mniCommonScanning->setEnabled(false);
    StartStop1->setEnabled(false);
    mniExecuteAllRules->setEnabled(false);
    FTray->SetToolTip(QStringLiteral("Terminating Threads.."));
    sttsRule->setText(QStringLiteral(" Terminating Threads.."));
    SaveGeometry();
    FStopWaitState.Begin(FStopWait, FCancelGrace, [this](const QString& line) { ProgramLog(line); });
    FMinuteWriter->Stop();
    // The wait runs from the event loop; Stopped() never comes inside this call.
    tmrStopWait->start();
}

void TfrmMain::StopWaitTick()
{
    std::vector<TDmRule*> busy;
    if (!FStopWaitState.Tick(FCancelNow.load(), &busy)) {
        QStringList names;
        for (TDmRule* rule : busy)
            names << rule->DisplayName() + QStringLiteral(" (") + QString::number(rule->RuleID) + QLatin1Char(')');
        const QString text = QStringLiteral("Terminating Threads.. waiting for ") + names.join(QStringLiteral(", "));
        if (statusBar()->currentMessage() != text) statusBar()->showMessage(text);
        return;
    }
    tmrStopWait->stop();
    FinishStop();
}

void TfrmMain::SaveWhatTheStopOwns()
{
    HostSaveWhatTheStopOwns(FConfig, FStopWaitState.Rules(), [this](const QString& line) { ProgramLog(line); });
}

void TfrmMain::FinishStop()
{
    try {
        SaveWhatTheStopOwns();
    } catch (const std::exception& e) {
        ProgramLog(QStringLiteral("TfrmMain TerminateRuleThreads Exception Message: ") + QString::fromLocal8Bit(e.what()));
    }
    tmrStatusUpd->stop();
    FreeModules();
    FStopped = true;
    FStopping = false;
    ProgramLog(QStringLiteral("Stopped"));
    if (FGLogger) FGLogger->StopLogger();
    FTray->SetVisible(false);
    hide();
    Q_EMIT Stopped();
}

void TfrmMain::FreeModules()
{
    // The editor lets go of its rule before the rules are freed.
    EditorShowRule(nullptr);
    // No popup waits on a rule that goes.
    FPopups.reset();
    // The IPC server and the built-in servers before the rules their requests read.
    if (FIPCServerMade) CreateDmIPCServer(false);
    FIPCServerMade = false;
    FIPCServerNamed = false;
    CreateDmServers(false);
    // The rules go first: they use the locked-files list, the loggers and the stores freed below.
    HostFreeRules(FRunLock);
    RuleModel->Clear();
    if (FLockedFilesMade) CreateDmLockedFiles(false);
    FLockedFilesMade = false;
    if (FSMTPSetupMade) SrvCreateSMTPSetup(false, nullptr);
    FSMTPSetupMade = false;
    FLogNameList.reset();
    if (FUserModeDialog) {
        FUserModeDialog->close();  // keeps its place
        delete FUserModeDialog;
    }
    CreateDmUserMode(false);
    if (frmNetworkDriveSetup) frmNetworkDriveSetup->close();  // stores nothing
    StopNetworkDrives();
    CreateDmAdvancedApp(false);
    if (FormGeometryStore() == FFormStore.get()) SetFormGeometryStore(nullptr);
    delete FConfig;
    FConfig = nullptr;
}

TfrmMain::~TfrmMain()
{
    if (FormGeometryStore() == FFormStore.get()) SetFormGeometryStore(nullptr);
    // A window freed without its stop (a failed start-up) still frees in order.
    if (!FStopped) {
        FClosing.store(true);
        tmrCyclus->stop();
        tmrStatusUpd->stop();
        tmrStopWait->stop();
        FMinuteWriter->Stop();
        for (const auto& e : TRuleList::Global().Snapshot())
            if (e.second) {
                e.second->SourceThread.Terminate();
                e.second->DestinationThread.Terminate();
            }
        // Nothing is written: a half-built window must not store a partial rule list.
        FreeModules();
    }
    if (FGLogger) FGLogger->StopLogger();
}
