#pragma once

#include <QSplitter>
#include <QSplitterHandle>

// A splitter whose handle draws a grip of five dots in its middle.
class TSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit TSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);
    explicit TSplitter(QWidget* parent = nullptr) : TSplitter(Qt::Horizontal, parent) {}

protected:
    QSplitterHandle* createHandle() override;
};

class TSplitterHandle : public QSplitterHandle {
    Q_OBJECT
public:
    TSplitterHandle(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent) {}
    // The top-left pixels of the five dots in a handle of that size: a
    // vertical bar (a horizontal splitter) steps 3 down, else 3 across.
    static QList<QPoint> GripDots(const QSize& size, Qt::Orientation orientation);

protected:
    void paintEvent(QPaintEvent* event) override;
};
