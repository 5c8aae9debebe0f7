/*
 * Lays out the about box: picture, version line and two hidden pairs of caption and value. The
 * opener fills the public labels before showing the box, and a mouse press ends it through
 * FormClick.
 */
#include "TfrmAbout.h"

#include "Pictures.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QVBoxLayout>

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral(" About"));
    // The child labels take their colours from this palette, so black text is set along with the
    // white ground; a dark desktop theme could otherwise leave light text on white.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    imgProgram = new QLabel(this);
    imgProgram->setObjectName(QStringLiteral("imgProgram"));
    imgProgram->setPixmap(ProgramIcon().pixmap(96, 96));
    imgProgram->setAlignment(Qt::AlignCenter);
    lblVersion = new QLabel(this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setAlignment(Qt::AlignCenter);
    QFont big = lblVersion->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    lblVersion->setFont(big);
    auto* pairs = new QGridLayout;
    // The label pointers come in by reference because the lambda creates the labels and stores
    // them in the members. "Host" gives the object names lblHost and lblHostValue.
    auto pair = [this, pairs](QLabel*& caption, QLabel*& value, const char* name, int row) {
        caption = new QLabel(this);
        caption->setObjectName(QStringLiteral("lbl%1").arg(QLatin1String(name)));
        value = new QLabel(this);
        value->setObjectName(QStringLiteral("lbl%1Value").arg(QLatin1String(name)));
        pairs->addWidget(caption, row, 0, Qt::AlignRight);
        pairs->addWidget(value, row, 1, Qt::AlignLeft);
        // Labels hidden explicitly stay hidden when the box is shown, so the opener must show
        // those it fills.
        caption->hide();
        value->hide();
    };
    pair(lblHost, lblHostValue, "Host", 0);
    pair(lblApp, lblAppValue, "App", 1);
    // The labels pass their clicks on to the box (the last value keeps its hint).
    for (QLabel* l : {imgProgram, lblVersion, lblHost, lblHostValue, lblApp})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(imgProgram);
    layout->addWidget(lblVersion);
    layout->addLayout(pairs);
    setMinimumWidth(280);
}

void TfrmAbout::FormClick()
{
    // Ends exec() with the result Accepted.
    accept();
}

void TfrmAbout::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    FormClick();
}
