#pragma once

// The page both script editors show: the code editor with line numbers and
// the script colours above the compiler log, and the test run of the text
// on screen with its Cancel button.

#include "ScriptTestRun.h"

#include <QStringList>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class QSplitter;
class TCodeEdit;
class TSynDWSHighlighter;
class TSynDWSSyn;

class TScriptEditPage : public QWidget {
    Q_OBJECT
public:
    // editorName: the editor's objectName ("mmScriptList", "mmPSCScript").
    TScriptEditPage(const QString& editorName, QWidget* window, QWidget* parent = nullptr);
    ~TScriptEditPage() override;

    QSplitter* Splitter;
    TCodeEdit* Editor;
    QPlainTextEdit* mmCompilerLog;
    QPushButton* btnCancel;  // shown while a test runs
    TSynDWSSyn* HL;          // the page's own highlighter, drawn by Painter
    TSynDWSHighlighter* Painter;
    TScriptTestRun* TestRun;

    // The editor's text from lines, without a change signal.
    void SetLines(const QStringList& lines);
    QStringList Lines() const;
    void ShowLog(const QStringList& lines);

    // "&Execute": the text on screen on the test module; the log shows what
    // the run wrote. False (the reason in the log) when it did not start.
    bool Execute(const TDmPSCVar* vars, TScriptTestRun::TSample sample, const QList<QWidget*>& disable,
                 std::function<void(const TScriptTestRun::TResult&)> done = {});
};

// The program's script notes ("PascalScript.txt" beside the program).
QString PascalScriptInfoFile();
