/*
 * Builds the panel for the selected rule: a bar of step buttons above three pages, for the
 * run-time log, the rule report and dropped files. Widgets are wired once in the constructor, and
 * the panel stays disabled until ShowRule finds a rule in the shared edit context. SetEditor has
 * to come before that, since the handlers reach the rule through FContext and do little or nothing
 * while it is null. Setup handlers set the rule's RuleUpdateHtml mark or report the change to the
 * context, and StatusTick redraws the report when it finds the mark. Report links are turned into
 * clicks on the same buttons, and all printing shares one lazily made printer.
 */
#include "TfrmSource.h"

#include "AppStorage.h"
#include "EditorPrompt.h"
#include "FlowLayout.h"
#include "GlobalProgram.h"
#include "LogRunTime.h"
#include "Persistent.h"
#include "Pictures.h"
#include "ReportLinks.h"
#include "RuleDrop.h"
#include "RuleEdit.h"
#include "RuleFolders.h"
#include "RuleObject.h"
#include "RulePanelPrint.h"
#include "RuleReport.h"
#include "SourceKinds.h"
#include "StringList.h"
#include "TfrmCommandSetup.h"
#include "TfrmDestination.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "ThreadStringList.h"
#include "UnitTypesRuleOptions.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include "SynCorventaSyn.h"

#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <climits>

namespace {

// The parent widget owns the button, so callers keep only a plain pointer and never delete it.
QToolButton* SmallButton(QWidget* parent, const QString& name, const QString& caption)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(caption);
    b->setAutoRaise(true);
    return b;
}

}  // namespace

// The text ends in a newline and a rule of 109 dashes, so lines appended later by JvDragDropDrop
// start below the rule.
QString TfrmSource::DropHeader()
{
    return QStringLiteral(
               "Drag & Drop your files here. Files will skip the file and directory filter. Rule must be "
               "enabled.\n") +
           QString(109, QLatin1Char('-'));
}

// Order matters in here: pnlRuleFlow has to exist before FlowButton and Arrow are called, because
// both make their widgets as its children. Signals are connected last, when all the widgets they
// use have been made.
TfrmSource::TfrmSource(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmSource"));
    setWindowTitle(QStringLiteral(" Source Setup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    pnlTop = new QWidget(this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    auto* top = new QHBoxLayout(pnlTop);
    top->setContentsMargins(2, 2, 2, 2);
    pnlRuleFlow = new QWidget(pnlTop);
    pnlRuleFlow->setObjectName(QStringLiteral("pnlRuleFlow"));
    // The bar wraps onto a second row in a narrow window rather than hide
    // its last steps; an arrow stays with the step it leads to.
    auto* flow = new TFlowLayout(pnlRuleFlow);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setSpacing(0);
    btnScanSetup = FlowButton(QStringLiteral("btnScanSetup"), QStringLiteral("Scan Setup"), QStringLiteral("Scan Setup"));
    img2Source = Arrow(QStringLiteral("img2Source"));
    btnSource = FlowButton(QStringLiteral("btnSource"), QStringLiteral("Source"), QStringLiteral("Select Source"));
    QLabel* image3 = Arrow(QStringLiteral("Image3"));
    btnSourceFileFilter = FlowButton(QStringLiteral("btnSourceFileFilter"), QStringLiteral("File Filter"),
                                     QStringLiteral("File Filter Setup"));
    QLabel* image4 = Arrow(QStringLiteral("Image4"));
    btnSourceDirFilter = FlowButton(QStringLiteral("btnSourceDirFilter"), QStringLiteral("Dir Filter"),
                                    QStringLiteral("Directory Filter Setup"));
    QLabel* image5 = Arrow(QStringLiteral("Image5"));
    btnSourceFileMem =
        FlowButton(QStringLiteral("btnSourceFileMem"), QStringLiteral("Memory"), QStringLiteral("File Memory Setup"));
    QLabel* image6 = Arrow(QStringLiteral("Image6"));
    btnSourceBackup =
        FlowButton(QStringLiteral("btnSourceBackup"), QStringLiteral("Backup"), QStringLiteral("Source Backup Setup"));
    QLabel* image7 = Arrow(QStringLiteral("Image7"));
    btnFunction = FlowButton(QStringLiteral("btnFunction"), QStringLiteral("Function"), QStringLiteral("Function Setup"));
    img2Destination = Arrow(QStringLiteral("img2Destination"));
    btnDestination =
        FlowButton(QStringLiteral("btnDestination"), QStringLiteral("Destination"), QStringLiteral("Select Destination"));
    // Icons are taken by position in the flow, so Scan Setup gets 0, Source 1 and Destination 7. A
    // step inserted in this list shifts the icon number of every step after it.
    int step = 0;
    for (QToolButton* b : {btnScanSetup, btnSource, btnSourceFileFilter, btnSourceDirFilter, btnSourceFileMem,
                           btnSourceBackup, btnFunction, btnDestination})
        b->setIcon(RuleFlowIcon(step++));
    // This list sets the order on screen. It has to name each arrow directly before the button it
    // points to, as the join below ties an arrow to the widget added next.
    for (QWidget* w : std::initializer_list<QWidget*>{btnScanSetup, img2Source, btnSource, image3, btnSourceFileFilter,
                                                      image4, btnSourceDirFilter, image5, btnSourceFileMem, image6,
                                                      btnSourceBackup, image7, btnFunction, img2Destination,
                                                      btnDestination}) {
        // Labels in the list are the arrows. JoinNext is called before the arrow is added, so the
        // wrap cannot fall between it and its button.
        if (qobject_cast<QLabel*>(w)) flow->JoinNext();
        flow->addWidget(w);
    }
    top->addWidget(pnlRuleFlow, 1);
    layout->addWidget(pnlTop);

    pclSource = new QTabWidget(this);
    pclSource->setObjectName(QStringLiteral("pclSource"));
    pclSource->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(pclSource, 1);

    // This page is added first and so has index 0, which JvDragDropDrop relies on when it switches
    // to the log. The stored SourceTabIndex also counts pages in this order: log 0, report 1, drop
    // page 2.
    shtRunTimeLog = new QWidget(pclSource);
    shtRunTimeLog->setObjectName(QStringLiteral("shtRunTimeLog"));
    auto* log = new QVBoxLayout(shtRunTimeLog);
    log->setContentsMargins(2, 2, 2, 2);
    auto* pnlRTLog = new QWidget(shtRunTimeLog);
    pnlRTLog->setObjectName(QStringLiteral("pnlRTLog"));
    auto* rtl = new QHBoxLayout(pnlRTLog);
    rtl->setContentsMargins(0, 0, 0, 0);
    btnRTLogPrint = SmallButton(pnlRTLog, QStringLiteral("btnRTLogPrint"), QStringLiteral("Print"));
    btnRTlogClear = SmallButton(pnlRTLog, QStringLiteral("btnRTlogClear"), QStringLiteral("Clear"));
    btnRTLogCopy = SmallButton(pnlRTLog, QStringLiteral("btnRTLogCopy"), QStringLiteral("Copy"));
    rtl->addWidget(btnRTLogPrint);
    rtl->addWidget(btnRTlogClear);
    rtl->addWidget(btnRTLogCopy);
    rtl->addStretch(1);
    mmRunTimeLog = new QPlainTextEdit(shtRunTimeLog);
    mmRunTimeLog->setObjectName(QStringLiteral("mmRunTimeLog"));
    mmRunTimeLog->setReadOnly(true);
    mmRunTimeLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmRunTimeLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmRunTimeLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmRunTimeLog->setContextMenuPolicy(Qt::CustomContextMenu);
    // The highlighter is attached to the view's document, so text put into the log later is
    // coloured without any call from here.
    HL = new TSynCorventaSyn(mmRunTimeLog->document());
    edtSourceInfo = new QLineEdit(shtRunTimeLog);
    edtSourceInfo->setObjectName(QStringLiteral("edtSourceInfo"));
    edtSourceInfo->setReadOnly(true);
    edtSourceInfo->setToolTip(QStringLiteral("Source Process Info"));
    edtDestinationInfo = new QLineEdit(shtRunTimeLog);
    edtDestinationInfo->setObjectName(QStringLiteral("edtDestinationInfo"));
    edtDestinationInfo->setReadOnly(true);
    edtDestinationInfo->setToolTip(QStringLiteral("Destination Process Info"));
    log->addWidget(pnlRTLog);
    log->addWidget(mmRunTimeLog, 1);
    log->addWidget(edtSourceInfo);
    log->addWidget(edtDestinationInfo);
    pclSource->addTab(shtRunTimeLog, QStringLiteral(" RunTime Log"));

    shtRuleReport = new QWidget(pclSource);
    shtRuleReport->setObjectName(QStringLiteral("shtRuleReport"));
    auto* report = new QVBoxLayout(shtRuleReport);
    report->setContentsMargins(2, 2, 2, 2);
    auto* pnlReport = new QWidget(shtRuleReport);
    pnlReport->setObjectName(QStringLiteral("pnlReport"));
    auto* rep = new QHBoxLayout(pnlReport);
    rep->setContentsMargins(0, 0, 0, 0);
    btnReportPrint = SmallButton(pnlReport, QStringLiteral("btnReportPrint"), QStringLiteral("Print"));
    btnReportPreview = SmallButton(pnlReport, QStringLiteral("btnReportPreview"), QStringLiteral("Preview"));
    btnReportSetup = SmallButton(pnlReport, QStringLiteral("btnReportSetup"), QStringLiteral("Setup"));
    rep->addWidget(btnReportPrint);
    rep->addWidget(btnReportPreview);
    rep->addWidget(btnReportSetup);
    rep->addStretch(1);
    HtmlViewerRuleSetup = new QTextBrowser(shtRuleReport);
    HtmlViewerRuleSetup->setObjectName(QStringLiteral("HtmlViewerRuleSetup"));
    // Links never navigate: only the report's own targets act, in the handler.
    HtmlViewerRuleSetup->setOpenLinks(false);
    HtmlViewerRuleSetup->setOpenExternalLinks(false);
    report->addWidget(pnlReport);
    report->addWidget(HtmlViewerRuleSetup, 1);
    pclSource->addTab(shtRuleReport, QStringLiteral(" Rule Report"));

    shtDragDrop = new QWidget(pclSource);
    shtDragDrop->setObjectName(QStringLiteral("shtDragDrop"));
    auto* drop = new QVBoxLayout(shtDragDrop);
    drop->setContentsMargins(2, 2, 2, 2);
    mmDragDrop = new QPlainTextEdit(shtDragDrop);
    mmDragDrop->setObjectName(QStringLiteral("mmDragDrop"));
    // The box is only a display for the header and the result lines. The style sheet keeps it
    // white, as a disabled editor would otherwise take the grey of the palette.
    mmDragDrop->setEnabled(false);
    mmDragDrop->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; }"));
    mmDragDrop->setPlainText(DropHeader());
    drop->addWidget(mmDragDrop);
    // The doubled ampersand shows as a single one; alone it would be taken as the mark of a
    // keyboard shortcut.
    pclSource->addTab(shtDragDrop, QStringLiteral("Drag && Drop"));
    // Drops are taken by the page as a whole and handled in eventFilter. The text box that covers
    // the page refuses them, so that a drag over it goes to the page instead of being inserted as
    // text.
    shtDragDrop->setAcceptDrops(true);
    shtDragDrop->installEventFilter(this);
    mmDragDrop->setAcceptDrops(false);

    mnuRTLog = new QMenu(this);
    mnuRTLog->setObjectName(QStringLiteral("mnuRTLog"));
    Clear1 = mnuRTLog->addAction(QStringLiteral("Clear"));
    Clear1->setObjectName(QStringLiteral("Clear1"));

    // Wraps a handler so that it runs through GuardedSlot under the given name. The name and the
    // work are captured by value, because the connections outlive this constructor.
    auto guarded = [this](const char* where, std::function<void()> work) {
        return [where, work] { GuardedSlot(where, work); };
    };
    connect(mmRunTimeLog, &QPlainTextEdit::customContextMenuRequested, this,
            [this](const QPoint& p) { mnuRTLog->popup(mmRunTimeLog->mapToGlobal(p)); });
    connect(Clear1, &QAction::triggered, this, guarded("btnRTlogClearClick", [this] { btnRTlogClearClick(); }));
    connect(btnRTlogClear, &QToolButton::clicked, this,
            guarded("btnRTlogClearClick", [this] { btnRTlogClearClick(); }));
    connect(btnRTLogCopy, &QToolButton::clicked, this, guarded("btnRTLogCopyClick", [this] { btnRTLogCopyClick(); }));
    connect(btnRTLogPrint, &QToolButton::clicked, this,
            guarded("btnRTLogPrintClick", [this] { btnRTLogPrintClick(); }));
    connect(btnReportPrint, &QToolButton::clicked, this,
            guarded("btnReportPrintClick", [this] { btnReportPrintClick(); }));
    connect(btnReportPreview, &QToolButton::clicked, this,
            guarded("btnReportPreviewClick", [this] { btnReportPreviewClick(); }));
    connect(btnReportSetup, &QToolButton::clicked, this,
            guarded("btnReportSetupClick", [this] { btnReportSetupClick(); }));
    // The signal also comes when code changes the page, so the jump to the log after a drop is
    // stored for the rule just like a click on a tab.
    connect(pclSource, &QTabWidget::currentChanged, this,
            [this](int index) { GuardedSlot("pclSourceChange", [this, index] { pclSourceChange(index); }); });
    connect(HtmlViewerRuleSetup, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        GuardedSlot("HtmlViewerRuleSetupHotSpotClick",
                    [this, url] { HtmlViewerRuleSetupHotSpotClick(url.toString(QUrl::None)); });
    });
    connect(btnSource, &QToolButton::clicked, this, guarded("btnSourceClick", [this] { btnSourceClick(); }));
    connect(btnSourceFileFilter, &QToolButton::clicked, this,
            guarded("btnSourceFileFilterClick", [this] { btnSourceFileFilterClick(); }));
    connect(btnSourceDirFilter, &QToolButton::clicked, this,
            guarded("btnSourceDirFilterClick", [this] { btnSourceDirFilterClick(); }));
    connect(btnSourceFileMem, &QToolButton::clicked, this,
            guarded("btnSourceFileMemClick", [this] { btnSourceFileMemClick(); }));
    connect(btnSourceBackup, &QToolButton::clicked, this,
            guarded("btnSourceBackupClick", [this] { btnSourceBackupClick(); }));
    connect(btnScanSetup, &QToolButton::clicked, this, guarded("btnScanSetupClick", [this] { btnScanSetupClick(); }));
    // Placeholders until SetDestinationEditor replaces them. The tool tip serves as the caption,
    // so the Function button says "Function Setup: not available yet".
    for (QToolButton* b : {btnFunction, btnDestination})
        connect(b, &QToolButton::clicked, this, [this, b] { NotAvailable(b->toolTip()); });
    // Nothing can be clicked before a rule is shown; ShowRule switches the panel on and off from
    // then on.
    setEnabled(false);
}

// Defined here rather than in the header, where QPrinter is only declared: the unique_ptr needs
// the complete type to delete it.
TfrmSource::~TfrmSource() = default;

// Makes one step of the bar, with its caption under the icon. The icon itself is set later by the
// constructor, which knows the position of the step.
QToolButton* TfrmSource::FlowButton(const QString& name, const QString& caption, const QString& hint)
{
    auto* b = new QToolButton(pnlRuleFlow);
    b->setObjectName(name);
    b->setText(caption);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setIconSize(QSize(24, 24));
    return b;
}

// The character is a right-pointing triangle. The disabled colour in the style sheet is what greys
// the arrow when SetupRuleFunction switches the destination off.
QLabel* TfrmSource::Arrow(const QString& name)
{
    auto* l = new QLabel(QString(QChar(0x25B6)), pnlRuleFlow);
    l->setObjectName(name);
    l->setStyleSheet(QStringLiteral("QLabel { color: #4a7ab5; padding: 0 2px; } QLabel:disabled { color: #c0c0c0; }"));
    return l;
}

// Both pointers are kept but not owned, so the context and the source panel have to outlive their
// use here. Nothing is redrawn; ShowRule does that.
void TfrmSource::SetEditor(TRuleEditContext* context, TfrmSelectSource* sourcePanel)
{
    FContext = context;
    FSourcePanel = sourcePanel;
}

void TfrmSource::SetDestinationEditor(TfrmSelectDestination* destinations)
{
    FDestinations = destinations;
    // Drops every connection from these clicks to this panel, which removes the "not available"
    // notes. It also means a second call does not leave a button with two handlers.
    for (QToolButton* b : {btnFunction, btnDestination}) disconnect(b, &QToolButton::clicked, this, nullptr);
    connect(btnFunction, &QToolButton::clicked, this,
            [this] { GuardedSlot("btnFunctionClick", [this] { btnFunctionClick(); }); });
    connect(btnDestination, &QToolButton::clicked, this,
            [this] { GuardedSlot("btnDestinationClick", [this] { btnDestinationClick(); }); });
}

void TfrmSource::btnFunctionClick()
{
    if (!FContext || !FContext->EditableRule()) return;
    EditRuleFunction(*FContext, this);
    // The rule is fetched again from the context rather than kept from before the edit, and may be
    // null by now. The chosen function decides whether the destination step stays enabled.
    if (TDmRule* rule = FContext->SelectedRule.get()) SetupRuleFunction(rule->DmRuleOptions->DestRuleFunction());
}

// Without an editable rule or a destination window the click does nothing. ShowRule fills the
// window before it is shown, so it does not come up with the settings of an earlier rule.
void TfrmSource::btnDestinationClick()
{
    TDmRule* rule = FContext ? FContext->EditableRule() : nullptr;
    if (!rule || !FDestinations) return;
    FDestinations->ShowRule();
    FDestinations->show();
    FDestinations->raise();
    FDestinations->activateWindow();
    // The report is not redrawn here. The mark makes the next StatusTick do it.
    rule->RuleUpdateHtml.store(true);
}

// True means the caller must stop, so the setup handlers return on it. A missing context also
// counts as true, which keeps an edit from starting without one.
bool TfrmSource::AskDisableRule()
{
    return !FContext || FContext->AskDisableRule(this);
}

// The editable rule is asked for first, as a real setup would do, so without one the note does not
// appear.
void TfrmSource::NotAvailable(const QString& caption)
{
    if (!FContext || !FContext->EditableRule()) return;
    EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                          caption + QStringLiteral(": not available yet"));
}

// Only the value 2 switches the destination off; with 0 or 1, for example, both the button and the
// arrow leading to it are enabled. Report links to the destination follow this too, since a
// disabled button ignores click().
void TfrmSource::SetupRuleFunction(int destRuleFunction)
{
    const bool destinations = destRuleFunction != 2;
    btnDestination->setEnabled(destinations);
    img2Destination->setEnabled(destinations);
}

void TfrmSource::ShowRule()
{
    TDmRule* rule = FContext ? FContext->SelectedRule.get() : nullptr;
    setEnabled(rule != nullptr);
    // With no rule the old report is removed, so the disabled panel does not go on showing the
    // settings of a rule that is no longer selected.
    if (!rule) {
        HtmlViewerRuleSetup->clear();
        return;
    }
    SetupRuleFunction(rule->DmRuleOptions->DestRuleFunction());
    // Cleared before the report is built, not after. A change marked while it is being built then
    // survives and is drawn by the next StatusTick; clearing afterwards would lose it.
    rule->RuleUpdateHtml.store(false);
    UpdateHtmlViewer();
}

void TfrmSource::StatusTick()
{
    TDmRule* rule = FContext ? FContext->SelectedRule.get() : nullptr;
    // Reads and clears the mark in one step, so a mark set by other code in between is not lost.
    // Several changes between two ticks cost a single redraw.
    if (rule && rule->RuleUpdateHtml.exchange(false)) UpdateHtmlViewer();
}

QString TfrmSource::RuleReportHtml(TDmRule& rule)
{
    return ppRule(rule).Content();
}

void TfrmSource::UpdateHtmlViewer()
{
    TDmRule* rule = FContext ? FContext->SelectedRule.get() : nullptr;
    if (!rule) return;
    // setHtml puts the view back at the top, so the scroll position is saved and set again.
    // Without this a reader would be thrown to the start at each redraw. If the new report is
    // shorter, the scroll bar limits the value to its own range.
    QScrollBar* bar = HtmlViewerRuleSetup->verticalScrollBar();
    const int place = bar->value();
    HtmlViewerRuleSetup->setHtml(RuleReportHtml(*rule));
    bar->setValue(place);
}

// Remembers the page both in the rule and in the store, under the rule's own path; opening the
// report page, for example, writes 1 to Options\SourceTabIndex. Without an editable rule or a
// store neither is changed.
void TfrmSource::pclSourceChange(int index)
{
    TDmRule* rule = FContext ? FContext->EditableRule() : nullptr;
    if (!rule || !FContext->Settings) return;
    rule->SourceTabIndex = index;
    FContext->Settings->WriteInteger(rule->RuleIdPath + QStringLiteral("Options\\SourceTabIndex"), index);
}

// Works as btnDestinationClick does: fill the panel, bring it to the front, then mark the report
// for the next tick.
void TfrmSource::btnSourceClick()
{
    TDmRule* rule = FContext ? FContext->EditableRule() : nullptr;
    if (!rule || !FSourcePanel) return;
    FSourcePanel->ShowRule();
    FSourcePanel->show();
    FSourcePanel->raise();
    FSourcePanel->activateWindow();
    rule->RuleUpdateHtml.store(true);
}

// Clears the log held by the rule, not the text in the view, which is left untouched here. It
// takes the selected rule directly and does not ask for an editable one.
void TfrmSource::btnRTlogClearClick()
{
    TDmRule* rule = FContext ? FContext->SelectedRule.get() : nullptr;
    if (rule) rule->ResetRTlog();
}

void TfrmSource::btnRTLogCopyClick()
{
    // A log of nothing but blanks and line ends counts as empty: no question is asked and the
    // clipboard keeps what it had.
    if (mmRunTimeLog->toPlainText().trimmed().isEmpty()) return;
    // With nothing selected the user is offered the whole log. Any answer but Yes leaves the
    // clipboard alone, and No is the default.
    if (!mmRunTimeLog->textCursor().hasSelection()) {
        if (EditorPrompt().Ask(TQuestionKind::Information, ProgramBaseName(),
                               QStringLiteral("No Text Selected. Select All?"), qbYes | qbNo, qbNo) != qbYes)
            return;
        mmRunTimeLog->selectAll();
    }
    // Qt's selectedText separates lines with the paragraph character U+2029 instead of a newline.
    // It is replaced so that other programs receive ordinary line breaks.
    QApplication::clipboard()->setText(mmRunTimeLog->textCursor().selectedText().replace(QChar(0x2029), QLatin1Char('\n')));
}

QPrinter* TfrmSource::Printer()
{
    // The same object serves the log, the report, the preview and the setup dialog, so a choice
    // made in one of them holds for the others.
    if (!FPrinter) FPrinter = std::make_unique<QPrinter>();
    return FPrinter.get();
}

void TfrmSource::btnRTLogPrintClick()
{
    if (!FContext || !FContext->SelectedRule) return;
    // The fixed-width system font keeps columns in the log lined up on paper.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    const std::unique_ptr<QTextDocument> doc =
        PlainLinesDocument(mmRunTimeLog->toPlainText().split(QLatin1Char('\n')), font);
    Printer()->setDocName(ProgramBaseName() + QStringLiteral(" RunTime Log"));
    // One job of every line, on the printer as it is set up: no dialog.
    const QPrinter::PrintRange range = Printer()->printRange();
    // A page range left by the report's print dialog would cut the log short. If pages 2 to 3 were
    // chosen there, the log still prints whole, and that range is put back afterwards whether or
    // not printing succeeded.
    Printer()->setPrintRange(QPrinter::AllPages);
    QString error;
    const bool printed = PrintDocument(*Printer(), *doc, error);
    Printer()->setPrintRange(range);
    if (!printed) EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), error);
}

void TfrmSource::btnReportPrintClick()
{
    if (!FContext || !FContext->SelectedRule) return;
    QPrintDialog dialog(Printer(), this);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    // The upper limit is left open, as the number of pages is not worked out before the dialog
    // opens. The range starts as page 1 to 1.
    dialog.setMinMax(1, INT_MAX);
    dialog.setFromTo(1, 1);
    // Cancelling ends here, before the document name is set or anything is printed.
    if (EditorPrompt().RunModal(dialog) != QDialog::Accepted) return;
    Printer()->setDocName(ProgramBaseName() + QStringLiteral(" Rule Report"));
    QString error;
    if (!PrintDocument(*Printer(), *HtmlViewerRuleSetup->document(), error))
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), error);
}

void TfrmSource::btnReportPreviewClick()
{
    if (!FContext || !FContext->SelectedRule) return;
    QPrintPreviewDialog preview(Printer(), this);
    // Through the dialog's own action, so its tool bar shows the fit.
    if (auto* fit = preview.findChild<QAction*>(QStringLiteral("fitWidthAction")))
        fit->trigger();
    else if (auto* view = preview.findChild<QPrintPreviewWidget*>())
        view->fitToWidth();
    // Collects a failure from the paint passes, which run while the preview is open. It is shown
    // only after the dialog has closed, so no message box opens in the middle of painting.
    QString error;
    // Painted for the preview and again for a print from it.
    connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [this, &error](QPrinter* printer) {
        QString failed;
        // A later pass that succeeds does not clear an earlier failure, and of several failures
        // the last one is told.
        if (!PrintDocument(*printer, *HtmlViewerRuleSetup->document(), failed)) error = failed;
    });
    EditorPrompt().RunModal(preview);
    if (!error.isEmpty()) EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), error);
}

void TfrmSource::btnReportSetupClick()
{
    if (!FContext || !FContext->SelectedRule) return;
    QPrintDialog dialog(Printer(), this);
    dialog.setWindowTitle(QStringLiteral("Printer Setup"));
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
    // The result is not needed: the dialog works on the shared printer itself, and nothing is
    // printed from here.
    EditorPrompt().RunModal(dialog);
}

void TfrmSource::OpenSourceFolder(const QString& source)
{
    if (FContext) OpenRuleSourceFolder(FContext->SelectedRule, source);
}

void TfrmSource::OpenDestinationFolder(int index)
{
    if (FContext) OpenRuleDestinationFolder(FContext->SelectedRule, index);
}

// Turns a link in the report into an action. Steps that have a button go through click() rather
// than the handler, so a link obeys the state of its button: with the destination switched off,
// its link does nothing.
void TfrmSource::HtmlViewerRuleSetupHotSpotClick(const QString& target)
{
    TDmRule* rule = FContext ? FContext->SelectedRule.get() : nullptr;
    if (!rule) return;
    // Filled in by ParseReportLink and used only for OpenDestination, where it tells which
    // destination to open.
    int index = -1;
    switch (ParseReportLink(target, index)) {
        case TReportLink::None: return;
        case TReportLink::OpenSource: OpenSourceFolder(rule->DmRuleOptions->Source()); return;
        case TReportLink::OpenDestination: OpenDestinationFolder(index); return;
        case TReportLink::OpenBackup:
            // A rule without a backup object opens nothing. The path is read by property name, so
            // this code does not need the class of the backup.
            if (const QObject* backup = rule->Slot(QStringLiteral("DmBackup")))
                OpenRuleBackupFolder(FContext->SelectedRule,
                                     Published::Get(backup, QStringLiteral("Path")).toString());
            return;
        // Both links lead to the scan setup, as the bar has no separate button for the rule setup.
        case TReportLink::RuleSetup:
        case TReportLink::ScanSetup: btnScanSetup->click(); return;
        case TReportLink::Source: btnSource->click(); return;
        case TReportLink::SourceFileFilter: btnSourceFileFilter->click(); return;
        case TReportLink::SourceDirectoryFilter: btnSourceDirFilter->click(); return;
        case TReportLink::SourceFileMemory: btnSourceFileMem->click(); return;
        case TReportLink::SourceBackup: btnSourceBackup->click(); return;
        case TReportLink::Function: btnFunction->click(); return;
        case TReportLink::Destination: btnDestination->click(); return;
        case TReportLink::CommandOptions: {
            // As the main window's "Command" launcher: the rule held for the dialog's life.
            TRuleLaunch launch(*FContext);
            if (launch.Valid()) EditRuleCommands(*FContext, this);
            return;
        }
        // ShowRuleInfo is an optional callback of the context. While it is not set, the user gets
        // the same note as for a step that is not available.
        case TReportLink::RuleInfo:
            if (FContext->ShowRuleInfo)
                FContext->ShowRuleInfo();
            else
                NotAvailable(QStringLiteral("Rule Info"));
            return;
    }
}

// Reports entries that are not local first, then the lines DropFilesOnRule returns. Dropping one
// web link and two files gives the link's line ahead of those for the files. Without an editable
// rule the drop is ignored and no line is written.
void TfrmSource::JvDragDropDrop(const QStringList& names, const QStringList& notLocal)
{
    TDmRule* rule = FContext ? FContext->EditableRule() : nullptr;
    if (!rule) return;
    QStringList lines;
    for (const QString& n : notLocal) lines << n + QStringLiteral(" is not a local file");
    lines += DropFilesOnRule(*rule, names);
    // Lines are added below the earlier ones, so the page keeps the results of previous drops
    // under its header.
    for (const QString& line : lines) mmDragDrop->appendPlainText(line);
    // The run-time log shows what came of the files, unless the user mode hides it.
    if (pclSource->isTabVisible(0)) pclSource->setCurrentIndex(0);
}

// Handles drags for the drop page only; other watched objects and other events go on to QWidget.
bool TfrmSource::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == shtDragDrop) {
        if (event->type() == QEvent::DragEnter) {
            auto* e = static_cast<QDragEnterEvent*>(event);
            // Only data with urls is accepted, so dragged plain text is refused. The event counts
            // as handled either way and does not reach the page itself.
            if (e->mimeData()->hasUrls()) e->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* e = static_cast<QDropEvent*>(event);
            QStringList local, other;
            // Sorts the urls: local ones become file paths for the rule, others keep their url
            // text so that JvDragDropDrop can name them in its message.
            for (const QUrl& url : e->mimeData()->urls())
                (url.isLocalFile() ? local : other) << (url.isLocalFile() ? url.toLocalFile() : url.toString());
            GuardedSlot("JvDragDropDrop", [&] { JvDragDropDrop(local, other); });
            e->acceptProposedAction();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
