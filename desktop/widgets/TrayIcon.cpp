/*
 * Puts the ITrayIcon interface on top of a QSystemTrayIcon owned as a child object. The picture
 * number is kept here as well, since the Qt icon cannot give it back.
 */
#include "TrayIcon.h"

#include "Pictures.h"

#include <QSystemTrayIcon>

TSystemTrayIcon::TSystemTrayIcon(QObject* parent) : ITrayIcon(parent), FIcon(new QSystemTrayIcon(this))
{
    FIcon->setIcon(TrayPicture(FPicture));
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Some trays (trayer among them) send single clicks only.
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) Q_EMIT Restore();
    });
}

bool TSystemTrayIcon::Available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TSystemTrayIcon::SetVisible(bool on)
{
    // A request made while there is no tray is not remembered; the caller has to ask again later.
    FIcon->setVisible(on && Available());
}

bool TSystemTrayIcon::Visible() const
{
    return Available() && FIcon->isVisible();
}

void TSystemTrayIcon::SetPicture(int index)
{
    FPicture = index;
    FIcon->setIcon(TrayPicture(index));
}

void TSystemTrayIcon::SetToolTip(const QString& text)
{
    FIcon->setToolTip(text);
}

QString TSystemTrayIcon::ToolTip() const
{
    return FIcon->toolTip();
}

void TSystemTrayIcon::SetMenu(QMenu* menu)
{
    // QSystemTrayIcon does not take ownership of the menu, so its owner must keep it alive.
    FIcon->setContextMenu(menu);
}
