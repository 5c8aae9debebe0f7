#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QVBoxLayout;

// A group box of radio buttons with an item index, as a class of its own so
// that walkers over a form tell it from a plain group box.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(const QString& title, const QStringList& items, QWidget* parent = nullptr);
    int ItemIndex() const;
    void SetItemIndex(int index);
    int Count() const;

Q_SIGNALS:
    // A click or SetItemIndex changed the item.
    void ItemIndexChanged(int index);

private:
    QButtonGroup* FButtons;
};
