// The main window as a frame: layout, status bar, menus, tray behaviour,
// splitter and window size steps.

#include "MainForm.h"
#include "RulePopupWindows.h"

#include "GlobalProgram.h"
#include "LogHotLogger.h"
#include "FormStorage.h"
#include "GripSplitter.h"
#include "Pictures.h"
#include "UserMode.h"
#include "RuleList.h"
#include "RuleIconModel.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "RuleEdit.h"
#include "ServiceLink.h"
#include "TfrmMailServerSetup.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "TfrmSource.h"
#include "TrayIcon.h"
#include "UnitTypesRuleOptions.h"
#include "UserQuestion.h"
#include "Config.h"
#include "AppStorage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QListView>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

namespace {

const char* kSourceHint =
    "Source progressbar will work for: \n- FTP and SFTP Get\n- Win Backup (Only with Corventa CopyFile "
    "Function, see Advanced Options).";
const char* kDestinationHint =
    "Destination progressbar will work for: \n- FTP and SFTP PUT operations\n- Win Destination (Only with "
    "Corventa CopyFile Function, see Advanced Options).";

// Least widths in pixels. kMinLeftWidth is also the floor for the limit computed in
// SplitterLeftMoved, so the two uses must stay in step.
constexpr int kMinLeftWidth = 135;
constexpr int kMinBarWidth = 80;
constexpr int kMinRulePanelWidth = 90;

// A status-bar field that asks for its full width and gives way down to
// its minimum when the window is narrower.
template <class TBase>
class TStatusField : public TBase {
public:
    // The width is both the size hint and the maximum, and the Preferred policy allows shrinking.
    // A progress bar built with 195 is therefore never wider than 195 and can shrink to the
    // minimum its creator sets, here 80.
    TStatusField(int width, QWidget* parent) : TBase(parent), FWidth(width)
    {
        this->setMaximumWidth(width);
        this->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return QSize(FWidth, TBase::sizeHint().height()); }

private:
    int FWidth;
};

// Form geometry in the run-time store, as the main window's own.
class TRunTimeFormStore : public IFormGeometryStore {
public:
    // Keeps a reference to the main window, which owns the store through FFormStore, so the
    // reference holds for the store's whole life.
    explicit TRunTimeFormStore(TfrmMain& main) : FMain(main) {}
    QByteArray ReadGeometry(const QString& form) override
    {
        // The configuration is fetched anew on each call, since it may be missing or closed at
        // that moment. The caller then gets an empty array, the same result as for a form that was
        // never stored.
        TDmConfig* config = FMain.Config();
        if (!config || !config->Connected()) return {};
        return QByteArray::fromBase64(config->RunTimeDBStore().ReadString(Key(form)).toLatin1());
    }
    void WriteGeometry(const QString& form, const QByteArray& geometry) override
    {
        // Without a connected configuration the geometry is dropped silently. Base64 turns the
        // binary geometry into plain text that the string store can hold.
        TDmConfig* config = FMain.Config();
        if (config && config->Connected())
            config->RunTimeDBStore().WriteString(Key(form), QString::fromLatin1(geometry.toBase64()));
    }

private:
    // The form "frmMain" gives "Quillorex\frmMain\Geometry", the very key that RestoreGeometry and
    // SaveGeometry spell out. A change of the pattern must be made in all three places.
    static QString Key(const QString& form) { return QStringLiteral("Quillorex\\") + form + QStringLiteral("\\Geometry"); }
    TfrmMain& FMain;
};

}  // namespace

// The order of the steps matters: the tray object must exist before BuildMenus gives it a menu,
// and BuildWindow must run before BuildMenus, which attaches the user mode popup to lblDataFolder.
TfrmMain::TfrmMain(const QStringList& arguments, const TDesktopFolders& folders, ITrayIcon* tray,
                   QWidget* parent)
    : QMainWindow(parent), FArguments(arguments), FFolders(folders), FTray(tray)
{
    setObjectName(QStringLiteral("frmMain"));
    // A tray object passed in becomes a child of the window, which then deletes it; the caller
    // must not delete it as well.
    if (!FTray) FTray = new TSystemTrayIcon(this);
    else FTray->setParent(this);
    tmrCyclus = new QTimer(this);
    // One hour, in milliseconds. This timer and the two below, at 200 and 100 ms, are given their
    // interval and slot here but are not started by these lines.
    tmrCyclus->setInterval(3600000);
    connect(tmrCyclus, &QTimer::timeout, this, &TfrmMain::tmrCyclusTimer);
    tmrStatusUpd = new QTimer(this);
    tmrStatusUpd->setInterval(200);
    connect(tmrStatusUpd, &QTimer::timeout, this, &TfrmMain::tmrStatusUpdTimer);
    tmrStopWait = new QTimer(this);
    tmrStopWait->setInterval(100);
    connect(tmrStopWait, &QTimer::timeout, this, &TfrmMain::StopWaitTick);
    FFormStore = std::make_unique<TRunTimeFormStore>(*this);
    // A plain pointer is registered while FFormStore keeps the ownership, so the store has to live
    // for as long as it stays registered.
    SetFormGeometryStore(FFormStore.get());
    FMinuteWriter = new THostMinuteWriter(this);
    // A second name for the timer inside the minute writer; the window does not create this one
    // itself.
    tmrRunTime = FMinuteWriter->tmrRunTime;
    BuildWindow();
    BuildMenus();
    // The signal is ignored while the tray is not in use, so it cannot bring up a window that was
    // never hidden there.
    connect(FTray, &ITrayIcon::Restore, this, [this] {
        if (TrayShown()) RestoreFromTray();
    });
}

// Builds from the inside out: models, then the views on them, then the connections. A view gets
// its selection model in setModel, so each connection to selectionModel() has to come after that
// call, and a later setModel would leave it tied to the old one.
void TfrmMain::BuildWindow()
{
    setWindowIcon(ProgramIcon());
    setMinimumSize(600, 400);
    resize(784, 542);
    SplitterLeft = new TSplitter(Qt::Horizontal, this);
    SplitterLeft->setHandleWidth(6);
    // Keeps a drag from folding a side away completely, so the minimum width of the left panel
    // holds.
    SplitterLeft->setChildrenCollapsible(false);
    pnlLeft = new QWidget(SplitterLeft);
    pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    pnlLeft->setMinimumWidth(kMinLeftWidth);
    auto* left = new QVBoxLayout(pnlLeft);
    left->setContentsMargins(2, 2, 2, 2);
    lblDataFolder = new QLabel(pnlLeft);
    lblDataFolder->setObjectName(QStringLiteral("pnlLeftTop"));
    lblDataFolder->setWordWrap(true);
    lblServiceWarning = new QLabel(pnlLeft);
    lblServiceWarning->setWordWrap(true);
    lblServiceWarning->setStyleSheet(QStringLiteral("color: #a02020;"));
    lblServiceWarning->hide();
    RuleModel = new TRuleListModel(this);
    lstbxMovingRule = new QTreeView(pnlLeft);
    lstbxMovingRule->setObjectName(QStringLiteral("lstbxMovingRule"));
    lstbxMovingRule->setModel(RuleModel);
    lstbxMovingRule->setHeaderHidden(true);
    lstbxMovingRule->setUniformRowHeights(true);
    lstbxMovingRule->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstbxMovingRule->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstbxMovingRule->setDragDropMode(QAbstractItemView::InternalMove);
    lstbxMovingRule->setDefaultDropAction(Qt::MoveAction);
    lstbxMovingRule->setExpandsOnDoubleClick(false);
    left->addWidget(lblDataFolder);
    left->addWidget(lblServiceWarning);
    BuildStatusButton(pnlLeft);
    edtMovingRuleShortname = new QLineEdit(pnlLeft);
    edtMovingRuleShortname->setObjectName(QStringLiteral("edtMovingRuleShortname"));
    edtMovingRuleShortname->setToolTip(QStringLiteral("Short description Moving Rule"));
    // The visibility of this action doubles as the mark for an unsaved name: typing shows it,
    // saving hides it, and Enter saves only while it is visible.
    SaveShortname = edtMovingRuleShortname->addAction(style()->standardIcon(QStyle::SP_DialogSaveButton),
                                                      QLineEdit::TrailingPosition);
    SaveShortname->setVisible(false);
    // textEdited fires for the user's typing and not for setText. Loading another rule's name into
    // the field therefore does not show the save button.
    connect(edtMovingRuleShortname, &QLineEdit::textEdited, this, [this] { edtMovingRuleShortnameChange(); });
    connect(SaveShortname, &QAction::triggered, this, [this] { edtMovingRuleShortnameRightButtonClick(); });
    // Enter saves a typed name as the save button does.
    connect(edtMovingRuleShortname, &QLineEdit::returnPressed, this, [this] {
        if (SaveShortname->isVisible() && !edtMovingRuleShortname->isReadOnly()) edtMovingRuleShortnameRightButtonClick();
    });
    // The icon view works on a model laid over RuleModel. Indexes of the two models are not
    // interchangeable: FromSource and SourceIndex translate between them.
    RuleIconModel = new TRuleIconModel(RuleModel, this);
    lstbxMovingRuleIcons = new QListView(pnlLeft);
    lstbxMovingRuleIcons->setObjectName(QStringLiteral("lstbxMovingRuleIcons"));
    lstbxMovingRuleIcons->setModel(RuleIconModel);
    lstbxMovingRuleIcons->setViewMode(QListView::IconMode);
    lstbxMovingRuleIcons->setResizeMode(QListView::Adjust);
    lstbxMovingRuleIcons->setUniformItemSizes(true);
    lstbxMovingRuleIcons->setIconSize(QSize(32, 32));
    lstbxMovingRuleIcons->setWordWrap(true);
    lstbxMovingRuleIcons->setMovement(QListView::Static);
    lstbxMovingRuleIcons->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The icon view shares the place of the tree; mniIconViewStyleClick shows one and hides the
    // other.
    lstbxMovingRuleIcons->hide();
    // Both views show one selection: the tree's, which the commands use.
    connect(lstbxMovingRuleIcons->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { IconSelectionToTree(); });
    connect(lstbxMovingRuleIcons->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { IconSelectionToTree(); });
    // A reset of the model clears the selection of its view, so it is copied again from the tree.
    connect(RuleIconModel, &QAbstractItemModel::modelReset, this, [this] { TreeSelectionToIcons(); });
    left->addWidget(edtMovingRuleShortname);
    left->addWidget(lstbxMovingRule, 1);
    left->addWidget(lstbxMovingRuleIcons, 1);
    pnlSource = new QWidget(SplitterLeft);
    pnlSource->setObjectName(QStringLiteral("pnlSource"));
    auto* right = new QVBoxLayout(pnlSource);
    right->setContentsMargins(0, 0, 0, 0);
    CreateEditorWindows();
    SplitterLeft->addWidget(pnlLeft);
    SplitterLeft->addWidget(pnlSource);
    // Gives the extra width to the right side when the window grows; the left panel keeps its
    // size.
    SplitterLeft->setStretchFactor(1, 1);
    SplitterLeft->setSizes({220, 560});
    setCentralWidget(SplitterLeft);
    connect(SplitterLeft, &QSplitter::splitterMoved, this, [this](int, int) { SplitterLeftMoved(); });
    // Slots run in the order they were connected, so on a change of the current row the rule is
    // shown before the icon view follows.
    connect(lstbxMovingRule->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ShowSelectedRule(); });
    connect(lstbxMovingRule->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { TreeSelectionToIcons(); });
    // The current row can move without any change of the selection, as with Ctrl and an arrow key,
    // so both signals are needed.
    connect(lstbxMovingRule->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { TreeSelectionToIcons(); });
    // A new group row shows expanded unless it is collapsed.
    connect(RuleModel, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        // A valid parent means rules were added inside a group, which needs no expanding.
        // Top-level rows are the groups, and a tree view shows a new row collapsed unless told
        // otherwise.
        if (parent.isValid()) return;
        for (int r = first; r <= last; ++r)
            lstbxMovingRule->setExpanded(RuleModel->index(r, 0), !RuleModel->GroupCollapsed(RuleModel->GroupIdAt(r)));
    });

    // Four permanent panels: counter, source and destination progress, rule.
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("sttsbar"));
    sttsCounter = new QLabel(bar);
    // Wide enough for the blank and ten digits in the font it shows them in.
    sttsCounter->setFixedWidth(sttsCounter->fontMetrics().horizontalAdvance(QStringLiteral(" 0000000000")) +
                               2 * sttsCounter->margin() + 2 * sttsCounter->frameWidth() + 6);
    // The bars and the rule panel give way in a narrow window (the rule
    // panel shortens its text) rather than overlap.
    pbrSource = new TStatusField<QProgressBar>(200 - 5, bar);
    pbrSource->setMinimumWidth(kMinBarWidth);
    pbrSource->setToolTip(QString::fromUtf8(kSourceHint));
    pbrSource->setTextVisible(false);
    pbrDestination = new TStatusField<QProgressBar>(200 - 5, bar);
    pbrDestination->setMinimumWidth(kMinBarWidth);
    pbrDestination->setToolTip(QString::fromUtf8(kDestinationHint));
    pbrDestination->setTextVisible(false);
    sttsRule = new TStatusField<TStatusPanelLabel>(125, bar);
    sttsRule->setMinimumWidth(kMinRulePanelWidth);
    // The casts give the braced list one common type. The list order is the order from left to
    // right, and permanent widgets stay visible while the status bar shows a temporary message.
    for (QWidget* w : {static_cast<QWidget*>(sttsCounter), static_cast<QWidget*>(pbrSource),
                       static_cast<QWidget*>(pbrDestination), static_cast<QWidget*>(sttsRule)})
        bar->addPermanentWidget(w);

    // "Reset Counter" of the selected rule from the status bar's popup.
    pmnStatusBar = new QMenu(this);
    pmnStatusBar->setObjectName(QStringLiteral("pmnStatusBar"));
    ResetCounter1 = pmnStatusBar->addAction(QStringLiteral("Reset Counter"));
    ResetCounter1->setObjectName(QStringLiteral("ResetCounter1"));
    connect(ResetCounter1, &QAction::triggered, this, [this] {
        // The rule is looked up at the click, not when the menu opens. While the service holds the
        // rules, the reset goes there as a command with the rule's number; otherwise the rule
        // object here is reset directly.
        auto rule = SelectedRule();
        if (!rule) return;
        if (FHeldByService)
            ServiceCommand(QStringLiteral("Reset Counter"), {QString::number(rule->RuleID)}, 1);
        else
            rule->ResetCounter();
    });
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QWidget::customContextMenuRequested, this,
            [this, bar](const QPoint& at) { pmnStatusBar->popup(bar->mapToGlobal(at)); });

    auto* f12 = new QShortcut(QKeySequence(Qt::Key_F12), this);
    connect(f12, &QShortcut::activated, this, &TfrmMain::StepWindowSize);
}

// Copies the tree's selection and current rule to the icon view. The tree is the one the commands
// read, so this direction also serves after a reset of the icon model.
void TfrmMain::TreeSelectionToIcons()
{
    // One flag guards both directions. The calls below change the other view's selection, whose
    // signals lead to IconSelectionToTree; without the flag the two methods would keep calling
    // each other.
    if (FSyncingSelection) return;
    FSyncingSelection = true;
    QItemSelection mine;
    // A rule without a place in the icon model gives an invalid index and is left out of the
    // selection.
    for (const QString& id : SelectedRuleIds())
        if (const QModelIndex i = RuleIconModel->FromSource(RuleModel->IndexOfRule(id)); i.isValid())
            mine.select(i, i);
    QItemSelectionModel* icons = lstbxMovingRuleIcons->selectionModel();
    const QModelIndex current = RuleIconModel->FromSource(RuleModel->IndexOfRule(SelectedRuleId()));
    // NoUpdate moves the current item without touching the selection. ClearAndSelect then replaces
    // the whole selection in one step, so no mix of old and new items is shown.
    icons->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    icons->select(mine, QItemSelectionModel::ClearAndSelect);
    if (current.isValid()) lstbxMovingRuleIcons->scrollTo(current);
    FSyncingSelection = false;
}

// The opposite direction: the icon view's selection replaces that of the tree. The flag stops
// TreeSelectionToIcons, but ShowSelectedRule does not test it here and is still called when the
// current row changes, which is how a click on an icon fills the panel.
void TfrmMain::IconSelectionToTree()
{
    if (FSyncingSelection) return;
    FSyncingSelection = true;
    QItemSelectionModel* icons = lstbxMovingRuleIcons->selectionModel();
    QItemSelection tree;
    for (const QModelIndex& i : icons->selectedIndexes())
        if (const QModelIndex t = RuleIconModel->SourceIndex(i); t.isValid()) tree.select(t, t);
    QItemSelectionModel* rules = lstbxMovingRule->selectionModel();
    const QModelIndex current = RuleIconModel->SourceIndex(icons->currentIndex());
    // The current rule first: it fills the panel.
    if (current.isValid() && current != rules->currentIndex())
        rules->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    // The tree's selection is replaced as a whole, so a group row that was selected there loses
    // its mark.
    rules->select(tree, QItemSelectionModel::ClearAndSelect);
    FSyncingSelection = false;
}

// Removes the mnemonic mark of a menu caption: "&Export" gives "Export is not available yet".
QString TfrmMain::NotAvailableText(const QString& caption)
{
    QString name = caption;
    name.remove(QLatin1Char('&'));
    return name + QStringLiteral(" is not available yet");
}

QAction* TfrmMain::AddNotAvailable(QMenu* menu, const QString& caption)
{
    QAction* a = menu->addAction(caption);
    // The caption is captured by value, because the connection outlives this call.
    connect(a, &QAction::triggered, this, [caption] {
        UserQuestion().Inform(TQuestionKind::Information, ProgramBaseName(), NotAvailableText(caption));
    });
    return a;
}

void TfrmMain::BuildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("AppMainMenu"));
    mnuCommon = bar->addMenu(QStringLiteral("Common"));
    mniCommonScanning = mnuCommon->addAction(QStringLiteral("Disable Scanning"));
    mniCommonScanning->setObjectName(QStringLiteral("mniCommonScanning"));
    connect(mniCommonScanning, &QAction::triggered, this, &TfrmMain::mniCommonScanningClick);
    mniExecuteAllRules = mnuCommon->addAction(QStringLiteral("Execute All Rules"));
    mniExecuteAllRules->setObjectName(QStringLiteral("mniCommonExecuteRules"));
    connect(mniExecuteAllRules, &QAction::triggered, this, &TfrmMain::mniCommonExecuteRulesClick);
    mnuCommon->addSeparator();
    mniCommonSMTPSetup = mnuCommon->addAction(QStringLiteral("Mail Setup (SMTP)"));
    mniCommonSMTPSetup->setObjectName(QStringLiteral("mniCommonSMTPSetup"));
    connect(mniCommonSMTPSetup, &QAction::triggered, this, [this] {
        GuardedSlot("mniCommonSMTPSetupClick", [this] {
            // The connection is tested at the click and not when the menu is built. Without one
            // the mail setup opens with a null store.
            EditCommonMailServer(this, FConfig && FConfig->Connected() ? &FConfig->AppDBStore() : nullptr);
        });
    });

    QMenu* rule = bar->addMenu(QStringLiteral("Moving Rule"));
    BuildRuleActions(rule);

    QMenu* server = bar->addMenu(QStringLiteral("Server"));
    mniHTTPServer = server->addAction(QStringLiteral("HTTP Server"));
    mniHTTPServer->setObjectName(QStringLiteral("mniHTTPServer"));
    connect(mniHTTPServer, &QAction::triggered, this,
            [this] { GuardedSlot("mniHTTPServerClick", [this] { mniHTTPServerClick(); }); });
    mniFTPServer1 = server->addAction(QStringLiteral("FTP Server"));
    mniFTPServer1->setObjectName(QStringLiteral("mniFTPServer1"));
    connect(mniFTPServer1, &QAction::triggered, this,
            [this] { GuardedSlot("mniFTPServer1Click", [this] { mniFTPServer1Click(); }); });

    QMenu* tools = bar->addMenu(QStringLiteral("Tools"));
    mniOptions = tools->addAction(QStringLiteral("Options"));
    mniOptions->setObjectName(QStringLiteral("mniOptions"));
    connect(mniOptions, &QAction::triggered, this,
            [this] { GuardedSlot("mniOptionsClick", [this] { mniOptionsClick(); }); });
    tools->addSeparator();
    mniSettings = tools->addAction(QStringLiteral("Settings Directory"));
    mniSettings->setObjectName(QStringLiteral("mniSettings"));
    connect(mniSettings, &QAction::triggered, this,
            [this] { GuardedSlot("mniSettingsClick", [this] { mniSettingsClick(); }); });
    mniService = tools->addAction(QStringLiteral("Service Setup"));
    mniService->setObjectName(QStringLiteral("mniService"));
    connect(mniService, &QAction::triggered, this,
            [this] { GuardedSlot("mniServiceClick", [this] { mniServiceClick(); }); });
    tools->addSeparator();
    mniImportSettings = tools->addAction(QStringLiteral("Import Settings"));
    mniImportSettings->setObjectName(QStringLiteral("mniImportSettings"));
    connect(mniImportSettings, &QAction::triggered, this,
            [this] { GuardedSlot("mniImportSettingsClick", [this] { mniImportSettingsClick(); }); });
    mniExportSettings = tools->addAction(QStringLiteral("Export Settings"));
    mniExportSettings->setObjectName(QStringLiteral("mniExportSettings"));
    connect(mniExportSettings, &QAction::triggered, this,
            [this] { GuardedSlot("mniExportSettingsClick", [this] { mniExportSettingsClick(); }); });
    tools->addSeparator();
    mniNetworkDrive = tools->addAction(QStringLiteral("Network Drive"));
    mniNetworkDrive->setObjectName(QStringLiteral("mniNetworkDrive"));
    connect(mniNetworkDrive, &QAction::triggered, this,
            [this] { GuardedSlot("mniNetworkDriveClick", [this] { mniNetworkDriveClick(); }); });
    mniUserMode = tools->addAction(QStringLiteral("User Mode"));
    mniUserMode->setObjectName(QStringLiteral("mniUserMode"));
    connect(mniUserMode, &QAction::triggered, this, &TfrmMain::mniUserModeClick);
    pmnUserMode = new QMenu(this);
    pmnUserMode->setObjectName(QStringLiteral("pmnUserMode"));
    ExpertUserMode1 = pmnUserMode->addAction(QStringLiteral("Expert User Mode"));
    BasicUserMode1 = pmnUserMode->addAction(QStringLiteral("Basic User Mode"));
    // The two items are checkable but not an exclusive group, and a click toggles just the one
    // hit. The marks are therefore set afresh from the real mode each time the popup is about to
    // open.
    for (QAction* a : {ExpertUserMode1, BasicUserMode1}) a->setCheckable(true);
    connect(ExpertUserMode1, &QAction::triggered, this, [this] { SetUserMode(0); });
    connect(BasicUserMode1, &QAction::triggered, this, [this] { SetUserMode(1); });
    connect(pmnUserMode, &QMenu::aboutToShow, this, [this] {
        // Without a user mode object the value is -1, which matches neither item, so both show
        // unchecked.
        const int mode = DmUserMode() ? DmUserMode()->Mode() : -1;
        ExpertUserMode1->setChecked(mode == 0);
        BasicUserMode1->setChecked(mode == 1);
    });
    lblDataFolder->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lblDataFolder, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmnUserMode->popup(lblDataFolder->mapToGlobal(at)); });

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    mniHelp = help->addAction(QStringLiteral("Quillorex Help"));
    mniHelp->setObjectName(QStringLiteral("mniHelp"));
    mniHelp->setShortcut(QKeySequence(Qt::Key_F1));
    connect(mniHelp, &QAction::triggered, this, &TfrmMain::mniHelpClick);
    mniIconLengend = help->addAction(QStringLiteral("Icon Legend"));
    mniIconLengend->setObjectName(QStringLiteral("mniIconLengend"));
    connect(mniIconLengend, &QAction::triggered, this, &TfrmMain::mniIconLengendClick);
    help->addSeparator();
    // One handler for the Help menu and the tray menu. It captures nothing but the window, so each
    // connection can keep its own copy.
    auto about = [this] { GuardedSlot("mniAboutClick", [this] { mniAboutClick(); }); };
    mniAbout = help->addAction(QStringLiteral("About"));
    mniAbout->setObjectName(QStringLiteral("mniAbout"));
    connect(mniAbout, &QAction::triggered, this, about);

    pmnTrayIcon = new QMenu(this);
    pmnTrayIcon->setObjectName(QStringLiteral("pmnTrayIcon"));
    connect(pmnTrayIcon->addAction(QStringLiteral("About")), &QAction::triggered, this, about);
    connect(pmnTrayIcon->addAction(QStringLiteral("Exit")), &QAction::triggered, this, &TfrmMain::EXIT1Click);
    connect(pmnTrayIcon->addAction(QStringLiteral("Show")), &QAction::triggered, this,
            &TfrmMain::RestoreFromTray);
    // Runs the same slot as "Disable Scanning" in the Common menu, so both entries act alike.
    StartStop1 = pmnTrayIcon->addAction(QStringLiteral("Disable Scanning"));
    connect(StartStop1, &QAction::triggered, this, &TfrmMain::mniCommonScanningClick);
    FTray->SetMenu(pmnTrayIcon);
}

// Wants both the user's option and a desktop that offers a tray. Every path here that hides the
// window asks this first, since without an icon the user would have no way to bring it back.
bool TfrmMain::TrayShown() const
{
    return FMinimizeToTray && FTray->Available();
}

void TfrmMain::HideToTray()
{
    // Minimising first leaves the hidden window in the minimised state, and the showNormal in
    // RestoreFromTray undoes both at once.
    showMinimized();
    hide();
}

void TfrmMain::RestoreFromTray()
{
    if (FStopped) return;
    showNormal();
    raise();
    activateWindow();
}

void TfrmMain::EXIT1Click()
{
    // Must be set before close(), because closeEvent would otherwise take this for an ordinary
    // close and hide the window in the tray again.
    FExitRequested = true;
    FTray->SetVisible(false);
    close();
}

void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The codes went on while minimised; the pictures catch up now.
    if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized) &&
        (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) && FStartupComplete &&
        !FStopping)
        RefreshAllPictures();
    // Hiding waits for the next turn of the event loop, so that it does not happen in the middle
    // of the state change. The state is tested again then, since the window may have been restored
    // in between.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && TrayShown() &&
        !FStopping)
        QTimer::singleShot(0, this, [this] {
            if (windowState() & Qt::WindowMinimized) hide();
        });
}

// A close ends in one of three ways: accepted once the stop is complete, turned into hiding in the
// tray, or refused and passed on to StartStop. The window really closes with a later close event
// that finds FStopped set.
void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (FStopped) {
        event->accept();
        return;
    }
    event->ignore();
    // An exit chosen from the tray menu, or a stop already under way, skips the hiding.
    if (TrayShown() && !FExitRequested && !FStopping) {
        HideToTray();
        return;
    }
    StartStop();
}

void TfrmMain::SplitterLeftMoved()
{
    // Leaves 700 pixels for the right side, but never takes the left below its minimum: a window
    // 1000 wide allows 300 on the left, one 784 wide gives 84 and so falls back to 135.
    const int limit = std::max(kMinLeftWidth, width() - 700);
    int left = pnlLeft->width();
    if (left > limit) {
        left = limit;
        // setSizes does not emit splitterMoved, so this correction does not call the method again.
        // With a splitter 1000 wide, a left side of 300 and a handle of 6, the right side gets
        // 694.
        SplitterLeft->setSizes({left, std::max(1, SplitterLeft->width() - left - SplitterLeft->handleWidth())});
    }
    if (FConfig && FConfig->Connected())
        FConfig->AppDBStore().WriteInteger(QStringLiteral("Quillorex\\Options\\SplitWidth"), left);
}

// F12 steps by the height of the frame: 768 leads to the 600 step, 600 to the 400 step, and any
// other height to 768. resize() takes the size without the frame, so the frame's share is
// subtracted: with 30 pixels of title and border, 768 becomes 738. The widths are set without that
// correction.
void TfrmMain::StepWindowSize()
{
    const int h = frameGeometry().height();
    if (h == 600)
        resize(640, 400 - (frameGeometry().height() - height()));
    else if (h == 768)
        resize(800, 600 - (frameGeometry().height() - height()));
    else
        resize(1024, 768 - (frameGeometry().height() - height()));
}

void TfrmMain::RestoreGeometry()
{
    if (!FConfig || !FConfig->Connected()) return;
    const QByteArray stored = QByteArray::fromBase64(
        FConfig->RunTimeDBStore().ReadString(QStringLiteral("Quillorex\\frmMain\\Geometry")).toLatin1());
    // With nothing stored the size from BuildWindow stays. The screen test below runs in either
    // case.
    if (!stored.isEmpty()) restoreGeometry(stored);
    // A window left on a screen that is gone comes back on the primary one.
    bool onScreen = false;
    // The frame is shrunk by 20 pixels on each side before the test, so a mere edge on a screen
    // does not count. On a screen 1920 wide, a window starting at 1905 is tested from 1925 and
    // counts as lost.
    for (QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(frameGeometry().adjusted(20, 20, -20, -20))) onScreen = true;
    if (!onScreen)
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            const QRect r = s->availableGeometry();
            // The size is cut to the screen first, because the centring in the next step uses the
            // new width and height.
            resize(std::min(width(), r.width()), std::min(height(), r.height()));
            move(r.center() - QPoint(width() / 2, height() / 2));
        }
}

void TfrmMain::SaveGeometry()
{
    if (!FConfig || !FConfig->Connected()) return;
    FConfig->RunTimeDBStore().WriteString(QStringLiteral("Quillorex\\frmMain\\Geometry"),
                                          QString::fromLatin1(saveGeometry().toBase64()));
}

void TfrmMain::ProgramLog(const QString& text)
{
    // The text goes to the log file's logger only while that is logging, but to the error output
    // in every case. The flush brings the line out at once, even if the program ends abruptly
    // afterwards.
    if (FGLogger && FGLogger->Logging()) FGLogger->SendLogger(text);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString TfrmMain::ServiceText() const
{
    // Without the service the note about scanning is the whole text. With it the service is named,
    // and the reason is added when its state cannot be read.
    if (!FHeldByService) return FScanNote;
    const QString text = ServiceName() + QStringLiteral(" runs the rules of this data folder");
    return FServiceLinkNote.isEmpty() ? text : text + QStringLiteral("; its state cannot be read: ") + FServiceLinkNote;
}

TUserModeForms TfrmMain::UserModeForms() const
{
    TUserModeForms forms;
    // The structure wants a changeable window while this method is const, hence the cast. The
    // pointers are gathered on each call, so they reflect the windows as they are at that moment.
    forms.Main = const_cast<TfrmMain*>(this);
    forms.Source = frmSource;
    forms.Destination = frmDestination;
    forms.SelectSource = frmSelectSource;
    forms.SelectDestination = frmSelectDestination;
    return forms;
}

void TfrmMain::ApplyUserMode(int mode)
{
    if (!FConfig || !FConfig->Connected()) return;
    ExecuteUserMode(UserModeForms(), mode, FConfig->AppDBStore());
    // Any mode is passed on, but only 0 (expert) and 1 (basic) are remembered as applied; another
    // value leaves the last one standing.
    if (mode == 0 || mode == 1) FUserModeApplied = mode;
}

void TfrmMain::mniUserModeClick()
{
    // At most one of these dialogs exists at a time; a second click brings the open one to the
    // front.
    if (FUserModeDialog || !FConfig || !FConfig->Connected()) {
        if (FUserModeDialog) FUserModeDialog->raise();
        return;
    }
    FUserModeDialog = new TfrmUserMode(UserModeForms(), FConfig->AppDBStore(), this);
    // Without this the pointer would outlive the dialog, and the next click would call raise() on
    // a deleted object.
    connect(FUserModeDialog, &QObject::destroyed, this, [this] { FUserModeDialog = nullptr; });
    connect(FUserModeDialog, &TfrmUserMode::Saved, this,
            [this](int mode) { ApplyUserMode(mode); });
    FUserModeDialog->show();
}

void TfrmMain::SetUserMode(int mode)
{
    TDmUserMode* um = DmUserMode();
    if (!um || !FConfig || !FConfig->Connected()) return;
    // The mode has to be set before the write, because WritePersistent is given the object itself.
    // Applying comes last, when the choice is already stored.
    um->SetMode(mode);
    FConfig->AppDBStore().WritePersistent(TDmUserMode::StoragePath, um, true);
    ApplyUserMode(mode);
}

void TfrmMain::mniIconViewStyleClick()
{
    // While the selected rule is still reading its settings the views stay as they are.
    if (auto rule = SelectedRule(); rule && rule->RuleReadingSettings.load()) return;
    const bool icons = mniIconViewStyle->isChecked();
    // isHidden reports the view's own flag, whereas isVisible would also be false when the whole
    // window is in the tray. The comparisons avoid setting a state that is already there.
    if (lstbxMovingRule->isHidden() != icons) lstbxMovingRule->setHidden(icons);
    if (lstbxMovingRuleIcons->isHidden() == icons) lstbxMovingRuleIcons->setHidden(!icons);
    if (FConfig && FConfig->Connected())
        FConfig->AppDBStore().WriteBoolean(QStringLiteral("Quillorex\\Options\\IconViewStyle"), icons);
}

QString TfrmMain::CleanDisplayName(const QString& name)
{
    QString clean;
    clean.reserve(name.size());
    // A semicolon becomes a comma and control characters vanish: "A;B", a tab and "C" give "A,BC".
    // The cut to 100 characters comes last, so dropped characters do not count. Cleaning a clean
    // name changes nothing, which lets callers apply it more than once.
    for (QChar c : name) {
        if (c.unicode() < 32 || c.unicode() == 127) continue;  // would break the stored lists and the log lines
        clean.append(c == QLatin1Char(';') ? QLatin1Char(',') : c);
    }
    return clean.left(100);
}

void TfrmMain::edtMovingRuleShortnameChange()
{
    auto rule = SelectedRule();
    if (!rule || rule->RuleReadingSettings.load()) return;
    const QString clean = CleanDisplayName(edtMovingRuleShortname->text());
    // setText puts the cursor at the end, so it is called only when cleaning changed something;
    // otherwise typing in the middle of a name would jump. It does not emit textEdited, so there
    // is no loop.
    if (clean != edtMovingRuleShortname->text()) edtMovingRuleShortname->setText(clean);
    SaveShortname->setVisible(true);
}

void TfrmMain::edtMovingRuleShortnameRightButtonClick()
{
    auto rule = SelectedRule();
    if (!rule) return;
    // Switched on meanwhile (the console, the HTTP server, a script): its
    // threads read the name, which stays as it is.
    if (rule->DmRuleOptions->Active() || RuleStopping(QString::number(rule->RuleID))) {
        // The typed text is given up and the field shows the rule's present name again. The menus
        // are refreshed as well, since the rule's state changed after they were last set.
        edtMovingRuleShortname->setText(rule->DisplayName());
        SaveShortname->setVisible(false);
        UpdateRuleMenus(*rule);
        return;
    }
    // The name is stored before the service is told, so that the notice follows the change.
    SetRuleDisplayName(*rule, edtMovingRuleShortname->text());
    SaveShortname->setVisible(false);
    rule->RuleUpdateHtml.store(true);
    ServiceSettingsChanged(*rule);
}

void TfrmMain::SetRuleDisplayName(TDmRule& rule, const QString& name)
{
    const QString id = QString::number(rule.RuleID);
    // A rule that is no longer in the list, or is still reading its settings, is left unchanged,
    // and the caller gets no sign of it.
    if (!RuleModel->IndexOfRule(id).isValid() || rule.RuleReadingSettings.load()) return;
    rule.DmRuleOptions->SetDisplayName(CleanDisplayName(name));
    // The caption is read back from the rule instead of taken from the argument, so the list shows
    // the cleaned name. The options are written last and thus contain it.
    RuleModel->SetCaption(id, rule.DisplayName());
    WriteRuleOptions(rule);
}
