#pragma once

#include <QLabel>

// A status-bar panel of fixed width whose text may be longer than the panel.
// text() keeps the whole text; the panel paints it shortened with "…" and
// keeps a trailing ", ID<n>" whole, so a long rule name never hides which
// rule it is. The whole text is the tool tip while it does not fit.
class TStatusPanelLabel : public QLabel {
public:
    explicit TStatusPanelLabel(QWidget* parent = nullptr);

    // What the panel shows in `width` pixels of its font.
    QString ShownText(int width) const;
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* e) override;
};
