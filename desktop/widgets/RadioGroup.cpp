/*
 * Builds a box of radio buttons whose group ids are the positions in the item list, so the checked
 * id serves directly as the item index.
 */
#include "RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

TRadioGroup::TRadioGroup(const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent), FButtons(new QButtonGroup(this))
{
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        FButtons->addButton(b, i);
        layout->addWidget(b);
    }
    // The button being left toggles too, with on false; dropping that one gives a single signal
    // per change.
    connect(FButtons, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) Q_EMIT ItemIndexChanged(id);
    });
}

int TRadioGroup::ItemIndex() const
{
    return FButtons->checkedId();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (QAbstractButton* b = FButtons->button(index)) b->setChecked(true);
}

int TRadioGroup::Count() const
{
    return int(FButtons->buttons().size());
}
