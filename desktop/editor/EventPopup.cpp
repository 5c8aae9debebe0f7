#include "EventPopup.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

TEventPopup::TEventPopup(QWidget* parent) : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("EventPopup"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    FTitle = new QLabel(this);
    FTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = FTitle->font();
    bold.setBold(true);
    FTitle->setFont(bold);
    // File names and folders come from outside: shown as they are, never as markup.
    FTitle->setTextFormat(Qt::PlainText);
    FTitle->setWordWrap(true);  // a long file name in the title wraps, never cut
    FText = new QLabel(this);
    FText->setObjectName(QStringLiteral("lblText"));
    FText->setTextFormat(Qt::PlainText);
    FText->setWordWrap(true);
    layout->addWidget(FTitle);
    layout->addWidget(FText, 1);
    setFixedSize(260, 110);
    FLayout = layout;
}

void TEventPopup::ShowPopup(const QString& title, const QString& text, const QColor& start, const QColor& end)
{
    FTitle->setText(title);
    FText->setText(text);
    FStart = start;
    FEnd = end;
    // Tall enough for a title of two lines and the four lines of an event.
    setFixedHeight(std::max(110, FLayout->totalHeightForWidth(width())));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.right() - width() - 8, area.bottom() - height() - 8);
    }
    show();
    raise();
    update();
}

QString TEventPopup::Title() const
{
    return FTitle->text();
}

QString TEventPopup::Text() const
{
    return FText->text();
}

void TEventPopup::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QLinearGradient g(rect().topLeft(), rect().bottomLeft());
    g.setColorAt(0, FStart);
    g.setColorAt(1, FEnd);
    p.fillRect(rect(), g);
    p.setPen(QColor(90, 90, 90));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TEventPopup::mousePressEvent(QMouseEvent*)
{
    hide();
    Q_EMIT Clicked();
}
