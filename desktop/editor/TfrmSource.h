#pragma once

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTextBrowser;
class TSynCorventaSyn;

// The rule panel: the right-hand side of the main window. It presents the
// selected rule; the main window's status pass fills its views (it has no
// timer of its own).
class TfrmSource : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSource(QWidget* parent = nullptr);
    ~TfrmSource() override;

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
};
