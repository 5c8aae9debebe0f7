/*
 * Builds the frames around the list: the folder box with its history, an empty holder for the list
 * view, and the log. The folder box passes key releases to OnKeyUp and leaves it to its owner to
 * act on them. Log lines travel through a queued signal, so callers on other threads never touch
 * the text widget.
 */
#include "ElPanels.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TElDirectoryPanel::TElDirectoryPanel(QWidget* parent) : QFrame(parent), FEdit(new QComboBox(this))
{
    setObjectName(QStringLiteral("DirectoryPanel"));
    setFrameShape(QFrame::NoFrame);
    FEdit->setObjectName(QStringLiteral("URLEdit"));
    FEdit->setEditable(true);
    // Folders enter the history when shown, not when typed.
    FEdit->setInsertPolicy(QComboBox::NoInsert);
    FEdit->setDuplicatesEnabled(true);
    FEdit->clearEditText();
    FEdit->installEventFilter(this);
    if (FEdit->lineEdit()) FEdit->lineEdit()->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->addWidget(FEdit);
    setFixedHeight(FEdit->sizeHint().height() + 7);
}

// Only observes: the event still goes on to the box, so typing is unaffected. OnKeyUp may be
// unset.
bool TElDirectoryPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyRelease && OnKeyUp) OnKeyUp(static_cast<QKeyEvent*>(event));
    return QFrame::eventFilter(watched, event);
}

QString TElDirectoryPanel::Directory() const
{
    return FEdit->currentText();
}

// An empty folder clears the text but adds no history item. The text is set last because the first
// item added to an empty box becomes current and would show by itself.
void TElDirectoryPanel::SetDirectory(const QString& dir)
{
    if (!dir.isEmpty() && FEdit->findText(dir, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) FEdit->addItem(dir);
    FEdit->setEditText(dir);
}

QStringList TElDirectoryPanel::FtpHistory() const
{
    QStringList out;
    for (int i = 0; i < FEdit->count(); ++i) out << FEdit->itemText(i);
    return out;
}

void TElDirectoryPanel::SetFtpHistory(const QStringList& history)
{
    // clear() also empties the edit field and addItems may select the first item, so the text in
    // the box is saved and put back.
    const QString text = FEdit->currentText();
    FEdit->clear();
    FEdit->addItems(history);
    FEdit->setEditText(text);
}

TElCenterPanel::TElCenterPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("CenterPanel"));
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

TElLogPanel::TElLogPanel(QWidget* parent) : QFrame(parent), FLogWindow(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("LogPanel"));
    setFrameShape(QFrame::NoFrame);
    FLogWindow->setObjectName(QStringLiteral("LogWindow"));
    FLogWindow->setReadOnly(true);
    FLogWindow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FLogWindow->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FLogWindow);
    // Queued even from this thread's own callers: the memo is touched by
    // its thread only, in the order the lines were logged.
    connect(this, &TElLogPanel::LineArrived, this, [this](const QString& text) { FLogWindow->appendPlainText(text); },
            Qt::QueuedConnection);
}

// Sender and level are not shown. Emitting is all that happens on the caller's thread.
void TElLogPanel::Log(QObject*, TElLogLevel, const QString& text)
{
    Q_EMIT LineArrived(text);
}
