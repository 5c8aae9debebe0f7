// The main window as a frame: layout, status bar, menus, tray behaviour,
// splitter and window size steps.

#include "MainForm.h"

#include "GlobalProgram.h"
#include "LogHotLogger.h"
#include "Pictures.h"
#include "RuleList.h"
#include "RuleObject.h"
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
#include <QTreeWidget>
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

constexpr int kMinLeftWidth = 135;

}  // namespace

TfrmMain::TfrmMain(const QStringList& arguments, const TDesktopFolders& folders, ITrayIcon* tray,
                   QWidget* parent)
    : QMainWindow(parent), FArguments(arguments), FFolders(folders), FTray(tray)
{
    setObjectName(QStringLiteral("frmMain"));
    if (!FTray) FTray = new TSystemTrayIcon(this);
    else FTray->setParent(this);
    tmrCyclus = new QTimer(this);
    tmrCyclus->setInterval(3600000);
    connect(tmrCyclus, &QTimer::timeout, this, &TfrmMain::tmrCyclusTimer);
    tmrStatusUpd = new QTimer(this);
    tmrStatusUpd->setInterval(200);
    connect(tmrStatusUpd, &QTimer::timeout, this, &TfrmMain::tmrStatusUpdTimer);
    tmrStopWait = new QTimer(this);
    tmrStopWait->setInterval(100);
    connect(tmrStopWait, &QTimer::timeout, this, &TfrmMain::StopWaitTick);
    FMinuteWriter = new THostMinuteWriter(this);
    tmrRunTime = FMinuteWriter->tmrRunTime;
    BuildWindow();
    BuildMenus();
    connect(FTray, &ITrayIcon::Restore, this, [this] {
        if (TrayShown()) RestoreFromTray();
    });
}

void TfrmMain::BuildWindow()
{
    setWindowIcon(ProgramIcon());
    setMinimumSize(600, 400);
    resize(784, 542);
    SplitterLeft = new QSplitter(Qt::Horizontal, this);
    SplitterLeft->setHandleWidth(4);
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
    lvRules = new QTreeWidget(pnlLeft);
    lvRules->setObjectName(QStringLiteral("lvRules"));
    lvRules->setHeaderHidden(true);
    lvRules->setRootIsDecorated(true);
    left->addWidget(lblDataFolder);
    left->addWidget(lblServiceWarning);
    left->addWidget(lvRules, 1);
    pnlSource = new QWidget(SplitterLeft);
    pnlSource->setObjectName(QStringLiteral("pnlSource"));
    auto* right = new QVBoxLayout(pnlSource);
    auto* placeholder = new QLabel(QStringLiteral("Rule panel: not available"), pnlSource);
    placeholder->setAlignment(Qt::AlignCenter);
    right->addWidget(placeholder);
    SplitterLeft->addWidget(pnlLeft);
    SplitterLeft->addWidget(pnlSource);
    SplitterLeft->setStretchFactor(1, 1);
    SplitterLeft->setSizes({220, 560});
    setCentralWidget(SplitterLeft);
    connect(SplitterLeft, &QSplitter::splitterMoved, this, [this](int, int) { SplitterLeftMoved(); });
    connect(lvRules, &QTreeWidget::currentItemChanged, this, [this] { ShowSelectedRule(); });

    // Four permanent panels: counter, source and destination progress, rule.
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("sttsbar"));
    sttsCounter = new QLabel(bar);
    sttsCounter->setFixedWidth(75);
    pbrSource = new QProgressBar(bar);
    pbrSource->setFixedWidth(200 - 5);
    pbrSource->setToolTip(QString::fromUtf8(kSourceHint));
    pbrSource->setTextVisible(false);
    pbrDestination = new QProgressBar(bar);
    pbrDestination->setFixedWidth(200 - 5);
    pbrDestination->setToolTip(QString::fromUtf8(kDestinationHint));
    pbrDestination->setTextVisible(false);
    sttsRule = new QLabel(bar);
    sttsRule->setFixedWidth(125);
    for (QWidget* w : {static_cast<QWidget*>(sttsCounter), static_cast<QWidget*>(pbrSource),
                       static_cast<QWidget*>(pbrDestination), static_cast<QWidget*>(sttsRule)})
        bar->addPermanentWidget(w);

    auto* f12 = new QShortcut(QKeySequence(Qt::Key_F12), this);
    connect(f12, &QShortcut::activated, this, &TfrmMain::StepWindowSize);
}

QString TfrmMain::NotAvailableText(const QString& caption)
{
    QString name = caption;
    name.remove(QLatin1Char('&'));
    return name + QStringLiteral(": not available");
}

QAction* TfrmMain::AddNotAvailable(QMenu* menu, const QString& caption)
{
    QAction* a = menu->addAction(caption);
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
    mniExecuteAllRules = AddNotAvailable(mnuCommon, QStringLiteral("Execute All Rules"));
    mnuCommon->addSeparator();
    AddNotAvailable(mnuCommon, QStringLiteral("Mail Setup (SMTP)"));

    QMenu* rule = bar->addMenu(QStringLiteral("Moving Rule"));
    AddNotAvailable(rule, QStringLiteral("Scan Setup"));
    rule->addSeparator();
    for (const char* c : {"Execute Rule", "Enable Rule", "Add Rule", "Duplicate Rule", "Delete Rule"})
        AddNotAvailable(rule, QString::fromLatin1(c));
    rule->addSeparator();
    for (const char* c : {"Logging", "Rule Info", "Precondition", "Rule Events", "Command", "Pascal Script",
                          "Rule Parameters", "Advanced"})
        AddNotAvailable(rule, QString::fromLatin1(c));

    QMenu* server = bar->addMenu(QStringLiteral("Server"));
    AddNotAvailable(server, QStringLiteral("HTTP Server"));
    AddNotAvailable(server, QStringLiteral("FTP Server"));

    QMenu* tools = bar->addMenu(QStringLiteral("Tools"));
    AddNotAvailable(tools, QStringLiteral("Options"));
    tools->addSeparator();
    AddNotAvailable(tools, QStringLiteral("Settings Directory"));
    AddNotAvailable(tools, QStringLiteral("Service Setup"));
    tools->addSeparator();
    AddNotAvailable(tools, QStringLiteral("Import Settings"));
    AddNotAvailable(tools, QStringLiteral("Export Settings"));
    tools->addSeparator();
    AddNotAvailable(tools, QStringLiteral("Network Drive"));
    AddNotAvailable(tools, QStringLiteral("User Mode"));

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    QAction* helpItem = AddNotAvailable(help, QStringLiteral("Quillorex Help"));
    helpItem->setShortcut(QKeySequence(Qt::Key_F1));
    AddNotAvailable(help, QStringLiteral("Icon Legend"));
    help->addSeparator();
    auto about = [] {
        // The about box comes with its own dialog; until then its version line.
        UserQuestion().Inform(TQuestionKind::Information, QStringLiteral("About"),
                              QStringLiteral("Quillorex v") + ProgramVersion());
    };
    connect(help->addAction(QStringLiteral("About")), &QAction::triggered, this, about);

    pmnTrayIcon = new QMenu(this);
    pmnTrayIcon->setObjectName(QStringLiteral("pmnTrayIcon"));
    connect(pmnTrayIcon->addAction(QStringLiteral("About")), &QAction::triggered, this, about);
    connect(pmnTrayIcon->addAction(QStringLiteral("Exit")), &QAction::triggered, this, &TfrmMain::EXIT1Click);
    connect(pmnTrayIcon->addAction(QStringLiteral("Show")), &QAction::triggered, this,
            &TfrmMain::RestoreFromTray);
    StartStop1 = pmnTrayIcon->addAction(QStringLiteral("Disable Scanning"));
    connect(StartStop1, &QAction::triggered, this, &TfrmMain::mniCommonScanningClick);
    FTray->SetMenu(pmnTrayIcon);
}

bool TfrmMain::TrayShown() const
{
    return FMinimizeToTray && FTray->Available();
}

void TfrmMain::HideToTray()
{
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
    FExitRequested = true;
    FTray->SetVisible(false);
    close();
}

void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && TrayShown() &&
        !FStopping)
        QTimer::singleShot(0, this, [this] {
            if (windowState() & Qt::WindowMinimized) hide();
        });
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (FStopped) {
        event->accept();
        return;
    }
    event->ignore();
    if (TrayShown() && !FExitRequested && !FStopping) {
        HideToTray();
        return;
    }
    StartStop();
}

void TfrmMain::SplitterLeftMoved()
{
    const int limit = std::max(kMinLeftWidth, width() - 700);
    int left = pnlLeft->width();
    if (left > limit) {
        left = limit;
        SplitterLeft->setSizes({left, std::max(1, SplitterLeft->width() - left - SplitterLeft->handleWidth())});
    }
    if (FConfig && FConfig->Connected())
        FConfig->AppDBStore().WriteInteger(QStringLiteral("Quillorex\\Options\\SplitWidth"), left);
}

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
    if (!stored.isEmpty()) restoreGeometry(stored);
    // A window left on a screen that is gone comes back on the primary one.
    bool onScreen = false;
    for (QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(frameGeometry().adjusted(20, 20, -20, -20))) onScreen = true;
    if (!onScreen)
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            const QRect r = s->availableGeometry();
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
    if (FGLogger && FGLogger->Logging()) FGLogger->SendLogger(text);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString TfrmMain::ServiceText() const
{
    return FHeldByService ? ProgramBaseName() + QStringLiteral("Srv runs the rules of this data folder")
                          : QString();
}
