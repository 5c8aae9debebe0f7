#pragma once

// The remote console's main window: the host's rules by group with their
// status pictures, the selected rule's run-time log, report and
// information, its progress and file counter, and the rule actions. All
// data comes by polling the host through the global IPC client; a lost
// connection stops the polls and says so.

#include <QMainWindow>
#include <QStringList>

class QAction;
class QItemSelection;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class QTimer;
class QToolButton;
class QTreeView;
class TRmtRuleModel;
class TSplitter;
class TSynCorventaSyn;

class TfrmMainRmt : public QMainWindow {
    Q_OBJECT
public:
    // arguments: the command line from index 0 on ("/MEMLEAK", "/EXPERT").
    // dataFolders: where the hosts' sockets are looked for and the first
    // usable one holds the console's settings (default: the hosts' data
    // folder candidates). programFile: the console's own file, whose name
    // gives the hosts' base name (default: the running program's).
    explicit TfrmMainRmt(const QStringList& arguments, const QStringList& dataFolders = {},
                         const QString& programFile = {}, QWidget* parent = nullptr);
    ~TfrmMainRmt() override;

    // --- controls
    QTreeView* lstbxMovingRule;
    TRmtRuleModel* RuleModel;
    QToolButton* btnRuleStatus;
    QToolButton* btnExecuteRule;
    QToolButton* btnExecuteRules;
    QPushButton* btnSourceFileFilter;
    QLineEdit* edtMovingRuleShortname;
    QLabel* lblMovingRuleId;
    QTabWidget* pclSource;
    QPlainTextEdit* mmRunTimeLog;
    QPushButton *btnRTLogPrint, *btnRTlogClear, *btnRTLogCopy;
    QLineEdit *edtSourceInfo, *edtDestinationInfo;
    QTextBrowser* HtmlViewerRuleSetup;
    QPlainTextEdit* mmInformation;
    QLabel* lblInformationError;
    QPushButton* btnSaveRuleInfo;
    QLabel *sttsbarCounter, *sttsbarRule;
    QProgressBar *pbrSource, *pbrDestination;
    TSplitter* SplitterLeft;
    QWidget* pnlLeft;
    QTimer *tmrStatusUpd, *tmrStatusExtUpd, *tmrLogUpd;
    QMenu *pmnMovingRule, *pmnLegend, *pmnResetCounter;
    QAction *ActionExecuteRule, *ActionExecuteAllRules, *ActionDlgEnableRule, *ActionEnableRule,
        *ActionDisableRule, *ActionEnableRules, *ActionDisableRules, *ActionHoldRules, *ActionReleaseRules,
        *ActionResetInfoStatus, *ActionEnableInfoStatus, *ActionResetCounter, *ActionClearRTLog,
        *ActionRefreshRules, *ActionCollapseAllGroups, *ActionPrintRTLog, *ActionCopyRTLog,
        *ActionSetRuleInformation, *ActionShowIconLegend, *ActionGetFileFilter, *ActionAbout;

    // --- handlers
    void FormShow();
    void RefreshRules();
    void RebuildList();
    void SortList();
    void lstbxMovingRuleSelectItem();
    void tmrStatusUpdTimer();
    void tmrStatusExtUpdTimer();
    void ActionUpdateRuleLog();
    void ActionUpdateRuleReport();
    void ActionExecuteRuleExecute();
    void ActionExecuteAllRulesExecute();
    void ActionEnableRuleExecute();
    void ActionDisableRuleExecute();
    void ActionCollapseAllGroupsExecute();
    void ActionPrintRTLogExecute();
    void ActionCopyRTLogExecute();
    void ActionSetRuleInformationExecute();
    void ActionGetFileFilterExecute();
    void btnRuleStatusClick();
    void pmnMovingRulePopup();
    void SplitterLeftMoved();
    void mniAboutClick();
    void AppEventsMinimize();
    void AppEventsRestore();
    // Multi-rule actions: the selected rules, or nothing.
    void SendToSelected(int actionId);
    // A single-rule action on the shown rule; a failure is shown in a box.
    bool SendToCurrent(int actionId);
    // The shown rule's extended status read anew; a failure is shown in a box.
    bool ReadCurrentStatus();

    // The selected rules' ids joined by ";" (list order).
    QString SelectedRuleIds() const;
    // Polls stopped, "Disconnected" shown, the connection dialog offered once.
    void ConnectionLost();
    // After the link is gone and no reconnect: every rule and the status button show "unknown".
    void ShowRulesUnknown();
    bool Polling() const;
    // The information memo holds edits not yet saved.
    bool InformationEdited() const { return FInfoEdited; }

    // Texts of the status bar and the progress values, as shown.
    static QString CounterText(quint32 counter);
    static int ClampPercent(qint64 value);
    // The rule list panel's width for a window of the given width.
    static int SplitterWidthFor(int panelWidth, int windowWidth);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildActions();
    void BuildLayout();
    void BuildMenus();
    void StartPolls();
    void StopPolls();
    // A request failed because the link went: the caller stops at once.
    bool CheckLost();
    void ShowSelectedStatus(int code);
    void LoadInformation();
    bool AskKeepInformation();
    void OnTabChanged(int index);

    bool FirstShow = false;
    bool FOffering = false;
    bool FInfoEdited = false;
    bool FInfoReadOk = false;
    int FInfoRuleId = 0;
    int FLastTab = 0;
    bool FClosing = false;
    TSynCorventaSyn* HL = nullptr;
};
