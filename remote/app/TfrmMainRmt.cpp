/*
 * Runs the console's main window, from start-up through login and polling to shutdown. The
 * constructor fills the global data, builds actions, widgets and menus in that order, and creates
 * the IPC client without connecting it. The first show opens the login dialog; a refusal closes
 * the window, a success loads the rules and starts three timers that keep status, progress and log
 * current. Minimizing stops the timers and restoring starts them again while the client is
 * connected. Buttons and menus share one set of actions, so a command is wired and disabled in one
 * place. The global data and the client outlive the timers and are released last.
 */
#include "TfrmMainRmt.h"

#include "AppStorageIni.h"
#include "ConfigPaths.h"
#include "DmGlobalRmt.h"
#include "DmIPCClient.h"
#include "FormStorage.h"
#include "GlobalSystem.h"
#include "GripSplitter.h"
#include "Pictures.h"
#include "RmtRuleModel.h"
#include "SynCorventaSyn.h"
#include "TfrmIPCClientLogin.h"
#include "UserQuestion.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

namespace {

// The legend: code, text (codes without an entry have none).
const struct {
    int Code;
    // The doubled ampersand is menu syntax: a menu shows it as a single one, while a lone
    // ampersand would mark a shortcut letter.
    const char* Text;
} KLegend[] = {
    {1, "Rule Enabled && Scan Disabled"},
    {3, "Rule Enabled && Scan Enabled (Move)"},
    {4, "Rule Disabled (Move)"},
    {5, "Rule Running"},
    {6, "Rule Enabled && Hold"},
    {7, "Check RunTime Log"},
    {8, "Function Delete Files Selected"},
    {9, "Rule Disabled (Delete)"},
    {10, "Rule Enabled && Scan Enabled (Copy)"},
    {11, "Rule Disabled (Copy)"},
};

// Makes a square button whose icon is 12 pixels smaller than its side: a size of 44 gives a 32
// pixel icon, a size of 32 gives 20.
QToolButton* ImageButton(QWidget* parent, const QString& name, const QIcon& icon, int size)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(icon);
    b->setIconSize(QSize(size - 12, size - 12));
    b->setFixedSize(size, size);
    b->setAutoRaise(false);
    return b;
}

}  // namespace

// ------------------------------------------------------------------ creation

TfrmMainRmt::TfrmMainRmt(const QStringList& arguments, const QStringList& dataFolders, const QString& programFile,
                         QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMainRmt"));
    setMinimumSize(600, 400);
    // The global data has to exist before the arguments are read, because the switches are stored
    // in it.
    CreateDmGlobalRmt(true);
    TDmGlobalRmt& g = *DmGlobalRmt();
    for (const QString& a : arguments) {
        // Switches match in upper or lower case but must be the whole argument; an argument that
        // matches neither is passed over without a message.
        const QString up = a.toUpper();
        if (up == QLatin1String("/MEMLEAK")) g.MemLeak = true;
        if (up == QLatin1String("/EXPERT")) g.ExpertAtStartup = true;
    }
    // A given programFile stands in for the real executable path. Its file name decides AppName
    // and ServerName below, and through ServerName the default data folders and the caption.
    const QFileInfo exe(programFile.isEmpty() ? QCoreApplication::applicationFilePath() : programFile);
    g.AppExePath = exe.absolutePath() + QLatin1Char('/');
    g.AppExeName = exe.fileName();
    const TConsoleNames names = ConsoleNamesOf(g.AppExeName);
    g.AppName = names.AppName;
    g.ServerName = names.ServerName;
    const QStringList folders = dataFolders.isEmpty() ? DataFolderCandidates(g.ServerName) : dataFolders;
    QString data = ResolveDataFolder(folders, 0700);
    // When no candidate folder resolves, the first one is used all the same, so the path is empty
    // only when there are no candidates at all.
    if (data.isEmpty()) data = folders.isEmpty() ? QString() : folders.first();
    g.SetUpFolders(data);
    g.AppVersion = GetAppFileVersion();
    g.AppCaption = QStringLiteral(" ") + g.ServerName + QStringLiteral(" Remote - BETA v") + g.AppVersion;
    if (g.MemLeak) g.AppCaption += QStringLiteral(" (Memleak Mode)");
    setWindowTitle(g.AppCaption);
    QApplication::setApplicationName(g.AppName);
    g.Log(QStringLiteral("Start ") + g.AppCaption.trimmed());
    ReadDmAppOptionsRmt();

    // The order is fixed: BuildLayout connects its buttons to the actions, and BuildMenus puts
    // those same actions into the menus, so both need the action objects to exist already.
    BuildActions();
    BuildLayout();
    BuildMenus();

    if (CreateDmIPCClient(true)) {
        TDmIPCClient* client = DmIPCClient();
        client->SetSocketFolders(folders);
        const int id = g.AppIniFileStore().ReadInteger(QStringLiteral("IPCClient\\IPCDestinationID"), 1);
        // Only 0 and 1 are valid destinations; a stored 7, like a missing entry, becomes 1. The
        // login dialog preselects from this value in memory-leak mode and otherwise picks 0.
        client->SetIPCDestinationID(id == 0 || id == 1 ? id : 1);
    }
    RestoreFormGeometry(*this);
}

// The order matters. The timers stop first so that no poll can run against a client that is gone,
// the geometry is saved while the window's widgets and the global data still exist, and the global
// data goes last, after the client.
TfrmMainRmt::~TfrmMainRmt()
{
    StopPolls();
    SaveFormGeometry(*this);
    CreateDmIPCClient(false);
    delete HL;
    HL = nullptr;
    CreateDmGlobalRmt(false);
}

void TfrmMainRmt::BuildActions()
{
    // The pointer is taken by reference, so the call fills the member itself. The window is the
    // parent and deletes the actions with it.
    auto make = [this](QAction*& a, const QString& name, const QString& caption) {
        a = new QAction(caption, this);
        a->setObjectName(name);
    };
    // This action has no caption because it goes into none of the menus built here; btnExecuteRule
    // triggers it and brings its own picture and tooltip.
    make(ActionExecuteRule, QStringLiteral("ActionExecuteRule"), QString());
    make(ActionExecuteAllRules, QStringLiteral("ActionExecuteAllRules"), QStringLiteral("Execute All Rules"));
    make(ActionDlgEnableRule, QStringLiteral("ActionDlgEnableRule"), QStringLiteral("Dlg Enable Rule"));
    make(ActionEnableRule, QStringLiteral("ActionEnableRule"), QStringLiteral("Enable Rule"));
    make(ActionDisableRule, QStringLiteral("ActionDisableRule"), QStringLiteral("Disable Rule"));
    make(ActionEnableRules, QStringLiteral("ActionEnableRules"), QStringLiteral("Enable Rule(s)"));
    make(ActionDisableRules, QStringLiteral("ActionDisableRules"), QStringLiteral("Disable Rule(s)"));
    make(ActionHoldRules, QStringLiteral("ActionHoldRules"), QStringLiteral("Hold Rule(s)"));
    make(ActionReleaseRules, QStringLiteral("ActionReleaseRules"), QStringLiteral("Release Rule(s)"));
    make(ActionResetInfoStatus, QStringLiteral("ActionResetInfoStatus"), QStringLiteral("Reset Info Status"));
    make(ActionEnableInfoStatus, QStringLiteral("ActionEnableInfoStatus"), QStringLiteral("Enable Info Status"));
    make(ActionResetCounter, QStringLiteral("ActionResetCounter"), QStringLiteral("Reset Counter"));
    make(ActionClearRTLog, QStringLiteral("ActionClearRTLog"), QStringLiteral("Clear"));
    make(ActionRefreshRules, QStringLiteral("ActionRefreshRules"), QStringLiteral("Refresh Rules"));
    make(ActionCollapseAllGroups, QStringLiteral("ActionCollapseAllGroups"), QStringLiteral("Collapse All Groups"));
    make(ActionPrintRTLog, QStringLiteral("ActionPrintRTLog"), QStringLiteral("Print"));
    make(ActionCopyRTLog, QStringLiteral("ActionCopyRTLog"), QStringLiteral("Copy"));
    make(ActionSetRuleInformation, QStringLiteral("ActionSetRuleInformation"), QStringLiteral("Save"));
    make(ActionShowIconLegend, QStringLiteral("ActionShowIconLegend"), QStringLiteral("Icon Legend"));
    make(ActionGetFileFilter, QStringLiteral("ActionGetFileFilter"), QStringLiteral("File Filter"));
    make(ActionAbout, QStringLiteral("mniAbout"), QStringLiteral("About"));
    ActionHoldRules->setCheckable(true);
    ActionReleaseRules->setCheckable(true);
    ActionEnableInfoStatus->setCheckable(true);
    ActionCollapseAllGroups->setCheckable(true);
    // "Enable Info Status" only shows the rule's setting; it sends nothing.
    connect(ActionEnableInfoStatus, &QAction::triggered, this, [this] {
        // Qt has already flipped the check mark when triggered arrives, so the mark is set back to
        // what the current rule really has.
        if (TDmGlobalRmt* g = DmGlobalRmt()) ActionEnableInfoStatus->setChecked(g->RuleStatusExt->UseErrorCheck());
    });

    connect(ActionExecuteRule, &QAction::triggered, this, &TfrmMainRmt::ActionExecuteRuleExecute);
    connect(ActionExecuteAllRules, &QAction::triggered, this, &TfrmMainRmt::ActionExecuteAllRulesExecute);
    connect(ActionDlgEnableRule, &QAction::triggered, this, [] {
        UserQuestion().Inform(TQuestionKind::Information, QString(), QStringLiteral("Enable Moving Rule First."));
    });
    connect(ActionEnableRule, &QAction::triggered, this, &TfrmMainRmt::ActionEnableRuleExecute);
    connect(ActionDisableRule, &QAction::triggered, this, &TfrmMainRmt::ActionDisableRuleExecute);
    // The bulk commands differ only in the action code; SendToSelected does the work for all of
    // them.
    connect(ActionEnableRules, &QAction::triggered, this, [this] { SendToSelected(raEnable); });
    connect(ActionDisableRules, &QAction::triggered, this, [this] { SendToSelected(raDisable); });
    connect(ActionHoldRules, &QAction::triggered, this, [this] { SendToSelected(raHold); });
    connect(ActionReleaseRules, &QAction::triggered, this, [this] { SendToSelected(raRelease); });
    connect(ActionResetInfoStatus, &QAction::triggered, this, [this] { SendToSelected(raResetInfo); });
    connect(ActionResetCounter, &QAction::triggered, this, [this] { SendToSelected(raResetCounter); });
    connect(ActionClearRTLog, &QAction::triggered, this, [this] {
        TDmGlobalRmt* g = DmGlobalRmt();
        TDmIPCClient* c = DmIPCClient();
        // Clearing acts on the one current rule in RuleID, not on the whole selection, and does
        // nothing when the id is zero or negative.
        if (!g || !c || g->RuleID <= 0) return;
        QString info;
        c->SetExecuteAction(QString::number(g->RuleID), raClearLog, info);
        // The result of the send is not looked at here; CheckLost runs after it in either case.
        CheckLost();
    });
    connect(ActionRefreshRules, &QAction::triggered, this, &TfrmMainRmt::RefreshRules);
    connect(ActionCollapseAllGroups, &QAction::triggered, this, &TfrmMainRmt::ActionCollapseAllGroupsExecute);
    connect(ActionPrintRTLog, &QAction::triggered, this, &TfrmMainRmt::ActionPrintRTLogExecute);
    connect(ActionCopyRTLog, &QAction::triggered, this, &TfrmMainRmt::ActionCopyRTLogExecute);
    connect(ActionSetRuleInformation, &QAction::triggered, this, &TfrmMainRmt::ActionSetRuleInformationExecute);
    // BuildMenus creates pmnLegend after this connect. That works because the lambda holds the
    // window and reads the member only when the action fires.
    connect(ActionShowIconLegend, &QAction::triggered, this, [this] { pmnLegend->popup(QCursor::pos()); });
    connect(ActionGetFileFilter, &QAction::triggered, this, &TfrmMainRmt::ActionGetFileFilterExecute);
    connect(ActionAbout, &QAction::triggered, this, &TfrmMainRmt::mniAboutClick);
}

// Builds the rule tree on the left, the buttons and tabs on the right, the status bar and the
// polling timers. The timers are only set up here; StartPolls sets them going after the login.
void TfrmMainRmt::BuildLayout()
{
    auto* central = new QWidget(this);
    auto* outer = new QHBoxLayout(central);
    outer->setContentsMargins(4, 4, 4, 4);
    SplitterLeft = new TSplitter(Qt::Horizontal, central);
    SplitterLeft->setObjectName(QStringLiteral("SplitterLeft"));
    outer->addWidget(SplitterLeft);

    pnlLeft = new QWidget(SplitterLeft);
    pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    // The same 135 is the lower bound in SplitterWidthFor; change both together, or the computed
    // width and the widget's own limit disagree.
    pnlLeft->setMinimumWidth(135);
    auto* left = new QVBoxLayout(pnlLeft);
    left->setContentsMargins(0, 0, 0, 0);
    lstbxMovingRule = new QTreeView(pnlLeft);
    lstbxMovingRule->setObjectName(QStringLiteral("lstbxMovingRule"));
    lstbxMovingRule->setHeaderHidden(true);
    lstbxMovingRule->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstbxMovingRule->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view then measures one row and takes its height for the rest, which keeps a long list
    // fast but requires all rows to be equally high.
    lstbxMovingRule->setUniformRowHeights(true);
    lstbxMovingRule->setIconSize(QSize(20, 20));
    lstbxMovingRule->setContextMenuPolicy(Qt::CustomContextMenu);
    RuleModel = new TRmtRuleModel(this);
    lstbxMovingRule->setModel(RuleModel);
    // Names are shown whole: the column takes the longest, a scroll bar the rest.
    lstbxMovingRule->header()->setStretchLastSection(false);
    lstbxMovingRule->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    lstbxMovingRule->setTextElideMode(Qt::ElideNone);
    left->addWidget(lstbxMovingRule);
    // This connect has to follow setModel, which gives the view a new selection model; a
    // connection made earlier would stay on the old one and never fire.
    connect(lstbxMovingRule->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { lstbxMovingRuleSelectItem(); });
    connect(lstbxMovingRule, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Opening the menu also emits aboutToShow, which BuildMenus ties to the same method, so
        // pmnMovingRulePopup runs twice for one opening and has to give the same result both
        // times.
        pmnMovingRulePopup();
        // A tree view reports the menu position in viewport coordinates, so it is the viewport
        // that converts it to the screen.
        pmnMovingRule->popup(lstbxMovingRule->viewport()->mapToGlobal(at));
    });

    auto* right = new QWidget(SplitterLeft);
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    btnRuleStatus = ImageButton(right, QStringLiteral("btnRuleStatus"), QIcon(), 44);
    btnRuleStatus->setToolTip(QStringLiteral("Moving Rule Status"));
    btnRuleStatus->setContextMenuPolicy(Qt::CustomContextMenu);
    btnExecuteRule = ImageButton(right, QStringLiteral("btnExecuteRule"), RuleStatusIcon(5), 32);
    btnExecuteRule->setToolTip(QStringLiteral("Execute Moving Rule"));
    btnExecuteRules = ImageButton(right, QStringLiteral("btnExecuteRules"), RuleStatusIcon(10), 32);
    btnExecuteRules->setToolTip(QStringLiteral("Execute All Rules"));
    edtMovingRuleShortname = new QLineEdit(right);
    edtMovingRuleShortname->setObjectName(QStringLiteral("edtMovingRuleShortname"));
    edtMovingRuleShortname->setReadOnly(true);
    edtMovingRuleShortname->setToolTip(QStringLiteral("Short description Moving Rule"));
    lblMovingRuleId = new QLabel(right);
    lblMovingRuleId->setObjectName(QStringLiteral("lblMovingRuleId"));
    lblMovingRuleId->setToolTip(QStringLiteral("Moving Rule ID"));
    lblMovingRuleId->setMinimumWidth(60);
    top->addWidget(btnRuleStatus);
    top->addWidget(btnExecuteRule);
    top->addWidget(btnExecuteRules);
    btnSourceFileFilter = new QPushButton(QStringLiteral("File Filter"), right);
    btnSourceFileFilter->setObjectName(QStringLiteral("btnSourceFileFilter"));
    top->addWidget(btnSourceFileFilter);
    top->addWidget(edtMovingRuleShortname, 1);
    top->addWidget(lblMovingRuleId);
    rl->addLayout(top);
    connect(btnRuleStatus, &QToolButton::clicked, this, &TfrmMainRmt::btnRuleStatusClick);
    connect(btnRuleStatus, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        pmnMovingRulePopup();
        pmnMovingRule->popup(btnRuleStatus->mapToGlobal(at));
    });
    // The buttons trigger actions instead of calling the methods, and a disabled action ignores a
    // trigger. When closeEvent disables ActionExecuteAllRules, btnExecuteRules therefore stops
    // working too.
    connect(btnExecuteRule, &QToolButton::clicked, ActionExecuteRule, &QAction::trigger);
    connect(btnExecuteRules, &QToolButton::clicked, ActionExecuteAllRules, &QAction::trigger);
    connect(btnSourceFileFilter, &QPushButton::clicked, ActionGetFileFilter, &QAction::trigger);

    pclSource = new QTabWidget(right);
    pclSource->setObjectName(QStringLiteral("pclSource"));
    // Run-time log.
    auto* logTab = new QWidget(pclSource);
    auto* ll = new QVBoxLayout(logTab);
    auto* logButtons = new QHBoxLayout;
    btnRTLogPrint = new QPushButton(QStringLiteral("Print"), logTab);
    btnRTLogPrint->setObjectName(QStringLiteral("btnRTLogPrint"));
    btnRTlogClear = new QPushButton(QStringLiteral("Clear"), logTab);
    btnRTlogClear->setObjectName(QStringLiteral("btnRTlogClear"));
    btnRTLogCopy = new QPushButton(QStringLiteral("Copy"), logTab);
    btnRTLogCopy->setObjectName(QStringLiteral("btnRTLogCopy"));
    logButtons->addWidget(btnRTLogPrint);
    logButtons->addWidget(btnRTlogClear);
    logButtons->addWidget(btnRTLogCopy);
    logButtons->addStretch(1);
    ll->addLayout(logButtons);
    connect(btnRTLogPrint, &QPushButton::clicked, ActionPrintRTLog, &QAction::trigger);
    connect(btnRTlogClear, &QPushButton::clicked, ActionClearRTLog, &QAction::trigger);
    connect(btnRTLogCopy, &QPushButton::clicked, ActionCopyRTLog, &QAction::trigger);
    mmRunTimeLog = new QPlainTextEdit(logTab);
    mmRunTimeLog->setObjectName(QStringLiteral("mmRunTimeLog"));
    mmRunTimeLog->setReadOnly(true);
    mmRunTimeLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono(QStringLiteral("Courier New"));
    // If the named font is not installed, the hint makes Qt look for another fixed-width one, so
    // columns in the log still line up.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    mmRunTimeLog->setFont(mono);
    HL = new TSynCorventaSyn(mmRunTimeLog->document());
    ll->addWidget(mmRunTimeLog, 1);
    edtSourceInfo = new QLineEdit(logTab);
    edtSourceInfo->setObjectName(QStringLiteral("edtSourceInfo"));
    edtSourceInfo->setReadOnly(true);
    edtSourceInfo->setToolTip(QStringLiteral("Source Process Info"));
    edtDestinationInfo = new QLineEdit(logTab);
    edtDestinationInfo->setObjectName(QStringLiteral("edtDestinationInfo"));
    edtDestinationInfo->setReadOnly(true);
    edtDestinationInfo->setToolTip(QStringLiteral("Destination Process Info"));
    ll->addWidget(edtSourceInfo);
    ll->addWidget(edtDestinationInfo);
    pclSource->addTab(logTab, QStringLiteral(" RunTime Log"));
    // Report.
    HtmlViewerRuleSetup = new QTextBrowser(pclSource);
    HtmlViewerRuleSetup->setObjectName(QStringLiteral("HtmlViewerRuleSetup"));
    // A click on a link in the report must not make the browser load the target in place of the
    // report.
    HtmlViewerRuleSetup->setOpenLinks(false);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSize(9);
    HtmlViewerRuleSetup->document()->setDefaultFont(tahoma);
    pclSource->addTab(HtmlViewerRuleSetup, QStringLiteral(" Rule Report"));
    // Information.
    auto* infoTab = new QWidget(pclSource);
    auto* il = new QVBoxLayout(infoTab);
    lblInformationError = new QLabel(infoTab);
    lblInformationError->setObjectName(QStringLiteral("lblInformationError"));
    lblInformationError->setWordWrap(true);
    lblInformationError->setStyleSheet(QStringLiteral("color: #b00000"));
    lblInformationError->hide();
    mmInformation = new QPlainTextEdit(infoTab);
    mmInformation->setObjectName(QStringLiteral("mmInformation"));
    mmInformation->setToolTip(QStringLiteral("Enter your information about this moving rule here.."));
    mmInformation->setReadOnly(true);
    btnSaveRuleInfo = new QPushButton(QStringLiteral("Save"), infoTab);
    btnSaveRuleInfo->setObjectName(QStringLiteral("btnSaveRuleInfo"));
    // Text and button start locked: the box is read-only and Save is disabled until there is
    // something that may be edited.
    btnSaveRuleInfo->setEnabled(false);
    il->addWidget(lblInformationError);
    il->addWidget(mmInformation, 1);
    auto* ib = new QHBoxLayout;
    ib->addStretch(1);
    ib->addWidget(btnSaveRuleInfo);
    il->addLayout(ib);
    pclSource->addTab(infoTab, QStringLiteral("Rule Info"));
    connect(btnSaveRuleInfo, &QPushButton::clicked, ActionSetRuleInformation, &QAction::trigger);
    connect(mmInformation, &QPlainTextEdit::textChanged, this, [this] {
        // textChanged also fires when the program fills the box, so a change counts as the user's
        // only while the box is editable. Code that loads text has to do so while the box is
        // read-only, or the flag is raised without an edit.
        if (!mmInformation->isReadOnly()) FInfoEdited = true;
    });
    // Connected after the tabs are added, because adding the first tab already emits
    // currentChanged and would call OnTabChanged on a half-built window.
    connect(pclSource, &QTabWidget::currentChanged, this, &TfrmMainRmt::OnTabChanged);
    rl->addWidget(pclSource, 1);

    SplitterLeft->addWidget(pnlLeft);
    SplitterLeft->addWidget(right);
    // The rule list cannot be dragged shut, and with the stretch on the right pane extra window
    // width goes there and not to the list.
    SplitterLeft->setCollapsible(0, false);
    SplitterLeft->setStretchFactor(1, 1);
    connect(SplitterLeft, &QSplitter::splitterMoved, this, [this] { SplitterLeftMoved(); });
    setCentralWidget(central);

    // Status bar: counter, two progress bars, the rule.
    QStatusBar* sb = statusBar();
    sb->setObjectName(QStringLiteral("sttsbar"));
    sb->setContextMenuPolicy(Qt::CustomContextMenu);
    sttsbarCounter = new QLabel(sb);
    sttsbarCounter->setObjectName(QStringLiteral("sttsbarCounter"));
    sttsbarCounter->setMinimumWidth(75);
    pbrSource = new QProgressBar(sb);
    pbrSource->setObjectName(QStringLiteral("pbrSource"));
    pbrSource->setRange(0, 100);
    pbrSource->setFixedWidth(200);
    pbrSource->setToolTip(QStringLiteral("Source progressbar will work for: \n- FTP and SFTP Get\n- Win Backup (Only "
                                         "with Corventa CopyFile Function, see Advanced Options)."));
    pbrDestination = new QProgressBar(sb);
    pbrDestination->setObjectName(QStringLiteral("pbrDestination"));
    pbrDestination->setRange(0, 100);
    pbrDestination->setFixedWidth(200);
    pbrDestination->setToolTip(QStringLiteral("Destination progressbar will work for: \n- FTP and SFTP PUT "
                                              "operations\n- Win Destination (Only with Corventa CopyFile Function, "
                                              "see Advanced Options)."));
    sttsbarRule = new QLabel(sb);
    sttsbarRule->setObjectName(QStringLiteral("sttsbarRule"));
    sttsbarRule->setMinimumWidth(125);
    sb->addWidget(sttsbarCounter);
    sb->addWidget(pbrSource);
    sb->addWidget(pbrDestination);
    sb->addWidget(sttsbarRule, 1);

    tmrStatusUpd = new QTimer(this);
    // Rule status is asked five times a second, the extended status and the log twice a second.
    tmrStatusUpd->setInterval(200);
    tmrStatusExtUpd = new QTimer(this);
    tmrStatusExtUpd->setInterval(500);
    tmrLogUpd = new QTimer(this);
    tmrLogUpd->setInterval(500);
    connect(tmrStatusUpd, &QTimer::timeout, this, &TfrmMainRmt::tmrStatusUpdTimer);
    connect(tmrStatusExtUpd, &QTimer::timeout, this, &TfrmMainRmt::tmrStatusExtUpdTimer);
    connect(tmrLogUpd, &QTimer::timeout, this, &TfrmMainRmt::ActionUpdateRuleLog);
}

void TfrmMainRmt::BuildMenus()
{
    QMenu* common = menuBar()->addMenu(QStringLiteral("Common"));
    common->addAction(ActionExecuteAllRules);
    QMenu* rule = menuBar()->addMenu(QStringLiteral("Moving Rule"));
    rule->addAction(ActionEnableRule);
    rule->addAction(ActionDisableRule);
    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->addAction(ActionShowIconLegend);
    help->addAction(ActionAbout);

    pmnMovingRule = new QMenu(this);
    pmnMovingRule->setObjectName(QStringLiteral("pmnMovingRule"));
    pmnMovingRule->addAction(ActionEnableRules);
    pmnMovingRule->addAction(ActionDisableRules);
    pmnMovingRule->addSeparator();
    pmnMovingRule->addAction(ActionHoldRules);
    pmnMovingRule->addAction(ActionReleaseRules);
    pmnMovingRule->addSeparator();
    pmnMovingRule->addAction(ActionResetInfoStatus);
    pmnMovingRule->addAction(ActionEnableInfoStatus);
    pmnMovingRule->addSeparator();
    pmnMovingRule->addAction(ActionResetCounter);
    pmnMovingRule->addAction(ActionRefreshRules);
    pmnMovingRule->addAction(ActionCollapseAllGroups);
    // Refreshes the state of the entries just before the menu appears, whichever way it was
    // opened.
    connect(pmnMovingRule, &QMenu::aboutToShow, this, &TfrmMainRmt::pmnMovingRulePopup);

    pmnLegend = new QMenu(this);
    pmnLegend->setObjectName(QStringLiteral("pmnLegend"));
    QAction* title = pmnLegend->addAction(QStringLiteral("Icon Legend:"));
    // The first entry serves as a heading, so it is disabled and cannot be chosen.
    title->setEnabled(false);
    pmnLegend->addSeparator();
    // The entries have no handler: choosing one just closes the menu.
    for (const auto& l : KLegend) pmnLegend->addAction(TRmtRuleModel::StatusIcon(l.Code), QString::fromLatin1(l.Text));

    pmnResetCounter = new QMenu(this);
    pmnResetCounter->setObjectName(QStringLiteral("pmnResetCounter"));
    pmnResetCounter->addAction(ActionResetCounter);
    // The menu opens from anywhere on the status bar, not only from the counter label.
    connect(statusBar(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmnResetCounter->popup(statusBar()->mapToGlobal(at)); });
}

// ------------------------------------------------------------ show and close

void TfrmMainRmt::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Despite its name the flag is true once the first show has happened. A window gets further
    // show events later, and without this test each would open the login again.
    if (FirstShow) return;
    FirstShow = true;
    // After the window is up, so that the dialog has a parent on screen.
    QTimer::singleShot(0, this, &TfrmMainRmt::FormShow);
}

// Second half of the start-up, run once from the event loop after the first show. Without the
// global data, the client or a confirmed login the window closes itself, and no timer has been
// started by then.
void TfrmMainRmt::FormShow()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* c = DmIPCClient();
    if (!g || !c || !RunIPCClientLogin(this)) {
        close();
        return;
    }
    // The destination is stored only after a login confirmed with OK, so a cancelled dialog leaves
    // the saved choice alone.
    g->AppIniFileStore().WriteInteger(QStringLiteral("IPCClient\\IPCDestinationID"), c->IPCDestinationID());
    g->MarkIniChanged();
    QList<int> sizes = SplitterLeft->sizes();
    if (sizes.size() == 2) {
        const int total = sizes[0] + sizes[1];
        const int want = SplitterWidthFor(DmAppOptionsRmt()->RuleSplitterPos(), width());
        // The splitter takes both widths, so the right pane gets what is left: a total of 980 and
        // a wanted 250 give 250 and 730. The qMax keeps the rest from going negative when the
        // total is smaller than the wanted width.
        SplitterLeft->setSizes({want, qMax(0, total - want)});
    }
    sttsbarRule->clear();
    // The list is filled before polling starts, so that the first status answers find their rows.
    // If the link fails during the load, AppEventsRestore starts nothing.
    RefreshRules();
    AppEventsRestore();
}

// The question about unsaved information comes first, since a refusal must leave the window as it
// was, with its polls running and its actions enabled.
void TfrmMainRmt::closeEvent(QCloseEvent* event)
{
    if (!AskKeepInformation()) {
        event->ignore();
        return;
    }
    // Set before the polls stop, so that a window state change during closing cannot start them
    // again through AppEventsRestore.
    FClosing = true;
    ActionExecuteAllRules->setEnabled(false);
    StopPolls();
    QMainWindow::closeEvent(event);
}

// Reacts only to entering and leaving the minimized state. Going from normal to maximized matches
// neither branch, because the old state was not minimized, and so leaves the timers alone.
void TfrmMainRmt::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (isMinimized())
        AppEventsMinimize();
    else if (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized)
        AppEventsRestore();
}

void TfrmMainRmt::AppEventsMinimize()
{
    StopPolls();
}

// Also called by FormShow for the first start. A restore before the login has connected the
// client, or after closing has begun, does nothing.
void TfrmMainRmt::AppEventsRestore()
{
    if (FClosing || !IsIPCClientConnected()) return;
    StartPolls();
}

// Runs each poll once directly, so the window shows current values without waiting for the first
// tick. The link is tested again in between because a poll may be what finds it broken; in that
// case the timers are not started.
void TfrmMainRmt::StartPolls()
{
    tmrStatusUpdTimer();
    if (!IsIPCClientConnected()) return;
    tmrStatusExtUpdTimer();
    ActionUpdateRuleLog();
    if (!IsIPCClientConnected()) return;
    tmrStatusUpd->start();
    tmrStatusExtUpd->start();
    tmrLogUpd->start();
}

// Stopping a stopped timer has no effect, so minimizing, closing and destruction can call this one
// after another.
void TfrmMainRmt::StopPolls()
{
    if (tmrStatusUpd) tmrStatusUpd->stop();
    if (tmrStatusExtUpd) tmrStatusExtUpd->stop();
    if (tmrLogUpd) tmrLogUpd->stop();
}

// True as soon as one of the three timers runs, not only when all of them do.
bool TfrmMainRmt::Polling() const
{
    return tmrStatusUpd->isActive() || tmrStatusExtUpd->isActive() || tmrLogUpd->isActive();
}

// ------------------------------------------------------------ shown values

QString TfrmMainRmt::CounterText(quint32 counter)
{
    // Pads with zeros to ten digits, so 42 becomes 0000000042 after the leading blank. The largest
    // quint32, 4294967295, has exactly ten digits, so the text keeps one length.
    return QStringLiteral(" ") + QStringLiteral("%1").arg(counter, 10, 10, QLatin1Char('0'));
}

// The limits are applied in 64 bits before the cast, so a huge value cannot wrap: 5000000000 gives
// 100, -5 gives 0 and 37 stays 37.
int TfrmMainRmt::ClampPercent(qint64 value)
{
    return static_cast<int>(value < 0 ? 0 : (value > 100 ? 100 : value));
}

// Leaves 700 pixels of the window to the right pane, but never returns less than 135. With a panel
// of 400, a window of 1000 gives 300; a window of 800 would give 100 and is raised to 135, so in a
// narrow window the lower limit wins.
int TfrmMainRmt::SplitterWidthFor(int panelWidth, int windowWidth)
{
    int w = panelWidth;
    if (w > windowWidth - 700) w = windowWidth - 700;
    return qMax(135, w);
}

// Corrects a drag that went past the limits: in a window of 1000, panes of 450 and 530 become 300
// and 680. Calling setSizes does not emit splitterMoved, so this does not call itself again.
void TfrmMainRmt::SplitterLeftMoved()
{
    QList<int> sizes = SplitterLeft->sizes();
    if (sizes.size() != 2) return;
    const int want = SplitterWidthFor(sizes[0], width());
    if (want != sizes[0]) {
        const int total = sizes[0] + sizes[1];
        SplitterLeft->setSizes({want, qMax(0, total - want)});
    }
    if (TDmAppOptionsRmt* o = DmAppOptionsRmt()) {
        // The corrected width is stored, not the dragged one, and FormShow reads it at the next
        // start. It is saved on each move, including moves that needed no correction.
        o->SetRuleSplitterPos(want);
        SaveDmAppOptionsRmt();
    }
}
