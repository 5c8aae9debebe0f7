#include "LogView.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// How many new lines sit on top of what is shown; -1 when the view cannot
// be edited into lines at its ends.
qsizetype NewOnTop(const QStringList& shown, const QStringList& lines)
{
    if (shown.isEmpty() || lines.isEmpty()) return -1;
    const QString& first = shown.first();
    for (qsizetype k = 0; k < lines.size(); ++k) {
        if (lines[k] != first) continue;
        // Every line below the new ones must be what was shown, in order.
        const qsizetype overlap = std::min(shown.size(), lines.size() - k);
        bool same = true;
        for (qsizetype i = 1; i < overlap && same; ++i) same = lines[k + i] == shown[i];
        if (same) return k;
    }
    return -1;
}

}  // namespace

int UpdateLogView(QPlainTextEdit& view, QStringList& shown, const QStringList& lines)
{
    if (lines == shown) return 0;
    const qsizetype top = NewOnTop(shown, lines);
    QScrollBar* bar = view.verticalScrollBar();
    const int position = bar ? bar->value() : 0;
    view.setUpdatesEnabled(false);
    int laidOut = 0;
    if (top < 0 || top * 2 > lines.size()) {
        view.setPlainText(lines.join(QLatin1Char('\n')));
        laidOut = int(lines.size());
    } else {
        QTextDocument* doc = view.document();
        // A log view keeps no undo history (it would grow with every tick).
        if (doc->isUndoRedoEnabled()) doc->setUndoRedoEnabled(false);
        QTextCursor cursor(doc);
        // Two separate edits, not one edit block: one block would report a
        // change from the top to the bottom and have every line coloured
        // again, not only the new ones.
        const qsizetype keep = lines.size() - top;  // lines of the old text still shown
        if (keep < shown.size()) {
            QTextBlock last = doc->findBlockByNumber(int(keep - 1));
            cursor.setPosition(last.position() + last.length() - 1);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        if (top > 0) {
            cursor.setPosition(0);
            cursor.insertText(QStringList(lines.mid(0, top)).join(QLatin1Char('\n')) + QLatin1Char('\n'));
        }
        laidOut = int(top);
    }
    shown = lines;
    if (bar) bar->setValue(std::min(position, bar->maximum()));
    view.setUpdatesEnabled(true);
    return laidOut;
}
