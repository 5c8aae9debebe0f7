/*
 * Saves and restores the geometry of forms through one store shared by the whole program. Without
 * a store, or for a form without an objectName, both directions do nothing.
 */
#include "FormStorage.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace {

IFormGeometryStore* gStore = nullptr;

}  // namespace

void SetFormGeometryStore(IFormGeometryStore* store)
{
    gStore = store;
}

IFormGeometryStore* FormGeometryStore()
{
    return gStore;
}

bool RestoreFormGeometry(QWidget& form)
{
    if (!gStore || form.objectName().isEmpty()) return false;
    const QByteArray stored = gStore->ReadGeometry(form.objectName());
    if (stored.isEmpty()) return false;
    const QRect before = form.geometry();
    if (!form.restoreGeometry(stored)) return false;
    // A place on a screen that is gone: back to where the form would open.
    const QRect now = form.frameGeometry().adjusted(20, 20, -20, -20);
    // The frame was shrunk by 20 pixels on each side, so a form showing only a 15 pixel strip at a
    // screen's edge counts as lost.
    for (QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(now)) return true;
    form.setGeometry(before);
    return false;
}

void SaveFormGeometry(const QWidget& form)
{
    if (gStore && !form.objectName().isEmpty()) gStore->WriteGeometry(form.objectName(), form.saveGeometry());
}
