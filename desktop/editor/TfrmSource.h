#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPrinter;
class QSyntaxHighlighter;
class QTabWidget;
class QTextBrowser;
class QToolButton;
class QUrl;
class TDmRule;
class TRuleEditContext;
class TfrmSelectDestination;
class TfrmSelectSource;
class TSynCorventaSyn;

// The rule panel: the right-hand side of the main window. It presents the
// selected rule; the main window's status pass fills its views (it has no
// timer of its own). The bar of buttons follows the flow of a rule and leads
// to each setup; the report's links lead there too; files dropped on the
// third page are handed to the rule.
class TfrmSource : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSource(QWidget* parent = nullptr);
    ~TfrmSource() override;

    // The editing frame and the source panel this panel works with (set by
    // the main window before the first rule is shown).
    void SetEditor(TRuleEditContext* context, TfrmSelectSource* sourcePanel);
    // The destination window the Destination button shows; the Function
    // button opens the function setup from then on.
    void SetDestinationEditor(TfrmSelectDestination* destinations);
    void btnFunctionClick();
    void btnDestinationClick();

    QTabWidget* pclSource;
    QWidget* shtRunTimeLog;
    QWidget* shtRuleReport;
    QWidget* shtDragDrop;
    // The run-time log: read-only, coloured by HL.
    QPlainTextEdit* mmRunTimeLog;
    QLineEdit* edtSourceInfo;
    QLineEdit* edtDestinationInfo;
    QTextBrowser* HtmlViewerRuleSetup;
    QPlainTextEdit* mmDragDrop;
    TSynCorventaSyn* HL = nullptr;  // colours mmRunTimeLog

    QWidget* pnlTop;
    QWidget* pnlRuleFlow;
    QToolButton* btnScanSetup;
    QToolButton* btnSource;
    QToolButton* btnSourceFileFilter;
    QToolButton* btnSourceDirFilter;
    QToolButton* btnSourceFileMem;
    QToolButton* btnSourceBackup;
    QToolButton* btnFunction;
    QToolButton* btnDestination;
    QLabel* img2Source;
    QLabel* img2Destination;
    QToolButton* btnRTLogPrint;
    QToolButton* btnRTlogClear;
    QToolButton* btnRTLogCopy;
    QToolButton* btnReportPrint;
    QToolButton* btnReportPreview;
    QToolButton* btnReportSetup;
    QMenu* mnuRTLog;
    QAction* Clear1;

    // --- what the main window calls
    // On selecting a rule: the function's buttons and the report (the main
    // window fills the log view, the info lines and the stored page).
    void ShowRule();
    // Each status tick: the report when the rule marked it.
    void StatusTick();
    void UpdateHtmlViewer();
    // The report's text for a rule (until the engine's report is built: a note).
    static QString RuleReportHtml(TDmRule& rule);

    // --- handlers
    bool AskDisableRule();
    void SetupRuleFunction(int destRuleFunction);
    void pclSourceChange(int index);
    void btnSourceClick();
    // The filter and memory setups of the rule (TfrmSourceFilters.cpp).
    void btnSourceFileFilterClick();
    void btnSourceDirFilterClick();
    void btnSourceFileMemClick();
    void btnSourceBackupClick();
    void btnScanSetupClick();
    void btnRTlogClearClick();
    void btnRTLogCopyClick();
    void btnRTLogPrintClick();
    // The report on the printer: through the print dialog, in a preview
    // fitted to its width, and the choice of the printer all of them use.
    void btnReportPrintClick();
    void btnReportPreviewClick();
    void btnReportSetupClick();
    // The printer the log and the report print on, made at its first use
    // and kept with its choices while the panel lives.
    QPrinter* Printer();
    void HtmlViewerRuleSetupHotSpotClick(const QString& target);
    // Dropped names (local paths) and what was dropped that is not local.
    void JvDragDropDrop(const QStringList& names, const QStringList& notLocal = {});
    // A flow button whose setup is built later: a note, nothing else.
    void NotAvailable(const QString& caption);
    // Opens the source of a rule (its folder in the desktop).
    void OpenSourceFolder(const QString& source);
    void OpenDestinationFolder(int index);

    static QString DropHeader();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* FlowButton(const QString& name, const QString& caption, const QString& hint);
    QLabel* Arrow(const QString& name);
    TRuleEditContext* FContext = nullptr;
    TfrmSelectSource* FSourcePanel = nullptr;
    TfrmSelectDestination* FDestinations = nullptr;
    std::unique_ptr<QPrinter> FPrinter;
};
