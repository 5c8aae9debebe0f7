#include "Pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QPixmap Canvas(int size)
{
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    return p;
}

// A round badge with an arrow: the program's sign.
QPixmap Badge(int size, const QColor& fill, bool paused)
{
    QPixmap p = Canvas(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(fill.darker(160), size / 16.0));
    g.setBrush(fill);
    g.drawEllipse(QRectF(size * 0.06, size * 0.06, size * 0.88, size * 0.88));
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    if (paused) {
        g.drawRect(QRectF(size * 0.32, size * 0.28, size * 0.12, size * 0.44));
        g.drawRect(QRectF(size * 0.56, size * 0.28, size * 0.12, size * 0.44));
    } else {
        QPainterPath arrow;
        arrow.moveTo(size * 0.26, size * 0.40);
        arrow.lineTo(size * 0.52, size * 0.40);
        arrow.lineTo(size * 0.52, size * 0.26);
        arrow.lineTo(size * 0.78, size * 0.50);
        arrow.lineTo(size * 0.52, size * 0.74);
        arrow.lineTo(size * 0.52, size * 0.60);
        arrow.lineTo(size * 0.26, size * 0.60);
        arrow.closeSubpath();
        g.drawPath(arrow);
    }
    return p;
}

}  // namespace

QIcon RuleStatusIcon(int code)
{
    // not computed, scanning off, -, move, inactive/terminating, running, hold,
    // error, delete, inactive delete, copy, inactive copy
    static const QColor colours[12] = {Qt::lightGray,     QColor(150, 150, 150), Qt::lightGray,
                                       QColor(40, 140, 60), QColor(170, 170, 170), QColor(30, 110, 220),
                                       QColor(230, 160, 20), QColor(210, 40, 40),  QColor(120, 60, 160),
                                       QColor(185, 170, 195), QColor(20, 150, 150), QColor(165, 195, 195)};
    const int i = code >= 0 && code < 12 ? code : 0;
    const bool paused = i == 1 || i == 4 || i == 6 || i == 9 || i == 11;
    // 16 for the list, 32 for the status button and the icon view.
    QIcon icon(Badge(16, colours[i], paused));
    icon.addPixmap(Badge(32, colours[i], paused));
    return icon;
}

QIcon TrayPicture(int index)
{
    if (index == 1) return QIcon(Badge(32, QColor(150, 150, 150), true));
    if (index == 3) return QIcon(Badge(32, QColor(40, 140, 60), false));
    return ProgramIcon();
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48}) icon.addPixmap(Badge(size, QColor(30, 110, 220), false));
    return icon;
}

QPixmap SearchPicture()
{
    QPixmap p = Canvas(48);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(30, 110, 220), 5));
    g.setBrush(QColor(220, 235, 255));
    g.drawEllipse(QRectF(6, 6, 26, 26));
    g.setPen(QPen(QColor(60, 60, 60), 7, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(30, 30), QPointF(42, 42));
    return p;
}

QIcon RuleErrorIcon()
{
    QPixmap p = Canvas(16);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(120, 0, 0), 1));
    g.setBrush(QColor(220, 30, 30));
    g.drawEllipse(QRectF(1, 1, 14, 14));
    g.setPen(QPen(Qt::white, 2));
    g.drawLine(QPointF(5, 5), QPointF(11, 11));
    g.drawLine(QPointF(11, 5), QPointF(5, 11));
    return QIcon(p);
}
