/*
 * Lays items out from left to right and starts a new row when the next group would pass the right
 * edge. FItems and FJoined run in parallel, entry i of FJoined telling whether item i moves with
 * the next one, so addItem and takeAt change both. Arrange does the row breaking for
 * heightForWidth, RowsAt and setGeometry, and moves items only for the last.
 */
#include "FlowLayout.h"

#include <QWidget>

#include <algorithm>

TFlowLayout::TFlowLayout(QWidget* parent) : QLayout(parent) {}

TFlowLayout::~TFlowLayout()
{
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void TFlowLayout::addItem(QLayoutItem* item)
{
    FItems.append(item);
    FJoined.append(FJoinNext);
    // The mark counts for one item; left set, it would join each later item into one group that
    // cannot break.
    FJoinNext = false;
}

void TFlowLayout::JoinNext()
{
    FJoinNext = true;
}

QLayoutItem* TFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < FItems.size() ? FItems.at(index) : nullptr;
}

QLayoutItem* TFlowLayout::takeAt(int index)
{
    if (index < 0 || index >= FItems.size()) return nullptr;
    FJoined.removeAt(index);
    return FItems.takeAt(index);
}

int TFlowLayout::heightForWidth(int width) const
{
    return Arrange(QRect(0, 0, width, 0), false);
}

QSize TFlowLayout::minimumSize() const
{
    // The widest group that must stay on one row.
    int widest = 0, group = 0;
    for (int i = 0; i < FItems.size(); ++i) {
        group += FItems.at(i)->minimumSize().width() + (group > 0 ? spacing() : 0);
        if (!FJoined.at(i)) {
            widest = std::max(widest, group);
            group = 0;
        }
    }
    widest = std::max(widest, group);
    const QMargins m = contentsMargins();
    // The margins are added before asking for the height because Arrange takes them off the width
    // again.
    return QSize(widest + m.left() + m.right(), heightForWidth(widest + m.left() + m.right()));
}

QSize TFlowLayout::sizeHint() const
{
    int width = 0, height = 0;
    for (QLayoutItem* item : FItems) {
        width += item->sizeHint().width() + (width > 0 ? spacing() : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void TFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

int TFlowLayout::RowsAt(int width) const
{
    int rows = 0;
    Arrange(QRect(0, 0, width, 0), false, &rows);
    return rows;
}

int TFlowLayout::Arrange(const QRect& rect, bool apply, int* rows) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int gap = std::max(0, spacing());
    int x = area.x(), y = area.y(), rowHeight = 0, rowCount = FItems.isEmpty() ? 0 : 1;
    for (int i = 0; i < FItems.size();) {
        // The group: this item and those joined to it.
        int end = i, groupWidth = 0;
        for (;; ++end) {
            groupWidth += FItems.at(end)->sizeHint().width() + (end > i ? gap : 0);
            if (!FJoined.at(end) || end + 1 >= FItems.size()) break;
        }
        // The first test keeps a group wider than the row from leaving an empty row before it. At
        // width 100, without margins, with gap 6 and three items of 40, the third would run from
        // 92 to 132, so it opens row two.
        if (x > area.x() && x + groupWidth > area.right() + 1) {
            x = area.x();
            y += rowHeight + gap;
            rowHeight = 0;
            ++rowCount;
        }
        for (int k = i; k <= end; ++k) {
            const QSize size = FItems.at(k)->sizeHint();
            if (apply) FItems.at(k)->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + gap;
            rowHeight = std::max(rowHeight, size.height());
        }
        i = end + 1;
    }
    if (rows) *rows = rowCount;
    // y began below the top margin, so only the bottom one is still to add.
    return y + rowHeight - rect.y() + m.bottom();
}
