/*
 * Builds a frameless, always-on-top box with a title, the version, a picture and a line of text
 * that SetOperation changes while long work goes on; the child widgets belong to the box through
 * their Qt parents.
 */
#include "SplashScreen.h"

#include "GlobalProgram.h"
#include "Pictures.h"

#include <QGuiApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

TfrmSplashScreen::TfrmSplashScreen(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmSplashScreen"));
    setWindowTitle(QStringLiteral(" Startup Information"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    gbxTop = new QGroupBox(this);
    outer->addWidget(gbxTop);
    auto* grid = new QGridLayout(gbxTop);
    lblCorventaX = new QLabel(QStringLiteral("CorventaX"), gbxTop);
    QFont big = lblCorventaX->font();
    big.setBold(true);
    big.setItalic(true);
    big.setPointSizeF(big.pointSizeF() * 2.2);
    lblCorventaX->setFont(big);
    lblVersion = new QLabel(QStringLiteral("v") + ProgramVersion(), gbxTop);
    lblLoadingConfig = new QLabel(QStringLiteral("Loading Configuration"), gbxTop);
    lblLoadingConfig->setMinimumWidth(260);
    lblPleaseWait = new QLabel(QStringLiteral("Please Wait .."), gbxTop);
    imgSearch = new QLabel(gbxTop);
    imgSearch->setPixmap(SearchPicture());
    imgSearch->setFixedSize(48, 48);
    grid->addWidget(imgSearch, 0, 0, 2, 1);
    grid->addWidget(lblCorventaX, 0, 1);
    grid->addWidget(lblVersion, 1, 1);
    grid->addWidget(lblLoadingConfig, 2, 0, 1, 2);
    grid->addWidget(lblPleaseWait, 3, 0, 1, 2);
    // The size must be settled before centring. On an available area of 1920 by 1040 at the
    // origin, a box of 300 by 150 goes to 959 - 149 = 810 and 519 - 74 = 445.
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect r = screen->availableGeometry();
        move(r.center() - rect().center());
    }
}

void TfrmSplashScreen::SetOperation(const QString& text)
{
    lblLoadingConfig->setText(text);
    // Painted directly, since a caller busy with long work may not return to the event loop, and
    // an ordinary update would wait for that.
    if (isVisible()) repaint();
}

QString TfrmSplashScreen::Operation() const
{
    return lblLoadingConfig->text();
}
