#pragma once

#include "ConfigPaths.h"
#include "HostRunLock.h"
#include "HostStop.h"
#include "StringList.h"

#include <QMainWindow>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>

class ITrayIcon;
class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TDmConfig;
class TDmRule;
class THotLogger;
class TJvCustomAppStorage;
class TfrmSplashScreen;

// What the program's start settled before the window: the data folder and
// its sub-folders, and the notes of folders it passed over.
struct TDesktopFolders {
    TDataFolders Folders;
    QStringList Notes;
    // Set when the service's own data folder exists but this user cannot use it.
    QString ServiceFolderWarning;
};

// The main window: hosts the engine (configuration database, rules, common
// cycle, status pass), the rule list, menus, status bar and tray icon, and
// stops everything in order on close, logout or a signal. Only one host of
// a data folder runs rules at a time: the one holding its run lock.
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // tray: the tray seam (owned); nullptr makes the system tray's.
    TfrmMain(const QStringList& arguments, const TDesktopFolders& folders, ITrayIcon* tray = nullptr,
             QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The start-up. False with the reason when the program cannot go on.
    bool FormCreate(TfrmSplashScreen* splash, QString& error);
    // Shows the window, or keeps it hidden when it starts in the tray.
    void ShowAtStart();

    // --- scanning (the common switch)
    void SetScanningStatus(bool on);
    void SetRuleTriggers(bool on, TDmRule& rule);
    void mniCommonScanningClick();
    bool Scanning() const { return FScanning; }

    // --- tray
    void HideToTray();
    void RestoreFromTray();
    bool TrayShown() const;  // a tray is there and MinimizeToTray is on
    ITrayIcon* TrayIcon() const { return FTray; }
    void EXIT1Click();

    // --- the stop: closing switch, triggers off, wait without a nested event
    // loop (the rules still busy named), save what the stop owns, free rules
    // then modules; Stopped() at the end. A second request is ignored;
    // CancelTransfers cuts the wait short.
    void StartStop();
    void CancelTransfers() { FCancelNow.store(true); }
    bool Stopping() const { return FStopping; }
    bool HasStopped() const { return FStopped; }
    void SetStopTimeLimit(std::chrono::milliseconds wait, std::chrono::milliseconds cancelGrace);
    // A signal (SIGTERM, SIGHUP) or logout: the stop; a second one cancels transfers.
    void StopRequested();

    // --- state for the status bar, the tests and the application
    bool StartupComplete() const { return FStartupComplete; }
    int CyclusTime() const { return FCyclusTime; }
    const TDataFolders& Folders() const { return FFolders.Folders; }
    TDmConfig* Config() const { return FConfig; }
    const THostRunLock& RunLock() const { return FRunLock; }
    QString TitleText() const { return FTitleText; }
    bool MemLeak() const { return FMemLeak; }
    bool Expert() const { return FExpert; }
    QString ServiceText() const;  // the status bar's note on the service, empty when none
    void ProgramLog(const QString& text);
    static QString NotAvailableText(const QString& caption);

    // Widgets the other parts use.
    QTimer* tmrCyclus;
    QTimer* tmrStatusUpd;
    QTimer* tmrStopWait;
    // Writes changed files counters once a minute while the program runs
    // (the minute writer's timer, as in the service).
    QTimer* tmrRunTime;
    QSplitter* SplitterLeft;
    QWidget* pnlLeft;
    QLabel* lblDataFolder;
    QLabel* lblServiceWarning;
    QTreeWidget* lvRules;
    QWidget* pnlSource;
    QLabel* sttsCounter;
    QProgressBar* pbrSource;
    QProgressBar* pbrDestination;
    QLabel* sttsRule;
    QAction* mniCommonScanning;
    QAction* mniExecuteAllRules;
    QAction* StartStop1;
    QMenu* pmnTrayIcon;
    QMenu* mnuCommon;

    void tmrCyclusTimer();
    void tmrStatusUpdTimer();
    // Writes the files counters changed since the last write (one
    // transaction, only of rules still stored); false with the reason.
    bool SaveRunTimeValues(QString& error);
    void SplitterLeftMoved();
    void StepWindowSize();

Q_SIGNALS:
    void Stopped();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildWindow();
    void BuildMenus();
    QAction* AddNotAvailable(QMenu* menu, const QString& caption);
    void ReadGlobalSettings(TJvCustomAppStorage& settings);
    void LoadRules(TfrmSplashScreen* splash);
    QTreeWidgetItem* GroupItem(const QString& header);
    void StartNetworkDrives(TJvCustomAppStorage& settings);
    void StopNetworkDrives();
    void UpdateRuleStatus();
    void RefreshView();
    void ShowSelectedRule();
    void RestoreGeometry();
    void SaveGeometry();
    void KeepRunLock();
    bool TakeRunLockForScanning();
    void StopWaitTick();
    void FinishStop();
    void SaveWhatTheStopOwns();
    void FreeModules();

    QStringList FArguments;
    TDesktopFolders FFolders;
    ITrayIcon* FTray;
    bool FMemLeak = false;
    bool FExpert = false;
    bool FStartupComplete = false;
    bool FScanning = true;
    bool FSorted = false;
    bool FMinimizeToTray = false;
    bool FLockedFilesMade = false;
    bool FExitRequested = false;
    bool FStopping = false;
    bool FStopped = false;
    bool FHeldByService = false;
    std::atomic<bool> FClosing{false};
    std::atomic<bool> FCancelNow{false};
    int FCyclusTime = 5000;
    QString FTitleText;
    QString FProgramLogFile;
    std::chrono::milliseconds FStopWait{30000};
    std::chrono::milliseconds FCancelGrace{10000};
    THostStopWait FStopWaitState;
    THostMinuteWriter* FMinuteWriter;  // owned (child)
    THostRunLock FRunLock;
    std::unique_ptr<TStringList> FLogNameList;
    TStringList FRuleIdList;
    std::map<QString, QTreeWidgetItem*> FRuleItems;  // rule id -> list item
    TDmConfig* FConfig = nullptr;  // owned
    std::unique_ptr<THotLogger> FGLogger;
};
