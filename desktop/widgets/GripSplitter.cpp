/*
 * Gives a splitter handles that paint their own grip: createHandle supplies the handle, whose
 * paintEvent draws the dots that GripDots computes from its size and orientation.
 */
#include "GripSplitter.h"

#include <QPainter>

TSplitter::TSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent)
{
    setHandleWidth(std::max(handleWidth(), 7));
}

QSplitterHandle* TSplitter::createHandle()
{
    return new TSplitterHandle(orientation(), this);
}

QList<QPoint> TSplitterHandle::GripDots(const QSize& size, Qt::Orientation orientation)
{
    const int x = size.width() / 2;
    const int y = size.height() / 2;
    const bool verticalBar = orientation == Qt::Horizontal;
    const int dx = verticalBar ? 0 : 3;
    const int dy = verticalBar ? 3 : 0;
    QList<QPoint> dots;
    // A handle of 7 by 100 in a horizontal splitter gets x 3 and y 44, 47, 50, 53 and 56.
    for (int i = -2; i <= 2; ++i) dots.append(QPoint(x + i * dx, y + i * dy));
    return dots;
}

void TSplitterHandle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    const QColor light = palette().color(QPalette::Light);
    const QColor shadow = palette().color(QPalette::Dark);
    for (const QPoint& d : GripDots(size(), orientation())) {
        p.fillRect(QRect(d, QSize(2, 2)), light);
        // Drawn after the light square, which would otherwise cover this dark corner.
        p.fillRect(QRect(d, QSize(1, 1)), shadow);
    }
}
