/*
 * Paints a label's text cut to the panel's width while text() keeps it whole. Painting and the
 * tool tip test both go through ShownText, so they agree on whether anything was cut.
 */
#include "StatusPanelLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QToolTip>
#include <QHelpEvent>

TStatusPanelLabel::TStatusPanelLabel(QWidget* parent) : QLabel(parent) {}

QString TStatusPanelLabel::ShownText(int width) const
{
    const QString whole = text();
    const QFontMetrics fm = fontMetrics();
    if (fm.horizontalAdvance(whole) <= width) return whole;
    static const QString kIdMark = QStringLiteral(", ID");
    const qsizetype at = whole.lastIndexOf(kIdMark);
    // The last mark counts, since a name may hold ", ID" itself. For "Photos, ID5, ID12" the tail
    // is ", ID12"; a mark at position 0 leaves no name to shorten, so it gives no tail.
    const QString tail = at > 0 ? whole.mid(at) : QString();
    const int room = width - fm.horizontalAdvance(tail);
    // Without room for more than the ellipsis beside the tail, the whole text is cut at its right
    // end instead.
    if (tail.isEmpty() || room <= fm.horizontalAdvance(QChar(0x2026)))
        return fm.elidedText(whole, Qt::ElideRight, width);
    return fm.elidedText(whole.left(at), Qt::ElideRight, room) + tail;
}

QString TStatusPanelLabel::ShownText() const
{
    return ShownText(contentsRect().width() - 2 * margin());
}

void TStatusPanelLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine, ShownText(area.width()));
}

bool TStatusPanelLabel::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        const QString shown = ShownText();
        if (shown != text()) {
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text().trimmed(), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QLabel::event(e);
}
