#pragma once

// The page both script editors show: the code editor with line numbers and
// the script colours above the compiler log, and the test run of the text
// on screen with its Cancel button.

#include "ScriptTestRun.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QAction;
class QDialog;
class QMenuBar;
class QPlainTextEdit;
class TfrmInfo;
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
    // Escape or Close while a test runs: the test is cancelled (true), the window stays.
    bool CancelRunningTest();
    // Save's check: messages (none when every script compiles) go to the
    // log and the user is asked whether to store anyway, No the default.
    bool ConfirmStore(const QStringList& messages);
};

// The program's script notes ("PascalScript.txt" beside the program).
QString PascalScriptInfoFile();
// Shows the notes in the editor's own information window (made once, kept,
// freed with the editor), without waiting.
void ShowPascalScriptInfo(QPointer<TfrmInfo>& window, QWidget* owner);
// Compiles lines without running them: the compiler's messages, each after
// prefix; none when the script compiles.
QStringList ScriptCompileMessages(const QStringList& lines, const QString& prefix = QString());
// The editors' menu: "&Script" > "&Execute" (F9) and "&Help" > "&Info", as the dialog's menu bar.
QMenuBar* MakeScriptMenu(QDialog* dialog, QAction*& execute, QAction*& info);
