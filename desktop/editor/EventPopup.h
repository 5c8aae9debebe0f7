#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// The event popup: a small frameless window at the bottom right of the
// screen with a title, a text and a gradient of two colours. It stays until
// it is clicked.
class TEventPopup : public QWidget {
    Q_OBJECT
public:
    explicit TEventPopup(QWidget* parent = nullptr);
    void ShowPopup(const QString& title, const QString& text, const QColor& start, const QColor& end);
    QString Title() const;
    QString Text() const;
    QColor GradientStart() const { return FStart; }
    QColor GradientEnd() const { return FEnd; }

Q_SIGNALS:
    void Clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* FTitle;
    QLabel* FText;
    QVBoxLayout* FLayout;
    QColor FStart, FEnd;
};
