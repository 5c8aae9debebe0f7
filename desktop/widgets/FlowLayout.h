#pragma once

#include <QLayout>
#include <QList>

// A row of widgets that continues on a further row when the width runs out,
// so a bar of buttons stays whole and readable in a narrow window. Items
// joined with the one after them (an arrow before its button) move together.
class TFlowLayout : public QLayout {
public:
    explicit TFlowLayout(QWidget* parent = nullptr);
    ~TFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    // The next item added moves to a further row only with the one after it.
    void JoinNext();
    int count() const override { return int(FItems.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;
    // Rows the items take at this width.
    int RowsAt(int width) const;

private:
    int Arrange(const QRect& rect, bool apply, int* rows = nullptr) const;

    QList<QLayoutItem*> FItems;
    QList<bool> FJoined;  // item i moves with item i + 1
    bool FJoinNext = false;
};
