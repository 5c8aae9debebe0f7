/*
 * Hosts the console's event loop and keeps an exception thrown in one handler from ending it.
 * Events pass through notify, which catches and logs what escapes. RunRemoteConsole installs the
 * geometry store, runs the main window and removes the store again; the store reads and writes
 * through the console's INI file and does nothing without the data module.
 */
#include "RmtApplication.h"

#include "AppStorageIni.h"
#include "DmGlobalRmt.h"
#include "TfrmMainRmt.h"

#include <QStyleFactory>

#include <exception>

namespace {

void LogEscaped(QObject* receiver, const QString& what)
{
    const QString line = QStringLiteral("Exception in a handler of %1: %2")
                             .arg(receiver ? QString::fromLatin1(receiver->metaObject()->className())
                                           : QStringLiteral("the application"),
                                  what);
    if (TDmGlobalRmt* g = DmGlobalRmt())
        g->Log(line);
    else
        qWarning("%s", qPrintable(line));
}

}  // namespace

TRmtApplication::TRmtApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

bool TRmtApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        LogEscaped(receiver, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        LogEscaped(receiver, QStringLiteral("an exception of an unknown kind"));
    }
    // The failed event counts as handled, and the loop goes on with the next one.
    return true;
}

QByteArray TRmtFormStore::ReadGeometry(const QString& form)
{
    TDmGlobalRmt* g = DmGlobalRmt();
    if (!g) return QByteArray();
    // A missing entry decodes to an empty array, the same as having no stored placement.
    return QByteArray::fromBase64(
        g->AppIniFileStore().ReadString(form + QStringLiteral("\\Geometry")).toLatin1());
}

void TRmtFormStore::WriteGeometry(const QString& form, const QByteArray& geometry)
{
    TDmGlobalRmt* g = DmGlobalRmt();
    if (!g) return;
    g->AppIniFileStore().WriteString(form + QStringLiteral("\\Geometry"), QString::fromLatin1(geometry.toBase64()));
    g->MarkIniChanged();
}

int RunRemoteConsole(TRmtApplication& app)
{
    TRmtFormStore store;
    SetFormGeometryStore(&store);
    int rc = 0;
    {
        // The window is destroyed at the end of this inner block, while the store is still
        // installed, so a placement written during its closing or destruction still has a target.
        TfrmMainRmt main(QCoreApplication::arguments());
        main.show();
        rc = app.exec();
    }
    SetFormGeometryStore(nullptr);
    return rc;
}
