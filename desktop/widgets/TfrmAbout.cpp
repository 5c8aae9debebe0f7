#include "TfrmAbout.h"

#include "Pictures.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QVBoxLayout>

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral(" About"));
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
    // The labels pass their clicks on to the box.
    for (QLabel* l : {imgProgram, lblVersion}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(imgProgram);
    layout->addWidget(lblVersion);
    setMinimumWidth(280);
}

void TfrmAbout::FormClick()
{
    accept();
}

void TfrmAbout::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    FormClick();
}
