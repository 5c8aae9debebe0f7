#pragma once

#include "ConfigPaths.h"
#include "HostRunLock.h"
#include "RuleEdit.h"
#include "HostStop.h"
#include "StatusPanelLabel.h"
#include "StringList.h"

#include <QMainWindow>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

class ITrayIcon;
class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeView;
class QListView;
class QLineEdit;
class TRuleIconModel;
class TRuleListModel;
class TDmConfig;
class TDmRule;
class THotLogger;
class TJvCustomAppStorage;
class TfrmSelectDestination;
class TfrmSelectSource;
class TfrmSource;
class TfrmDisableThread;
class TfrmMRGroup;
class TfrmUserMode;
struct TUserModeForms;
class TfrmSplashScreen;
class TfrmMRInfo;
class TfrmNetworkDriveSetup;
class TfrmExportToRegistry;
struct TServiceControlOptions;
class TRuleLaunch;
class TServiceLink;
class IFormGeometryStore;
class TRulePopupWindows;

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

    // Whether the program holds its instance lock; the IPC server listens
    // only while it does (its socket replaces a stale one of that name).
    void SetInstanceLockCheck(std::function<bool()> held) { FInstanceLockHeld = std::move(held); }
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
    TRulePopupWindows* Popups() const { return FPopups.get(); }
    QString TitleText() const { return FTitleText; }
    bool MemLeak() const { return FMemLeak; }
    bool Expert() const { return FExpert; }
    QString ServiceText() const;  // the status bar's note on the service, empty when none
    // --- the service: while it runs this data folder's rules (it holds the
    // run lock) the rule commands go to it and the list shows its codes.
    static QString ServiceName();  // base name + "Srv"
    bool ServiceRunsRules() const { return FHeldByService; }
    TServiceLink& ServiceLink();
    // A rule's settings were stored here: says when the service takes them
    // and offers to send what it can take now.
    void ServiceSettingsChanged(TDmRule& rule);
    // A rule was added or duplicated here: says that the service runs it
    // only from its next start.
    void ServiceRuleAdded(const TDmRule& rule);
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
    QTreeView* lstbxMovingRule;  // the rule list over RuleModel
    TRuleListModel* RuleModel;
    QListView* lstbxMovingRuleIcons;  // the icon view of the same rules
    TRuleIconModel* RuleIconModel;
    QAction* mniIconViewStyle;
    QLineEdit* edtMovingRuleShortname;
    QAction* SaveShortname;  // the field's right-hand save button
    void mniIconViewStyleClick();
    void edtMovingRuleShortnameChange();
    void edtMovingRuleShortnameRightButtonClick();
    // Stores the display name (";" as ",", control codes dropped, at most 100 characters).
    void SetRuleDisplayName(TDmRule& rule, const QString& name);
    static QString CleanDisplayName(const QString& name);
    QWidget* pnlSource;
    TfrmSource* frmSource = nullptr;  // the rule panel, filling pnlSource
    QLabel* sttsCounter;
    QProgressBar* pbrSource;
    QProgressBar* pbrDestination;
    TStatusPanelLabel* sttsRule;
    QAction* mniCommonScanning;
    QAction* mniExecuteAllRules;
    QAction* StartStop1;
    QMenu* pmnTrayIcon;
    QMenu* mnuCommon;
    // The source panel of the rule editor, a window of its own made with
    // the main window (like the rule panel).
    TfrmSelectSource* frmSelectSource = nullptr;
    TfrmSelectDestination* frmSelectDestination = nullptr;  // the destination list
    // The rule function dialog made once, hidden: what the user-mode setup
    // lists of the destination panel (each use opens a panel of its own).
    QWidget* frmDestination = nullptr;
    TRuleEditContext& EditContext() { return *FEditContext; }

    // --- the rule list and the status pass
    QString SelectedRuleId() const;
    std::shared_ptr<TDmRule> SelectedRule() const;
    void SelectRule(const QString& ruleId);
    void UpdateRuleStatus();
    // Brings every row's picture up to the rule's code (after the window was minimised).
    void RefreshAllPictures();
    void ShowSelectedRule();
    // Shows the selected rule's code on btnRuleStatus when it differs from
    // the one shown last (force: in any case).
    void UpdateRuleStatusButton(bool force);
    // The status button's hint of a code; empty for the codes that leave it.
    static QString RuleStatusHint(int code);
    QToolButton* btnRuleStatus;
    // Above the list: execute the selected rule (asking to enable it first),
    // execute all rules, the rule information window, and "ID" + rule id.
    QToolButton* btnExecuteRule;
    QToolButton* btnExecuteRules;
    QToolButton* imgRuleInfo;
    QLabel* lblMovingRuleId;
    void btnExecuteRuleClick();
    // The rule id of "/RULEID:n" or "/RULEID=n" on the command line, 0 when none.
    static int RuleIdArgument(const QStringList& arguments);
    QMenu* pmnLegend;  // "Icon Legend:", the status pictures with their meaning

    // --- search and sort
    QLineEdit* edtFindRule;
    QLabel* lblFindRule;
    QAction* mniSorted;  // "Sort Moving Rules"
    // Finds the first rule (from the top, or after the last one found when
    // next) whose display name begins with the text, letter case aside.
    void edtFindRuleChange();
    void edtFindRuleNext();
    int FoundItemId() const { return FFoundItemId; }
    void mniSortedClick();

    // --- rule commands (one action each, shared by menus and buttons)
    QAction* mniAddRule1;
    QAction* mniDuplicateRule1;
    QAction* mniDeleteRule;
    QAction* mniDeleteRules;
    QAction* mniEnableRule;
    QAction* mniEnableMR;
    QAction* mniDisableMR;
    QAction* mniHold;
    QAction* mniRelease;
    QAction* mniResetErrorStatus;
    QAction* mniResetCounter;
    QAction* mniExecuteRule;
    QAction* mniEnableGroup;
    QAction* mniDisableGroup;
    QAction* mniErrorStatusChk;  // "Enable Info Status"
    QAction* ResetCounter1;      // "Reset Counter" of the status bar's popup
    QMenu* pmnStatusBar;
    QMenu* mnuMovingRule;
    QMenu* pmnMovingRule;
    QList<QAction*> RuleSetupActions;  // enabled only while the rule is inactive
    static constexpr int MaxRules = 1000;
    // A new rule with the lowest free id (1..1000); nullptr with the reason
    // in why when none is free.
    std::shared_ptr<TDmRule> AddNewRule(bool readSettings, QString* why = nullptr);
    // False when nothing was deleted.
    bool DeleteRule(const QString& ruleId, bool ask);
    void SetRuleActive(bool active, const std::shared_ptr<TDmRule>& rule);
    void SetRuleMenusEnabled(bool editable);
    void mniAddRule1Click();
    void mniDuplicateRule1Click();
    void mniDeleteRuleClick();
    void mniDeleteRulesClick();
    void mniEnableRuleClick();
    void mniHoldClick(bool hold);
    // Enables or disables every rule of the selected rule's group, after asking.
    void mniEnableGroupClick(bool enable);
    void mniErrorStatusChkClick();
    void mniExecuteRuleClick();
    void mniRuleParametersClick();
    void mniPascalScriptClick();
    void mniAdvancedClick();
    void mniCommonExecuteRulesClick();
    void pmnMovingRulePopup();
    QStringList SelectedRuleIds() const;
    // The wait dialog's tick and step limit (tests shorten them).
    void SetDisableWait(int intervalMs, int steps);
    TfrmDisableThread* DisableDialog() const { return FDisableDialog; }
    // A disabled rule whose threads have not ended yet: menus stay off,
    // sessions and claims are kept.
    bool RuleStopping(const QString& ruleId) const { return FStoppingRules.contains(ruleId); }
    static QString WorkFolderOf(int ruleId);
    static QString CryptoWorkFolderOf(int ruleId);

    // --- groups
    QAction* AddMRGroup1;
    QAction* SetMRGroup1;
    QAction* RenMRGroup1;
    QAction* DelMRGroup1;
    QAction* mniCollapseAllGroups;
    QAction* mniSortGroups;
    void AddMRGroup1Click();
    void SetMRGroup1Click();
    void RenMRGroup1Click();
    void DelMRGroup1Click();
    void mniCollapseAllGroupsClick();
    void mniSortGroupsClick();
    void CollapseAllGroups(bool collapse);
    void SortGroups(bool sorted);
    // The open group dialog, nullptr when none.
    TfrmMRGroup* GroupDialog() const { return FGroupDialog; }
    // Moves the rules into the group (their GroupName written).
    void WriteRuleGroup(const QStringList& ruleIds, int groupId);

    // --- user modes
    QAction* mniUserMode;
    QMenu* pmnUserMode;
    QAction* ExpertUserMode1;
    QAction* BasicUserMode1;
    void mniUserModeClick();
    TfrmUserMode* UserModeDialog() const { return FUserModeDialog; }
    TUserModeForms UserModeForms() const;
    // Mode := mode, stored, applied (the visibility keys are not touched).
    void SetUserMode(int mode);
    // Applies a mode to the forms and to each destination panel opened from
    // now on; -1 until a mode was applied (everything shown).
    void ApplyUserMode(int mode);
    int AppliedUserMode() const { return FUserModeApplied; }

    // --- a rule's folders: the selected rule's backup folder, source and
    // destination entry index (from 0), and the data folder
    void OpenBackupFolder(const QString& path);
    void OpenSourceFolder(const QString& source);
    void OpenDestinationFolder(int index);
    void mniSettingsClick();

    // --- launchers. Every rule launcher runs through one guard: a selected
    // rule, not reading its settings, held and carrying the edit mark while
    // its dialog is open.
    QAction* mniCommonSMTPSetup;
    QAction* mniScanSetup;
    QAction* mniLogging;
    QAction* mniRuleInfo;
    QAction* mniPrecondition;
    QAction* mniRuleEvents;
    QAction* mniCommand;
    QAction* mniPascalScript;
    QAction* mniRuleParameters;
    QAction* mniAdvanced;
    QAction* mniSettings;
    QAction* mniNetworkDrive;
    QAction* mniHelp;
    QAction* mniIconLengend;
    QAction* mniAbout;
    void mniRuleInfoClick();
    void mniHelpClick();
    void mniIconLengendClick();
    void mniNetworkDriveClick();
    void mniAboutClick();
    // The open windows; nullptr when none (they free themselves when closed).
    TfrmMRInfo* RuleInfoWindow() const;
    TfrmNetworkDriveSetup* NetworkDriveWindow() const;

    // --- service setup and settings export and import
    QAction* mniService;
    QAction* mniExportSettings;
    QAction* mniImportSettings;
    void mniServiceClick();
    void mniExportSettingsClick();
    void mniImportSettingsClick();
    TfrmExportToRegistry* ServiceSetupWindow() const;
    // The service program beside this program, controlled through systemctl.
    TServiceControlOptions ServiceOptions() const;
    void SetServiceOptions(const TServiceControlOptions& options);
    // --- the options and the built-in server setups
    QAction* mniOptions = nullptr;
    QAction* mniHTTPServer = nullptr;
    QAction* mniFTPServer1 = nullptr;
    void mniOptionsClick();
    void mniHTTPServerClick();
    void mniFTPServer1Click();
    // Makes the server holder and starts the servers by their stored switches.
    void StartBuiltInServers();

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
    void StartNetworkDrives(TJvCustomAppStorage& settings);
    void StopNetworkDrives();
    void ShowRuleProgress(TDmRule& rule);
    // An info field of the rule panel: the text, its start (the progress) in sight.
    static void ShowInfoText(QLineEdit* edit, const QString& text);
    static QStringList RunTimeLogLines(TDmRule& rule);
    void BuildRuleActions(QMenu* rule);
    void BuildGroupActions();
    void BuildStatusButton(QWidget* parent);
    void FindRuleFrom(int start);
    void TreeSelectionToIcons();
    void IconSelectionToTree();
    TfrmMRGroup* MakeGroupDialog(const QString& caption);
    QStringList StoredGroupNames();
    void ShowGroupRows();
    void AddGroupRound();
    void UpdateRuleMenus(TDmRule& rule);
    void FinishRuleActive(const std::shared_ptr<TDmRule>& rule);
    void FinishPendingDisables();
    bool WriteRuleOptions(TDmRule& rule);
    void WriteRuleIdList();
    bool RefusedWhileServiceRuns(const QString& what);
    // Kind 12 to the service; false (told and logged) when it did not take it.
    bool ServiceCommand(const QString& what, const QStringList& ruleIds, int actionId);
    bool ServiceSetRuleActive(bool active, const std::shared_ptr<TDmRule>& rule);
    void MirrorServiceState(TDmRule& rule, bool active, bool hold);
    void ServiceStatusPass();
    bool ServiceCode(const QString& ruleId, int& code) const;
    void ReadStoredRuleStates();
    void TakeScanningBack();
    bool ClearWorkFolder(const QString& folder, const QString& failText);
    void DeleteRuleLeftovers(int ruleId, const QString& ruleIdPath);
    void CreateEditorWindows();
    // The rule launchers of the "Moving Rule" menu: Scan Setup (top) or the
    // setup group below the rule commands.
    void BuildRuleLaunchers(QMenu* rule, bool top);
    QAction* AddRuleLauncher(QMenu* menu, const char* name, const QString& caption,
                             const std::function<void(TRuleLaunch&)>& work);
    void LaunchForRule(const char* where, const std::function<void(TRuleLaunch&)>& work);
    // "Disable Moving Rule First. Do it now?" for an active rule; true when
    // the rule is inactive and idle now.
    bool AskRuleEditable(TDmRule& rule);
    // Hands the selected rule (or none) to the editor; the same rule again
    // is a status tick for the rule panel.
    void EditorShowRule(const std::shared_ptr<TDmRule>& rule);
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
    bool FSMTPSetupMade = false;
    bool FIPCServerMade = false;
    bool FIPCServerNamed = false;
    std::function<bool()> FInstanceLockHeld;
    std::unique_ptr<TRulePopupWindows> FPopups;
    bool FExitRequested = false;
    bool FStopping = false;
    bool FStopped = false;
    bool FHeldByService = false;
    // Scanning is off because the service took it (not by the user's switch).
    bool FScanOffForService = false;
    QString FScanNote;  // the status bar's note after the service stopped
    std::unique_ptr<TServiceLink> FServiceLink;
    QHash<QString, int> FServiceCodes;
    bool FServiceCodesValid = false;
    qint64 FServiceMirrorAfter = 0;  // ms since the epoch: no state read from the service before
    QString FServiceLinkNote;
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
    QStringList FShownLog;  // the lines mmRunTimeLog shows
    QMap<QString, bool> FStoppingRules;  // rule id -> the state asked
    TfrmDisableThread* FDisableDialog = nullptr;
    TfrmMRGroup* FGroupDialog = nullptr;
    TfrmUserMode* FUserModeDialog = nullptr;
    int FUserModeApplied = -1;
    QPointer<TfrmMRInfo> frmMRInfo;
    QPointer<TfrmNetworkDriveSetup> frmNetworkDriveSetup;
    QPointer<TfrmExportToRegistry> frmExportToRegistry;
    std::shared_ptr<TServiceControlOptions> FServiceOptions;  // set by tests; none: ServiceOptions()'s defaults
    int FFoundItemId = 0;
    bool FSyncingSelection = false;
    int FDisableInterval = 1000;
    int FDisableSteps = 180;
    std::unique_ptr<TStringList> FLogNameList;
    TStringList FRuleIdList;
    TDmConfig* FConfig = nullptr;  // owned
    std::unique_ptr<THotLogger> FGLogger;
    std::unique_ptr<TRuleEditContext> FEditContext;
    // The run-time store as the place where dialogs keep their geometry.
    std::unique_ptr<IFormGeometryStore> FFormStore;
};
