/*
 * Takes pictures of windows and of the whole screen as PNG files. Shot chains showing, settling
 * and grabbing, and ShotVisibleTabs repeats that for each visible page. The folder is read from
 * the environment on every call, and the grabbing functions don't ask ShotsSkipped themselves, so
 * a test does that first.
 */
#include "ShotSupport.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QWidget>
#include <QWindow>

QString ShotFolder()
{
    return qEnvironmentVariable("CX_SCREENSHOT_DIR");
}

bool ShotsSkipped()
{
    return ShotFolder().isEmpty() || QGuiApplication::platformName() != "xcb";
}

void SettleShot()
{
    // Several rounds, because handling one event can post more, such as repaints. A round ends
    // early once the queue is empty.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool ShowForShot(QWidget& w, bool activate)
{
    w.show();
    w.raise();
    if (activate) w.activateWindow();
    // windowHandle() is null until the native window exists, so it is tested before isExposed().
    return WaitFor([&] { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); },
                   std::chrono::seconds(10));
}

bool GrabShot(QWidget& w, const QString& name)
{
    SettleShot();
    return w.grab().save(ShotFolder() + "/" + name + ".png");
}

bool Shot(QWidget& w, const QString& name, bool hide)
{
    ShowForShot(w);
    const bool ok = GrabShot(w, name);
    if (hide) w.hide();
    return ok;
}

bool ShotVisibleTabs(QWidget& w, QTabWidget* tabs, const QString& name, bool hide)
{
    for (int i = 0; i < tabs->count(); ++i) {
        if (!tabs->isTabVisible(i)) continue;
        tabs->setCurrentIndex(i);
        const QString tab = tabs->tabText(i).remove('&').remove(' ').remove('.').toLower();
        if (!Shot(w, name + "-" + tab, hide)) return false;
    }
    tabs->setCurrentIndex(0);
    return true;
}

bool SaveScreen(const QString& name)
{
    SettleShot();
    // The condition never holds, so this is a plain 300 ms wait that keeps handling events.
    WaitFor([] { return false; }, std::chrono::milliseconds(300));
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->grabWindow(0).save(ShotFolder() + "/" + name + ".png");
}
