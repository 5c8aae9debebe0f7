/*
 * Ties a script editor, its compiler log and a test run into one page, with helpers for the menu,
 * the notes window and compile checks. Execute hands the editor's lines to TestRun, locks the
 * editor and returns at once; a callback later unlocks it and puts the run's lines in the log. The
 * start of a test, its end and the question before storing all write to that one log, each
 * replacing what was there. A running test is stopped before the page takes its highlighter apart.
 */
#include "ScriptEditPage.h"

#include "DmPSC.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "InfoWindow.h"
#include "SqlEditor.h"
#include "SynDWSSyn.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

TScriptEditPage::TScriptEditPage(const QString& editorName, QWidget* window, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ScriptEditPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    Splitter = new QSplitter(Qt::Vertical, this);
    Editor = new TCodeEdit(Splitter);
    Editor->setObjectName(editorName);
    mmCompilerLog = new QPlainTextEdit(Splitter);
    mmCompilerLog->setObjectName(QStringLiteral("mmCompilerLog"));
    mmCompilerLog->setReadOnly(true);
    mmCompilerLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    Splitter->addWidget(Editor);
    Splitter->addWidget(mmCompilerLog);
    Splitter->setStretchFactor(0, 3);
    Splitter->setStretchFactor(1, 1);
    layout->addWidget(Splitter, 1);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    layout->addWidget(btnCancel, 0, Qt::AlignRight);
    // HL gets no parent, so the destructor has to delete it. Painter is built on it and must go
    // first.
    HL = new TSynDWSSyn();
    Painter = new TSynDWSHighlighter(*HL, Editor->document());
    TestRun = new TScriptTestRun(window, btnCancel, this);
}

TScriptEditPage::~TScriptEditPage()
{
    // Stop waits for the worker and drops the pending callback, so no result arrives at a page
    // that is half gone.
    TestRun->Stop();
    // Taking the colours off the document is a change: no one hears of it now.
    Editor->blockSignals(true);
    delete Painter;
    Painter = nullptr;
    delete HL;
}

void TScriptEditPage::SetLines(const QStringList& lines)
{
    {
        // The block covers the replacement alone, so loading a script does not count as an edit;
        // the colours are redone after it ends.
        const QSignalBlocker block(Editor);
        Editor->setPlainText(lines.join(QLatin1Char('\n')));
    }
    Painter->rehighlight();
}

QStringList TScriptEditPage::Lines() const
{
    // Splitting an empty text gives one empty string, not an empty list. "a" with a line end gives
    // two lines, "a" and an empty one.
    QStringList lines = Editor->toPlainText().split(QLatin1Char('\n'));
    // setPlainText of n lines gives n lines back; an empty editor none.
    if (lines.size() == 1 && lines[0].isEmpty()) lines.clear();
    return lines;
}

void TScriptEditPage::ShowLog(const QStringList& lines)
{
    mmCompilerLog->setPlainText(lines.join(QLatin1Char('\n')));
}

bool TScriptEditPage::Execute(const TDmPSCVar* vars, TScriptTestRun::TSample sample, const QList<QWidget*>& disable,
                              std::function<void(const TScriptTestRun::TResult&)> done)
{
    // Refused without a word in the log, which belongs to the run in progress.
    if (TestRun->Running()) return false;
    QString error;
    // The text stays readable (and in colour) while it runs, but fixed.
    const bool started = TestRun->Start(
        Lines(), vars, sample, disable,
        [this, done = std::move(done)](const TScriptTestRun::TResult& result) {
            // Unlocking and filling the log come before done, so the caller's routine finds the
            // editor writable and may replace the log.
            Editor->setReadOnly(false);
            QStringList log = result.Log;
            if (!result.Error.isEmpty()) log << QStringLiteral("Execute error: ") + result.Error;
            ShowLog(log);
            if (done) done(result);
        },
        &error);
    // Start can refuse without giving a reason, for one when its task is still busy; the log then
    // gets a text from here.
    if (!started) {
        ShowLog({error.isEmpty() ? QStringLiteral("A test is running already") : error});
        return false;
    }
    // The callback cannot have come before this lock: the end of the worker reaches this thread
    // through its event loop.
    Editor->setReadOnly(true);
    ShowLog({QStringLiteral("Running the test (Cancel or Escape stops it)..")});
    return true;
}

QString PascalScriptInfoFile()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/PascalScript.txt");
}

// Only asks the run to end. The editor stays locked until the callback arrives, which may be a
// moment later.
bool TScriptEditPage::CancelRunningTest()
{
    if (!TestRun->Running()) return false;
    TestRun->Cancel();
    return true;
}

// An empty list leaves the log untouched. Any answer but Yes, such as a closed question, means the
// script is not stored.
bool TScriptEditPage::ConfirmStore(const QStringList& messages)
{
    if (messages.isEmpty()) return true;
    ShowLog(messages);
    return EditorPrompt().Ask(TQuestionKind::Warning, ProgramBaseName(),
                              QStringLiteral("The script does not compile (see the compiler log). Store it anyway?"),
                              qbYes | qbNo, qbNo) == qbYes;
}

void ShowPascalScriptInfo(QPointer<TfrmInfo>& window, QWidget* owner)
{
    // The pointer turns null by itself when the window is destroyed, so the next call makes a new
    // one.
    if (!window) window = new TfrmInfo(owner);
    window->ShowFile(QStringLiteral(" Pascal Script Info"), PascalScriptInfoFile());
}

QStringList ScriptCompileMessages(const QStringList& lines, const QString& prefix)
{
    QStringList messages, out;
    // Whatever CheckScript reports for a script that compiles is dropped, so callers can take an
    // empty list as success.
    if (TDmPSC::CheckScript(lines.join(QLatin1Char('\n')), messages)) return out;
    for (const QString& m : messages) out << prefix + m;
    return out;
}

// execute and info are handed back for the caller to connect; they belong to their menus and go
// with the dialog.
QMenuBar* MakeScriptMenu(QDialog* dialog, QAction*& execute, QAction*& info)
{
    auto* bar = new QMenuBar(dialog);
    bar->setObjectName(QStringLiteral("mnuMain"));
    QMenu* script = bar->addMenu(QStringLiteral("&Script"));
    execute = script->addAction(QStringLiteral("&Execute"));
    execute->setObjectName(QStringLiteral("mniExecute"));
    execute->setShortcut(QKeySequence(Qt::Key_F9));
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    info = help->addAction(QStringLiteral("&Info"));
    info->setObjectName(QStringLiteral("mniInfo"));
    if (dialog->layout()) dialog->layout()->setMenuBar(bar);
    // F9 works wherever the focus is in the dialog.
    dialog->addAction(execute);
    return bar;
}
